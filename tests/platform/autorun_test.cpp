// The AutoRun switch on a key of HKCU, with the clock given by the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "base/datetime.h"
#include "platform/autorun.h"
#include "scratch_key.h"

namespace {

constexpr uint64_t kNow = 133000000000000000ull;  // some day in 2022
constexpr uint64_t kMs = kTicksPerMillisecond;

class AutoRunTest : public ::testing::Test {
 protected:
  AutoRunTest() : scratch_("autorun") {}

  uint32_t run(uint32_t mode, uint32_t durationMs, uint64_t now) {
    return suppressAutoRunInKey(HKEY_CURRENT_USER, scratch_.path().c_str(), kReg64BitView, mode,
                                durationMs, now);
  }

  void setSetting(DWORD value) {
    RegKey key(HKEY_CURRENT_USER, scratch_.path().c_str(), kRegReadWrite);
    ASSERT_TRUE(key.setValue("NoDriveTypeAutoRun", &value, sizeof value, REG_DWORD));
  }
  // The setting, or -1 when absent.
  int64_t setting() {
    RegKey key(HKEY_CURRENT_USER, scratch_.path().c_str(), kRegCreate);
    DWORD value = 0;
    RegValueBuffer buffer{&value, sizeof value};
    if (!key.queryValue("NoDriveTypeAutoRun", &buffer, REG_DWORD)) return -1;
    return value;
  }
  bool backup(AutoRunBackup* out) {
    RegKey key(HKEY_CURRENT_USER, scratch_.path().c_str(), kRegCreate);
    RegValueBuffer buffer{out, sizeof *out};
    return key.queryValue("NoDriveTypeAutoRunRBack", &buffer, REG_BINARY) &&
           buffer.size == sizeof *out;
  }
  void writeBackup(const AutoRunBackup& record) {
    RegKey key(HKEY_CURRENT_USER, scratch_.path().c_str(), kRegReadWrite);
    ASSERT_TRUE(key.setValue("NoDriveTypeAutoRunRBack", &record, sizeof record, REG_BINARY));
  }

  ScratchKey scratch_;
};

TEST_F(AutoRunTest, DurationsAreClamped) {
  struct {
    uint32_t duration;
    uint32_t expected;
  } cases[] = {{0, 1000}, {500, 1000}, {1000, 1000}, {90000, 90000},
               {3600000, 3600000}, {3600001, 3600000}, {0xFFFFFFFF, 3600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(run(kAutoRunSuppress, c.duration, kNow), c.expected);
    AutoRunBackup record;
    ASSERT_TRUE(backup(&record));
    EXPECT_EQ(record.expiryTicks, kNow + c.expected * kMs);
    EXPECT_EQ(setting(), 255);
    EXPECT_EQ(run(0, 0, kNow), 0u);  // restore
    EXPECT_EQ(setting(), -1);
    EXPECT_FALSE(backup(&record));
  }
}

// What was there before is what comes back, a previous 0 included.
TEST_F(AutoRunTest, RestorePutsBackThePreviousValue) {
  for (int64_t previous : {-1ll, 0ll, 0x91ll, 255ll}) {
    SCOPED_TRACE(previous);
    if (previous >= 0) setSetting(static_cast<DWORD>(previous));
    EXPECT_EQ(run(kAutoRunSuppress, 5000, kNow), 5000u);
    EXPECT_EQ(setting(), 255);
    AutoRunBackup record;
    ASSERT_TRUE(backup(&record));
    EXPECT_EQ(record.savedValue, previous < 0 ? 0u : static_cast<uint32_t>(previous));
    // Not yet due: nothing changes.
    EXPECT_EQ(run(kAutoRunRestoreWhenDue, 0, kNow + 2000 * kMs), 3000u);
    EXPECT_EQ(setting(), 255);
    // Due.
    EXPECT_EQ(run(kAutoRunRestoreWhenDue, 0, kNow + 5000 * kMs), 0u);
    EXPECT_EQ(setting(), previous);
    EXPECT_FALSE(backup(&record));
    // Without a backup there is nothing more to do.
    EXPECT_EQ(run(kAutoRunRestoreWhenDue, 0, kNow + 6000 * kMs), 0u);
    EXPECT_EQ(setting(), previous);
  }
}

TEST_F(AutoRunTest, ShorterSecondRequestKeepsTheLaterExpiryAndFirstValue) {
  setSetting(0x95);
  EXPECT_EQ(run(kAutoRunSuppress, 5000, kNow), 5000u);
  // A shorter request half a second later keeps the first expiry.
  EXPECT_EQ(run(kAutoRunSuppress, 500, kNow + 500 * kMs), 4500u);
  AutoRunBackup record;
  ASSERT_TRUE(backup(&record));
  EXPECT_EQ(record.expiryTicks, kNow + 5000 * kMs);
  EXPECT_EQ(record.savedValue, 0x95u);
  // A longer one extends it and still remembers the value from before the first.
  EXPECT_EQ(run(kAutoRunSuppress, 8000, kNow + 500 * kMs), 8000u);
  ASSERT_TRUE(backup(&record));
  EXPECT_EQ(record.expiryTicks, kNow + 8500 * kMs);
  EXPECT_EQ(record.savedValue, 0x95u);
  EXPECT_EQ(run(3, 0, kNow + 600 * kMs), 0u);  // any other mode restores at once
  EXPECT_EQ(setting(), 0x95);
}

// An expiry more than an hour away from now, either way, counts as now.
TEST_F(AutoRunTest, ImplausibleExpiryIsTakenAsNow) {
  struct {
    int64_t offsetMs;
    uint32_t remaining;
  } cases[] = {{3600000 + 1, 0}, {-3600000 - 1, 0}, {3600000, 3600000}, {-1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offsetMs);
    setSetting(7);
    AutoRunBackup record = {kNow + static_cast<uint64_t>(c.offsetMs * static_cast<int64_t>(kMs)),
                            0, 0};
    writeBackup(record);
    EXPECT_EQ(run(kAutoRunRestoreWhenDue, 0, kNow), c.remaining);
    // A backup from before this record's flags word, with 0 saved: the setting
    // was absent, so restoring deletes it.
    EXPECT_EQ(setting(), c.remaining != 0 ? 7 : -1);
    run(0, 0, kNow);
  }
  // A stale backup is renewed by a new request, keeping its saved value.
  AutoRunBackup stale = {kNow - 7200000 * kMs, 3, kAutoRunBackupValuePresent};
  writeBackup(stale);
  EXPECT_EQ(run(kAutoRunSuppress, 2000, kNow), 2000u);
  AutoRunBackup record;
  ASSERT_TRUE(backup(&record));
  EXPECT_EQ(record.savedValue, 3u);
  EXPECT_EQ(record.expiryTicks, kNow + 2000 * kMs);
}

TEST_F(AutoRunTest, KeyThatCannotBeOpenedGivesZero) {
  EXPECT_EQ(suppressAutoRunInKey(HKEY_CURRENT_USER, nullptr, 0, kAutoRunSuppress, 5000, kNow),
            0u);
  EXPECT_EQ(suppressAutoRunInKey(nullptr, "x", 0, kAutoRunSuppress, 5000, kNow), 0u);
}

}  // namespace
