#include "base/crc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/crc_internal.h"

namespace {

std::atomic<bool> failTableRequests{false};

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr uint32_t kCrc64PolyLow = 0xA9EA3693u;
constexpr uint32_t kCrc64PolyHigh = 0x42F0E1EBu;
constexpr uint32_t kSlices = 32;

// Byte table, then each slice from the one before it.
template <typename T>
void fillTables(T* tables, uint32_t slices, T polynomial) {
  for (uint32_t i = 0; i < 256; ++i) {
    T c = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit) {
      c = static_cast<T>((c >> 1) ^ ((c & 1) ? polynomial : T(0)));
    }
    tables[i] = c;
  }
  for (uint32_t k = 1; k < slices; ++k) {
    const T* previous = tables + (k - 1) * 256;
    T* current = tables + k * 256;
    for (uint32_t i = 0; i < 256; ++i) {
      current[i] = static_cast<T>((previous[i] >> 8) ^ tables[previous[i] & 0xFF]);
    }
  }
}

CrcTableNode* buildNode(uint32_t width, uint32_t slices, uint32_t polyLow, uint32_t polyHigh) {
  if (width != 16 && width != 32 && width != 64) return nullptr;
  // 32 slices of 64-bit entries are 64 KiB; the product cannot overflow for
  // any slice count that malloc could satisfy, but keep it honest.
  const size_t entryBytes = width / 8;
  if (slices > SIZE_MAX / (256 * entryBytes)) return nullptr;
  const size_t tableBytes = static_cast<size_t>(slices) * 256 * entryBytes;
  auto* node = static_cast<CrcTableNode*>(std::malloc(sizeof(CrcTableNode)));
  if (!node) return nullptr;
  void* tables = std::malloc(tableBytes);
  if (!tables) {
    std::free(node);
    return nullptr;
  }
  node->width = width;
  node->slices = slices;
  node->polyLow = polyLow;
  node->polyHigh = width == 64 ? polyHigh : 0;
  node->next = nullptr;
  node->tables = tables;
  if (width == 16) {
    fillTables(static_cast<uint16_t*>(tables), slices, static_cast<uint16_t>(polyLow));
  } else if (width == 32) {
    fillTables(static_cast<uint32_t*>(tables), slices, polyLow);
  } else {
    fillTables(static_cast<uint64_t*>(tables), slices,
               (static_cast<uint64_t>(polyHigh) << 32) | polyLow);
  }
  return node;
}

template <typename T>
inline T loadLittleEndian(const uint8_t* p) {
  T v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

// Slicing by 32 for both widths: inputs of up to kBytewiseMax bytes go byte
// by byte; longer ones align the pointer to the word size, then take 32-byte
// blocks, folding the running state into the block's first word. Byte m of a
// block is followed by 31 - m more bytes, hence slice 31 - m.
template <typename T, size_t kBytewiseMax>
T updateSliced(const T* t, T s, const uint8_t* p, size_t size) {
  if (size > kBytewiseMax) {
    while (reinterpret_cast<uintptr_t>(p) % sizeof(T) != 0) {
      s = (s >> 8) ^ t[(s ^ *p++) & 0xFF];
      --size;
    }
    while (size >= 32) {
      const T w = loadLittleEndian<T>(p) ^ s;
      T r = 0;
      for (uint32_t m = 0; m < sizeof(T); ++m) r ^= t[(31 - m) * 256 + ((w >> (8 * m)) & 0xFF)];
      for (uint32_t m = sizeof(T); m < 32; ++m) r ^= t[(31 - m) * 256 + p[m]];
      s = r;
      p += 32;
      size -= 32;
    }
  }
  while (size--) s = (s >> 8) ^ t[(s ^ *p++) & 0xFF];
  return s;
}

}  // namespace

void setCrcTableFailureForTest(bool fail) { failTableRequests.store(fail); }

CACrcTables& CACrcTables::instance() {
  static CACrcTables registry;
  return registry;
}

CACrcTables::~CACrcTables() {
  // A checksum object that outlives the registry (another static, a thread
  // still running at exit) would read freed tables, so the sets are freed only
  // when no use is outstanding.
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    if (useCounts_[b] != 0) return;
  }
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    CrcTableNode* node = buckets_[b];
    while (node) {
      CrcTableNode* next = node->next;
      std::free(node->tables);
      std::free(node);
      node = next;
    }
    buckets_[b] = nullptr;
  }
}

const void* CACrcTables::acquire(uint32_t width, uint32_t slices, uint32_t polyLow,
                                 uint32_t polyHigh) {
  if (slices == 0 || failTableRequests.load(std::memory_order_relaxed)) return nullptr;
  if (width != 64) polyHigh = 0;
  const uint32_t bucket = bucketOf(slices, polyLow);
  {
    ScopedSpinLock guard(lock_);
    for (CrcTableNode* node = buckets_[bucket]; node; node = node->next) {
      if (node->width == width && node->polyLow == polyLow && node->polyHigh == polyHigh &&
          node->slices >= slices) {
        ++useCounts_[bucket];
        return node->tables;
      }
    }
  }
  // Built outside the lock: 64 KiB of table work is too long to spin on. Two
  // threads missing at once both build and insert; both sets stay valid.
  CrcTableNode* node = buildNode(width, slices, polyLow, polyHigh);
  if (!node) return nullptr;
  ScopedSpinLock guard(lock_);
  ++useCounts_[bucket];
  node->next = buckets_[bucket];
  buckets_[bucket] = node;
  return node->tables;
}

void CACrcTables::release(uint32_t slices, uint32_t polyLow) {
  const uint32_t bucket = bucketOf(slices, polyLow);
  ScopedSpinLock guard(lock_);
  if (useCounts_[bucket] != 0) --useCounts_[bucket];
}

uint64_t CACrcTables::useCount(uint32_t bucket) {
  if (bucket >= kBucketCount) return 0;
  ScopedSpinLock guard(lock_);
  return useCounts_[bucket];
}

const uint32_t* getCrc32Table(uint32_t polynomial, uint32_t slices) {
  return static_cast<const uint32_t*>(CACrcTables::instance().acquire(32, slices, polynomial, 0));
}

const uint64_t* getCrc64Table(uint32_t polyLow, uint32_t polyHigh, uint32_t slices) {
  return static_cast<const uint64_t*>(
      CACrcTables::instance().acquire(64, slices, polyLow, polyHigh));
}

const uint16_t* getCrc16Table(uint32_t polynomial, uint32_t slices) {
  return static_cast<const uint16_t*>(CACrcTables::instance().acquire(16, slices, polynomial, 0));
}

void releaseCrcTable(uint32_t /*width*/, uint32_t slices, uint32_t polyLow) {
  CACrcTables::instance().release(slices, polyLow);
}

CACrc32::CACrc32(uint32_t seed)
    : tables_(getCrc32Table(kCrc32Polynomial, kSlices)), state_(~seed) {}

CACrc32::~CACrc32() {
  if (tables_) releaseCrcTable(32, kSlices, kCrc32Polynomial);
}

uint32_t CACrc32::update(const void* data, size_t size) {
  if (tables_ && data && size != 0) {
    state_ = updateSliced<uint32_t, 36>(tables_, state_, static_cast<const uint8_t*>(data), size);
  }
  return ~state_;
}

CACrc64::CACrc64(uint64_t seed)
    : tables_(getCrc64Table(kCrc64PolyLow, kCrc64PolyHigh, kSlices)), state_(~seed) {}

CACrc64::~CACrc64() {
  if (tables_) releaseCrcTable(64, kSlices, kCrc64PolyLow);
}

uint64_t CACrc64::update(const void* data, size_t size) {
  if (tables_ && data && size != 0) {
    state_ = updateSliced<uint64_t, 40>(tables_, state_, static_cast<const uint8_t*>(data), size);
  }
  return ~state_;
}
