// CRC tables and checksums: CRC-32 against Python's zlib (reference file),
// CRC-64 and the table slices against bitwise computations written here.
#include "base/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/crc_internal.h"
#include "codec_reference.h"

namespace {

constexpr uint32_t kCrc32Poly = 0xEDB88320u;
constexpr uint64_t kCrc64Poly = 0x42F0E1EBA9EA3693ull;

// Shifts `bits` zero bits through a reflected CRC register, one bit at a time.
template <typename T>
T shiftBitwise(T reg, int bits, T poly) {
  for (int i = 0; i < bits; ++i) reg = static_cast<T>((reg >> 1) ^ ((reg & 1) ? poly : T(0)));
  return reg;
}

uint64_t crc64Bitwise(const uint8_t* data, size_t size, uint64_t seed = 0) {
  uint64_t reg = ~seed;
  for (size_t i = 0; i < size; ++i) reg = shiftBitwise<uint64_t>(reg ^ data[i], 8, kCrc64Poly);
  return ~reg;
}

struct Crc32Reference {
  std::vector<uint8_t> data;
  std::vector<uint32_t> prefix;       // CRC-32 of data[0, n)
  std::vector<uint32_t> singleBytes;  // CRC-32 of each byte value alone
};

const Crc32Reference& reference() {
  static Crc32Reference ref = [] {
    Crc32Reference r;
    r.singleBytes.resize(256);
    for (const auto& rec : codec_reference::readRecords("crc_reference.txt")) {
      if (rec[0] == "data") {
        r.data = codec_reference::hexBytes(rec[1]);
      } else if (rec[0] == "crc32") {
        r.prefix.push_back(static_cast<uint32_t>(std::stoul(rec[2], nullptr, 16)));
      } else if (rec[0] == "byte") {
        r.singleBytes[std::stoi(rec[1])] = static_cast<uint32_t>(std::stoul(rec[2], nullptr, 16));
      }
    }
    return r;
  }();
  return ref;
}

class CrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& ref = reference();
    ASSERT_EQ(ref.data.size(), 308u) << "reference file missing or damaged";
    ASSERT_EQ(ref.prefix.size(), 301u);
  }
};

TEST_F(CrcTest, CheckValuesInOneCallAndByteByByte) {
  const char* digits = "123456789";
  CACrc32 whole32;
  EXPECT_EQ(whole32.update(digits, 9), 0xCBF43926u);
  CACrc64 whole64;
  EXPECT_EQ(whole64.update(digits, 9), 0xB86883E6FA710A9Full);
  EXPECT_EQ(crc64Bitwise(reinterpret_cast<const uint8_t*>(digits), 9), 0xB86883E6FA710A9Full);

  CACrc32 pieces32;
  CACrc64 pieces64;
  for (int i = 0; i < 9; ++i) {
    pieces32.update(digits + i, 1);
    pieces64.update(digits + i, 1);
  }
  EXPECT_EQ(pieces32.value(), 0xCBF43926u);
  EXPECT_EQ(pieces64.value(), 0xB86883E6FA710A9Full);
}

// Every length up to 300 at every alignment: covers the byte-wise path (up to
// 36 or 40 bytes), the aligning head, the 32-byte blocks and the tail.
TEST_F(CrcTest, EveryLengthAtEveryAlignment) {
  const auto& ref = reference();
  std::vector<uint8_t> buffer(ref.data.size() + 16);
  uint8_t* base = buffer.data() + (8 - reinterpret_cast<uintptr_t>(buffer.data()) % 8);
  for (size_t offset = 0; offset < 8; ++offset) {
    std::memcpy(base + offset, ref.data.data(), 300);
    for (size_t n = 0; n <= 300; ++n) {
      CACrc32 crc32;
      EXPECT_EQ(crc32.update(base + offset, n), ref.prefix[n]) << "length " << n << " offset " << offset;
      CACrc64 crc64;
      EXPECT_EQ(crc64.update(base + offset, n), crc64Bitwise(ref.data.data(), n))
          << "length " << n << " offset " << offset;
    }
  }
}

TEST_F(CrcTest, EverySingleByte) {
  const auto& ref = reference();
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    CACrc32 crc;
    EXPECT_EQ(crc.update(&byte, 1), ref.singleBytes[b]) << b;
  }
}

// Continuing a checksum in the same object, or in a new one seeded with the
// result so far, gives the checksum of the whole data.
TEST_F(CrcTest, IncrementalUpdatesAndSeeds) {
  const auto& ref = reference();
  const uint8_t* data = ref.data.data();
  const size_t splits[] = {0, 1, 3, 7, 36, 37, 40, 41, 64, 100, 150, 263, 300};
  for (size_t total : {37u, 41u, 100u, 300u}) {
    for (size_t split : splits) {
      if (split > total) continue;
      CACrc32 one32;
      const uint32_t head32 = one32.update(data, split);
      EXPECT_EQ(one32.update(data, 0), head32) << "an empty update changes nothing";
      EXPECT_EQ(one32.update(data + split, total - split), ref.prefix[total]);
      CACrc32 seeded32(head32);
      EXPECT_EQ(seeded32.update(data + split, total - split), ref.prefix[total])
          << total << "/" << split;

      CACrc64 one64;
      const uint64_t head64 = one64.update(data, split);
      EXPECT_EQ(one64.update(nullptr, 5), head64) << "null data changes nothing";
      EXPECT_EQ(one64.update(data + split, total - split), crc64Bitwise(data, total));
      CACrc64 seeded64(head64);
      EXPECT_EQ(seeded64.update(data + split, total - split), crc64Bitwise(data, total));
    }
  }
}

// Slice k of a table set is the register after a byte and k zero bytes.
template <typename T>
void expectSlices(const T* tables, uint32_t slices, T poly) {
  for (uint32_t k = 0; k < slices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(tables[k * 256 + i], shiftBitwise<T>(static_cast<T>(i), 8 * (k + 1), poly))
          << "slice " << k << " entry " << i;
    }
  }
}

TEST(CrcTables, SlicesMatchBitwiseShifts) {
  const uint32_t* t32 = getCrc32Table(kCrc32Poly, 32);
  ASSERT_NE(t32, nullptr);
  expectSlices<uint32_t>(t32, 32, kCrc32Poly);
  const uint64_t* t64 = getCrc64Table(0xA9EA3693u, 0x42F0E1EBu, 32);
  ASSERT_NE(t64, nullptr);
  expectSlices<uint64_t>(t64, 32, kCrc64Poly);
  // CRC-16/ARC's reflected polynomial; 3 slices, odd like a fresh request.
  const uint16_t* t16 = getCrc16Table(0xA001u, 3);
  ASSERT_NE(t16, nullptr);
  expectSlices<uint16_t>(t16, 3, 0xA001u);
  releaseCrcTable(32, 32, kCrc32Poly);
  releaseCrcTable(64, 32, 0xA9EA3693u);
  releaseCrcTable(16, 3, 0xA001u);
}

TEST(CrcTables, BucketsAndUseCounts) {
  CACrcTables& registry = CACrcTables::instance();
  EXPECT_EQ(CACrcTables::bucketOf(32, kCrc32Poly), 0u);
  EXPECT_EQ(CACrcTables::bucketOf(32, 0xA9EA3693u), 4u);

  const uint64_t before = registry.useCount(0);
  const uint32_t* first = getCrc32Table(kCrc32Poly, 32);
  const uint32_t* second = getCrc32Table(kCrc32Poly, 32);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second) << "a cached set is shared";
  EXPECT_EQ(registry.useCount(0), before + 2);
  {
    CACrc32 live;
    EXPECT_EQ(registry.useCount(0), before + 3);
  }
  EXPECT_EQ(registry.useCount(0), before + 2);
  releaseCrcTable(32, 32, kCrc32Poly);
  releaseCrcTable(32, 32, kCrc32Poly);
  EXPECT_EQ(registry.useCount(0), before);

  // Fewer slices of the same parity are served by the 32-slice set; an odd
  // count lands in another bucket and gets a set of its own.
  EXPECT_EQ(getCrc32Table(kCrc32Poly, 8), first);
  const uint32_t* odd = getCrc32Table(kCrc32Poly, 1);
  ASSERT_NE(odd, nullptr);
  EXPECT_NE(odd, first);
  EXPECT_EQ(std::memcmp(odd, first, 256 * sizeof(uint32_t)), 0);
  releaseCrcTable(32, 8, kCrc32Poly);
  releaseCrcTable(32, 1, kCrc32Poly);

  EXPECT_EQ(getCrc32Table(kCrc32Poly, 0), nullptr);
  EXPECT_EQ(registry.useCount(0), before) << "a failed request counts no use";
}

TEST(CrcTables, ConcurrentFirstRequestsAllGetValidSets) {
  // A polynomial nobody else asks for, so every thread may miss the cache.
  constexpr uint32_t kPoly = 0x82F63B78u;  // CRC-32C, reflected
  std::vector<const uint32_t*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = getCrc32Table(kPoly, 16); });
  }
  for (auto& t : threads) t.join();
  for (const uint32_t* tables : got) {
    ASSERT_NE(tables, nullptr);
    expectSlices<uint32_t>(tables, 16, kPoly);
    releaseCrcTable(32, 16, kPoly);
  }
}

TEST(CrcTables, WithoutTablesChecksumsKeepTheSeed) {
  setCrcTableFailureForTest(true);
  CACrc32 crc32(0x12345678u);
  CACrc64 crc64(0x1122334455667788ull);
  setCrcTableFailureForTest(false);
  EXPECT_FALSE(crc32.hasTable());
  EXPECT_FALSE(crc64.hasTable());
  EXPECT_EQ(crc32.update("abc", 3), 0x12345678u);
  EXPECT_EQ(crc64.update("abc", 3), 0x1122334455667788ull);
}

}  // namespace
