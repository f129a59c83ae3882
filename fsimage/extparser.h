// The Ext2/3/4 recognizer: the superblock at byte 1024, its block size,
// counts and feature bits, and the 16-byte volume name. It never writes.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

struct ExtVolumeInfo {
  uint32_t type;        // kFsExt2, kFsExt3 or kFsExt4
  uint32_t blockSize;   // bytes
  uint64_t blockCount;  // 64-bit with the 64bit feature
  uint32_t groupCount;
  uint8_t label[16];
};

// Checks an Ext superblock (1024 bytes) and fills info; false, with info
// cleared, when it does not pass. The group count is the blocks from the
// first data block on, per group, rounded up: 1 KiB-block volumes start
// counting at block 1, so a volume whose last group is exactly full has
// one block more than its groups cover.
bool readExtSuperblock(const uint8_t* superblock, ExtVolumeInfo& info);

class CZSimpleExt2Parser : public CZSimpleFsParser {
 public:
  // Takes the superblock from bytes when more than 2047 were given,
  // otherwise reads it through io (a short read refuses). Keeps io (not
  // owned).
  CZSimpleExt2Parser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? info_.type : kFsNone; }
  uint32_t getClusterSize() override { return info_.blockSize; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 512; }
  bool getLabel(char* buffer, uint32_t capacity) override;
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  const ExtVolumeInfo& info() const { return info_; }

 private:
  CZSimpleDiskIO* io_;
  ExtVolumeInfo info_;
  bool recognised_ = false;
};

// The Ext factory of the probe.
CZSimpleFsParser* createExt2Parser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
