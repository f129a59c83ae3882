/*
 * Checks the overloads of compareTextNoCase through tables of inputs with their exact results: 0
 * for equal, -1 or 1 for the order. A null on either side gives 1, so swapping the arguments does
 * not flip the sign there.
 */
#include <gtest/gtest.h>

#include "platform/textcompare.h"

namespace {

TEST(TextCompareTest, MixedWidthsFoldBothSides) {
  struct {
    const wchar_t* a;
    const char* b;
    int expected;
  } cases[] = {
      {L"LSASS.EXE", "lsass.exe", 0}, {L"lsass.exe", "LSASS.EXE", 0}, {L"abc", "abd", -1},
      {L"abd", "ABC", 1},             {L"ab", "abc", -1},             {L"abc", "ab", 1},
      {L"", "", 0},                   {L"\u00c4", "a", 1},           {nullptr, "a", 1},
      {L"a", nullptr, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareTextNoCase(c.a, c.b), c.expected) << c.b;
  }
}

TEST(TextCompareTest, BoundedForms) {
  struct {
    const wchar_t* a;
    const wchar_t* wideB;
    const char* b;
    size_t n;
    int expected;
  } cases[] = {
      {L"Program Files", L"PROGRAM fILES (x86)", "PROGRAM fILES (x86)", 13, 0},
      {L"Program Files", L"PROGRAM fILES (x86)", "PROGRAM fILES (x86)", 14, -1},
      {L"abc", L"ABD", "ABD", 2, 0},
      {L"abc", L"ABD", "ABD", 3, -1},
      {L"x", L"y", "y", 0, 0},
      {L"ab", L"AB", "AB", 10, 0},
      {nullptr, L"a", "a", 1, 1},
  };
  // Each row goes through the wide and the narrow overload, which have to agree. With n = 13 all
  // of "Program Files" matches; with n = 14 the first text has ended where the second has a space,
  // hence -1.
  for (const auto& c : cases) {
    EXPECT_EQ(compareTextNoCase(c.a, c.wideB, c.n), c.expected) << c.b << " " << c.n;
    EXPECT_EQ(compareTextNoCase(c.a, c.b, c.n), c.expected) << c.b << " " << c.n;
  }
  EXPECT_EQ(compareTextNoCase(L"a", static_cast<const wchar_t*>(nullptr), 1), 1);
  // UTF-16 folding uses the Unicode tables: capital and small A-umlaut match.
  EXPECT_EQ(compareTextNoCase(L"\u00c4x", L"\u00e4X", 2), 0);
}

}  // namespace
