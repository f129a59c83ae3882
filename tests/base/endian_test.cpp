// Field access and rounding: the byte images below were written out from
// Python's struct.pack('<H'/'>H', '<I'/'>I', '<Q'/'>Q'), the quotients and
// multiples from Python's integer arithmetic (-(-a // b), -(-v // m) * m).
#include "base/endian.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

namespace {

// One value with its expected images in both byte orders. The images are literal bytes, not
// computed with shifts, so the expectation does not depend on the host's own order: 0x1234 is
// {0x34, 0x12} little endian and {0x12, 0x34} big endian.
struct Case16 {
  uint16_t value;
  uint8_t le[2];
  uint8_t be[2];
};
struct Case32 {
  uint32_t value;
  uint8_t le[4];
  uint8_t be[4];
};
struct Case64 {
  uint64_t value;
  uint8_t le[8];
  uint8_t be[8];
};

const Case16 kCases16[] = {
    {0x0000, {0x00, 0x00}, {0x00, 0x00}}, {0x0001, {0x01, 0x00}, {0x00, 0x01}},
    {0x00FF, {0xFF, 0x00}, {0x00, 0xFF}}, {0x0100, {0x00, 0x01}, {0x01, 0x00}},
    {0x1234, {0x34, 0x12}, {0x12, 0x34}}, {0x8000, {0x00, 0x80}, {0x80, 0x00}},
    {0xFFFE, {0xFE, 0xFF}, {0xFF, 0xFE}}, {0xFFFF, {0xFF, 0xFF}, {0xFF, 0xFF}},
};

const Case32 kCases32[] = {
    {0x00000000, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {0x00000001, {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x01}},
    {0x000000FF, {0xFF, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0xFF}},
    {0x00000100, {0x00, 0x01, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x00}},
    {0x12345678, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
    {0x80000000, {0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE}, {0xDE, 0xAD, 0xBE, 0xEF}},
    {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
};

// 0x0102030405060708 gives each byte its own value, so exchanging any two bytes shows. The two
// half-filled values catch swapped 32-bit halves and a low half that is sign-extended into the
// upper one.
const Case64 kCases64[] = {
    {0x0000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0x0000000000000001ull, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}},
    {0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0x8000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {0x00000000FFFFFFFFull,
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
     {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0xFFFFFFFF00000000ull,
     {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    {0xFEDCBA9876543210ull,
     {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
     {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
    {0xFFFFFFFFFFFFFFFFull,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// Each field is read and written at every offset of a guarded buffer, so a
// reader that assumes alignment or a writer that spills past its width shows.
constexpr uint8_t kGuard = 0xA5;
// Eight consecutive offsets cover each alignment of the widest field, 8 bytes. The same constant
// sizes the guard room in the buffer.
constexpr int kOffsets = 8;

// N is deduced from the byte image while T is named by the caller, and nothing here ties N to
// sizeof(T); a new table has to keep the two equal.
template <typename T, size_t N>
void checkField(const char* what, T value, const uint8_t (&bytes)[N], T (*read)(const uint8_t*),
                void (*write)(uint8_t*, T)) {
  for (int at = 0; at < kOffsets; ++at) {
    SCOPED_TRACE(::testing::Message() << what << " value 0x" << std::hex << uint64_t(value)
                                      << " at offset " << std::dec << at);
    // With the field at the last offset, 7, there are still N + 16 - (7 + N) = 9 guard bytes
    // behind it, enough to catch a write that is a whole 8-byte word too long.
    uint8_t buffer[N + 2 * kOffsets];
    memset(buffer, kGuard, sizeof(buffer));
    memcpy(buffer + at, bytes, N);
    EXPECT_EQ(read(buffer + at), value);

    // The guard goes back over the image copied for the read; otherwise a writer that does nothing
    // would still pass the memcmp.
    memset(buffer, kGuard, sizeof(buffer));
    write(buffer + at, value);
    EXPECT_EQ(memcmp(buffer + at, bytes, N), 0);
    // For a 4-byte field at offset 3 the buffer has 20 bytes: 0 to 2 and 7 to 19 must still hold
    // the guard, while 3 to 6 were compared above and pass here unconditionally.
    for (size_t i = 0; i < sizeof(buffer); ++i) {
      const bool outside = i < size_t(at) || i >= at + N;
      EXPECT_TRUE(!outside || buffer[i] == kGuard) << "byte " << i << " changed";
    }
  }
}

TEST(EndianTest, SixteenBitFieldsMatchStructPack) {
  for (const Case16& c : kCases16) {
    checkField<uint16_t>("le16", c.value, c.le, readLe16, writeLe16);
    checkField<uint16_t>("be16", c.value, c.be, readBe16, writeBe16);
  }
}

TEST(EndianTest, ThirtyTwoBitFieldsMatchStructPack) {
  for (const Case32& c : kCases32) {
    checkField<uint32_t>("le32", c.value, c.le, readLe32, writeLe32);
    checkField<uint32_t>("be32", c.value, c.be, readBe32, writeBe32);
  }
}

TEST(EndianTest, SixtyFourBitFieldsMatchStructPack) {
  for (const Case64& c : kCases64) {
    checkField<uint64_t>("le64", c.value, c.le, readLe64, writeLe64);
    checkField<uint64_t>("be64", c.value, c.be, readBe64, writeBe64);
  }
}

struct DivCase {
  uint64_t a;
  uint64_t b;
  uint64_t quotient;  // -(-a // b) in Python; 0 for b == 0 by contract
};

// The rows with the largest dividend rule out computing (a + b - 1) / b: for b = 2048 that sum
// wraps to 2046 and gives 0 instead of 9007199254740992. A zero divisor must yield 0 rather than
// trap.
const DivCase kDivCases[] = {
    {0, 1, 0},
    {0, 2048, 0},
    {1, 2048, 1},
    {2047, 2048, 1},
    {2048, 2048, 1},
    {2049, 2048, 2},
    {4097, 512, 9},
    {7, 1, 7},
    {18446744073709551615ull, 1, 18446744073709551615ull},
    {18446744073709551615ull, 2, 9223372036854775808ull},
    {18446744073709551615ull, 2048, 9007199254740992ull},
    {18446744073709551615ull, 18446744073709551615ull, 1},
    {18446744073709551614ull, 18446744073709551615ull, 1},
    {5, 18446744073709551615ull, 1},
    {0, 0, 0},
    {12345, 0, 0},
    {18446744073709551615ull, 0, 0},
};

TEST(EndianTest, CeilDivMatchesPythonAndGivesZeroForDivisorZero) {
  for (const DivCase& c : kDivCases)
    EXPECT_EQ(ceilDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

struct RoundCase {
  uint64_t value;
  uint64_t multiple;
  uint64_t rounded;  // -(-v // m) * m in Python; v for m in {0, 1}; 0 past 2**64
};

// A result of 0 has two meanings: value 0 is already a multiple, and a nonzero value has its next
// multiple at 2**64 or above. A caller tells them apart by looking at the value it passed.
// Multiple 0 returns the value unchanged.
const RoundCase kRoundCases[] = {
    {0, 2048, 0},
    {1, 2048, 2048},
    {2047, 2048, 2048},
    {2048, 2048, 2048},
    {2049, 2048, 4096},
    {1000, 512, 1024},
    {10, 3, 12},
    {12, 3, 12},
    {9, 1, 9},
    {9, 0, 9},
    {0, 0, 0},
    {18446744073709551615ull, 0, 18446744073709551615ull},
    {18446744073709551615ull, 1, 18446744073709551615ull},
    {18446744073709549568ull, 2048, 18446744073709549568ull},  // 2**64 - 2048
    {18446744073709549569ull, 2048, 0},                        // next multiple is 2**64
    {18446744073709551615ull, 2, 0},
    {9223372036854775807ull, 9223372036854775808ull, 9223372036854775808ull},
    {9223372036854775809ull, 9223372036854775808ull, 0},
};

// The last two rows sit on either side of 2**63: one below rounds up to it and fits, one above
// would need 2**64 and gives 0.
TEST(EndianTest, RoundUpMatchesPythonAndSaysWhenTheMultipleDoesNotFit) {
  for (const RoundCase& c : kRoundCases)
    EXPECT_EQ(roundUp(c.value, c.multiple), c.rounded) << c.value << " to " << c.multiple;
}

}  // namespace
