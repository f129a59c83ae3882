/*
 * Answers questions about the volume that holds a path: the root is found first, then each
 * requested group is filled by its own helper and reported through its result bits. The work is
 * written once as templates over the character type, with WidthCalls choosing the 8-bit or wide
 * system calls. When the caller's width is not the one the system is used with, the path is
 * converted, the query fills a record of the other width, and the answer is converted back. The
 * removable-media test uses the same query to find a device name, through which it may ask for the
 * bus type.
 */
#include "platform/volumeinfo.h"

#include <windows.h>
#include <winioctl.h>

#include <stdlib.h>
#include <string.h>

#include "base/format.h"
#include "base/text.h"
#include "platform/devicecalls.h"
#include "platform/file_internal.h"
#include "platform/osinfo.h"
#include "platform/paths.h"

namespace {

// These capacities match the text arrays of BasicVolumeInfo, 512 units for root and device name
// and 256 for label and file-system name, so both places must change together.
const uint32_t kRootUnits = 512;
const uint32_t kNameUnits = 256;
const DWORD kReadOnlyVolume = 0x80000;
// A storage device descriptor up to and including its bus type.
const DWORD kDescriptorBusTypeOffset = 28;
// The bus type is a 32-bit value at offset 28, so an answer must reach 28 + 4 = 32 bytes before it
// may be read.
const DWORD kDescriptorBytesWithBusType = 32;
const DWORD kDescriptorAnswerBytes = 551;
const uint32_t kBusTypeUsb = 7;

// One GetVolumeInformation call answers all of these, so asking for one of them may return the
// bits of the others too.
const VolumeInfoBits kVolumeInformationRequest = kVolumeFsType | kVolumeReadOnly |
                                                 kVolumeLabel | kVolumeMaxFileSize |
                                                 kVolumeMaxComponentLength | kVolumeFsName;


// The system calls of one text width.
template <typename CharT>
struct WidthCalls;

template <>
struct WidthCalls<char> {
  static auto volumePathName(const DeviceCalls& c) { return c.GetVolumePathNameA; }
  static auto driveType(const DeviceCalls& c) { return c.GetDriveTypeA; }
  static auto volumeInformation(const DeviceCalls& c) { return c.GetVolumeInformationA; }
  static bool hasVolumeName(const DeviceCalls& c) {
    return c.GetVolumeNameForVolumeMountPointA && c.GetVolumeNameForVolumeMountPointW;
  }
  static auto volumeName(const DeviceCalls& c) { return c.GetVolumeNameForVolumeMountPointA; }
  static auto freeSpaceEx(const DeviceCalls& c) { return c.GetDiskFreeSpaceExA; }
  static auto freeSpace(const DeviceCalls& c) { return c.GetDiskFreeSpaceA; }
  static DWORD fullPathName(const char* path, DWORD units, char* buffer) {
    return GetFullPathNameA(path, units, buffer, nullptr);
  }
  // formatPositional1 puts the drive letter in place of %1, giving for example \\.\C: for drive C.
  static const char* deviceFormat() { return "\\\\.\\%1:"; }
};

template <>
struct WidthCalls<wchar_t> {
  static auto volumePathName(const DeviceCalls& c) { return c.GetVolumePathNameW; }
  static auto driveType(const DeviceCalls& c) { return c.GetDriveTypeW; }
  static auto volumeInformation(const DeviceCalls& c) { return c.GetVolumeInformationW; }
  static bool hasVolumeName(const DeviceCalls& c) {
    return c.GetVolumeNameForVolumeMountPointA && c.GetVolumeNameForVolumeMountPointW;
  }
  static auto volumeName(const DeviceCalls& c) { return c.GetVolumeNameForVolumeMountPointW; }
  static auto freeSpaceEx(const DeviceCalls& c) { return c.GetDiskFreeSpaceExW; }
  static auto freeSpace(const DeviceCalls& c) { return c.GetDiskFreeSpaceW; }
  static DWORD fullPathName(const wchar_t* path, DWORD units, wchar_t* buffer) {
    return GetFullPathNameW(path, units, buffer, nullptr);
  }
  static const wchar_t* deviceFormat() { return L"\\\\.\\%1:"; }
};

template <typename CharT>
bool isSeparator(CharT c) {
  return c == CharT('\\') || c == CharT('/');
}

template <typename CharT>
bool startsWithNoCase(const CharT* text, const char* prefix) {
  // A text shorter than the prefix ends the loop too: its terminator differs from the prefix
  // character, so nothing is read past it.
  for (; *prefix; ++text, ++prefix) {
    if (toUpperChar(*text) != toUpperChar(CharT(static_cast<unsigned char>(*prefix)))) {
      return false;
    }
  }
  return true;
}

template <typename CharT>
uint32_t fsTypeOfName(const CharT* name) {
  // The order matters: FAT32 must be tested before FAT, which would match it as well. Names such
  // as FAT16 fall through to the plain FAT code. An unrecognised name gives 0, which the caller
  // takes as unknown.
  if (startsWithNoCase(name, "NTFS")) return 0x10;
  if (startsWithNoCase(name, "ReFS")) return 0x18;
  if (startsWithNoCase(name, "exFAT")) return 0x23;
  if (startsWithNoCase(name, "FAT32")) return 0x22;
  if (startsWithNoCase(name, "FAT")) return 0x21;
  return 0;
}

// The path with a final backslash, on the heap; null when memory runs out.
template <typename CharT>
CharT* copyWithBackslash(const CharT* path) {
  size_t length = textLength(path);
  // Two extra units: one for the backslash, one for the terminator. Without the backslash, "C:"
  // would mean the current folder of drive C rather than its root.
  CharT* copy = static_cast<CharT*>(malloc((length + 2) * sizeof(CharT)));
  if (!copy) return nullptr;
  memcpy(copy, path, length * sizeof(CharT));
  if (length == 0 || copy[length - 1] != CharT('\\')) copy[length++] = CharT('\\');
  copy[length] = 0;
  return copy;
}

template <typename CharT>
bool findRoot(const DeviceCalls& calls, const CharT* path, CharT* root) {
  using W = WidthCalls<CharT>;
  if (calls.GetVolumePathNameA && calls.GetVolumePathNameW &&
      W::volumePathName(calls)(path, root, kRootUnits)) {
    root[kRootUnits - 1] = 0;
    return true;
  }
  CharT full[kRootUnits];
  const DWORD units = W::fullPathName(path, kRootUnits, full);
  // A path that does not fit is reported by the size it needs, which is at least kRootUnits, and
  // the buffer is then not usable.
  if (units == 0 || units >= kRootUnits) return false;
  // Only drive paths get a root this way: D:\a\b gives D:\, while a network path fails and the
  // whole query returns 0.
  if (isAlphaChar(full[0]) && full[1] == CharT(':') && isSeparator(full[2])) {
    root[0] = full[0];
    root[1] = full[1];
    root[2] = full[2];
    root[3] = 0;
    return true;
  }
  return false;
}

template <typename CharT>
VolumeInfoBits fillVolumeInformation(const DeviceCalls& calls, const CharT* root,
                                     BasicVolumeInfo<CharT>* info) {
  using W = WidthCalls<CharT>;
  auto query = W::volumeInformation(calls);
  CharT label[kNameUnits] = {};
  CharT fsName[kNameUnits] = {};
  DWORD maxComponent = 0;
  DWORD fsFlags = 0;
  if (!query || !query(root, label, kNameUnits, nullptr, &maxComponent, &fsFlags, fsName,
                       kNameUnits)) {
    return 0;
  }
  label[kNameUnits - 1] = 0;
  fsName[kNameUnits - 1] = 0;
  copyText(info->label, label, kNameUnits);
  copyText(info->fsName, fsName, kNameUnits);
  info->maxComponentLength = maxComponent;
  VolumeInfoBits bits = kVolumeLabel | kVolumeMaxComponentLength | kVolumeFsName;
  info->fsType = fsTypeOfName(fsName);
  // Type and size limit are reported only for a known name; for any other, the caller still gets
  // the name through kVolumeFsName.
  if (info->fsType != 0) {
    const bool fat = info->fsType == 0x21 || info->fsType == 0x22;
    // FAT and FAT32 hold a file's size in 32 bits, so the limit is 4 GiB minus 1 byte. The other
    // known types get the all-ones value.
    info->maxFileSize = fat ? 0xFFFFFFFFull : ~0ull;
    bits |= kVolumeFsType | kVolumeMaxFileSize;
  }
  const OsInfo& os = getOsInfo();
  // On other systems the flag is not looked at and the bit stays clear, so a caller must test
  // kVolumeReadOnly before relying on readOnly.
  if (os.isNt && os.ntGeneration > 2) {
    info->readOnly = (fsFlags & kReadOnlyVolume) != 0;
    bits |= kVolumeReadOnly;
  }
  return bits;
}

template <typename CharT>
VolumeInfoBits fillDeviceName(const DeviceCalls& calls, const CharT* root,
                              BasicVolumeInfo<CharT>* info) {
  using W = WidthCalls<CharT>;
  if (!getOsInfo().isNt) return 0;
  if (W::hasVolumeName(calls)) {
    CharT name[kRootUnits] = {};
    if (W::volumeName(calls)(root, name, kRootUnits)) {
      name[kRootUnits - 1] = 0;
      size_t length = textLength(name);
      // With its final backslash the name would mean the root folder; without it CreateFile opens
      // the volume itself, as isRemovablePath needs.
      if (length > 0 && isSeparator(name[length - 1])) name[--length] = 0;
      if (length < 2) return 0;
      copyText(info->deviceName, name, kRootUnits);
      return kVolumeDeviceName;
    }
  }
  // When no volume name can be had, only a drive-letter root can still be given a device name.
  if (getPathKind(root) != kPathDrive) return 0;
  const CharT letter = toUpperChar(root[0]);
  if (formatPositional1(info->deviceName, kRootUnits, W::deviceFormat(), FormatArg(letter)) <= 0) {
    info->deviceName[0] = 0;
    return 0;
  }
  return kVolumeDeviceName;
}

template <typename CharT>
VolumeInfoBits fillSizes(const DeviceCalls& calls, const CharT* root,
                         BasicVolumeInfo<CharT>* info) {
  using W = WidthCalls<CharT>;
  if (calls.GetDiskFreeSpaceExA && calls.GetDiskFreeSpaceExW) {
    ULARGE_INTEGER caller, total, totalFree;
    if (W::freeSpaceEx(calls)(root, &caller, &total, &totalFree)) {
      info->callerFreeBytes = caller.QuadPart;
      info->totalBytes = total.QuadPart;
      info->totalFreeBytes = totalFree.QuadPart;
      return kVolumeSizes;
    }
  }
  if (calls.GetDiskFreeSpaceA && calls.GetDiskFreeSpaceW) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (W::freeSpace(calls)(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                            &totalClusters)) {
      // Widening before multiplying keeps the product in 64 bits: 64 sectors of 512 bytes make a
      // cluster of 32768 bytes, and 200000 of those are 6553600000 bytes, more than 32 bits hold.
      const uint64_t cluster = uint64_t(sectorsPerCluster) * bytesPerSector;
      info->totalBytes = uint64_t(totalClusters) * cluster;
      info->totalFreeBytes = uint64_t(freeClusters) * cluster;
      // The older call has no separate figure for the caller, so the total free space is given for
      // both.
      info->callerFreeBytes = info->totalFreeBytes;
      return kVolumeSizes;
    }
  }
  return 0;
}

template <typename CharT>
VolumeInfoBits collectVolumeInfo(const CharT* path, VolumeInfoBits request,
                                 BasicVolumeInfo<CharT>* info) {
  if (!path || !*path || request == 0 || !info) return 0;
  // An empty floppy or card reader must not ask the user anything.
  QuietErrorMode quiet;
  CharT* copy = copyWithBackslash(path);
  if (!copy) return 0;
  const DeviceCalls& calls = deviceCalls();
  VolumeInfoBits bits = 0;
  CharT* root = info->root;
  // The helpers below need the root with its final separator, so that is cut off only after they
  // have run: the caller sees C: and the system calls see C:\.
  if (findRoot(calls, copy, root)) {
    bits |= kVolumeRoot;
    if (request & kVolumeDriveTypeGroup) {
      auto driveType = WidthCalls<CharT>::driveType(calls);
      // Without the call the type counts as unknown, which getDriveTypeFlags reports as removable.
      bits |= getDriveTypeFlags(info, driveType ? driveType(root) : DRIVE_UNKNOWN);
    }
    if (request & kVolumeRemovableMedia) {
      // isRemovablePath calls getVolumeInfo again but asks only for root and device name, so the
      // recursion ends there.
      info->removableMedia = isRemovablePath(root);
      bits |= kVolumeRemovableMedia;
    }
    if (request & kVolumeInformationRequest) bits |= fillVolumeInformation(calls, root, info);
    if (request & kVolumeDeviceName) bits |= fillDeviceName(calls, root, info);
    if (request & kVolumeSizes) bits |= fillSizes(calls, root, info);
    size_t length = textLength(root);
    while (length > 0 && isSeparator(root[length - 1])) root[--length] = 0;
  } else {
    root[0] = 0;
  }
  free(copy);
  return bits;
}

// Copies a converted text into a field of units capacity; empty when it does
// not convert.
void storeConverted(char* field, const wchar_t* text, uint32_t units, TextConvCode code) {
  field[0] = 0;
  if (!*text) return;
  char* converted = wideToTextAlloc(text, -1, code, nullptr, 0, -1);
  if (converted) copyText(field, converted, units);
  free(converted);
}

void storeConverted(wchar_t* field, const char* text, uint32_t units, TextConvCode code) {
  field[0] = 0;
  if (!*text) return;
  wchar_t* converted = textToWideAlloc(text, -1, code, nullptr, 0, -1);
  if (converted) copyText(field, converted, units);
  free(converted);
}

// Moves every field of one width's record into the other's.
template <typename To, typename From>
void convertRecord(const BasicVolumeInfo<From>& from, BasicVolumeInfo<To>* to, TextConvCode code) {
  // Every field is written, also those that were not asked for, so earlier contents of the
  // caller's record do not survive.
  to->fsType = from.fsType;
  to->readOnly = from.readOnly;
  to->removable = from.removable;
  to->removableMedia = from.removableMedia;
  to->remote = from.remote;
  to->floppy = from.floppy;
  to->cdrom = from.cdrom;
  to->subst = from.subst;
  to->maxComponentLength = from.maxComponentLength;
  to->maxFileSize = from.maxFileSize;
  to->totalBytes = from.totalBytes;
  to->totalFreeBytes = from.totalFreeBytes;
  to->callerFreeBytes = from.callerFreeBytes;
  storeConverted(to->root, from.root, kRootUnits, code);
  storeConverted(to->deviceName, from.deviceName, kRootUnits, code);
  storeConverted(to->label, from.label, kNameUnits, code);
  storeConverted(to->fsName, from.fsName, kNameUnits, code);
}

// Runs the query in the other width and brings the answer back.
template <typename Other, typename CharT>
VolumeInfoBits collectInOtherWidth(const CharT* path, VolumeInfoBits request,
                                   BasicVolumeInfo<CharT>* info, TextConvCode conversionCode) {
  Other* converted = nullptr;
  if constexpr (sizeof(Other) == sizeof(wchar_t)) {
    converted = textToWideAlloc(path, -1, conversionCode, nullptr, 0, -1);
  } else {
    converted = wideToTextAlloc(path, -1, conversionCode, nullptr, 0, -1);
  }
  if (!converted) return 0;
  // Zeroed, because convertRecord later copies back even the fields that the query did not fill.
  BasicVolumeInfo<Other>* other =
      static_cast<BasicVolumeInfo<Other>*>(calloc(1, sizeof(BasicVolumeInfo<Other>)));
  VolumeInfoBits bits = 0;
  if (other) {
    bits = collectVolumeInfo(converted, request, other);
    // With no result bits the caller's record is left untouched.
    if (bits != 0) convertRecord(*other, info, conversionCode);
    free(other);
  }
  free(converted);
  return bits;
}

}  // namespace

template <typename CharT>
VolumeInfoBits getDriveTypeFlags(BasicVolumeInfo<CharT>* info, uint32_t driveType) {
  info->removable = driveType == DRIVE_UNKNOWN || driveType == DRIVE_NO_ROOT_DIR ||
                    driveType == DRIVE_REMOVABLE || driveType == DRIVE_CDROM;
  info->cdrom = driveType == DRIVE_CDROM;
  info->remote = driveType == DRIVE_REMOTE;
  // The root must already be in the record, since its first two characters decide the floppy flag:
  // a removable drive at A: or B: counts as a floppy, a USB stick at E: does not.
  const CharT letter = toUpperChar(info->root[0]);
  info->floppy = driveType == DRIVE_REMOVABLE && (letter == CharT('A') || letter == CharT('B')) &&
                 info->root[1] == CharT(':');
  return kVolumeDriveTypeGroup;
}

// The body of the template is defined here and only declared in the header, so both widths are
// instantiated for callers elsewhere.
template VolumeInfoBits getDriveTypeFlags<char>(VolumeInfoA*, uint32_t);
template VolumeInfoBits getDriveTypeFlags<wchar_t>(VolumeInfo*, uint32_t);

VolumeInfoBits getVolumeInfo(const wchar_t* path, VolumeInfoBits request, VolumeInfo* info,
                             TextConvCode code) {
  if (!path || !*path || request == 0 || !info) return 0;
  if (getOsInfo().unicodeApi) return collectVolumeInfo(path, request, info);
  (void)code;
  // Without the wide functions the system speaks its ANSI code page.
  return collectInOtherWidth<char>(path, request, info, textConvAnsi);
}

VolumeInfoBits getVolumeInfo(const char* path, VolumeInfoBits request, VolumeInfoA* info,
                             TextConvCode code) {
  if (!path || !*path || request == 0 || !info) return 0;
  if (!getOsInfo().unicodeApi) return collectVolumeInfo(path, request, info);
  // The wide functions see every name as the system has it; the caller's
  // code decides how the texts are given and returned.
  return collectInOtherWidth<wchar_t>(path, request, info, code);
}

bool isRemovablePath(const wchar_t* path) {
  // The drive type and the device are both asked for through wide calls, so without those the
  // answer is false.
  if (!path || !getOsInfo().unicodeApi) return false;
  VolumeInfo* info = static_cast<VolumeInfo*>(calloc(1, sizeof(VolumeInfo)));
  if (!info) return false;
  const VolumeInfoBits bits = getVolumeInfo(path, kVolumeRoot | kVolumeDeviceName, info);
  const DeviceCalls& calls = deviceCalls();
  bool askBus = true;
  bool removable = false;
  if (bits & kVolumeRoot) {
    // One unit more than the field, since the backslash that getVolumeInfo cut off is put back: a
    // root of 511 units takes 513 with backslash and terminator.
    wchar_t root[kRootUnits + 1];
    copyText(root, info->root, kRootUnits);
    size_t length = textLength(root);
    if (length == 0 || root[length - 1] != L'\\') {
      root[length++] = L'\\';
      root[length] = 0;
    }
    const UINT type = calls.GetDriveTypeW ? calls.GetDriveTypeW(root) : DRIVE_UNKNOWN;
    if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) removable = true;
    // Only a fixed drive leads to the bus question: a USB hard disk usually reports itself as
    // fixed, while removable and CD-ROM drives are already settled and network drives have no
    // local bus.
    askBus = type == DRIVE_FIXED;
  }
  if (askBus && !removable && (bits & kVolumeDeviceName)) {
    // Access 0 is enough for the storage property and needs no
    // administrator rights, so ordinary users see their USB disks too.
    HANDLE device = calls.CreateFileW(info->deviceName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      const DWORD query[3] = {0, 0, 0};  // device property, standard query
      uint8_t answer[kDescriptorAnswerBytes] = {};
      DWORD returned = 0;
      const BOOL answered =
          calls.DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, const_cast<DWORD*>(query),
                                sizeof(query), answer, sizeof(answer), &returned, nullptr);
      CloseHandle(device);
      // A failed or short answer leaves removable false, the result for whatever cannot be told.
      if (answered && returned >= kDescriptorBytesWithBusType) {
        uint32_t busType;
        memcpy(&busType, answer + kDescriptorBusTypeOffset, sizeof(busType));
        removable = busType == kBusTypeUsb;
      }
    }
  }
  free(info);
  return removable;
}

bool isRemovablePath(const char* path) {
  if (!path || !getOsInfo().unicodeApi) return false;
  wchar_t* wide = textToWideAlloc(path, -1, textConvAnsi, nullptr, 0, -1);
  if (!wide) return false;
  const bool removable = isRemovablePath(wide);
  free(wide);
  return removable;
}
