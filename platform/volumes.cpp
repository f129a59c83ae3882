/*
 * Builds a list of the system's volumes and translates between NT and Win32 path names. The
 * constructor runs the steps that the flags choose: system volumes are listed first, drive letters
 * and folder mount points are matched to them, and NT device names are resolved through symbolic
 * links. Duplicates, substituted drives and page files come last, because they rely on the filled
 * records. A list may hold records, name checksums or both. The free functions share the link
 * reading and prefix comparison, and also cover permanent NT links, mount-manager requests and
 * driver loading.
 */
#include "platform/volumes.h"

#include <windows.h>
#include <winternl.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/crc.h"
#include "base/text.h"
#include "platform/devicecalls.h"
#include "platform/file_internal.h"
#include "platform/dllapi.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/textcompare.h"

namespace {

const uint32_t kNameUnits = 256;
// The volume path names of one volume: the buffer grows to what the system
// asks for, but a volume with more paths than this is taken as broken.
const DWORD kMaxPathNamesUnits = 65536;
// Entries "HarddiskVolumeShadowCopyN" are snapshots, not volumes; every real
// "HarddiskVolumeN" name is shorter.
const uint32_t kMaxNativeVolumeNameUnits = 24;
// A symbolic-link chain longer than this is taken as a loop that the
// checksums did not catch.
const int kMaxLinkSteps = 64;

const NTSTATUS kStatusUnsuccessful = NTSTATUS(0xC0000001L);
const NTSTATUS kStatusNotImplemented = NTSTATUS(0xC0000002L);
const NTSTATUS kStatusInvalidParameter = NTSTATUS(0xC000000DL);
const NTSTATUS kStatusNameTooLong = NTSTATUS(0xC0000106L);
const ACCESS_MASK kSymbolicLinkAllAccess = 0xF0001;
const ACCESS_MASK kDirectoryQuery = 0x20001;  // READ_CONTROL | DIRECTORY_QUERY
const ACCESS_MASK kDeleteAccess = 0x10000;
const uint32_t kMaxUnicodeStringUnits = 0xFFFE / sizeof(wchar_t);

// Indexed by the kind passed to mountManagerControl, whose range check follows the size of this
// table. The order is therefore part of the interface.
const DWORD kMountManagerControlCodes[] = {0x6DC000, 0x6DC004, 0x6D402C};
const uint32_t kDeletePointsAnswerBytes = 32768;

const wchar_t kMemoryManagementKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
const DWORD kPageFileValueBytes = 1024;
// A captured run of non-blanks, blanks, digits, blanks, digits: the path of
// a "path minimum maximum" line.
const wchar_t kPagingFilePattern[] = {0x1A, 0x02, 0x03, 0x02, 0x03, 0};


uint32_t crcOfText(const wchar_t* text, size_t units) {
  // The checksum covers the bytes as spelled, without the terminator, so upper and lower case
  // count as different.
  CACrc32 crc;
  return crc.update(text, units * sizeof(wchar_t));
}

bool equalNoCase(const wchar_t* a, const wchar_t* b) { return compareTextNoCase(a, b) == 0; }

// True when text begins with prefix of prefixLength units, ignoring case.
bool beginsNoCase(const wchar_t* text, const wchar_t* prefix, size_t prefixLength) {
  // The bounded length is checked first, so the comparison does not run past the end of a shorter
  // text. An empty prefix matches any text.
  if (textLengthBounded(text, prefixLength) < prefixLength) return false;
  return prefixLength == 0 || compareTextNoCase(text, prefix, prefixLength) == 0;
}

bool beginsNoCase(const wchar_t* text, const wchar_t* prefix) {
  return beginsNoCase(text, prefix, textLength(prefix));
}

// Copies text of length units with a terminator; false, leaving an empty
// text, when it does not fit.
bool copyCounted(wchar_t* buffer, uint32_t capacity, const wchar_t* text, size_t length) {
  if (capacity == 0) return false;
  // A length equal to the capacity is refused as well, since the terminator needs a unit: 255
  // units fit a buffer of 256, 256 do not.
  if (length >= capacity) {
    buffer[0] = 0;
    return false;
  }
  memmove(buffer, text, length * sizeof(wchar_t));
  buffer[length] = 0;
  return true;
}

// --- Text lists ----------------------------------------------------------------

// Inserts text (length units) with its terminator in front of the list or
// at its end.
bool listInsert(VolumeTextList& list, const wchar_t* text, size_t length, bool front) {
  const uint64_t needed = uint64_t(list.length) + length + 1;
  if (needed > 0x3FFFFFFF) return false;
  if (needed > list.capacity) {
    // Room doubles from 64 units: a list that needs 150 gets 256. When realloc fails, the list
    // keeps its old buffer unchanged. The text must not lie in this same list, since realloc may
    // move it.
    uint64_t capacity = list.capacity ? list.capacity : 64;
    while (capacity < needed) capacity *= 2;
    wchar_t* grown =
        static_cast<wchar_t*>(realloc(list.data, size_t(capacity) * sizeof(wchar_t)));
    if (!grown) return false;
    list.data = grown;
    list.capacity = uint32_t(capacity);
  }
  wchar_t* at = front ? list.data : list.data + list.length;
  if (front) memmove(list.data + length + 1, list.data, list.length * sizeof(wchar_t));
  memcpy(at, text, length * sizeof(wchar_t));
  at[length] = 0;
  list.length = uint32_t(needed);
  return true;
}

// Walks the texts of a list: each call gives the next one and its length.
class ListWalker {
 public:
  // Only a reference is kept, so the list must outlive the walker and must not change during the
  // walk.
  explicit ListWalker(const VolumeTextList& list) : list_(list) {}
  bool next(const wchar_t** text, size_t* length) {
    if (list_.data == nullptr || position_ >= list_.length) return false;
    const wchar_t* start = list_.data + position_;
    // The end of the list stops the count just as a terminator does; position_ then steps over the
    // terminator to the next text.
    size_t units = 0;
    while (position_ + units < list_.length && start[units] != 0) ++units;
    position_ += uint32_t(units) + 1;
    *text = start;
    *length = units;
    return true;
  }

 private:
  const VolumeTextList& list_;
  uint32_t position_ = 0;
};

const wchar_t* firstMountPoint(const CAWNTVolume& record) {
  // Drive roots are inserted at the front, so this is a drive root whenever the volume has one.
  // The pointer is good until the list changes.
  return record.mountPoints.length ? record.mountPoints.data : nullptr;
}

// --- NT directory walk -----------------------------------------------------------

// Calls visit(name, units, context) for every entry of the NT directory
// until it returns false. False when the directory cannot be opened.
template <class Visit>
bool forEachNtDirectoryEntry(const wchar_t* directory, Visit visit) {
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk()) return false;
  HANDLE handle;
  if (!NT_SUCCESS(openNtObject(&handle, nt.NtOpenDirectoryObject, directory, kDirectoryQuery))) {
    return false;
  }
  // One entry at a time: two counted strings and their texts.
  alignas(8) uint8_t buffer[512];
  ULONG context = 0;
  // The first query restarts the scan; later ones go on from the position kept in context.
  for (bool first = true;; first = false) {
    ULONG returned = 0;
    const NTSTATUS status = nt.NtQueryDirectoryObject(handle, buffer, sizeof buffer, TRUE,
                                                      first ? TRUE : FALSE, &context, &returned);
    // Also the end of the entries (STATUS_NO_MORE_ENTRIES is a warning), and
    // an entry too large for the buffer, which the query cannot step over.
    if (!NT_SUCCESS(status)) break;
    UNICODE_STRING name;
    // An entry begins with the counted string of its name, whose text lies in buffer too. The next
    // query overwrites it, so visit must copy what it keeps. Length is in bytes and is halved to
    // give units.
    memcpy(&name, buffer, sizeof name);
    if (name.Buffer == nullptr) continue;
    if (!visit(name.Buffer, size_t(name.Length / sizeof(wchar_t)))) break;
  }
  nt.NtClose(handle);
  return true;
}

// Reads the target of an NT symbolic link into buffer; false (empty
// buffer) when it is no link or cannot be read.
bool readLink(const wchar_t* name, wchar_t* buffer, uint32_t capacity) {
  return queryNtSymbolicLink(name, buffer, capacity);
}

}  // namespace

// --- Records ---------------------------------------------------------------------

void CAWNTVolume::clearLists() {
  free(mountPoints.data);
  free(pageFiles.data);
  mountPoints = {};
  pageFiles = {};
}

// --- The list --------------------------------------------------------------------

CAWNTVolumes::CAWNTVolumes(VolumeListFlags flags) : flags_(flags) { build(); }

CAWNTVolumes::~CAWNTVolumes() {
  for (unsigned i = 0; i < count; ++i) data[i].clearLists();
}

void CAWNTVolumes::logMessage(const wchar_t*) {}
void CAWNTVolumes::logMessage(const wchar_t*, const FormatArg&) {}
void CAWNTVolumes::logMessage(const wchar_t*, const FormatArg&, const FormatArg&) {}
void CAWNTVolumes::onMountPointDropped(const wchar_t*, const wchar_t*) {}

void CAWNTVolumes::build() {
  const bool records = !(flags_ & kVolumesNoRecords);
  if (!records && !(flags_ & kVolumesChecksums)) return;
  // System volumes come first, so that a drive letter found next joins the record of its volume
  // instead of starting one of its own.
  enumerateSystemVolumes();
  enumerateLogicalDrives();
  if (records) {
    if (flags_ & kVolumesScanMountPoints) {
      // A pass can give a first mount point to a record that it has already stepped over, so
      // passes repeat until one hands on nothing. The scanned flag keeps a record from being
      // searched twice, which lets the loop end.
      while (scanExtraMountPoints() != 0) {
      }
    }
    // NT names must be known before the native scan, which leaves out devices already listed, and
    // before the two removal steps, which compare them or test their form.
    for (unsigned i = 0; i < count; ++i) resolveNtNames(at(i));
  }
  if (flags_ & kVolumesNativeVolumes) scanNativeVolumes();
  if (records) {
    removeInvalidMountPoints();
    removeSubstDrives();
    // Page files are stored in the record that fits them best, so this waits until no more records
    // are merged or removed.
    if (flags_ & kVolumesPageFiles) detectPageFiles();
  }
}

void CAWNTVolumes::addChecksum(const wchar_t* name) {
  if (!(flags_ & kVolumesChecksums)) return;
  const uint32_t crc = crcOfText(name, textLength(name));
  checksums_.addUnique(&crc);
}

CAWNTVolume* CAWNTVolumes::appendRecord() {
  // insertGap raises count, so the new record is the last one. The array may move, so pointers to
  // other records are not to be used afterwards.
  if (!insertGap(count, 1)) return nullptr;
  CAWNTVolume* record = at(count - 1);
  // Zeroed memory is the empty record: empty texts, null lists and cleared flags, which listInsert
  // and clearLists rely on.
  memset(record, 0, sizeof *record);
  return record;
}

void CAWNTVolumes::removeRecord(unsigned index) {
  // The lists are freed while the index still names this record. Later records then move down one
  // place, so a loop that removes must look at the same index again.
  at(index)->clearLists();
  remove(index, 1);
}

int32_t CAWNTVolumes::findByNtDeviceName(const wchar_t* name, unsigned except) const {
  // Records without a resolved name all have an empty one and must not be taken for the same
  // device. Passing count as except leaves out no record.
  if (!name[0]) return -1;
  for (unsigned i = 0; i < count; ++i) {
    if (i != except && equalNoCase(data[i].ntDeviceName, name)) return int32_t(i);
  }
  return -1;
}

void CAWNTVolumes::enumerateSystemVolumes() {
  const CW2KVolumeApi& api = getVolumeApi();
  if (!api.isOk()) return;
  const CWXPVolumeApi& xp = getXpVolumeApi();
  const DeviceCalls& calls = deviceCalls();
  wchar_t name[kNameUnits];
  HANDLE search = api.FindFirstVolumeW(name, kNameUnits);
  if (search == INVALID_HANDLE_VALUE) return;
  // One buffer serves all volumes and only grows; it is freed once, after the search.
  wchar_t* paths = nullptr;
  DWORD pathUnits = 0;
  do {
    name[kNameUnits - 1] = 0;
    // In this loop continue still reaches the condition at the bottom, so a skipped name leads on
    // to the next volume.
    if (!name[0]) continue;
    addChecksum(name);
    CAWNTVolume* record = nullptr;
    if (!(flags_ & kVolumesNoRecords)) {
      record = appendRecord();
      if (!record) continue;
      copyText(record->volumeName, name, kNameUnits);
    }
    if (xp.isOk()) {
      // Starts with 256 units, or with what an earlier volume needed. If the system asks for 700,
      // the second round grows the buffer to 700 and asks again.
      DWORD wanted = pathUnits < kNameUnits ? kNameUnits : pathUnits;
      bool listed = false;
      while (wanted <= kMaxPathNamesUnits) {
        if (wanted > pathUnits) {
          wchar_t* grown = static_cast<wchar_t*>(realloc(paths, wanted * sizeof(wchar_t)));
          if (!grown) break;
          paths = grown;
          pathUnits = wanted;
        }
        DWORD needed = 0;
        if (xp.GetVolumePathNamesForVolumeNameW(name, paths, pathUnits, &needed)) {
          listed = true;
          break;
        }
        // A different error ends the attempt, and so does a needed size that the buffer already
        // has, which would otherwise repeat the same call forever.
        if (GetLastError() != ERROR_MORE_DATA || needed <= pathUnits) break;
        wanted = needed;
      }
      if (listed) {
        // The answer ends with an empty text; stay inside the buffer anyway.
        paths[pathUnits - 1] = 0;
        for (const wchar_t* path = paths; path < paths + pathUnits && *path;
             path += textLength(path) + 1) {
          addChecksum(path);
          if (record) addMountPointToVolume(record, path, false);
        }
      }
    }
    if (record && record->driveType == 0 && calls.GetDriveTypeW) {
      const wchar_t* first = firstMountPoint(*record);
      record->driveType = calls.GetDriveTypeW(first ? first : record->volumeName);
    }
  } while (api.FindNextVolumeW(search, name, kNameUnits));
  api.FindVolumeClose(search);
  free(paths);
}

void CAWNTVolumes::enumerateLogicalDrives() {
  const DeviceCalls& calls = deviceCalls();
  if (!calls.GetLogicalDrives) return;
  const DWORD drives = calls.GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if (!(drives & (1u << letter))) continue;
    const wchar_t root[4] = {wchar_t(L'A' + letter), L':', L'\\', 0};
    addChecksum(root);
    // A letter of a listed volume is normally found there already and adds nothing; what this
    // brings in are drives that the volume search does not give, such as substituted ones.
    if (!(flags_ & kVolumesNoRecords)) addMountPoint(root);
  }
}

bool CAWNTVolumes::addMountPoint(const wchar_t* path) {
  if (!path || !path[0]) return false;
  const DeviceCalls& calls = deviceCalls();
  const bool driveRoot = isDriveRootPath(path);
  const uint32_t type = calls.GetDriveTypeW ? calls.GetDriveTypeW(path) : DRIVE_UNKNOWN;
  wchar_t name[kNameUnits] = {};
  if (type != DRIVE_REMOTE && getVolumeApi().isOk() && calls.GetVolumeNameForVolumeMountPointW) {
    BOOL named;
    {
      QuietErrorMode quiet;
      named = calls.GetVolumeNameForVolumeMountPointW(path, name, kNameUnits);
    }
    name[kNameUnits - 1] = 0;
    if (!named) {
      name[0] = 0;
      // A record that already lists the path knows its volume.
      for (unsigned i = 0; i < count; ++i) {
        if (data[i].volumeName[0] && findMountPoint(&data[i], kMountPointEqual, path).text) {
          copyText(name, data[i].volumeName, kNameUnits);
          break;
        }
      }
    }
  }
  // A folder is a mount point only through its volume, so without a volume name it has nothing to
  // belong to. A drive root can stand alone.
  if (!driveRoot && !name[0]) {
    onMountPointDropped(path, nullptr);
    return false;
  }
  // A root without volume name whose type is network, unknown or rootless is left out unless the
  // caller asked for such drives.
  if (!name[0] && !isLocalDriveType(type) && !(flags_ & kVolumesKeepNonLocal)) return false;
  CAWNTVolume* record = nullptr;
  if (name[0]) {
    for (unsigned i = 0; i < count && !record; ++i) {
      if (equalNoCase(data[i].volumeName, name)) record = at(i);
    }
  }
  if (!record) {
    record = appendRecord();
    if (!record) return false;
    copyText(record->volumeName, name, kNameUnits);
    // Marks a volume name that the mount-point call gave but the volume search did not.
    // removeInvalidMountPoints later merges, repairs or removes such a record.
    record->unlisted = name[0] != 0;
  }
  record->driveType = type;
  return addMountPointToVolume(record, path, false);
}

bool CAWNTVolumes::addMountPointToVolume(CAWNTVolume* record, const wchar_t* path,
                                         bool merged) {
  if (!record || !path) return false;
  // Adding a path again succeeds without a second entry, so the same root may arrive from several
  // sources.
  if (findMountPoint(record, kMountPointEqual, path).text) return true;
  const bool driveRoot = isDriveRootPath(path);
  if (!listInsert(record->mountPoints, path, textLength(path), driveRoot)) return false;
  if (driveRoot) record->hasDriveRoot = true;
  if (merged) record->merged = true;
  return true;
}

TextPiece CAWNTVolumes::findMountPoint(const CAWNTVolume* record, int mode,
                                       const wchar_t* path) {
  TextPiece found = {nullptr, 0};
  if (!record || !path) return found;
  const size_t pathLength = textLength(path);
  ListWalker walker(record->mountPoints);
  const wchar_t* text;
  size_t length;
  while (walker.next(&text, &length)) {
    if (length == 0) continue;
    if (mode == kMountPointEqual) {
      if (length == pathLength && beginsNoCase(path, text, length)) {
        return {text, int32_t(length)};
      }
    } else if (length <= pathLength && int32_t(length) > found.length &&
               beginsNoCase(path, text, length)) {
      found = {text, int32_t(length)};
    }
  }
  return found;
}

uint32_t CAWNTVolumes::scanExtraMountPoints() {
  const CW2KVolumeApi& api = getVolumeApi();
  if (!api.isOk()) return 0;
  uint32_t handedOn = 0;
  wchar_t volumeName[kNameUnits];
  wchar_t path[kNameUnits];
  // addMountPoint may append records and move the array: work by index.
  for (unsigned i = 0; i < count; ++i) {
    CAWNTVolume* record = at(i);
    // The search needs a volume name, and full paths need a mount point to start from. A record
    // lacking one is not marked, so a later pass can still take it up.
    if (record->scanned || !record->volumeName[0] || !record->mountPoints.length) continue;
    if (!(flags_ & kVolumesScanAllTypes) && record->driveType != DRIVE_FIXED &&
        record->driveType != DRIVE_RAMDISK) {
      continue;
    }
    // Set before the search, so a record whose search fails is not tried again in the next pass.
    record->scanned = true;
    copyText(volumeName, record->volumeName, kNameUnits);
    const size_t baseLength = textLength(record->mountPoints.data);
    if (baseLength + 1 >= kNameUnits) continue;
    memcpy(path, record->mountPoints.data, baseLength * sizeof(wchar_t));
    wchar_t* relative = path + baseLength;
    const DWORD room = DWORD(kNameUnits - baseLength);
    QuietErrorMode quiet;
    HANDLE search = api.FindFirstVolumeMountPointW(volumeName, relative, room);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      path[kNameUnits - 1] = 0;
      if (!relative[0]) continue;
      addMountPoint(path);
      ++handedOn;
    } while (api.FindNextVolumeMountPointW(search, relative, room));
    api.FindVolumeMountPointClose(search);
  }
  return handedOn;
}

void CAWNTVolumes::resolveNtNames(CAWNTVolume* record) {
  if (!record) return;
  // removeInvalidMountPoints runs this a second time after clearing the volume name, so the path
  // made from the old name must go first.
  record->devicePath[0] = 0;
  const size_t nameLength = textLength(record->volumeName);
  const wchar_t* first = firstMountPoint(*record);
  if (nameLength > 0) {
    // Without the final backslash the name stands for the volume itself, not its root folder.
    const size_t cut = record->volumeName[nameLength - 1] == L'\\' ? nameLength - 1 : nameLength;
    copyCounted(record->devicePath, kNameUnits, record->volumeName, cut);
  } else if (isLocalDriveType(record->driveType) && first && isDriveRootPath(first)) {
    const wchar_t device[7] = {L'\\', L'\\', L'.', L'\\', first[0], L':', 0};
    copyText(record->devicePath, device, kNameUnits);
  }
  if (record->devicePath[0]) {
    // The NT form of the same name ("\??\Volume{...}", "\??\X:"), made in a
    // copy: devicePath itself must keep opening the volume from Win32.
    wchar_t link[kNameUnits];
    copyText(link, record->devicePath, kNameUnits);
    if (textLength(link) >= 3) link[1] = link[2] = L'?';
    readLink(link, record->ntDeviceName, kNameUnits);
  }
  if (!record->ntDeviceName[0]) return;
  // Follow further links; a target met before on this chain ends the walk.
  uint32_t seen[kMaxLinkSteps + 1];
  int seenCount = 0;
  // The starting name counts as seen, so a chain leading back to it stops too. seen has one place
  // more than kMaxLinkSteps, and the loop test keeps the writes inside it.
  seen[seenCount++] = crcOfText(record->ntDeviceName, textLength(record->ntDeviceName));
  wchar_t target[kNameUnits];
  // The target gets a buffer of its own: a failed read empties the buffer, while the last name
  // reached must stay in ntDeviceName.
  while (seenCount <= kMaxLinkSteps && readLink(record->ntDeviceName, target, kNameUnits) &&
         target[0]) {
    const uint32_t crc = crcOfText(target, textLength(target));
    bool met = false;
    for (int i = 0; i < seenCount && !met; ++i) met = seen[i] == crc;
    if (met) break;
    seen[seenCount++] = crc;
    copyText(record->ntDeviceName, target, kNameUnits);
  }
}

void CAWNTVolumes::scanNativeVolumes() {
  static const wchar_t kPrefix[] = L"HarddiskVolume";
  const size_t prefixLength = textLength(kPrefix);
  // Entry names come with a length and are not taken to be terminated, so the length is tested
  // before comparing and the copy adds a terminator. HarddiskVolume3 has 15 units and passes;
  // HarddiskVolumeShadowCopy1 has 25 and is stepped over.
  forEachNtDirectoryEntry(L"\\Device", [&](const wchar_t* name, size_t length) {
    if (length >= kMaxNativeVolumeNameUnits || length < prefixLength ||
        compareTextNoCase(name, kPrefix, prefixLength) != 0) {
      return true;
    }
    wchar_t device[kNameUnits] = L"\\Device\\";
    const size_t start = textLength(device);
    memcpy(device + start, name, length * sizeof(wchar_t));
    device[start + length] = 0;
    addChecksum(device);
    if (flags_ & kVolumesNoRecords) return true;
    if (findByNtDeviceName(device, count) >= 0) return true;
    // Only the NT name is known for such a record; its volume name, device path and mount points
    // stay empty.
    CAWNTVolume* record = appendRecord();
    if (record) copyText(record->ntDeviceName, device, kNameUnits);
    return true;
  });
}

void CAWNTVolumes::removeInvalidMountPoints() {
  for (unsigned i = 0; i < count;) {
    CAWNTVolume* record = at(i);
    // Two kinds of record may repeat a device already listed: one whose volume name the search did
    // not give, and one with mount points but no volume name.
    const bool doubtful =
        record->unlisted || (record->mountPoints.length && !record->volumeName[0]);
    const int32_t other = doubtful ? findByNtDeviceName(record->ntDeviceName, i) : -1;
    if (other >= 0) {
      // The same device under another name: every mount point moves over,
      // not only the first, or drive letters and folders would vanish.
      CAWNTVolume* keeper = at(unsigned(other));
      // Adding to the keeper may move its mount-point list but not the record array, so both
      // record pointers stay good during the walk.
      ListWalker walker(record->mountPoints);
      const wchar_t* text;
      size_t length;
      while (walker.next(&text, &length)) {
        if (length) addMountPointToVolume(keeper, text, true);
      }
      removeRecord(i);
      continue;
    }
    if (record->unlisted) {
      // With a drive root or a known device the record is still of use without its volume name,
      // which is cleared so that resolveNtNames can fall back to the drive letter. Otherwise
      // nothing is left to reach the volume by.
      if (record->hasDriveRoot || record->ntDeviceName[0]) {
        if (record->mountPoints.length) {
          logMessage(L"Removing invalid volume name %1 for mount-point %2, using non-volume "
                     L"access",
                     FormatArg(record->volumeName), FormatArg(record->mountPoints.data));
        }
        record->volumeName[0] = 0;
        resolveNtNames(record);
      } else {
        onMountPointDropped(record->mountPoints.data, record->volumeName);
        removeRecord(i);
        continue;
      }
    }
    ++i;
  }
}

void CAWNTVolumes::removeSubstDrives() {
  for (unsigned i = 0; i < count;) {
    CAWNTVolume* record = at(i);
    const wchar_t* n = record->ntDeviceName;
    // "\??\C:\folder" or "\??\UNC\server\share": a link into a path, not a
    // device.
    const bool pathLink =
        textLength(n) >= 7 && n[0] == L'\\' && n[3] == L'\\' &&
        (beginsNoCase(n + 4, L"UNC") || (isAlphaChar(n[4]) && n[5] == L':' && n[6] == L'\\'));
    if (pathLink) {
      OsFile device;
      // The form of the name alone does not decide: a record whose device path opens for reading
      // is left as it is.
      if (!device.open(record->devicePath, kOpenRead)) {
        if (flags_ & kVolumesRemoveSubst) {
          onMountPointDropped(record->mountPoints.data, record->volumeName);
          removeRecord(i);
          continue;
        }
        record->subst = true;
      }
    }
    ++i;
  }
}

void CAWNTVolumes::detectPageFiles() {
  RegKeyW key;
  if (!key.open(HKEY_LOCAL_MACHINE, kMemoryManagementKey, 0)) return;
  // One unit more than the value may fill, so the list always ends in two
  // terminators.
  wchar_t value[kPageFileValueBytes / sizeof(wchar_t) + 2];
  // ExistingPageFiles is preferred. PagingFiles is read only when the first value is missing or
  // empty, and the two are not combined.
  const wchar_t* names[2] = {L"ExistingPageFiles", L"PagingFiles"};
  for (int form = 0; form < 2; ++form) {
    memset(value, 0, sizeof value);
    RegValueBuffer buffer = {value, kPageFileValueBytes};
    if (!key.queryValue(names[form], &buffer, REG_MULTI_SZ)) continue;
    const uint32_t units = buffer.size / sizeof(wchar_t);
    if (units == 0 || value[0] == 0) continue;
    assignPageFiles(value, units, form == 0);
    return;
  }
}

uint32_t CAWNTVolumes::assignPageFiles(const wchar_t* value, uint32_t units, bool existingForm) {
  if (!value) return 0;
  TextPieceList<wchar_t> entries;
  const wchar_t nul[1] = {0};
  if (!splitAtDelimiters<wchar_t>(entries, {value, int32_t(units)}, {nul, 1}, true)) return 0;
  uint32_t assigned = 0;
  wchar_t path[kNameUnits];
  TextPieceList<wchar_t> captures;
  for (unsigned e = 0; e < entries.getCount(); ++e) {
    const TextPiece entry = *entries.at(e);
    TextPiece taken = {nullptr, 0};
    if (existingForm) {
      if (entry.length > 5 && beginsNoCase(entry.text, L"\\??\\", 4)) {
        taken = {entry.text + 4, entry.length - 4};
      }
    } else if (matchPatternFresh<wchar_t>(captures, entry, {kPagingFilePattern, -1}) &&
               captures.getCount() > 0) {
      // From the line C:\pagefile.sys 1024 4096 the first capture, C:\pagefile.sys, is taken.
      taken = *captures.at(0);
    }
    if (!taken.text || taken.length <= 0) continue;
    if (!copyCounted(path, kNameUnits, taken.text, size_t(taken.length))) continue;
    // The record whose volume name or mount point is the longest prefix.
    CAWNTVolume* holder = nullptr;
    size_t best = 0;
    for (unsigned i = 0; i < count; ++i) {
      const size_t nameLength = textLength(data[i].volumeName);
      if (nameLength > best && beginsNoCase(path, data[i].volumeName, nameLength)) {
        holder = at(i);
        best = nameLength;
      }
      const TextPiece mount = findMountPoint(&data[i], kMountPointLongest, path);
      if (mount.text && size_t(mount.length) > best) {
        holder = at(i);
        best = size_t(mount.length);
      }
    }
    if (!holder) continue;
    // What is stored is relative to the volume's root, pagefile.sys in the example, so it does not
    // depend on which name of the volume matched.
    const wchar_t* relative = path + best;
    if (listInsert(holder->pageFiles, relative, textLength(relative), false)) ++assigned;
  }
  return assigned;
}

// --- NT objects and paths ------------------------------------------------------

NTSTATUS createNtSymbolicLink(const wchar_t* linkName, const wchar_t* target) {
  if (!linkName || !target) return kStatusInvalidParameter;
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk()) return kStatusNotImplemented;
  if (textLength(linkName) > kMaxUnicodeStringUnits || textLength(target) > kMaxUnicodeStringUnits)
    return kStatusNameTooLong;
  UNICODE_STRING name, targetName;
  // The counted strings only point at the caller's texts, which must stay in place until the
  // system call returns.
  nt.RtlInitUnicodeString(&name, linkName);
  nt.RtlInitUnicodeString(&targetName, target);
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &name;
  // Permanent: an ordinary link would vanish with the handle closed below,
  // and the call would report a link that no longer exists.
  attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_PERMANENT;
  HANDLE link = nullptr;
  const NTSTATUS status =
      nt.NtCreateSymbolicLinkObject(&link, kSymbolicLinkAllAccess, &attributes, &targetName);
  if (NT_SUCCESS(status)) nt.NtClose(link);
  return status;
}

NTSTATUS deleteNtSymbolicLink(const wchar_t* linkName) {
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk()) return kStatusNotImplemented;
  HANDLE link;
  NTSTATUS status = openNtObject(&link, nt.NtOpenSymbolicLinkObject, linkName, kDeleteAccess);
  if (!NT_SUCCESS(status)) return status;
  // Takes back the permanence that createNtSymbolicLink gave. The link then disappears when its
  // last handle is closed, which is the NtClose below unless someone else holds one.
  status = nt.NtMakeTemporaryObject(link);
  nt.NtClose(link);
  return status;
}

uint32_t replacePathPrefix(const wchar_t* path, const wchar_t* prefix, const wchar_t* newPrefix,
                           bool driveForm, wchar_t* buffer, uint32_t capacity) {
  if (!path || !prefix || !newPrefix || !buffer || capacity == 0) return 0;
  // The buffer is emptied before path is read, so the two must not share memory. A return of 0
  // covers a prefix that does not match as well as a result that does not fit.
  buffer[0] = 0;
  const size_t prefixLength = textLength(prefix);
  if (!beginsNoCase(path, prefix, prefixLength)) return 0;
  const wchar_t* rest = path + prefixLength;
  const wchar_t* head = newPrefix;
  if (driveForm && textLength(newPrefix) >= 6 && newPrefix[5] == L':') head += 4;
  const size_t headLength = textLength(head);
  const size_t restLength = textLength(rest);
  // In the drive form an NT name "\??\..." that stays becomes the Win32
  // "\\??\..." name: the result then starts one unit in.
  const uint64_t joined = uint64_t(headLength) + restLength;
  if (joined + 1 > capacity) return 0;
  // The first two units of the joined text are worked out before it is written; where the head is
  // empty or one unit long, the rest supplies them.
  wchar_t first = headLength ? head[0] : rest[0];
  wchar_t second = headLength > 1 ? head[1] : headLength == 1 ? rest[0] : (rest[0] ? rest[1] : 0);
  const bool doubled = driveForm && first == L'\\' && second == L'?';
  if (doubled && joined + 2 > capacity) return 0;
  wchar_t* out = buffer + (doubled ? 1 : 0);
  memmove(out, head, headLength * sizeof(wchar_t));
  memmove(out + headLength, rest, restLength * sizeof(wchar_t));
  out[headLength + restLength] = 0;
  if (doubled) buffer[0] = L'\\';
  return uint32_t(joined + (doubled ? 1 : 0));
}

namespace {

// The target of prefix ends where path continues with a separator or ends:
// "\Device\HarddiskVolume1" does not begin "\Device\HarddiskVolume10\x".
bool continuesAtSeparator(const wchar_t* path, const wchar_t* prefix) {
  const size_t length = textLength(prefix);
  // An empty prefix is refused here, unlike in beginsNoCase. A match proves that path has at least
  // length units, so path[length] can be read.
  if (length == 0 || !beginsNoCase(path, prefix, length)) return false;
  return path[length] == 0 || path[length] == L'\\' || prefix[length - 1] == L'\\';
}

}  // namespace

uint32_t mapNtPathToDriveLetter(const wchar_t* ntPath, const wchar_t* driveLink,
                                wchar_t* buffer, uint32_t capacity) {
  if (!ntPath || !driveLink || !buffer || capacity == 0) return 0;
  buffer[0] = 0;
  wchar_t target[kNameUnits];
  if (!readLink(driveLink, target, kNameUnits) || !target[0]) return 0;
  if (!continuesAtSeparator(ntPath, target)) return 0;
  return replacePathPrefix(ntPath, target, driveLink, true, buffer, capacity);
}

uint32_t win32PathToNtPath(const wchar_t* path, bool useDriveTarget, wchar_t* buffer,
                           uint32_t capacity) {
  if (!path || !buffer || capacity == 0) return 0;
  buffer[0] = 0;
  const wchar_t* drive = nullptr;
  if (isAlphaChar(path[0]) && path[1] == L':') {
    drive = path;
  } else if (beginsNoCase(path, L"\\\\?\\", 4) && isAlphaChar(path[4]) && path[5] == L':') {
    drive = path + 4;
  }
  if (drive) {
    const wchar_t link[7] = {L'\\', L'?', L'?', L'\\', toUpperChar(drive[0]), L':', 0};
    wchar_t head[kNameUnits];
    copyText(head, link, kNameUnits);
    if (useDriveTarget && (!readLink(link, head, kNameUnits) || !head[0])) return 0;
    return replacePathPrefix(drive + 2, L"", head, false, buffer, capacity);
  }
  if (beginsNoCase(path, L"\\\\?\\UNC\\", 8)) {
    return replacePathPrefix(path, L"\\\\?\\UNC\\", L"\\Device\\Mup\\", false, buffer, capacity);
  }
  if (beginsNoCase(path, L"\\\\?\\", 4) || beginsNoCase(path, L"\\\\.\\", 4)) {
    return replacePathPrefix(path + 4, L"", L"\\??\\", false, buffer, capacity);
  }
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] && path[2] != L'\\') {
    return replacePathPrefix(path, L"\\\\", L"\\Device\\Mup\\", false, buffer, capacity);
  }
  return 0;
}

uint32_t ntPathToWin32Path(const wchar_t* ntPath, wchar_t* buffer, uint32_t capacity) {
  if (!ntPath || !buffer || capacity == 0) return 0;
  buffer[0] = 0;
  if (!getNtNativeApi().isOk()) return 0;
  if (beginsNoCase(ntPath, L"\\??\\Volume{", 11)) {
    return replacePathPrefix(ntPath, L"\\??\\", L"\\\\?\\", false, buffer, capacity);
  }
  if (beginsNoCase(ntPath, L"\\??\\UNC\\", 8)) {
    return replacePathPrefix(ntPath, L"\\??\\UNC\\", L"\\\\", false, buffer, capacity);
  }
  if (beginsNoCase(ntPath, L"\\??\\", 4) && isAlphaChar(ntPath[4]) && ntPath[5] == L':') {
    return replacePathPrefix(ntPath, L"\\??\\", L"", false, buffer, capacity);
  }
  // The backslash behind Mup belongs to the rest, so one more in front is enough:
  // \Device\Mup\server\share becomes \\server\share.
  if (continuesAtSeparator(ntPath, L"\\Device\\Mup")) {
    return replacePathPrefix(ntPath, L"\\Device\\Mup", L"\\", false, buffer, capacity);
  }
  if (!beginsNoCase(ntPath, L"\\Device\\", 8)) return 0;
  // C to Z first: A and B are floppies, and a hard disk mapped twice is
  // better known by its usual letter.
  for (int i = 0; i < 26; ++i) {
    // i = 0 gives C and i = 23 gives Z; 24 and 25 wrap round to A and B.
    const wchar_t letter = wchar_t(L'A' + (i + 2) % 26);
    const wchar_t link[7] = {L'\\', L'?', L'?', L'\\', letter, L':', 0};
    const uint32_t length = mapNtPathToDriveLetter(ntPath, link, buffer, capacity);
    if (length) return length;
  }
  // Reached when no drive letter fits, as for a volume mounted only in a folder. A volume name
  // whose link leads to the same device is then looked for.
  if (!beginsNoCase(ntPath, L"\\Device\\HarddiskVolume", 22)) return 0;
  uint32_t result = 0;
  forEachNtDirectoryEntry(L"\\GLOBAL??", [&](const wchar_t* name, size_t length) {
    if (length < 7 || length + 11 > kNameUnits || compareTextNoCase(name, L"Volume{", 7) != 0) {
      return true;
    }
    wchar_t link[kNameUnits] = L"\\GLOBAL??\\";
    const size_t start = textLength(link);
    memcpy(link + start, name, length * sizeof(wchar_t));
    link[start + length] = 0;
    wchar_t target[kNameUnits];
    if (!readLink(link, target, kNameUnits) || !continuesAtSeparator(ntPath, target)) return true;
    wchar_t win32Name[kNameUnits] = L"\\\\?\\";
    // Taken from the terminated copy in link, since name itself comes only with a length.
    appendText(win32Name, link + start, kNameUnits);
    result = replacePathPrefix(ntPath, target, win32Name, false, buffer, capacity);
    // The first fitting volume ends the walk, even when the buffer was too small and result is 0.
    return false;
  });
  return result;
}

// --- Mount manager and drivers -----------------------------------------------------

uint32_t mountManagerControl(uint32_t kind, const void* input, uint32_t inputSize) {
  if (kind >= sizeof kMountManagerControlCodes / sizeof kMountManagerControlCodes[0]) {
    return ERROR_INVALID_PARAMETER;
  }
  OsFile manager;
  if (!manager.open(L"\\\\.\\MountPointManager", kOpenRead | kOpenWrite)) {
    // 0 means success to the caller, so a failure without an error code of its own is given one.
    return manager.lastError() ? manager.lastError() : ERROR_INVALID_FUNCTION;
  }
  void* answer = nullptr;
  uint32_t answerSize = 0;
  if (kind == kMountManagerDeletePoints) {
    answer = malloc(kDeletePointsAnswerBytes);
    if (!answer) return ERROR_NOT_ENOUGH_MEMORY;
    answerSize = kDeletePointsAnswerBytes;
  }
  const int32_t returned =
      manager.ioControl(kMountManagerControlCodes[kind], input, inputSize, answer, answerSize);
  free(answer);
  if (returned >= 0) return 0;
  return manager.lastError() ? manager.lastError() : ERROR_GEN_FAILURE;
}

NTSTATUS loadDriver(const wchar_t* serviceName) {
  if (!serviceName) return kStatusInvalidParameter;
  using LoadDriverFunction = NTSTATUS(NTAPI*)(PUNICODE_STRING);
  // ntdll is loaded in every Windows process, so its handle can be looked up without loading it
  // and needs no release.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  FARPROC found = ntdll ? GetProcAddress(ntdll, "NtLoadDriver") : nullptr;
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!found || !nt.RtlInitUnicodeString) return kStatusUnsuccessful;
  const LoadDriverFunction load =
      reinterpret_cast<LoadDriverFunction>(reinterpret_cast<void (*)()>(found));
  static const wchar_t kServices[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
  const uint32_t kMaxKeyUnits = 510;
  wchar_t key[kMaxKeyUnits + 1];
  // The whole length is tested beforehand, so that neither copying nor appending can cut the key
  // short and make it name another service.
  if (textLength(kServices) + textLength(serviceName) > kMaxKeyUnits) return kStatusNameTooLong;
  copyText(key, kServices, kMaxKeyUnits + 1);
  appendText(key, serviceName, kMaxKeyUnits + 1);
  // The system loads a driver only for a caller with this privilege enabled, so this comes before
  // the load, whose status also tells of a refusal.
  enablePrivilege("SeLoadDriverPrivilege");
  UNICODE_STRING name;
  nt.RtlInitUnicodeString(&name, key);
  return load(&name);
}

// --- Small tests -----------------------------------------------------------------

bool isLocalDriveType(uint32_t driveType) {
  return driveType == DRIVE_REMOVABLE || driveType == DRIVE_FIXED || driveType == DRIVE_CDROM ||
         driveType == DRIVE_RAMDISK;
}

bool isDriveRootPath(const wchar_t* path) {
  return path && path[0] && path[1] == L':' && path[2] == L'\\' && path[3] == 0;
}

bool isAligned(uint64_t value, uint64_t alignment) {
  // An alignment of 0 would make the mask below all ones, so 0 and 1 both count as no requirement.
  if (alignment <= 1) return true;
  // Holds for powers of two only: for 512 the mask is 511, so 5120 passes and 5000 does not.
  return (value & (alignment - 1)) == 0;
}
