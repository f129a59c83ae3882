// Clock conversions against Python's zoneinfo (Europe/Berlin, set through TZ
// by the test registration), the system's own conversions, and the bit
// operations.
#include "base/portable.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ZoneTime {
  uint64_t utc;
  uint64_t local;
  bool unique;  // the local time names one instant only
};

// Returns no rows when the file can't be opened or when a line doesn't parse, so the caller's
// check on the row count fails instead of a partial table being compared.
std::vector<ZoneTime> readZoneTimes() {
  std::vector<ZoneTime> rows;
  FILE* file = fopen(SV_TESTDATA_DIR "/zone_times.txt", "r");
  if (!file) return rows;
  char line[128];
  while (fgets(line, sizeof line, file)) {
    if (line[0] == '#') continue;
    unsigned long long utc, local;
    int unique;
    if (sscanf(line, "%llu %llu %d", &utc, &local, &unique) != 3) {
      rows.clear();
      break;
    }
    rows.push_back({utc, local, unique != 0});
  }
  fclose(file);
  return rows;
}

// The zone the reference data was made for must be the one Windows reports.
void expectBerlinZone() {
  TIME_ZONE_INFORMATION zone;
  ASSERT_NE(GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  // Bias is in minutes and is added to local time to get UTC, so one hour east of Greenwich is
  // -60. DaylightBias comes on top of it, which makes summer time -120 in total.
  ASSERT_EQ(zone.Bias, -60) << "TZ=Europe/Berlin did not reach the test program";
  ASSERT_EQ(zone.DaylightBias, -60);
}

TEST(ClockConversion, MatchesPythonZoneinfo) {
  // A fatal assertion inside a helper only leaves the helper. This wrapper ends the test as well,
  // before a wrong zone produces hundreds of mismatches.
  ASSERT_NO_FATAL_FAILURE(expectBerlinZone());
  std::vector<ZoneTime> rows = readZoneTimes();
  ASSERT_GT(rows.size(), 500u) << "reference data missing";
  int mismatches = 0;
  for (const ZoneTime& row : rows) {
    uint64_t local = utcToLocalTicks(row.utc);
    // The && raises the count only on a mismatch. The first ten, shared between both directions,
    // are printed in detail; later ones are still counted for the final check.
    if (local != row.local && ++mismatches <= 10) {
      ADD_FAILURE() << "utcToLocalTicks(" << row.utc << ") = " << local << ", expected "
                    << row.local;
    }
    // When clocks go back, one local hour occurs twice, so such a local time has no single UTC
    // value to compare with. Only the forward direction is checked for it.
    if (!row.unique) continue;
    uint64_t utc = localToUtcTicks(row.local);
    if (utc != row.utc && ++mismatches <= 10) {
      ADD_FAILURE() << "localToUtcTicks(" << row.local << ") = " << utc << ", expected "
                    << row.utc;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// SYSTEMTIME stops at milliseconds; the remainder below must survive both ways.
TEST(ClockConversion, KeepsTheRemainderBelowOneMillisecond) {
  const uint64_t boundary = 133443936000000000ull;  // 2023-11-14 00:00 UTC, a whole millisecond
  const uint64_t remainders[] = {0, 1, 1234, 5000, 9999};
  for (uint64_t remainder : remainders) {
    uint64_t utc = boundary + remainder;
    uint64_t local = utcToLocalTicks(utc);
    ASSERT_NE(local, 0u);
    // Ticks are 100 ns, so 10000 of them make a millisecond. The zone moves the time by whole
    // minutes, which must leave this remainder as it was: 1234 going in has to be 1234 coming out.
    EXPECT_EQ(local % 10000, remainder);
    EXPECT_EQ(localToUtcTicks(local), utc) << remainder;
  }
}

// FileTimeToLocalFileTime applies the bias in force now, so compare at an
// instant of the same daylight-saving state as the present.
TEST(ClockConversion, AgreesWithFileTimeToLocalFileTime) {
  ASSERT_NO_FATAL_FAILURE(expectBerlinZone());
  TIME_ZONE_INFORMATION zone;
  // The return value tells which half of the year's rule is in force now. Comparing a summer
  // instant in winter would differ by the hour of daylight saving.
  bool daylightNow = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_DAYLIGHT;
  const uint64_t winter = 133182576001234567ull;  // 2023-01-15 12:00:00.1234567 UTC
  const uint64_t summer = 133338960001234567ull;  // 2023-07-15 12:00:00.1234567 UTC
  uint64_t utc = daylightNow ? summer : winter;
  // FILETIME holds the low half first, and the cast to DWORD cuts utc down to its lower 32 bits.
  FILETIME in = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
  FILETIME out;
  ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
  uint64_t expected = (uint64_t(out.dwHighDateTime) << 32) | out.dwLowDateTime;
  EXPECT_EQ(utcToLocalTicks(utc), expected);
  EXPECT_EQ(localToUtcTicks(expected), utc);
}

TEST(ClockConversion, UnconvertibleValuesGiveZero) {
  // Beyond what FILETIME and SYSTEMTIME can carry.
  EXPECT_EQ(utcToLocalTicks(0x8000000000000000ull), 0u);
  EXPECT_EQ(localToUtcTicks(0xFFFFFFFFFFFFFFFFull), 0u);
  // Both calls must be refused, which also means the test leaves the machine's clock as it is.
  EXPECT_FALSE(setSystemTimeTicks(0));
  EXPECT_FALSE(setSystemTimeTicks(0x8000000000000000ull));
}

TEST(ClockReadings, AgreeWithTheSystemClock) {
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  // The reading is taken between two system readings, so it must lie between them, apart from the
  // rounding allowed for below.
  uint64_t utc = utcNowTicks();
  uint64_t local = localNowTicks();
  FILETIME after;
  GetSystemTimeAsFileTime(&after);
  uint64_t first = (uint64_t(before.dwHighDateTime) << 32) | before.dwLowDateTime;
  uint64_t last = (uint64_t(after.dwHighDateTime) << 32) | after.dwLowDateTime;
  // GetSystemTime drops the part below one millisecond.
  EXPECT_GE(utc + 10000, first);
  EXPECT_LE(utc, last);
  // The local reading is the UTC one moved by the zone, within a second.
  int64_t drift = int64_t(local - utcToLocalTicks(utc));
  EXPECT_LT(drift < 0 ? -drift : drift, 10000000);
}

TEST(Counters, AdvanceAndReportAFrequency) {
  EXPECT_NE(performanceFrequency(), 0u);
  uint64_t counter = performanceCounter();
  uint64_t cycles = readCycleCounter();
  // Both counters are read before the sleep and again after it, so 20 ms lie between the readings
  // and a strict greater-than can be asked for.
  EXPECT_TRUE(sleepMs(20));
  EXPECT_GT(performanceCounter(), counter);
  EXPECT_GT(readCycleCounter(), cycles);
  EXPECT_NE(counter, 0u);
}

TEST(BitOperations, OrAndPlainAndInPlace) {
  const struct {
    uint32_t a, b, orResult, andResult;
  } cases[] = {
      {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u},
      {0xF0F0F0F0u, 0x0F0F0F0Fu, 0xFFFFFFFFu, 0x00000000u},
      {0x80000001u, 0x00000001u, 0x80000001u, 0x00000001u},
      {0x12345678u, 0xFFFF0000u, 0xFFFF5678u, 0x12340000u},
      {0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFFu, 0x00000000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitOr(c.a, c.b), c.orResult) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(bitAnd(c.a, c.b), c.andResult) << std::hex << c.a << " " << c.b;
    // The in-place forms must both store the result and return it. target is loaded afresh from
    // c.a before each one, since the first call has overwritten it.
    uint32_t target = c.a;
    EXPECT_EQ(bitOrInto(target, c.b), c.orResult);
    EXPECT_EQ(target, c.orResult);
    target = c.a;
    EXPECT_EQ(bitAndInto(target, c.b), c.andResult);
    EXPECT_EQ(target, c.andResult);
  }
}

TEST(BitOperations, JoinWords) {
  const struct {
    uint32_t high, low;
    uint64_t joined;
  } cases[] = {
      {0x12345678u, 0x9ABCDEF0u, 0x123456789ABCDEF0ull},
      {0x00000000u, 0xFFFFFFFFu, 0x00000000FFFFFFFFull},  // no sign extension
      {0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFF00000000ull},
      {0x80000000u, 0x80000000u, 0x8000000080000000ull},
      {0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(joinWords(c.high, c.low), c.joined) << std::hex << c.high;
}

TEST(BitOperations, ZeroFillOnlyWithBlockAndLength) {
  unsigned char block[8];
  memset(block, 0xAA, sizeof block);
  EXPECT_FALSE(zeroFill(nullptr, 4));
  EXPECT_FALSE(zeroFill(block, 0));
  // The two refused calls above must not have written anything, so the block still holds its fill
  // pattern.
  const unsigned char untouched[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(memcmp(block, untouched, sizeof block), 0);
  // Starting at offset 2 with length 4 leaves two pattern bytes on either side, which would show a
  // write outside the requested range.
  EXPECT_TRUE(zeroFill(block + 2, 4));
  const unsigned char filled[8] = {0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA};
  EXPECT_EQ(memcmp(block, filled, sizeof block), 0);
}

TEST(BitOperations, LowestSetBitOfEverySingleBit) {
  EXPECT_EQ(lowestSetBit(0), -1);
  for (int bit = 0; bit < 32; ++bit) {
    EXPECT_EQ(lowestSetBit(1u << bit), bit);
    // Shifting all ones left by 5 gives 0xFFFFFFE0, whose lowest set bit is 5. The operand is
    // unsigned and the shift stays below 32, so it is well defined.
    EXPECT_EQ(lowestSetBit(0xFFFFFFFFu << bit), bit);  // higher bits do not count
  }
}

// Only a width of exactly 64 is changed. The neighbours 63 and 65 and the multiple 128 show that
// there is no rounding or clamping.
TEST(BitOperations, MapWidth64To32) {
  const struct {
    uint32_t width, mapped;
  } cases[] = {{64, 32}, {32, 32}, {16, 16}, {8, 8}, {0, 0}, {63, 63}, {65, 65}, {128, 128}};
  for (const auto& c : cases) EXPECT_EQ(mapWidth64To32(c.width), c.mapped) << c.width;
}

}  // namespace
