/*
 * Turns a path into a device handle, works out how many sectors the device has and, for a writable
 * volume, takes the volume lock. The constructor runs these steps in order and sets state_ and
 * lastError_ to a step's failure result before trying it, so an early return leaves the right
 * answer behind. Geometry is asked for before the byte length, because the sector size it yields
 * divides that length. openWholeDisk opens a second object of the same class on the physical disk
 * below the volume, and the factories at the end choose a class from the flags and the Windows
 * version word.
 */
#include "platform/wntsectorio.h"

#include <windows.h>
#include <winioctl.h>

#include <stdint.h>
#include <string.h>

#include <new>

#include "base/format.h"
#include "platform/devicecalls.h"
#include "platform/filesectorio.h"
#include "platform/volumeinfo.h"
#include "platform/w9xsectorio.h"

namespace {

const uint32_t kSmallSectorSize = 512;
const uint32_t kLargeSectorSize = 2048;
// Windows answers the extended geometry with a partition and detection
// record behind the disk size; 64 KiB holds any of them.
const uint32_t kGeometryBufferBytes = 64 * 1024;
// DISK_GEOMETRY, and DISK_GEOMETRY_EX up to its disk size.
const int32_t kGeometryBytes = 24;
const int32_t kGeometryExBytes = 32;
// STORAGE_DEVICE_NUMBER is three 32-bit fields: device type, device number and partition number.
const uint32_t kDeviceNumberBytes = 12;
const DWORD kLockRetryMilliseconds = 50;
const DWORD kLockPatienceMilliseconds = 1500;

// Copies the bytes instead of casting the pointer, so the offset needs no alignment.
uint64_t readUint64(const uint8_t* bytes) {
  uint64_t value;
  memcpy(&value, bytes, sizeof(value));
  return value;
}

uint32_t readUint32(const uint8_t* bytes) {
  uint32_t value;
  memcpy(&value, bytes, sizeof(value));
  return value;
}

// The volume device and the drive type of a drive or folder path. The drive
// type is asked of the path's root: a folder inside a drive is on that
// drive. False when the path has no volume with a device name.
bool lookUpVolume(const char* path, char* device, uint32_t deviceCapacity, UINT* driveType) {
  VolumeInfoA* info = new (std::nothrow) VolumeInfoA();
  if (info == nullptr) return false;
  const VolumeInfoBits bits = getVolumeInfo(path, kVolumeDeviceName | kVolumeRoot, info);
  bool found = false;
  // The strict comparison keeps one byte of device for the terminating zero that strcpy writes.
  if ((bits & kVolumeDeviceName) != 0 && info->deviceName[0] != 0 &&
      strlen(info->deviceName) < deviceCapacity) {
    strcpy(device, info->deviceName);
    found = true;
    *driveType = DRIVE_UNKNOWN;
    if ((bits & kVolumeRoot) != 0 && info->root[0] != 0) {
      // GetDriveTypeA wants a trailing backslash, so a root of "X:" is passed as "X:\". The extra
      // byte makes room for it however full info->root is.
      char root[sizeof(info->root) + 1];
      const size_t length = strlen(info->root);
      memcpy(root, info->root, length);
      root[length] = '\\';
      root[length + 1] = 0;
      const DeviceCalls& calls = deviceCalls();
      // Without this entry in the table the type stays DRIVE_UNKNOWN, which openDevice treats as a
      // fixed drive with 512-byte sectors.
      if (calls.GetDriveTypeA) *driveType = calls.GetDriveTypeA(root);
    }
  }
  delete info;
  return found;
}

}  // namespace

void partitionInfoToEx(const PARTITION_INFORMATION& classic, PARTITION_INFORMATION_EX* ex) {
  memset(ex, 0, sizeof(*ex));
  ex->PartitionStyle = PARTITION_STYLE_MBR;
  ex->StartingOffset = classic.StartingOffset;
  ex->PartitionLength = classic.PartitionLength;
  ex->PartitionNumber = classic.PartitionNumber;
  ex->RewritePartition = classic.RewritePartition;
  ex->Mbr.PartitionType = classic.PartitionType;
  ex->Mbr.BootIndicator = classic.BootIndicator;
  ex->Mbr.RecognizedPartition = classic.RecognizedPartition;
  ex->Mbr.HiddenSectors = classic.HiddenSectors;
}

CZWntSimpleIO::CZWntSimpleIO(SimpleIoFlags flags, const char* path, bool keepUnlocked) {
  writable_ = (flags & kSimpleIoWritable) ? 1 : 0;
  state_ = kSimpleIoOpenFailed;
  lastError_ = 0;
  bool removable = false;
  if (!openDevice(flags, path, &removable)) return;

  state_ = kSimpleIoSizeUnknown;
  lastError_ = ERROR_UNRECOGNIZED_MEDIA;
  // For a fixed volume both flags are false, and the count rests on the length and partition
  // answers alone.
  sectorCount_ = geometrySectors(keepUnlocked || removable);
  if (sectorCount_ == 0) return;

  state_ = kSimpleIoNotLocked;
  // A read-only volume becomes ready without a lock.
  if (!keepUnlocked && writable_ != 0) {
    // A volume that the file system still uses must not be written behind
    // its back: without the lock the object stays in state 3.
    if (!lockVolumeWithRetry()) return;
    volumeLocked_ = 1;
  }
  state_ = kSimpleIoReady;
  lastError_ = 0;
}

CZWntSimpleIO::~CZWntSimpleIO() {
  // The handle belongs to the base class and is still open here, because base classes are
  // destroyed after this body. A successful dismountAndUnlock call made earlier has cleared the
  // flag, so nothing is sent twice.
  if (volumeLocked_ != 0) dismountAndUnlock();
}

bool CZWntSimpleIO::openDevice(SimpleIoFlags flags, const char* path, bool* removable) {
  if (path == nullptr) return false;
  char volume[sizeof(VolumeInfoA::deviceName)];
  const char* device = path;
  UINT driveType = DRIVE_UNKNOWN;
  if ((flags & kSimpleIoDevicePath) == 0) {
    if (!lookUpVolume(path, volume, sizeof(volume), &driveType)) return false;
    device = volume;
  }
  const OpenFileFlags open = writable_ != 0 ? kOpenRead | kOpenWrite | kOpenWriteThrough
                                            : kOpenRead | kOpenWriteThrough;
  if (!file_.open(device, open)) {
    lastError_ = file_.lastError();
    return false;
  }
  // This size is provisional: geometrySectors replaces it when the device reports a nonzero one.
  // For a path that was looked up, the drive type below decides and kSimpleIoLargeSectors has no
  // effect.
  sectorSize_ = (flags & kSimpleIoLargeSectors) ? kLargeSectorSize : kSmallSectorSize;
  if ((flags & kSimpleIoDevicePath) == 0) {
    sectorSize_ = driveType == DRIVE_CDROM ? kLargeSectorSize : kSmallSectorSize;
    // Neither a floppy nor a disc has a partition record, so their geometry
    // describes the medium itself.
    *removable = driveType == DRIVE_REMOVABLE || driveType == DRIVE_CDROM;
  }
  return true;
}

// The device's size in bytes from its length and its partition record,
// whichever is larger; 0 when neither answers.
uint64_t CZWntSimpleIO::readDeviceBytes() {
  uint64_t bytes = 0;
  GET_LENGTH_INFORMATION length;
  // ioControl returns a signed byte count, negative on failure. The cast keeps the comparison
  // signed; against a plain sizeof, -1 would convert to a huge unsigned value and pass as a full
  // answer.
  if (file_.ioControl(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length)) >=
      int32_t(sizeof(length))) {
    bytes = uint64_t(length.Length.QuadPart);
  }
  PARTITION_INFORMATION_EX partition;
  if (readPartitionInfo(&partition) && uint64_t(partition.PartitionLength.QuadPart) > bytes) {
    bytes = uint64_t(partition.PartitionLength.QuadPart);
  }
  return bytes;
}

// Takes the sector size from the geometry and returns the sector count.
// The geometry of a partition's volume describes the whole disk, so it
// sizes only whole disks and removable media (useGeometry).
uint64_t CZWntSimpleIO::geometrySectors(bool useGeometry) {
  AlignedBuffer geometry(kGeometryBufferBytes, 8);
  int32_t answered = -1;
  bool extended = false;
  if (geometry.data != nullptr) {
    answered = file_.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry.data,
                               kGeometryBufferBytes);
    // An extended answer of 24 to 31 bytes still counts as geometry; only its disk size is left
    // unused below.
    extended = answered >= kGeometryBytes;
    if (!extended) {
      answered = file_.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry.data,
                                 kGeometryBufferBytes);
    }
  }
  const bool haveGeometry = answered >= kGeometryBytes;
  if (haveGeometry) {
    // Both answers begin with DISK_GEOMETRY: cylinders at 0 (8 bytes), media type at 8, tracks per
    // cylinder at 12, sectors per track at 16, bytes per sector at 20. The extended one adds the
    // disk size at 24.
    const uint32_t bytesPerSector = readUint32(geometry.data + 20);
    if (bytesPerSector != 0) sectorSize_ = bytesPerSector;
  }

  const uint64_t bytes = readDeviceBytes();
  // A length below one sector counts as no answer. The division drops a partial last sector:
  // 1,049,000 bytes at 512 give 2048 sectors.
  if (bytes >= sectorSize_) return bytes / sectorSize_;
  if (!useGeometry || !haveGeometry) return 0;
  if (extended && answered >= kGeometryExBytes) return readUint64(geometry.data + 24) / sectorSize_;
  // Without a disk size the count is the product of the geometry: 80 cylinders of 2 tracks with 18
  // sectors give 2880. A product beyond 64 bits is reported as no size.
  const uint64_t cylinders = readUint64(geometry.data);
  const uint64_t perCylinder =
      uint64_t(readUint32(geometry.data + 12)) * readUint32(geometry.data + 16);
  uint64_t sectors = 0;
  if (__builtin_mul_overflow(cylinders, perCylinder, &sectors)) return 0;
  return sectors;
}

bool CZWntSimpleIO::control(uint32_t controlCode) {
  // Zero bytes returned is success here, since these codes have no output.
  return file_.ioControl(controlCode, nullptr, 0, nullptr, 0) >= 0;
}

bool CZWntSimpleIO::dismountAndUnlock() {
  // The dismount comes first, while the lock still keeps other programs off the volume.
  control(FSCTL_DISMOUNT_VOLUME);
  // After a failed unlock the flag stays set, so the destructor tries again.
  if (!control(FSCTL_UNLOCK_VOLUME)) return false;
  volumeLocked_ = 0;
  return true;
}

bool CZWntSimpleIO::readPartitionInfo(PARTITION_INFORMATION_EX* info) {
  if (file_.ioControl(IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, info, sizeof(*info)) >=
      int32_t(sizeof(*info))) {
    return true;
  }
  PARTITION_INFORMATION classic;
  // Only a full record is converted, because classic is uninitialized and a short answer would
  // leave fields of it unset.
  if (file_.ioControl(IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &classic, sizeof(classic)) <
      int32_t(sizeof(classic))) {
    return false;
  }
  partitionInfoToEx(classic, info);
  return true;
}

bool CZWntSimpleIO::lockVolumeWithRetry() {
  const DWORD start = GetTickCount();
  for (;;) {
    if (control(FSCTL_LOCK_VOLUME)) return true;
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100 is
    // 0x200, or 512 ms. The check follows the attempt, so the lock is tried at least once.
    if (GetTickCount() - start >= kLockPatienceMilliseconds) return false;
    Sleep(kLockRetryMilliseconds);
  }
}

CZSimpleDiskIO* CZWntSimpleIO::openWholeDisk(bool writable, uint64_t* startSector,
                                             uint32_t* partitionStyle) {
  PARTITION_INFORMATION_EX partition;
  if (!readPartitionInfo(&partition)) return nullptr;
  STORAGE_DEVICE_NUMBER number;
  if (file_.ioControl(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number)) <
      int32_t(kDeviceNumberBytes)) {
    return nullptr;
  }
  char path[64];
  if (safeFormat(path, sizeof(path), "\\\\.\\PhysicalDrive%i", int(number.DeviceNumber)) <= 0) {
    return nullptr;
  }
  const SimpleIoFlags flags = kSimpleIoDevicePath | (writable ? kSimpleIoWritable : 0);
  CZWntSimpleIO* disk = new (std::nothrow) CZWntSimpleIO(flags, path, true);
  if (disk == nullptr) return nullptr;
  // The constructor cannot return an error, so a failed open or sizing shows only in the state.
  if (disk->getState() != kSimpleIoReady || disk->getSectorSize() == 0) {
    delete disk;
    return nullptr;
  }
  // A partition offset of 1,048,576 bytes is sector 2048 on a disk with 512-byte sectors and
  // sector 256 with 4096-byte ones.
  if (startSector != nullptr) {
    *startSector = uint64_t(partition.StartingOffset.QuadPart) / disk->getSectorSize();
  }
  if (partitionStyle != nullptr) {
    *partitionStyle = partition.PartitionStyle == PARTITION_STYLE_MBR   ? 1
                      : partition.PartitionStyle == PARTITION_STYLE_GPT ? 2
                                                                        : 0;
  }
  return disk;
}

CZSimpleDiskIO* createWntSimpleIo(SimpleIoFlags flags, const char* path) {
  // A device that cannot be opened still yields an object, so callers must look at getState() as
  // well as the pointer.
  return new (std::nothrow) CZWntSimpleIO(flags, path, false);
}

CZSimpleDiskIO* createSimpleIoForVersion(SimpleIoFlags flags, const char* path,
                                         uint32_t versionWord) {
  // Tested before the version, because an image file is handled alike on both Windows families.
  if (flags & kSimpleIoImageFile) {
    return new (std::nothrow) CZFileSimpleIO(path, (flags & kSimpleIoWritable) != 0);
  }
  // GetVersion sets the top bit on the Windows 95 family and clears it on NT.
  if (versionWord & 0x80000000u) return createW9xSimpleIo(flags, path);
  return createWntSimpleIo(flags, path);
}
