// The BitLocker boot-sector test: keeps BitLocker-encrypted volumes, whose
// first sector still looks like FAT32 or carries a parameter block, from
// being taken for a plain file system.
#pragma once

#include <stdint.h>

// Where a BitLocker volume keeps its metadata, as its boot sector tells.
struct BitLockerBootInfo {
  // 1: "-FVE-FS-" volume (Vista layout), 2: "-FVE-FS-" with a FAT32
  // parameter block (Windows 7 and later), 3: "MSWIN4.1" FAT32 discovery
  // volume.
  uint32_t kind;
  uint32_t sectorSize;
  // Kind 1 only: the volume size in bytes.
  uint64_t volumeSize;
  // Byte offsets of the metadata blocks; kind 1 has one, in the first.
  uint64_t metadataOffsets[3];
  // Kinds 2 and 3: the metadata identifier (a GUID as stored).
  uint8_t identifier[16];
};

// True when the first length bytes of a volume (at least 512) are a BitLocker
// boot sector; info (may be null) then gets what it tells. info is cleared
// first when given.
bool readBitLockerBootSector(const uint8_t* sector, uint32_t length, BitLockerBootInfo* info);

// The same test without the details.
bool isBitLockerVolume(const uint8_t* sector, uint32_t length);
