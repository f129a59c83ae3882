// Helpers shared by the file layer and the path services; not for callers
// outside the platform layer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "base/textconv.h"

// Suppresses the critical-error and open-file boxes for one scope.
class QuietErrorMode {
 public:
  QuietErrorMode() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  ~QuietErrorMode() { SetErrorMode(previous_); }
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

 private:
  UINT previous_;
};

// The Unicode flag of OsInfo, read once per process.
bool hasUnicodeApi();

// A heap copy of a text converted to the other width; null when the source
// is null or does not convert.
class NarrowText {
 public:
  NarrowText(const wchar_t* text, TextConvCode code)
      : text_(text ? wideToTextAlloc(text, -1, code, nullptr, 0, -1) : nullptr) {}
  ~NarrowText() { free(text_); }
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;
  const char* get() const { return text_; }

 private:
  char* text_;
};

class WideText {
 public:
  WideText(const char* text, TextConvCode code)
      : text_(text ? textToWideAlloc(text, -1, code, nullptr, 0, -1) : nullptr) {}
  ~WideText() { free(text_); }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_;
};

// Beyond this many units (terminator included) a path needs the "\\?\" form.
constexpr uint32_t kClassicPathLimit = MAX_PATH;

// The absolute, normalised "\\?\" (or "\\?\UNC\") form of a path as a heap
// text the caller frees with free(); "." and ".." components are resolved,
// '/' becomes '\', and trailing dots and blanks of names are kept. A path
// already in "\\?\" form is copied unchanged. Null when memory runs out or
// the current folder cannot be had.
wchar_t* makeExtendedPath(const wchar_t* path, int32_t length, int32_t* outLength);
