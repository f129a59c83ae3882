// What a path's volume is (file system, label, removable or USB, free and
// total space, the device name that opens it) and a walk over every drive
// and mount point of the system.
//
// Every system call goes through the device-call table (devicecalls.h), so
// tests can answer what their platform cannot.
#pragma once

#include <stdint.h>

#include "base/textconv.h"

class CAWNTVolumes;

// Request and result bits of getVolumeInfo: the caller asks with a set, the
// call returns the items it filled.
typedef uint32_t VolumeInfoBits;
inline constexpr VolumeInfoBits kVolumeFsType = 0x1;
inline constexpr VolumeInfoBits kVolumeReadOnly = 0x2;
inline constexpr VolumeInfoBits kVolumeRemovable = 0x4;
inline constexpr VolumeInfoBits kVolumeRemovableMedia = 0x8;
inline constexpr VolumeInfoBits kVolumeRemote = 0x10;
inline constexpr VolumeInfoBits kVolumeFloppy = 0x20;
inline constexpr VolumeInfoBits kVolumeCdrom = 0x40;
inline constexpr VolumeInfoBits kVolumeSubst = 0x80;
inline constexpr VolumeInfoBits kVolumeLabel = 0x100;
inline constexpr VolumeInfoBits kVolumeMaxFileSize = 0x400;
inline constexpr VolumeInfoBits kVolumeRoot = 0x800;
inline constexpr VolumeInfoBits kVolumeDeviceName = 0x1000;
inline constexpr VolumeInfoBits kVolumeSizes = 0x2000;
inline constexpr VolumeInfoBits kVolumeMaxComponentLength = 0x4000;
inline constexpr VolumeInfoBits kVolumeFsName = 0x8000;
// The drive-type group: asking for any of them fills all four.
inline constexpr VolumeInfoBits kVolumeDriveTypeGroup =
    kVolumeRemovable | kVolumeRemote | kVolumeFloppy | kVolumeCdrom;

// One volume's description; 8-bit (VolumeInfoA) and UTF-16 (VolumeInfo)
// texts. The caller zeroes the record before a call.
template <typename CharT>
struct BasicVolumeInfo {
  uint32_t fsType;        // SimpleFsType code of the file-system name, 0 unknown
  uint8_t readOnly;
  uint8_t removable;      // removable, CD-ROM, unknown or no root folder
  uint8_t removableMedia; // isRemovablePath of the root
  uint8_t remote;
  uint8_t floppy;
  uint8_t cdrom;
  uint8_t subst;          // set by DriveEnumerator only
  uint32_t maxComponentLength;
  uint64_t maxFileSize;
  CharT root[512];        // without trailing separators
  CharT deviceName[512];  // the volume name without its final backslash, or \\.\X:
  uint64_t totalBytes;
  uint64_t totalFreeBytes;
  uint64_t callerFreeBytes;
  CharT label[256];
  CharT fsName[256];
};

using VolumeInfoA = BasicVolumeInfo<char>;
using VolumeInfo = BasicVolumeInfo<wchar_t>;

// Fills info for the volume that holds path and returns the bits of what
// was filled: 0 for an empty path, an empty request, or a path whose root
// cannot be found. code converts between the system's texts and the
// caller's where the two widths differ.
VolumeInfoBits getVolumeInfo(const char* path, VolumeInfoBits request, VolumeInfoA* info,
                             TextConvCode code = textConvAnsi);
VolumeInfoBits getVolumeInfo(const wchar_t* path, VolumeInfoBits request, VolumeInfo* info,
                             TextConvCode code = textConvAnsi);

// The drive-type group from a GetDriveType value; returns the group's bits.
template <typename CharT>
VolumeInfoBits getDriveTypeFlags(BasicVolumeInfo<CharT>* info, uint32_t driveType);

// True when path lies on a drive that the system reports as removable or
// CD-ROM, or on a fixed drive whose storage bus is USB; false whenever that
// cannot be told.
bool isRemovablePath(const char* path);
bool isRemovablePath(const wchar_t* path);

// Walks every drive and mount point once. Start from a zeroed (default)
// enumerator; reset frees the volume list and starts over.
class DriveEnumerator {
 public:
  // Walk modes: decided on the first call from the running system, or given.
  static constexpr int32_t kModeUndecided = 0;
  static constexpr int32_t kModeNt = 1;    // the volume list (volumes.h)
  static constexpr int32_t kModeWin9x = 2; // the logical drives, letters only

  DriveEnumerator() = default;
  // Walks in the given mode whatever the running system; for callers and
  // tests that already know which walk they want.
  explicit DriveEnumerator(int32_t mode) : mode_(mode) {}
  ~DriveEnumerator() { reset(); }
  DriveEnumerator(const DriveEnumerator&) = delete;
  DriveEnumerator& operator=(const DriveEnumerator&) = delete;

  // Fills the next drive or mount point and returns its result bits (root,
  // device name, subst, the drive-type group); 0 at the end.
  VolumeInfoBits next(VolumeInfo* info, TextConvCode code = textConvAnsi);
  VolumeInfoBits next(VolumeInfoA* info, TextConvCode code = textConvAnsi);
  // Frees the volume list and zeroes the enumerator (the mode included).
  void reset();

 private:
  CAWNTVolumes* volumes_ = nullptr;  // NT mode
  uint32_t logicalDrives_ = 0;       // Windows 9x mode
  int32_t mode_ = 0;                 // 0 undecided, 1 NT family, 2 Windows 9x
  int32_t volumeIndex_ = 0;
  int32_t mountPointIndex_ = 0;
};
