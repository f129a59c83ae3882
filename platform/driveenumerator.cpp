/*
 * Walks the system's volumes one mount point per call and fills the caller's record with root,
 * device name and drive type. Both next() overloads run walkNext on the object's members, which
 * hold the position, so a walk goes on where the last call stopped. On NT it runs over a
 * CAWNTVolumes list built at the first call, on Windows 9x over the bits of the logical drive
 * mask. A result of 0 ends the walk, and reset() puts it back to the start.
 */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/text.h"
#include "base/textconv.h"
#include "base/textpattern.h"
#include "platform/devicecalls.h"
#include "platform/osinfo.h"
#include "platform/volumeinfo.h"
#include "platform/volumes.h"

namespace {

const uint32_t kRootUnits = 512;

// The walk's flags: drive letters without volume names are kept (network
// drives among them), and folder mount points inside volumes are looked for
// until none is new.
const VolumeListFlags kWalkFlags = kVolumesKeepNonLocal | kVolumesScanMountPoints;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Text that does not fit is cut to leave room for the terminator: 600 units for a field of 512
// keep 511.
void storeText(wchar_t* field, const wchar_t* text, size_t length, uint32_t units, TextConvCode) {
  if (length >= units) length = units - 1;
  memcpy(field, text, length * sizeof(wchar_t));
  field[length] = 0;
}

void storeText(char* field, const wchar_t* text, size_t length, uint32_t units,
               TextConvCode code) {
  field[0] = 0;
  if (length == 0) return;
  char* converted = wideToTextAlloc(text, int32_t(length), code, nullptr, 0, -1);
  if (converted) copyText(field, converted, units);
  free(converted);
}

// The returned bits tell which fields were written. Without a device path deviceName keeps its old
// content and kVolumeDeviceName is not set.
template <typename CharT>
VolumeInfoBits fillFromVolume(const CAWNTVolume& volume, const wchar_t* mountPoint,
                              size_t length, BasicVolumeInfo<CharT>* info, TextConvCode code) {
  storeText(info->root, mountPoint, length, kRootUnits, code);
  VolumeInfoBits bits = kVolumeRoot | kVolumeSubst;
  if (volume.devicePath[0]) {
    storeText(info->deviceName, volume.devicePath, textLength(volume.devicePath), kRootUnits,
              code);
    bits |= kVolumeDeviceName;
  }
  info->subst = volume.subst;
  return bits | getDriveTypeFlags(info, volume.driveType);
}

}  // namespace

// The two widths share one walk; the texts are stored in the caller's width.
template <typename CharT>
static VolumeInfoBits walkNext(CAWNTVolumes*& volumes, uint32_t& logicalDrives, int32_t& mode,
                               int32_t& volumeIndex, int32_t& mountPointIndex,
                               BasicVolumeInfo<CharT>* info, TextConvCode code) {
  if (!info) return 0;
  if (mode == DriveEnumerator::kModeUndecided) {
    mode = getOsInfo().isNt ? DriveEnumerator::kModeNt : DriveEnumerator::kModeWin9x;
  }
  const DeviceCalls& calls = deviceCalls();
  if (mode == DriveEnumerator::kModeWin9x) {
    // Bit 0 is A. With a mask of 0x0C the first call stops at index 2 for C and the next at 3 for
    // D.
    if (volumeIndex == 0 && logicalDrives == 0 && calls.GetLogicalDrives) {
      logicalDrives = calls.GetLogicalDrives();
    }
    for (; volumeIndex < 26; ++volumeIndex) {
      if (!(logicalDrives & (1u << volumeIndex))) continue;
      // Windows 9x has no wide drive functions: the letter asks in 8 bits.
      const char root[4] = {char('A' + volumeIndex), ':', '\\', 0};
      ++volumeIndex;
      const wchar_t letter[2] = {wchar_t(root[0]), L':'};
      storeText(info->root, letter, 2, kRootUnits, code);
      const uint32_t type = calls.GetDriveTypeA ? calls.GetDriveTypeA(root) : DRIVE_UNKNOWN;
      return kVolumeRoot | getDriveTypeFlags(info, type);
    }
    return 0;
  }
  if (mode != DriveEnumerator::kModeNt) return 0;
  // Built once and kept, so later calls index the same list until reset() deletes it.
  if (!volumes) {
    volumes = new (std::nothrow) CAWNTVolumes(kWalkFlags);
    if (!volumes) return 0;
  }
  const wchar_t nul[1] = {0};
  TextPieceList<wchar_t> mountPoints;
  while (volumeIndex >= 0 && unsigned(volumeIndex) < volumes->getCount()) {
    const CAWNTVolume& volume = *volumes->at(unsigned(volumeIndex));
    mountPoints.clear();
    // Passes over a volume that has no mount points, cannot be split or has none left.
    if (!volume.mountPoints.length ||
        !splitAtDelimiters<wchar_t>(mountPoints,
                                    {volume.mountPoints.data, int32_t(volume.mountPoints.length)},
                                    {nul, 1}, false) ||
        mountPointIndex < 0 || unsigned(mountPointIndex) >= mountPoints.getCount()) {
      ++volumeIndex;
      mountPointIndex = 0;
      continue;
    }
    const TextPiece piece = *mountPoints.at(unsigned(mountPointIndex));
    // The position moves on before the piece is used, so neither the return nor the skip of an
    // empty piece meets it again.
    if (unsigned(++mountPointIndex) >= mountPoints.getCount()) {
      ++volumeIndex;
      mountPointIndex = 0;
    }
    // "C:\" becomes "C:", the form the 9x branch stores too.
    size_t length = size_t(piece.length > 0 ? piece.length : 0);
    while (length > 0 && isSeparator(piece.text[length - 1])) --length;
    if (length == 0) continue;
    return fillFromVolume(volume, piece.text, length, info, code);
  }
  return 0;
}

VolumeInfoBits DriveEnumerator::next(VolumeInfo* info, TextConvCode code) {
  return walkNext(volumes_, logicalDrives_, mode_, volumeIndex_, mountPointIndex_, info, code);
}

VolumeInfoBits DriveEnumerator::next(VolumeInfoA* info, TextConvCode code) {
  return walkNext(volumes_, logicalDrives_, mode_, volumeIndex_, mountPointIndex_, info, code);
}

// With mode and mask cleared as well, the following next() asks the system afresh.
void DriveEnumerator::reset() {
  delete volumes_;
  volumes_ = nullptr;
  logicalDrives_ = 0;
  mode_ = kModeUndecided;
  volumeIndex_ = 0;
  mountPointIndex_ = 0;
}
