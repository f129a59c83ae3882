// Sector I/O over an image file: the file seen as a device of 512-byte
// sectors, and the handle-based base that the file and NT device forms
// share.
#pragma once

#include <stdint.h>

#include "platform/file.h"
#include "platform/sectorio.h"

// The base of the forms that reach their medium through one file or device
// handle: the handle, the sector size and count, and the whole-sector
// transfer as one positional read or write. A transfer whose bytes do not
// fit 32 bits is cut to the sectors that do; a short one without an error
// of its own reports 30 (read) or 29 (write).
class CZHandleSimpleIO : public CZCommonSimpleIO {
 public:
  uint32_t getSectorSize() const override { return sectorSize_; }
  uint64_t getSectorCount() const override { return sectorCount_; }
  HANDLE getHandle() const override { return file_.handle(); }
  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override;

 protected:
  CZHandleSimpleIO() = default;

  OsFile file_;
  uint32_t sectorSize_ = 0;
  uint64_t sectorCount_ = 0;
};

// An image file as a sector device: 512-byte sectors, as many as the file
// holds whole at the open (a partial last sector is not part of the device).
// Writes past that count extend the file like any file write. Ready (state
// 0) when the file opened; otherwise state 1 with the open's error.
class CZFileSimpleIO : public CZHandleSimpleIO {
 public:
  // Opens path for reading, and for writing too when writable; the file
  // must exist.
  CZFileSimpleIO(const char* path, bool writable);
  CZFileSimpleIO(const CZFileSimpleIO&) = delete;
  CZFileSimpleIO& operator=(const CZFileSimpleIO&) = delete;

  // An image file has no disk behind it: always null.
  CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                uint32_t* partitionStyle) override;
};
