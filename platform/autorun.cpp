/*
 * Keeps AutoRun switched off for a limited time by writing a registry policy value and storing the
 * earlier one, with an expiry, in a backup value beside it. Each call reads the backup first, and
 * the mode then decides whether to extend the period, report the time left or restore. The backup
 * is the only state kept between calls, so a restore also works from another process.
 */
#include "platform/autorun.h"

#include <cstring>

#include "base/datetime.h"
#include "base/portable.h"

namespace {

const char kSettingName[] = "NoDriveTypeAutoRun";
const char kBackupName[] = "NoDriveTypeAutoRunRBack";
constexpr uint32_t kAllDriveTypes = 255;
constexpr uint32_t kShortestMs = 1000;
constexpr uint32_t kLongestMs = 3600000;

bool readDword(RegKey& key, const char* name, uint32_t* value) {
  DWORD data = 0;
  RegValueBuffer buffer{&data, sizeof data};
  if (!key.queryValue(name, &buffer, REG_DWORD) || buffer.size != sizeof data) return false;
  *value = data;
  return true;
}

bool writeDword(RegKey& key, const char* name, uint32_t value) {
  DWORD data = value;
  return key.setValue(name, &data, sizeof data, REG_DWORD);
}

uint32_t millisecondsUntil(uint64_t expiry, uint64_t now) {
  // Tested before the subtraction, which is unsigned and would wrap to a huge time for a past
  // expiry.
  if (expiry <= now) return 0;
  uint64_t ms = (expiry - now) / kTicksPerMillisecond;
  return ms > kLongestMs ? kLongestMs : static_cast<uint32_t>(ms);
}

void restoreSetting(RegKey& key, const AutoRunBackup& backup) {
  // A non-zero saved value counts as present even without the flag; a saved 0 needs the flag,
  // otherwise the setting is deleted.
  const bool existed = (backup.flags & kAutoRunBackupValuePresent) != 0 || backup.savedValue != 0;
  if (existed) {
    // The backup goes only once the setting is written, so a failed write can be tried again
    // later.
    if (writeDword(key, kSettingName, backup.savedValue)) key.deleteValue(kBackupName);
    return;
  }
  // Absent afterwards counts as restored as well.
  if (key.deleteValue(kSettingName) || key.lastError == ERROR_FILE_NOT_FOUND) {
    key.deleteValue(kBackupName);
  }
}

}  // namespace

uint32_t suppressAutoRunInKey(HKEY root, const char* subKey, RegOpenFlags viewFlags,
                              uint32_t mode, uint32_t durationMs, uint64_t nowTicks) {
  RegKey key;
  if (!key.open(root, subKey, kRegReadWrite | viewFlags)) return 0;

  AutoRunBackup backup;
  std::memset(&backup, 0, sizeof backup);
  RegValueBuffer stored{&backup, sizeof backup};
  const bool hasBackup =
      key.queryValue(kBackupName, &stored, REG_BINARY) && stored.size == sizeof backup;
  // A backup of the wrong type or size counts as none, and whatever the query left in the struct
  // is wiped.
  if (!hasBackup) std::memset(&backup, 0, sizeof backup);
  // A clock that was changed, or a backup left from long ago, must not keep
  // AutoRun off indefinitely.
  if (hasBackup && (backup.expiryTicks > nowTicks + kTicksPerHour ||
                    backup.expiryTicks + kTicksPerHour < nowTicks)) {
    // Setting the expiry to now makes a restore due at once, while a suppress request still
    // extends from here and keeps the saved value.
    backup.expiryTicks = nowTicks;
  }

  if (mode == kAutoRunSuppress) {
    if (durationMs < kShortestMs) durationMs = kShortestMs;
    if (durationMs > kLongestMs) durationMs = kLongestMs;
    const uint64_t expiry = nowTicks + static_cast<uint64_t>(durationMs) * kTicksPerMillisecond;
    // With 10 minutes left, a request for 5 writes nothing and returns 600000.
    if (!hasBackup || expiry > backup.expiryTicks) {
      backup.expiryTicks = expiry;
      // The previous setting is read only for a first suppression; later the key already holds
      // 255, which would be saved as the user's own value.
      if (!hasBackup) {
        uint32_t previous = 0;
        if (readDword(key, kSettingName, &previous)) {
          backup.savedValue = previous;
          backup.flags = kAutoRunBackupValuePresent;
        }
      }
      // The backup must be stored before the setting changes: if this fails, nothing has been
      // altered that could not be put back.
      if (!key.setValue(kBackupName, &backup, sizeof backup, REG_BINARY)) return 0;
      uint32_t current = 0;
      if (!readDword(key, kSettingName, &current) || current != kAllDriveTypes) {
        writeDword(key, kSettingName, kAllDriveTypes);
      }
    }
    return millisecondsUntil(backup.expiryTicks, nowTicks);
  }
  if (!hasBackup) return 0;
  if (mode == kAutoRunRestoreWhenDue && backup.expiryTicks > nowTicks) {
    return millisecondsUntil(backup.expiryTicks, nowTicks);
  }
  restoreSetting(key, backup);
  return 0;
}

uint32_t suppressAutoRun(uint32_t mode, uint32_t durationMs) {
  return suppressAutoRunInKey(HKEY_LOCAL_MACHINE,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                              kReg64BitView, mode, durationMs, utcNowTicks());
}
