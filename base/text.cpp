/*
 * Does the work of the text functions mostly in templates written once for char and wchar_t, with
 * thin public overloads on top. Lengths feed the append and search paths, and both copying and
 * appending end in copyBounded, which does the cutting and terminating. Comparisons share one loop
 * that takes the folding as a parameter, so each public function chooses its own case rule. The
 * 8-bit classes are computed from byte ranges, while the UTF-16 ones mostly ask the runtime
 * library, and UTF-16 case mapping reads page tables.
 */
#include "base/text.h"

#include <stdio.h>
#include <wctype.h>

#include "base/case_tables.h"

namespace {

template <class Unit>
size_t lengthOf(const Unit* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The count is tested before the unit is read, so text[maximum] is never touched.
template <class Unit>
size_t lengthBounded(const Unit* text, size_t maximum) {
  if (!text) return 0;
  size_t n = 0;
  while (n < maximum && text[n]) ++n;
  return n;
}

// Copies up to and including the source's NUL into room units (room >= 1);
// when the room runs out first, the last unit gets the NUL.
template <class Unit>
void copyBounded(Unit* destination, const Unit* source, size_t room) {
  // One unit of room is always held back for the NUL: copying "abc" with room 3 writes 'a' and
  // 'b', leaves the loop at room 1 and ends with the NUL.
  while (room > 1) {
    if ((*destination++ = *source++) == 0) return;
    --room;
  }
  *destination = 0;
}

template <class Unit>
Unit* copyInto(Unit* destination, const Unit* source, size_t capacity) {
  if (!destination || !source) return nullptr;
  // copyBounded writes at least one unit, so capacity 0 has to be kept away from it.
  if (capacity != 0) copyBounded(destination, source, capacity);
  return destination;
}

template <class Unit>
Unit* appendInto(Unit* destination, const Unit* source, size_t capacity) {
  if (!destination || !source) return nullptr;
  if (capacity == 0) return destination;
  size_t used = lengthBounded(destination, capacity);
  if (used == capacity) return destination;  // not terminated: leave it alone
  // used is below capacity here, so copyBounded gets room for at least the NUL. Writing starts on
  // the old terminator: "ab" in a buffer of 4 has used = 2 and room 2, so one more unit fits.
  copyBounded(destination + used, source, capacity - used);
  return destination;
}

// The value a unit compares as: 8-bit units are signed, UTF-16 units unsigned.
inline int orderOf(char c) { return static_cast<signed char>(c); }
inline int orderOf(wchar_t u) { return static_cast<uint16_t>(u); }

// Capital and small ASCII letters lie 32 apart; units outside A-Z stay as they are, accented
// letters included.
inline wchar_t foldAscii(wchar_t u) { return (u >= L'A' && u <= L'Z') ? wchar_t(u + 32) : u; }

// Compares at most n units, each passed through fold; -1, 0 or 1.
template <class Unit, class Fold>
int compareUnits(const Unit* a, const Unit* b, size_t n, Fold fold) {
  for (; n != 0; --n, ++a, ++b) {
    int x = orderOf(fold(*a));
    int y = orderOf(fold(*b));
    if (x != y) return x < y ? -1 : 1;
    // Both units are NUL here, because x equals y. Stopping now keeps the loop from reading past
    // the terminators, which matters when n is SIZE_MAX.
    if (x == 0) return 0;
  }
  return 0;
}

inline char keepUnit(char c) { return c; }

// Two-step lookup: the high part of the unit selects a page entry, which is either the mark for a
// page without mappings or the offset of that page in the pool; the remainder then selects the
// unit within the page. The cast to uint16_t keeps both indexes non-negative.
inline wchar_t mapCase(const uint16_t* index, const uint16_t* pool, wchar_t u) {
  uint16_t entry = index[static_cast<uint16_t>(u) / casePageUnits];
  if (entry == casePageUnchanged) return u;
  return static_cast<wchar_t>(pool[entry + static_cast<uint16_t>(u) % casePageUnits]);
}

// Range tests need the byte as 0 to 255; where char is signed, 0x80-0xFF would otherwise be
// negative and pass tests such as "below 0x20".
inline unsigned byteOf(char c) { return static_cast<unsigned char>(c); }

// strtol/wcstol for base 10 without errno or locale: saturates instead of
// wrapping, and the digits stay ASCII in both widths.
template <class Unit>
int32_t parseDecimal(const Unit* text) {
  if (!text) return 0;
  while (isSpaceChar(*text)) ++text;
  bool negative = false;
  if (*text == Unit('-') || *text == Unit('+')) {
    negative = *text == Unit('-');
    ++text;
  }
  // Past INT32_MAX the value saturates (-2147483648 itself lands on INT32_MIN
  // that way too); the remaining digits are still consumed.
  uint32_t magnitude = 0;
  bool saturated = false;
  for (; *text >= Unit('0') && *text <= Unit('9'); ++text) {
    uint32_t digit = uint32_t(*text - Unit('0'));
    // Tests before multiplying, so magnitude never exceeds INT32_MAX. With magnitude 214748364,
    // digit 7 has the limit 214748364 and is accepted, giving 2147483647; digit 8 has the limit
    // 214748363 and saturates.
    if (magnitude > (uint32_t(INT32_MAX) - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  // The flag decides, not magnitude: after a rejected digit a smaller one may still be added to
  // magnitude, whose value no longer counts.
  if (saturated) return negative ? INT32_MIN : INT32_MAX;
  return negative ? -int32_t(magnitude) : int32_t(magnitude);
}

}  // namespace

size_t textLength(const char* text) { return lengthOf(text); }
size_t textLength(const wchar_t* text) { return lengthOf(text); }

size_t textLengthBounded(const char* text, size_t maximum) { return lengthBounded(text, maximum); }
size_t textLengthBounded(const wchar_t* text, size_t maximum) { return lengthBounded(text, maximum); }

char* copyText(char* destination, const char* source, size_t capacity) {
  return copyInto(destination, source, capacity);
}
wchar_t* copyText(wchar_t* destination, const wchar_t* source, size_t capacity) {
  return copyInto(destination, source, capacity);
}

char* appendText(char* destination, const char* source, size_t capacity) {
  return appendInto(destination, source, capacity);
}
wchar_t* appendText(wchar_t* destination, const wchar_t* source, size_t capacity) {
  return appendInto(destination, source, capacity);
}

int compareText(const char* a, const char* b) {
  // Null gives 1 whichever side it is on, even when both are null, so a null pointer never
  // compares equal and the result cannot serve as a sort order for nulls.
  if (!a || !b) return 1;
  return compareUnits(a, b, SIZE_MAX, keepUnit);
}

int compareText(const char* a, const char* b, size_t n) {
  // The empty comparison comes before the null test, so n = 0 reports equality even for null
  // pointers.
  if (n == 0) return 0;
  if (!a || !b) return 1;
  return compareUnits(a, b, n, keepUnit);
}

int compareTextNoCase(const char* a, const char* b, size_t n) {
  if (n == 0) return 0;
  if (!a || !b) return 1;
  return compareUnits(a, b, n, [](char c) { return toLowerChar(c); });
}

int compareTextNoCase(const char* a, const char* b) {
  // 8-bit toLowerChar folds the ASCII letters only.
  return compareUnits(a, b, SIZE_MAX, [](char c) { return toLowerChar(c); });
}

int compareTextNoCase(const wchar_t* a, const wchar_t* b) {
  // foldAscii is used rather than the UTF-16 toLowerChar, which would also fold letters beyond
  // ASCII; here U+00C9 and U+00E9 stay different.
  return compareUnits(a, b, SIZE_MAX, [](wchar_t u) { return foldAscii(u); });
}

const char* findText(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (*needle == 0) return haystack;
  // The needle is not empty here, so the subtraction cannot wrap. A needle of one unit gives rest
  // = 0, and compareText then reports a match at once.
  size_t rest = textLength(needle) - 1;
  for (; *haystack; ++haystack) {
    // The bound rest lets the haystack go on after the match. Near the haystack's end its NUL
    // differs from the needle's next unit, so the comparison stops there.
    if (*haystack == *needle && compareText(haystack + 1, needle + 1, rest) == 0) return haystack;
  }
  return nullptr;
}

char toUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char toLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

wchar_t toUpperChar(wchar_t u) { return mapCase(upperCasePageIndex, upperCasePagePool, u); }
wchar_t toLowerChar(wchar_t u) { return mapCase(lowerCasePageIndex, lowerCasePagePool, u); }

bool isLowerChar(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperChar(char c) { return c >= 'A' && c <= 'Z'; }
// A unit counts as lower case only if it has an upper-case mapping, so a small letter without one
// gives false.
bool isLowerChar(wchar_t u) { return toUpperChar(u) != u; }
bool isUpperChar(wchar_t u) { return toLowerChar(u) != u; }

bool isSpaceChar(char c) { return c == ' ' || (byteOf(c) >= 0x09 && byteOf(c) <= 0x0D); }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
// Going through byteOf keeps bytes from 0x80 up at 0x80-0xFF when widened, where hexDigitValue
// finds no digit.
bool isHexDigitChar(char c) { return hexDigitValue(static_cast<wchar_t>(byteOf(c))) != 0xFF; }
bool isAlphaChar(char c) { return isLowerChar(c) || isUpperChar(c); }
bool isAlnumChar(char c) { return isAlphaChar(c) || isDigitChar(c); }
bool isPrintChar(char c) { return byteOf(c) >= 0x20 && byteOf(c) <= 0x7E; }
bool isGraphChar(char c) { return byteOf(c) >= 0x21 && byteOf(c) <= 0x7E; }
// Punctuation is what remains of the visible characters 0x21-0x7E without letters and digits, so
// the space is excluded.
bool isPunctChar(char c) { return isGraphChar(c) && !isAlnumChar(c); }
bool isControlChar(char c) { return byteOf(c) < 0x20 || byteOf(c) == 0x7F; }
bool isAsciiChar(char c) { return byteOf(c) < 0x80; }

bool isSpaceChar(wchar_t u) { return iswspace(u) != 0; }
bool isDigitChar(wchar_t u) { return iswdigit(u) != 0; }
bool isHexDigitChar(wchar_t u) { return iswxdigit(u) != 0; }
bool isAlphaChar(wchar_t u) { return iswalpha(u) != 0; }
bool isAlnumChar(wchar_t u) { return iswalnum(u) != 0; }
bool isPrintChar(wchar_t u) { return iswprint(u) != 0; }
bool isPunctChar(wchar_t u) { return iswpunct(u) != 0; }
bool isGraphChar(wchar_t u) { return iswgraph(u) != 0; }
bool isControlChar(wchar_t u) { return iswcntrl(u) != 0; }
bool isAsciiChar(wchar_t u) { return static_cast<uint16_t>(u) < 0x80; }

uint8_t hexDigitValue(wchar_t u) {
  if (u >= L'0' && u <= L'9') return uint8_t(u - L'0');
  if (u >= L'a' && u <= L'f') return uint8_t(u - L'a' + 10);
  if (u >= L'A' && u <= L'F') return uint8_t(u - L'A' + 10);
  return 0xFF;
}

int32_t parseInt(const char* text) { return parseDecimal(text); }
int32_t parseInt(const wchar_t* text) { return parseDecimal(text); }

int formatTextV(char* buffer, size_t capacity, const char* format, va_list arguments) {
  return _vsnprintf(buffer, capacity, format, arguments);
}

int formatTextV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list arguments) {
  return _vsnwprintf(buffer, capacity, format, arguments);
}

int formatText(char* buffer, size_t capacity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The result is kept in a variable because va_end must run before the function returns.
  int result = formatTextV(buffer, capacity, format, arguments);
  va_end(arguments);
  return result;
}

int formatText(wchar_t* buffer, size_t capacity, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = formatTextV(buffer, capacity, format, arguments);
  va_end(arguments);
  return result;
}
