/*
 * Turns a Win32 error code into one line of text. systemMessage fetches the whole message onto the
 * heap, formatWin32Error trims it, appends the code and frees it, and the getErrorText overloads
 * hand the result on in 8-bit or wide form. The buffer is emptied before the work starts, so a
 * failure past the argument checks leaves an empty text.
 */
#include "platform/errortext.h"

#include <windows.h>

#include <cstdlib>

#include "base/format.h"
#include "base/text.h"
#include "base/textconv.h"
#include "platform/osinfo.h"

namespace {

constexpr DWORD kUserDefaultLanguage = 1024;
// Some system messages hold inserts such as %1. No arguments are passed here, so the inserts must
// stay unexpanded.
constexpr DWORD kSystemMessageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The system's message as UTF-16 on the heap (free()), or null when the
// system has none. The message is fetched whole so that "no message" cannot
// be confused with "message longer than the caller's buffer".
wchar_t* systemMessage(uint32_t code) {
  if (getOsInfo().unicodeApi) {
    wchar_t* message = nullptr;
    // With the allocate flag the call wants the address of the pointer, passed as if it were the
    // buffer.
    DWORD length = FormatMessageW(kSystemMessageFlags, nullptr, code, kUserDefaultLanguage,
                                  reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    wchar_t* copy = nullptr;
    if (length != 0 && message != nullptr) {
      // The system's buffer needs LocalFree while the caller uses free(), hence the copy.
      copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
      if (copy != nullptr) {
        for (DWORD i = 0; i < length; ++i) copy[i] = message[i];
        copy[length] = 0;
      }
    }
    if (message != nullptr) LocalFree(message);
    return copy;
  }
  char* message = nullptr;
  DWORD length = FormatMessageA(kSystemMessageFlags, nullptr, code, kUserDefaultLanguage,
                                reinterpret_cast<char*>(&message), 0, nullptr);
  wchar_t* wide = nullptr;
  if (length != 0 && message != nullptr) {
    wide = textToWideAlloc(message, static_cast<int32_t>(length), textConvAnsi, nullptr, 0, -1);
  }
  if (message != nullptr) LocalFree(message);
  return wide;
}

bool isTrailingNoise(wchar_t u) { return u == L' ' || u == L'.' || isControlChar(u); }

}  // namespace

bool formatWin32Error(wchar_t* buffer, size_t capacity, uint32_t code) {
  if (buffer == nullptr || capacity < 20) return false;
  buffer[0] = 0;
  const int32_t number = static_cast<int32_t>(code);
  wchar_t* message = systemMessage(code);
  if (message == nullptr) {
    int32_t written = safeFormat(buffer, capacity, L"Operation failed with Win32 error code %d.",
                                 number);
    if (written <= 0 || static_cast<size_t>(written) >= capacity) {
      buffer[0] = 0;
      return false;
    }
    return true;
  }
  size_t length = textLength(message);
  while (length > 0 && isTrailingNoise(message[length - 1])) --length;
  wchar_t suffix[16];
  int32_t suffixLength = safeFormat(suffix, 16, L" (%d)", number);
  // "Access is denied." trims to 16 units and " (5)" adds 4, so the 20 units need a capacity of at
  // least 21 with the terminator.
  bool fits = suffixLength > 0 && length + static_cast<size_t>(suffixLength) < capacity;
  if (fits) {
    for (size_t i = 0; i < length; ++i) buffer[i] = message[i];
    // Running up to and including suffixLength copies the terminator as well.
    for (int32_t i = 0; i <= suffixLength; ++i) buffer[length + i] = suffix[i];
  }
  std::free(message);
  return fits;
}

bool getErrorText(uint32_t code, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  buffer[0] = 0;
  // The 8-bit text is built wide first, so one beyond 255 units fails whatever the capacity.
  wchar_t text[256];
  if (!formatWin32Error(text, 256, code)) return false;
  int32_t bounded = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(capacity);
  if (wideToText(text, -1, buffer, bounded, textConvAnsi) <= 0) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool getErrorText(uint32_t code, wchar_t* buffer, size_t capacity) {
  return formatWin32Error(buffer, capacity, code);
}
