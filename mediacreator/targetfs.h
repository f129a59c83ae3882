// What the file components writer needs to know of a target volume's file
// system and of the disk that holds it, over the recognizers and the
// partition-table functions.
#pragma once

#include <stdint.h>

class CZSimpleDiskIO;

struct TargetFsFacts {
  uint32_t fsType;       // SimpleFsType, 0 none recognised
  uint32_t clusterSize;  // bytes
  uint64_t dataOffset;   // where cluster numbers count from
};

// The file system on device, from its first sectors; false (facts zeroed)
// when none is recognised or the sectors cannot be read.
bool probeTargetFs(CZSimpleDiskIO* device, TargetFsFacts* facts);

// The clusters of the FAT root-directory file with the 11-byte 8.3 name;
// their number, or -1 when it is not found or the volume is not FAT.
int32_t findFatRootFileChain(CZSimpleDiskIO* device, const char name[11], uint32_t* clusters,
                             uint32_t capacity);

// Gives the disk that holds volume the program's boot code and, where no
// other partition is active, makes the volume's partition the active one;
// a disk where another partition is active and boot code is present keeps
// its first sector (true). False when nothing could be done: no whole disk
// behind the volume, a volume that starts at the disk's first sector (that
// sector is its own boot sector), no partition table listing the volume,
// or a failed read or write.
bool updateMasterBootRecord(CZSimpleDiskIO& volume);
