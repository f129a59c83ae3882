// El Torito: the boot record descriptor and the boot catalog of the ISO
// builder.
#include <string.h>

#include "base/endian.h"
#include "fsimage/isobuilder.h"
#include "fsimage/isocodec.h"

namespace {

const uint8_t kPlatformX86 = 0;
const uint8_t kPlatformEfi = 0xEF;
const uint8_t kBootable = 0x88;

bool isFloppyEmulation(uint8_t emulation) { return emulation >= 1 && emulation <= 3; }

// One 32-byte boot entry.
void writeBootEntry(uint8_t* d, uint8_t mediaType, uint16_t loadSegment, uint8_t systemType,
                    uint16_t sectorCount, uint32_t loadRba) {
  d[0] = kBootable;
  d[1] = mediaType;
  writeLe16(d + 2, loadSegment);
  d[4] = systemType;
  writeLe16(d + 6, sectorCount);
  writeLe32(d + 8, loadRba);
}

}  // namespace

bool CZSimpleIsoBuilder::appendBootRecord() {
  uint8_t d[kIsoSectorSize];
  startDescriptor(d, 0);
  memcpy(d + 7, kElToritoSystemId, kElToritoSystemIdLength);
  writeLe32(d + 71, bootCatalog_.location);
  return appendBytes(d, sizeof(d));
}

bool CZSimpleIsoBuilder::appendBootCatalog() {
  uint8_t d[kIsoSectorSize];
  memset(d, 0, sizeof(d));
  const SimpleFsEntry* bios = biosIndex_ >= 0 ? entries_.at(uint32_t(biosIndex_)) : nullptr;
  const SimpleFsEntry* efi = efiIndex_ >= 0 ? entries_.at(uint32_t(efiIndex_)) : nullptr;
  if (!bios && !efi) return false;
  // The count is 16 bits wide. An image it cannot describe gets 0, as
  // xorriso writes it: firmware then takes the image to run from its start
  // to the end of the medium, and its own file system tells its size.
  uint16_t efiSectors = 0;
  if (efi) {
    uint64_t count = ceilDiv(efi->size, kElToritoVirtualSectorSize);
    efiSectors = count > 0xFFFF ? 0 : uint16_t(count);
  }

  d[0] = 1;
  d[1] = bios ? kPlatformX86 : kPlatformEfi;
  d[30] = 0x55;
  d[31] = 0xAA;
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum = uint16_t(sum + readLe16(d + i));
  writeLe16(d + 28, uint16_t(0x10000 - sum));

  if (bios) {
    const bool floppy = isFloppyEmulation(biosEmulation_);
    writeBootEntry(d + 32, biosEmulation_, floppy ? 0x7C0 : 0, floppy ? 6 : 0, floppy ? 1 : 4,
                   bios->startBlock);
  } else {
    writeBootEntry(d + 32, 0, 0, 0, efiSectors, efi->startBlock);
  }
  if (efi) {
    d[64] = 0x91;  // final section header
    d[65] = kPlatformEfi;
    writeLe16(d + 66, 1);
    writeBootEntry(d + 96, 0, 0, 0, efiSectors, efi->startBlock);
  }
  const uint32_t location = metadataEndSector();
  if (!bootCatalog_.store(location, kIsoSectorSize)) return false;
  return appendBytes(d, sizeof(d));
}
