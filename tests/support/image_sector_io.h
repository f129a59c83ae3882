// Test helper: a sector device over an image file, so code that reads and
// writes through the sector I/O interface can run against a real file.
//
// The file is opened with CreateFileW (read, or read and write) and shared
// for reading and writing; its size in whole sectors is the device size and
// never changes: a transfer that reaches past the last sector moves only the
// sectors before it and counts as short. Transfers are positional reads and
// writes on the handle. Like an unbuffered volume or disk handle on Windows
// (which Wine does not imitate), the device refuses a buffer that does not
// start at a multiple of the sector size: nothing moves and the transfer
// fails with 87 (invalid parameter).
#pragma once

#include <stdint.h>

#include "platform/sectorio.h"

class ImageFileSectorIO : public CZCommonSimpleIO {
 public:
  // Ready with the file's size on success, else state 1 with the error of
  // CreateFileW (or of the size query). Sector size 0 counts as 512.
  ImageFileSectorIO(const wchar_t* path, bool writable, uint32_t sectorSize = 512);
  ~ImageFileSectorIO() override;
  ImageFileSectorIO(const ImageFileSectorIO&) = delete;
  ImageFileSectorIO& operator=(const ImageFileSectorIO&) = delete;

  uint32_t getSectorSize() const override { return sectorSize_; }
  uint64_t getSectorCount() const override { return sectorCount_; }
  HANDLE getHandle() const override { return file_; }
  CZSimpleDiskIO* openWholeDisk(bool, uint64_t*, uint32_t*) override { return nullptr; }
  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint32_t sectorSize_;
  uint64_t sectorCount_ = 0;
};
