// The operating-system calls behind volume and sector-device access, as one
// table of function pointers. The default table holds the real kernel32
// functions; a test installs a scripted table to answer device questions
// that its platform cannot (disk sizing controls, bus types, volume names),
// and usually forwards everything it does not script to the real calls.
//
// Entry points that old Windows releases lack (the extended free-space
// call, volume path names) are looked up by name when the default table is
// built and stay null where kernel32 lacks them: callers test the pointer.
//
// The file layer opens every file and sends every device control through
// this table, so a scripted CreateFile may hand out a handle of an ordinary
// file (an image standing in for a device) and the positional reads and
// writes then land in that file.
#pragma once

#include <windows.h>

#include <stdint.h>

struct DeviceCalls {
  decltype(&::CreateFileA) CreateFileA = nullptr;
  decltype(&::CreateFileW) CreateFileW = nullptr;
  decltype(&::DeviceIoControl) DeviceIoControl = nullptr;
  decltype(&::GetDriveTypeA) GetDriveTypeA = nullptr;
  decltype(&::GetDriveTypeW) GetDriveTypeW = nullptr;
  decltype(&::GetLogicalDrives) GetLogicalDrives = nullptr;
  decltype(&::GetDiskFreeSpaceA) GetDiskFreeSpaceA = nullptr;
  decltype(&::GetDiskFreeSpaceW) GetDiskFreeSpaceW = nullptr;
  decltype(&::GetDiskFreeSpaceExA) GetDiskFreeSpaceExA = nullptr;
  decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceExW = nullptr;
  decltype(&::GetVolumeInformationA) GetVolumeInformationA = nullptr;
  decltype(&::GetVolumeInformationW) GetVolumeInformationW = nullptr;
  decltype(&::GetVolumeNameForVolumeMountPointA) GetVolumeNameForVolumeMountPointA = nullptr;
  decltype(&::GetVolumeNameForVolumeMountPointW) GetVolumeNameForVolumeMountPointW = nullptr;
  decltype(&::GetVolumePathNameA) GetVolumePathNameA = nullptr;
  decltype(&::GetVolumePathNameW) GetVolumePathNameW = nullptr;
  decltype(&::QueryDosDeviceA) QueryDosDeviceA = nullptr;
  decltype(&::QueryDosDeviceW) QueryDosDeviceW = nullptr;
};

// The real calls, bound once per process (thread-safe on first use).
const DeviceCalls& realDeviceCalls();

// The table in force: the real one unless a test installed its own.
const DeviceCalls& deviceCalls();

// Installs table (copied) as the table in force; null restores the real
// calls. Meant for tests: install before the code under test runs and
// restore after it, never while another thread makes device calls.
void setDeviceCalls(const DeviceCalls* table);
