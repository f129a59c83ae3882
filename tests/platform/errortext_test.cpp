// Error texts against the system's own FormatMessage output.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/errortext.h"

namespace {

// The system message as FormatMessageW gives it, with what the text must
// lose at its end removed; empty when the system has none.
std::wstring referenceMessage(DWORD code) {
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 1024, reinterpret_cast<wchar_t*>(&message), 0,
                                nullptr);
  std::wstring text(message != nullptr ? message : L"", length);
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == L'.' || text.back() == L' ' || text.back() < 0x20)) {
    text.pop_back();
  }
  return text;
}

TEST(ErrorTextTest, KnownCodesCarryTheSystemMessageAndTheCode) {
  for (DWORD code : {2u, 5u, 87u, 1314u}) {
    SCOPED_TRACE(code);
    const std::wstring message = referenceMessage(code);
    ASSERT_FALSE(message.empty());
    const std::wstring expected = message + L" (" + std::to_wstring(code) + L")";
    wchar_t buffer[300];
    ASSERT_TRUE(formatWin32Error(buffer, 300, code));
    EXPECT_EQ(std::wstring(buffer), expected);

    // Exactly enough room, and one unit less (never under the least
    // capacity of 20, which is refused without writing).
    if (expected.size() + 1 >= 20) {
      std::wstring exact(expected.size() + 2, L'z');
      EXPECT_TRUE(formatWin32Error(&exact[0], expected.size() + 1, code));
      EXPECT_EQ(std::wstring(exact.c_str()), expected);
      EXPECT_EQ(exact[expected.size() + 1], L'z');
    }
    if (expected.size() >= 20) {
      std::wstring cut(expected.size() + 1, L'z');
      EXPECT_FALSE(formatWin32Error(&cut[0], expected.size(), code));
      EXPECT_EQ(cut[0], 0);
      EXPECT_EQ(cut[expected.size()], L'z');
    }

    // The 8-bit form is the same text in the ANSI code page.
    char reference[300];
    int bytes = WideCharToMultiByte(CP_ACP, 0, expected.c_str(), -1, reference, sizeof reference,
                                    nullptr, nullptr);
    ASSERT_GT(bytes, 0);
    char narrow[300];
    ASSERT_TRUE(getErrorText(code, narrow, sizeof narrow));
    EXPECT_STREQ(narrow, reference);
    std::string small(static_cast<size_t>(bytes), 'z');
    EXPECT_FALSE(getErrorText(code, &small[0], static_cast<size_t>(bytes - 1)));
    EXPECT_EQ(small[0], 0);
    wchar_t wide[300];
    ASSERT_TRUE(getErrorText(code, wide, 300));
    EXPECT_EQ(std::wstring(wide), expected);
  }
}

TEST(ErrorTextTest, CodesWithoutMessageGetTheFallbackText) {
  // Customer-defined codes (bit 29) have no system message.
  for (DWORD code : {0x20000001u, 0x2ABCDEF0u}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(referenceMessage(code).empty());
    const std::wstring expected = L"Operation failed with Win32 error code " +
                                  std::to_wstring(static_cast<int32_t>(code)) + L".";
    wchar_t buffer[100];
    ASSERT_TRUE(formatWin32Error(buffer, 100, code));
    EXPECT_EQ(std::wstring(buffer), expected);
    EXPECT_TRUE(formatWin32Error(buffer, expected.size() + 1, code));
    EXPECT_FALSE(formatWin32Error(buffer, expected.size(), code));
    EXPECT_EQ(buffer[0], 0);
  }
}

TEST(ErrorTextTest, RefusesMissingOrTinyBuffers) {
  wchar_t buffer[20];
  buffer[0] = L'z';
  EXPECT_FALSE(formatWin32Error(buffer, 19, 2));
  EXPECT_EQ(buffer[0], L'z');
  EXPECT_FALSE(formatWin32Error(nullptr, 300, 2));
  EXPECT_FALSE(getErrorText(2, static_cast<char*>(nullptr), 300));
  char narrow[4] = "zz";
  EXPECT_FALSE(getErrorText(2, narrow, 0));
  EXPECT_EQ(narrow[0], 'z');
  // Code 0 has a message too.
  wchar_t big[300];
  EXPECT_TRUE(formatWin32Error(big, 300, 0));
  EXPECT_EQ(std::wstring(big), referenceMessage(0) + L" (0)");
}

}  // namespace
