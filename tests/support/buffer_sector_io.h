// Test helper: a sector device over bytes in memory, for recognizers and
// other code that reads and writes through the sector I/O interface.
//
// The device holds bytes.size() bytes. A read or write that reaches past
// the end moves only what lies before it and reports 30 (read) or 29
// (write); readLimit cuts the device short for reads only, as a truncated
// or failing medium does. Writes are refused (0 bytes) while writable is
// false. Every call is counted, so a test can tell whether a path read or
// wrote at all.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>

#include "platform/sectorio.h"

class BufferSectorIO : public CZSimpleDiskIO {
 public:
  explicit BufferSectorIO(std::string bytes, uint32_t sectorSize = 512)
      : bytes(std::move(bytes)), sectorSize_(sectorSize) {}

  std::string bytes;
  uint64_t readLimit = UINT64_MAX;
  bool writable = true;
  uint32_t reads = 0;
  uint32_t writes = 0;

  int32_t getState() const override { return kSimpleIoReady; }
  uint32_t getLastError() const override { return 0; }
  uint32_t getSectorSize() const override { return sectorSize_; }
  uint64_t getSectorCount() const override { return bytes.size() / sectorSize_; }
  HANDLE getHandle() const override { return INVALID_HANDLE_VALUE; }
  CZSimpleDiskIO* openWholeDisk(bool, uint64_t*, uint32_t*) override { return nullptr; }

  uint32_t readBytes(void* buffer, uint64_t offset, uint32_t length,
                     uint32_t* error) override {
    ++reads;
    const uint64_t end = readLimit < bytes.size() ? readLimit : bytes.size();
    const uint32_t done = available(offset, length, end);
    if (done) memcpy(buffer, bytes.data() + offset, done);
    if (error) *error = done == length ? 0 : 30;
    return done;
  }

  uint32_t writeBytes(const void* buffer, uint64_t offset, uint32_t length,
                      uint32_t* error) override {
    ++writes;
    if (!writable) {
      if (error) *error = kSimpleIoNotAttempted;
      return 0;
    }
    const uint32_t done = available(offset, length, bytes.size());
    if (done) memcpy(&bytes[offset], buffer, done);
    if (error) *error = done == length ? 0 : 29;
    return done;
  }

 private:
  static uint32_t available(uint64_t offset, uint32_t length, uint64_t end) {
    if (offset >= end) return 0;
    const uint64_t left = end - offset;
    return left < length ? uint32_t(left) : length;
  }

  uint32_t sectorSize_;
};
