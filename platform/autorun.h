// A time-limited switch that turns AutoRun off for every drive type and puts
// the previous setting back when it expires.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/registry.h"

// Modes of suppressAutoRun.
inline constexpr uint32_t kAutoRunSuppress = 1;
inline constexpr uint32_t kAutoRunRestoreWhenDue = 2;

// On HKLM "Software\Microsoft\Windows\CurrentVersion\Policies\Explorer":
// kAutoRunSuppress sets "NoDriveTypeAutoRun" to 255 for the duration
// (clamped to 1 s .. 1 h; an earlier expiry is extended, never shortened) and
// returns the milliseconds until the expiry; kAutoRunRestoreWhenDue returns
// the milliseconds left, or restores and returns 0 when due; any other mode
// restores at once and returns 0. 0 as well when the key cannot be opened.
uint32_t suppressAutoRun(uint32_t mode, uint32_t durationMs);

// The same on root\subKey (opened with viewFlags added) with the current UTC
// time given in FILETIME ticks.
uint32_t suppressAutoRunInKey(HKEY root, const char* subKey, RegOpenFlags viewFlags,
                              uint32_t mode, uint32_t durationMs, uint64_t nowTicks);

// The backup value "NoDriveTypeAutoRunRBack" (REG_BINARY, 16 bytes): the
// expiry in UTC ticks, the previous "NoDriveTypeAutoRun", and a flags word
// whose bit 0 says that the previous value existed (so that a previous 0 is
// put back instead of being taken for "absent").
struct AutoRunBackup {
  uint64_t expiryTicks;
  uint32_t savedValue;
  uint32_t flags;
};
inline constexpr uint32_t kAutoRunBackupValuePresent = 0x1;
