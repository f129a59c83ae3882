// FAT12/16/32 volume images: boot sector (on FAT32 with FSInfo and backup
// boot sector), two FAT copies, the root directory, directories with long
// names and 8.3 aliases, and the placement of every file in clusters.
//
// The layout streams from byte 0 of the volume: the boot area (reserved
// sectors and both FATs), the FAT12/16 root directory, the directories stored
// in clusters from cluster 2 on, the files (start block = first cluster), and
// zeros up to the last sector of the volume.
#pragma once

#include <stdint.h>

#include "base/refcount.h"
#include "fsimage/builder.h"

// A new, empty FAT builder. width is 12, 16 or 32 (build fails otherwise);
// floppy selects floppy geometry (media 0xF0, 18 sectors, 2 heads, drive 0);
// clusterSize is the cluster size to start the search from (512-65536
// bytes, a power of two); label may be null; a volume size of 0 sizes the
// volume to its contents; dataAlignment (bytes, taken as 0 unless a multiple
// of 512) aligns the data area and the files. reserved is passed as 0.
// False when memory runs out (out is then left as it was); a width the
// builder cannot make is not refused here but fails the build.
bool createSimpleFatBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t reserved, uint32_t width,
                            bool floppy, uint32_t clusterSize, const wchar_t* label,
                            uint32_t volumeSizeLow, uint32_t volumeSizeHigh,
                            uint32_t dataAlignment);

// The sectors of one FAT of the given width for entries entries.
uint32_t fatSectorsFor(uint64_t entries, uint32_t width);

// The cluster range in which a reader takes a volume for FAT12, FAT16 or
// FAT32: below 4085 clusters FAT12, below 65525 FAT16, FAT32 from there;
// at least one cluster. Counts are FAT entries (clusters + 2); 0 for
// another width.
uint32_t fatMinimumEntries(uint32_t width);
uint32_t fatMaximumEntries(uint32_t width);
