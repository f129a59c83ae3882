// The XFS recognizer: the superblock at byte 0, its block size and the
// 12-byte file-system name. It never writes.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

struct XfsVolumeInfo {
  uint32_t blockSize;   // bytes
  uint32_t sectorSize;  // bytes
  uint64_t dataBlocks;
  uint8_t label[12];
};

// Checks an XFS superblock (at least 264 bytes) and fills info; false, with
// info cleared, when it does not pass.
bool readXfsSuperblock(const uint8_t* superblock, XfsVolumeInfo& info);

class CZSimpleXFSParser : public CZSimpleFsParser {
 public:
  // Takes the superblock from bytes when more than 263 were given,
  // otherwise reads 512 bytes at 0 through io (a short read refuses). Keeps
  // io (not owned).
  CZSimpleXFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? kFsXfs : kFsNone; }
  uint32_t getClusterSize() override { return info_.blockSize; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 512; }
  bool getLabel(char* buffer, uint32_t capacity) override;
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  const XfsVolumeInfo& info() const { return info_; }

 private:
  CZSimpleDiskIO* io_;
  XfsVolumeInfo info_;
  bool recognised_ = false;
};

// The XFS factory of the probe.
CZSimpleFsParser* createXFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
