#include "platform/mbr.h"

#include <string.h>

#include "base/crc.h"
#include "base/endian.h"
#include "base/random.h"
#include "mbrboot_code.h"

static_assert(sizeof(kMbrBootCode) == kMbrBootCodeSize, "the boot code fills bytes 0-439");

namespace {

const uint32_t kDiskSignatureTag = 0x20130808;
const uint32_t kDefaultHeads = 255;
const uint32_t kDefaultSectorsPerTrack = 63;
const uint32_t kCylinderSectors = kDefaultHeads * kDefaultSectorsPerTrack;  // 16065

// One entry's fields, taken apart.
struct Entry {
  uint8_t status;
  uint8_t type;
  uint32_t startLba;
  uint32_t sectorCount;
  const uint8_t* raw;
};

Entry readEntry(const uint8_t* sector, size_t index) {
  const uint8_t* p = sector + kMbrTableOffset + index * kMbrEntrySize;
  return Entry{p[0], p[4], readLe32(p + 8), readLe32(p + 12), p};
}

bool isEntryUsed(const uint8_t* raw) {
  for (size_t i = 0; i < kMbrEntrySize; ++i) {
    if (raw[i] != 0) return true;
  }
  return false;
}

// The 10-bit cylinder of a CHS field (head, sector/cylinder high, cylinder low).
uint32_t chsCylinder(const uint8_t* field) { return uint32_t(field[1] & 0xC0) << 2 | field[2]; }

// The first sector past the entry, in 64 bits: start + count of a 32-bit
// entry can pass 2^32, and a wrapped end would hide both an entry that runs
// off the disk and an overlap.
uint64_t entryEnd(const Entry& e) { return uint64_t(e.startLba) + e.sectorCount; }

// The sector that holds only an EFI system partition type byte and one byte of
// the last entry, with the signature: a fragment, not a table.
bool isEfiFragment(const uint8_t* sector, uint32_t flags) {
  if (flags != kMbrHasSignature || sector[450] != 0xEF) return false;
  for (size_t i = 0; i < kMbrSignatureOffset; ++i) {
    if (i != 450 && i != 504 && sector[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool isMbrGeometryValid(const MbrGeometry& geometry) {
  return geometry.cylinders > 0 && geometry.heads != 0 && geometry.sectorsPerTrack != 0 &&
         geometry.bytesPerSector != 0;
}

uint64_t mbrGeometryTotalSectors(const MbrGeometry& geometry) {
  if (!isMbrGeometryValid(geometry)) return 0;
  const uint64_t track = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  if (geometry.cylinders > UINT64_MAX / track) return 0;
  return track * geometry.cylinders;
}

bool isExtendedPartitionType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The score counts what a real partitioning tool would not write: types
// without sectors, sectors without a type, odd status bytes, entries that
// start at the MBR itself or run off the disk, CHS ends before their starts,
// a mix of entries with and without CHS values, and overlapping entries.
bool analyzePartitionTable(const uint8_t* sector, size_t size, int64_t diskSectors,
                           MbrAnalysis* analysis) {
  if (analysis) *analysis = MbrAnalysis{};
  if (!sector || !analysis || size < kMbrSectorSize) return false;

  uint32_t flags = 0;
  if (readLe16(sector + kMbrSignatureOffset) == kMbrSignature) flags |= kMbrHasSignature;
  if (readLe32(sector + kMbrDiskSignatureOffset) != 0) flags |= kMbrHasDiskSignature;
  if (isEfiFragment(sector, flags)) return true;
  analysis->flags = flags;

  Entry entries[kMbrEntryCount];
  uint32_t used = 0;
  for (size_t i = 0; i < kMbrEntryCount; ++i) {
    entries[i] = readEntry(sector, i);
    if (isEntryUsed(entries[i].raw)) ++used;
  }
  analysis->usedEntries = used;
  if (used == 0) return true;

  uint32_t score = 0;
  uint32_t chsPenalty = 0;
  uint32_t withChs = 0;
  uint32_t withoutChs = 0;
  for (const Entry& e : entries) {
    if (e.type == 0 && e.sectorCount != 0) ++score;
    if (e.type != 0 && e.sectorCount == 0) ++score;
    if (e.type == 0 && e.sectorCount == 0 && e.status != 0) ++score;
    if (e.status != 0 && e.status != kMbrActive) ++score;
    if (e.sectorCount == 0) continue;
    if (e.startLba == 0) score += 3;
    if (diskSectors >= 0 && entryEnd(e) > uint64_t(diskSectors)) score += 3;
    const uint8_t* start = e.raw + 1;
    const uint8_t* end = e.raw + 5;
    if (chsCylinder(end) < chsCylinder(start)) score += 2;
    const bool hasChs = start[0] || start[1] || start[2] || end[0] || end[1] || end[2];
    if (hasChs) {
      ++withChs;
      if ((start[1] & 0x3F) == 0) ++chsPenalty;
      if ((end[1] & 0x3F) == 0) ++chsPenalty;
    } else {
      ++withoutChs;
    }
  }
  if (withChs != 0 && withoutChs != 0) chsPenalty += withoutChs;
  score += 2 * chsPenalty;

  for (size_t i = 0; i < kMbrEntryCount; ++i) {
    for (size_t j = i + 1; j < kMbrEntryCount; ++j) {
      const Entry& a = entries[i];
      const Entry& b = entries[j];
      if (a.type == 0 || b.type == 0) continue;
      if (a.startLba < entryEnd(b) && b.startLba < entryEnd(a)) score += 3;
    }
  }
  analysis->inconsistencyScore = score;
  return true;
}

bool isMbrTableAccepted(const MbrAnalysis& analysis, bool strict) {
  if (analysis.usedEntries == 0) return (analysis.flags & kMbrHasSignature) != 0;
  uint64_t c = analysis.inconsistencyScore;
  if ((analysis.flags & kMbrHasSignature) == 0) ++c;
  if (strict) c *= 2;
  return c < 10 && c <= 9ull * analysis.usedEntries;
}

bool listMbrPartitions(const uint8_t* sector, size_t size, CADynArray<MbrPartition>* partitions) {
  if (!partitions) return false;
  partitions->clear();
  MbrAnalysis analysis;
  if (!analyzePartitionTable(sector, size, -1, &analysis)) return false;
  if (!isMbrTableAccepted(analysis, false)) return false;
  for (size_t i = 0; i < kMbrEntryCount; ++i) {
    const Entry e = readEntry(sector, i);
    if (e.type == 0 || isExtendedPartitionType(e.type) || e.sectorCount == 0) continue;
    const MbrPartition partition{e.startLba, e.sectorCount, uint8_t(e.status & 0x80 ? 1 : 0),
                                 e.type};
    if (!partitions->append(partition)) {
      partitions->clear();
      return false;
    }
  }
  return true;
}

bool setActivePartition(uint8_t* sector, size_t size, uint32_t startLba) {
  if (!sector || size < kMbrSectorSize) return false;
  // A sector that is no believable table (a volume boot sector at sector 0)
  // holds code or data where the status bytes would go.
  MbrAnalysis analysis;
  if (!analyzePartitionTable(sector, size, -1, &analysis) || !isMbrTableAccepted(analysis, false))
    return false;
  // Look first: a start that matches nothing must not leave the disk with
  // every partition made inactive.
  bool found = false;
  for (size_t i = 0; i < kMbrEntryCount; ++i) {
    const Entry e = readEntry(sector, i);
    if (e.type == 0 || isExtendedPartitionType(e.type) || e.sectorCount == 0) continue;
    if (e.startLba == startLba) found = true;
  }
  if (!found) return false;
  for (size_t i = 0; i < kMbrEntryCount; ++i) {
    const Entry e = readEntry(sector, i);
    if (e.type == 0 || isExtendedPartitionType(e.type) || e.sectorCount == 0) continue;
    sector[kMbrTableOffset + i * kMbrEntrySize] = e.startLba == startLba ? kMbrActive : 0;
  }
  return true;
}

bool copyMbrBootCode(uint8_t* sector, size_t size) {
  if (!sector || size < kMbrBootCodeSize) return false;
  memcpy(sector, kMbrBootCode, kMbrBootCodeSize);
  return true;
}

bool hasMbrBootCode(const uint8_t* sector, size_t size) {
  if (!sector || size < kMbrBootCodeSize) return false;
  bool seen[256] = {};
  uint32_t distinct = 0;
  for (size_t i = 0; i < kMbrBootCodeSize; ++i) {
    if (!seen[sector[i]]) {
      seen[sector[i]] = true;
      ++distinct;
    }
  }
  return distinct > 8;
}

const uint8_t* mbrBootCode() { return kMbrBootCode; }

uint32_t mbrBootCodeCrc() {
  CACrc32 crc;
  return crc.update(kMbrBootCode, kMbrBootCodeSize);
}

MbrGeometry getMbrGeometry(const MbrGeometry& geometry, uint64_t sectorCount) {
  const uint64_t count = sectorCount != 0 ? sectorCount : mbrGeometryTotalSectors(geometry);
  MbrGeometry result{count / kCylinderSectors, kDefaultHeads, kDefaultSectorsPerTrack,
                     geometry.bytesPerSector};
  // A disk smaller than one cylinder still has that cylinder: without it the
  // geometry is invalid and every CHS address of the disk would be zero.
  if (count != 0 && result.cylinders == 0) result.cylinders = 1;
  return result;
}

MbrChs lbaToChs(const MbrGeometry& geometry, uint64_t lba, bool clamped, bool* overflow) {
  if (overflow) *overflow = false;
  if (!isMbrGeometryValid(geometry)) return MbrChs{};
  const uint64_t track = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  const uint64_t cylinder = lba / track;
  const uint64_t rest = lba % track;
  const bool beyond = cylinder > 1023;
  if (overflow) *overflow = beyond;
  if (clamped && beyond) return MbrChs{1023, geometry.heads - 1, geometry.sectorsPerTrack};
  return MbrChs{cylinder > UINT32_MAX ? UINT32_MAX : uint32_t(cylinder),
                uint32_t(rest / geometry.sectorsPerTrack),
                uint32_t(rest % geometry.sectorsPerTrack + 1)};
}

void setEntryChs(uint8_t* field, const MbrChs& chs) {
  const uint32_t head = chs.head > 255 ? 255 : chs.head;
  const uint32_t cylinder = chs.cylinder > 1023 ? 1023 : chs.cylinder;
  const uint32_t sector = chs.sector > 63 ? 63 : chs.sector;
  field[0] = uint8_t(head);
  field[1] = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  field[2] = uint8_t(cylinder & 0xFF);
}

bool createMbr(uint8_t* sector, size_t size, uint8_t type, uint32_t startLba, uint32_t sectorCount,
               const uint32_t* diskSignature) {
  if (!sector || size < kMbrSectorSize) return false;
  memset(sector, 0, kMbrSectorSize);
  memcpy(sector, kMbrBootCode, kMbrBootCodeSize);
  uint8_t* entry = sector + kMbrTableOffset;
  // The only partition is the one to boot: the boot code looks for the
  // active entry and stops with "No active partition" without one.
  entry[0] = kMbrActive;
  entry[4] = type;
  writeLe32(entry + 8, startLba);
  writeLe32(entry + 12, sectorCount);
  const uint64_t end = uint64_t(startLba) + sectorCount;
  const MbrGeometry geometry = getMbrGeometry(MbrGeometry{0, 0, 0, 512}, end);
  setEntryChs(entry + 1, lbaToChs(geometry, startLba, true, nullptr));
  setEntryChs(entry + 5, lbaToChs(geometry, sectorCount != 0 ? end - 1 : startLba, true, nullptr));
  const uint32_t signature = diskSignature ? *diskSignature : random32(kDiskSignatureTag);
  writeLe32(sector + kMbrDiskSignatureOffset, signature);
  writeLe16(sector + kMbrSignatureOffset, kMbrSignature);
  return true;
}
