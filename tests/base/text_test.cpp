// Text primitives of both widths: bounded copies, comparisons, search,
// classification and parsing, each against the C runtime where it has a twin.
#include "base/text.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "support/text_units.h"

namespace {

// The fixture holds no state. It exists so that each typed test below is built and run once for
// char and once for wchar_t.
template <class C>
class TextBothWidths : public ::testing::Test {};
using Widths = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(TextBothWidths, Widths);

// Destination buffers start as 8 units of 'X' (no NUL), so every unit the
// operation writes, and every unit it must leave alone, shows.
constexpr size_t bufferUnits = 8;

// Expected buffers contain NULs, so those rows give the view an explicit length of 8; built from
// the literal alone it would end at the first NUL.
struct CopyCase {
  const char* source;  // null for a null source
  size_t capacity;
  bool nullDestination;
  std::string_view expected;  // the whole buffer afterwards
  bool returnsNull;
};

// The capacity counts the terminator, so capacity 3 leaves room for two units of "abc". Capacity 0
// still returns the destination, but a null source returns null even then.
const CopyCase copyCases[] = {
    {"abc", 3, false, {"ab\0XXXXX", 8}, false},   // cut
    {"abc", 4, false, {"abc\0XXXX", 8}, false},   // exact fit
    {"abc", 8, false, {"abc\0XXXX", 8}, false},   // room to spare
    {"abc", 1, false, {"\0XXXXXXX", 8}, false},   // room for the NUL only
    {"abc", 0, false, "XXXXXXXX", false},         // capacity 0 writes nothing
    {"", 2, false, {"\0XXXXXXX", 8}, false},
    {"abcdefghij", 8, false, {"abcdefg\0", 8}, false},
    {"abc", 4, true, "XXXXXXXX", true},           // null destination
    {nullptr, 4, false, "XXXXXXXX", true},        // null source
    {nullptr, 0, false, "XXXXXXXX", true},
};

TYPED_TEST(TextBothWidths, CopyText) {
  using C = TypeParam;
  for (const CopyCase& c : copyCases) {
    std::basic_string<C> buffer(bufferUnits, C('X'));
    std::basic_string<C> source = c.source ? units<C>(c.source) : std::basic_string<C>();
    // With a null destination the buffer is still compared afterwards and must hold its eight X
    // units.
    C* destination = c.nullDestination ? nullptr : buffer.data();
    C* result = copyText(destination, c.source ? source.c_str() : nullptr, c.capacity);
    std::string label = std::string(c.source ? c.source : "(null)") + " capacity " +
                        std::to_string(c.capacity);
    EXPECT_EQ(result, c.returnsNull ? nullptr : destination) << label;
    // Comparing all eight units, not just the text, also catches padding written behind the NUL.
    EXPECT_EQ(shown(buffer), shown(units<C>(c.expected))) << label;
  }
}

struct AppendCase {
  std::string_view initial;  // the whole buffer before
  const char* source;        // null for a null source
  size_t capacity;
  bool nullDestination;
  std::string_view expected;  // the whole buffer afterwards
  bool returnsNull;
};

// The capacity is that of the whole destination, not the room left in it: "ab" plus "cd" with
// capacity 4 gives "abc" and a NUL. When the first capacity units hold no NUL, the buffer stays as
// it was and the destination is still returned.
const AppendCase appendCases[] = {
    {{"ab\0XXXXX", 8}, "cd", 4, false, {"abc\0XXXX", 8}, false},   // cut to capacity
    {{"ab\0XXXXX", 8}, "cd", 5, false, {"abcd\0XXX", 8}, false},   // exact fit
    {{"ab\0XXXXX", 8}, "cd", 8, false, {"abcd\0XXX", 8}, false},
    {{"abc\0XXXX", 8}, "d", 4, false, {"abc\0XXXX", 8}, false},    // full already
    {{"\0XXXXXXX", 8}, "xyz", 3, false, {"xy\0XXXXX", 8}, false},  // empty destination
    {{"ab\0XXXXX", 8}, "", 8, false, {"ab\0XXXXX", 8}, false},
    {"abcdXXXX", "cd", 4, false, "abcdXXXX", false},              // no NUL within capacity
    {"abcdefgh", "cd", 8, false, "abcdefgh", false},
    {{"ab\0XXXXX", 8}, "cd", 2, false, {"ab\0XXXXX", 8}, false},   // NUL beyond capacity
    {{"ab\0XXXXX", 8}, "cd", 0, false, {"ab\0XXXXX", 8}, false},   // capacity 0
    {{"ab\0XXXXX", 8}, "cd", 8, true, {"ab\0XXXXX", 8}, true},     // null destination
    {{"ab\0XXXXX", 8}, nullptr, 8, false, {"ab\0XXXXX", 8}, true}, // null source
};

TYPED_TEST(TextBothWidths, AppendText) {
  using C = TypeParam;
  for (const AppendCase& c : appendCases) {
    std::basic_string<C> buffer = units<C>(c.initial);
    // Catches a table row whose initial buffer was typed with the wrong length, which would make
    // the capacities meaningless.
    ASSERT_EQ(buffer.size(), bufferUnits);
    std::basic_string<C> source = c.source ? units<C>(c.source) : std::basic_string<C>();
    C* destination = c.nullDestination ? nullptr : buffer.data();
    C* result = appendText(destination, c.source ? source.c_str() : nullptr, c.capacity);
    std::string label = shown(units<C>(c.initial)) + " + " + (c.source ? c.source : "(null)") +
                        " capacity " + std::to_string(c.capacity);
    EXPECT_EQ(result, c.returnsNull ? nullptr : destination) << label;
    EXPECT_EQ(shown(buffer), shown(units<C>(c.expected))) << label;
  }
}

TYPED_TEST(TextBothWidths, LengthsOfNullAndPlainText) {
  using C = TypeParam;
  // The typed null selects the overload for this width; a bare nullptr carries no character type.
  const C* none = nullptr;
  EXPECT_EQ(textLength(none), 0u);
  EXPECT_EQ(textLengthBounded(none, 10), 0u);
  // The bounded length is the smaller of the true length and the maximum: "abc" gives 2 for
  // maximum 2 and 3 for maximum 5. In the last row the first NUL ends the text although the
  // maximum reaches past it.
  const struct {
    std::string_view text;
    size_t maximum;
    size_t length;
    size_t bounded;
  } cases[] = {
      {{"\0", 1}, 5, 0, 0},
      {{"abc\0", 4}, 5, 3, 3},
      {{"abc\0", 4}, 3, 3, 3},
      {{"abc\0", 4}, 2, 3, 2},
      {{"abc\0", 4}, 0, 3, 0},
      {{"ab\0cd\0", 6}, 6, 2, 2},
  };
  for (const auto& c : cases) {
    std::basic_string<C> text = units<C>(c.text);
    EXPECT_EQ(textLength(text.data()), c.length) << shown(text);
    EXPECT_EQ(textLengthBounded(text.data(), c.maximum), c.bounded)
        << shown(text) << " maximum " << c.maximum;
  }
}

// A page followed by an inaccessible one: text placed at the very end of the
// first page shows any read past the units an operation may touch.
class GuardedPage : public ::testing::Test {
 protected:
  // Both pages come from one allocation, which guarantees that the second directly follows the
  // first.
  void SetUp() override {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageSize_ = info.dwPageSize;
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * pageSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base_, nullptr);
    // VirtualProtect fails without a place to store the old protection, so the variable is needed
    // although its value is not used.
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base_ + pageSize_, pageSize_, PAGE_NOACCESS, &old));
  }
  // GoogleTest runs this even when an ASSERT in SetUp failed, hence the null check. MEM_RELEASE
  // requires the size 0 and frees both pages.
  void TearDown() override {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  // Copies the units of bytes so that the last one ends the accessible page.
  template <class C>
  C* atPageEnd(std::string_view bytes) {
    // A view made from a plain literal leaves out its NUL, so "abcd" lands on the page without a
    // terminator. A test that wants one must include it in the view.
    std::basic_string<C> text = units<C>(bytes);
    // The subtraction counts in units of C, so the last unit ends exactly at the page boundary for
    // both widths. Every call writes to the end of the same page, so a new placement overwrites
    // the previous text.
    C* at = reinterpret_cast<C*>(base_ + pageSize_) - text.size();
    memcpy(at, text.data(), text.size() * sizeof(C));
    return at;
  }

  char* base_ = nullptr;
  size_t pageSize_ = 0;
};

TEST_F(GuardedPage, GuardFaultsOnAnUnboundedRead) {
  const char* text = atPageEnd<char>("abcd");
  // Proves that the guard works: if an unbounded read did not crash here, the bounded tests below
  // would pass without showing anything. The empty pattern accepts whatever the dying process
  // prints.
  EXPECT_DEATH(textLength(text), "");
}

template <class C>
void checkBoundedReads(GuardedPage& page, C* (GuardedPage::*place)(std::string_view)) {
  // In the first row the maximum equals the number of units before the guard, so reading one unit
  // more would fault. The last row has a NUL inside the bound and must stop at 2.
  const struct {
    std::string_view text;
    size_t maximum;
    size_t expected;
  } cases[] = {
      {"abcd", 4, 4}, {"abcd", 3, 3}, {"abcd", 1, 1}, {"abcd", 0, 0}, {{"ab\0d", 4}, 4, 2},
  };
  for (const auto& c : cases) {
    // Each text is placed right before it is used, because the next placement reuses the same
    // spot.
    const C* text = (page.*place)(c.text);
    EXPECT_EQ(textLengthBounded(text, c.maximum), c.expected) << c.maximum;
  }
  // A copy reads at most capacity - 1 source units.
  C copy[8];
  // The source is "abc" with no NUL, ending at the guard. Capacity 4 allows three units and the
  // terminator, so a look at a fourth source unit would fault.
  EXPECT_EQ(copyText(copy, (page.*place)("abc"), 4), copy);
  // Only four units are compared, since the rest of copy was not initialized.
  EXPECT_EQ(shown(std::basic_string<C>(copy, 4)), shown(units<C>({"abc\0", 4})));
  // An append to a destination without NUL reads no further than capacity.
  C* unterminated = (page.*place)("wxyz");
  // The search for the end of the destination has to give up after four units. It finds no NUL, so
  // nothing is appended and "wxyz" remains.
  EXPECT_EQ(appendText(unterminated, units<C>("q").c_str(), 4), unterminated);
  EXPECT_EQ(shown(std::basic_string<C>(unterminated, 4)), shown(units<C>("wxyz")));
}

TEST_F(GuardedPage, BoundedOperationsStayWithinTheirCount) {
  checkBoundedReads<char>(*this, &GuardedPage::atPageEnd<char>);
  checkBoundedReads<wchar_t>(*this, &GuardedPage::atPageEnd<wchar_t>);
  // Both texts end at the guard; n stops the comparison there.
  const char* a = atPageEnd<char>("xy");
  // This array has its own NUL, while the guarded text has none. Comparing in both orders puts the
  // guarded text once in each parameter.
  char other[] = "xy";
  EXPECT_EQ(compareText(a, other, 2), 0);
  EXPECT_EQ(compareText(other, a, 2), 0);
  EXPECT_EQ(compareTextNoCase(a, "XY", 2), 0);
}

// The views cannot tell a null pointer from an empty text, so the two flags do, and they default
// to false to keep ordinary rows short.
struct CompareCase {
  std::string_view a;  // "" with nullA for a null pointer
  std::string_view b;
  size_t n;  // SIZE_MAX for the unbounded form
  int expected;
  bool nullA = false;
  bool nullB = false;
};

// The expected values are exact, not just signs. As signed bytes 0x7F is 127 and 0x80 is -128, so
// the first is greater; "a" followed by 0x80 is even less than "a" alone, as -128 is below the
// NUL. A null on either side gives 1, and so do two nulls, so swapping the arguments does not flip
// that result.
const CompareCase compareCases[] = {
    {{"a\x80", 2}, "a", SIZE_MAX, -1},  // 0x80 is negative as a signed byte
    {"a", {"a\x80", 2}, SIZE_MAX, 1},
    {{"a\x80", 2}, "a", 2, -1},
    {"\x7f", "\x80", SIZE_MAX, 1},
    {"\xff", "\x80", SIZE_MAX, 1},
    {"abc", "abd", SIZE_MAX, -1},
    {"abd", "abc", SIZE_MAX, 1},
    {"abc", "abc", SIZE_MAX, 0},
    {"", "", SIZE_MAX, 0},
    {"ab", "abc", SIZE_MAX, -1},
    {"abc", "abd", 2, 0},
    {"abc", "ab", 3, 1},
    {"ab", "abc", 2, 0},
    {"ab", "ab", 10, 0},
    {"ABC", "abc", SIZE_MAX, -1},  // case counts
    {"abc", "abd", 0, 0},
    {"", "a", SIZE_MAX, 1, true, false},
    {"a", "", SIZE_MAX, 1, false, true},
    {"", "", SIZE_MAX, 1, true, true},
    {"", "a", 1, 1, true, false},
    {"a", "", 1, 1, false, true},
    {"", "", 0, 0, true, true},  // n = 0 compares nothing
};

bool isAsciiText(const std::string& text) {
  for (char c : text) {
    // Without the cast a signed char would be negative from 0x80 on and the comparison would not
    // hold for any byte.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string compareLabel(const CompareCase& c) {
  // Marks nulls in the label, as their views look just like empty texts.
  return shown(std::string(c.a)) + (c.nullA ? "(null)" : "") + " vs " +
         shown(std::string(c.b)) + (c.nullB ? "(null)" : "") + " n " +
         (c.n == SIZE_MAX ? std::string("unbounded") : std::to_string(c.n));
}

TEST(TextCompare, SignedUnitsAndNulls) {
  for (const CompareCase& c : compareCases) {
    // The copies supply the terminating NUL that the comparison needs and that a string_view does
    // not promise.
    std::string a(c.a), b(c.b);
    const char* pa = c.nullA ? nullptr : a.c_str();
    const char* pb = c.nullB ? nullptr : b.c_str();
    int result = c.n == SIZE_MAX ? compareText(pa, pb) : compareText(pa, pb, c.n);
    EXPECT_EQ(result, c.expected) << compareLabel(c);
  }
}

// The folding direction shows with '[' (0x5B), which lies between the cases: 'A' folds to 'a'
// (0x61) and is above it, whereas folding to upper case would give 0x41, below it. The bytes 0xC4
// and 0xE4 stay as they are and compare as -60 and -28.
const CompareCase noCaseCases[] = {
    {"ABC", "abc", 3, 0},
    {"abc", "ABD", 3, -1},
    {"ABD", "abc", 3, 1},
    {"[", "A", 1, -1},  // letters fold to lower case: 'a' is above '['
    {"A", "[", 1, 1},
    {"\xc4", "\xe4", 1, -1},  // no folding beyond ASCII
    {{"A\x80", 2}, "a", 2, -1},
    {"Hello World", "hELLO wORLD", 20, 0},
    {"abcX", "ABCy", 3, 0},
    {"abcX", "ABCy", 4, -1},
    {"", "", 1, 0},
    {"a", "", 1, 1, false, true},
    {"", "a", 1, 1, true, false},
};

TEST(TextCompare, NoCaseBoundedAndUnbounded) {
  for (const CompareCase& c : noCaseCases) {
    std::string a(c.a), b(c.b);
    const char* pa = c.nullA ? nullptr : a.c_str();
    const char* pb = c.nullB ? nullptr : b.c_str();
    // The bounded form must return exactly -1, 0 or 1; for the unbounded forms below just the sign
    // is checked.
    EXPECT_EQ(compareTextNoCase(pa, pb, c.n), c.expected) << compareLabel(c);
    // The unbounded forms order alike where the bound reaches a difference
    // or the end of the shorter text.
    if (!c.nullA && !c.nullB && c.n > std::min(a.size(), b.size())) {
      // The row "abcX" against "ABCy" with n 3 does not get here: its bound hides the last units,
      // while the unbounded form would go on to compare them and find a difference.
      int narrow = compareTextNoCase(pa, pb);
      // The difference of the two comparisons reduces any int to -1, 0 or 1.
      EXPECT_EQ((narrow > 0) - (narrow < 0), c.expected) << compareLabel(c) << " unbounded";
      if (isAsciiText(a) && isAsciiText(b)) {  // UTF-16 units are unsigned
        // Rows with bytes from 0x80 up are kept out because their expected order rests on signed
        // bytes; as an unsigned unit, 0x80 would rank above the NUL instead of below it.
        std::wstring wa = units<wchar_t>(c.a), wb = units<wchar_t>(c.b);
        int wide = compareTextNoCase(wa.c_str(), wb.c_str());
        EXPECT_EQ((wide > 0) - (wide < 0), c.expected) << compareLabel(c) << " UTF-16";
      }
    }
  }
  EXPECT_EQ(compareTextNoCase("abc", "ABC", 0), 0);
}

TEST(TextCompare, WideNoCaseFoldsAsciiOnly) {
  // U+0130 against "i" tells the folding apart from the case tables: toLowerChar maps it to
  // U+0069, which would make the texts equal, but the comparison must leave it alone and return a
  // positive value. In the row with 0x8000, a signed 16-bit unit would be negative and turn the
  // order round.
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } cases[] = {
      {L"ABC", L"abc", 0},
      {L"Zebra", L"zEBRA", 0},
      {L"\x00C4", L"\x00E4", -1},  // Latin-1 letters are not folded
      {L"\x0130", L"i", 1},
      {L"\x0410", L"\x0430", -1},  // nor Cyrillic
      {L"[", L"A", -1},
      {L"a\x8000", L"a", 1},  // units are unsigned
      {L"a", L"a\xFFFF", -1},
      {L"", L"", 0},
  };
  for (const auto& c : cases) {
    int result = compareTextNoCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << shown(std::wstring(c.a));
  }
}

TEST(TextSearch, FindTextAgreesWithStrstr) {
  // The needles include partial matches that overlap the real one: in "aaab" the search for "aab"
  // fails at index 0 on the third unit and must restart at index 1, not behind the units already
  // compared.
  const struct {
    const char* haystack;
    const char* needle;
  } cases[] = {
      {"abc", ""}, {"abc", "bd"}, {"abc", "bc"}, {"abc", "abc"}, {"abc", "abcd"},
      {"abcabc", "ca"}, {"aab", "ab"}, {"aaab", "aab"}, {"", ""}, {"", "a"},
      {"xyz", "z"}, {"a\x80z", "\x80z"},
  };
  for (const auto& c : cases) {
    const char* expected = strstr(c.haystack, c.needle);
    // Compares addresses, so the first occurrence must be found, not just some occurrence. An
    // empty needle gives the start of the haystack, as strstr does.
    EXPECT_EQ(findText(c.haystack, c.needle), expected) << c.haystack << " / " << c.needle;
  }
  // Nulls are checked apart from the table because strstr does not accept them. A null haystack
  // gives null even for an empty needle.
  EXPECT_EQ(findText(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(findText("abc", nullptr), nullptr);
  EXPECT_EQ(findText(static_cast<const char*>(nullptr), ""), nullptr);
}

// Checks ours(u) == expected(u) for every unit below count and reports the
// first few differences.
template <class Ours, class Expected>
void expectEveryUnit(const char* name, unsigned count, Ours ours, Expected expected) {
  int mismatches = 0;
  for (unsigned u = 0; u < count; ++u) {
    // Both results are widened to unsigned, so a bool compares as 0 or 1 and a value such as 0xFF
    // keeps its size.
    unsigned result = ours(u);
    unsigned wanted = expected(u);
    if (result != wanted && ++mismatches <= 5) {
      ADD_FAILURE() << name << "(0x" << std::hex << u << ") = " << result << ", expected "
                    << wanted;
    }
  }
  EXPECT_EQ(mismatches, 0) << name;
}

// Every byte against the runtime's C-locale classes below 0x80; nothing above.
TEST(TextClasses, EightBitMatchesCLocaleBelow0x80) {
  // The member's type picks the char overload of each function, as the same names also exist for
  // wchar_t.
  const struct {
    const char* name;
    bool (*ours)(char);
    int (*runtime)(int);
  } classes[] = {
      {"lower", isLowerChar, islower},   {"upper", isUpperChar, isupper},
      {"space", isSpaceChar, isspace},   {"digit", isDigitChar, isdigit},
      {"xdigit", isHexDigitChar, isxdigit}, {"alpha", isAlphaChar, isalpha},
      {"alnum", isAlnumChar, isalnum},   {"print", isPrintChar, isprint},
      {"punct", isPunctChar, ispunct},   {"graph", isGraphChar, isgraph},
      {"cntrl", isControlChar, iscntrl}, {"ascii", isAsciiChar, [](int c) -> int { return __isascii(c); }},
  };
  for (const auto& k : classes) {
    // The runtime is asked only about bytes below 0x80; from there up the expected answer is false
    // whatever the locale says. Its result is compared with 0 because the C functions may return
    // any nonzero value for true.
    expectEveryUnit(
        k.name, 256, [&](unsigned byte) -> unsigned { return k.ours(static_cast<char>(byte)); },
        [&](unsigned byte) -> unsigned { return byte < 0x80 && k.runtime(int(byte)) != 0; });
  }
}

TEST(TextClasses, EightBitCaseMapsAsciiLettersOnly) {
  const struct {
    const char* name;
    char (*ours)(char);
    int (*runtime)(int);
  } maps[] = {{"toUpperChar", toUpperChar, toupper}, {"toLowerChar", toLowerChar, tolower}};
  for (const auto& m : maps) {
    expectEveryUnit(
        m.name, 256,
        [&](unsigned byte) -> unsigned {
          // Without the inner cast a byte such as 0xE4 would come back as a negative char and
          // widen to 0xFFFFFFE4, which could not equal the expected 0xE4.
          return static_cast<unsigned char>(m.ours(static_cast<char>(byte)));
        },
        [&](unsigned byte) -> unsigned { return byte < 0x80 ? m.runtime(int(byte)) : byte; });
  }
}

TEST(TextClasses, WideMatchesRuntimeClasses) {
  // Lower and upper are absent from this list: the wide forms of those two are held to ICU's
  // mappings in the CaseTables tests, not to the runtime.
  const struct {
    const char* name;
    bool (*ours)(wchar_t);
    int (*runtime)(wint_t);
  } classes[] = {
      {"space", isSpaceChar, iswspace},   {"digit", isDigitChar, iswdigit},
      {"xdigit", isHexDigitChar, iswxdigit}, {"alpha", isAlphaChar, iswalpha},
      {"alnum", isAlnumChar, iswalnum},   {"print", isPrintChar, iswprint},
      {"punct", isPunctChar, iswpunct},   {"graph", isGraphChar, iswgraph},
      {"cntrl", isControlChar, iswcntrl}, {"ascii", isAsciiChar, [](wint_t u) -> int { return iswascii(u); }},
  };
  for (const auto& k : classes) {
    expectEveryUnit(
        k.name, 0x10000, [&](unsigned u) -> unsigned { return k.ours(static_cast<wchar_t>(u)); },
        [&](unsigned u) -> unsigned { return k.runtime(static_cast<wint_t>(u)) != 0; });
  }
}

// The runtime's base-16 strtol reads the same digits from one-byte texts.
TEST(TextNumbers, HexDigitValueOfEveryUnit) {
  expectEveryUnit(
      "hexDigitValue", 0x10000,
      [](unsigned u) -> unsigned { return hexDigitValue(static_cast<wchar_t>(u)); },
      [](unsigned u) -> unsigned {
        // Units beyond ASCII are settled first, since they must not be narrowed to a char: U+0141
        // would turn into 'A' and wrongly count as a digit.
        if (u >= 0x80) return 0xFF;
        char text[2] = {static_cast<char>(u), 0};
        char* end = nullptr;
        long value = strtol(text, &end, 16);
        // The end pointer separates the digit '0' from a text without digits, as strtol returns 0
        // for both. For "-" or a space nothing is consumed, so 0xFF is expected; for "f" it is 15.
        return end != text ? static_cast<unsigned>(value) : 0xFF;
      });
}

TEST(TextNumbers, ParseIntFollowsStrtolAndWcstol) {
  // The long inputs probe the limits of 32 bits from both sides. "2147483650" still fits before
  // its last digit and overflows with it, while "21474836470" passes the limit by a whole extra
  // digit. The last row stops at the first unit that is no digit, so "0x1A" gives 0 and "1e5"
  // gives 1.
  const std::string_view inputs[] = {
      "0", "42", "-42", "+42", "007", "-0",
      " \t\n\v\f\r17", "   -8", "\x80" "1", "\xa0" "5",
      "1234567890", "-1234567890", "2147483646", "-2147483647", "214748364",
      "2147483647", "2147483648", "-2147483648", "-2147483649",
      "4294967296", "99999999999999999999", "-99999999999999999999",
      "2147483650", "-2147483650", "21474836470",
      "12abc", "12 34", "abc", "", "-", "+", "+-1", "- 1", "0x1A", "1e5", "--3",
  };
  for (std::string_view input : inputs) {
    std::string text(input);
    // long has 32 bits on Windows, so strtol itself stops at the limits and the cast loses
    // nothing: "2147483648" gives 2147483647 and "-2147483649" gives -2147483648. parseInt must
    // clamp in the same way, not wrap.
    int32_t expected = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
    EXPECT_EQ(parseInt(text.c_str()), expected) << shown(text);
    std::wstring wide = units<wchar_t>(input);
    int32_t wideExpected = static_cast<int32_t>(wcstol(wide.c_str(), nullptr, 10));
    EXPECT_EQ(parseInt(wide.c_str()), wideExpected) << shown(wide) << " UTF-16";
  }
  // White space beyond ASCII, as iswspace sees it.
  const wchar_t* wideOnly[] = {L"\x3000" L"12", L"\x00A0" L"7", L"\x2003-9", L"\x0085" L"3"};
  for (const wchar_t* text : wideOnly) {
    EXPECT_EQ(parseInt(text), static_cast<int32_t>(wcstol(text, nullptr, 10)))
        << shown(std::wstring(text));
  }
  // The runtime functions do not accept null, so the expected 0 is written out here.
  EXPECT_EQ(parseInt(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(parseInt(static_cast<const wchar_t*>(nullptr)), 0);
}

// Counted formatting keeps the Microsoft runtime's rules: a cut gives a
// negative count and no terminator, an exact fit gives the count and no
// terminator either.
template <class C>
int formatNumbers(C* buffer, size_t capacity);
// A format literal has a fixed unit type, so each width needs a specialization of its own. The
// general template has no body, and another type would fail to link.
template <>
int formatNumbers(char* buffer, size_t capacity) {
  return formatText(buffer, capacity, "%d/%d", 12, 345);
}
template <>
int formatNumbers(wchar_t* buffer, size_t capacity) {
  return formatText(buffer, capacity, L"%d/%d", 12, 345);
}

TYPED_TEST(TextBothWidths, FormatTextCountedSemantics) {
  using C = TypeParam;
  // The full text "12/345" has six units. Capacity 5 cuts it to "12/34" with a negative result,
  // capacity 6 holds it without a NUL, and 7 is the first capacity that yields a terminated text.
  // A caller must therefore not read the buffer as a C string unless the result is at least 0 and
  // below the capacity.
  const struct {
    size_t capacity;
    int result;  // -1 for any negative value
    std::string_view buffer;
  } cases[] = {
      {0, -1, "########"},
      {1, -1, "1#######"},
      {5, -1, "12/34###"},
      {6, 6, "12/345##"},              // exact fit: no terminator
      {7, 6, {"12/345\0#", 8}},        // room for the terminator
      {8, 6, {"12/345\0#", 8}},
  };
  for (const auto& c : cases) {
    std::basic_string<C> buffer(bufferUnits, C('#'));
    int result = formatNumbers<C>(buffer.data(), c.capacity);
    if (c.result < 0) {
      EXPECT_LT(result, 0) << "capacity " << c.capacity;
    } else {
      EXPECT_EQ(result, c.result) << "capacity " << c.capacity;
    }
    // The '#' filling shows that no terminator was written in the cut and exact-fit rows, and that
    // nothing beyond the capacity was touched.
    EXPECT_EQ(shown(buffer), shown(units<C>(c.buffer))) << "capacity " << c.capacity;
  }
}

TEST(TextFormat, StringArgumentsOfEachWidth) {
  char narrow[16];
  // The count leaves out the NUL: the brackets and the bar make 3, "ab" adds 2 and the padded "cd"
  // adds 5, which gives 10.
  EXPECT_EQ(formatText(narrow, sizeof narrow, "[%s|%5s]", "ab", "cd"), 10);
  EXPECT_STREQ(narrow, "[ab|   cd]");
  wchar_t wide[16];
  // The capacity is in units, so sizeof would be wrong here. In a wide format %s takes a wide
  // string, as in the Microsoft runtime; standard C would read it as narrow text.
  EXPECT_EQ(formatText(wide, 16, L"[%s|%-4s]", L"\x00E4", L"z"), 8);
  EXPECT_STREQ(wide, L"[\x00E4|z   ]");
}

}  // namespace
