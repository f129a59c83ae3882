/*
 * Compares UTF-16 text with UTF-16 or 8-bit text in one template loop that the overloads share;
 * SIZE_MAX stands for no limit, and a limit of 0 makes any two non-null strings equal.
 */
#include "platform/textcompare.h"

#include <cstdint>

#include "base/text.h"

namespace {

uint32_t foldedUnit(wchar_t u) { return static_cast<uint16_t>(toLowerChar(u)); }
uint32_t foldedUnit(char c) { return static_cast<unsigned char>(toLowerChar(c)); }

template <class B>
int compareFolded(const wchar_t* a, const B* b, size_t n) {
  if (a == nullptr || b == nullptr) return 1;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = foldedUnit(a[i]);
    const uint32_t y = foldedUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // "ab" against "abc" has already returned -1, since 0 is below 'c'.
    if (x == 0) break;
  }
  return 0;
}

}  // namespace

int compareTextNoCase(const wchar_t* a, const char* b) { return compareFolded(a, b, SIZE_MAX); }

int compareTextNoCase(const wchar_t* a, const wchar_t* b, size_t n) {
  return compareFolded(a, b, n);
}

int compareTextNoCase(const wchar_t* a, const char* b, size_t n) { return compareFolded(a, b, n); }
