/*
 * Turns sector requests into positional byte reads and writes on one open handle, and sets up an
 * image file as such a device. The constructor's sector size decides whether later transfers reach
 * the handle.
 */
#include "platform/filesectorio.h"

#include <stdint.h>

namespace {

const uint32_t kImageSectorSize = 512;

}  // namespace

uint32_t CZHandleSimpleIO::transferSectors(bool write, void* buffer, uint64_t firstSector,
                                           uint32_t count, uint32_t* error) {
  uint32_t status = ERROR_INVALID_PARAMETER;
  uint32_t done = 0;
  // The zero test comes first because the division needs it; after a failed open the size is still
  // 0, so transfers end here with ERROR_INVALID_PARAMETER.
  if (sectorSize_ != 0 && count != 0 && buffer != nullptr &&
      firstSector <= UINT64_MAX / sectorSize_) {
    // With 512-byte sectors the cut is at 8388607 sectors.
    if (count > UINT32_MAX / sectorSize_) count = UINT32_MAX / sectorSize_;
    const uint32_t bytes = count * sectorSize_;
    uint64_t position = firstSector * sectorSize_;
    const uint32_t moved =
        write ? file_.writeAt(buffer, bytes, &position) : file_.readAt(buffer, bytes, &position);
    status = file_.lastError();
    if (moved < bytes && status == 0) status = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    // Only whole sectors count: 1000 bytes moved give 1.
    done = moved / sectorSize_;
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

