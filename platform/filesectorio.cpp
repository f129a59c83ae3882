#include "platform/filesectorio.h"

#include <stdint.h>

namespace {

const uint32_t kImageSectorSize = 512;

}  // namespace

uint32_t transferFileSectors(OsFile& file, uint32_t sectorSize, bool write, void* buffer,
                             uint64_t firstSector, uint32_t count, uint32_t* error) {
  uint32_t status = ERROR_INVALID_PARAMETER;
  uint32_t done = 0;
  if (sectorSize != 0 && count != 0 && buffer != nullptr &&
      firstSector <= UINT64_MAX / sectorSize) {
    if (count > UINT32_MAX / sectorSize) count = UINT32_MAX / sectorSize;
    const uint32_t bytes = count * sectorSize;
    uint64_t position = firstSector * sectorSize;
    const uint32_t moved =
        write ? file.writeAt(buffer, bytes, &position) : file.readAt(buffer, bytes, &position);
    status = file.lastError();
    if (moved < bytes && status == 0) status = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    done = moved / sectorSize;
  }
  if (error != nullptr) *error = status;
  return done;
}

CZFileSimpleIO::CZFileSimpleIO(const char* path, bool writable) {
  writable_ = writable ? 1 : 0;
  const OpenFileFlags flags = writable ? kOpenRead | kOpenWrite : kOpenRead;
  if (!file_.open(path, flags)) {
    state_ = kSimpleIoOpenFailed;
    lastError_ = file_.lastError();
    return;
  }
  sectorSize_ = kImageSectorSize;
  sectorCount_ = file_.getSize() / kImageSectorSize;
  state_ = kSimpleIoReady;
  lastError_ = 0;
}

CZSimpleDiskIO* CZFileSimpleIO::openWholeDisk(bool, uint64_t*, uint32_t*) { return nullptr; }

uint32_t CZFileSimpleIO::transferSectors(bool write, void* buffer, uint64_t firstSector,
                                         uint32_t count, uint32_t* error) {
  return transferFileSectors(file_, sectorSize_, write, buffer, firstSector, count, error);
}
