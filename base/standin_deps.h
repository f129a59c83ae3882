// Temporary stand-ins until the conversion module lands; removed on merge.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <windows.h>


// Bits 8 to 23 of code pick the code page: 0x400 gives e = 4 and so CP_UTF8, 0x200 gives CP_OEMCP,
// and every other value falls back to CP_ACP.
inline UINT standinCodePage(uint32_t code) { uint32_t e = (code >> 8) & 0xFFFF; return e == 4 ? CP_UTF8 : e == 2 ? CP_OEMCP : CP_ACP; }
// The result is that of WideCharToMultiByte, so a cap of 0 only measures, and 0 means failure as
// well as null or empty input.
inline int32_t wideToText(const wchar_t* s, int32_t n, char* d, int32_t cap, uint32_t code) {
  if (!s || n == 0) return 0;
  return WideCharToMultiByte(standinCodePage(code), 0, s, n, d, cap, nullptr, nullptr);
}
inline wchar_t* textToWideAlloc(const char* s, int32_t n, uint32_t code, int32_t* out, int32_t, int32_t) {
  if (out) *out = 0;
  if (!s || n == 0) return nullptr;
  int m = MultiByteToWideChar(standinCodePage(code), 0, s, n, nullptr, 0);
  if (m <= 0) return nullptr;
  // The extra unit leaves room for a NUL when the converted text does not end in one: "abc" with n
  // = 3 gives m = 3, then *out = 4. With n = -1 the count already includes the NUL.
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
