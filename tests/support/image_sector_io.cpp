/*
 * Opens an image file once and serves each transfer as one positional read or write on that
 * handle. The constructor settles handle, state and sector count; transferSectors keeps no
 * position between calls, so transfers may come in any order. Its result counts whole sectors, and
 * a result below the requested count comes with a nonzero error.
 */
#include "support/image_sector_io.h"

ImageFileSectorIO::ImageFileSectorIO(const wchar_t* path, bool writable, uint32_t sectorSize)
    : sectorSize_(sectorSize == 0 ? 512 : sectorSize) {
  writable_ = writable ? 1 : 0;
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  file_ = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    state_ = kSimpleIoOpenFailed;
    lastError_ = GetLastError();
    return;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_, &size)) {
    // The handle stays open for the destructor to close; sectorCount_ is still 0, so no transfer
    // moves anything.
    state_ = kSimpleIoOpenFailed;
    lastError_ = GetLastError();
    return;
  }
  sectorCount_ = uint64_t(size.QuadPart) / sectorSize_;
  state_ = kSimpleIoReady;
  lastError_ = 0;
}

ImageFileSectorIO::~ImageFileSectorIO() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

uint32_t ImageFileSectorIO::transferSectors(bool write, void* buffer, uint64_t firstSector,
                                            uint32_t count, uint32_t* error) {
  *error = 0;
  const uint32_t shortCode = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
  if (file_ == INVALID_HANDLE_VALUE) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  if (uintptr_t(buffer) % sectorSize_ != 0) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  uint32_t possible = 0;
  if (firstSector < sectorCount_) {
    const uint64_t left = sectorCount_ - firstSector;
    // With 10 sectors, a request for 4 from sector 8 is cut to 2 and later reported as short, even
    // when both move.
    possible = left < count ? uint32_t(left) : count;
  }
  // A count of 0 ends here too, with the short code.
  if (possible == 0) {
    *error = shortCode;
    return 0;
  }
  const uint64_t position = firstSector * sectorSize_;
  OVERLAPPED at = {};
  at.Offset = DWORD(position);
  at.OffsetHigh = DWORD(position >> 32);
  const DWORD wanted = possible * sectorSize_;
  DWORD moved = 0;
  const BOOL ok = write ? WriteFile(file_, buffer, wanted, &moved, &at)
                        : ReadFile(file_, buffer, wanted, &moved, &at);
  if (!ok) {
    *error = GetLastError();
    if (*error == 0) *error = shortCode;
  } else if (moved < wanted || possible < count) {
    *error = shortCode;
  }
  return moved / sectorSize_;
}
