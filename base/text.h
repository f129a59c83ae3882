// NUL-terminated text in two widths: 8-bit `char` text and UTF-16 (`wchar_t`)
// text. Both widths of an operation share one name. Counts and capacities are
// in units of the text's width, never in bytes for UTF-16 text.
//
// Null pointers are accepted everywhere unless a contract says otherwise:
// lengths give 0, copies and appends give null, comparisons give 1, searches
// give null. A capacity of 0 never writes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// --- Lengths ---

// Units before the first NUL; 0 for null.
size_t textLength(const char* text);
size_t textLength(const wchar_t* text);

// Units before the first NUL, but at most maximum; 0 for null. Reads no unit
// at or beyond text[maximum], so the text need not be terminated.
size_t textLengthBounded(const char* text, size_t maximum);
size_t textLengthBounded(const wchar_t* text, size_t maximum);

// --- Copy and append ---

// Copies source with its NUL into destination, at most capacity - 1 units of
// text; a longer source is cut and terminated at unit capacity - 1, so the
// result is always terminated. Capacity 0 writes nothing.
// Returns destination; null when destination or source is null.
char* copyText(char* destination, const char* source, size_t capacity);
wchar_t* copyText(wchar_t* destination, const wchar_t* source, size_t capacity);

// Appends source after the text in destination, which holds capacity units in
// all. When the first capacity units hold no NUL, nothing is written. The
// result is always terminated and never exceeds capacity units; a source that
// does not fit is cut. Capacity 0 writes nothing.
// Returns destination; null when destination or source is null.
char* appendText(char* destination, const char* source, size_t capacity);
wchar_t* appendText(wchar_t* destination, const wchar_t* source, size_t capacity);

// --- Comparison and search ---

// Compares unit by unit as signed 8-bit values, so bytes 0x80-0xFF sort below
// 0x00-0x7F and below the terminator. Returns -1, 0 or 1; 1 when either
// pointer is null.
int compareText(const char* a, const char* b);
// The same over at most n units; 0 for n = 0, else 1 when either is null.
int compareText(const char* a, const char* b, size_t n);

// As the bounded compareText, with both units passed through toLowerChar
// first. Returns -1, 0 or 1; 0 for n = 0, else 1 when either is null.
int compareTextNoCase(const char* a, const char* b, size_t n);

// Unbounded comparison that folds the ASCII letters only (A-Z equal a-z).
// 8-bit units compare as signed values, UTF-16 units as unsigned ones.
// Returns -1, 0 or 1. Both pointers must be non-null; callers check.
int compareTextNoCase(const char* a, const char* b);
int compareTextNoCase(const wchar_t* a, const wchar_t* b);

// First occurrence of needle in haystack; haystack itself for an empty
// needle; null when absent or when either pointer is null.
const char* findText(const char* haystack, const char* needle);
inline char* findText(char* haystack, const char* needle) {
  return const_cast<char*>(findText(static_cast<const char*>(haystack), needle));
}

// --- Case ---

// 8-bit: maps the ASCII letters only; every other byte, 0x80-0xFF included,
// comes back unchanged.
char toUpperChar(char c);
char toLowerChar(char c);
// UTF-16: the simple Unicode case mappings of the program's own tables;
// surrogates, private-use units and units without a mapping map to themselves.
wchar_t toUpperChar(wchar_t u);
wchar_t toLowerChar(wchar_t u);

// 8-bit: the ASCII classes (a-z, A-Z); false for 0x80-0xFF.
bool isLowerChar(char c);
bool isUpperChar(char c);
// UTF-16: true when toUpperChar(u) (isLowerChar) or toLowerChar(u)
// (isUpperChar) differs from u.
bool isLowerChar(wchar_t u);
bool isUpperChar(wchar_t u);

// --- Classification ---

// 8-bit: the standard ASCII classes of the C locale for 0x00-0x7F and false
// for every byte 0x80-0xFF.
bool isSpaceChar(char c);
bool isDigitChar(char c);
bool isHexDigitChar(char c);
bool isAlphaChar(char c);
bool isAlnumChar(char c);
bool isPrintChar(char c);
bool isPunctChar(char c);
bool isGraphChar(char c);
bool isControlChar(char c);
// True for bytes below 0x80.
bool isAsciiChar(char c);

// UTF-16: the runtime library's wide-character classes (iswspace and its
// siblings).
bool isSpaceChar(wchar_t u);
bool isDigitChar(wchar_t u);
bool isHexDigitChar(wchar_t u);
bool isAlphaChar(wchar_t u);
bool isAlnumChar(wchar_t u);
bool isPrintChar(wchar_t u);
bool isPunctChar(wchar_t u);
bool isGraphChar(wchar_t u);
bool isControlChar(wchar_t u);
// True for units below 0x80.
bool isAsciiChar(wchar_t u);

// '0'-'9' give 0-9, 'a'-'f' and 'A'-'F' give 10-15, every other unit 0xFF.
uint8_t hexDigitValue(wchar_t u);

// --- Numbers and formatting ---

// Decimal text to a signed 32-bit value by the rules of strtol (8-bit) and
// wcstol (UTF-16) for base 10: leading white space of the width's
// isSpaceChar, an optional sign, digits '0'-'9' up to the first other unit;
// values beyond the 32-bit range saturate at INT32_MIN / INT32_MAX. 0 when no
// digit follows and for null.
int32_t parseInt(const char* text);
int32_t parseInt(const wchar_t* text);

// printf-style formatting into buffer with the Microsoft runtime's counted
// _vsnprintf / _vsnwprintf. Returns the number of units written without a
// terminator; a text of exactly capacity units is written unterminated, and
// a longer one is cut, unterminated, with a negative result. buffer and
// format must be non-null (safeFormat adds those checks).
int formatText(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(ms_printf, 3, 4)));
int formatText(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);
int formatTextV(char* buffer, size_t capacity, const char* format, va_list arguments)
    __attribute__((format(ms_printf, 3, 0)));
int formatTextV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list arguments);
