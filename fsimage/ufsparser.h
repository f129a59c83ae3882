// The UFS1/UFS2 recognizer: the superblock at one of its usual places, its
// fragment and block sizes, and the volume name. It never writes.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

struct UfsVolumeInfo {
  uint32_t type;            // kFsUfs1 or kFsUfs2
  uint32_t fragmentSize;    // bytes
  uint32_t blockSize;       // bytes
  uint64_t volumeSize;      // bytes
  uint64_t superblockOffset;
  uint8_t label[32];        // all zero when the volume has none
};

// Checks a UFS superblock (8192 bytes) and fills info (superblockOffset
// left 0); false, with info cleared, when it does not pass.
bool readUfsSuperblock(const uint8_t* superblock, UfsVolumeInfo& info);

class CZSimpleUFSParser : public CZSimpleFsParser {
 public:
  // Reads the superblock candidates at 65536, 8192, 0 and 262144 through io,
  // each only when it ends within the volume; the first that passes wins.
  // Keeps io (not owned).
  CZSimpleUFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? info_.type : kFsNone; }
  uint32_t getClusterSize() override { return info_.fragmentSize; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 512; }
  bool getLabel(char* buffer, uint32_t capacity) override;
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  const UfsVolumeInfo& info() const { return info_; }

 private:
  CZSimpleDiskIO* io_;
  UfsVolumeInfo info_;
  bool recognised_ = false;
};

// The UFS factory of the probe.
CZSimpleFsParser* createUFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
