/*
 * Reads a volume's file system facts and a FAT root file's clusters through a parser probed anew
 * for each call, and rewrites sector 0 of the disk behind a volume. The parser and the whole-disk
 * object belong to the function that obtained them, which deletes them before it returns. Sector
 * changes are made in a memory buffer first and reach the disk in one 512-byte write.
 */
#include "mediacreator/targetfs.h"

#include <string.h>

#include "base/dynarray.h"
#include "fsimage/builder.h"
#include "fsimage/fsparser.h"
#include "platform/mbr.h"
#include "platform/sectorio.h"

namespace {

const uint32_t kMbrBytes = 512;

}  // namespace

bool probeTargetFs(CZSimpleDiskIO* device, TargetFsFacts* facts) {
  memset(facts, 0, sizeof(*facts));
  if (!device) return false;
  CZSimpleFsParser* parser = probeSimpleFsParser(device, nullptr, nullptr);
  if (!parser) return false;
  facts->fsType = parser->getFsType();
  facts->clusterSize = parser->getClusterSize();
  facts->dataOffset = parser->getDataOffset();
  delete parser;
  return facts->fsType != 0;
}

int32_t findFatRootFileChain(CZSimpleDiskIO* device, const char name[11], uint32_t* clusters,
                             uint32_t capacity) {
  if (!device) return -1;
  CZSimpleFsParser* parser = probeSimpleFsParser(device, nullptr, nullptr);
  if (!parser) return -1;
  const int32_t count = isFatFsType(parser->getFsType())
                            ? parser->findRootFileChain(reinterpret_cast<const uint8_t*>(name),
                                                        clusters, capacity)
                            : -1;
  delete parser;
  return count;
}

bool updateMasterBootRecord(CZSimpleDiskIO& volume) {
  uint64_t start = 0;
  CZSimpleDiskIO* disk = volume.openWholeDisk(true, &start, nullptr);
  if (!disk) return false;
  // A volume that starts at the disk's first sector has no partition table
  // in front of it: that sector is its own boot sector, which must keep
  // its parameter block.
  bool updated = false;
  uint8_t sector[kMbrBytes];
  CADynArray<MbrPartition> partitions;
  // The order of the tests matters: the sector is read only from a ready disk and parsed only
  // after a full read. A start above 0xFFFFFFFF cannot be in the table, whose entries hold 32-bit
  // sector numbers, and the cast of start below relies on that limit.
  if (start != 0 && start <= 0xFFFFFFFFu && disk->getState() == kSimpleIoReady &&
      disk->readBytes(sector, 0, kMbrBytes, nullptr) == kMbrBytes &&
      listMbrPartitions(sector, kMbrBytes, &partitions) && partitions.getCount() > 0) {
    const MbrPartition* ours = nullptr;
    bool otherActive = false;
    for (uint32_t i = 0; i < partitions.getCount(); ++i) {
      const MbrPartition* entry = partitions.at(i);
      if (entry->startLba == start) {
        ours = entry;
      } else if (entry->active) {
        otherActive = true;
      }
    }
    bool write = ours != nullptr;
    if (ours && !ours->active) {
      if (otherActive) {
        // Another partition boots this disk: its boot code stays, and only
        // a disk without any gets the program's.
        write = !hasMbrBootCode(sector, kMbrBytes);
      } else {
        write = setActivePartition(sector, kMbrBytes, uint32_t(start));
      }
    }
    // Say the volume starts at sector 2048 and is inactive while another partition is active: with
    // boot code present write is false, so the disk is left alone and the result is true; without
    // it, the boot code is copied in and the sector written.
    if (write && copyMbrBootCode(sector, kMbrBytes)) {
      uint32_t error = 0;
      updated = disk->writeBytes(sector, 0, kMbrBytes, &error) == kMbrBytes;
    } else if (ours && !write) {
      updated = true;
    }
  }
  delete disk;
  return updated;
}
