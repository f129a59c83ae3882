/*
 * Decides whether a volume is ReFS by checking two places: the boot sector handed in, and the
 * superblock found from the cluster size computed from it. The constructor drives the sequence: it
 * classifies the boot sector, derives the sizes, reads and classifies the superblock page, and
 * passes it to readSuperblock for the checkpoint references. Classification also proves that the
 * superblock's ranges lie inside the page, so readSuperblock relies on it and must not be given an
 * unclassified page. The geometry and recognised_ are set last, so a refused volume keeps the zero
 * defaults.
 */
#include "fsimage/refsparser.h"

#include <string.h>

#include <new>

#include "base/endian.h"
#include "base/uint128.h"

namespace {

const uint32_t kBootBytes = 512;
const uint32_t kSuperblockBytes = 512;
const uint32_t kSuperblockCluster = 30;
const uint32_t kVersion1ClusterSize = 16 * 1024;

// Where the superblock's ranges are described, and where its variable part
// begins, by layout.
struct SuperblockLayout {
  uint32_t fields;
  uint32_t minimum;
};
// The range fields sit 32 to 47 bytes after fields, so they end at 48 + 48 = 96 for version 1 and
// 80 + 48 = 128 for later ones. That end is the minimum, which keeps a range from overlapping the
// fixed fields.
const SuperblockLayout kLayoutV1 = {48, 96};
const SuperblockLayout kLayoutLater = {80, 128};

// True when count items of itemBytes starting at offset lie inside
// [minimum, length).
bool rangeInside(uint64_t offset, uint64_t count, uint64_t itemBytes, uint32_t minimum,
                 uint32_t length) {
  // offset <= length has to hold before the subtraction, which would otherwise wrap. In a 512-byte
  // page a table at 496 may hold two 8-byte items (16 <= 16) but not three (24 > 16).
  return offset >= minimum && offset <= length && count * itemBytes <= length - offset;
}

// The reference table and the self-descriptor lie inside the page; the
// descriptor's offset and length come back in descriptor and bytes.
bool superblockRangesSound(const uint8_t* p, uint32_t length, const SuperblockLayout& layout,
                           uint32_t& descriptor, uint32_t& bytes) {
  const uint8_t* f = p + layout.fields;
  const uint32_t table = readLe32(f + 32);
  const uint32_t count = readLe32(f + 36);
  descriptor = readLe32(f + 40);
  bytes = readLe32(f + 44);
  return rangeInside(table, count, 8, layout.minimum, length) &&
         rangeInside(descriptor, bytes, 1, layout.minimum, length);
}

bool isVersion1Superblock(const uint8_t* p, uint32_t length) {
  if (length < kLayoutV1.minimum) return false;
  // With no signature to go by, one of the three fields may differ from its expected value; two
  // differences refuse the page.
  int deviations = (readLe64(p + 16) != 0) + (readLe64(p + 32) != 1) + (readLe64(p + 40) != 0);
  if (deviations > 1) return false;
  uint32_t descriptor = 0, bytes = 0;
  if (!superblockRangesSound(p, length, kLayoutV1, descriptor, bytes)) return false;
  // The length of exactly 24 is tested first, so both reads stay inside the descriptor. It has to
  // repeat the page's first 8 bytes.
  return bytes == 24 && memcmp(p + descriptor, p, 8) == 0 &&
         readLe32(p + descriptor + 8) == 0x8020000;
}

bool isLaterSuperblock(const uint8_t* p, uint32_t length) {
  if (length < kLayoutLater.minimum || memcmp(p, "SUPB", 4) != 0) return false;
  uint32_t descriptor = 0, bytes = 0;
  if (!superblockRangesSound(p, length, kLayoutLater, descriptor, bytes)) return false;
  // At least 40 bytes are needed, which keeps the 4-byte read at 32 inside the descriptor.
  if (bytes <= 39) return false;
  const uint32_t kind = readLe32(p + descriptor + 32);
  return kind == 0x8000000 || kind == 0x8010000 || kind == 0x8020000 || kind == 0x8020001;
}

bool isBootSector(const uint8_t* p, uint32_t length) {
  if (length < kBootBytes) return false;
  if (memcmp(p + 3, "ReFS", 4) != 0 || memcmp(p + 16, "FSRS", 4) != 0) return false;
  const uint32_t sector = readLe32(p + 32);
  if (sector == 0 || sector % 512 != 0) return false;
  // Versions below 2 leave here because their fixed 16 KiB cluster size would fail the test below.
  if (p[40] < 2) return true;
  const uint32_t cluster = getReFSClusterSize(p);
  return cluster == 4096 || cluster == 65536;
}

}  // namespace

uint32_t getReFSClusterSize(const uint8_t* p) {
  if (p[40] <= 1) return kVersion1ClusterSize;
  // Multiplied in 64 bits so that an overflow shows: 8 sectors of 512 bytes give 4096, while a
  // product above 32 bits gives 0, which isBootSector rejects.
  const uint64_t size = uint64_t(readLe32(p + 36)) * readLe32(p + 32);
  return size > UINT32_MAX ? 0 : uint32_t(size);
}

// Pages with a signature are settled first; the looser version-1 test, which has none to rely on,
// comes last.
uint32_t classifyReFSPage(const uint8_t* bytes, uint32_t length) {
  if (!bytes) return kReFSPageUnknown;
  if (isBootSector(bytes, length)) return kReFSPageBoot;
  if (isLaterSuperblock(bytes, length)) return kReFSPageSuperblock;
  if (length >= kLayoutLater.minimum && memcmp(bytes, "CHKP", 4) == 0) return kReFSPageCheckpoint;
  if (length >= kLayoutLater.minimum && memcmp(bytes, "MSB+", 4) == 0) return kReFSPageTree;
  if (isVersion1Superblock(bytes, length)) return kReFSPageSuperblockV1;
  return kReFSPageUnknown;
}

CZSimpleReFSParser::CZSimpleReFSParser(CZSimpleDiskIO* io, const uint8_t* bytes,
                                       uint32_t length)
    : io_(io) {
  if (!bytes || classifyReFSPage(bytes, length) != kReFSPageBoot) return;
  const uint32_t sector = readLe32(bytes + 32);
  const uint32_t cluster = getReFSClusterSize(bytes);
  uint64_t volume = 0;
  // A sector count whose byte size overflows 64 bits, or is zero, refuses the volume before
  // anything is read.
  if (cluster == 0 || !mul64WithOverflow(readLe64(bytes + 24), sector, volume) || volume == 0) {
    return;
  }
  if (!io_) return;
  AlignedBuffer page;
  if (!page.allocate(kSuperblockBytes, 4096)) return;
  uint32_t error = 0;
  // With 4 KiB clusters the superblock is read at 30 x 4096 = 122880. Since 512 bytes are read, a
  // table or descriptor reaching past them makes the page unknown.
  if (io_->readBytes(page.data, uint64_t(cluster) * kSuperblockCluster, kSuperblockBytes,
                     &error) != kSuperblockBytes) {
    return;
  }
  const uint32_t kind = classifyReFSPage(page.data, kSuperblockBytes);
  if (kind != kReFSPageSuperblockV1 && kind != kReFSPageSuperblock) return;
  if (!readSuperblock(page.data, kind)) return;
  sectorSize_ = sector;
  clusterSize_ = cluster;
  volumeSize_ = volume;
  // Version 3.4 becomes 3 x 256 + 4 = 772, so versions compare as plain numbers.
  version_ = uint32_t(bytes[40]) * 256 + bytes[41];
  recognised_ = true;
}

bool CZSimpleReFSParser::readSuperblock(const uint8_t* page, uint32_t kind) {
  const SuperblockLayout& layout = kind == kReFSPageSuperblockV1 ? kLayoutV1 : kLayoutLater;
  const uint32_t table = readLe32(page + layout.fields + 32);
  const uint32_t count = readLe32(page + layout.fields + 36);
  // The classification has put every item inside the page.
  if (count == 0) return false;
  // The page bounds count to at most (512 - 96) / 8 = 52 references, so searching the whole list
  // for duplicates stays cheap.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t reference = readLe64(page + table + 8 * i);
    bool known = false;
    for (uint32_t k = 0; k < checkpoints_.getCount() && !known; ++k) {
      known = *checkpoints_.at(k) == reference;
    }
    // A failed append empties the list, so a partial set of references is not left behind.
    if (!known && !checkpoints_.append(reference)) {
      checkpoints_.clear();
      return false;
    }
  }
  if (kind == kReFSPageSuperblockV1) {
    superblockValue_ = -1;
  } else {
    const int32_t value = int32_t(readLe32(page + 12));
    // -1 is taken by version 1 and 0 is the value before a superblock is read, so a stored 0 or -1
    // is moved to -2.
    superblockValue_ = value == 0 || value == -1 ? -2 : value;
  }
  return true;
}

CZSimpleFsParser* createReFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  return new (std::nothrow) CZSimpleReFSParser(io, bytes, length);
}
