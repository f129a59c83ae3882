// ISO 9660 codecs: numbers, identifiers, file identifiers, records, dates and
// Rock Ridge entries. Dates are compared with Python's datetime (host step),
// UTF-8 forms with the system's own converter.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "fsimage/isocodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const uint8_t* data, size_t n) { return Bytes(data, data + n); }
// Stops at the first NUL and leaves it out, so a test that expects a closing zero byte adds it
// with `+ Bytes{0}`.
Bytes bytesOf(const char* text) { return Bytes(text, text + strlen(text)); }

// Builds the expected big-endian form, high byte first: L"A" gives 00 41. A surrogate pair passes
// through as two units. The terminator is not copied, so cases that need one add kUcsNul.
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

// Takes the left side by value and appends to that copy, so shared constants such as kPxFile can
// start or join a chain without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- Numbers ---

// Single-order fields are base/endian.h's (tested there).
TEST(IsoNumbers, BothEndianAndSwap) {
  // The little-endian form comes first and the big-endian form follows it, so a 16-bit value fills
  // four bytes and a 32-bit value eight.
  uint8_t b[8];
  isoPutBoth16(b, 0x1234);
  EXPECT_EQ(bytesOf(b, 4), (Bytes{0x34, 0x12, 0x12, 0x34}));
  isoPutBoth32(b, 0x12345678);
  EXPECT_EQ(bytesOf(b, 8), (Bytes{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
  uint8_t s[5] = {1, 2, 3, 4, 5};
  // With an odd count only the whole pairs are swapped: 1 2 and 3 4 change places, and the fifth
  // byte stays as it was.
  isoSwapUcs2(s, 5);
  EXPECT_EQ(bytesOf(s, 5), (Bytes{2, 1, 4, 3, 5}));
}

// --- Descriptor identifiers ---

struct IdentifierCase {
  const wchar_t* text;
  uint32_t field;
  uint32_t flags;
  // Counts the bytes of the text and of a NUL written directly after it, but not the padding.
  // L"ZISO" with flags 0x07 gives 4 * 2 + 2 = 10, while with flags 0x06 it gives 4.
  uint32_t written;
  Bytes expected;  // the whole field; a last odd byte not written stays 0xCC
};

// Each case fills one descriptor field and compares the field as a whole, so text, terminator and
// padding are checked together with the returned count.
class IsoIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(IsoIdentifier, FillsTheField) {
  const IdentifierCase& c = GetParam();
  uint8_t field[256];
  // The 0xCC fill makes untouched bytes visible. It shows both the odd byte left at the end of a
  // two-byte field and a write beyond the field. The largest field here is 128 bytes, so
  // field[c.field] lies inside the buffer.
  memset(field, 0xCC, sizeof(field));
  EXPECT_EQ(isoWriteIdentifier(c.text, field, c.field, c.flags), c.written);
  EXPECT_EQ(bytesOf(field, c.field), c.expected);
  EXPECT_EQ(field[c.field], 0xCC) << "wrote past the field";
}

const Bytes kUcsSpace = {0x00, 0x20};
const Bytes kUcsNul = {0x00, 0x00};

// Bit 0x01 selects two-byte characters in these cases, and 0x05 and 0x07 also end the field with a
// NUL unit. For L"ZISO" in 32 bytes that is 8 of text, 2 of NUL, 20 of spaces and 2 of closing
// NUL. A 37-byte field holds 18 units, which leaves one byte unwritten. Without 0x01, "Disc 1"
// comes out in upper case, and text that does not fit together with its NUL is dropped whole,
// whereas the two-byte "abcdef" is cut to "abcd".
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
  // Bytes the writer may use, not characters: a Joliet name with room for 5 bytes gets two units,
  // and the odd byte stays unused.
  uint32_t room;
  Bytes expected;
};

class IsoFileIdentifier : public ::testing::TestWithParam<FileIdCase> {};

TEST_P(IsoFileIdentifier, WritesTheRecordedName) {
  const FileIdCase& c = GetParam();
  uint8_t out[300];
  memset(out, 0xCC, sizeof(out));
  // The length -1 leaves it to the writer to find the end of the name at its NUL. The result is
  // the number of bytes written.
  uint32_t n = isoWriteFileIdentifier(c.name, -1, out, c.room, c.flags);
  EXPECT_EQ(bytesOf(out, n), c.expected);
  // The byte after the identifier must be untouched, which also shows that no terminator is added.
  // The buffer has 300 bytes and the largest room is 254, so this index is valid.
  EXPECT_EQ(out[n], 0xCC);
}

const uint32_t kShort = kIsoShortName;
const uint32_t kDir = kIsoDirectoryName;

// The last dot splits off the extension and earlier dots become '_': "archive.tar.gz" has the stem
// "ARCHIVE_TAR", cut to 8 characters, and the extension "GZ". A file without an extension still
// gets its dot, while a folder gets neither dot nor version. Without kIsoShortName a file keeps 26
// letters plus ".TXT", 30 characters, and a folder keeps 31.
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

// The limit is 64 units, 128 bytes. Seventy digits plus ".pdf" become 60 digits and the 4-unit
// extension. Forbidden characters are replaced before the version is added, so in "a_1;1" only the
// writer's own ';' remains. In the last case the extension takes 4 units, so the stem is cut to 60
// of its 61 digits and the emoji behind them goes too.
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
        FileIdCase{L"abc", kIsoJoliet, 5, ucs2(L"ab")},
        // The characters Joliet forbids become '_': "a;1" is no version.
        FileIdCase{L"a;1", kIsoJoliet, 254, ucs2(L"a_1")},
        FileIdCase{L"a;1", kIsoJoliet | kIsoVersion, 254, ucs2(L"a_1;1")},
        FileIdCase{L"w*h?t:x\x01y\x1Fz.txt", kIsoJoliet, 254, ucs2(L"w_h_t_x_y_z.txt")},
        FileIdCase{L"semi;colon", kIsoJoliet | kDir, 254, ucs2(L"semi_colon")},
        // Cut at 64 units: a file keeps its extension, a folder is cut at the end.
        FileIdCase{L"0123456789012345678901234567890123456789012345678901234567890123456789.pdf",
                   kIsoJoliet, 254,
                   ucs2(L"012345678901234567890123456789012345678901234567890123456789.pdf")},
        FileIdCase{L"0123456789012345678901234567890123456789012345678901234567890123456789.pdf",
                   kIsoJoliet | kDir, 254,
                   ucs2(L"0123456789012345678901234567890123456789012345678901234567890123")},
        // An extension of more than half the limit is not kept.
        FileIdCase{L"a.0123456789012345678901234567890123456789012345678901234567890123456789",
                   kIsoJoliet, 254,
                   ucs2(L"a.01234567890123456789012345678901234567890123456789012345678901")},
        // An emoji (a surrogate pair) on units 64 and 65 is left out, not split;
        // on units 63 and 64 it stays.
        FileIdCase{L"012345678901234567890123456789012345678901234567890123456789012\xD83D\xDE00x",
                   kIsoJoliet, 254,
                   ucs2(L"012345678901234567890123456789012345678901234567890123456789012")},
        FileIdCase{L"01234567890123456789012345678901234567890123456789012345678901\xD83D\xDE00x",
                   kIsoJoliet, 254,
                   ucs2(L"01234567890123456789012345678901234567890123456789012345678901\xD83D\xDE00")},
        FileIdCase{L"0123456789012345678901234567890123456789012345678901234567890\xD83D\xDE00.txt",
                   kIsoJoliet, 254,
                   ucs2(L"012345678901234567890123456789012345678901234567890123456789.txt")}));

// --- Names cut to a limit ---

struct CutCase {
  std::wstring name;
  // Counted in the unit that `measure` names, UTF-16 units or UTF-8 bytes, and it includes the
  // extension when that is kept.
  uint32_t limit;
  IsoNameMeasure measure;
  bool keepExtension;
  std::wstring expected;
};

class IsoCutName : public ::testing::TestWithParam<CutCase> {};

TEST_P(IsoCutName, KeepsWholeCharactersAndTheExtension) {
  const CutCase& c = GetParam();
  // A cut name is no longer than its source, so the source length is enough room. The '#' fill
  // would show up in the comparison if the returned count covered units that were not written.
  std::vector<wchar_t> out(c.name.size() + 1, L'#');
  uint32_t n = isoCutName(c.name.data(), uint32_t(c.name.size()), c.limit, c.measure,
                          c.keepExtension, out.data());
  EXPECT_EQ(std::wstring(out.data(), n), c.expected);
  // Measures the result with the same rule that cut it, so isoCutName and isoMeasureName have to
  // agree on what a character costs, broken surrogates included.
  EXPECT_LE(isoMeasureName(out.data(), n, c.measure), c.limit);
}

const std::wstring kEmoji = L"\xD83D\xDE00";  // U+1F600, 4 UTF-8 bytes
const IsoNameMeasure kUnits = IsoNameMeasure::kUnits;
const IsoNameMeasure kBytes = IsoNameMeasure::kUtf8Bytes;

// The extension is set aside first and the stem gets what is left. For "abcdefgh.txt" at 8 units,
// ".txt" is exactly half and is kept, leaving 4 for "abcd". For the three CJK characters with
// ".txt" at 8 bytes, 4 remain, which hold one 3-byte character, so the result is 7 bytes and not
// 8. A character that does not fit whole is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoCutName,
    ::testing::Values(
        CutCase{L"short.txt", 64, kUnits, true, L"short.txt"},
        CutCase{L"abcdefgh.txt", 8, kUnits, true, L"abcd.txt"},
        CutCase{L"abcdefgh.txt", 8, kUnits, false, L"abcdefgh"},
        CutCase{L".abcdefghij", 8, kUnits, true, L".abcdefg"},  // a leading dot is no extension
        CutCase{L"ab.cdefghij", 8, kUnits, true, L"ab.cdefg"},   // extension over half
        CutCase{L"abc" + kEmoji + L"def", 4, kUnits, false, L"abc"},
        CutCase{L"abc" + kEmoji + L"def", 5, kUnits, false, L"abc" + kEmoji},
        // UTF-8: Cyrillic two bytes, CJK three, the emoji four.
        CutCase{L"\u0436\u0436\u0436\u0436", 7, kBytes, false, L"\u0436\u0436\u0436"},
        CutCase{L"\u6587\u6587\u6587.txt", 8, kBytes, true, L"\u6587.txt"},
        CutCase{kEmoji + kEmoji + L".png", 11, kBytes, true, kEmoji + L".png"},
        CutCase{kEmoji + kEmoji, 7, kBytes, false, kEmoji},
        // Half of a broken pair is written as '_': one byte.
        CutCase{L"a\xD800" L"b\xDC00" L"c", 5, kBytes, false, L"a\xD800" L"b\xDC00" L"c"},
        CutCase{L"a\xD800" L"b\xDC00" L"c", 4, kBytes, false, L"a\xD800" L"b\xDC00"}));

TEST(IsoNames, MeasureAndForbiddenCharacters) {
  const std::wstring mixed = L"a\u00e9\u6587" + kEmoji + L"\xDC00";
  EXPECT_EQ(isoMeasureName(mixed.data(), uint32_t(mixed.size()), kUnits), 6u);
  EXPECT_EQ(isoMeasureName(mixed.data(), uint32_t(mixed.size()), kBytes), 1u + 2 + 3 + 4 + 1);
  // The first three characters take 1 + 2 + 3 = 6 bytes and the emoji needs 4 more. At 9 bytes the
  // prefix therefore ends after 3 units; at 10 it takes both halves of the pair and gives 5.
  EXPECT_EQ(isoFittingPrefix(mixed.data(), uint32_t(mixed.size()), 9, kBytes), 3u);
  EXPECT_EQ(isoFittingPrefix(mixed.data(), uint32_t(mixed.size()), 10, kBytes), 5u);
  for (wchar_t c = 0; c < 0x80; ++c) {
    // wcschr also finds the terminating NUL, so c = 0 would match there. The test for control
    // characters comes first and already covers it.
    const bool forbidden = c < 0x20 || wcschr(L"*/:;?\\", c) != nullptr;
    EXPECT_EQ(isoJolietForbids(c), forbidden) << int(c);
  }
  EXPECT_FALSE(isoJolietForbids(L'\u00e9'));
  // The first two units form a pair. Unit 2 is a high half followed by another high half, unit 3 a
  // high half followed by 'x', and unit 5 a low half with 'x' before it, so those three are
  // broken.
  const std::wstring pairs = L"\xD83D\xDE00\xD83D\xD83Dx\xDE00";
  std::vector<bool> broken;
  for (uint32_t i = 0; i < pairs.size(); ++i)
    broken.push_back(isoIsBrokenSurrogate(pairs.data(), uint32_t(pairs.size()), i));
  EXPECT_EQ(broken, (std::vector<bool>{false, false, true, true, false, true}));
}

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
  // Builds the string up to the NUL, so the reader must terminate its output as well as strip the
  // suffixes.
  EXPECT_EQ(std::wstring(out), c.expected);
}

// A version is dropped only when digits follow the ';', so "A;B" stays whole. The version goes
// before the dot is looked at, which turns "NAME.;1" into "NAME". Joliet names keep a final dot
// but lose a trailing NUL unit. The one-byte identifiers 0x00 and 0x01, which ISO 9660 uses for a
// directory itself and its parent, are read as single bytes even in Joliet.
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
    // The fixed part is 33 bytes, and the identifier and the system use are each padded to an even
    // end. The `pads` value is a mask: 1 for a pad after the identifier, 2 for one after the
    // system use. For 12 and 5: 33 + 12 = 45, padded to 46, plus 5 is 51, padded to 52, so both
    // bits are set and pads is 3.
    uint32_t identifier, systemUse, length, pads;
  } cases[] = {{1, 0, 34, 0}, {10, 0, 44, 1}, {11, 0, 44, 0}, {11, 5, 50, 2}, {12, 5, 51 + 1, 3},
               {1, 27, 62, 2}};
  for (const auto& c : cases) {
    uint8_t r[64];
    EXPECT_EQ(isoDirectoryRecordLength(c.identifier, c.systemUse), c.length);
    // The writer gets only the lengths of the identifier and system use, not their bytes. Its
    // result tells the caller which pad bytes the record has.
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
  // Compares bytes 1 to 32: the extended attribute length, location and size in both byte orders,
  // the date, flags, two interleave bytes, the volume number in both orders, and the identifier
  // length. The year is stored from 1900, so 2001 is 101. Byte 33, where the identifier itself
  // goes, is not part of the comparison.
  EXPECT_EQ(bytesOf(r + 1, 32),
            (Bytes{0, 0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 0, 2, 0, 0, 0, 0, 2, 0,
                   101, 1, 2, 3, 4, 5, 0, 0, 0, 0, 1, 0, 0, 1, 1}));
  isoWriteDirectoryRecord(r, 5, 0x800, true, time, 1, 0);
  // Byte 25 holds the file flags, and the value 2 marks a directory.
  EXPECT_EQ(r[25], 2);
}

TEST(IsoRecords, PathTableRecords) {
  uint8_t l[8], m[8];
  // The result says whether a pad byte must follow the identifier: true for the odd length 3,
  // false for 4. The L form stores location and parent number little-endian, the M form
  // big-endian.
  EXPECT_TRUE(isoWritePathTableRecordL(l, 0x01020304, 0x0506, 3));
  EXPECT_FALSE(isoWritePathTableRecordM(m, 0x01020304, 0x0506, 4));
  EXPECT_EQ(bytesOf(l, 8), (Bytes{3, 0, 4, 3, 2, 1, 6, 5}));
  EXPECT_EQ(bytesOf(m, 8), (Bytes{4, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(IsoRecords, CheckDirectoryRecord) {
  uint8_t r[64] = {};
  // A zero length byte is valid because it marks the unused rest of a directory sector, not a
  // record.
  EXPECT_TRUE(isoCheckDirectoryRecord(r, sizeof(r)));  // length 0
  // This 34-byte record is the good one. The checks below copy it afresh before they damage it, so
  // a refusal comes from the damage just made.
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
  // The fixed 33 bytes plus an identifier of 10 need 43, but the record length is still 34.
  bad[32] = 10;  // identifier passes the length
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  // One byte less than the fixed part of a record, so no identifier length could be read inside
  // it.
  bad[0] = 32;
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  memcpy(bad, r, 64);
  // Two date fields are broken on purpose: a date with a single field out of range is still
  // accepted, as the CheckDate7 test shows.
  bad[19] = 13;  // month
  bad[20] = 0;   // day
  EXPECT_FALSE(isoCheckDirectoryRecord(bad, 64));
  // There is no fresh copy before this step: clearing bytes 18 to 24 removes the bad month and
  // day, and an all-zero date is valid.
  memset(bad + 18, 0, 7);  // date not specified
  EXPECT_TRUE(isoCheckDirectoryRecord(bad, 64));
}

TEST(IsoRecords, VolumeDescriptorType) {
  std::vector<uint8_t> s(2048, 0);
  // The type byte is 0 here, itself a valid type, so the result must be -1 and not 0 when the
  // "CD001" signature is absent.
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), -1);
  memcpy(&s[1], "CD001", 5);
  s[0] = 255;
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2048), 255);
  EXPECT_EQ(isoReadVolumeDescriptorType(s.data(), 2047), -1);
  EXPECT_EQ(isoReadVolumeDescriptorType(nullptr, 2048), -1);
  // Type 1 also needs a sensible block size, while types 255 and 0 are accepted with that field
  // zero. Bytes 128 and 129 are its little-endian half: 00 08 is 0x0800, or 2048.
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
  // The fields are year from 1900, month, day, hour, minute, second and zone. One field out of
  // range is tolerated and two are not. The all-zero date needs its own rule, since its month 0
  // and day 0 would already count as two.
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
  // Sixteen digits, the last two for hundredths of a second, and then a binary zone byte, which is
  // 0 for UTC.
  EXPECT_EQ(bytesOf(d, 17), bytesOf("2024030506070800") + Bytes{0});
  isoWriteDate17NotSpecified(d);
  // "Not specified" is written as sixteen '0' characters and a zero byte, unlike the 7-byte date,
  // where all the bytes are zero.
  EXPECT_EQ(bytesOf(d, 17), bytesOf("0000000000000000") + Bytes{0});
  uint8_t zero[7] = {};
  EXPECT_EQ(isoReadDate7(zero), 0u);
}

// Every line of the reference file of the host step.
TEST(IsoDates, AgreeWithPython) {
  FILE* file = fopen(SV_TESTDATA_DIR "/iso_dates.txt", "r");
  // Leaves the test when the file cannot be opened, since fgets and fclose need a valid stream.
  ASSERT_NE(file, nullptr) << "reference data missing";
  char line[256];
  int writes = 0, reads = 0;
  while (fgets(line, sizeof(line), file)) {
    unsigned long long t;
    int f[7];
    char text[32];
    // A "W" line gives a time in ticks, the six date fields and the sixteen digits of the long
    // form. All eight conversions must succeed; on an "R" line the first literal fails to match
    // and the next branch tries it. The width 31 leaves room for the NUL in `text`.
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
      // The cast keeps the low byte, so a negative zone value is stored in two's complement: -4
      // becomes 252.
      for (int i = 0; i < 7; ++i) d7[i] = uint8_t(f[i]);
      EXPECT_EQ(isoReadDate7(d7), t) << line;
      ++reads;
    }
  }
  fclose(file);
  // Lines of neither form are skipped without an error, so these counts keep the test from passing
  // on an empty file or one whose format has changed.
  EXPECT_GT(writes, 300);
  EXPECT_GT(reads, 300);
}

// --- Rock Ridge ---

TEST(IsoRockRidge, RootSystemUse) {
  uint8_t d[kIsoRootSystemUseLength];
  isoWriteRootSystemUse(d);
  // SP takes 7 bytes, with the check bytes BE EF and a skip length of 0. ER takes 20: an 8-byte
  // header, whose lengths 10, 1 and 1 describe the three texts that follow, and the 12 bytes of
  // those texts. Together they make 27 bytes, the system use length that the directory record test
  // also uses.
  EXPECT_EQ(bytesOf(d, kIsoRootSystemUseLength),
            Bytes({'S', 'P', 7, 1, 0xBE, 0xEF, 0, 'E', 'R', 20, 1, 10, 1, 1, 1}) +
                bytesOf("RRIP_1991AZZ"));
}

// The UTF-8 form the system's converter gives.
Bytes utf8(const std::wstring& text) {
  // The first call only measures and the second fills the string. The length is passed explicitly,
  // so the result contains no terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return Bytes(out.begin(), out.end());
}

// Mode 0100444 is 0x8124, a regular file that all may read, stored in both byte orders and
// followed by a link count of 1. The 16 zero bytes are the owner and group numbers, which complete
// the 36 bytes.
const Bytes kPxFile = Bytes{'P', 'X', 36, 1, 0x24, 0x81, 0, 0, 0, 0, 0x81, 0x24, 1, 0, 0, 0,
                            0, 0, 0, 1} +
                      Bytes(16, 0);

TEST(IsoRockRidge, EntriesAndNameRoundTrip) {
  uint8_t d[256];
  const Bytes px = Bytes{'P', 'X', 36, 1, 0x6D, 0x41, 0, 0, 0, 0, 0x41, 0x6D, 2, 0, 0, 0, 0, 0,
                         0, 2} +
                   Bytes(16, 0);
  // 040555 = 0x416D with two links.
  uint32_t n = isoWriteRockRidgeEntries(L"Hello World", 11, {040555, 2}, d, 200);
  // Flag byte 0x09 in RR announces PX (0x01) and NM (0x08). The NM length is its 5-byte header
  // plus 11 characters, 16.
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
  // The name would need 41 + 5 + 230 = 276 bytes, more than the 219 given. It is left out whole
  // instead of being cut.
  EXPECT_EQ(isoWriteRockRidgeEntries(longName.c_str(), 230, {0100444, 1}, d, 219), 41u);
  // With 40 bytes even RR and PX do not fit, and nothing is reported as written.
  EXPECT_EQ(isoWriteRockRidgeEntries(L"abc", 3, {0100444, 1}, d, 40), 0u);
  // The name fits exactly.
  EXPECT_EQ(isoWriteRockRidgeEntries(L"abc", 3, {0100444, 1}, d, 49), 49u);
}

// Names outside every OEM code page are written as UTF-8, the form Linux
// readers take, and read back whole.
TEST(IsoRockRidge, NamesAreUtf8) {
  const std::wstring names[] = {
      L"caf\u00e9 \u00fcber.txt",                     // Latin
      L"\u0444\u0430\u0439\u043b.txt",                 // Cyrillic
      L"\u6587\u4ef6.txt",                             // CJK
      L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",  // Greek
      L"smile \xD83D\xDE00 \xD83C\xDF89.png",           // two emoji: surrogate pairs
  };
  for (const std::wstring& text : names) {
    const Bytes bytes = utf8(text);
    // Adds the name to any failure message, as the loop otherwise gives no hint which one failed.
    SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
    uint8_t d[256];
    uint32_t n = isoWriteRockRidgeEntries(text.c_str(), int32_t(text.size()), {0100444, 1}, d,
                                          200);
    EXPECT_EQ(bytesOf(d, n), Bytes({'R', 'R', 5, 1, 0x09}) + kPxFile +
                                 Bytes({'N', 'M', uint8_t(5 + bytes.size()), 1, 0}) + bytes);
    wchar_t name[300];
    ASSERT_TRUE(isoReadRockRidgeName(d, n, name, 300));
    EXPECT_EQ(std::wstring(name), text);
  }
  // Half a surrogate pair has no UTF-8 form: '_'.
  uint8_t encoded[16];
  // The literal is split because 'b' and 'c' are hex digits and would otherwise be read as part of
  // the escape before them.
  const std::wstring broken = L"a\xD83D" L"b\xDE00" L"c\xD83D";
  uint32_t n = isoEncodeRockRidgeName(broken.data(), int32_t(broken.size()), encoded, 16);
  EXPECT_EQ(bytesOf(encoded, n), bytesOf("a_b_c_"));
  // Encoding stops before a character that does not fit.
  const std::wstring cjk = L"\u6587\u6587";
  // Each character takes 3 bytes, so only the first fits in 5, and the result is 3 with no partial
  // sequence.
  EXPECT_EQ(isoEncodeRockRidgeName(cjk.data(), 2, encoded, 5), 3u);
}

TEST(IsoRockRidge, LongNamesContinueInAnArea) {
  // A 255-byte name: 85 CJK characters.
  const std::wstring text(85, L'\u6587');
  const Bytes bytes = utf8(text);
  ASSERT_EQ(bytes.size(), 255u);
  // Room for RR, PX and CE but not the name: the area takes two NM entries.
  uint8_t area[kIsoContinuationBytes + 1];
  memset(area, 0xCC, sizeof(area));
  // The members are block, offset, buffer and length. The length starts at 99 so that the test
  // sees the writer set it.
  IsoContinuationArea continuation = {0x1234, 0x100, area, 99};
  uint8_t d[256];
  // RR, PX and CE need 41 + 28 = 69 of the 100 bytes, while the name within the record would need
  // 41 + 5 + 255.
  uint32_t n = isoWriteRockRidgeEntries(text.c_str(), 85, {0100444, 1}, d, 100, &continuation);
  ASSERT_EQ(n, 41u + kIsoCeLength);
  EXPECT_EQ(bytesOf(d, 5), (Bytes{'R', 'R', 5, 1, 0x09}));
  Bytes ce = {'C', 'E', 28, 1};
  uint8_t field[8];
  // CE holds the block, offset and length of the area, each in both byte orders: 4 + 3 * 8 = 28
  // bytes.
  for (uint32_t value : {0x1234u, 0x100u, 265u}) {
    isoPutBoth32(field, value);
    ce = ce + bytesOf(field, 8);
  }
  EXPECT_EQ(bytesOf(d + 41, kIsoCeLength), ce);
  ASSERT_EQ(continuation.length, 265u);
  // An entry's length is one byte, so the first NM holds at most 250 bytes of name after its
  // 5-byte header and has the continue flag set. The other 5 bytes go into a second entry of 10,
  // giving 265. Byte 250 falls inside a character (83 * 3 = 249), so a reader must join the pieces
  // before it decodes them.
  EXPECT_EQ(bytesOf(area, 265), Bytes({'N', 'M', 255, 1, 1}) + Bytes(bytes.begin(), bytes.begin() + 250) +
                                    Bytes({'N', 'M', 10, 1, 0}) + Bytes(bytes.begin() + 250, bytes.end()));
  EXPECT_EQ(area[265], 0xCC);

  // Read back through an image that holds the area at block 0x1234, offset 0x100.
  std::vector<uint8_t> image(size_t(0x1235) * 2048, 0);
  memcpy(&image[size_t(0x1234) * 2048 + 0x100], area, 265);
  wchar_t name[300];
  ASSERT_TRUE(isoReadRockRidgeName(d, n, name, 300, image.data(), image.size()));
  EXPECT_EQ(std::wstring(name), text);
  // Without the image the area is not followed; an image too short for the
  // area does not hold it either.
  EXPECT_FALSE(isoReadRockRidgeName(d, n, name, 300));
  // This size ends one byte before the end of the 265-byte area.
  EXPECT_FALSE(isoReadRockRidgeName(d, n, name, 300, image.data(), size_t(0x1234) * 2048 + 0x100 + 264));

  // A name that fits the record stays there, and no area is used.
  continuation.length = 77;
  n = isoWriteRockRidgeEntries(L"short", 5, {0100444, 1}, d, 100, &continuation);
  EXPECT_EQ(n, 41u + 10);
  EXPECT_EQ(continuation.length, 0u);
  // Not even room for the CE entry: nothing.
  EXPECT_EQ(isoWriteRockRidgeEntries(text.c_str(), 85, {0100444, 1}, d, 68, &continuation), 0u);
  EXPECT_EQ(isoWriteRockRidgeEntries(text.c_str(), 85, {0100444, 1}, d, 69, &continuation),
            69u);
  // A name of more than 255 bytes is written to its first 255.
  const std::wstring longer(90, L'\u6587');
  n = isoWriteRockRidgeEntries(longer.c_str(), 90, {0100444, 1}, d, 100, &continuation);
  ASSERT_EQ(continuation.length, 265u);
  memcpy(&image[size_t(0x1234) * 2048 + 0x100], area, 265);
  ASSERT_TRUE(isoReadRockRidgeName(d, n, name, 300, image.data(), image.size()));
  EXPECT_EQ(std::wstring(name), text);
}

TEST(IsoRockRidge, ReadNameWalk) {
  wchar_t name[64];
  // An entry that passes the area's end is not taken; a zero length ends the walk.
  Bytes cut = Bytes{'N', 'M', 9, 1, 0, 'a', 'b'};
  EXPECT_FALSE(isoReadRockRidgeName(cut.data(), uint32_t(cut.size()), name, 64));
  // A zero length would keep the walk on the same entry for ever, so it stops there and the NM
  // behind it is not reached.
  Bytes zero = Bytes{'X', 'X', 0, 1, 0, 'N', 'M', 6, 1, 0, 'q'};
  EXPECT_FALSE(isoReadRockRidgeName(zero.data(), uint32_t(zero.size()), name, 64));
  // An entry with an unknown signature is stepped over by its length, and an NM with no text does
  // not count as a name, so the walk reaches "ok".
  Bytes second = Bytes{'X', 'X', 5, 1, 0, 'N', 'M', 5, 1, 0, 'N', 'M', 7, 1, 0, 'o', 'k'};
  ASSERT_TRUE(isoReadRockRidgeName(second.data(), uint32_t(second.size()), name, 64));
  EXPECT_EQ(std::wstring(name), L"ok");
}

struct CollectCase {
  const char* label;
  Bytes systemUse;
  IsoRockRidgeName result;
  std::string name;
  // Bytes of room for the joined name. The cases that test the limit set it to 7; there is no
  // terminator to count, so seven characters fit.
  uint32_t capacity = 64;
};

class IsoCollectName : public ::testing::TestWithParam<CollectCase> {};

// Fields in the order CE stores them; `offset` counts from the start of the 2048-byte block and
// `length` is the size of the whole area.
Bytes ceTo(uint32_t block, uint32_t offset, uint32_t length) {
  Bytes ce = {'C', 'E', 28, 1};
  uint8_t field[8];
  for (uint32_t value : {block, offset, length}) {
    isoPutBoth32(field, value);
    ce = ce + bytesOf(field, 8);
  }
  return ce;
}
// The low flag bits are 1 for "continued in the next NM", 2 for the directory itself and 4 for its
// parent. The length is stored in one byte, so the text can have at most 250 characters.
Bytes nmEntry(uint8_t flags, const char* text) {
  return Bytes{'N', 'M', uint8_t(5 + strlen(text)), 1, flags} + bytesOf(text);
}

// The image of these cases: block 2 holds at 0 "NM part2" (continued) and
// a CE to block 2 offset 100, where "NM tail" ends the name; block 2 offset
// 200 holds a CE pointing at itself; offset 300 an ST and then an NM.
std::vector<uint8_t> collectImage() {
  std::vector<uint8_t> image(3 * 2048, 0);
  // These two entries take 10 + 28 = 38 bytes, while the case that points here gives 40. The two
  // zero bytes left over end the walk through the area.
  Bytes first = nmEntry(1, "part2") + ceTo(2, 100, 12);
  memcpy(&image[2 * 2048], first.data(), first.size());
  Bytes tail = nmEntry(0, "tail");
  memcpy(&image[2 * 2048 + 100], tail.data(), tail.size());
  Bytes loop = ceTo(2, 200, 28);
  memcpy(&image[2 * 2048 + 200], loop.data(), loop.size());
  Bytes stopped = Bytes{'S', 'T', 4, 1} + nmEntry(0, "late");
  memcpy(&image[2 * 2048 + 300], stopped.data(), stopped.size());
  return image;
}

TEST_P(IsoCollectName, JoinsEntriesAndFollowsAreas) {
  const CollectCase& c = GetParam();
  const std::vector<uint8_t> image = collectImage();
  uint8_t out[256];
  // Starts at a value that no case expects, so the check for 0 below shows that the count is
  // cleared when no name is found.
  uint32_t n = 99;
  EXPECT_EQ(isoCollectRockRidgeName(c.systemUse.data(), uint32_t(c.systemUse.size()),
                                    image.data(), image.size(), out, c.capacity, &n),
            c.result);
  // The buffer is not initialised, so it is read only when a name was found.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.result == IsoRockRidgeName::kName ? n : 0),
            c.name);
  if (c.result != IsoRockRidgeName::kName) {
    EXPECT_EQ(n, 0u);
  }
}

// An area is read after the record's own entries, so a PX behind the CE does no harm. The area
// past the image starts at 2040 in the last block and would end 4 bytes beyond it. A CE that
// points at itself must end without a name instead of looping. Pieces "abcd" and "efgh" need 8
// bytes and are too long for 7, while "abcdefg" fits exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoCollectName,
    ::testing::Values(
        CollectCase{"continued", nmEntry(1, "ab") + nmEntry(1, "") + nmEntry(0, "cd"),
                    IsoRockRidgeName::kName, "abcd"},
        CollectCase{"dotEntriesPassedOver", nmEntry(2, "") + nmEntry(4, "") + nmEntry(0, "x"),
                    IsoRockRidgeName::kName, "x"},
        CollectCase{"unfinished", nmEntry(1, "ab"), IsoRockRidgeName::kNone, ""},
        CollectCase{"intoAreas", nmEntry(1, "part1") + ceTo(2, 0, 40), IsoRockRidgeName::kName,
                    "part1part2tail"},
        CollectCase{"areaAfterTheRecordsOwnEntries", ceTo(2, 100, 12) + Bytes{'P', 'X', 4, 1},
                    IsoRockRidgeName::kName, "tail"},
        CollectCase{"areaPastTheImage", nmEntry(1, "a") + ceTo(2, 2040, 12),
                    IsoRockRidgeName::kNone, ""},
        CollectCase{"areaPointingAtItself", ceTo(2, 200, 28), IsoRockRidgeName::kNone, ""},
        CollectCase{"stopEndsTheArea", ceTo(2, 300, 13), IsoRockRidgeName::kNone, ""},
        CollectCase{"stopInTheRecord", Bytes{'S', 'T', 4, 1} + nmEntry(0, "no"),
                    IsoRockRidgeName::kNone, ""},
        CollectCase{"tooLong", nmEntry(1, "abcd") + nmEntry(0, "efgh"),
                    IsoRockRidgeName::kTooLong, "", 7},
        CollectCase{"fitsExactly", nmEntry(1, "abcd") + nmEntry(0, "efg"),
                    IsoRockRidgeName::kName, "abcdefg", 7}),
    [](const ::testing::TestParamInfo<CollectCase>& info) {
      // The label becomes part of the test's name, so labels must be unique and made of letters,
      // digits or underscores.
      return std::string(info.param.label);
    });

struct DecodeCase {
  Bytes bytes;
  bool ok;
  std::wstring name;
};

class IsoDecodeName : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(IsoDecodeName, TakesOnlyUtf8) {
  const DecodeCase& c = GetParam();
  // The capacity includes the NUL, so 15 characters fit and 16 are refused instead of cut.
  wchar_t out[16];
  EXPECT_EQ(isoDecodeRockRidgeName(c.bytes.data(), uint32_t(c.bytes.size()), out, 16), c.ok);
  if (c.ok) {
    EXPECT_EQ(std::wstring(out), c.name);
  }
}

// The bytes EF BF BD are a valid U+FFFD and must be accepted, so the decoder cannot treat that
// character in its output as the sign of a bad sequence. An embedded zero is valid UTF-8 but is
// refused, as it would end the resulting string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoDecodeName,
    ::testing::Values(DecodeCase{bytesOf("plain"), true, L"plain"},
                      DecodeCase{utf8(L"\u00e9\u6587\xD83D\xDE00"), true, L"\u00e9\u6587\xD83D\xDE00"},
                      DecodeCase{Bytes{0xEF, 0xBF, 0xBD}, true, L"\xFFFD"},
                      DecodeCase{Bytes{'a', 0xE9, 'b'}, false, L""},        // Latin-1, not UTF-8
                      DecodeCase{Bytes{0xC0, 0xAF}, false, L""},            // overlong '/'
                      DecodeCase{Bytes{0xED, 0xA0, 0x80}, false, L""},      // encoded surrogate
                      DecodeCase{Bytes{0xF4, 0x90, 0x80, 0x80}, false, L""},  // above U+10FFFF
                      DecodeCase{Bytes{0xE6, 0x96}, false, L""},            // cut short
                      DecodeCase{Bytes{'a', 0, 'b'}, false, L""},
                      DecodeCase{Bytes(15, 'x'), true, std::wstring(15, L'x')},
                      DecodeCase{Bytes(16, 'x'), false, L""}));           // no room for the NUL

}  // namespace
