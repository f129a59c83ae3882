// BitLocker metadata blocks, built here from the on-disk layout: the block
// header ("-FVE-FS-", size at 8, version at 10), the metadata header at 64
// (metadata size, version, header size 48, size copy, volume identifier at
// +16), then entries of size, entry type, value type and version; a volume
// master key (value type 8) carries its protection type 26 bytes into its
// data and its nested entries from 28 on. Recovery passwords are judged by
// their form alone.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/endian.h"
#include "fsimage/bitlockermetadata.h"

namespace {

// One entry: header, then data.
std::string entry(uint16_t valueType, const std::string& data, uint16_t entryType = 2) {
  std::string e(8, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(&e[0]);
  writeLe16(h, uint16_t(8 + data.size()));
  writeLe16(h + 2, entryType);
  writeLe16(h + 4, valueType);
  writeLe16(h + 6, 1);
  return e + data;
}

// A volume master key protected by protection, with nested entries.
std::string masterKey(uint16_t protection, const std::string& nested = "") {
  std::string data(28, '\0');
  for (int i = 0; i < 16; ++i) data[i] = char(0x40 + i);
  writeLe16(reinterpret_cast<uint8_t*>(&data[0]) + 26, protection);
  return entry(8, data + nested);
}

std::string block(const std::string& entries, uint16_t version = 2, uint32_t headerSize = 48) {
  std::string b(64 + 48, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&b[0]);
  memcpy(p, "-FVE-FS-", 8);
  writeLe16(p + 8, 0x10);
  writeLe16(p + 10, version);
  const uint32_t size = uint32_t(48 + entries.size());
  writeLe32(p + 64, size);
  writeLe32(p + 68, 1);
  writeLe32(p + 72, headerSize);
  writeLe32(p + 76, size);
  for (int i = 0; i < 16; ++i) p[80 + i] = uint8_t(0xA0 + i);
  return b + entries;
}

uint32_t protectorsOf(const std::string& b) {
  BitLockerMetadataInfo info;
  EXPECT_TRUE(readBitLockerMetadata(reinterpret_cast<const uint8_t*>(b.data()),
                                    uint32_t(b.size()), info));
  return info.protectors;
}

TEST(BitLockerMetadata, ProtectorKindsFromTheMasterKeys) {
  struct Case {
    uint16_t protection;
    uint32_t bit;
  } cases[] = {
      {0x0000, 0x01}, {0x0100, 0x02}, {0x0200, 0x04},
      {0x0500, 0x08}, {0x0800, 0x10}, {0x2000, 0x20}, {0x0300, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protection);
    EXPECT_EQ(protectorsOf(block(masterKey(c.protection))), c.bit);
    // The same protection type in an entry that is no master key counts
    // for nothing.
    std::string other = masterKey(c.protection);
    writeLe16(reinterpret_cast<uint8_t*>(&other[0]) + 4, 1);
    EXPECT_EQ(protectorsOf(block(other)), 0u);
  }
  // Several keys, one nested in another, beside other entries.
  const std::string entries = entry(2, "\x01\x02\x03\x04") + masterKey(0x0800) +
                              masterKey(0x0100, entry(5, "key!") + masterKey(0x2000));
  BitLockerMetadataInfo info;
  const std::string b = block(entries);
  ASSERT_TRUE(readBitLockerMetadata(reinterpret_cast<const uint8_t*>(b.data()),
                                    uint32_t(b.size()), info));
  EXPECT_EQ(info.protectors, 0x10u | 0x02u | 0x20u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.identifier[i], 0xA0 + i);
}

TEST(BitLockerMetadata, DamagedEntriesEndTheWalk) {
  // An entry of size 0 after the first key: the walk stops there.
  std::string zero = entry(2, "");
  writeLe16(reinterpret_cast<uint8_t*>(&zero[0]), 0);
  EXPECT_EQ(protectorsOf(block(masterKey(0x0100) + zero + masterKey(0x2000))), 0x02u);
  // Sizes 1 to 7 are shorter than the header.
  for (uint16_t size = 1; size < 8; ++size) {
    std::string tiny = entry(2, "");
    writeLe16(reinterpret_cast<uint8_t*>(&tiny[0]), size);
    EXPECT_EQ(protectorsOf(block(tiny + masterKey(0x2000))), 0u) << size;
  }
  // An entry running past the metadata.
  std::string longer = masterKey(0x0800);
  writeLe16(reinterpret_cast<uint8_t*>(&longer[0]), 0xFFFF);
  EXPECT_EQ(protectorsOf(block(longer)), 0u);
  // A master key too short for its protection type.
  EXPECT_EQ(protectorsOf(block(entry(8, std::string(27, '\0')))), 0u);
  // Nesting deeper than four levels is not followed.
  std::string nested = masterKey(0x2000);
  for (int level = 0; level < 6; ++level) nested = masterKey(0x0300, nested);
  EXPECT_EQ(protectorsOf(block(nested)), 0u);
  std::string shallow = masterKey(0x2000);
  for (int level = 0; level < 4; ++level) shallow = masterKey(0x0300, shallow);
  EXPECT_EQ(protectorsOf(block(shallow)), 0x20u);
  EXPECT_EQ(walkBitLockerEntries(nullptr, 100), 0u);
}

TEST(BitLockerMetadata, BlockChecks) {
  const std::string good = block(masterKey(0x0800));
  BitLockerMetadataInfo info;
  auto read = [&](const std::string& b, uint32_t length) {
    return readBitLockerMetadata(reinterpret_cast<const uint8_t*>(b.data()), length, info);
  };
  EXPECT_TRUE(read(good, uint32_t(good.size())));
  // The metadata must lie inside the bytes given.
  EXPECT_FALSE(read(good, uint32_t(good.size() - 1)));
  EXPECT_FALSE(read(block(masterKey(0x0800), 1), uint32_t(good.size())));
  EXPECT_FALSE(read(block(masterKey(0x0800), 2, 64), uint32_t(good.size())));
  std::string signature = good;
  signature[1] = 'X';
  EXPECT_FALSE(read(signature, uint32_t(good.size())));
  // Metadata sizes: 48 (no entries) and above 0x10000 are refused; 49 is
  // the smallest accepted.
  for (uint32_t size : {48u, 49u, 0x10000u, 0x10001u}) {
    SCOPED_TRACE(size);
    std::string b = block(std::string(0x10001, '\0'));
    writeLe32(reinterpret_cast<uint8_t*>(&b[0]) + 64, size);
    EXPECT_EQ(read(b, uint32_t(b.size())), size == 49 || size == 0x10000);
  }
  EXPECT_FALSE(readBitLockerMetadata(nullptr, 1000, info));
  EXPECT_FALSE(read(good, 111));
}

TEST(BitLockerRecoveryPassword, Forms) {
  struct Case {
    const char* text;
    bool form;
  } cases[] = {
      {"000011-000022-000033-000044-000055-000066-000077-000088", true},
      {"720885-000000-000000-000000-000000-000000-000000-000000", true},
      {"720896-000000-000000-000000-000000-000000-000000-000000", false},
      {"000012-000022-000033-000044-000055-000066-000077-000088", false},
      {" 000011 - 000022-000033-000044-000055-000066-000077-00008 8 ", true},
      {"000011-000022-000033-000044-000055-000066-000077", false},
      {"000011-000022-000033-000044-000055-000066-000077-000088-000099", false},
      {"000011-000022-000033-000044-000055-000066-000077-", false},
      {"-000011-000022-000033-000044-000055-000066-000077-000088", false},
      {"000011--000022-000033-000044-000055-000066-000077-000088", false},
      {"000011-000022-000033-000044-000055-000066-000077-00008A", false},
      {"11-22-33-44-55-66-77-0", true},
      {"00000000000011-0-0-0-0-0-0-0", true},
      {"99999999999999999999-0-0-0-0-0-0-0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRecoveryPasswordForm(c.text), c.form) << c.text;
  }
  EXPECT_FALSE(isRecoveryPasswordForm(nullptr));
}

}  // namespace
