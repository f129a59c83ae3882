// ISO 9660 codecs: numbers, identifiers, file identifiers, records, dates and
// Rock Ridge entries. Dates are compared with Python's datetime (host step).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fsimage/isocodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const uint8_t* data, size_t n) { return Bytes(data, data + n); }
Bytes bytesOf(const char* text) { return Bytes(text, text + strlen(text)); }

Bytes ucs2(const wchar_t* text) {
  Bytes out;
  for (; *text; ++text) {
    out.push_back(uint8_t(uint16_t(*text) >> 8));
    out.push_back(uint8_t(*text));
  }
  return out;
}

Bytes repeated(const Bytes& unit, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- Numbers ---

TEST(IsoNumbers, BothEndianAndSingleOrder) {
  uint8_t b[8];
  isoPutBoth16(b, 0x1234);
  EXPECT_EQ(bytesOf(b, 4), (Bytes{0x34, 0x12, 0x12, 0x34}));
  isoPutBoth32(b, 0x12345678);
  EXPECT_EQ(bytesOf(b, 8), (Bytes{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
  isoPutBig16(b, 0xABCD);
  EXPECT_EQ(bytesOf(b, 2), (Bytes{0xAB, 0xCD}));
  isoPutBig32(b, 0x89ABCDEF);
  EXPECT_EQ(bytesOf(b, 4), (Bytes{0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(isoGetBig32(b), 0x89ABCDEFu);
  uint8_t s[5] = {1, 2, 3, 4, 5};
  isoSwapUcs2(s, 5);
  EXPECT_EQ(bytesOf(s, 5), (Bytes{2, 1, 4, 3, 5}));
}

// --- Descriptor identifiers ---

struct IdentifierCase {
  const wchar_t* text;
  uint32_t field;
  uint32_t flags;
  uint32_t written;
  Bytes expected;  // the whole field; a last odd byte not written stays 0xCC
};

class IsoIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(IsoIdentifier, FillsTheField) {
  const IdentifierCase& c = GetParam();
  uint8_t field[256];
  memset(field, 0xCC, sizeof(field));
  EXPECT_EQ(isoWriteIdentifier(c.text, field, c.field, c.flags), c.written);
  EXPECT_EQ(bytesOf(field, c.field), c.expected);
  EXPECT_EQ(field[c.field], 0xCC) << "wrote past the field";
}

const Bytes kUcsSpace = {0x00, 0x20};
const Bytes kUcsNul = {0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoIdentifier,
    ::testing::Values(
        IdentifierCase{L"ZISO", 32, 0x07, 10,
                       ucs2(L"ZISO") + kUcsNul + repeated(kUcsSpace, 10) + kUcsNul},
        IdentifierCase{L"", 128, 0x05, 0, repeated(kUcsSpace, 63) + kUcsNul},
        IdentifierCase{nullptr, 128, 0x01, 0, repeated(kUcsSpace, 64)},
        IdentifierCase{L"", 37, 0x01, 0, repeated(kUcsSpace, 18) + Bytes{0xCC}},
        IdentifierCase{L"abcdef", 8, 0x01, 8, ucs2(L"abcd")},
        IdentifierCase{L"ZISO", 8, 0x06, 4, bytesOf("ZISO    ")},
        IdentifierCase{L"Disc 1", 8, 0x00, 6, bytesOf("DISC 1  ")},
        // Text and NUL must fit: 8 characters do not fit an 8-byte field.
        IdentifierCase{L"ABCDEFGH", 8, 0x00, 0, bytesOf("        ")},
        IdentifierCase{L"ABCDEFG", 8, 0x00, 7, bytesOf("ABCDEFG ")}));

// --- File identifiers ---

struct FileIdCase {
  const wchar_t* name;
  uint32_t flags;
  uint32_t room;
  Bytes expected;
};

class IsoFileIdentifier : public ::testing::TestWithParam<FileIdCase> {};

TEST_P(IsoFileIdentifier, WritesTheRecordedName) {
  const FileIdCase& c = GetParam();
  uint8_t out[300];
  memset(out, 0xCC, sizeof(out));
  uint32_t n = isoWriteFileIdentifier(c.name, -1, out, c.room, c.flags);
  EXPECT_EQ(bytesOf(out, n), c.expected);
  EXPECT_EQ(out[n], 0xCC);
}

const uint32_t kShort = kIsoShortName;
const uint32_t kDir = kIsoDirectoryName;

INSTANTIATE_TEST_SUITE_P(
    Primary, IsoFileIdentifier,
    ::testing::Values(
        FileIdCase{L"readme.txt", kShort, 254, bytesOf("README.TXT")},
        FileIdCase{L"archive.tar.gz", kShort, 254, bytesOf("ARCHIVE_.GZ")},
        FileIdCase{L"verylongname.text", kShort, 254, bytesOf("VERYLONG.TEX")},
        FileIdCase{L"readme.txt", kShort | kIsoVersion, 254, bytesOf("README.TXT;1")},
        FileIdCase{L"no extension", kShort, 254, bytesOf("NO_EXTEN.")},
        FileIdCase{L".hidden", kShort, 254, bytesOf("_HIDDEN.")},
        FileIdCase{L"a+b=c.t~t", kShort, 254, bytesOf("A_B_C.T_T")},
        FileIdCase{L"caf\u00e9.txt", kShort, 254, bytesOf("CAF_.TXT")},
        FileIdCase{L"x.", kShort, 254, bytesOf("X.")},
        FileIdCase{L"my.dir", kShort | kDir, 254, bytesOf("MY_DIR")},
        FileIdCase{L"verylongdirectory", kShort | kDir | kIsoVersion, 254,
                   bytesOf("VERYLONG")},
        FileIdCase{L"Mixed Case Name.txt", 0, 254, bytesOf("MIXED_CASE_NAME.TXT")},
        FileIdCase{L"abcdefghijklmnopqrstuvwxyz0123456789.txt", 0, 254,
                   bytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT")},
        FileIdCase{L"abcdefghijklmnopqrstuvwxyz0123456789", kDir, 254,
                   bytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234")},
        FileIdCase{L"readme.txt", kShort, 5, bytesOf("READM")},
        // A name that converts to nothing still gets an identifier.
        FileIdCase{L"", kShort, 254, bytesOf("_.")}));

INSTANTIATE_TEST_SUITE_P(
    Joliet, IsoFileIdentifier,
    ::testing::Values(
        FileIdCase{L"Readme.txt", kIsoJoliet, 254, ucs2(L"Readme.txt")},
        FileIdCase{L"Readme.txt", kIsoJoliet | kIsoVersion, 254, ucs2(L"Readme.txt;1")},
        FileIdCase{L"Folder", kIsoJoliet | kIsoVersion | kDir, 254, ucs2(L"Folder")},
        FileIdCase{L"caf\u00e9 \u4e2d", kIsoJoliet, 254, ucs2(L"caf\u00e9 \u4e2d")},
        FileIdCase{L"0123456789012345678901234567890123456789012345678901234567890123456789",
                   kIsoJoliet, 254,
                   ucs2(L"0123456789012345678901234567890123456789012345678901234567890123")},
        FileIdCase{L"abc", kIsoJoliet, 5, ucs2(L"ab")}));

struct ReadIdCase {
  Bytes identifier;
  bool joliet;
  std::wstring expected;
};

class IsoReadFileIdentifier : public ::testing::TestWithParam<ReadIdCase> {};

TEST_P(IsoReadFileIdentifier, DropsSuffixes) {
  const ReadIdCase& c = GetParam();
  wchar_t out[300];
  ASSERT_TRUE(isoReadFileIdentifier(c.identifier.data(), uint32_t(c.identifier.size()), out, 300,
                                    c.joliet));
  EXPECT_EQ(std::wstring(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoReadFileIdentifier,
    ::testing::Values(ReadIdCase{bytesOf("FILE.TXT;1"), false, L"FILE.TXT"},
                      ReadIdCase{bytesOf("NAME."), false, L"NAME"},
                      ReadIdCase{bytesOf("NAME.;1"), false, L"NAME"},
                      ReadIdCase{bytesOf("A;B"), false, L"A;B"},
                      ReadIdCase{bytesOf("A;12"), false, L"A"},
                      ReadIdCase{Bytes{}, false, L""},
                      ReadIdCase{ucs2(L"Name.txt;1"), true, L"Name.txt"},
                      ReadIdCase{ucs2(L"Name."), true, L"Name."},
                      ReadIdCase{ucs2(L"Nul") + kUcsNul, true, L"Nul"},
                      ReadIdCase{Bytes{0x01}, true, L"\x01"},
                      ReadIdCase{Bytes{0x00}, true, L""}));

// --- Records ---

TEST(IsoRecords, DirectoryRecordLayoutAndPads) {
  struct {
    uint32_t identifier, systemUse, length, pads;
  } cases[] = {{1, 0, 34, 0}, {10, 0, 44, 1}, {11, 0, 44, 0}, {11, 5, 50, 2}, {12, 5, 51 + 1, 3},
               {1, 27, 62, 2}};
  for (const auto& c : cases) {
    uint8_t r[64];
    EXPECT_EQ(isoDirectoryRecordLength(c.identifier, c.systemUse), c.length);
    EXPECT_EQ(isoWriteDirectoryRecord(r, 0x11223344, 0x55667788, true, 0, c.identifier,
                                      c.systemUse),
              c.pads)
        << c.identifier << "/" << c.systemUse;
    EXPECT_EQ(r[0], c.length);
  }
  uint8_t r[34];
  // 2 January 2001 03:04:05 UTC as ticks since 1601.
  const uint64_t time = 126228782450000000ull;
  isoWriteDirectoryRecord(r, 0x11223344, 0x200, false, time, 1, 0);
  EXPECT_EQ(bytesOf(r + 1, 32),
            (Bytes{0, 0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 0, 2, 0, 0, 0, 0, 2, 0,
                   101, 1, 2, 3, 4, 5, 0, 0, 0, 0, 1, 0, 0, 1, 1}));
  isoWriteDirectoryRecord(r, 5, 0x800, true, time, 1, 0);
  EXPECT_EQ(r[25], 2);
}

TEST(IsoRecords, PathTableRecords) {
  uint8_t l[8], m[8];
  EXPECT_TRUE(isoWritePathTableRecordL(l, 0x01020304, 0x0506, 3));
  EXPECT_FALSE(isoWritePathTableRecordM(m, 0x01020304, 0x0506, 4));
  EXPECT_EQ(bytesOf(l, 8), (Bytes{3, 0, 4, 3, 2, 1, 6, 5}));
  EXPECT_EQ(bytesOf(m, 8), (Bytes{4, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(IsoRecords, CheckDirectoryRecord) {
  uint8_t r[64] = {};
  EXPECT_TRUE(isoCheckDirectoryRecord(r, sizeof(r)));  // length 0
  isoWriteDirectoryRecord(r, 20, 2048, true, 126228782450000000ull, 1, 0);
  EXPECT_TRUE(isoCheckDirectoryRecord(r, sizeof(r)));
  EXPECT_FALSE(isoCheckDirectoryRecord(r, 33)) << "record longer than the bytes";
  uint8_t bad[64];
  memcpy(bad, r, 64);
  bad[9] ^= 1;  // big-endian location differs
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  bad[17] ^= 1;  // big-endian size differs
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  bad[32] = 10;  // identifier passes the length
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  bad[0] = 32;
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  bad[19] = 13;  // month
  bad[20] = 0;   // day
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memset(bad + 18, 0, 7);  // date not specified
  EXPECT_TRUE(isoCheckDirectoryRecord(bad, 64));
}

TEST(IsoRecords, VolumeDescriptorType) {
  std::vector<uint8_t> s(2048, 0);
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), -1);
  memcpy(&s[1], "CD001", 5);
  s[0] = 255;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), 255);
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2047), -1);
  EXPECT_EQ(isoReadVolumeDescriptorType(nullptr, 2048), -1);
  s[0] = 1;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), -1) << "block size 0";
  s[128] = 0x00;
  s[129] = 0x08;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), 1);
  s[0] = 2;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), 2);
  s[0] = 0;
  s[128] = 0;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), 0);
}

// --- Dates ---

TEST(IsoDates, CheckDate7) {
  struct {
    Bytes date;
    bool valid;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, true},           // not specified
      {{124, 3, 5, 6, 7, 8, 0}, true},
      {{124, 13, 5, 6, 7, 8, 0}, true},        // one field out of range
      {{124, 13, 0, 6, 7, 8, 0}, false},       // two
      {{124, 1, 1, 25, 61, 8, 0}, false},
      {{124, 1, 1, 24, 60, 60, 0}, true},      // the limits themselves
      {{124, 1, 32, 0, 0, 61, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isoCheckDate7(c.date.data()), c.valid);
}

TEST(IsoDates, Date17) {
  uint8_t d[17];
  // 5 March 2024 06:07:08 UTC.
  isoWriteDate17(133540924280000000ull, d);
  EXPECT_EQ(bytesOf(d, 17), bytesOf("2024030506070800") + Bytes{0});
  isoWriteDate17NotSpecified(d);
  EXPECT_EQ(bytesOf(d, 17), bytesOf("0000000000000000") + Bytes{0});
  uint8_t zero[7] = {};
  EXPECT_EQ(isoReadDate7(zero), 0u);
}

// Every line of the reference file of the host step.
TEST(IsoDates, AgreeWithPython) {
  FILE* file = fopen(SV_TESTDATA_DIR "/iso_dates.txt", "r");
  ASSERT_NE(file, nullptr) << "reference data missing";
  char line[256];
  int writes = 0, reads = 0;
  while (fgets(line, sizeof(line), file)) {
    unsigned long long t;
    int f[7];
    char text[32];
    if (sscanf(line, "W %llu %d %d %d %d %d %d %31s", &t, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
               text) == 8) {
      uint8_t d7[7], d17[17];
      isoWriteDate7(t, d7);
      EXPECT_EQ(bytesOf(d7, 7), (Bytes{uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2]), uint8_t(f[3]),
                                       uint8_t(f[4]), uint8_t(f[5]), 0}))
          << line;
      isoWriteDate17(t, d17);
      EXPECT_EQ(bytesOf(d17, 17), bytesOf(text) + Bytes{0}) << line;
      ++writes;
    } else if (sscanf(line, "R %d %d %d %d %d %d %d %llu", &f[0], &f[1], &f[2], &f[3], &f[4],
                      &f[5], &f[6], &t) == 8) {
      uint8_t d7[7];
      for (int i = 0; i < 7; ++i) d7[i] = uint8_t(f[i]);
      EXPECT_EQ(isoReadDate7(d7), t) << line;
      ++reads;
    }
  }
  fclose(file);
  EXPECT_GT(writes, 300);
  EXPECT_GT(reads, 300);
}

// --- Rock Ridge ---

TEST(IsoRockRidge, RootSystemUse) {
  uint8_t d[kIsoRootSystemUseLength];
  isoWriteRootSystemUse(d);
  EXPECT_EQ(bytesOf(d, kIsoRootSystemUseLength),
            Bytes({'S', 'P', 7, 1, 0xBE, 0xEF, 0, 'E', 'R', 20, 1, 10, 1, 1, 1}) +
                bytesOf("RRIP_1991AZZ"));
}

TEST(IsoRockRidge, EntriesAndNameRoundTrip) {
  uint8_t d[256];
  const Bytes px = Bytes{'P', 'X', 36, 1, 0x6D, 0x41, 0, 0, 0, 0, 0x41, 0x6D, 2, 0, 0, 0, 0, 0,
                         0, 2} +
                   Bytes(16, 0);
  // 040555 = 0x416D with two links.
  uint32_t n = isoWriteRockRidgeEntries(L"Hello World", 11, {040555, 2}, d, 200);
  EXPECT_EQ(bytesOf(d, n), Bytes({'R', 'R', 5, 1, 0x09}) + px +
                               Bytes({'N', 'M', 16, 1, 0}) + bytesOf("Hello World"));
  wchar_t name[300];
  ASSERT_TRUE(isoReadRockRidgeName(d, n, name, 300));
  EXPECT_EQ(std::wstring(name), L"Hello World");

  // No name, or a name that does not fit: RR and PX only.
  EXPECT_EQ(isoWriteRockRidgeEntries(nullptr, 0, {040555, 2}, d, 200), 41u);
  EXPECT_EQ(d[4], 0x01);
  EXPECT_FALSE(isoReadRockRidgeName(d, 41, name, 300));
  std::wstring longName(230, L'n');
  EXPECT_EQ(isoWriteRockRidgeEntries(longName.c_str(), 230, {0100444, 1}, d, 219), 41u);
  EXPECT_EQ(isoWriteRockRidgeEntries(L"abc", 3, {0100444, 1}, d, 40), 0u);
  // The name fits exactly.
  EXPECT_EQ(isoWriteRockRidgeEntries(L"abc", 3, {0100444, 1}, d, 49), 49u);
}

TEST(IsoRockRidge, ReadNameWalk) {
  wchar_t name[64];
  // An entry that passes the area's end is not taken; a zero length ends the walk.
  Bytes cut = Bytes{'N', 'M', 9, 1, 0, 'a', 'b'};
  EXPECT_FALSE(isoReadRockRidgeName(cut.data(), uint32_t(cut.size()), name, 64));
  Bytes zero = Bytes{'X', 'X', 0, 1, 0, 'N', 'M', 6, 1, 0, 'q'};
  EXPECT_FALSE(isoReadRockRidgeName(zero.data(), uint32_t(zero.size()), name, 64));
  Bytes second = Bytes{'X', 'X', 5, 1, 0, 'N', 'M', 5, 1, 0, 'N', 'M', 7, 1, 0, 'o', 'k'};
  ASSERT_TRUE(isoReadRockRidgeName(second.data(), uint32_t(second.size()), name, 64));
  EXPECT_EQ(std::wstring(name), L"ok");
}

}  // namespace
