// The FAT12/16/32 and exFAT recognizer: the geometry from the boot sector,
// cluster chains from the first FAT, the root directory's label entry and the
// cluster chains of root files.
//
// Every offset is computed in 64 bits from fields read byte by byte, and every
// read through the sector I/O is bounded by the buffer it lands in and by
// the FAT's length, so a damaged or hostile boot sector or FAT makes an
// operation fail but never reads outside a buffer, wraps an offset or loops.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

// FatVolumeGeometry::type.
enum FatKind : uint32_t {
  kFatKindNone = 0,
  kFatKind12 = 12,
  kFatKind16 = 16,
  kFatKind32 = 32,
  kFatKindExFat = 64,
};

struct FatVolumeGeometry {
  uint32_t type;           // FatKind
  uint32_t clusterSize;    // bytes
  // The data area's offset minus two clusters (cluster n starts at this +
  // n x clusterSize). Volumes whose data area starts before two clusters
  // are refused, so this never wraps.
  uint64_t clusterZeroOffset;
  // FAT12/16: the root region's byte offset; FAT32 and exFAT: the root
  // directory's first cluster.
  uint64_t rootLocation;
  uint32_t rootRegionSize;  // bytes, FAT12/16 only
  uint64_t firstFatOffset;  // bytes
  uint64_t fatSize;         // bytes, one copy
  uint32_t fatCount;
  // 1 for FAT; exFAT: 2 + the active FAT's number when that FAT exists,
  // else 2.
  uint32_t fatSelector;
  uint32_t sectorSize;
  // FAT32: boot sector bytes 42 and 43; exFAT: bytes 105 and 104 (major,
  // minor).
  uint8_t version[2];
  uint64_t volumeSize;  // bytes
};

// Recognises a FAT12/16/32 or exFAT boot sector in the first length bytes of
// a volume. True with geometry filled; false with it cleared.
//
// FAT12/16 layouts with a FAT above 6144 bytes take their width from the
// cluster count (below 4085 clusters FAT12, below 65525 FAT16), and the FAT
// must hold an entry for every cluster: large sectors round the FAT up so far
// that an estimate from its size alone misjudges valid volumes.
bool recognizeFatVolume(const uint8_t* bytes, uint32_t length, FatVolumeGeometry& geometry);

// The nearest integer to fatSize x clusterSize x 8 / volumeSize (the bits of
// FAT per cluster of volume), exact over the full 64-bit ranges; 2^64 - 1
// when it does not fit and for a volume size of 0.
uint64_t fatWidthEstimate(uint64_t fatSize, uint32_t clusterSize, uint64_t volumeSize);

// --- Per-width operations (width 12, 16, 32; exFAT entries count as 32) ---

// Bytes that entries FAT entries take: ceil(3n / 2), 2n, 4n.
uint64_t fatBytesForEntries(uint32_t width, uint64_t entries);
// Whole entries in bytes: floor(2b / 3), b / 2, b / 4.
uint64_t fatEntriesInBytes(uint32_t width, uint64_t bytes);
// Byte offset of entry index within the FAT, and the bytes its read needs.
uint64_t fatEntryOffset(uint32_t width, uint32_t index);
uint32_t fatEntryReadBytes(uint32_t width);
// The entry of index, given the FAT bytes starting at its fatEntryOffset (at
// least fatEntryReadBytes of them). FAT32 and exFAT entries are masked to 28
// bits.
uint32_t readFatEntryAt(uint32_t width, const uint8_t* bytes, uint32_t index);
// True when entry ends a chain: below 2, or 4080 and up (12), above 65519
// (16), above 0x0FFFFFEF (32).
bool isFatChainEnd(uint32_t width, uint32_t entry);

class CZSimpleFatParser : public CZSimpleFsParser {
 public:
  // Recognises the first length bytes of io's volume; keeps io (not owned).
  CZSimpleFatParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override;
  uint32_t getClusterSize() override { return geometry_.clusterSize; }
  uint64_t getDataOffset() override { return geometry_.clusterZeroOffset; }
  uint32_t getUnitSize() override { return 512; }
  // FAT: the label entry's 11 name bytes as stored (trailing blanks kept);
  // exFAT: its UTF-16 characters in the OEM code page. The boot sector's
  // label field is not read.
  bool getLabel(char* buffer, uint32_t capacity) override;
  // Overwrites the root's label entry (none is created): FAT with the text's
  // first 11 bytes, blank-padded; exFAT with its first 11 characters read in
  // the OEM code page, the code page its labels are read in. On FAT the
  // label field of the boot sector (and of FAT32's backup boot sector) is
  // set to the same 11 bytes when the sector has an extended parameter
  // block, since checkers take a copy that differs for damage.
  bool setLabel(const char* label) override;
  // FAT12/16/32 only; -1 on exFAT.
  int32_t findRootFileChain(const uint8_t* name83, uint32_t* clusters,
                            uint32_t capacity) override;

  const FatVolumeGeometry& geometry() const { return geometry_; }

  // The chain from firstCluster through the first FAT into clusters (may be
  // null: only counted; capacity is then ignored), first cluster included.
  // Returns the clusters; 0 for a first cluster below 2 (an empty file);
  // -1 when a read is short, a cluster lies past the FAT's end, the chain
  // is longer than the FAT has entries (a loop), or clusters fills before
  // the end; 0 as well when the read window cannot be allocated.
  int32_t getClusterChain(uint32_t firstCluster, uint32_t* clusters, uint32_t capacity);

  // Finds a root-directory entry: with name83, the first live entry with
  // those 11 name bytes (not for exFAT); without, the volume-label entry.
  // The root is read into buffer (size bytes): FAT12/16's root region whole
  // (it must fit), FAT32's and exFAT's root clusters (at most 1024) in
  // pieces of at most size bytes. Deleted entries are skipped and the end
  // marker ends the search. On success the piece holding the entry is in
  // buffer, pieceOffset gets the piece's byte offset on the volume and
  // entryOffset the entry's offset within buffer.
  bool findRootEntry(uint8_t* buffer, uint32_t size, uint64_t* pieceOffset,
                     uint32_t* entryOffset, const uint8_t* name83);

 private:
  bool copyLabelToBootSectors(const uint8_t* label);

  CZSimpleDiskIO* io_;
  FatVolumeGeometry geometry_;
};

// The FAT/exFAT factory of the probe.
CZSimpleFsParser* createFatParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
