// The HFS recognizer: classic HFS master directory blocks, HFS+ and HFSX
// volume headers, and HFS+ volumes embedded in a classic wrapper. The HFS+
// label is the root folder's name, found by walking the catalog B-tree down
// its first records. It never writes.
//
// All fields are big-endian and read byte by byte; the catalog walk is
// bounded in depth and every key and name is bounded by the node it lies in,
// so a damaged or cyclic tree ends the walk instead of reading outside the
// node buffer or looping.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

// HfsVolumeInfo::flags.
enum HfsVolumeFlags : uint32_t {
  kHfsPlusHeader = 0x01,
  kHfsX = 0x10,             // with kHfsPlusHeader: the "HX" signature
  kHfsEmbedded = 0x02,      // an HFS+ volume inside a classic wrapper
  kHfsNotClean = 0x04,      // not cleanly unmounted, or marked inconsistent
  kHfsJournaled = 0x20,
};

struct HfsExtent {
  uint32_t startBlock;
  uint32_t blockCount;
};

struct HfsVolumeInfo {
  uint32_t flags;          // HfsVolumeFlags
  uint32_t blockSize;      // allocation block size, bytes
  uint64_t volumeSize;     // bytes
  // Classic HFS: the first allocation block's byte offset; an embedded
  // HFS+ volume: that volume's byte offset; plain HFS+: 0.
  uint64_t dataOffset;
  // Classic HFS: the volume name, its length first (at most 27).
  uint8_t classicName[28];
  // HFS+: the catalog file's first eight extents.
  HfsExtent catalogExtents[8];
};

// Checks an HFS+ or HFSX volume header (512 bytes) and fills info from it;
// false, with info cleared, when it does not pass.
bool readHfsPlusHeader(const uint8_t* header, HfsVolumeInfo& info);

// Checks a classic master directory block (512 bytes) and fills info from
// it; false, with info cleared, when it does not pass. embeddedStart and
// embeddedBlocks (either may be null) get the embedded HFS+ volume's extent
// when info.flags has kHfsEmbedded.
bool readHfsMasterDirectoryBlock(const uint8_t* block, HfsVolumeInfo& info,
                                 uint32_t* embeddedStart, uint32_t* embeddedBlocks);

class CZSimpleHfsParser : public CZSimpleFsParser {
 public:
  // Recognises the header at byte 1024 of the first length bytes (more than
  // 1535 needed) and, for a wrapper, reads the embedded volume's header
  // through io. Keeps io (not owned).
  CZSimpleHfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override;
  uint32_t getClusterSize() override { return info_.blockSize; }
  uint64_t getDataOffset() override { return info_.dataOffset; }
  uint32_t getUnitSize() override;
  // Classic HFS: the stored name. HFS+: the root folder's name in UTF-8,
  // read from the catalog; false when the walk fails.
  bool getLabel(char* buffer, uint32_t capacity) override;
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  const HfsVolumeInfo& info() const { return info_; }

 private:
  // The root folder's name from the catalog, as UTF-8 into text (capacity
  // bytes); its length, or -1.
  int32_t readCatalogRootName(char* text, uint32_t capacity);
  // Reads bytes of the catalog file from byte offset at into node.
  bool readCatalogBytes(uint8_t* node, uint64_t at, uint32_t bytes);

  CZSimpleDiskIO* io_;
  HfsVolumeInfo info_;
  bool recognised_ = false;
};

// The HFS factory of the probe.
CZSimpleFsParser* createHfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
