/*
 * Turns a FAT or exFAT boot sector into byte offsets and sizes, then uses them to follow cluster
 * chains and to read or change the volume label in the root directory. The constructor runs
 * recognizeFatVolume, and the later methods work from the geometry it fills; a refused volume
 * leaves that geometry zeroed, which stops them before any I/O. getLabel, setLabel and
 * findRootFileChain all go through findRootEntry, which on FAT32 and exFAT gets the root's
 * clusters from getClusterChain. setLabel writes the directory entry first and the boot-sector
 * copies after it.
 */
#include "fsimage/fatparser.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "base/endian.h"
#include "base/textconv.h"
#include "base/uint128.h"
#include "fsimage/bitlocker.h"

namespace {

const uint32_t kChainWindowBytes = 16 * 1024;
// Also the limit for a FAT12/16 root region, which findRootEntry reads in one piece: 256 KiB hold
// 8192 entries, and a larger region makes the label and file lookups fail.
const uint32_t kLabelWorkBytes = 256 * 1024;
// A root chain with more clusters than this makes getClusterChain return -1, so the search fails
// as a whole instead of covering only the first 1024.
const uint32_t kMaxRootClusters = 1024;
const uint32_t kEntryBytes = 32;
const uint32_t kExFatLabelUnits = 11;

// value & (value - 1) clears the lowest set bit: 512 & 511 is 0, but 1536 & 1535 leaves 1024. Zero
// needs its own test, and refusing it keeps later divisions by the sector or cluster size defined.
bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The FAT12/16 width for the data clusters between the data area and the
// volume's end, or 0 when the FAT cannot be FAT12 or FAT16 for them.
uint32_t widthByClusterCount(const FatVolumeGeometry& g, uint64_t dataArea) {
  // Keeps the subtraction below from wrapping when the data area starts at or past the volume's
  // end.
  if (g.volumeSize <= dataArea) return 0;
  const uint64_t clusters = (g.volumeSize - dataArea) / g.clusterSize;
  // The count alone decides: 4084 clusters give FAT12, 4085 give FAT16.
  const uint32_t width = clusters < 4085 ? 12 : 16;
  if (clusters >= 65525) return 0;
  // Entries 0 and 1 are reserved.
  if (fatEntriesInBytes(width, g.fatSize) < clusters + 2) return 0;
  return width;
}

bool readExFatGeometry(const uint8_t* b, FatVolumeGeometry& g, uint64_t& dataArea) {
  // exFAT sectors are at most 4 KiB and clusters at most 32 MiB; larger
  // shifts mark a damaged sector, and refusing them keeps the shifts defined.
  const uint32_t sectorShift = b[108];
  const uint32_t clusterShift = b[109];
  if (sectorShift > 12 || clusterShift > 25 || sectorShift + clusterShift > 25) return false;
  g.type = kFatKindExFat;
  g.version[0] = b[105];
  g.version[1] = b[104];
  g.sectorSize = 1u << sectorShift;
  g.clusterSize = 1u << (sectorShift + clusterShift);
  // The sector count is a full 64-bit field, so unlike the products below this one can overflow;
  // such a volume is refused.
  if (!mul64WithOverflow(readLe64(b + 72), g.sectorSize, g.volumeSize)) return false;
  // 32-bit sector numbers times a sector size below 2^32 fit in 64 bits.
  g.firstFatOffset = uint64_t(readLe32(b + 80)) * g.sectorSize;
  g.fatSize = uint64_t(readLe32(b + 84)) * g.sectorSize;
  const uint64_t heap = uint64_t(readLe32(b + 88)) * g.sectorSize;
  uint32_t fats = b[110];
  if (fats == 0 && g.fatSize != 0) fats = 1;
  if (g.fatSize != 0) {
    // A heap that starts inside the FATs leaves room for fewer of them.
    const uint64_t room = heap > g.firstFatOffset ? (heap - g.firstFatOffset) / g.fatSize : 0;
    // At least one FAT is kept. With 64 KiB FATs and a heap 64 KiB after the first one, a stored
    // count of 2 becomes 1.
    if (room < fats) fats = room < 1 ? 1 : uint32_t(room);
  }
  g.fatCount = fats;
  const uint32_t active = b[106] & 1;
  // Tested against the reduced count: if bit 0 names FAT 1 but only one FAT fits, the selector
  // falls back to 2.
  g.fatSelector = active < fats ? 2 + active : 2;
  g.rootLocation = readLe32(b + 96);
  dataArea = heap;
  return true;
}

void readFatGeometry(const uint8_t* b, bool fat32, FatVolumeGeometry& g, uint64_t& dataArea) {
  g.sectorSize = readLe16(b + 11);
  g.clusterSize = g.sectorSize * b[13];
  const uint32_t total16 = readLe16(b + 19);
  // The 16-bit sector count wins when it is set; zero means the count is in the 32-bit field.
  g.volumeSize = uint64_t(g.sectorSize) * (total16 != 0 ? total16 : readLe32(b + 32));
  g.firstFatOffset = uint64_t(readLe16(b + 14)) * g.sectorSize;
  g.fatCount = b[16];
  g.fatSelector = 1;
  if (fat32) {
    g.type = kFatKind32;
    g.fatSize = uint64_t(readLe32(b + 36)) * g.sectorSize;
    g.version[0] = b[42];
    g.version[1] = b[43];
    g.rootLocation = readLe32(b + 44);
    dataArea = g.firstFatOffset + g.fatCount * g.fatSize;
  } else {
    // type stays kFatKindNone here, which tells recognizeFatVolume that it still has to choose
    // between FAT12 and FAT16.
    g.fatSize = uint64_t(readLe16(b + 22)) * g.sectorSize;
    g.rootLocation = g.firstFatOffset + g.fatCount * g.fatSize;
    g.rootRegionSize = uint32_t(readLe16(b + 17)) * kEntryBytes;
    // The fixed root region lies between the last FAT and the first data cluster, so it has to be
    // added here; a FAT32 root is an ordinary cluster chain and takes no such space.
    dataArea = g.rootLocation + g.rootRegionSize;
  }
}

}  // namespace

uint64_t fatWidthEstimate(uint64_t fatSize, uint32_t clusterSize, uint64_t volumeSize) {
  if (volumeSize == 0) return UINT64_MAX;
  // Working in sixteenths keeps one extra bit for rounding. A 64 KiB FAT with 4 KiB clusters on a
  // 64 MiB volume gives 64 here, and (64 + 1) / 2 = 32 bits per cluster.
  const CAUInt128 sixteenths = mul64Full(fatSize, uint64_t(clusterSize) * 16) / volumeSize;
  if (sixteenths.high64() != 0) return UINT64_MAX;
  const uint64_t low = sixteenths.low64();
  // low + 1 would wrap to 0 for the largest value, so that case is halved first and gives 2^63.
  return low == UINT64_MAX ? low / 2 + 1 : (low + 1) / 2;
}

bool recognizeFatVolume(const uint8_t* b, uint32_t length, FatVolumeGeometry& g) {
  memset(&g, 0, sizeof(g));
  if (!b || length < 36) return false;
  if (memcmp(b + 3, "NTFS    ", 8) == 0) return false;
  int score32 = 0;
  int score16 = 0;
  if (length >= 90) {
    score32 = (memcmp(b + 82, "FAT", 3) == 0) + (b[66] == 0x29);
    score16 = (memcmp(b + 54, "FAT", 3) == 0) + (b[38] == 0x29);
  }
  // A tie goes to FAT12/16. Whichever layout is picked needs both marks, the "FAT" text and the
  // 0x29 signature at its own offsets, to be accepted below.
  const bool fat32 = score32 > score16;
  uint64_t dataArea = 0;
  if ((fat32 ? score32 : score16) == 2) {
    // BitLocker keeps a FAT32 parameter block over an encrypted volume.
    if (fat32 && isBitLockerVolume(b, length)) return false;
    readFatGeometry(b, fat32, g, dataArea);
  } else if (length >= 113 && memcmp(b + 3, "EXFAT   ", 8) == 0) {
    if (!readExFatGeometry(b, g, dataArea)) {
      memset(&g, 0, sizeof(g));
      return false;
    }
  } else {
    return false;
  }

  // A FAT of no bytes has no entry for any cluster, the root's included.
  bool sound = isPowerOfTwo(g.sectorSize) && isPowerOfTwo(g.clusterSize) &&
               g.volumeSize != 0 && g.fatSize != 0;
  // An odd sector size or an unlikely FAT count costs one point each. Losing both refuses the
  // volume; losing one, as with 8192-byte sectors, is tolerated only while cluster 0's computed
  // offset is not past the volume's end.
  int points = 2;
  if (g.sectorSize < 256 || g.sectorSize > 4096) --points;
  if (g.fatCount > 128) --points;
  // A data area before the second cluster would put cluster 0 below the
  // volume's start: no offset can describe it.
  const uint64_t twoClusters = uint64_t(g.clusterSize) * 2;
  if (dataArea < twoClusters) sound = false;
  // Cluster numbers start at 2, so taking two clusters off lets every later lookup use offset + n
  // x clusterSize without correcting n.
  if (sound) g.clusterZeroOffset = dataArea - twoClusters;
  if (!sound || points <= 0 || (points == 1 && g.clusterZeroOffset > g.volumeSize)) {
    memset(&g, 0, sizeof(g));
    return false;
  }

  const uint64_t v = fatWidthEstimate(g.fatSize, g.clusterSize, g.volumeSize);
  if (g.type == kFatKindNone) {
    // Read as 16-bit entries, 6144 bytes describe only 3072 clusters, below the 4085 where FAT16
    // begins, so the width must be 12.
    if (g.fatSize <= 6144) {
      g.type = kFatKind12;
    } else if (g.fatSize > 0x20000) {
      sound = false;
    } else {
      g.type = widthByClusterCount(g, dataArea);
      sound = g.type != kFatKindNone;
    }
  } else if (g.fatSize <= 0x20000 && g.fatSize > g.clusterSize) {
    // For FAT32 and exFAT the estimate should come out near 32. It is consulted only for a FAT
    // larger than one cluster and at most 128 KiB; exFAT has no upper limit here.
    if (v <= 29 || (g.type == kFatKind32 && v > 40)) sound = false;
  }
  if (!sound) {
    memset(&g, 0, sizeof(g));
    return false;
  }
  return true;
}

// --- Per-width operations ---

uint64_t fatBytesForEntries(uint32_t width, uint64_t entries) {
  // Two entries share three bytes and an odd last one needs two: 5 entries take 5 + 2 + 1 = 8
  // bytes.
  if (width == 12) return entries + entries / 2 + (entries & 1);
  if (width == 16) return entries * 2;
  return entries * 4;
}

uint64_t fatEntriesInBytes(uint32_t width, uint64_t bytes) {
  // Two bytes left over still hold one whole entry, a single one holds none: 8 bytes give 4 + 1 =
  // 5 entries.
  if (width == 12) return bytes / 3 * 2 + (bytes % 3 == 2 ? 1 : 0);
  if (width == 16) return bytes / 2;
  return bytes / 4;
}

uint64_t fatEntryOffset(uint32_t width, uint32_t index) {
  // Rounds down to the byte in which the entry begins: entry 5 starts at bit 60, inside byte 7,
  // and 5 + 5 / 2 = 7.
  if (width == 12) return uint64_t(index) + index / 2;
  if (width == 16) return uint64_t(index) * 2;
  return uint64_t(index) * 4;
}

uint32_t fatEntryReadBytes(uint32_t width) { return width == 12 || width == 16 ? 2 : 4; }

uint32_t readFatEntryAt(uint32_t width, const uint8_t* bytes, uint32_t index) {
  if (width == 12) {
    const uint32_t pair = readLe16(bytes);
    // An odd entry begins in the upper half of its first byte, an even one at the bottom. The
    // bytes 23 61 45 hold entry 0 = 0x123 (0x6123 masked) and entry 1 = 0x456 (0x4561 shifted).
    return (index & 1) ? pair >> 4 : pair & 0xFFF;
  }
  if (width == 16) return readLe16(bytes);
  // The top four bits of a FAT32 entry are reserved and not part of the cluster number. On exFAT
  // the mask turns the end mark 0xFFFFFFFF into 0x0FFFFFFF, which isFatChainEnd still takes as an
  // end.
  return readLe32(bytes) & 0x0FFFFFFF;
}

bool isFatChainEnd(uint32_t width, uint32_t entry) {
  // A free entry (0) ends the chain as well, so a chain that runs into one counts as complete, not
  // as damaged.
  if (entry < 2) return true;
  if (width == 12) return entry >= 4080;
  if (width == 16) return entry > 65519;
  return entry > 0x0FFFFFEF;
}

// --- The recognizer ---

CZSimpleFatParser::CZSimpleFatParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length)
    : io_(io) {
  // The result can be ignored because a refusal clears the geometry: getFsType then reports
  // kFsNone and the object can still be deleted normally.
  recognizeFatVolume(bytes, length, geometry_);
}

uint32_t CZSimpleFatParser::getFsType() {
  switch (geometry_.type) {
    case kFatKind12: return kFsFat12;
    case kFatKind16: return kFsFat16;
    case kFatKind32: return kFsFat32;
    case kFatKindExFat: return kFsExFat;
    default: return kFsNone;
  }
}

int32_t CZSimpleFatParser::getClusterChain(uint32_t firstCluster, uint32_t* clusters,
                                           uint32_t capacity) {
  if (geometry_.type == kFatKindNone || !io_) return -1;
  if (firstCluster < 2) return 0;
  // kFatKindExFat is 64, a type code and not an entry width; the other type codes equal their
  // widths.
  const uint32_t width = geometry_.type == kFatKindExFat ? 32 : geometry_.type;
  const uint64_t entries = fatEntriesInBytes(width, geometry_.fatSize);
  if (firstCluster >= entries) return -1;
  AlignedBuffer window;
  if (!window.allocate(kChainWindowBytes, 4096)) return 0;
  // Windows start on a sector boundary (4096 serves larger sectors too).
  const uint64_t align = geometry_.sectorSize < 4096 ? geometry_.sectorSize : 4096;
  const uint32_t need = fatEntryReadBytes(width);
  uint64_t windowStart = 0;
  // An empty window makes the first pass through the loop read from the FAT.
  uint64_t windowLength = 0;
  uint64_t count = 0;
  uint32_t cluster = firstCluster;
  for (;;) {
    // A chain longer than the FAT has entries has met itself.
    if (count >= entries || count >= uint64_t(INT32_MAX)) return -1;
    if (clusters) {
      if (count >= capacity) return -1;
      clusters[count] = cluster;
    }
    ++count;
    const uint64_t at = fatEntryOffset(width, cluster);
    // Chains may jump backwards, so both ends are tested. For cluster 9000 on FAT16 with 512-byte
    // sectors, the entry is at byte 18000; the new window starts at 17920 and the entry lies 80
    // bytes into it.
    if (at < windowStart || at + need > windowStart + windowLength) {
      windowStart = at / align * align;
      const uint64_t left = geometry_.fatSize - windowStart;
      windowLength = left < kChainWindowBytes ? left : kChainWindowBytes;
      // The entry index is below the FAT's entry count, so its bytes end
      // inside the FAT and inside this window.
      uint32_t error = 0;
      if (io_->readBytes(window.data, geometry_.firstFatOffset + windowStart,
                         uint32_t(windowLength), &error) != windowLength) {
        return -1;
      }
    }
    const uint32_t next = readFatEntryAt(width, window.data + (at - windowStart), cluster);
    if (isFatChainEnd(width, next)) return int32_t(count);
    // This check keeps the next pass inside the FAT: without it the entry offset could pass
    // fatSize and the window length computed from it would wrap.
    if (next >= entries) return -1;
    cluster = next;
  }
}

bool CZSimpleFatParser::findRootEntry(uint8_t* buffer, uint32_t size, uint64_t* pieceOffset,
                                      uint32_t* entryOffset, const uint8_t* name83) {
  if (geometry_.type == kFatKindNone || !io_ || !buffer) return false;
  const bool exfat = geometry_.type == kFatKindExFat;
  if (exfat && name83) return false;
  // Whole entries only, so that an entry never straddles two pieces.
  const uint32_t usable = size / kEntryBytes * kEntryBytes;
  if (usable == 0) return false;

  // Scans one piece; 1 found, 0 go on, -1 end of the directory.
  auto scan = [&](uint32_t length, uint64_t offset) -> int {
    for (uint32_t at = 0; at + kEntryBytes <= length; at += kEntryBytes) {
      const uint8_t* entry = buffer + at;
      bool hit = false;
      if (exfat) {
        if (entry[0] == 0x00) return -1;
        hit = entry[0] == 0x83;
      } else {
        if (entry[0] == 0x00) return -1;
        if (entry[0] == 0xE5) continue;
        const uint8_t attributes = entry[11];
        if (name83) {
          // The volume bit rules out the label entry, whose 11 bytes could equal a file's name,
          // and long-name entries too, since their attribute 0x0F includes that bit.
          hit = (attributes & 0x08) == 0 && memcmp(entry, name83, 11) == 0;
        } else {
          // Long-name entries also carry the volume bit, so all four low bits are compared: 0x28
          // (label with archive bit) matches, 0x0F does not.
          hit = (attributes & 0x0F) == 0x08;
        }
      }
      if (hit) {
        if (pieceOffset) *pieceOffset = offset;
        if (entryOffset) *entryOffset = at;
        return 1;
      }
    }
    return 0;
  };

  uint32_t error = 0;
  if (geometry_.type == kFatKind12 || geometry_.type == kFatKind16) {
    const uint32_t length = geometry_.rootRegionSize;
    // The region is scanned as a single piece, so it has to fit the buffer; unlike cluster chains
    // it is never split.
    if (length > size) return false;
    if (io_->readBytes(buffer, geometry_.rootLocation, length, &error) != length) return false;
    return scan(length, geometry_.rootLocation) == 1;
  }

  AlignedBuffer chainBuffer;
  if (!chainBuffer.allocate(kMaxRootClusters * sizeof(uint32_t), 4)) return false;
  uint32_t* chain = reinterpret_cast<uint32_t*>(chainBuffer.data);
  if (geometry_.rootLocation > UINT32_MAX) return false;
  const int32_t clusters = getClusterChain(uint32_t(geometry_.rootLocation), chain,
                                           kMaxRootClusters);
  // An empty chain is a failure here too, which also covers the 0 returned when the chain's window
  // could not be allocated.
  if (clusters <= 0) return false;
  for (int32_t i = 0; i < clusters; ++i) {
    const uint64_t start =
        geometry_.clusterZeroOffset + uint64_t(chain[i]) * geometry_.clusterSize;
    // A cluster larger than the buffer is read in buffer-sized pieces.
    for (uint64_t done = 0; done < geometry_.clusterSize;) {
      const uint64_t left = geometry_.clusterSize - done;
      const uint32_t length = left < usable ? uint32_t(left) : usable;
      if (io_->readBytes(buffer, start + done, length, &error) != length) return false;
      const int found = scan(length, start + done);
      // Once an end marker is seen, the remaining clusters are not read, as whatever follows it is
      // not part of the directory.
      if (found != 0) return found == 1;
      done += length;
    }
  }
  return false;
}

bool CZSimpleFatParser::getLabel(char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return false;
  AlignedBuffer work;
  if (!work.allocate(kLabelWorkBytes, 4096)) return false;
  uint64_t piece = 0;
  uint32_t at = 0;
  if (!findRootEntry(work.data, work.size, &piece, &at, nullptr)) return false;
  const uint8_t* entry = work.data + at;
  char text[64];
  uint32_t length = 0;
  if (geometry_.type == kFatKindExFat) {
    uint32_t units = entry[1];
    // The count byte comes from the disk; the clamp keeps the loop inside wide and inside the
    // 32-byte entry.
    if (units > kExFatLabelUnits) units = kExFatLabelUnits;
    wchar_t wide[kExFatLabelUnits];
    for (uint32_t i = 0; i < units; ++i) wide[i] = wchar_t(readLe16(entry + 2 + 2 * i));
    // An exFAT label entry with no characters yields an empty string and true, so the converter is
    // not called with nothing to convert.
    if (units != 0) {
      const int32_t made = wideToText(wide, int32_t(units), text, sizeof(text), textConvOem);
      if (made <= 0) return false;
      length = uint32_t(made);
    }
  } else {
    memcpy(text, entry, 11);
    length = 11;
  }
  // capacity is at least 1 here, so the subtraction cannot wrap and there is room for the NUL.
  if (length > capacity - 1) length = capacity - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

bool CZSimpleFatParser::setLabel(const char* label) {
  if (!label || geometry_.type == kFatKindNone || !io_) return false;
  AlignedBuffer work;
  if (!work.allocate(kLabelWorkBytes, 4096)) return false;
  uint64_t piece = 0;
  uint32_t at = 0;
  if (!findRootEntry(work.data, work.size, &piece, &at, nullptr)) return false;
  uint8_t* entry = work.data + at;
  const size_t textLength = strlen(label);
  if (geometry_.type == kFatKindExFat) {
    // Enough bytes for 11 characters in any code page.
    const int32_t bytes = int32_t(textLength < 44 ? textLength : 44);
    wchar_t wide[48];
    int32_t units = 0;
    // An empty label is allowed: it skips the conversion, whose result of 0 would count as
    // failure, and stores a count of 0.
    if (bytes != 0) {
      units = textToWide(label, bytes, wide, 48, textConvOem);
      if (units <= 0) return false;
    }
    if (units > int32_t(kExFatLabelUnits)) units = kExFatLabelUnits;
    // Clears all 11 units first so that a shorter label leaves no characters of the old one behind
    // it.
    memset(entry + 2, 0, 2 * kExFatLabelUnits);
    for (int32_t i = 0; i < units; ++i) writeLe16(entry + 2 + 2 * i, uint16_t(wide[i]));
    entry[1] = uint8_t(units);
  } else {
    // The name field has no length or terminator, so blanks fill the rest: "DATA" is stored with
    // seven of them.
    memset(entry, ' ', 11);
    memcpy(entry, label, textLength < 11 ? textLength : 11);
  }
  // The sector I/O turns the entry's bytes into whole-sector transfers.
  uint32_t error = 0;
  // Only the name bytes, and on exFAT the count, have changed in the buffer; the entry's other
  // bytes go back as they were read. A failure after this point leaves the new label in the
  // directory.
  if (io_->writeBytes(entry, piece + at, kEntryBytes, &error) != kEntryBytes) return false;
  if (geometry_.type == kFatKindExFat) return true;
  // FAT keeps a second copy of the label in the boot sector (and in FAT32's
  // backup boot sector); checkers treat a copy that differs as damage.
  return copyLabelToBootSectors(entry);
}

bool CZSimpleFatParser::copyLabelToBootSectors(const uint8_t* label) {
  const bool fat32 = geometry_.type == kFatKind32;
  const uint32_t signatureAt = fat32 ? 66 : 38;
  const uint32_t labelAt = fat32 ? 71 : 43;
  uint8_t sector[512];
  uint32_t error = 0;
  if (io_->readBytes(sector, 0, sizeof(sector), &error) != sizeof(sector)) return false;
  // Without the extended parameter block the bytes there are not a label.
  if (sector[signatureAt] != 0x29) return true;
  uint64_t offsets[2] = {0, 0};
  uint32_t copies = 1;
  const uint32_t backup = fat32 ? readLe16(sector + 50) : 0;
  // A usable backup sector must lie in the reserved area before the first FAT; 0 and 0xFFFF mean
  // there is none. With 512-byte sectors, backup sector 6 is at byte 3072.
  if (backup != 0 && backup != 0xFFFF && backup < readLe16(sector + 14)) {
    offsets[copies++] = uint64_t(backup) * geometry_.sectorSize;
  }
  for (uint32_t i = 0; i < copies; ++i) {
    // Each sector is read again before it is patched, so the backup keeps its own contents apart
    // from the label.
    if (io_->readBytes(sector, offsets[i], sizeof(sector), &error) != sizeof(sector)) {
      return false;
    }
    if (sector[signatureAt] != 0x29) continue;
    memcpy(sector + labelAt, label, 11);
    if (io_->writeBytes(sector, offsets[i], sizeof(sector), &error) != sizeof(sector)) {
      return false;
    }
  }
  return true;
}

int32_t CZSimpleFatParser::findRootFileChain(const uint8_t* name83, uint32_t* clusters,
                                             uint32_t capacity) {
  if (!name83 || geometry_.type == kFatKindNone || geometry_.type == kFatKindExFat) return -1;
  AlignedBuffer work;
  if (!work.allocate(kLabelWorkBytes, 4096)) return -1;
  uint64_t piece = 0;
  uint32_t at = 0;
  if (!findRootEntry(work.data, work.size, &piece, &at, name83)) return -1;
  const uint8_t* entry = work.data + at;
  uint32_t first = readLe16(entry + 26);
  // FAT32 splits the first cluster into two words: 0x0001 at byte 20 and 0x2345 at byte 26 give
  // 0x12345. On FAT12/16 the word at byte 20 is not a cluster number and is left out.
  if (geometry_.type == kFatKind32) first |= uint32_t(readLe16(entry + 20)) << 16;
  return getClusterChain(first, clusters, capacity);
}

CZSimpleFsParser* createFatParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  // Returns an object even for a volume it refused; the probe tells the two apart by getFsType.
  return new (std::nothrow) CZSimpleFatParser(io, bytes, length);
}
