/*
 * Recognises three BitLocker boot-sector layouts in the first bytes of a volume and reports where
 * the metadata lies. The texts at bytes 3 and 82 choose the layout, and the fields at that
 * layout's offsets must then pass their own checks. The yes-or-no test runs the same code with a
 * null info, so the two answers agree.
 */
#include "fsimage/bitlocker.h"

#include <string.h>

#include "base/endian.h"

namespace {

const uint32_t kMinimumBytes = 512;
// A sector count or metadata location whose high half passes this is no
// value a real volume has: it marks random bytes, not BitLocker.
const uint32_t kHighHalfLimit = 0x3FFFFFFF;

bool plausibleLocation(uint64_t value) {
  return value != 0 && uint32_t(value >> 32) <= kHighHalfLimit;
}

}  // namespace

bool readBitLockerBootSector(const uint8_t* sector, uint32_t length, BitLockerBootInfo* info) {
  if (info) memset(info, 0, sizeof(*info));
  if (!sector || length < kMinimumBytes) return false;
  const bool fveName = memcmp(sector + 3, "-FVE-FS-", 8) == 0;
  const bool fat32Text = memcmp(sector + 82, "FAT32   ", 8) == 0;
  const uint32_t sectorSize = readLe16(sector + 11);

  if (fveName && !fat32Text) {
    const uint64_t sectorCount = readLe64(sector + 40);
    const uint64_t metadata = readLe64(sector + 56);
    if (!plausibleLocation(sectorCount) || metadata == 0) return false;
    // The high-half limit keeps the product below 2^46 x 65535 < 2^62.
    const uint64_t volumeSize = sectorCount * sectorSize;
    // A stored sector size of 0 gives a volume size of 0, so every metadata offset is refused
    // here.
    if (metadata >= volumeSize) return false;
    if (info) {
      info->kind = 1;
      info->sectorSize = sectorSize;
      info->volumeSize = volumeSize;
      info->metadataOffsets[0] = metadata;
    }
    return true;
  }

  uint32_t kind = 0;
  uint32_t start = 0;
  if (fveName && fat32Text) {
    kind = 2;
    start = 160;
  } else if (memcmp(sector + 3, "MSWIN4.1", 8) == 0 && fat32Text) {
    kind = 3;
    start = 424;
  } else {
    return false;
  }
  // The block is a 16-byte identifier and three 8-byte offsets, 40 bytes in all, so even the later
  // start, 424, ends at 464, inside the 512 bytes checked above.
  const uint8_t* block = sector + start;
  // An ordinary FAT32 volume can carry the same two texts, so an all-zero identifier is refused.
  bool identifierSet = false;
  for (int i = 0; i < 16; ++i) identifierSet = identifierSet || block[i] != 0;
  if (!identifierSet) return false;
  // Kept apart from info until all three pass, so a refusal leaves info cleared.
  uint64_t offsets[3];
  for (int i = 0; i < 3; ++i) {
    offsets[i] = readLe64(block + 16 + 8 * i);
    if (!plausibleLocation(offsets[i])) return false;
  }
  if (info) {
    info->kind = kind;
    info->sectorSize = sectorSize;
    for (int i = 0; i < 3; ++i) info->metadataOffsets[i] = offsets[i];
    memcpy(info->identifier, block, 16);
  }
  return true;
}

bool isBitLockerVolume(const uint8_t* sector, uint32_t length) {
  return readBitLockerBootSector(sector, length, nullptr);
}
