// Temporary stand-ins until the text and conversion modules land; removed on merge.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <windows.h>

inline size_t textLengthBounded(const char* t, size_t m) { size_t n = 0; if (!t) return 0; while (n < m && t[n]) ++n; return n; }
inline size_t textLengthBounded(const wchar_t* t, size_t m) { size_t n = 0; if (!t) return 0; while (n < m && t[n]) ++n; return n; }
inline size_t textLength(const char* t) { return textLengthBounded(t, SIZE_MAX); }
inline size_t textLength(const wchar_t* t) { return textLengthBounded(t, SIZE_MAX); }
inline bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
inline bool isDigitChar(wchar_t u) { return iswdigit(u) != 0; }
inline int formatTextV(char* b, size_t c, const char* f, va_list a) { return _vsnprintf(b, c, f, a); }
inline int formatTextV(wchar_t* b, size_t c, const wchar_t* f, va_list a) { return _vsnwprintf(b, c, f, a); }
inline int formatText(char* b, size_t c, const char* f, ...) { va_list a; va_start(a, f); int r = _vsnprintf(b, c, f, a); va_end(a); return r; }
inline int formatText(wchar_t* b, size_t c, const wchar_t* f, ...) { va_list a; va_start(a, f); int r = _vsnwprintf(b, c, f, a); va_end(a); return r; }

inline UINT standinCodePage(uint32_t code) { uint32_t e = (code >> 8) & 0xFFFF; return e == 4 ? CP_UTF8 : e == 2 ? CP_OEMCP : CP_ACP; }
inline int32_t wideToText(const wchar_t* s, int32_t n, char* d, int32_t cap, uint32_t code) {
  if (!s || n == 0) return 0;
  return WideCharToMultiByte(standinCodePage(code), 0, s, n, d, cap, nullptr, nullptr);
}
inline wchar_t* textToWideAlloc(const char* s, int32_t n, uint32_t code, int32_t* out, int32_t, int32_t) {
  if (out) *out = 0;
  if (!s || n == 0) return nullptr;
  int m = MultiByteToWideChar(standinCodePage(code), 0, s, n, nullptr, 0);
  if (m <= 0) return nullptr;
  wchar_t* w = (wchar_t*)malloc((m + 1) * sizeof(wchar_t));
  if (!w) return nullptr;
  MultiByteToWideChar(standinCodePage(code), 0, s, n, w, m);
  if (w[m - 1] != 0) w[m++] = 0;
  if (out) *out = m;
  return w;
}
inline char* wideToTextAlloc(const wchar_t* s, int32_t n, uint32_t code, int32_t* out, int32_t, int32_t) {
  if (out) *out = 0;
  if (!s || n == 0) return nullptr;
  int m = WideCharToMultiByte(standinCodePage(code), 0, s, n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return nullptr;
  char* t = (char*)malloc(m + 1);
  if (!t) return nullptr;
  WideCharToMultiByte(standinCodePage(code), 0, s, n, t, m, nullptr, nullptr);
  if (t[m - 1] != 0) t[m++] = 0;
  if (out) *out = m;
  return t;
}
inline uint8_t hexDigitValue(wchar_t u) { if (u >= '0' && u <= '9') return u - '0'; if (u >= 'a' && u <= 'f') return u - 'a' + 10; if (u >= 'A' && u <= 'F') return u - 'A' + 10; return 0xFF; }
inline char* copyText(char* d, const char* s, size_t c) { if (!d || !s) return nullptr; if (!c) return d; size_t i = 0; for (; i + 1 < c && s[i]; ++i) d[i] = s[i]; d[i] = 0; return d; }
