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

inline char* convertedCopy(const wchar_t* text, TextConvCode code) {
  return wideToTextAlloc(text, -1, code, nullptr, 0, -1);
}
inline wchar_t* convertedCopy(const char* text, TextConvCode code) {
  return textToWideAlloc(text, -1, code, nullptr, 0, -1);
}

// A heap copy of a text converted to the other width; null when the source
// is null or does not convert.
template <typename To, typename From>
class ConvertedText {
 public:
  ConvertedText(const From* text, TextConvCode code)
      : text_(text ? convertedCopy(text, code) : nullptr) {}
  ~ConvertedText() { free(text_); }
  ConvertedText(const ConvertedText&) = delete;
  ConvertedText& operator=(const ConvertedText&) = delete;
  const To* get() const { return text_; }

 private:
  To* text_;
};

using NarrowText = ConvertedText<char, wchar_t>;
using WideText = ConvertedText<wchar_t, char>;

// The ending of a system query that reports the units it wrote (terminator
// excluded) or, when the buffer was too small, the units it needs: true
// when the text fit; otherwise the buffer holds an empty text.
template <typename CharT>
bool fitsBuffer(CharT* buffer, uint32_t capacity, DWORD written) {
  if (written == 0 || written >= capacity) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

// Beyond this many units (terminator included) a path needs the "\\?\" form.
constexpr uint32_t kClassicPathLimit = MAX_PATH;

// The absolute, normalised "\\?\" (or "\\?\UNC\") form of a path as a heap
// text the caller frees with free(); "." and ".." components are resolved,
// '/' becomes '\', and trailing dots and blanks of names are kept. A path
// already in "\\?\" form is copied unchanged. Null when memory runs out or
// the current folder cannot be had.
wchar_t* makeExtendedPath(const wchar_t* path, int32_t length, int32_t* outLength);

// What FSCTL_QUERY_ALLOCATED_RANGES answered for the span from an offset to
// the end of a file, with room for one range.
struct AllocatedRangeAnswer {
  bool answered;           // the call succeeded
  uint32_t error;          // its error when it did not
  uint32_t bytesReturned;
  uint64_t rangeOffset;    // the first range, when one came back
  uint64_t rangeLength;
};

// The position that a next-data (toHole false) or next-hole search from
// offset moves to, for a file of size bytes and the answer of the query.
uint64_t allocatedSeekTarget(uint64_t offset, uint64_t size, const AllocatedRangeAnswer& answer,
                             bool toHole);

// Test hook of the temporary names: the source of the 32-bit numbers in
// them (null restores the random generator), so that a test can make
// callers pick the same names. Set it before starting the threads that use
// it; not for program code.
using TempNameNumberSource = uint32_t (*)();
void setTempNameNumberSourceForTest(TempNameNumberSource source);
