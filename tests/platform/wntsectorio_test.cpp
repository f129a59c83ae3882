// The NT volume and disk form of the sector I/O interface. Wine cannot size
// a device, lock a busy volume or open a physical disk, so most cases run
// through a scripted device-call table whose CreateFile hands out handles of
// image files (the transfers land in them) and whose DeviceIoControl answers
// the sizing, lock and disk-number controls. Drive P: of the prefix is
// linked to a real image for the cases that go through Wine's own device.
#include "platform/wntsectorio.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/devicecalls.h"
#include "platform/filesectorio.h"
#include "platform/scratch_folder.h"
#include "platform/sector_writes.h"
#include "platform/sectorio.h"
#include "support/test_files.h"

namespace {

// The device form has no trailing backslash, while the mount-point lookup returns the next
// constant with one. With the backslash Windows takes the name as the root folder of the volume,
// without it as the volume device itself. Since scripted devices match by exact path, an open
// succeeds only if the backslash was cut off.
const char kVolumeName8[] = "\\\\?\\Volume{5a3c7e10-0000-4000-8000-00000000c0de}";
const wchar_t kVolumeName16[] = L"\\\\?\\Volume{5a3c7e10-0000-4000-8000-00000000c0de}\\";
// At 512 bytes a sector this makes an image of 32768 bytes.
const uint32_t kImageSectors = 64;
// What Wine answers for every sizing control of a drive device.
const DWORD kNotSupported = ERROR_NOT_SUPPORTED;

// How one scripted device answers. A byte count below 0 makes the control
// fail with 50; otherwise that many bytes of the record are returned.
struct DeviceAnswers {
  // A full answer is 8 bytes here, 144 for the extended partition record, 32 for the classic one,
  // 24 for the classic geometry and 12 for the device number. Smaller counts script a driver that
  // returns a cut record.
  int32_t lengthBytes = -1;
  uint64_t length = 0;
  int32_t partitionExBytes = -1;
  PARTITION_INFORMATION_EX partitionEx = {};
  int32_t partitionBytes = -1;
  PARTITION_INFORMATION partition = {};
  int32_t geometryExBytes = -1;
  // Kept as raw bytes so that the record can end at chosen points: 24 bytes of classic geometry,
  // then 8 bytes of disk size. setGeometry fills it.
  uint8_t geometryEx[32] = {};
  int32_t geometryBytes = -1;
  DISK_GEOMETRY geometry = {};
  int32_t deviceNumberBytes = -1;
  STORAGE_DEVICE_NUMBER deviceNumber = {};
  // Lock attempts refused before one is granted; -1 refuses every one.
  int locksRefused = 0;
  // When false, the dismount fails with ERROR_INVALID_PARAMETER, and a false unlockOk makes the
  // unlock fail with ERROR_NOT_LOCKED.
  bool dismountOk = true;
  bool unlockOk = true;
};

// One entry ties a device path to its scripted behaviour and collects what was asked of it. The
// path must equal the opened name exactly, including case.
struct Device {
  std::string path;
  std::wstring image;   // the file that stands in for the device
  bool real = false;    // opened by the real CreateFile; unscripted controls go there too
  DWORD openError = 0;  // the open fails with this code
  DeviceAnswers answers;
  // What the code did with it.
  HANDLE handle = INVALID_HANDLE_VALUE;
  int opens = 0;
  // The last three arguments are kept from the latest open, even a failing one, so a test can
  // check flags that the image file itself is not opened with.
  DWORD access = 0;
  DWORD sharing = 0;
  DWORD attributes = 0;
  // Holds the controls in order of arrival, sizing queries and refused ones included;
  // controlsAfterSizing picks out the volume controls.
  std::vector<DWORD> codes;
  int lockAttempts = 0;
  std::vector<BOOL> realAnswers;  // of controls passed to the real device
  std::vector<DWORD> realErrors;
};

// Scripts how a folder path becomes a volume and a drive type, and counts the free-space queries.
// The scripted functions ignore the path they are asked about, so a test must set values that fit
// the path it passes in.
struct Lookup {
  bool volumePathOk = true;
  std::wstring volumePath = L"C:\\";
  bool volumeNameOk = true;
  std::wstring volumeName = kVolumeName16;
  UINT driveType = DRIVE_FIXED;
  std::vector<std::string> driveTypeRoots;
  int freeSpaceCalls = 0;
};

// The device calls are plain functions without a context argument, so their state has to be
// global. Pointers are stored rather than devices, so a Device reference held by a test stays
// valid when another device is added.
std::vector<std::unique_ptr<Device>> devices;
Lookup lookup;

Device* deviceByPath(const char* path) {
  for (auto& d : devices) {
    if (path && d->path == path) return d.get();
  }
  return nullptr;
}

// Devices that were not opened hold INVALID_HANDLE_VALUE, so that value must be kept from matching
// the first of them.
Device* deviceByHandle(HANDLE handle) {
  for (auto& d : devices) {
    if (d->handle == handle && handle != INVALID_HANDLE_VALUE) return d.get();
  }
  return nullptr;
}

// Sorts opens three ways: a registered path gets its scripted device, an unregistered device name
// fails as not found, and an ordinary file path goes to the real call. A wrongly built device name
// therefore shows up as a failed open instead of reaching the machine's devices.
HANDLE WINAPI scriptedCreateFileA(LPCSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD attributes, HANDLE templateFile) {
  Device* d = deviceByPath(path);
  const bool deviceName = path && (strncmp(path, "\\\\.\\", 4) == 0 ||
                                   strncmp(path, "\\\\?\\", 4) == 0);
  if (!d && !deviceName) {
    return realDeviceCalls().CreateFileA(path, access, sharing, security, disposition,
                                         attributes, templateFile);
  }
  if (!d) {
    // A device name the test did not expect: not there.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Counted before the scripted error is looked at, so a refused open still proves that the device
  // was tried.
  ++d->opens;
  d->access = access;
  d->sharing = sharing;
  d->attributes = attributes;
  if (d->openError != 0) {
    SetLastError(d->openError);
    return INVALID_HANDLE_VALUE;
  }
  // For an image, access and sharing are passed on, so a handle opened for reading really cannot
  // write. Disposition and attributes are replaced, because the image must already exist and
  // device flags need not apply to a plain file.
  HANDLE h = d->real ? realDeviceCalls().CreateFileA(path, access, sharing, security,
                                                     disposition, attributes, templateFile)
                     : CreateFileW(d->image.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  // A second open replaces the handle, and controls on the earlier one then go to the real
  // DeviceIoControl. A failed open leaves the stored handle as it was.
  if (h != INVALID_HANDLE_VALUE) d->handle = h;
  return h;
}

// Plays a driver's reply to one query. A count of 100 for the 144-byte partition record copies its
// first 100 bytes and reports success with 100 returned, so the caller has to check the returned
// size itself.
BOOL answer(int32_t bytes, const void* record, size_t recordSize, LPVOID output,
            DWORD outputBytes, LPDWORD returned) {
  if (bytes < 0) {
    SetLastError(kNotSupported);
    return FALSE;
  }
  // The count is capped at the record size, so a scripted number that is too large cannot read
  // past the record.
  size_t n = std::min<size_t>(size_t(bytes), recordSize);
  if (outputBytes < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(output, record, n);
  *returned = DWORD(n);
  return TRUE;
}

// Sizing and device-number queries are answered from the script first, and a real device falls
// through to Wine only where the script has no answer. The remaining controls go to Wine for a
// real device and to the scripted lock, dismount and unlock otherwise.
BOOL WINAPI scriptedIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputBytes,
                              LPVOID output, DWORD outputBytes, LPDWORD returned,
                              LPOVERLAPPED overlapped) {
  Device* d = deviceByHandle(handle);
  if (!d) {
    return realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output,
                                             outputBytes, returned, overlapped);
  }
  d->codes.push_back(code);
  DeviceAnswers& a = d->answers;
  *returned = 0;
  // The error is cleared first so that the recorded code belongs to this call. It is set again at
  // the end because growing the vectors may change the thread's last error before the caller reads
  // it.
  auto toReal = [&]() {
    SetLastError(0);
    const BOOL ok = realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output,
                                                      outputBytes, returned, overlapped);
    d->realAnswers.push_back(ok);
    d->realErrors.push_back(ok ? 0 : GetLastError());
    if (!ok) SetLastError(d->realErrors.back());
    return ok;
  };
  switch (code) {
    case IOCTL_DISK_GET_LENGTH_INFO:
      // The same rule holds for each query below: a negative count on a real device means ask
      // Wine, not fail. This lets a test script the length alone and leave the rest genuine.
      if (d->real && a.lengthBytes < 0) return toReal();
      return answer(a.lengthBytes, &a.length, sizeof(a.length), output, outputBytes, returned);
    case IOCTL_DISK_GET_PARTITION_INFO_EX:
      if (d->real && a.partitionExBytes < 0) return toReal();
      return answer(a.partitionExBytes, &a.partitionEx, sizeof(a.partitionEx), output,
                    outputBytes, returned);
    case IOCTL_DISK_GET_PARTITION_INFO:
      if (d->real && a.partitionBytes < 0) return toReal();
      return answer(a.partitionBytes, &a.partition, sizeof(a.partition), output, outputBytes,
                    returned);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
      if (d->real && a.geometryExBytes < 0) return toReal();
      return answer(a.geometryExBytes, a.geometryEx, sizeof(a.geometryEx), output, outputBytes,
                    returned);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      if (d->real && a.geometryBytes < 0) return toReal();
      return answer(a.geometryBytes, &a.geometry, sizeof(a.geometry), output, outputBytes,
                    returned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
      if (d->real && a.deviceNumberBytes < 0) return toReal();
      return answer(a.deviceNumberBytes, &a.deviceNumber, sizeof(a.deviceNumber), output,
                    outputBytes, returned);
    default:
      break;
  }
  // Locks of a real device leave here, so they are not counted in lockAttempts; realAnswers and
  // realErrors hold their outcome.
  if (d->real) return toReal();
  switch (code) {
    case FSCTL_LOCK_VOLUME:
      ++d->lockAttempts;
      // The attempt is already counted at this point. With locksRefused 2, attempts 1 and 2 fail
      // and attempt 3 is granted; with 0 the first one is granted.
      if (a.locksRefused < 0 || d->lockAttempts <= a.locksRefused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      return TRUE;
    case FSCTL_DISMOUNT_VOLUME:
      if (!a.dismountOk) SetLastError(ERROR_INVALID_PARAMETER);
      return a.dismountOk;
    case FSCTL_UNLOCK_VOLUME:
      if (!a.unlockOk) SetLastError(ERROR_NOT_LOCKED);
      return a.unlockOk;
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
  }
}

// Stands in for finding the root that a path lies under, which may be a drive root or the folder
// where a volume is mounted.
BOOL WINAPI scriptedVolumePathName(LPCWSTR, LPWSTR buffer, DWORD units) {
  if (!lookup.volumePathOk) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  wcsncpy(buffer, lookup.volumePath.c_str(), units);
  return TRUE;
}

// A failure here scripts a drive that has no volume name, for which the drive letter's own device
// has to be opened.
BOOL WINAPI scriptedVolumeName(LPCWSTR, LPWSTR buffer, DWORD units) {
  if (!lookup.volumeNameOk) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  wcsncpy(buffer, lookup.volumeName.c_str(), units);
  return TRUE;
}

UINT WINAPI scriptedDriveTypeA(LPCSTR root) {
  // The roots are recorded because the answer does not depend on them: a query for the wrong root
  // would otherwise go unnoticed.
  lookup.driveTypeRoots.push_back(root ? root : "");
  return lookup.driveType;
}

// The file system's totals, which must never size a device: 10 MiB.
BOOL WINAPI scriptedFreeSpaceExA(LPCSTR, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                                 PULARGE_INTEGER totalFree) {
  ++lookup.freeSpaceCalls;
  caller->QuadPart = total->QuadPart = totalFree->QuadPart = 10u << 20;
  return TRUE;
}

// Both the narrow and the wide form are replaced, so a free-space query through either one is
// counted.
BOOL WINAPI scriptedFreeSpaceExW(LPCWSTR, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                                 PULARGE_INTEGER totalFree) {
  ++lookup.freeSpaceCalls;
  caller->QuadPart = total->QuadPart = totalFree->QuadPart = 10u << 20;
  return TRUE;
}

// Writes the extended geometry at its byte offsets: cylinders at 0, media type at 8, tracks at 12,
// sectors at 16, bytes per sector at 20 and disk size at 24. The record must have room for 32
// bytes.
void setGeometry(uint8_t* record, uint64_t cylinders, uint32_t tracks, uint32_t sectors,
                 uint32_t bytesPerSector, uint64_t diskSize) {
  memcpy(record, &cylinders, 8);
  const uint32_t media = 12;  // FixedMedia
  memcpy(record + 8, &media, 4);
  memcpy(record + 12, &tracks, 4);
  memcpy(record + 16, &sectors, 4);
  memcpy(record + 20, &bytesPerSector, 4);
  // A zero size leaves the last 8 bytes untouched, which are zero in a fresh Device.
  if (diskSize) memcpy(record + 24, &diskSize, 8);
}

void setClassicGeometry(DISK_GEOMETRY* g, uint64_t cylinders, uint32_t tracks, uint32_t sectors,
                        uint32_t bytesPerSector) {
  g->Cylinders.QuadPart = int64_t(cylinders);
  g->MediaType = FixedMedia;
  g->TracksPerCylinder = tracks;
  g->SectorsPerTrack = sectors;
  g->BytesPerSector = bytesPerSector;
}

// Puts the scripted functions in place of the device calls for one test. A test adds its devices
// and sets their answers before it creates the I/O object, because opening, sizing and locking are
// done by the time the constructor returns.
class WntScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    devices.clear();
    lookup = Lookup();
    // Starts from the real table, so a call that is not replaced below keeps its real behaviour.
    DeviceCalls calls = realDeviceCalls();
    calls.CreateFileA = scriptedCreateFileA;
    calls.DeviceIoControl = scriptedIoControl;
    calls.GetVolumePathNameW = scriptedVolumePathName;
    calls.GetVolumeNameForVolumeMountPointW = scriptedVolumeName;
    calls.GetDriveTypeA = scriptedDriveTypeA;
    calls.GetDiskFreeSpaceExA = scriptedFreeSpaceExA;
    calls.GetDiskFreeSpaceExW = scriptedFreeSpaceExW;
    setDeviceCalls(&calls);
  }
  void TearDown() override {
    setDeviceCalls(nullptr);
    devices.clear();
  }

  // A device over a fresh image of kImageSectors pattern sectors.
  Device& addDevice(const std::string& path, uint32_t sectors = kImageSectors) {
    auto d = std::make_unique<Device>();
    d->path = path;
    // The name and the pattern both follow the index, so two devices of one test differ in
    // content. After devices.clear() the index restarts and device0.img is written again, so
    // objects from the previous round must be closed by then.
    d->image = scratch_.child(L"device" + std::to_wstring(devices.size()) + L".img");
    EXPECT_TRUE(
        writeFileW(d->image, patternBytes(size_t(sectors) * 512, unsigned(devices.size()))));
    devices.push_back(std::move(d));
    return *devices.back();
  }

  ScratchFolder scratch_{L"wntsectorio"};
};

// One row scripts the five sizing answers and gives the expected result. A byte count of -1 makes
// that query fail, and the values listed beside it are then never returned.
struct SizingCase {
  const char* name;
  // The large-sector flag raises the default sector size to 2048 for device paths only, and a
  // sector size from the geometry wins over it: 1 MiB gives 512 sectors with the flag alone, but
  // 2048 once the geometry says 512.
  SimpleIoFlags flags;
  UINT driveType;  // of drive paths; device paths are opened as given
  // Decides whether geometry may size a device path. The same 64 MiB geometry record gives 131072
  // sectors for a whole disk and an unknown size for a volume.
  bool wholeDisk;
  int32_t lengthBytes;
  uint64_t length;
  int32_t partitionExBytes;
  // Where length and partition both answer, the larger is expected: a length of 1 MiB and a
  // partition of 2 MiB give 4096 sectors, while 4 MiB against 1 MiB gives 8192.
  uint64_t partitionExLength;
  // Takes over when the extended record fails or is short. With 100 of 144 bytes returned, the 9
  // MiB in the extended record is ignored and the classic 512 KiB gives 1024 sectors.
  int32_t partitionBytes;
  uint64_t partitionLength;
  // 20 bytes are too few and the classic geometry is used. 24 bytes carry no disk size, so 80
  // cylinders x 2 x 18 gives 2880 sectors. With 32 bytes the disk size counts: 1474560 / 512 is
  // 2880, where the 100 cylinders listed would have given 3600.
  int32_t geometryExBytes;
  uint64_t exCylinders;
  uint32_t exBytesPerSector;
  uint64_t exDiskSize;
  // Without a disk size the count is the product of the fields: 80 x 2 x 18 is 2880 for a floppy,
  // 300 x 64 x 32 is 614400 for a CD and 1000 x 16 x 63 is 1008000 for a whole disk.
  int32_t geometryBytes;
  uint64_t cylinders;
  uint32_t tracks, sectors, bytesPerSector;
  // Expected.
  uint32_t sectorSize;
  // Zero means that the device opens but nothing sizes it, which the test ties to
  // kSimpleIoSizeUnknown.
  uint64_t sectorCount;
};

const uint64_t kGiB = 1ull << 30;
const uint64_t kMiB = 1ull << 20;
const uint64_t kCd = 681574400;  // 650 MiB

// Extended geometry records carry 2 tracks of 18 sectors besides the listed
// cylinders and sector size, so a wrong choice between disk size and
// cylinders shows.
const SizingCase kSizingCases[] = {
    {"fixed drive: device length", 0, DRIVE_FIXED, false, 8, kGiB, -1, 0, -1, 0, -1, 0, 0, 0,
     -1, 0, 0, 0, 0, 512, 2097152},
    {"fixed drive: partition longer than length", 0, DRIVE_FIXED, false, 8, kMiB, 144, 2 * kMiB,
     -1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 512, 4096},
    {"fixed drive: length longer than partition", 0, DRIVE_FIXED, false, 8, 4 * kMiB, 144, kMiB,
     -1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 512, 8192},
    {"fixed drive: classic partition record", 0, DRIVE_FIXED, false, -1, 0, -1, 0, 32, 3 * kMiB,
     -1, 0, 0, 0, -1, 0, 0, 0, 0, 512, 6144},
    {"fixed drive: short extended partition answer", 0, DRIVE_FIXED, false, -1, 0, 100, 9 * kMiB,
     32, kMiB / 2, -1, 0, 0, 0, -1, 0, 0, 0, 0, 512, 1024},
    {"fixed drive: geometry sizes no volume", 0, DRIVE_FIXED, false, -1, 0, -1, 0, -1, 0, 32, 100,
     512, 64 * kMiB, 24, 100, 2, 18, 512, 512, 0},
    {"fixed drive: geometry sector size", 0, DRIVE_FIXED, false, 8, 8 * kMiB, -1, 0, -1, 0, 32, 1,
     4096, 8 * kMiB, -1, 0, 0, 0, 0, 4096, 2048},
    {"removable: classic geometry", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0, -1, 0, -1, 0, 0, 0,
     24, 80, 2, 18, 512, 512, 2880},
    {"removable: short extended geometry", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0, -1, 0, 20,
     77, 1024, 0, 24, 80, 2, 18, 512, 512, 2880},
    {"removable: extended geometry without disk size", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0,
     -1, 0, 24, 80, 512, 0, 24, 40, 2, 9, 512, 512, 2880},
    {"removable: extended geometry disk size", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0, -1, 0,
     32, 100, 512, 1474560, 24, 40, 2, 9, 512, 512, 2880},
    {"removable: 4096-byte sectors", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0, -1, 0, 32, 7, 4096,
     16 * kMiB, -1, 0, 0, 0, 0, 4096, 4096},
    {"removable: length before geometry", 0, DRIVE_REMOVABLE, false, 8, kMiB, -1, 0, -1, 0, 32,
     100, 512, 1474560, -1, 0, 0, 0, 0, 512, 2048},
    {"removable: nothing answers", 0, DRIVE_REMOVABLE, false, -1, 0, -1, 0, -1, 0, -1, 0, 0, 0,
     -1, 0, 0, 0, 0, 512, 0},
    {"CD: device length", 0, DRIVE_CDROM, false, 8, kCd, -1, 0, -1, 0, -1, 0, 0, 0, -1, 0, 0, 0,
     0, 2048, 332800},
    {"CD: geometry says 512", 0, DRIVE_CDROM, false, 8, kCd, -1, 0, -1, 0, -1, 0, 0, 0, 24, 1, 1,
     1, 512, 512, 1331200},
    {"CD: geometry alone", 0, DRIVE_CDROM, false, -1, 0, -1, 0, -1, 0, -1, 0, 0, 0, 24, 300, 64,
     32, 2048, 2048, 614400},
    {"CD: large-sector flag changes nothing", kSimpleIoLargeSectors, DRIVE_CDROM, false, 8, kCd,
     -1, 0, -1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 2048, 332800},
    {"device path: 512 by default", kSimpleIoDevicePath, 0, false, 8, kMiB, -1, 0, -1, 0, -1, 0,
     0, 0, -1, 0, 0, 0, 0, 512, 2048},
    {"device path: large-sector flag", kSimpleIoDevicePath | kSimpleIoLargeSectors, 0, false, 8,
     kMiB, -1, 0, -1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 2048, 512},
    {"device path: geometry overrides the flag", kSimpleIoDevicePath | kSimpleIoLargeSectors, 0,
     false, 8, kMiB, -1, 0, -1, 0, -1, 0, 0, 0, 24, 1, 1, 1, 512, 512, 2048},
    {"device path: geometry sizes no volume", kSimpleIoDevicePath, 0, false, -1, 0, -1, 0, -1, 0,
     32, 100, 512, 64 * kMiB, -1, 0, 0, 0, 0, 512, 0},
    {"whole disk: extended geometry disk size", kSimpleIoDevicePath, 0, true, -1, 0, -1, 0, -1, 0,
     32, 100, 512, 64 * kMiB, -1, 0, 0, 0, 0, 512, 131072},
    {"whole disk: classic geometry", kSimpleIoDevicePath, 0, true, -1, 0, -1, 0, -1, 0, -1, 0, 0,
     0, 24, 1000, 16, 63, 512, 512, 1008000},
    {"whole disk: length first", kSimpleIoDevicePath, 0, true, 8, 3 * kMiB, -1, 0, -1, 0, 32, 100,
     512, 64 * kMiB, -1, 0, 0, 0, 0, 512, 6144},
};

// Runs the table through the constructor. Drive rows pass a folder path that must be resolved
// through the scripted lookup, while device rows open their path as it stands.
TEST_F(WntScripted, SectorSizesAndCountsComeFromTheDevice) {
  for (const SizingCase& c : kSizingCases) {
    SCOPED_TRACE(c.name);
    devices.clear();
    lookup = Lookup();
    lookup.driveType = c.driveType;
    const bool drivePath = (c.flags & kSimpleIoDevicePath) == 0;
    // Registers only the name that the row should lead to, so opening any other device name fails.
    Device& d = addDevice(drivePath ? kVolumeName8 : "\\\\.\\Q:");
    DeviceAnswers& a = d.answers;
    a.lengthBytes = c.lengthBytes;
    a.length = c.length;
    a.partitionExBytes = c.partitionExBytes;
    a.partitionEx.PartitionLength.QuadPart = int64_t(c.partitionExLength);
    a.partitionBytes = c.partitionBytes;
    a.partition.PartitionLength.QuadPart = int64_t(c.partitionLength);
    a.geometryExBytes = c.geometryExBytes;
    setGeometry(a.geometryEx, c.exCylinders, 2, 18, c.exBytesPerSector, c.exDiskSize);
    a.geometryBytes = c.geometryBytes;
    setClassicGeometry(&a.geometry, c.cylinders, c.tracks, c.sectors, c.bytesPerSector);

    CZWntSimpleIO io(c.flags, drivePath ? "C:\\work\\target" : "\\\\.\\Q:", c.wholeDisk);
    EXPECT_EQ(d.opens, 1);
    EXPECT_EQ(io.getSectorSize(), c.sectorSize);
    EXPECT_EQ(io.getSectorCount(), c.sectorCount);
    // An unknown size is not a failed open: the object keeps its handle and a default sector size,
    // and only the state and the error tell the difference.
    if (c.sectorCount != 0) {
      EXPECT_EQ(io.getState(), kSimpleIoReady);
      EXPECT_EQ(io.getLastError(), 0u);
    } else {
      EXPECT_EQ(io.getState(), kSimpleIoSizeUnknown);
      EXPECT_EQ(io.getLastError(), uint32_t(ERROR_UNRECOGNIZED_MEDIA));
    }
    // The file system's totals never size the device.
    EXPECT_EQ(lookup.freeSpaceCalls, 0);
    EXPECT_EQ(io.getHandle(), d.handle);
  }
}

// Bytes 700 to 3699 begin inside sector 1 and end inside sector 7, so neither edge of the read
// lies on a sector boundary. The error starts at 1 to show that success resets it.
TEST_F(WntScripted, SizedVolumeReadsItsDevice) {
  Device& d = addDevice("\\\\.\\Q:");
  d.answers.lengthBytes = 8;
  d.answers.length = kImageSectors * 512;
  CZWntSimpleIO io(kSimpleIoDevicePath, "\\\\.\\Q:", false);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  const std::string bytes = readFileW(d.image);
  std::string got(3000, '\0');
  uint32_t error = 1;
  EXPECT_EQ(io.readBytes(&got[0], 700, 3000, &error), 3000u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(got, bytes.substr(700, 3000));
}

TEST_F(WntScripted, DriveTypeIsAskedOfTheRoot) {
  const struct {
    const char* path;
    const wchar_t* volumePath;
    const char* root;
  } cases[] = {
      {"D:\\images\\floppy\\dir", L"D:\\", "D:\\"},
      {"D:\\", L"D:\\", "D:\\"},
      {"C:\\mnt\\stick\\boot", L"C:\\mnt\\stick\\", "C:\\mnt\\stick\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    devices.clear();
    lookup = Lookup();
    lookup.volumePath = c.volumePath;
    lookup.driveType = DRIVE_CDROM;
    Device& d = addDevice(kVolumeName8);
    d.answers.lengthBytes = 8;
    d.answers.length = kCd;
    CZWntSimpleIO io(0, c.path, false);
    EXPECT_EQ(d.opens, 1);
    ASSERT_EQ(lookup.driveTypeRoots.size(), 1u);
    EXPECT_EQ(lookup.driveTypeRoots[0], c.root);
    // No geometry answers here, so 2048 can only come from the CD drive type.
    EXPECT_EQ(io.getSectorSize(), 2048u);
  }
}

// With no volume name to open, the device name is built from the letter of the volume path, giving
// \\.\R: for R:\.
TEST_F(WntScripted, DriveWithoutVolumeNameOpensTheDriveDevice) {
  lookup.volumeNameOk = false;
  lookup.volumePath = L"R:\\";
  Device& d = addDevice("\\\\.\\R:");
  d.answers.lengthBytes = 8;
  d.answers.length = kMiB;
  CZWntSimpleIO io(0, "R:\\some\\folder", false);
  EXPECT_EQ(d.opens, 1);
  EXPECT_EQ(io.getState(), kSimpleIoReady);
  EXPECT_EQ(io.getSectorCount(), 2048u);
}

TEST_F(WntScripted, NoDeviceLeavesStateOne) {
  Device& d = addDevice(kVolumeName8);
  // A network path has no root that the lookup can find.
  lookup.volumePathOk = false;
  {
    CZWntSimpleIO io(0, "\\\\server\\share\\folder", false);
    EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
    // The failed lookup sets ERROR_INVALID_NAME, yet 0 is expected: the object reports no error
    // code when no open was tried.
    EXPECT_EQ(io.getLastError(), 0u);
    EXPECT_EQ(io.getSectorSize(), 0u);
    char buffer[512];
    uint32_t error = 0;
    EXPECT_EQ(io.readBytes(buffer, 0, 512, &error), 0u);
    // A transfer on an object without a device reports this value instead of a Windows error, so a
    // caller can tell that nothing was sent.
    EXPECT_EQ(error, kSimpleIoNotAttempted);
  }
  // A null path has to end the same way whether it would be taken as a device path or resolved as
  // a folder.
  for (SimpleIoFlags flags : {kSimpleIoDevicePath, SimpleIoFlags(0)}) {
    CZWntSimpleIO io(flags, nullptr, false);
    EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
    EXPECT_EQ(io.getLastError(), 0u);
  }
  EXPECT_EQ(d.opens, 0);
}

TEST_F(WntScripted, FailedOpenGivesItsError) {
  for (DWORD code : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_NOT_READY),
                     DWORD(ERROR_SHARING_VIOLATION)}) {
    SCOPED_TRACE(code);
    devices.clear();
    Device& d = addDevice("\\\\.\\Q:");
    d.openError = code;
    CZWntSimpleIO io(kSimpleIoDevicePath | kSimpleIoWritable, "\\\\.\\Q:", false);
    EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
    EXPECT_EQ(io.getLastError(), code);
    // The object is asked to be writable, which would normally bring a lock, but without a handle
    // no lock may be tried.
    EXPECT_EQ(d.lockAttempts, 0);
  }
}

TEST_F(WntScripted, OpenAccessFollowsTheWritableFlag) {
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable);
    devices.clear();
    Device& d = addDevice("\\\\.\\Q:");
    d.answers.lengthBytes = 8;
    d.answers.length = kMiB;
    CZWntSimpleIO io(kSimpleIoDevicePath | (writable ? kSimpleIoWritable : 0), "\\\\.\\Q:", false);
    ASSERT_EQ(d.opens, 1);
    EXPECT_EQ(d.access, writable ? DWORD(GENERIC_READ | GENERIC_WRITE) : DWORD(GENERIC_READ));
    // Write-through is expected for reading as well as writing. It is checked on the recorded
    // attributes, since the image is opened without it.
    EXPECT_NE(d.attributes & FILE_FLAG_WRITE_THROUGH, 0u);
    EXPECT_EQ(d.sharing, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
  }
}

// Keeps lock, dismount and unlock in their original order and drops the sizing queries, so tests
// need not depend on how many of those were sent.
std::vector<DWORD> controlsAfterSizing(const Device& d) {
  std::vector<DWORD> rest;
  for (DWORD code : d.codes) {
    if (code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME || code == FSCTL_DISMOUNT_VOLUME) {
      rest.push_back(code);
    }
  }
  return rest;
}

// A lock that stays refused must leave an object that can be read but not written. The destructor
// matters too: it must not dismount or unlock a volume that it never locked.
TEST_F(WntScripted, RefusedLockEndsInStateThreeAfterRetries) {
  Device& d = addDevice("\\\\.\\Q:");
  d.answers.lengthBytes = 8;
  d.answers.length = kImageSectors * 512;
  d.answers.locksRefused = -1;
  const std::string before = readFileW(d.image);
  const DWORD start = GetTickCount();
  {
    std::unique_ptr<CZSimpleDiskIO> io(
        createWntSimpleIo(kSimpleIoDevicePath | kSimpleIoWritable, "\\\\.\\Q:"));
    const DWORD elapsed = GetTickCount() - start;
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->getState(), kSimpleIoNotLocked);
    // The refusal itself was ERROR_ACCESS_DENIED, but the object reports this fixed code for the
    // unlocked state.
    EXPECT_EQ(io->getLastError(), uint32_t(ERROR_UNRECOGNIZED_MEDIA));
    EXPECT_EQ(io->getSectorCount(), kImageSectors);
    // About 1.5 s of attempts every 50 ms (timer steps of up to 16 ms).
    EXPECT_GE(elapsed, 1480u);
    EXPECT_LT(elapsed, 4000u);
    // 1.5 s at 50 ms is about 30 attempts, and fewer when the timer rounds each sleep up. The
    // bounds are wide so that a slow machine passes while a loop without sleep does not.
    EXPECT_GE(d.lockAttempts, 5);
    // A loaded machine may wake a sleep early; a busy loop would try thousands of times.
    EXPECT_LE(d.lockAttempts, 60);
    // A volume the file system may still be using is never written.
    const std::string bytes(4096, 'w');
    // Offsets 0 and 512 lie on sector boundaries and 100 does not, so both kinds of write are
    // shown to be refused.
    for (uint64_t offset : {0ull, 512ull, 100ull}) {
      uint32_t error = 0;
      EXPECT_EQ(io->writeBytes(bytes.data(), offset, 4096, &error), 0u);
      EXPECT_EQ(error, kSimpleIoNotAttempted);
    }
    // Reading stays possible.
    std::string got(512, '\0');
    uint32_t error = 1;
    EXPECT_EQ(io->readBytes(&got[0], 512, 512, &error), 512u);
    EXPECT_EQ(got, before.substr(512, 512));
  }
  // Compared after the object is gone, so a write made while closing would show as well.
  EXPECT_EQ(readFileW(d.image), before);
  // Never locked: neither dismounted nor unlocked.
  const std::vector<DWORD> controls = controlsAfterSizing(d);
  EXPECT_EQ(std::count(controls.begin(), controls.end(), DWORD(FSCTL_UNLOCK_VOLUME)), 0);
  EXPECT_EQ(std::count(controls.begin(), controls.end(), DWORD(FSCTL_DISMOUNT_VOLUME)), 0);
}

// Two refusals and one grant make three attempts. The inner block matters, because dismount and
// unlock are sent by the destructor and must be absent before it runs and present after.
TEST_F(WntScripted, LockGrantedOnARetryThenDismountAndUnlockAtTheEnd) {
  Device& d = addDevice("\\\\.\\Q:");
  d.answers.lengthBytes = 8;
  d.answers.length = kImageSectors * 512;
  d.answers.locksRefused = 2;
  d.answers.dismountOk = false;  // as Wine answers
  const std::string bytes = patternBytes(1500, 99);
  {
    CZWntSimpleIO io(kSimpleIoDevicePath | kSimpleIoWritable, "\\\\.\\Q:", false);
    EXPECT_EQ(io.getState(), kSimpleIoReady);
    EXPECT_EQ(io.getLastError(), 0u);
    EXPECT_TRUE(io.isLocked());
    EXPECT_EQ(d.lockAttempts, 3);
    uint32_t error = 1;
    // Bytes 1000 to 2499 start inside sector 1 and end inside sector 4, so the write covers parts
    // of sectors at both ends.
    EXPECT_EQ(io.writeBytes(bytes.data(), 1000, 1500, &error), 1500u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(controlsAfterSizing(d),
              std::vector<DWORD>({FSCTL_LOCK_VOLUME, FSCTL_LOCK_VOLUME, FSCTL_LOCK_VOLUME}));
  }
  EXPECT_EQ(readFileW(d.image).substr(1000, 1500), bytes);
  // The dismount is scripted to fail, and the unlock must still follow it or the volume would stay
  // locked.
  EXPECT_EQ(controlsAfterSizing(d),
            std::vector<DWORD>({FSCTL_LOCK_VOLUME, FSCTL_LOCK_VOLUME, FSCTL_LOCK_VOLUME,
                                FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
  // The destructor's pair is the last thing the device saw.
  ASSERT_GE(d.codes.size(), 2u);
  EXPECT_EQ(d.codes.back(), DWORD(FSCTL_UNLOCK_VOLUME));
}

// Only a writable volume needs the lock. A writable whole disk accepts writes without one, and
// read-only objects refuse writes before they reach the device.
TEST_F(WntScripted, ReadOnlyVolumesAndWholeDisksAreNeverLocked) {
  const struct {
    SimpleIoFlags flags;
    bool wholeDisk;
    bool writes;
  } cases[] = {
      {kSimpleIoDevicePath, false, false},
      {kSimpleIoDevicePath, true, false},
      {kSimpleIoDevicePath | kSimpleIoWritable, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.wholeDisk);
    devices.clear();
    Device& d = addDevice("\\\\.\\PhysicalDrive1");
    d.answers.lengthBytes = 8;
    d.answers.length = kImageSectors * 512;
    {
      CZWntSimpleIO io(c.flags, "\\\\.\\PhysicalDrive1", c.wholeDisk);
      EXPECT_EQ(io.getState(), kSimpleIoReady);
      EXPECT_FALSE(io.isLocked());
      const std::string bytes(512, 'd');
      uint32_t error = 1;
      EXPECT_EQ(io.writeBytes(bytes.data(), 512, 512, &error), c.writes ? 512u : 0u);
      EXPECT_EQ(error, c.writes ? 0u : kSimpleIoNotAttempted);
    }
    EXPECT_TRUE(controlsAfterSizing(d).empty());
    EXPECT_EQ(d.lockAttempts, 0);
  }
}

TEST_F(WntScripted, ControlAndDismountAndUnlockReportTheDevice) {
  Device& d = addDevice("\\\\.\\Q:");
  d.answers.lengthBytes = 8;
  d.answers.length = kMiB;
  // Opened without the writable flag, so the constructor sends no lock and the list checked at the
  // end holds only what this test sends.
  CZWntSimpleIO io(kSimpleIoDevicePath, "\\\\.\\Q:", false);
  EXPECT_TRUE(io.control(FSCTL_LOCK_VOLUME));
  EXPECT_FALSE(io.control(0x00090000u | (500u << 2)));  // a code the device does not know
  d.answers.dismountOk = false;
  // The result follows the unlock alone: true although the dismount failed, and false below when
  // the dismount works but the unlock fails.
  EXPECT_TRUE(io.dismountAndUnlock());
  d.answers.dismountOk = true;
  d.answers.unlockOk = false;
  EXPECT_FALSE(io.dismountAndUnlock());
  const std::vector<DWORD> controls = controlsAfterSizing(d);
  EXPECT_EQ(controls, std::vector<DWORD>({FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME,
                                          FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME,
                                          FSCTL_UNLOCK_VOLUME}));
}

TEST(PartitionInfoToEx, CarriesEveryClassicField) {
  PARTITION_INFORMATION classic;
  memset(&classic, 0, sizeof(classic));
  // Both values need more than 32 bits, so a conversion that cuts them to 32 bits fails.
  classic.StartingOffset.QuadPart = 0x123456789A00ll;
  classic.PartitionLength.QuadPart = 0x0FEDCBA98000ll;
  classic.HiddenSectors = 2048;
  classic.PartitionNumber = 3;
  classic.PartitionType = 0x0C;
  classic.BootIndicator = TRUE;
  classic.RecognizedPartition = TRUE;
  classic.RewritePartition = TRUE;
  PARTITION_INFORMATION_EX ex;
  // Filler instead of zeros makes a field that the conversion forgets stand out.
  memset(&ex, 0xAA, sizeof(ex));
  partitionInfoToEx(classic, &ex);
  EXPECT_EQ(ex.PartitionStyle, PARTITION_STYLE_MBR);
  EXPECT_EQ(ex.StartingOffset.QuadPart, 0x123456789A00ll);
  EXPECT_EQ(ex.PartitionLength.QuadPart, 0x0FEDCBA98000ll);
  EXPECT_EQ(ex.PartitionNumber, 3u);
  EXPECT_EQ(ex.RewritePartition, TRUE);
  EXPECT_EQ(ex.Mbr.PartitionType, 0x0C);
  EXPECT_EQ(ex.Mbr.BootIndicator, TRUE);
  EXPECT_EQ(ex.Mbr.RecognizedPartition, TRUE);
  EXPECT_EQ(ex.Mbr.HiddenSectors, 2048u);
  // Nothing of the filler survives beyond the MBR fields.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ex);
  // The MBR and GPT details share a union and the GPT part is larger, so bytes remain after the
  // MBR fields. They must be cleared too.
  const size_t mbrEnd = offsetof(PARTITION_INFORMATION_EX, Mbr) + sizeof(ex.Mbr);
  for (size_t i = mbrEnd; i < sizeof(ex); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

// One row describes a volume by its partition style, byte offset and disk number, and the disk and
// start sector that must follow from them.
struct WholeDiskCase {
  const char* name;
  bool writable;
  int32_t partitionExBytes;  // -1: only the classic record answers
  uint32_t style;            // PARTITION_STYLE_*
  uint64_t offset;
  uint32_t deviceNumber;
  uint32_t diskSectorSize;
  // Expected.
  const char* diskPath;
  // Counted in sectors of the disk, not in fixed 512-byte units: an offset of 1 MiB is sector 2048
  // on a 512-byte disk and sector 256 on a 4096-byte one.
  uint64_t startSector;
  // Not the Windows numbering, where MBR is 0, GPT 1 and RAW 2. Here MBR gives 1, GPT 2 and RAW 0.
  uint32_t styleOut;
};

const WholeDiskCase kWholeDiskCases[] = {
    {"MBR volume at 1 MiB", true, 144, PARTITION_STYLE_MBR, kMiB, 3, 512,
     "\\\\.\\PhysicalDrive3", 2048, 1},
    {"GPT volume on a 4096-byte disk", false, 144, PARTITION_STYLE_GPT, kMiB, 0, 4096,
     "\\\\.\\PhysicalDrive0", 256, 2},
    {"classic record at sector 63", true, -1, PARTITION_STYLE_MBR, 63 * 512, 12, 512,
     "\\\\.\\PhysicalDrive12", 63, 1},
    {"raw disk", false, 144, PARTITION_STYLE_RAW, 0, 1, 512, "\\\\.\\PhysicalDrive1", 0, 0},
};

TEST_F(WntScripted, WholeDiskFromPartitionAndDeviceNumber) {
  for (const WholeDiskCase& c : kWholeDiskCases) {
    SCOPED_TRACE(c.name);
    devices.clear();
    Device& volume = addDevice("\\\\.\\Q:");
    volume.answers.lengthBytes = 8;
    volume.answers.length = kImageSectors * 512;
    volume.answers.partitionExBytes = c.partitionExBytes;
    volume.answers.partitionEx.PartitionStyle = PARTITION_STYLE(c.style);
    volume.answers.partitionEx.StartingOffset.QuadPart = int64_t(c.offset);
    volume.answers.partitionEx.PartitionLength.QuadPart = kImageSectors * 512;
    // The classic record answers in every row, but its offset is needed only where the extended
    // one is scripted to fail.
    volume.answers.partitionBytes = 32;
    volume.answers.partition.StartingOffset.QuadPart = int64_t(c.offset);
    volume.answers.partition.PartitionLength.QuadPart = kImageSectors * 512;
    volume.answers.deviceNumberBytes = 12;
    volume.answers.deviceNumber.DeviceType = FILE_DEVICE_DISK;
    volume.answers.deviceNumber.DeviceNumber = c.deviceNumber;
    volume.answers.deviceNumber.PartitionNumber = 1;
    // Only the expected disk path exists, so a name built from a wrong device number leads to a
    // failed open and a null result.
    Device& disk = addDevice(c.diskPath);
    disk.answers.geometryExBytes = 32;
    // The geometry product is 1 sector, so a count of 8192 or 1024 shows that the 4 MiB disk size
    // was used.
    setGeometry(disk.answers.geometryEx, 1, 1, 1, c.diskSectorSize, 4 * kMiB);

    // The volume is opened read-only in each row, so the access checked on the disk must come from
    // the argument of openWholeDisk and not from the volume.
    CZWntSimpleIO io(kSimpleIoDevicePath, "\\\\.\\Q:", false);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    // 777 is a value that no row expects, so an output left unset is noticed.
    uint64_t start = 777;
    uint32_t style = 777;
    std::unique_ptr<CZSimpleDiskIO> whole(io.openWholeDisk(c.writable, &start, &style));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(disk.opens, 1);
    EXPECT_EQ(start, c.startSector);
    EXPECT_EQ(style, c.styleOut);
    EXPECT_EQ(whole->getState(), kSimpleIoReady);
    EXPECT_EQ(whole->getSectorSize(), c.diskSectorSize);
    EXPECT_EQ(whole->getSectorCount(), 4 * kMiB / c.diskSectorSize);
    // Must be compared before the second open below, which replaces the handle stored in the
    // device.
    EXPECT_EQ(whole->getHandle(), disk.handle);
    EXPECT_EQ(disk.access,
              c.writable ? DWORD(GENERIC_READ | GENERIC_WRITE) : DWORD(GENERIC_READ));
    // A whole disk is kept unlocked, even when writable.
    EXPECT_EQ(disk.lockAttempts, 0);
    // The style out may be left out.
    std::unique_ptr<CZSimpleDiskIO> again(io.openWholeDisk(false, &start, nullptr));
    EXPECT_NE(again, nullptr);
  }
}

// The volume itself is ready in each case, so a null result comes from the partition record, the
// disk number or the disk. An unsized disk is refused even though it opens.
TEST_F(WntScripted, WholeDiskNeedsPartitionNumberAndAReadyDisk) {
  const struct {
    const char* name;
    bool partitionAnswers;
    bool numberAnswers;
    DWORD diskOpenError;
    bool diskSized;
    bool diskOpened;
  } cases[] = {
      {"no partition record", false, true, 0, true, false},
      {"no device number", true, false, 0, true, false},
      {"disk does not open", true, true, ERROR_ACCESS_DENIED, true, true},
      {"disk cannot be sized", true, true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.clear();
    Device& volume = addDevice("\\\\.\\Q:");
    volume.answers.lengthBytes = 8;
    volume.answers.length = kMiB;
    if (c.partitionAnswers) {
      volume.answers.partitionExBytes = 144;
      volume.answers.partitionEx.StartingOffset.QuadPart = kMiB;
    }
    if (c.numberAnswers) {
      volume.answers.deviceNumberBytes = 12;
      volume.answers.deviceNumber.DeviceNumber = 2;
    }
    Device& disk = addDevice("\\\\.\\PhysicalDrive2");
    disk.openError = c.diskOpenError;
    if (c.diskSized) {
      disk.answers.lengthBytes = 8;
      disk.answers.length = 4 * kMiB;
    }
    CZWntSimpleIO io(kSimpleIoDevicePath, "\\\\.\\Q:", false);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    uint64_t start = 777;
    uint32_t style = 777;
    EXPECT_EQ(io.openWholeDisk(true, &start, &style), nullptr);
    // Without a partition record or a disk number the disk must not be touched at all.
    EXPECT_EQ(disk.opens > 0, c.diskOpened);
    // On failure both outputs keep the caller's values.
    EXPECT_EQ(start, 777u);
    EXPECT_EQ(style, 777u);
  }
}

// --- Drive P: of the prefix, linked to an image made by Python ---------------

std::string imageFolder() {
  const char* folder = getenv("SV_SECTOR_IMAGES");
  // An unset variable becomes an empty string, since building a std::string from a null pointer is
  // undefined; the tests then stop with a clear message.
  return folder ? folder : "";
}

// Reads the file anew on each call, so a comparison sees its current content and not an earlier
// copy.
std::string driveImage() { return readTestFile(imageFolder() + "/drive-p.img"); }

// Uses no fixture, so the calls reach Wine's device for the linked drive. It shows that an unknown
// size does not stop reads: the whole 1 MiB is transferred although the sector count is 0.
TEST(WntDriveP, RawBytesEqualTheImageThoughWineCannotSizeIt) {
  ASSERT_FALSE(imageFolder().empty()) << "SV_SECTOR_IMAGES is not set";
  const std::string image = driveImage();
  ASSERT_EQ(image.size(), 2048u * 512);
  std::unique_ptr<CZSimpleDiskIO> io(createSimpleIo(kSimpleIoDevicePath, "\\\\.\\P:"));
  ASSERT_NE(io, nullptr);
  EXPECT_NE(dynamic_cast<CZWntSimpleIO*>(io.get()), nullptr);
  // Every sizing control fails under Wine: opened, size unknown.
  EXPECT_EQ(io->getState(), kSimpleIoSizeUnknown);
  EXPECT_EQ(io->getLastError(), uint32_t(ERROR_UNRECOGNIZED_MEDIA));
  EXPECT_EQ(io->getSectorSize(), 512u);
  EXPECT_EQ(io->getSectorCount(), 0u);
  std::string got(image.size(), '\0');
  uint32_t error = 1;
  EXPECT_EQ(io->readBytes(&got[0], 0, uint32_t(got.size()), &error), got.size());
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(got == driveImage());
  std::string piece(1000, '\0');
  // An offset of 1234 lies 210 bytes into sector 2, so this read is not aligned to sectors.
  EXPECT_EQ(io->readBytes(&piece[0], 1234, 1000, &error), 1000u);
  EXPECT_EQ(piece, driveImage().substr(1234, 1000));
}

// Wine's own device with only its size scripted: the lock and unlock of the
// real device, and writes that the Linux side finds in the image.
TEST(WntDriveP, WritesThroughTheRealDeviceLandInTheImage) {
  ASSERT_FALSE(imageFolder().empty()) << "SV_SECTOR_IMAGES is not set";
  devices.clear();
  auto p = std::make_unique<Device>();
  p->path = "\\\\.\\P:";
  p->real = true;
  // Only the length is scripted, because a writable volume must be sized to become ready. The
  // other sizing queries still go to Wine and leave their answers in realAnswers.
  p->answers.lengthBytes = 8;
  p->answers.length = 2048 * 512;
  devices.push_back(std::move(p));
  // The reference is taken from the list because p is empty after the move.
  Device& d = *devices.back();
  DeviceCalls calls = realDeviceCalls();
  calls.CreateFileA = scriptedCreateFileA;
  calls.DeviceIoControl = scriptedIoControl;
  setDeviceCalls(&calls);

  const std::vector<SectorWrite> writes = readSectorWrites(imageFolder(), "drive-p");
  EXPECT_GE(writes.size(), 3u);
  {
    std::unique_ptr<CZSimpleDiskIO> io(
        createSimpleIo(kSimpleIoDevicePath | kSimpleIoWritable, "\\\\.\\P:"));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->getState(), kSimpleIoReady);
    EXPECT_EQ(io->getSectorCount(), 2048u);
    EXPECT_TRUE(static_cast<CZWntSimpleIO*>(io.get())->isLocked());
    for (const auto& w : writes) {
      SCOPED_TRACE(testing::Message() << "offset " << w.offset);
      uint32_t error = 1;
      EXPECT_EQ(io->writeBytes(w.bytes.data(), w.offset, uint32_t(w.bytes.size()), &error),
                w.bytes.size());
      EXPECT_EQ(error, 0u);
      // Each write is read back at once through the same handle, before the next one can cover it.
      std::string back(w.bytes.size(), '\0');
      EXPECT_EQ(io->readBytes(&back[0], w.offset, uint32_t(back.size()), &error), back.size());
      EXPECT_TRUE(back == w.bytes);
    }
  }
  // Must come after the block above: the destructor sends the dismount and unlock, and they are
  // recorded only while the scripted table is in place.
  setDeviceCalls(nullptr);
  // Wine grants the lock, refuses the dismount with 87 and grants the unlock.
  std::vector<DWORD> controls = controlsAfterSizing(d);
  EXPECT_EQ(controls, std::vector<DWORD>({FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME,
                                          FSCTL_UNLOCK_VOLUME}));
  ASSERT_GE(d.realAnswers.size(), 3u);
  // Sizing queries that Wine answered come first in the list, so the lock, dismount and unlock are
  // found by counting from its end: n - 3, n - 2 and n - 1.
  const size_t n = d.realAnswers.size();
  EXPECT_TRUE(d.realAnswers[n - 3]);
  EXPECT_FALSE(d.realAnswers[n - 2]);
  EXPECT_EQ(d.realErrors[n - 2], DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(d.realAnswers[n - 1]);
  // There is no fixture to tidy up here, so the global list is emptied by hand.
  devices.clear();
}

}  // namespace
