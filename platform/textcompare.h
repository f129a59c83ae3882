// Case-insensitive comparisons across the two text widths. Each side is
// folded to lower case unit by unit with toLowerChar of its own width (ASCII
// letters for 8-bit text, the program's Unicode tables for UTF-16), then the
// units are compared as unsigned values. -1, 0 or 1; 1 when either pointer is
// null.
#pragma once

#include <cstddef>

int compareTextNoCase(const wchar_t* a, const char* b);
// At most n units.
int compareTextNoCase(const wchar_t* a, const wchar_t* b, size_t n);
int compareTextNoCase(const wchar_t* a, const char* b, size_t n);
