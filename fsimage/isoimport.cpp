// Reading the directory tree and the El Torito catalog of an existing ISO
// 9660 image from a prefix of its bytes.
#include "fsimage/isoimport.h"

#include <string.h>

#include "base/endian.h"
#include "fsimage/builder.h"
#include "fsimage/isocodec.h"
#include "platform/paths.h"

namespace {

// The 16 sectors of the system area and one volume descriptor.
const uint64_t kSmallestImage = 0x8800;
const uint32_t kFirstDescriptor = 16;
const uint8_t kDescriptorBoot = 0;
const uint8_t kDescriptorPrimary = 1;
const uint8_t kDescriptorSupplementary = 2;
const uint8_t kDescriptorTerminator = 255;
const uint32_t kRootRecordOffset = 156;
const uint32_t kEscapeOffset = 88;
const uint32_t kCatalogPointerOffset = 71;

// Directory record fields.
const uint32_t kRecordFixed = 33;
const uint32_t kRecordLocation = 2;
const uint32_t kRecordDataLength = 10;
const uint32_t kRecordDate = 18;
const uint32_t kRecordFlags = 25;
const uint32_t kRecordUnitSize = 26;
const uint32_t kRecordInterleave = 27;
const uint32_t kRecordIdLength = 32;
const uint8_t kFlagDirectory = 0x02;
// Rock Ridge names below this are not worth looking for.
const uint32_t kSmallestSystemUse = 5;

// Room for any identifier (at most 255 bytes) whole, and its NUL; a Rock
// Ridge name longer than a path can hold is passed over, never cut.
const uint32_t kNameCapacity = 256;
// UTF-8 bytes of the longest Rock Ridge name that can still be 255 units.
const uint32_t kRockRidgeCapacity = 3 * SimpleFsPath::kMaxUnits;

// El Torito catalog.
const uint32_t kCatalogEntrySize = 32;
const uint8_t kValidationHeader = 1;
const uint8_t kPlatformX86 = 0;
const uint8_t kBootable = 0x88;
const uint8_t kSectionHeaderMore = 0x90;
const uint8_t kSectionHeaderFinal = 0x91;

uint64_t sectorOffset(uint32_t sector) { return uint64_t(sector) * kIsoSectorSize; }

// Whether [offset, offset + size) lies within length bytes; never overflows.
bool rangeInside(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}

// Appends one record; the extent is referenced in place when the buffer holds
// all of it.
bool appendEntry(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                 const SimpleFsPath& path, uint32_t start, uint32_t size, uint64_t time,
                 uint32_t attributes) {
  SimpleFsEntry entry;
  entry.clear();
  entry.path = path;
  entry.startBlock = start;
  entry.size = size;
  entry.timeLow = uint32_t(time);
  entry.timeHigh = uint32_t(time >> 32);
  entry.attributes = attributes;
  const uint64_t offset = sectorOffset(start);
  if (rangeInside(offset, size, length)) {
    entry.kind = kExtentBytes;
    entry.data = const_cast<uint8_t*>(buffer + offset);
    entry.dataLength = size;
  } else {
    entry.kind = kExtentFile;
  }
  return out.append(entry);
}

// True when a raw name (8-bit bytes or big-endian UCS-2 units) holds a unit
// below 0x20: decoded, a NUL would cut the name short, and a control
// character has no place in a path on the medium. Identifiers may end in NUL
// padding, which the identifier reader drops (trailingNul).
bool hasControlUnits(const uint8_t* bytes, uint32_t length, uint32_t unitSize,
                     bool trailingNul) {
  uint32_t units = length / unitSize;
  auto unitAt = [&](uint32_t i) {
    return unitSize == 2 ? uint32_t(readBe16(bytes + 2 * i)) : uint32_t(bytes[i]);
  };
  while (trailingNul && units > 0 && unitAt(units - 1) == 0) --units;
  for (uint32_t i = 0; i < units; ++i)
    if (unitAt(i) < 0x20) return true;
  return false;
}

uint32_t unitCount(const wchar_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// A DOS device name as Win32 takes it: "CON", "NUL", "AUX", "PRN",
// "COM0"-"COM9" and "LPT0"-"LPT9" (and "CLOCK$"), in any case, alone or
// before a '.', with blanks before the '.' or the end ignored as Win32 drops
// them; the digits 1-3 may also be written superscript. A file of such a
// name opens the device instead.
bool isDeviceName(const wchar_t* name) {
  uint32_t stem = 0;
  while (name[stem] && name[stem] != L'.') ++stem;
  while (stem > 0 && name[stem - 1] == L' ') --stem;
  if (isReservedDosName(name, int32_t(stem))) return true;
  if (stem != 4) return false;
  const wchar_t c = name[3];
  if (c != 0xB9 && c != 0xB2 && c != 0xB3) return false;
  wchar_t ascii[4] = {name[0], name[1], name[2], L'1'};
  return isReservedDosName(ascii, 4);
}

// A name becomes one path component on the medium: separators, "..", and
// control characters could make it name something outside its directory,
// a ':' names a stream of another file and a device name opens the device.
bool isSafeName(const wchar_t* name) {
  for (uint32_t i = 0; name[i]; ++i) {
    const wchar_t c = name[i];
    if (c < 0x20 || c == L'/' || c == L'\\' || c == L':') return false;
    if (c == L'.' && name[i + 1] == L'.') return false;
  }
  return !isDeviceName(name);
}

bool startsWithSuspIndicator(const uint8_t* systemUse, uint32_t length) {
  static const uint8_t kSp[6] = {'S', 'P', 7, 1, 0xBE, 0xEF};
  return length > 6 && memcmp(systemUse, kSp, sizeof(kSp)) == 0;
}

enum class NameResult { kName, kUnsafe, kTooLong };

// Decodes the record's name into name: the Rock Ridge name when asked for and
// present (its NM entries and continuation areas read from buffer), else the
// identifier. A Rock Ridge name that is not UTF-8 counts as absent.
NameResult readRecordName(const uint8_t* buffer, uint64_t length, const uint8_t* record,
                          const uint8_t* systemUse, uint32_t systemUseLength, bool joliet,
                          bool rockRidge, wchar_t* name) {
  if (rockRidge) {
    uint8_t bytes[kRockRidgeCapacity];
    uint32_t n = 0;
    const IsoRockRidgeName found = isoCollectRockRidgeName(
        systemUse, systemUseLength, buffer, length, bytes, sizeof(bytes), &n);
    if (found == IsoRockRidgeName::kTooLong) return NameResult::kTooLong;
    // The NM bytes carry no padding, so any NUL among them is inside the name.
    if (found == IsoRockRidgeName::kName) {
      if (hasControlUnits(bytes, n, 1, false)) return NameResult::kUnsafe;
      // Every byte gives at most one unit, so the decoded name always fits.
      wchar_t decoded[kRockRidgeCapacity + 1];
      if (isoDecodeRockRidgeName(bytes, n, decoded, kRockRidgeCapacity + 1)) {
        const uint32_t units = unitCount(decoded);
        if (units >= kNameCapacity) return NameResult::kTooLong;
        memcpy(name, decoded, (units + 1) * sizeof(wchar_t));
        return NameResult::kName;
      }
    }
  }
  const uint32_t idLength = record[kRecordIdLength];
  const uint8_t* id = record + kRecordFixed;
  isoReadFileIdentifier(id, idLength, name, kNameCapacity, joliet);
  // The "." and ".." records (identifiers 0x00 and 0x01) are told apart by the
  // decoded name; every other identifier must be clean.
  if (idLength == 1 && id[0] < 0x20) return NameResult::kName;
  return hasControlUnits(id, idLength, joliet ? 2 : 1, true) ? NameResult::kUnsafe
                                                              : NameResult::kName;
}

}  // namespace

bool importIsoImage(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                    uint32_t flags) {
  out.clear();
  if (!buffer || length < kSmallestImage) return false;

  const uint8_t* primary = nullptr;
  const uint8_t* joliet = nullptr;
  const uint8_t* boot = nullptr;
  for (uint64_t at = sectorOffset(kFirstDescriptor); rangeInside(at, kIsoSectorSize, length);
       at += kIsoSectorSize) {
    const uint8_t* sector = buffer + at;
    const int32_t type = isoReadVolumeDescriptorType(sector, uint32_t(kIsoSectorSize));
    if (type < 0) continue;
    if (type == kDescriptorTerminator) break;
    if (type == kDescriptorPrimary && !primary) {
      primary = sector;
    } else if (type == kDescriptorSupplementary && !joliet &&
               memcmp(sector + kEscapeOffset, "%/E", 3) == 0) {
      joliet = sector;
    } else if (type == kDescriptorBoot && !boot &&
               memcmp(sector + 7, kElToritoSystemId, kElToritoSystemIdLength) == 0) {
      boot = sector;
    }
  }
  if (!primary) return false;

  const uint8_t* root;
  bool useJoliet = false;
  if (joliet && (flags & kImportJoliet)) {
    root = joliet + kRootRecordOffset;
    useJoliet = true;
  } else if (flags & kImportPrimary) {
    root = primary + kRootRecordOffset;
  } else {
    return false;
  }

  SimpleFsPath rootPath;
  rootPath.assign(nullptr);
  CADynArray<uint32_t> visited;
  bool rockRidge = false;
  if (!importIsoDirectory(buffer, length, out, rootPath, root, useJoliet, visited, rockRidge))
    return false;
  // A damaged catalog costs the boot images only, not the tree.
  if (boot) importBootCatalog(buffer, length, out, readLe32(boot + kCatalogPointerOffset));
  return true;
}

// The recursion is bounded by the path length: every level adds a separator
// and at least one unit to a path of at most 255 units, so no walk goes
// deeper than 128 directories, whatever loops or chains the image holds.
bool importIsoDirectory(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                        const SimpleFsPath& parentPath, const uint8_t* record, bool joliet,
                        CADynArray<uint32_t>& visited, bool& rockRidge) {
  if (!buffer || !record) return false;
  const uintptr_t recordAt = reinterpret_cast<uintptr_t>(record);
  const uintptr_t bufferAt = reinterpret_cast<uintptr_t>(buffer);
  if (recordAt < bufferAt || !rangeInside(recordAt - bufferAt, kRecordFixed, length))
    return false;
  const int32_t parentLength = parentPath.pathLength;
  if (parentLength < 0 || parentLength > SimpleFsPath::kMaxUnits) return false;

  if (record[0] < kRecordFixed) return false;
  const uint32_t location = readLe32(record + kRecordLocation);
  const uint64_t start = sectorOffset(location);
  if (!rangeInside(start, kRecordFixed, length)) return false;
  if (visited.contains(&location) || !visited.append(location)) return false;

  uint64_t end = start + readLe32(record + kRecordDataLength);
  if (end > length) end = length;

  wchar_t name[kNameCapacity];
  SimpleFsPath path;
  uint64_t at = start;
  while (at < end && end - at >= kRecordFixed) {
    const uint8_t* r = buffer + at;
    const uint32_t recordLength = r[0];
    if (recordLength == 0) {
      // Records never cross a sector boundary: a zero length byte pads the
      // rest of the sector, and the directory goes on in the next one.
      at = (at / kIsoSectorSize + 1) * kIsoSectorSize;
      continue;
    }
    const uint64_t available = length - at;
    if (!isoCheckDirectoryRecord(r, available > 0xFFFF ? 0xFFFFu : uint32_t(available)))
      return false;
    at += recordLength;
    if (r[kRecordUnitSize] || r[kRecordInterleave]) continue;

    // The system use area follows the identifier and its pad byte.
    const uint32_t idLength = r[kRecordIdLength];
    const uint32_t systemUseStart = kRecordFixed + idLength + (idLength % 2 == 0 ? 1 : 0);
    if (systemUseStart > recordLength) return false;
    uint32_t systemUseLength = recordLength - systemUseStart;
    if (joliet || systemUseLength < kSmallestSystemUse) systemUseLength = 0;
    const uint8_t* systemUse = r + systemUseStart;

    const NameResult read =
        readRecordName(buffer, length, r, systemUse, systemUseLength, joliet, rockRidge, name);
    if (read == NameResult::kUnsafe) return false;
    if (read == NameResult::kTooLong) continue;
    const uint32_t nameLength = unitCount(name);
    if (nameLength == 0 || (nameLength == 1 && name[0] < 3)) {
      if (!joliet && !rockRidge && startsWithSuspIndicator(systemUse, systemUseLength))
        rockRidge = true;
      continue;
    }
    if (!isSafeName(name)) return false;

    // A name that does not fit the path is passed over rather than cut, so
    // no record ever stands for a path other than its own.
    const uint32_t separator = parentLength > 0 ? 1 : 0;
    const uint32_t pathLength = uint32_t(parentLength) + separator + nameLength;
    if (pathLength > uint32_t(SimpleFsPath::kMaxUnits)) continue;
    path.clear();
    memcpy(path.text, parentPath.text, size_t(parentLength) * sizeof(wchar_t));
    if (separator) path.text[parentLength] = L'/';
    memcpy(path.text + parentLength + separator, name, nameLength * sizeof(wchar_t));
    path.pathLength = int32_t(pathLength);
    path.nameLength = int32_t(nameLength);

    const bool directory = (r[kRecordFlags] & kFlagDirectory) != 0;
    if (!appendEntry(buffer, length, out, path, readLe32(r + kRecordLocation),
                     readLe32(r + kRecordDataLength), isoReadDate7(r + kRecordDate),
                     directory ? uint32_t(kAttrDirectory) : 0u))
      return false;
    // A damaged or looping subdirectory ends its own walk only.
    if (directory) importIsoDirectory(buffer, length, out, path, r, joliet, visited, rockRidge);
  }
  return true;
}

bool importBootCatalog(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                       uint32_t catalogSector) {
  if (!buffer) return false;
  uint64_t at = sectorOffset(catalogSector & 0xFFFFFF);
  if (!rangeInside(at, kIsoSectorSize, length)) return false;
  const uint8_t* validation = buffer + at;
  if (validation[0] != kValidationHeader || validation[1] != kPlatformX86 ||
      validation[30] != 0x55 || validation[31] != 0xAA)
    return false;

  SimpleFsPath none;
  none.assign(nullptr);
  auto addBootImage = [&](const uint8_t* entry) {
    if (entry[0] != kBootable) return false;
    const uint32_t size = uint32_t(readLe16(entry + 6)) * kElToritoVirtualSectorSize;
    return appendEntry(buffer, length, out, none, readLe32(entry + 8), size, 0,
                       kAttrBootImage);
  };

  // The default entry lies in the catalog sector checked above.
  at += kCatalogEntrySize;
  if (!addBootImage(buffer + at)) return false;
  at += kCatalogEntrySize;
  for (;;) {
    if (!rangeInside(at, kCatalogEntrySize, length)) return true;
    const uint8_t header = buffer[at];
    if (header == 0) return true;
    if (header != kSectionHeaderMore && header != kSectionHeaderFinal) return false;
    const uint32_t count = readLe16(buffer + at + 2);
    at += kCatalogEntrySize;
    for (uint32_t i = 0; i < count; ++i, at += kCatalogEntrySize) {
      if (!rangeInside(at, kCatalogEntrySize, length)) return true;
      if (!addBootImage(buffer + at)) return false;
    }
    if (header == kSectionHeaderFinal) return true;
  }
}
