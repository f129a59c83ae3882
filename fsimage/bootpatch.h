// Sector-extent lists: where a loader's bytes lie on a volume, in entries the
// loader's boot sector can follow, with a word count and checksum that let it
// check what it read.
//
// A list is entries of 5 bytes {uint8 count of 512-byte sectors 1..127,
// uint32 first 512-byte sector}, then a 0 byte, the uint32 number of 32-bit
// words covered and their uint32 sum (the covered bytes zero-padded to whole
// words), all little-endian.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/virtualfiles.h"

class CZSimpleDiskIO;

// Appends to out one list for the file bytes [offset, offset + length), whose
// places on the medium are places (in file order). sectorSize is the unit
// the places are aligned to (a multiple of 512); checksum is the sum of the
// covered words. False, with out possibly extended, when the places do not
// cover the bytes, are not aligned or lie beyond 32-bit sector numbers.
bool writeSectorExtentList(const ByteRange* places, uint32_t count, uint32_t sectorSize,
                           uint64_t offset, uint64_t length, uint32_t checksum,
                           CADynArray<uint8_t>& out);

// Reads the sectors that the list at list (length bytes available) names
// through reader and checks their sum. Returns the position after the list,
// or null when the list is malformed, a read fails or the sum differs.
const uint8_t* readSectorExtentList(const uint8_t* list, uint32_t length,
                                    CZSimpleDiskIO* reader);
