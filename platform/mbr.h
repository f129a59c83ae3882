// The master boot record: deciding whether a sector holds a believable
// partition table, listing its primary partitions, making one of them active,
// putting the program's own boot code in, and building a one-partition MBR.
// Every function works on a 512-byte sector in the caller's buffer and does
// no I/O.
//
// Layout: bytes 0-439 boot code; 440-443 disk signature; 444-445 reserved;
// 446-509 four 16-byte entries {status, start CHS[3], type, end CHS[3],
// start LBA, sector count}; 510-511 the signature 0xAA55.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/dynarray.h"

const size_t kMbrSectorSize = 512;
const size_t kMbrBootCodeSize = 440;
const size_t kMbrDiskSignatureOffset = 440;
const size_t kMbrTableOffset = 446;
const size_t kMbrEntrySize = 16;
const size_t kMbrEntryCount = 4;
const size_t kMbrSignatureOffset = 510;
const uint16_t kMbrSignature = 0xAA55;
const uint8_t kMbrActive = 0x80;
// The byte of the boot code that, when non-zero, makes it read the partition's
// boot sector by CHS only (the code sets it itself while a Shift key is held).
const size_t kMbrForceChsOffset = 436;

// A disk geometry for CHS addresses. Valid when cylinders > 0 and the other
// three are non-zero.
struct MbrGeometry {
  uint64_t cylinders;
  uint32_t heads;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
};

bool isMbrGeometryValid(const MbrGeometry& geometry);
// heads x sectors per track x cylinders; 0 for an invalid geometry and when
// the product does not fit in 64 bits.
uint64_t mbrGeometryTotalSectors(const MbrGeometry& geometry);

// Flags of MbrAnalysis.
const uint32_t kMbrHasSignature = 1;      // 0xAA55 at 510
const uint32_t kMbrHasDiskSignature = 2;  // non-zero uint32 at 440

struct MbrAnalysis {
  uint32_t flags;
  uint32_t usedEntries;  // entries with any non-zero byte
  uint32_t inconsistencyScore;
};

struct MbrPartition {
  uint32_t startLba;
  uint32_t sectorCount;
  uint8_t active;  // status bit 7
  uint8_t type;
};

// One CHS address as numbers, before the limits of the 3-byte field.
struct MbrChs {
  uint32_t cylinder;
  uint32_t head;
  uint32_t sector;
};

// Types 5, 0x0F and 0x85: the entry points at a chain of logical partitions.
bool isExtendedPartitionType(uint8_t type);

// Fills analysis for the sector (see the scores in mbr.cpp). diskSectors is
// the disk's size in sectors, or -1 when unknown (no entry is then checked
// against it). False only for a null sector or analysis, or fewer than 512
// bytes; analysis is then cleared when given.
bool analyzePartitionTable(const uint8_t* sector, size_t size, int64_t diskSectors,
                           MbrAnalysis* analysis);

// Whether an analysis describes a table worth trusting. Without used entries
// the signature must be there; with entries the score (one more without the
// signature, doubled when strict) must be below 10 and at most 9 per entry.
bool isMbrTableAccepted(const MbrAnalysis& analysis, bool strict);

// Replaces partitions by the primary partitions of an accepted table, in
// entry order, without empty entries, extended entries and entries without
// sectors. False (partitions emptied) when the sector is not accepted, too
// short, or memory is short; true with an empty list for an accepted table
// without partitions.
bool listMbrPartitions(const uint8_t* sector, size_t size, CADynArray<MbrPartition>* partitions);

// Makes the partition that starts at startLba the only active one among the
// entries that have a type other than an extended one and sectors; extended
// and empty entries keep their status. When no such entry starts there, the
// sector is no accepted table (see listMbrPartitions) or shorter than 512
// bytes, nothing changes and the answer is false.
bool setActivePartition(uint8_t* sector, size_t size, uint32_t startLba);

// Writes the program's boot code over bytes 0-439; the disk signature and the
// table stay. False, and nothing written, for fewer than 440 bytes.
bool copyMbrBootCode(uint8_t* sector, size_t size);

// True when bytes 0-439 hold more than 8 distinct byte values: an empty or
// filled area is not code. False for fewer than 440 bytes.
bool hasMbrBootCode(const uint8_t* sector, size_t size);

// The program's boot code (kMbrBootCodeSize bytes, read-only).
const uint8_t* mbrBootCode();

// CRC-32 (reflected polynomial 0xEDB88320) of the program's boot code.
uint32_t mbrBootCodeCrc();

// The default geometry for sectorCount sectors: 255 heads, 63 sectors per
// track, sectorCount / 16065 cylinders but at least one, bytesPerSector kept
// from geometry. A sectorCount of 0 takes geometry's own total; when that is
// 0 as well the cylinders are 0 (an invalid geometry).
MbrGeometry getMbrGeometry(const MbrGeometry& geometry, uint64_t sectorCount);

// The CHS address of lba. An invalid geometry gives all zeros. *overflow
// (when given) tells whether the cylinder is above 1023; in the clamped mode
// such an address becomes cylinder 1023, the last head and the last sector.
MbrChs lbaToChs(const MbrGeometry& geometry, uint64_t lba, bool clamped, bool* overflow);

// Stores chs in a 3-byte entry field: head, then sector bits 0-5 with
// cylinder bits 8-9 in bits 6-7, then cylinder bits 0-7. Values beyond the
// field (head 255, cylinder 1023, sector 63) are stored as those limits.
void setEntryChs(uint8_t* field, const MbrChs& chs);

// Builds a sector with the program's boot code and one active partition in
// the first entry: type, startLba, sectorCount, CHS addresses in the default
// geometry of startLba + sectorCount sectors (clamped), the given disk
// signature or a random one when diskSignature is null, and 0xAA55. The
// first 512 bytes are cleared first. False for fewer than 512 bytes.
bool createMbr(uint8_t* sector, size_t size, uint8_t type, uint32_t startLba, uint32_t sectorCount,
               const uint32_t* diskSignature);
