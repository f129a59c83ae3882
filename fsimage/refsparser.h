// The ReFS recognizer: the boot sector's geometry and version, and the
// superblock 30 clusters in with its checkpoint references. It never writes
// and reports no label.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

// What classifyReFSPage tells of a metadata page.
enum ReFSPageKind : uint32_t {
  kReFSPageUnknown = 0,
  kReFSPageBoot = 1,
  kReFSPageSuperblockV1 = 2,
  kReFSPageSuperblock = 3,
  kReFSPageCheckpoint = 5,
  kReFSPageTree = 7,
};

// The kind of the page in bytes (length of them): a boot sector ("ReFS" at
// 3, "FSRS" at 16, a sector size that is a non-zero multiple of 512, and
// for versions 2 and up a cluster size of 4 KiB or 64 KiB), a version-1
// superblock (no signature; recognised by its fields and self-descriptor),
// a later one ("SUPB"), a later checkpoint ("CHKP") or a later B+-tree page
// ("MSB+"), each signature at byte 0 of a page of at least 128 bytes.
// Fields that would lie outside length bytes make the page unknown.
uint32_t classifyReFSPage(const uint8_t* bytes, uint32_t length);

// A boot sector's cluster size: sectors per cluster x sector size for
// versions 2 and up (0 when that does not fit 32 bits), else 16 KiB.
uint32_t getReFSClusterSize(const uint8_t* bootSector);

class CZSimpleReFSParser : public CZSimpleFsParser {
 public:
  // Recognises the first length bytes of io's volume and reads the
  // superblock through io (a short read refuses). Keeps io (not owned).
  CZSimpleReFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? kFsRefs : kFsNone; }
  uint32_t getClusterSize() override { return clusterSize_; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 1024; }
  bool getLabel(char*, uint32_t) override { return false; }
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  uint32_t sectorSize() const { return sectorSize_; }
  uint64_t volumeSize() const { return volumeSize_; }
  // Major version x 256 + minor version.
  uint32_t version() const { return version_; }
  // -1 for a version-1 superblock; else its 32-bit field at 12, with 0 and
  // -1 reported as -2.
  int32_t superblockValue() const { return superblockValue_; }
  // The superblock's checkpoint references, each once, in table order.
  const CADynArray<uint64_t>& checkpoints() const { return checkpoints_; }

 private:
  bool readSuperblock(const uint8_t* page, uint32_t kind);

  CZSimpleDiskIO* io_;
  uint32_t sectorSize_ = 0;
  uint32_t clusterSize_ = 0;
  uint64_t volumeSize_ = 0;
  uint32_t version_ = 0;
  int32_t superblockValue_ = 0;
  CADynArray<uint64_t> checkpoints_;
  bool recognised_ = false;
};

// The ReFS factory of the probe.
CZSimpleFsParser* createReFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
