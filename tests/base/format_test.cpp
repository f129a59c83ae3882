// Positional formatter, its buffers and growing texts, and safeFormat, in
// both output widths.
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Maps each byte to one unit without decoding. The step through unsigned char matters where char
// is signed: '\xE9' would otherwise be sign-extended and become 0xFFE9 in a 16-bit wchar_t.
std::wstring widen(const std::string& s) {
  std::wstring w;
  for (char c : s) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// Overwrites the type bits after construction, because the constructors settle the type
// themselves: text passed with kFormatTypeDouble is still stored as text. This is how the table
// reaches a type code such as 0x5.
FormatArg withType(FormatArg arg, uint32_t typeCode) {
  arg.flags = (arg.flags & ~kFormatTypeMask) | (typeCode << 20);
  return arg;
}

// One row drives both entry points. For a row whose result is not kFormatOk, length is 0 and
// expected is never compared, so its empty string says nothing about the units already written.
struct FormatCase {
  const char* name;
  const char* format;
  // A callable instead of a stored vector, so each table run builds its arguments afresh.
  std::function<std::vector<FormatArg>()> args;
  // Counted in units with the terminator's place included: capacity 10 leaves 9 for text, and
  // capacity 5 is the exact fit for "abcd".
  int32_t capacity;
  bool noTerminator;
  std::string expected;  // the units written (terminator not included)
  int32_t length;        // what formatPositional returns
  int result;            // what formatPositionalTo returns
};

// Gives an argument count of 0, for which the list pointer taken from an empty vector may be null.
// The formatter has to accept that pair.
std::vector<FormatArg> none() { return {}; }

// Built on first use and shared by the three table tests, so it does not depend on the order in
// which static objects are initialised.
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> cases = {
      {"in order", "%1 of %2", [] { return std::vector<FormatArg>{FormatArg(3), FormatArg(7)}; },
       64, false, "3 of 7", 6, kFormatOk},
      {"reordered", "%2 %1", [] { return std::vector<FormatArg>{FormatArg(3), FormatArg(7)}; },
       64, false, "7 3", 3, kFormatOk},
      {"numbers out of range write nothing", "a%0b%3c",
       [] { return std::vector<FormatArg>{FormatArg(3), FormatArg(7)}; }, 64, false, "abc", 3,
       kFormatOk},
      {"no arguments at all", "x%1y", none, 64, false, "xy", 2, kFormatOk},
      {"number with more digits", "%10|%1x|%01",
       [] { return std::vector<FormatArg>{FormatArg(5)}; }, 64, false, "|5x|5", 5, kFormatOk},
      {"over-long number", "<%99999999999>", [] { return std::vector<FormatArg>{FormatArg(5)}; },
       64, false, "<>", 2, kFormatOk},
      {"percent sign", "100%%", none, 64, false, "100%", 4, kFormatOk},
      {"percent before other unit", "a%b", none, 64, false, "ab", 2, kFormatOk},
      {"trailing percent adds nothing", "abc%", none, 64, false, "abc", 3, kFormatOk},
      {"cut at capacity", "abcdefghijklmnopqrst", none, 10, false, "abcdefghi", 9, kFormatOk},
      {"cut without terminator", "abcdefghijklmnopqrst", none, 10, true, "abcdefghi", 9,
       kFormatOk},
      {"cut inside an argument", "ab%1", [] { return std::vector<FormatArg>{FormatArg("cdefgh")}; },
       5, false, "abcd", 4, kFormatOk},
      {"exact fit", "abcd", none, 5, false, "abcd", 4, kFormatOk},
      {"zero-filled lower hex", "%1",
       [] { return std::vector<FormatArg>{FormatArg(255, 0x100015, 8)}; }, 64, false, "000000ff",
       8, kFormatOk},
      {"zero-filled upper hex", "%1",
       [] { return std::vector<FormatArg>{FormatArg(255, 0x100016, 8)}; }, 64, false, "000000FF",
       8, kFormatOk},
      {"upper hex with both base bits", "%1",
       [] { return std::vector<FormatArg>{FormatArg(0xABCDEF0123ll, kFormatBaseMask)}; }, 64,
       false, "ABCDEF0123", 10, kFormatOk},
      {"plus sign", "%1 %2",
       [] {
         // The plus flag affects only values that are not negative: -42 keeps its minus and 42
         // gains a plus.
         return std::vector<FormatArg>{FormatArg(-42, kFormatPlusSign),
                                       FormatArg(42, kFormatPlusSign)};
       },
       64, false, "-42 +42", 7, kFormatOk},
      {"blank wins over plus", "%1",
       [] { return std::vector<FormatArg>{FormatArg(42, kFormatPlusSign | kFormatBlankSign)}; },
       64, false, " 42", 3, kFormatOk},
      {"sign prefix in hex too", "%1",
       [] { return std::vector<FormatArg>{FormatArg(26, kFormatPlusSign | kFormatHexLower)}; },
       64, false, "+1a", 3, kFormatOk},
      {"fill before the sign", "%1",
       [] { return std::vector<FormatArg>{FormatArg(-42, kFormatZeroFill, 5)}; }, 64, false,
       "00-42", 5, kFormatOk},
      {"int32 minimum", "%1", [] { return std::vector<FormatArg>{FormatArg(INT32_MIN)}; }, 64,
       false, "-2147483648", 11, kFormatOk},
      {"int64 minimum", "%1", [] { return std::vector<FormatArg>{FormatArg(INT64_MIN)}; }, 64,
       false, "-9223372036854775808", 20, kFormatOk},
      {"negative int32 in hex is unsigned", "%1",
       [] { return std::vector<FormatArg>{FormatArg(-1, kFormatHexLower)}; }, 64, false,
       "ffffffff", 8, kFormatOk},
      {"negative int64 in hex is unsigned", "%1",
       [] { return std::vector<FormatArg>{FormatArg(int64_t(-2), kFormatHexLower)}; }, 64, false,
       "fffffffffffffffe", 16, kFormatOk},
      {"uint32 is never signed", "%1 %2 %3",
       [] {
         // An argument of type uint32 ignores both the plus flag and the negative class, so 7 and
         // 5 print bare. An int32 does not: the negative class reads the bits of 5 as 5 - 2^32 and
         // prints -4294967291, in a row further down.
         return std::vector<FormatArg>{FormatArg(4294967295u),
                                       FormatArg(7u, kFormatPlusSign),
                                       FormatArg(5u, kFormatNegative)};
       },
       64, false, "4294967295 7 5", 14, kFormatOk},
      {"int32 typed as unsigned", "%1",
       [] { return std::vector<FormatArg>{FormatArg(-1, kFormatTypeUInt32 | kFormatPlusSign)}; },
       64, false, "4294967295", 10, kFormatOk},
      {"sign class unsigned", "%1", [] { return std::vector<FormatArg>{FormatArg(-1, kFormatUnsigned)}; },
       64, false, "4294967295", 10, kFormatOk},
      {"sign class negative", "%1",
       [] { return std::vector<FormatArg>{FormatArg(5, kFormatNegative)}; }, 64, false,
       "-4294967291", 11, kFormatOk},
      {"sign class signed", "%1 %2",
       [] {
         // The same all-ones bits print as -1 once the signed class is given, for the 32-bit value
         // typed as int32 and for the 64-bit value alike.
         return std::vector<FormatArg>{FormatArg(0xFFFFFFFFu, kFormatTypeInt32 | kFormatSigned),
                                       FormatArg(~uint64_t(0), kFormatSigned)};
       },
       64, false, "-1 -1", 5, kFormatOk},
      {"unsigned 64-bit by type", "%1", [] { return std::vector<FormatArg>{FormatArg(~uint64_t(0))}; },
       64, false, "18446744073709551615", 20, kFormatOk},
      {"negative width is none", "%1", [] { return std::vector<FormatArg>{FormatArg(5, 0, -3)}; },
       64, false, "5", 1, kFormatOk},
      {"right and left alignment", "[%1][%2]",
       [] {
         // Width 5 adds three blanks to "ab", in front by default and behind with left alignment.
         // The brackets make the trailing blanks count: twice 1 + 5 + 1 gives 14.
         return std::vector<FormatArg>{FormatArg("ab", -1, 0, 5),
                                       FormatArg("ab", -1, kFormatLeftAlign, 5)};
       },
       64, false, "[   ab][ab   ]", 14, kFormatOk},
      {"fill character and code fill", "%1 %2",
       [] {
         // The first argument pads with its own fill character. In the second the code 0x12E
         // supplies the fill through its low byte, 0x2E or '.', and that wins over the '*'.
         return std::vector<FormatArg>{FormatArg("ab", -1, kFormatZeroFill, 4, L'*'),
                                       FormatArg("ab", -1, kFormatZeroFill, 4, L'*', 0x12E)};
       },
       64, false, "**ab ..ab", 9, kFormatOk},
      {"text with length", "%1", [] { return std::vector<FormatArg>{FormatArg("abcdef", 2)}; }, 64,
       false, "ab", 2, kFormatOk},
      {"trailing NULs dropped with a code", "%1|",
       [] { return std::vector<FormatArg>{FormatArg("ab\0\0", 4)}; }, 64, false, "ab|", 3,
       kFormatOk},
      {"text copied as given without a code", "%1|",
       [] { return std::vector<FormatArg>{FormatArg("ab\0\0", 4, 0, 0, 0, 0)}; }, 64, false,
       std::string("ab\0\0|", 5), 5, kFormatOk},
      {"empty text", "<%1>", [] { return std::vector<FormatArg>{FormatArg("", -1, 0, 2)}; }, 64,
       false, "<  >", 4, kFormatOk},
      {"only NULs is a bad argument", "a%1b", [] { return std::vector<FormatArg>{FormatArg("\0\0", 2)}; },
       64, false, "", 0, kFormatBadArgument},
      {"null text is a bad argument", "a%1b",
       [] { return std::vector<FormatArg>{FormatArg(static_cast<const char*>(nullptr))}; }, 64,
       false, "", 0, kFormatBadArgument},
      {"unknown type code", "%1", [] { return std::vector<FormatArg>{withType(FormatArg(1), 0x5)}; },
       64, false, "", 0, kFormatUnknownType},
      {"characters", "%1%2",
       [] { return std::vector<FormatArg>{FormatArg('x', 0, 3), FormatArg(L'y')}; }, 64, false,
       "  xy", 4, kFormatOk},
      {"UTF-16 text argument", "%1", [] { return std::vector<FormatArg>{FormatArg(L"wide", -1, 0, 6)}; },
       64, false, "  wide", 6, kFormatOk},
      {"float fixed", "%1", [] { return std::vector<FormatArg>{FormatArg(FormatFloat{1.5f, 2})}; }, 64, false,
       "1.50", 4, kFormatOk},
      {"float g", "%1", [] { return std::vector<FormatArg>{FormatArg(FormatFloat{1.5f, 2}, kFormatFloatG)}; },
       64, false, "1.5", 3, kFormatOk},
      {"double padded", "%1",
       [] { return std::vector<FormatArg>{FormatArg(FormatDouble{-0.25, 3}, 0, 8)}; }, 64, false, "  -0.250",
       8, kFormatOk},
      {"double too long", "a%1b", [] { return std::vector<FormatArg>{FormatArg(FormatDouble{1e300, 2})}; }, 64,
       false, "", 0, kFormatBadArgument},
  };
  return cases;
}

// The result points into the vector passed in, so that vector must outlive it and must not be
// resized while the pointers are in use.
std::vector<const FormatArg*> pointers(const std::vector<FormatArg>& args) {
  std::vector<const FormatArg*> p;
  for (const FormatArg& a : args) p.push_back(&a);
  return p;
}

// Left without a general definition: only the two specialisations below exist, and any other
// output unit fails at link time instead of comparing wrongly.
template <typename CharT>
std::basic_string<CharT> expectedOf(const std::string& s);
template <>
std::string expectedOf<char>(const std::string& s) {
  return s;
}
template <>
std::wstring expectedOf<wchar_t>(const std::string& s) {
  return widen(s);
}

// Output and format units are separate parameters so that a narrow format can also drive wide
// output. The pointer from formatOf has to stay valid for both formatter calls of one case.
template <typename CharT, typename FmtT>
void runFormatCases(const std::function<const FmtT*(const char*)>& formatOf) {
  // No expected text in the table contains '#', so a unit that still holds it was not written.
  constexpr CharT kSentinel = '#';
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.name);
    std::vector<FormatArg> args = c.args();
    std::vector<const FormatArg*> list = pointers(args);
    std::basic_string<CharT> expected = expectedOf<CharT>(c.expected);
    const FmtT* format = formatOf(c.format);

    // The spare units past the capacity make an overrun visible in block[c.capacity] instead of
    // corrupting the heap.
    std::vector<CharT> block(c.capacity + 4, kSentinel);
    int32_t length = formatPositional(block.data(), c.capacity, c.noTerminator, kFormatDefaultCode,
                                      format, list.data(), static_cast<int32_t>(list.size()));
    EXPECT_EQ(length, c.length);
    // A failed case is held only to its length of 0 and to the terminator at block[0]; text may
    // have been written before the bad argument was reached.
    if (c.result == kFormatOk) {
      EXPECT_EQ(std::basic_string<CharT>(block.data(), length), expected);
    }
    // The unit after the text is left alone when no terminator is wanted, but it stays reserved:
    // 20 letters into capacity 10 still stop at 9, and block[9] keeps the sentinel.
    if (c.noTerminator) {
      EXPECT_EQ(block[length], kSentinel);
    } else {
      EXPECT_EQ(block[length], CharT(0));
    }
    EXPECT_EQ(block[c.capacity], kSentinel) << "wrote past the capacity";

    // No spare units here, and noTerminator plays no part: this entry point is checked by status
    // and by buffer.length, so the comparison below does not rely on a terminator.
    std::vector<CharT> second(c.capacity, kSentinel);
    CAFormatBuffer<CharT> buffer(second.data(), c.capacity, 0u);
    EXPECT_EQ(formatPositionalTo(buffer, format, kFormatDefaultCode, list.data(),
                                 static_cast<int32_t>(list.size())),
              c.result);
    if (c.result == kFormatOk) {
      EXPECT_EQ(std::basic_string<CharT>(second.data(), buffer.length), expected);
    }
  }
}

TEST(FormatPositional, TableNarrow) {
  runFormatCases<char, char>([](const char* f) { return f; });
}

TEST(FormatPositional, TableWide) {
  // Owns the widened formats, since the runner receives only a pointer. A later push_back may move
  // the earlier strings, which is harmless because each pointer is used only within its own case.
  std::vector<std::wstring> formats;
  runFormatCases<wchar_t, wchar_t>([&](const char* f) {
    formats.push_back(widen(f));
    return formats.back().c_str();
  });
}

TEST(FormatPositional, TableWideFromNarrowFormat) {
  runFormatCases<wchar_t, char>([](const char* f) { return f; });
}

// 8-bit format and argument bytes reach UTF-16 output as the units of the
// same value when no encoding is named.
TEST(FormatPositional, BytesWidenUnsignedWithoutCode) {
  // The last argument is code 0, so no conversion applies: 0xE9 and 0xFF must arrive as U+00E9 and
  // U+00FF, neither decoded nor sign-extended.
  FormatArg text("\xE9\xFF", -1, 0, 0, 0, 0);
  FormatArg ch('\x80', 0, 0, 0, 0);
  FormatArg fill("a", -1, 0, 2, 0, 0xA0);  // replacement byte 0xA0 as fill
  const FormatArg* args[] = {&text, &ch, &fill};
  wchar_t out[32];
  CAFormatBuffer<wchar_t> buffer(out, 32, 0u);
  ASSERT_EQ(formatPositionalTo(buffer, "\xC4%1%2%3", 0, args, 3), kFormatOk);
  // The literal is split before the final "a" because a hex escape takes in all hex digits that
  // follow it; joined, the last two units would be read as one escape.
  EXPECT_EQ(std::wstring(out, buffer.length), std::wstring(L"\x00C4\x00E9\x00FF\x0080\x00A0" L"a"));
}

TEST(FormatPositional, WideTextKeepsLowByteWithoutCode) {
  // Each unit loses its upper byte: 0x0141 becomes 0x41 and 0x20AC becomes 0xAC. The result is two
  // bytes and not an encoded form of the characters.
  FormatArg text(L"\x0141\x20AC", -1, 0, 0, 0, 0);
  const FormatArg* args[] = {&text};
  char out[16];
  EXPECT_EQ(formatPositional(out, 16, false, 0, "%1", args, 1), 2);
  EXPECT_STREQ(out, "\x41\xAC");
}

// Without a code an 8-bit output keeps the fill's low byte; UTF-16 output
// takes the unit itself.
TEST(FormatPositional, FillUnitByOutputWidth) {
  // Width 3 leaves two places to fill before the 7. The fill 0x142A has the low byte 0x2A, which
  // is '*', so narrow and wide output differ visibly.
  FormatArg n(7, 0, 3, 0x142A, 0);
  char narrow[8];
  wchar_t wide[8];
  EXPECT_EQ(formatPositional1(narrow, 8, "%1", n), 3);
  EXPECT_STREQ(narrow, "**7");
  EXPECT_EQ(formatPositional1(wide, 8, L"%1", n), 3);
  EXPECT_STREQ(wide, L"\x142A\x142A" L"7");
}

// The returned length counts output units after conversion: the two format bytes become one unit
// and "12" adds two, which makes 3 and not 4.
TEST(FormatPositional, NarrowFormatConvertedByCode) {
  FormatArg n(12);
  const FormatArg* args[] = {&n};
  wchar_t out[32];
  // "ä" in UTF-8 with UTF-8 named: one unit U+00E4.
  EXPECT_EQ(formatPositional(out, 32, false, 0x400, "\xC3\xA4%1", args, 1), 3);
  EXPECT_EQ(std::wstring(out), std::wstring(L"\x00E4" L"12"));
}

TEST(FormatPositional, NullInputs) {
  FormatArg a(1);
  // The initial text shows whether a call touched the block at all, which a return value of 0 does
  // not tell.
  char out[8] = "keep";
  // A null list with a nonzero count is refused before any output, so not even a terminator is
  // written.
  EXPECT_EQ(formatPositional(out, 8, false, kFormatDefaultCode, "%1", nullptr, 1), 0);
  EXPECT_STREQ(out, "keep");
  const FormatArg* one[] = {&a};
  EXPECT_EQ(formatPositional(out, 8, false, kFormatDefaultCode, static_cast<const char*>(nullptr),
                             one, 1),
            0);
  // A null entry inside a valid list is found only during formatting. The call still returns 0,
  // but this time the block is terminated at its start and the "a" before the placeholder is
  // dropped.
  const FormatArg* missing[] = {nullptr};
  EXPECT_EQ(formatPositional(out, 8, false, kFormatDefaultCode, "a%1b", missing, 1), 0);
  EXPECT_STREQ(out, "");
  CAFormatBuffer<char> buffer(out, 8, 0u);
  // This entry point returns a status, so null input appears as kFormatBadArgument where the front
  // end above gives 0.
  EXPECT_EQ(formatPositionalTo(buffer, static_cast<const char*>(nullptr), 0, nullptr, 0),
            kFormatBadArgument);
  // The list is checked against the count and not against the format: "x" uses no argument, yet a
  // null list is refused for count 2 and accepted for count 0.
  EXPECT_EQ(formatPositionalTo(buffer, "x", 0, nullptr, 2), kFormatBadArgument);
  EXPECT_EQ(formatPositionalTo(buffer, "x", 0, nullptr, 0), kFormatOk);
}

// Two letters plus a padded argument of 1000 units give 1002. That is more than the 260 units a
// buffer starts with when it gets no block, so the length has to survive growth.
TEST(FormatPositional, WithoutBlockOnlyTheLengthIsLearned) {
  FormatArg wide("x", -1, 0, 1000);
  const FormatArg* args[] = {&wide};
  EXPECT_EQ(formatPositional(static_cast<char*>(nullptr), 0, false, kFormatDefaultCode, "ab%1",
                             args, 1),
            1002);
  // The pointer is valid here and only the capacity is 0; that alone has to switch the call to
  // measuring.
  wchar_t one[1];
  EXPECT_EQ(formatPositional(one, 0, false, kFormatDefaultCode, L"ab%1", args, 1), 1002);
}

TEST(FormatPositional, FixedCountFrontEnds) {
  char narrow[64];
  wchar_t wide[64];
  // The hex argument has width 2, so 4 prints as " 4". That leading blank is the first unit of the
  // four-argument result below and makes its length 10.
  FormatArg a(1), b("two"), c(L'3'), d(4u, kFormatHexUpper, 2);
  EXPECT_EQ(formatPositional1(narrow, 64, "<%1>", a), 3);
  EXPECT_STREQ(narrow, "<1>");
  EXPECT_EQ(formatPositional1(wide, 64, L"<%1>", b), 5);
  EXPECT_STREQ(wide, L"<two>");
  EXPECT_EQ(formatPositional2(narrow, 64, "%2%1", a, b), 4);
  EXPECT_STREQ(narrow, "two1");
  EXPECT_EQ(formatPositional3(narrow, 64, "%3%2%1", a, b, c), 5);
  EXPECT_STREQ(narrow, "3two1");
  EXPECT_EQ(formatPositional3(wide, 64, "%1%3%2", a, b, c), 5);
  EXPECT_STREQ(wide, L"13two");
  EXPECT_EQ(formatPositional4(wide, 64, L"%4-%3-%2-%1", a, b, c, d), 10);
  EXPECT_STREQ(wide, L" 4-3-two-1");
  // Capacity 3 holds two units and the terminator, and the return value is the 2 units written,
  // not the 3 that "two" needs.
  EXPECT_EQ(formatPositional1(narrow, 3, "%1", b), 2);
  EXPECT_STREQ(narrow, "tw");
}

// The last two rows carry flag values that select neither the e nor the g form; both must fall
// back to fixed notation.
TEST(FormatPositional, FloatLettersFollowTheRuntime) {
  struct Row {
    uint32_t flags;
    const char* printfFormat;
  } rows[] = {{kFormatFloatE, "%.3e"}, {kFormatFloatUpperE, "%.3E"}, {kFormatFloatG, "%.3g"},
              {kFormatFloatUpperG, "%.3G"}, {0x3, "%.3f"}, {0xF, "%.3f"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printfFormat);
    char expected[64];
    // The expectation comes from the runtime's own printf, because details such as the number of
    // exponent digits differ between C runtimes and a literal would tie the test to one of them.
    // The 64 bytes leave room for the terminator.
    _snprintf(expected, sizeof expected, row.printfFormat, 12345.678);
    FormatArg d(FormatDouble{12345.678, 3}, row.flags);
    char out[64];
    EXPECT_EQ(formatPositional1(out, 64, "%1", d), static_cast<int32_t>(strlen(expected)));
    EXPECT_STREQ(out, expected);
  }
}

// ---------------------------------------------------------------------------

TEST(FormatArgTest, ConstructorsStoreTypeAndSign) {
  // Each row fixes which type the constructor stores and whether it marks the value negative. The
  // sign depends on type and class together: 0xFFFFFFFF is not negative as uint32, but is negative
  // when typed as int32 or given the signed class.
  struct Row {
    const char* name;
    FormatArg arg;
    uint32_t type;
    bool negative;
  } rows[] = {
      {"int32 by type", FormatArg(-1), kFormatTypeInt32, true},
      {"int32 positive", FormatArg(1), kFormatTypeInt32, false},
      {"uint32 by type", FormatArg(0xFFFFFFFFu), kFormatTypeUInt32, false},
      {"uint32 as int32", FormatArg(0xFFFFFFFFu, kFormatTypeInt32), kFormatTypeInt32, true},
      {"uint32 class signed", FormatArg(0x80000000u, kFormatSigned), kFormatTypeUInt32, true},
      {"int32 class unsigned", FormatArg(-5, kFormatUnsigned), kFormatTypeInt32, false},
      {"int32 class negative", FormatArg(5, kFormatNegative), kFormatTypeInt32, true},
      {"int64", FormatArg(int64_t(-3)), kFormatTypeInt64, true},
      {"uint64 by type", FormatArg(~uint64_t(0)), kFormatTypeInt64, false},
      {"uint64 class signed", FormatArg(~uint64_t(0), kFormatSigned), kFormatTypeInt64, true},
      {"char by type", FormatArg('\xFF'), kFormatTypeChar, false},
      {"char class signed", FormatArg('\xFF', kFormatSigned), kFormatTypeChar, true},
      {"wide char by type", FormatArg(L'\xFFFF'), kFormatTypeWideChar, false},
      {"wide char class signed", FormatArg(L'\x8000', kFormatSigned), kFormatTypeWideChar, true},
      {"text type code", FormatArg("t", -1, kFormatTypeDouble), kFormatTypeText, false},
      {"wide text", FormatArg(L"t"), kFormatTypeWideText, false},
      {"double", FormatArg(FormatDouble{-1.0, 2}), kFormatTypeDouble, true},
      {"float", FormatArg(FormatFloat{1.0f, 2}), kFormatTypeFloat, false},
      {"caller cannot set the negative flag", FormatArg(1, kFormatValueNegative),
       kFormatTypeInt32, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the type bits are compared, since a row may also pass sign class bits that share the
    // same flags word.
    EXPECT_EQ(row.arg.flags & kFormatTypeMask, row.type);
    EXPECT_EQ(row.arg.isNegative(), row.negative);
  }
  // A complete flags word, type bits included, must come back unchanged. The omitted code takes
  // the default, and a negative width is stored as 0, so later code need not handle it.
  FormatArg program(7u, 0x100015, 8);
  EXPECT_EQ(program.flags, 0x100015u);
  EXPECT_EQ(program.width, 8);
  EXPECT_EQ(program.code, kFormatDefaultCode);
  EXPECT_EQ(FormatArg(1, 0, -4).width, 0);
}

// ---------------------------------------------------------------------------

TEST(FormatBuffer, OwnBlockWhenNoneGiven) {
  char block[4];
  // Capacity 0 makes the buffer ignore the block it was given and allocate 260 units of its own.
  // The flags passed in are dropped too: they end up as exactly growing and owned, without the
  // no-terminator flag.
  CAFormatBuffer<char> zero(block, 0, kFormatBufferNoTerminator);
  EXPECT_NE(zero.data, block);
  EXPECT_EQ(zero.capacity, 260);
  EXPECT_EQ(zero.flags, kFormatBufferGrows | kFormatBufferOwned);
  // With a null block the stated capacity of 50 and start length of 5 mean nothing, as there is no
  // text to continue; both are replaced.
  CAFormatBuffer<wchar_t> null(nullptr, 50, 5, 0u);
  EXPECT_EQ(null.capacity, 260);
  EXPECT_EQ(null.length, 0);
}

TEST(FormatBuffer, StartLengthIsClamped) {
  char block[8] = "abcdefg";
  CAFormatBuffer<char> at(block, 8, 3, 0u);
  EXPECT_EQ(at.length, 3);
  // A start length of 20 is clamped to 7, the capacity less the terminator's unit. The buffer is
  // then already full, so the next putChar fails and writes nothing.
  CAFormatBuffer<char> beyond(block, 8, 20, 0u);
  EXPECT_EQ(beyond.length, 7);
  EXPECT_FALSE(beyond.putChar('x'));
  EXPECT_STREQ(block, "abcdefg");
}

TEST(FormatBuffer, FixedBlockKeepsOneUnitForTheTerminator) {
  wchar_t block[4];
  CAFormatBuffer<wchar_t> buffer(block, 4, 0u);
  EXPECT_TRUE(buffer.putChar(L'a'));
  EXPECT_TRUE(buffer.putChar(L'b'));
  EXPECT_TRUE(buffer.putChar(L'c'));
  EXPECT_FALSE(buffer.putChar(L'd'));
  EXPECT_EQ(buffer.length, 3);
  EXPECT_EQ(buffer.flags & kFormatBufferCut, 0u);  // a full fixed block is no memory failure
  // Neither the growing nor the may-replace flag is set, so growth is refused without trying an
  // allocation.
  EXPECT_FALSE(buffer.grow());
  int32_t length = -1;
  // Detaching terminates the text and returns the caller's own block. Afterwards the buffer holds
  // no block at all and its flags are those of a buffer that grows by itself.
  EXPECT_EQ(buffer.detach(&length), block);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(block, L"abc");
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.flags, kFormatBufferGrows | kFormatBufferOwned);
}

TEST(FormatBuffer, DetachWithoutTerminator) {
  char block[4] = {'x', 'x', 'x', 'x'};
  // With this flag detach still reports the length but leaves the unit after the text as it was,
  // so the caller has to use that length.
  CAFormatBuffer<char> buffer(block, 4, kFormatBufferNoTerminator);
  buffer.putChar('a');
  int32_t length = 0;
  buffer.detach(&length);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(block[1], 'x');
}

// One unit is always held back for the terminator, so a block of 260 takes 259 characters. 1100
// characters need 1101 units, more than 1040, hence the step to 2080.
TEST(FormatBuffer, OwnBlockDoubles) {
  CAFormatBuffer<char> buffer(nullptr, 0, 0u);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(buffer.putChar(static_cast<char>('a' + i % 26)));
    // Notes a capacity only when it differs from the last one, which turns 1100 insertions into
    // the list of growth steps.
    if (capacities.empty() || capacities.back() != buffer.capacity) capacities.push_back(buffer.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{260, 520, 1040, 2080}));
  // Checks that no growth step lost or shifted earlier text.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(buffer.data[i], static_cast<char>('a' + i % 26));
}

// The result 0 means that growth is refused. Doubling may reach 1 << 30 but not exceed it: 1 << 29
// still doubles, one more does not, and 545259520 would become 1090519040. Zero and negative
// capacities are refused as well.
TEST(FormatBuffer, GrowthLimit) {
  struct Row {
    int32_t capacity;
    int32_t grown;
  } rows[] = {{260, 520},
              {272629760, 545259520},
              {545259520, 0},  // 260 << 21: the last own block
              {1 << 29, 1 << 30},
              {(1 << 29) + 1, 0},
              {0, 0},
              {-4, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(CAFormatBuffer<char>::grownCapacity(row.capacity), row.grown) << row.capacity;
  }
  // A block at the limit refuses before it touches anything.
  char block[16] = "keep";
  // The stated capacity is far larger than the array, so this works only because grow() gives up
  // before it copies anything.
  CAFormatBuffer<char> atLimit(block, 545259520, kFormatBufferMayReplace);
  EXPECT_FALSE(atLimit.grow());
  EXPECT_EQ(atLimit.data, block);
  EXPECT_EQ(atLimit.capacity, 545259520);
  EXPECT_EQ(atLimit.flags, kFormatBufferMayReplace);
}

// The text of one argument runs past the largest own block: the formatter
// stops with the cut flag and the front end still reports what it wrote.
TEST(FormatBuffer, LongestOwnBlockEndsWithCutFlag) {
  // The padding alone asks for 600000000 units, more than the 545259519 that fit in the largest
  // own block.
  FormatArg huge("", -1, 0, 600000000);
  const FormatArg* args[] = {&huge};
  CAFormatBuffer<char> buffer(nullptr, 0, 0u);
  // This needs one contiguous block of over half a gigabyte. If the system cannot provide it, the
  // status is the same, but the exact capacity and length checks below fail.
  EXPECT_EQ(formatPositionalTo(buffer, "%1", 0, args, 1), kFormatOutOfMemory);
  EXPECT_NE(buffer.flags & kFormatBufferCut, 0u);
  EXPECT_EQ(buffer.flags & kFormatBufferGrows, 0u);
  EXPECT_EQ(buffer.capacity, 545259520);
  // Full means one unit short of the capacity even here. The last unit is a blank because the
  // output was cut in the middle of the padding.
  EXPECT_EQ(buffer.length, 545259519);
  EXPECT_EQ(buffer.data[buffer.length - 1], ' ');
  // Saved before detach, after which the buffer no longer holds this text.
  int32_t length = buffer.length;
  // Detaching hands the block to the caller, who has to free it. Doing so now returns the memory
  // before the next call builds a text of the same size.
  free(buffer.detach(nullptr));
  EXPECT_EQ(formatPositional(static_cast<char*>(nullptr), 0, false, 0, "%1", args, 1), length);
}

TEST(FormatBuffer, CallerBlockReplacedByHeapCopy) {
  char block[8] = "abc";
  // Three units are in use, so four digits still fit and the fifth moves the text to a heap block
  // of 16. From then on the buffer owns its block, and the flags change from may-replace to
  // growing and owned.
  CAFormatBuffer<char> buffer(block, 8, 3, kFormatBufferMayReplace);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(buffer.putChar('0' + i));
  EXPECT_NE(buffer.data, block);
  EXPECT_EQ(buffer.capacity, 16);
  EXPECT_EQ(buffer.flags, kFormatBufferGrows | kFormatBufferOwned);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "abc0123456789");
  // The caller's block keeps what was written before the move.
  EXPECT_EQ(std::string(block, 7), "abc0123");
}

TEST(FormatBuffer, CallerHeapBlockReallocated) {
  // The heap-block flag lets the buffer reallocate this memory, so it has to come from malloc.
  // Once growth has happened the local pointer is stale and must not be used or freed.
  wchar_t* block = static_cast<wchar_t*>(malloc(4 * sizeof(wchar_t)));
  CAFormatBuffer<wchar_t> buffer(block, 4, kFormatBufferMayReplace | kFormatBufferHeapBlock);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(buffer.putChar(L'a' + i));
  EXPECT_EQ(buffer.capacity, 8);
  EXPECT_EQ(buffer.flags, kFormatBufferGrows | kFormatBufferOwned);
  EXPECT_EQ(std::wstring(buffer.data, buffer.length), L"abcdef");
  // The buffer now owns the reallocated block and frees it.
}

// ---------------------------------------------------------------------------

TEST(AppendPositional, RecordWithoutBlockAdoptsOne) {
  // A fresh record has no block; the first append gives it the buffer's 260 units. The borrowed
  // flag stays clear, so the block belongs to the record.
  CAGrowingText<char> text;
  FormatArg n(42);
  EXPECT_EQ(appendPositional(text, "n=%1", n), 4);
  ASSERT_NE(text.text, nullptr);
  EXPECT_EQ(text.capacity, 260);
  EXPECT_EQ(text.length, 4);
  EXPECT_EQ(text.flags & kGrowingTextBorrowed, 0u);
  // 1 + 300 + 1 units are added to the 4 present. The total of 306 exceeds the 259 that fit, so
  // the block doubles to 520.
  FormatArg wide("x", -1, 0, 300);
  FormatArg tail("!");
  EXPECT_EQ(appendPositional(text, ";%1%2", wide, tail), 302);
  EXPECT_EQ(text.capacity, 520);
  EXPECT_EQ(text.length, 306);
  std::string expected = "n=42;" + std::string(299, ' ') + "x!";
  EXPECT_EQ(std::string(text.text), expected);
}

TEST(AppendPositional, BorrowedBlockIsReplacedWhenAllowed) {
  wchar_t stack[8] = L"ab";
  CAGrowingText<wchar_t> text;
  text.text = stack;
  text.capacity = 8;
  text.length = 2;
  // Borrowed says the memory is not the record's to free; may-grow says the text can still move
  // elsewhere. Twelve units and a terminator do not fit in 8, so the text moves to a heap block of
  // 16.
  text.flags = kGrowingTextMayGrow | kGrowingTextBorrowed;
  FormatArg word(L"cdefghijkl");
  const FormatArg* args[] = {&word};
  // The return value counts the units this call added, 10, and not the total of 12.
  EXPECT_EQ(appendPositional(text, L"%1", args, 1), 10);
  EXPECT_NE(text.text, stack);
  EXPECT_EQ(text.capacity, 16);
  EXPECT_EQ(text.flags & kGrowingTextBorrowed, 0u);  // the new block is the record's to free
  EXPECT_STREQ(text.text, L"abcdefghijkl");
}

TEST(AppendPositional, FixedBlockIsCut) {
  char stack[8] = "ab";
  CAGrowingText<char> text;
  text.text = stack;
  text.capacity = 8;
  text.length = 2;
  // Without the may-grow flag the append is cut at the block's end: 7 units fit, 2 are in use, so
  // 5 are added. A further append adds 0 and leaves the text as it is.
  text.flags = kGrowingTextBorrowed;
  FormatArg word("cdefghijkl");
  EXPECT_EQ(appendPositional(text, "%1", word), 5);
  EXPECT_EQ(text.text, stack);
  EXPECT_EQ(text.length, 7);
  EXPECT_STREQ(stack, "abcdefg");
  EXPECT_EQ(appendPositional(text, "%1", word), 0);
  EXPECT_NE(text.flags & kGrowingTextBorrowed, 0u);
}

TEST(AppendPositional, OwnHeapBlockIsReallocated) {
  CAGrowingText<char> text;
  // The record is not marked borrowed, so its block is its own and must come from malloc to be
  // reallocated. Eight letters and a terminator need 9 units, which takes two doublings, from 4
  // through 8 to 16.
  text.text = static_cast<char*>(malloc(4));
  text.capacity = 4;
  text.length = 0;
  text.text[0] = 0;
  FormatArg word("abcdefgh");
  EXPECT_EQ(appendPositional(text, "%1", word), 8);
  EXPECT_EQ(text.capacity, 16);
  EXPECT_STREQ(text.text, "abcdefgh");
}

TEST(AppendPositional, FailedArgumentLeavesTheText) {
  CAGrowingText<char> text;
  FormatArg first("start");
  ASSERT_EQ(appendPositional(text, "%1", first), 5);
  // The long first argument grows the block before the bad second one fails.
  FormatArg longText("y", -1, 0, 400);
  FormatArg bad(static_cast<const char*>(nullptr));
  // The padded argument alone needs 400 units, more than the 260 in place, so the block may have
  // been replaced by the time the null text fails. The record must then hold a valid block with
  // the old length and terminator.
  EXPECT_EQ(appendPositional(text, "%1%2", longText, bad), 0);
  EXPECT_EQ(text.length, 5);
  EXPECT_STREQ(text.text, "start");
  // The failed call must not leave the record in an error state; the next append continues
  // directly after "start".
  FormatArg more("+");
  EXPECT_EQ(appendPositional(text, "%1", more), 1);
  EXPECT_STREQ(text.text, "start+");
}

TEST(AppendPositional, WideRecordConvertsNarrowArguments) {
  CAGrowingText<wchar_t> text;
  // This code belongs to the record and applies to its narrow input. The wide argument passes
  // through as it is, while the second one names its own code and turns two bytes into a single
  // unit.
  text.code = 0x400;
  FormatArg n(L"\x00E9");
  EXPECT_EQ(appendPositional(text, L"%1", n), 1);
  FormatArg s("\xC3\xA9", -1, 0, 0, 0, 0x400);  // UTF-8 text argument
  EXPECT_EQ(appendPositional(text, L"%1", s), 1);
  EXPECT_STREQ(text.text, L"\x00E9\x00E9");
}

// ---------------------------------------------------------------------------

struct SafeFormatCase {
  // The size passed to safeFormat, always smaller than the 20-unit buffer of the tests, so the
  // unit just behind it can be inspected.
  size_t size;
  const char* expected;  // what the buffer holds afterwards
  int resultSign;        // 1: the text length, -1: negative
};

// "abc12" has 5 letters, so the sizes walk around that limit. At size 5 the result is still 5,
// although the last letter has given way to the terminator; a caller cannot take a positive result
// as proof that the whole text is there.
const SafeFormatCase kSafeFormatCases[] = {
    {16, "abc12", 1},  // room left
    {6, "abc12", 1},   // text and terminator just fit
    {5, "abc1", 1},    // exact fit: the runtime writes no terminator, we do
    {4, "abc", -1},    // cut
    {1, "", -1},
};

TEST(SafeFormat, NarrowAlwaysTerminated) {
  for (const SafeFormatCase& c : kSafeFormatCases) {
    SCOPED_TRACE(c.size);
    char buffer[20];
    memset(buffer, '#', sizeof buffer);
    int32_t result = safeFormat(buffer, c.size, "%s%d", "abc", 12);
    if (c.resultSign > 0) EXPECT_EQ(result, 5);
    else EXPECT_LT(result, 0);
    EXPECT_STREQ(buffer, c.expected);
    // The unit right behind the stated size must be untouched, which catches a terminator placed
    // at buffer[size] instead of buffer[size - 1].
    EXPECT_EQ(buffer[c.size], '#');
  }
}

TEST(SafeFormat, WideAlwaysTerminated) {
  for (const SafeFormatCase& c : kSafeFormatCases) {
    SCOPED_TRACE(c.size);
    wchar_t buffer[20];
    // Filled unit by unit because memset would put 0x23 into each byte and produce a different
    // wide character.
    for (wchar_t& u : buffer) u = L'#';
    // In the Windows runtime %s in a wide format takes a wide string, which is why L"abc" is
    // passed; standard C would ask for %ls.
    int32_t result = safeFormat(buffer, c.size, L"%s%d", L"abc", 12);
    if (c.resultSign > 0) EXPECT_EQ(result, 5);
    else EXPECT_LT(result, 0);
    EXPECT_EQ(std::wstring(buffer), widen(c.expected));
    EXPECT_EQ(buffer[c.size], L'#');
  }
}

// Null input gives 0 and not a negative result, so by the return value alone it looks like an
// empty text. With a null format the buffer keeps its old content and is not emptied.
TEST(SafeFormat, NullBufferOrFormatGivesZero) {
  char narrow[4] = "abc";
  wchar_t wide[4] = L"abc";
  EXPECT_EQ(safeFormat(static_cast<char*>(nullptr), 10, "%d", 5), 0);
  EXPECT_EQ(safeFormat(static_cast<wchar_t*>(nullptr), 10, L"%d", 5), 0);
  const char* noFormat = nullptr;
  const wchar_t* noWideFormat = nullptr;
  EXPECT_EQ(safeFormat(narrow, 4, noFormat), 0);
  EXPECT_EQ(safeFormat(wide, 4, noWideFormat), 0);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_STREQ(wide, L"abc");
}

// Size 0 leaves no room even for the terminator. The result is negative as for a cut text, but
// here the buffer is not terminated by the call and holds whatever it held before.
TEST(SafeFormat, SizeZeroWritesNothing) {
  char narrow[4] = "abc";
  EXPECT_LT(safeFormat(narrow, 0, "%d", 12345), 0);
  EXPECT_STREQ(narrow, "abc");
}

}  // namespace
