// The system's text for a Win32 error code, in the user's default language.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the system message for code with its trailing dots, blanks and
// control characters removed and " (code)" appended; when the system has no
// message, "Operation failed with Win32 error code <code>." alone. Capacity
// is in units. False for a missing buffer, a capacity under 20 and a text
// that does not fit whole with its terminator (the buffer then holds an
// empty text).
bool formatWin32Error(wchar_t* buffer, size_t capacity, uint32_t code);

// The same text in the caller's buffer: 8-bit in the ANSI code page (capacity
// in bytes), or UTF-16 (capacity in units). False for a missing buffer, a
// capacity of 0, and a text that cannot be made or does not fit.
bool getErrorText(uint32_t code, char* buffer, size_t capacity);
bool getErrorText(uint32_t code, wchar_t* buffer, size_t capacity);
