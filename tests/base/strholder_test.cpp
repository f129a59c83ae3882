// The converting string holder: lengths, failed conversions, borrowed text
// and the UTF-8-to-ANSI form (against Python's cp1252 codec).
#include "base/strholder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "textconv_reference.h"

namespace {

// The two expected lengths are kept apart because they part ways when the source carries extra
// NULs: three NULs with a source length of 3 give lengthWithNul 3 but textLength 0.
struct LengthCase {
  const char* source;
  int32_t sourceLength;
  int32_t maximum;
  std::wstring text;
  int32_t lengthWithNul;
  int32_t textLength;
};

TEST(StrHolder, ConvertedLengths) {
  const LengthCase cases[] = {
      {"ab", 3, -1, L"ab", 3, 2},       // source length with its terminator
      {"ab", 2, -1, L"ab", 3, 2},       // terminator appended
      {"abc", -1, -1, L"abc", 4, 3},
      {"\0\0\0", 3, -1, L"", 3, 0},     // only NULs
      {"a\0\0", 3, -1, L"a", 3, 1},
      {"abcdef", -1, 3, L"abc", 4, 3},  // maximum source length
  };
  for (const LengthCase& c : cases) {
    // A maximum of -1 sets no limit. With 3, "abcdef" is cut to "abc", so lengthWithNul is 4:
    // three units and the terminator.
    CAStrHolder<wchar_t> holder(c.source, c.sourceLength, textConvAnsi, 0, c.maximum);
    // This has to be an ASSERT, since building a std::wstring from a null pointer below would be
    // undefined.
    ASSERT_NE(holder.text(), nullptr) << c.source;
    EXPECT_TRUE(holder.owned());
    EXPECT_EQ(holder.lengthWithNul(), c.lengthWithNul) << c.source;
    EXPECT_EQ(holder.textLength(), c.textLength) << c.source;
    EXPECT_EQ(std::wstring(holder.text()), c.text);
  }
  // The other direction, wide to narrow. The source length 3 counts the NUL, so no second one is
  // added to the length.
  CAStrHolder<char> narrow(L"ab", 3, textConvAnsi);
  EXPECT_STREQ(narrow.text(), "ab");
  EXPECT_EQ(narrow.lengthWithNul(), 3);
  EXPECT_EQ(narrow.textLength(), 2);
}

TEST(StrHolder, FailedConversionHoldsNothing) {
  CAStrHolder<wchar_t> empty("abc", 0, textConvAnsi);
  // The literal is split because the hex escape would otherwise swallow "abc" as further hex
  // digits. A lone 0x80 is a continuation byte without a lead byte, so it is not valid UTF-8.
  CAStrHolder<wchar_t> invalid("\x80" "abc", -1, textConvUtf8);
  CAStrHolder<wchar_t> null(static_cast<const char*>(nullptr), -1, textConvAnsi);
  CAStrHolder<char> narrow(L"", 0, textConvUtf8);
  // The list holds pointers, so no holder has to be copied.
  for (const CAStrHolder<wchar_t>* holder : {&empty, &invalid, &null}) {
    EXPECT_EQ(holder->text(), nullptr);
    EXPECT_EQ(holder->lengthWithNul(), 0);
    EXPECT_EQ(holder->textLength(), 0);
  }
  EXPECT_EQ(narrow.text(), nullptr);
  EXPECT_EQ(narrow.lengthWithNul(), 0);
  EXPECT_EQ(narrow.textLength(), 0);
}

TEST(StrHolder, BorrowedText) {
  const wchar_t text[] = L"abc";
  CAStrHolder<wchar_t> borrowed(text);
  // Both sides are pointers, so this compares addresses: the holder must hand back the caller's
  // own buffer, not an equal copy.
  EXPECT_EQ(borrowed.text(), text);
  EXPECT_FALSE(borrowed.owned());
  EXPECT_EQ(borrowed.lengthWithNul(), 4);
  EXPECT_EQ(borrowed.textLength(), 3);

  const char padded[] = "ab\0\0";  // 5 bytes with the literal's own NUL
  CAStrHolder<char> given(padded, 5);
  // A borrowed length is kept as given, here 5, while textLength stops at the first NUL and gives
  // 2.
  EXPECT_EQ(given.lengthWithNul(), 5);
  EXPECT_EQ(given.textLength(), 2);

  // A borrowed null text reads as empty and is never dereferenced.
  CAStrHolder<wchar_t> nullWide(static_cast<const wchar_t*>(nullptr), -1);
  // The stated length of 5 must not survive a null pointer; both lengths have to read 0.
  CAStrHolder<char> nullNarrow(static_cast<const char*>(nullptr), 5);
  EXPECT_EQ(nullWide.text(), nullptr);
  EXPECT_EQ(nullWide.lengthWithNul(), 0);
  EXPECT_EQ(nullWide.textLength(), 0);
  EXPECT_EQ(nullNarrow.lengthWithNul(), 0);
  EXPECT_EQ(nullNarrow.textLength(), 0);
}

TEST(StrHolder, Utf8ToAnsiMatchesPython) {
  ASSERT_EQ(GetACP(), 1252u) << "the test prefix is expected to use ANSI code page 1252";
  const auto& records = referenceRecords("ansi");
  // Without this check an empty table would let the loop pass with nothing compared.
  ASSERT_FALSE(records.empty()) << "reference data missing";
  for (const ReferenceRecord& r : records) {
    std::string utf8 = r.text(1);
    std::string expected = r.text(2);
    CAStrHolder<char> holder(Utf8ToAnsi{}, utf8.c_str(), -1);
    ASSERT_NE(holder.text(), nullptr) << r.fields[1];
    EXPECT_TRUE(holder.owned());
    EXPECT_EQ(std::string(holder.text()), expected) << r.fields[1];
    EXPECT_EQ(holder.textLength(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(holder.lengthWithNul(), static_cast<int32_t>(expected.size()) + 1);
  }
  // 0xC3 opens a two-byte sequence, and the length of 1 ends the source before its second byte, so
  // the conversion must fail.
  CAStrHolder<char> broken(Utf8ToAnsi{}, "\xC3", 1);
  EXPECT_EQ(broken.text(), nullptr);
  EXPECT_EQ(broken.textLength(), 0);
}

}  // namespace
