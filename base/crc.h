// Table-driven CRCs: one process-wide cache of lookup tables and the running
// checksums CACrc32 (gzip, volume and boot records) and CACrc64 (keys and the
// random generator's fallback) built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomic.h"

// A table set is `slices` tables of 256 entries of the CRC's width, laid out
// one after the other. Table 0 is the classic byte table; table k holds the
// effect of a byte followed by k zero bytes, which lets an update consume 32
// bytes per step.
struct CrcTableNode {
  uint32_t width;     // 16, 32 or 64
  uint32_t slices;
  uint32_t polyLow;
  uint32_t polyHigh;  // 0 below 64 bits
  CrcTableNode* next;
  void* tables;
};

// The registry of table sets. Sets are built on first request, shared by all
// threads and read-only once published; they stay cached for the life of the
// process. The spin lock guards the chains and the use counts only: tables
// are built outside it.
class CACrcTables {
 public:
  static constexpr uint32_t kBucketCount = 8;

  static CACrcTables& instance();

  // A table set for the reflected polynomial with at least `slices` slices,
  // or null when slices is 0, the width is not 16, 32 or 64, or memory is
  // short. Each successful call counts one use in the request's bucket.
  const void* acquire(uint32_t width, uint32_t slices, uint32_t polyLow, uint32_t polyHigh);
  // Lowers the use count of the bucket that slices and polyLow select.
  void release(uint32_t slices, uint32_t polyLow);
  uint64_t useCount(uint32_t bucket);

  static uint32_t bucketOf(uint32_t slices, uint32_t polyLow) {
    return 2 * ((polyLow >> 3) & 3) + (slices & 1);
  }

  CACrcTables(const CACrcTables&) = delete;
  CACrcTables& operator=(const CACrcTables&) = delete;
  ~CACrcTables();

 private:
  CACrcTables() = default;

  CrcTableNode* buckets_[kBucketCount] = {};
  uint64_t useCounts_[kBucketCount] = {};
  SpinLock lock_;
};

// Table sets for reflected (least-significant-bit-first) polynomials; see
// CACrcTables::acquire. The CRC-16 polynomial is taken from the low 16 bits.
const uint32_t* getCrc32Table(uint32_t polynomial, uint32_t slices);
const uint64_t* getCrc64Table(uint32_t polyLow, uint32_t polyHigh, uint32_t slices);
const uint16_t* getCrc16Table(uint32_t polynomial, uint32_t slices);
// Gives back one use counted by the calls above. The set itself stays cached.
void releaseCrcTable(uint32_t width, uint32_t slices, uint32_t polyLow);

// CRC-32 with the reflected polynomial 0xEDB88320 (zlib's and gzip's),
// initial value all ones and final complement.
class CACrc32 {
 public:
  // The seed is a finished checksum: 0 starts a new one, a previous result
  // continues it.
  explicit CACrc32(uint32_t seed = 0);
  ~CACrc32();
  CACrc32(const CACrc32&) = delete;
  CACrc32& operator=(const CACrc32&) = delete;

  // Adds the bytes and returns the checksum so far. Without a table set (it
  // could not be built), with null data or size 0 the current checksum is
  // returned unchanged.
  uint32_t update(const void* data, size_t size);
  uint32_t value() const { return ~state_; }
  // False when the table set could not be built; updates then change nothing.
  bool hasTable() const { return tables_ != nullptr; }

 private:
  const uint32_t* tables_;
  uint32_t state_;
};

// CRC-64 with 0x42F0E1EBA9EA3693 used as the reflected polynomial (the
// ECMA-182 constant taken bit-reversed; this is not CRC-64/XZ), initial value
// all ones and final complement.
class CACrc64 {
 public:
  explicit CACrc64(uint64_t seed = 0);
  ~CACrc64();
  CACrc64(const CACrc64&) = delete;
  CACrc64& operator=(const CACrc64&) = delete;

  uint64_t update(const void* data, size_t size);
  uint64_t value() const { return ~state_; }
  bool hasTable() const { return tables_ != nullptr; }

 private:
  const uint64_t* tables_;
  uint64_t state_;
};
