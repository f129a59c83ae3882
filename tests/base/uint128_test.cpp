// CAUInt128 against Python's integers (cases written at test time by
// tools/gen-uint128-cases.py), plus the behaviour that no reference file
// shows: construction, constants, zero divisors and buffer limits.
#include "base/uint128.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "reference_cases.h"

// GoogleTest finds the printer by argument-dependent lookup, beside the type.
void PrintTo(const CAUInt128& v, std::ostream* os);
// Words are printed from index 3 down because words[0] is the least significant. Each is
// zero-padded to eight digits, so 1 prints as 0x, 31 zeros and a 1. The 40-byte buffer holds the
// 32 digits and the terminator.
void PrintTo(const CAUInt128& v, std::ostream* os) {
  char text[40];
  snprintf(text, sizeof text, "%08x%08x%08x%08x", v.words[3], v.words[2],
           v.words[1], v.words[0]);
  *os << "0x" << text;
}

namespace {

// Splits at the last 16 hex digits, since the two-argument constructor takes the low 64 bits
// first. A 1 followed by 16 zeros gives high "1" and low zero, which is 2^64. With 16 digits or
// fewer the high half is "0".
CAUInt128 hex128(const std::string& text) {
  const size_t n = text.size();
  const std::string low = n > 16 ? text.substr(n - 16) : text;
  const std::string high = n > 16 ? text.substr(0, n - 16) : "0";
  return CAUInt128(hexToU64(low), hexToU64(high));
}

// The path is joined by literal concatenation, so SV_TESTDATA_DIR has to be defined as a string
// literal.
const std::vector<ReferenceCase>& casesOf(const char* op) {
  return referenceCasesOf(SV_TESTDATA_DIR "/uint128_cases.txt", op);
}

// Keeps a systematic fault from flooding the output.
struct FailureBudget {
  // Counts down across all checks that share the object. The 25th failure brings it to zero and
  // ends the running function.
  int left = 25;
};

// The return leaves the function that contains the macro, so it can be used only where the return
// type is void. The what argument is a chain of streamed values, evaluated only on failure. The
// do/while wrapper makes the expansion a single statement.
#define CHECK_CASE(budget, cond, what)              \
  do {                                              \
    if (!(cond)) {                                  \
      ADD_FAILURE() << what;                        \
      if (--(budget).left <= 0) return;             \
    }                                               \
  } while (0)

// PrintToString finds PrintTo above, so these messages and GoogleTest's own show values in the
// same form.
std::string show(const CAUInt128& v) { return testing::PrintToString(v); }

TEST(Uint128Reference, AddSubtractMultiply) {
  FailureBudget budget;
  for (const char* op : {"add", "sub", "mul"}) {
    for (const ReferenceCase& c : casesOf(op)) {
      const CAUInt128 a = hex128(c[0]), b = hex128(c[1]), want = hex128(c[2]);
      // The compound operator works on a copy of a, so both forms start from the same operand and
      // must reach the same result.
      CAUInt128 got, assigned = a;
      // The first letter is enough to tell the three operation names apart.
      if (op[0] == 'a') {
        got = a + b;
        assigned += b;
      } else if (op[0] == 's') {
        got = a - b;
        assigned -= b;
      } else {
        got = a * b;
        assigned *= b;
      }
      CHECK_CASE(budget, got == want && assigned == want,
                 op << " " << show(a) << ", " << show(b) << ": " << show(got)
                    << " / " << show(assigned) << ", want " << show(want));
    }
  }
}

TEST(Uint128Reference, DivideWithRemainder) {
  FailureBudget budget;
  for (const ReferenceCase& c : casesOf("divmod")) {
    const CAUInt128 a = hex128(c[0]), b = hex128(c[1]);
    // Field 2 is the expected return value of divMod. The quotient and remainder are compared even
    // when it is not "1", so such rows must state both outputs too.
    const bool wantOk = c[2] == "1";
    const CAUInt128 wantQ = hex128(c[3]), wantR = hex128(c[4]);
    // Nonzero starting values make a divMod that leaves an output unwritten fail where zero is
    // expected.
    CAUInt128 q(uint32_t(12345)), r(uint32_t(678));
    const bool ok = a.divMod(b, q, r);
    CHECK_CASE(budget, ok == wantOk && q == wantQ && r == wantR,
               show(a) << " / " << show(b) << ": ok " << ok << " q " << show(q)
                       << " r " << show(r));
    CHECK_CASE(budget, a / b == wantQ && a % b == wantR,
               "operators " << show(a) << " / " << show(b));
    CAUInt128 qa = a, ra = a;
    qa /= b;
    ra %= b;
    CHECK_CASE(budget, qa == wantQ && ra == wantR,
               "assigning forms " << show(a) << " / " << show(b));
  }
}

TEST(Uint128Reference, Comparisons) {
  FailureBudget budget;
  for (const ReferenceCase& c : casesOf("cmp")) {
    const CAUInt128 a = hex128(c[0]), b = hex128(c[1]);
    // The sign of want gives the order. With -1, the operators !=, < and <= must hold and the
    // other three must not, so an operator that disagrees with the rest is caught.
    const int want = std::stoi(c[2]);
    const bool ok = (a == b) == (want == 0) && (a != b) == (want != 0) &&
                    (a < b) == (want < 0) && (a > b) == (want > 0) &&
                    (a >= b) == (want >= 0) && (a <= b) == (want <= 0);
    CHECK_CASE(budget, ok, show(a) << " vs " << show(b) << " want " << want);
  }
}

TEST(Uint128Reference, ShiftsAndBitLength) {
  FailureBudget budget;
  for (const char* op : {"shl", "shr"}) {
    for (const ReferenceCase& c : casesOf(op)) {
      const CAUInt128 a = hex128(c[0]), want = hex128(c[2]);
      // The count is narrowed to eight bits, so a row can express shifts from 0 to 255, including
      // ones of 128 and more.
      const uint8_t n = uint8_t(std::stoi(c[1]));
      CAUInt128 assigned = a;
      CAUInt128 got;
      // The third letter separates "shl" from "shr"; the first two are the same.
      if (op[2] == 'l') {
        got = a << n;
        assigned <<= n;
      } else {
        got = a >> n;
        assigned >>= n;
      }
      CHECK_CASE(budget, got == want && assigned == want,
                 op << " " << show(a) << " by " << int(n) << ": " << show(got));
    }
  }
  for (const ReferenceCase& c : casesOf("bitlen")) {
    const CAUInt128 a = hex128(c[0]);
    CHECK_CASE(budget, a.bitLength() == std::stoul(c[1]),
               "bit length of " << show(a) << ": " << a.bitLength());
  }
}

TEST(Uint128Reference, SignedWordForms) {
  FailureBudget budget;
  for (const ReferenceCase& c : casesOf("muli")) {
    const CAUInt128 a = hex128(c[0]), want = hex128(c[2]);
    // The word operand is signed decimal in the file, while the 128-bit values are hex.
    const int32_t k = int32_t(std::stol(c[1]));
    CAUInt128 assigned = a;
    assigned *= k;
    CHECK_CASE(budget, a * k == want && assigned == want,
               show(a) << " * " << k << ": " << show(a * k));
  }
  for (const ReferenceCase& c : casesOf("divi")) {
    // Quotient and remainder sit in fields 3 and 4, the same places as in the divmod rows.
    const CAUInt128 a = hex128(c[0]), wantQ = hex128(c[3]), wantR = hex128(c[4]);
    const int32_t k = int32_t(std::stol(c[1]));
    CAUInt128 qa = a, ra = a;
    qa /= k;
    ra %= k;
    CHECK_CASE(budget, a / k == wantQ && a % k == wantR && qa == wantQ && ra == wantR,
               show(a) << " / " << k << ": " << show(a / k) << " r " << show(a % k));
  }
  for (const ReferenceCase& c : casesOf("andi")) {
    const CAUInt128 a = hex128(c[0]), want = hex128(c[2]);
    const int32_t k = int32_t(std::stol(c[1]));
    CAUInt128 assigned = a;
    assigned &= k;
    // The parentheses are required: == binds tighter than &, so without them k would be compared
    // with want first.
    CHECK_CASE(budget, (a & k) == want && assigned == want,
               show(a) << " & " << k << ": " << show(a & k));
  }
  for (const ReferenceCase& c : casesOf("cmpi")) {
    const CAUInt128 a = hex128(c[0]);
    const int32_t k = int32_t(std::stol(c[1]));
    const int want = std::stoi(c[2]);
    const bool ok = (a == k) == (want == 0) && (a != k) == (want != 0) &&
                    (a < k) == (want < 0) && (a > k) == (want > 0) &&
                    (a >= k) == (want >= 0);
    CHECK_CASE(budget, ok, show(a) << " vs " << k << " want " << want);
  }
}

TEST(Uint128Reference, SixtyFourBitMultiplies) {
  FailureBudget budget;
  for (const ReferenceCase& c : casesOf("mul64")) {
    const uint64_t a = hexToU64(c[0]), b = hexToU64(c[1]);
    const CAUInt128 full = hex128(c[2]);
    const bool wantFits = c[3] == "1";
    uint64_t product = 0;
    const bool fits = mul64WithOverflow(a, b, product);
    // The product must equal the low 64 bits of the full result whether or not it fits. For 2^63
    // times 2 the full product is 2^64, so the expected low half is 0.
    CHECK_CASE(budget, fits == wantFits && product == full.low64() && mul64Full(a, b) == full,
               std::hex << a << " * " << b << ": fits " << fits << " low " << product
                        << " full " << show(mul64Full(a, b)));
  }
  for (const ReferenceCase& c : casesOf("mdc64")) {
    const uint64_t a = hexToU64(c[0]), want = hexToU64(c[3]);
    // The number bases are mixed within a row: a and the result are hex, b and d are decimal.
    const uint32_t b = uint32_t(decimalToU64(c[1])), d = uint32_t(decimalToU64(c[2]));
    CHECK_CASE(budget, mulDivCeil64(a, b, d) == want,
               "mulDivCeil64(" << a << ", " << b << ", " << d << ") = " << mulDivCeil64(a, b, d));
  }
  for (const ReferenceCase& c : casesOf("mdc32")) {
    const uint32_t a = uint32_t(decimalToU64(c[0])), b = uint32_t(decimalToU64(c[1])),
                   d = uint32_t(decimalToU64(c[2]));
    // Kept at 64 bits although the operands have 32, so a result above 0xFFFFFFFF is compared
    // whole.
    const uint64_t want = hexToU64(c[3]);
    CHECK_CASE(budget, mulDivCeil32(a, b, d) == want,
               "mulDivCeil32(" << a << ", " << b << ", " << d << ") = " << mulDivCeil32(a, b, d));
  }
}

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
// signed: 0xFF becomes the wide unit 0xFF, not a negative or much larger value.
template <class CharT>
std::basic_string<CharT> widen(const std::string& text) {
  std::basic_string<CharT> out;
  for (char c : text) out += CharT(static_cast<unsigned char>(c));
  return out;
}

// Changes ASCII letters alone and does not depend on the locale; digits pass through unchanged.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// Formats into a buffer of exactly capacity units followed by sentinels,
// returning the count and the text; sentinels that changed fail the test.
template <class CharT>
uint32_t formatInto(const CAUInt128& v, uint32_t capacity, int base, bool upperCase,
                    std::basic_string<CharT>& text) {
  // With capacity 4 the buffer has 12 units, and indices 4 to 11 must still be '#' after the call.
  // The fill also means a terminator found later was written by toText.
  std::basic_string<CharT> buffer(capacity + 8, CharT('#'));
  const uint32_t count = v.toText(&buffer[0], capacity, base, upperCase);
  for (size_t i = capacity; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], CharT('#')) << "written past the capacity " << capacity;
  }
  // The search stops at the capacity, so a terminator placed among the sentinels does not count.
  const CharT* end = std::char_traits<CharT>::find(buffer.data(), capacity, CharT(0));
  EXPECT_TRUE(end != nullptr) << "no terminator within the capacity " << capacity;
  // Without a terminator the whole capacity is taken, so the text never includes sentinels and the
  // caller still gets something to compare.
  text.assign(buffer.data(), end != nullptr ? size_t(end - buffer.data()) : capacity);
  return count;
}

// The size rows have to be read first, because the second loop takes its capacities from needed. A
// base with no size row would read as 0 there, and needed[base] - 1 would wrap around to the
// largest uint32_t.
template <class CharT>
void checkToText(FailureBudget& budget) {
  std::map<int, uint32_t> needed;
  for (const ReferenceCase& c : casesOf("size")) {
    const int base = std::stoi(c[0]);
    needed[base] = uint32_t(std::stoul(c[1]));
    // A null buffer asks for the size, even with a nonzero capacity. The value here is zero, yet
    // the answer must be the size for the base, so it cannot depend on the value's own length.
    CHECK_CASE(budget, CAUInt128().toText(static_cast<CharT*>(nullptr), 100, base, true) == needed[base],
               "size query, base " << base);
    // Capacity 0 with a real buffer is also a size query, and the single unit must stay untouched.
    CharT one[1] = {CharT('#')};
    CHECK_CASE(budget, CAUInt128().toText(one, 0, base, true) == needed[base] && one[0] == CharT('#'),
               "capacity 0, base " << base);
  }
  for (const ReferenceCase& c : casesOf("totext")) {
    const int base = std::stoi(c[0]);
    const CAUInt128 v = hex128(c[1]);
    for (bool upperCase : {false, true}) {
      const std::string want = upperCase ? upper(c[2]) : c[2];
      std::basic_string<CharT> text;
      // The capacity is exactly the reported size, which shows that it includes room for the
      // terminator. The returned count leaves the terminator out.
      const uint32_t count = formatInto<CharT>(v, needed[base], base, upperCase, text);
      CHECK_CASE(budget, count == want.size() && text == widen<CharT>(want),
                 show(v) << " in base " << base << ": count " << count << ", want " << want);
    }
    // One unit short of the longest text: refused with an empty text.
    std::basic_string<CharT> text;
    // Even a one-digit value must be refused here, as the limit is set by the base and not by the
    // value. formatInto still expects a terminator, so the refusal has to write an empty string.
    const uint32_t count = formatInto<CharT>(v, needed[base] - 1, base, true, text);
    CHECK_CASE(budget, count == 0 && text.empty(),
               show(v) << " base " << base << " capacity " << needed[base] - 1);
  }
}

TEST(Uint128Reference, ToText) {
  FailureBudget budget;
  // Both widths draw on one budget. If the narrow run uses it up, the wide run still starts but
  // stops at its first failure.
  checkToText<char>(budget);
  checkToText<wchar_t>(budget);
}

template <class CharT>
void checkParse(FailureBudget& budget) {
  for (const ReferenceCase& c : casesOf("parse")) {
    const int base = std::stoi(c[0]);
    std::string raw;
    // The input text is stored as hex byte pairs, so "3132" stands for "12", and a lone "-" stands
    // for empty text.
    if (c[1] != "-") {
      for (size_t i = 0; i < c[1].size(); i += 2) raw += char(hexToU64(c[1].substr(i, 2)));
    }
    const int want = std::stoi(c[2]);
    const CAUInt128 wantValue = hex128(c[3]);
    const std::basic_string<CharT> text = widen<CharT>(raw);
    CAUInt128 value(uint32_t(99));
    // Result 2 means overflow. The flag starts as the opposite of what is expected and the value
    // starts at 99, so parse must write both to pass.
    bool overflowed = want != 2;
    const int result = value.parse(text.c_str(), base, overflowed);
    CHECK_CASE(budget, result == want && value == wantValue && overflowed == (want == 2),
               "parse \"" << raw << "\" base " << base << " (width " << sizeof(CharT)
                          << "): " << result << " " << show(value) << ", want " << want
                          << " " << show(wantValue));
  }
}

TEST(Uint128Reference, Parse) {
  FailureBudget budget;
  checkParse<char>(budget);
  checkParse<wchar_t>(budget);
}

TEST(Uint128, Construction) {
  const CAUInt128 max(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  // The expected words are listed from the least significant up. Signed arguments extend through
  // the part they fill: int32_t(-3) sets all four words, fromInt32Low(-3) just the lower two.
  // Adding char('7') adds its code, 10 + 55 = 65, not the digit.
  struct Case {
    CAUInt128 value;
    uint32_t w0, w1, w2, w3;
  } cases[] = {
      {CAUInt128(), 0, 0, 0, 0},
      {CAUInt128(uint8_t(0xFE)), 0xFE, 0, 0, 0},
      {CAUInt128(uint16_t(0xFFFE)), 0xFFFE, 0, 0, 0},
      {CAUInt128(0xFFFFFFFEu), 0xFFFFFFFE, 0, 0, 0},
      {CAUInt128(uint64_t(0x123456789ABCDEF0ull)), 0x9ABCDEF0, 0x12345678, 0, 0},
      {CAUInt128(int8_t(-2)), 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {CAUInt128(int8_t(5)), 5, 0, 0, 0},
      {CAUInt128(int32_t(-3)), 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {CAUInt128(int32_t(0x7FFFFFFF)), 0x7FFFFFFF, 0, 0, 0},
      {CAUInt128(1u, 2u, 3u, 4u), 1, 2, 3, 4},
      {CAUInt128(uint64_t(0x200000001ull), uint64_t(0x400000003ull)), 1, 2, 3, 4},
      {CAUInt128::fromInt32Low(-3), 0xFFFFFFFD, 0xFFFFFFFF, 0, 0},
      {CAUInt128::fromInt32Low(3), 3, 0, 0, 0},
      {CAUInt128(int32_t(-3), uint64_t(0x400000003ull)), 0xFFFFFFFD, 0xFFFFFFFF, 3, 4},
      {CAUInt128(uint64_t(0x200000001ull), int32_t(-3)), 1, 2, 0xFFFFFFFD, 0xFFFFFFFF},
      {CAUInt128(uint64_t(7), int32_t(5)), 7, 0, 5, 0},
      {CAUInt128::zero(), 0, 0, 0, 0},
      {CAUInt128::one(), 1, 0, 0, 0},
      {CAUInt128::maximum(), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {max + CAUInt128::one(), 0, 0, 0, 0},
      {CAUInt128::zero() - CAUInt128::one(), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      // Text units added as numbers: bytes sign-extended, UTF-16 zero-extended.
      {CAUInt128(10u) + char(-1), 9, 0, 0, 0},
      {CAUInt128(10u) + char('7'), 65, 0, 0, 0},
      {CAUInt128(10u) + wchar_t(0xFFFF), 0x10009, 0, 0, 0},
      // Unsigned operands convert as unsigned, never sign-extended.
      {CAUInt128(2u) * CAUInt128(0xFFFFFFFFu), 0xFFFFFFFE, 1, 0, 0},
      {CAUInt128(2u) * 0xFFFFFFFFu, 0xFFFFFFFE, 1, 0, 0},
      {CAUInt128(2u) * int32_t(-1), 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, CAUInt128(c.w0, c.w1, c.w2, c.w3));
  }
  // Comparing addresses shows that both calls refer to the same object.
  EXPECT_EQ(&CAUInt128::maximum(), &CAUInt128::maximum()) << "built once";
  EXPECT_TRUE(CAUInt128(uint32_t(0xFFFFFFFFu)) == 0xFFFFFFFFu);
  EXPECT_FALSE(CAUInt128(uint32_t(0xFFFFFFFFu)) == int32_t(-1));
  // In a comparison, a signed word is extended to 64 bits and the upper half is taken as zero, so
  // -1 equals 2^64 - 1. Arithmetic differs: in the table above, multiplying by int32_t(-1) extends
  // through all 128 bits.
  EXPECT_TRUE(CAUInt128(uint64_t(~0ull), uint64_t(0)) == int32_t(-1));
}

TEST(Uint128, Increment) {
  // The value is 2^64 - 1, so the carry has to cross two full words to reach words[2].
  CAUInt128 v(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0);
  const CAUInt128 before = v++;
  EXPECT_EQ(before, CAUInt128(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0));
  EXPECT_EQ(v, CAUInt128(0u, 0u, 1u, 0u));
  CAUInt128 max = CAUInt128::maximum();
  EXPECT_EQ(++max, CAUInt128());
}

TEST(Uint128, DivisionByZeroIsReported) {
  const CAUInt128 x(5u, 6u, 7u, 8u);
  // Started at 1 so that the zero quotient expected below must really be written.
  CAUInt128 q(1u), r(1u);
  EXPECT_FALSE(x.divMod(CAUInt128(), q, r));
  EXPECT_EQ(q, CAUInt128());
  EXPECT_EQ(r, x);
  EXPECT_EQ(x / CAUInt128(), CAUInt128());
  EXPECT_EQ(x % int32_t(0), x);
  // A dividend smaller than its divisor also gives quotient 0 and the dividend as remainder,
  // exactly as a zero divisor does. The return value is what tells the two cases apart.
  EXPECT_TRUE(CAUInt128(5u).divMod(CAUInt128(7u), q, r));
  EXPECT_EQ(q, CAUInt128());
  EXPECT_EQ(r, CAUInt128(5u));
}

TEST(Uint128, DivModIntoItsOwnOperands) {
  CAUInt128 x(uint64_t(1000003), uint64_t(0)), y(uint32_t(10));
  // The quotient goes into the dividend and the remainder into the divisor, so divMod must not use
  // either operand after overwriting it. 1000003 / 10 is 100000 remainder 3.
  ASSERT_TRUE(x.divMod(y, x, y));
  EXPECT_EQ(x, CAUInt128(100000u));
  EXPECT_EQ(y, CAUInt128(3u));
}

TEST(Uint128, TextRejectsBadBasesAndNullText) {
  char buffer[200];
  // The list includes both neighbours of the accepted range, 1 and 37. The size query must return
  // 0 for them as well, so a caller can detect a bad base before allocating.
  for (int base : {-1, 0, 1, 37, 100}) {
    EXPECT_EQ(CAUInt128(5u).toText(buffer, sizeof buffer, base, true), 0u) << base;
    EXPECT_EQ(CAUInt128(5u).toText(static_cast<char*>(nullptr), 0, base, true), 0u) << base;
  }
  CAUInt128 v(7u);
  // Starts true so that the null-text call is seen to clear it.
  bool overflowed = true;
  EXPECT_EQ(v.parse(static_cast<const char*>(nullptr), 10, overflowed), 0);
  EXPECT_FALSE(overflowed);
  // Units outside ASCII are never digits, not even the runtime's other digits.
  EXPECT_EQ(v.parse(L"1\x0661", 10, overflowed), 0);
  // This text has no ASCII digit at all, while the one before starts with a valid digit. Both give
  // 0, so a valid prefix does not rescue the text.
  EXPECT_EQ(v.parse(L"\xFF11", 10, overflowed), 0);
}

}  // namespace

TEST(UInt128Text, BufferFormsSizeTheirBuffer) {
  // The first argument is the low half, so the top bit of the number is set and base 2 needs all
  // 128 digits. The 160-unit arrays below hold that with its terminator.
  const CAUInt128 value(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
  for (int base : {2, 8, 10, 16, 36}) {
    char plain[160];
    wchar_t plainWide[160];
    // The pointer form provides the expected text and count for the CABuffer forms below.
    const uint32_t digits = value.toText(plain, sizeof plain, base, false);
    ASSERT_GT(digits, 0u);
    ASSERT_EQ(value.toText(plainWide, 160, base, false), digits);

    CABuffer narrow;
    ASSERT_EQ(value.toText(narrow, base, false), digits) << base;
    // The buffer is sized for the longest text in the base, not for this value's digits, so its
    // size is compared with the size query and not with digits + 1.
    const uint32_t needed = value.toText(static_cast<char*>(nullptr), 0, base, false);
    EXPECT_EQ(narrow.getSize(), needed);
    EXPECT_STREQ(reinterpret_cast<const char*>(narrow.getData()), plain);

    CABuffer wide;
    ASSERT_EQ(value.toTextW(wide, base, false), digits) << base;
    // getSize counts bytes, so the unit count is scaled by the width of wchar_t, which differs
    // between platforms.
    EXPECT_EQ(wide.getSize(), needed * sizeof(wchar_t));
    // Constructing from a pointer stops at the terminator, so unused units after the text are left
    // out of the comparison.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(wide.getData())),
              std::wstring(plainWide));
  }
  CABuffer refused;
  // The CABuffer form reports a bad base with 0, like the pointer form.
  EXPECT_EQ(value.toText(refused, 1, false), 0u);
}
