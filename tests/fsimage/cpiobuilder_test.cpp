// The cpio builder: header fields, archive order, the extent walk and the
// builder's states. The archives of the image table are also written to the
// test data folder, where Debian's cpio and bsdtar judge them afterwards.
#include "fsimage/cpiobuilder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/portable.h"
#include "support/layout_writer.h"
#include "support/test_files.h"

namespace {

// As the last argument of addEntry it appends a new entry; ResetAndRebuild passes 0 there instead,
// which replaces entry 0.
const uint32_t kNone = CZSimpleFsBuilder::kNone;

// Googletest's ASSERT macros compile only in functions that return void, so a failed creation is
// reported here but does not stop the calling test.
smart_ptr<CZSimpleFsBuilder> makeBuilder() {
  smart_ptr<CZSimpleFsBuilder> builder;
  EXPECT_TRUE(createSimpleCpioBuilder(builder, 0));
  return builder;
}

// The 64-bit file time is split into the low and high halves that addEntry takes. The result is
// the new entry's index, counted from 0. A time of 0 makes the build use its own clock, which
// several tests rely on.
int32_t addFile(CZSimpleFsBuilder& builder, const wchar_t* name, uint32_t size, uint64_t time = 0,
                uint32_t attributes = 0) {
  return builder.addEntry(name, size, uint32_t(time), uint32_t(time >> 32), attributes, nullptr,
                          kNone, kNone);
}

// File contents made up from the path, so that every file differs.
std::string contentsFor(const SimpleFsPath& path, uint32_t size) {
  // The path is hashed one 16-bit unit at a time into a seed, so the same text gives the same
  // bytes in every run. A caller that holds a plain string first passes it through
  // SimpleFsPath::assign, to hash the same kind of text that an extent carries.
  uint32_t state = 2166136261u;
  for (int32_t i = 0; i < path.pathLength; ++i)
    state = (state ^ uint16_t(path.text[i])) * 16777619u;
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator, modulo 2^32, repeat after
    // very short cycles; the lowest bit merely alternates.
    bytes[i] = char(state >> 24);
  }
  return bytes;
}

// The callback the layout writer asks for the contents of a file extent. The length comes from the
// extent's size and not from dataLength, which counts the reference bytes given to addEntry.
std::string fileContents(const SimpleFsEntry& extent) {
  return contentsFor(extent.path, extent.size);
}

// The archive's bytes as the stream would produce them.
std::string archiveBytes(CZSimpleFsBuilder& builder) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(writeLayoutToBytes(builder, fileContents, bytes, error)) << error;
  return bytes;
}

// One parsed newc header. Checks the format as it goes: magic, upper-case
// hexadecimal numbers, the NUL after the name, zero padding to 4 bytes.
struct Header {
  uint32_t offset;     // of the header in the archive
  // Field i starts at byte 6 + 8 * i of the header: namesize, field 11, at byte 94, and the last
  // field ends at byte 110, where the name begins.
  uint32_t field[13];  // c_ino .. c_check in header order
  std::string name;
  // Counted from the start of the archive, after the name's padding. For an entry without data
  // this is where the next header starts.
  uint32_t dataOffset;
  uint32_t ino() const { return field[0]; }
  uint32_t mode() const { return field[1]; }
  uint32_t nlink() const { return field[4]; }
  uint32_t mtime() const { return field[5]; }
  uint32_t fileSize() const { return field[6]; }
};

// Stricter than std::stoul, which would also take lower-case digits, signs and leading spaces.
// "000081E4" gives 0x81E4, which is 0100744. Eight digits cannot overflow the value, but the
// caller must make sure that eight bytes are there.
bool parseHex8(const std::string& bytes, size_t at, uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = bytes[at + i];
    if (c >= '0' && c <= '9') {
      value = value * 16 + uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value = value * 16 + uint32_t(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// Follows the headers by their own sizes until the trailer. A format error is reported as a test
// failure and ends the walk with the headers read so far, so callers compare the count or the
// names before they index the result.
std::vector<Header> parseArchive(const std::string& bytes) {
  std::vector<Header> headers;
  size_t at = 0;
  while (true) {
    // This also catches an archive without a trailer, and file data cut short, since the walk then
    // arrives at a position with no room for another header.
    if (at + 110 > bytes.size()) {
      ADD_FAILURE() << "header at " << at << " runs past the end";
      return headers;
    }
    if (bytes.compare(at, 6, "070701") != 0) {
      ADD_FAILURE() << "no magic at " << at;
      return headers;
    }
    Header h = {};
    h.offset = uint32_t(at);
    for (int i = 0; i < 13; ++i) {
      if (!parseHex8(bytes, at + 6 + 8 * i, h.field[i])) {
        ADD_FAILURE() << "field " << i << " of the header at " << at << " is not hexadecimal";
        return headers;
      }
    }
    uint32_t nameSize = h.field[11];
    // The name size includes the NUL, so 0 is invalid. The bounds test has to come before the look
    // at the last byte, which must be zero.
    if (nameSize == 0 || at + 110 + nameSize > bytes.size() || bytes[at + 110 + nameSize - 1]) {
      ADD_FAILURE() << "bad name at " << at;
      return headers;
    }
    h.name = bytes.substr(at + 110, nameSize - 1);
    size_t end = at + 110 + nameSize;
    // Padding is reckoned from the start of the archive. The name "." ends at 110 + 2 = 112 and
    // needs none; "TRAILER!!!" ends 121 bytes after its header's start and is padded to 124.
    size_t padded = (end + 3) & ~size_t(3);
    for (size_t i = end; i < padded && i < bytes.size(); ++i)
      EXPECT_EQ(bytes[i], 0) << "name padding of " << h.name;
    h.dataOffset = uint32_t(padded);
    headers.push_back(h);
    // Rounded up in 64 bits, because a file size above 0xFFFFFFFC would wrap to 0 in 32 bits and
    // the walk would take the file's data for a header.
    at = padded + ((uint64_t(h.fileSize()) + 3) & ~uint64_t(3));
    if (h.name == "TRAILER!!!") break;
  }
  // Reached only through the trailer, so the trailer's padding must end exactly where the archive
  // does.
  EXPECT_EQ(at, bytes.size()) << "bytes after the trailer";
  return headers;
}

std::vector<std::string> namesOf(const std::vector<Header>& headers) {
  std::vector<std::string> names;
  for (const Header& h : headers) names.push_back(h.name);
  return names;
}

// Turns 100-nanosecond ticks since 1601 into whole Unix seconds; the subtracted number is 1
// January 1970 in those ticks. The division rounds down, so a time taken within the same second
// compares equal.
uint32_t nowSeconds() { return uint32_t((utcNowTicks() - 116444736000000000ull) / 10000000ull); }

// The fields are read as UTC. The day of the week stays 0, as SystemTimeToFileTime ignores it.
uint64_t fileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME st = {};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

TEST(CpioBuilder, EmptyArchiveIsRootAndTrailer) {
  auto builder = makeBuilder();
  EXPECT_EQ(builder->getFsType(), 0x70u);
  EXPECT_FALSE(builder->setBootEntry(0, 0));
  uint32_t before = nowSeconds();
  ASSERT_TRUE(builder->build());
  uint32_t after = nowSeconds();
  std::string bytes = archiveBytes(*builder);
  // The root takes 110 + 2 bytes; the trailer takes 110 + 11, padded to 124.
  ASSERT_EQ(bytes.size(), 112u + 124u);
  std::vector<Header> h = parseArchive(bytes);
  ASSERT_EQ(h.size(), 2u);

  EXPECT_EQ(h[0].name, ".");
  EXPECT_EQ(h[0].field[11], 2u);  // namesize
  EXPECT_EQ(h[0].ino(), 0x60080u);
  EXPECT_EQ(h[0].mode(), 040755u);
  EXPECT_EQ(h[0].nlink(), 0u);
  EXPECT_GE(h[0].mtime(), before);
  EXPECT_LE(h[0].mtime(), after);
  EXPECT_EQ(h[0].field[7], 8u);  // devmajor
  EXPECT_EQ(h[0].field[8], 1u);  // devminor

  EXPECT_EQ(h[1].name, "TRAILER!!!");
  EXPECT_EQ(h[1].offset, 112u);
  // The trailer has a link count of 1 and a name size of 11, ten characters and the NUL. Its inode
  // and time are 0, so it takes neither the next inode number nor the build's clock.
  const uint32_t trailer[13] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 11, 0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(h[1].field[i], trailer[i]) << "trailer field " << i;
}

TEST(CpioBuilder, DirectoryHeadersPrecedeContents) {
  auto builder = makeBuilder();
  ASSERT_EQ(addFile(*builder, L"a/f1", 5), 0);
  ASSERT_EQ(addFile(*builder, L"a/b/f2", 0), 1);
  ASSERT_TRUE(builder->build());
  std::string bytes = archiveBytes(*builder);
  std::vector<Header> h = parseArchive(bytes);
  const std::vector<std::string> names = {".", "a", "a/f1", "a/b", "a/b/f2", "TRAILER!!!"};
  ASSERT_EQ(namesOf(h), names);
  // Inodes rise by one in header order, directories and files alike. The loop stops before the
  // trailer, whose inode is 0.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(h[i].ino(), 0x60080u + i) << h[i].name;

  struct Expect {
    uint32_t mode;
    uint32_t nlink;
    uint32_t size;
  };
  // A directory's link count covers only the files directly in it: the root holds just the
  // directory a and gets 0, while a gets 1 for f1 and nothing for b.
  const Expect expected[] = {{040755, 0, 0}, {040755, 1, 0},  {0100744, 1, 5},
                             {040755, 1, 0}, {0100744, 1, 0}, {0, 1, 0}};
  for (size_t i = 0; i < h.size(); ++i) {
    SCOPED_TRACE(h[i].name);
    EXPECT_EQ(h[i].mode(), expected[i].mode);
    EXPECT_EQ(h[i].nlink(), expected[i].nlink);
    EXPECT_EQ(h[i].fileSize(), expected[i].size);
  }
  // The 5 data bytes follow their header, then 3 zero bytes up to a/b.
  SimpleFsPath path;
  path.assign(L"a/f1");
  EXPECT_EQ(bytes.substr(h[2].dataOffset, 5), contentsFor(path, 5));
  EXPECT_EQ(bytes.substr(h[2].dataOffset + 5, 3), std::string(3, '\0'));
  EXPECT_EQ(h[3].offset, h[2].dataOffset + 8);
  EXPECT_EQ(builder->getGeometry(kGeometryTotalSize), bytes.size());
}

TEST(CpioBuilder, ExtentWalkPositionsAndKinds) {
  auto builder = makeBuilder();
  const char index[4] = {7, 0, 0, 0};
  // Four reference bytes against a file size of 5 show that dataLength and size are kept apart.
  SimpleFsBytes reference = {index, 4};
  ASSERT_EQ(builder->addEntry(L"a/f1", 5, 0, 0, 0, &reference, kNone, kNone), 0);
  ASSERT_EQ(addFile(*builder, L"a/b/f2", 0), 1);
  ASSERT_EQ(addFile(*builder, L"c", 4), 2);
  ASSERT_TRUE(builder->build());

  // Headers ., a, c, a/f1 with its data, a/b, a/b/f2, trailer: c comes before
  // a's contents because a directory's children are written before its
  // subdirectories are entered.
  struct Step {
    uint32_t kind;
    const wchar_t* file;  // for file extents
  };
  // Seven headers and two file extents make nine positions. The empty a/b/f2 has a header but no
  // file extent, so the trailer follows it directly.
  const Step steps[] = {{kExtentBytes, nullptr}, {kExtentBytes, nullptr}, {kExtentBytes, nullptr},
                        {kExtentFile, L"c"},     {kExtentBytes, nullptr}, {kExtentFile, L"a/f1"},
                        {kExtentBytes, nullptr}, {kExtentBytes, nullptr}, {kExtentBytes, nullptr}};
  std::string bytes = archiveBytes(*builder);
  uint64_t offset = 0;
  uint64_t position = 0;
  for (const Step& step : steps) {
    SimpleFsEntry extent;
    extent.clear();
    int64_t next = builder->getNextExtent(position, extent);
    // The answer is the position to ask for next, which is how the walk advances.
    ASSERT_EQ(next, int64_t(position) + 1);
    SCOPED_TRACE(testing::Message() << "position " << position);
    EXPECT_EQ(extent.kind, step.kind);
    // startBlock counts 4-byte blocks: the header of a, after the root's 112 bytes, starts at
    // block 28. It is widened before the multiplication so that the product cannot wrap.
    EXPECT_EQ(uint64_t(extent.startBlock) * 4, offset);
    if (step.kind == kExtentBytes) {
      // A header extent already includes its padding and can be compared with the archive as it
      // stands. A file extent gives the file's real size.
      EXPECT_EQ(extent.size % 4, 0u);
      ASSERT_EQ(extent.dataLength, extent.size);
      EXPECT_EQ(std::string((const char*)extent.data, extent.size),
                bytes.substr(offset, extent.size));
    } else {
      EXPECT_EQ(std::wstring(extent.path.text), step.file);
    }
    // Adds the padding a file extent leaves out, 5 bytes becoming 8 for a/f1; header extents are
    // multiples of 4 and stay unchanged.
    offset += (uint64_t(extent.size) + 3) & ~uint64_t(3);
    position = uint64_t(next);
  }
  SimpleFsEntry extent;
  EXPECT_EQ(builder->getNextExtent(position, extent), -1);
  // With each start checked above, this shows that the extents cover the archive without gaps or
  // overlaps.
  EXPECT_EQ(offset, bytes.size());

  // The file extent is the entry itself, with the caller's reference bytes.
  SimpleFsEntry file;
  ASSERT_EQ(builder->getNextExtent(5, file), 6);
  ASSERT_EQ(file.dataLength, 4u);
  EXPECT_EQ(file.data[0], 7);
  EXPECT_EQ(file.size, 5u);
}

TEST(CpioBuilder, WalkAnswersByState) {
  auto builder = makeBuilder();
  SimpleFsEntry extent;
  EXPECT_EQ(builder->getNextExtent(0, extent), -2);  // never built
  addFile(*builder, L"x", 3);
  ASSERT_TRUE(builder->build());
  // ., x, its data, trailer
  struct Case {
    uint64_t position;
    int64_t answer;
  };
  // The four extents sit at positions 0 to 3. Position 4 is the regular end, -1, and anything
  // beyond is an error, -2. Cut to 32 bits, 0x100000000 would become 0 and wrongly answer 1.
  const Case cases[] = {
      {0, 1}, {3, 4}, {4, -1}, {5, -2}, {0x100000000ull, -2}, {0xFFFFFFFFFFFFFFFFull, -2}};
  for (const Case& c : cases)
    EXPECT_EQ(builder->getNextExtent(c.position, extent), c.answer) << "position " << c.position;

  // Adding an entry discards the built state, so the walk refuses until the next build.
  addFile(*builder, L"y", 0);  // unbuilt again
  EXPECT_EQ(builder->getNextExtent(0, extent), -2);
  ASSERT_TRUE(builder->build());
  EXPECT_EQ(builder->getNextExtent(0, extent), 1);
  builder->reset();
  EXPECT_EQ(builder->getNextExtent(0, extent), -2);
}

TEST(CpioBuilder, Geometry) {
  auto builder = makeBuilder();
  // A size that is no multiple of 4 puts the padding into the totals: 112 + 112 + 124 + 1004 + 124
  // = 1476 bytes.
  addFile(*builder, L"d/data.bin", 1001);
  ASSERT_TRUE(builder->build());
  uint64_t length = archiveBytes(*builder).size();
  struct Case {
    uint32_t selector;
    uint64_t value;
  };
  const Case cases[] = {{kGeometryBlockSize, 4},
                        {kGeometryMetadataSize, 0},
                        {kGeometryBlockOrigin, 0},
                        {kGeometryStreamOffset, 0},
                        {kGeometryUsedSize, length},
                        {kGeometryTotalSize, length},
                        {0, 0},
                        {5, 0},
                        {34, 0},
                        {0xFFFFFFFFu, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(builder->getGeometry(c.selector), c.value) << "selector " << c.selector;
  builder->reset();
  // The sizes come from a build and vanish with reset; the block size is fixed.
  EXPECT_EQ(builder->getGeometry(kGeometryTotalSize), 0u);
  EXPECT_EQ(builder->getGeometry(kGeometryBlockSize), 4u);
}

TEST(CpioBuilder, FileModeIgnoresAttributes) {
  // Even the directory bit leaves the entry a regular file with mode 0100744, rwxr--r--.
  const uint32_t attributes[] = {0,
                                 kAttrDirectory,
                                 kAttrReadOnly,
                                 kAttrHidden | kAttrSystem,
                                 kAttrArchive,
                                 kAttrBootImage,
                                 0xFFFFFFFFu};
  for (uint32_t a : attributes) {
    auto builder = makeBuilder();
    addFile(*builder, L"f", 1, 0, a);
    ASSERT_TRUE(builder->build());
    std::vector<Header> h = parseArchive(archiveBytes(*builder));
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[1].mode(), 0100744u) << "attributes " << std::hex << a;
    EXPECT_EQ(h[1].nlink(), 1u);
  }
}

TEST(CpioBuilder, ModificationTimes) {
  // Published Unix times; the newc field holds 32 bits, so earlier times
  // become 0 and later ones the largest value.
  struct Case {
    WORD year, month, day, hour, minute, second;
    uint32_t unix;
  };
  // The second 2106 row is 4294967296 seconds, one too many for the field, and the 1969 row is -1.
  // The 1601 row uses second 1 because second 0 would be file time 0, which asks for the build's
  // clock. The 1970 row is a nonzero file time, so it gives a true 0.
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 1, 1},
      {2000, 1, 1, 0, 0, 0, 946684800u},
      {2038, 1, 19, 3, 14, 7, 2147483647u},
      {2038, 1, 19, 3, 14, 8, 2147483648u},
      {2106, 2, 7, 6, 28, 15, 4294967295u},
      {2106, 2, 7, 6, 28, 16, 4294967295u},
      {1969, 12, 31, 23, 59, 59, 0},
      {1601, 1, 1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    auto builder = makeBuilder();
    addFile(*builder, L"d/f", 0, fileTimeOf(c.year, c.month, c.day, c.hour, c.minute, c.second));
    addFile(*builder, L"d/now", 0);
    // Only the build lies between the two readings, so the default time must be taken during
    // build() and not when the entry is added.
    uint32_t before = nowSeconds();
    ASSERT_TRUE(builder->build());
    uint32_t after = nowSeconds();
    std::vector<Header> h = parseArchive(archiveBytes(*builder));
    ASSERT_EQ(namesOf(h), (std::vector<std::string>{".", "d", "d/f", "d/now", "TRAILER!!!"}));
    // Header 2 is d/f, the entry with an explicit time.
    EXPECT_EQ(h[2].mtime(), c.unix);
    // Time 0 and every directory take the creation time.
    for (int i : {0, 1, 3}) {
      EXPECT_GE(h[i].mtime(), before) << h[i].name;
      EXPECT_LE(h[i].mtime(), after) << h[i].name;
    }
  }
}

TEST(CpioBuilder, ArchiveNames) {
  struct Case {
    const wchar_t* path;
    std::vector<std::string> names;  // between "." and the trailer
  };
  // Both separators give the same archive name and a leading one is dropped. A path ending in a
  // separator leaves no trace, not even its directory.
  const Case cases[] = {
      {L"boot/x/y", {"boot", "boot/x", "boot/x/y"}},
      {L"boot\\x\\y", {"boot", "boot/x", "boot/x/y"}},
      {L"/lead", {"lead"}},
      {L"\\lead", {"lead"}},
      {L"dir/", {}},  // no name: not in the tree
      {L"a b/c.d.e", {"a b", "a b/c.d.e"}},
  };
  for (const Case& c : cases) {
    // Narrowing unit by unit is enough for the trace, as these paths are all ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
    auto builder = makeBuilder();
    addFile(*builder, c.path, 2);
    ASSERT_TRUE(builder->build());
    std::vector<Header> h = parseArchive(archiveBytes(*builder));
    std::vector<std::string> expected = {"."};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    expected.push_back("TRAILER!!!");
    EXPECT_EQ(namesOf(h), expected);
    for (const Header& header : h) EXPECT_EQ(header.field[11], header.name.size() + 1);
  }

  // The longest name an entry holds: 255 units, namesize 256.
  auto builder = makeBuilder();
  // The 300 units are cut to 255 rather than refused, which with the NUL gives a name size of 256.
  std::wstring longName(300, L'n');
  addFile(*builder, longName.c_str(), 1);
  ASSERT_TRUE(builder->build());
  std::vector<Header> h = parseArchive(archiveBytes(*builder));
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].name, std::string(255, 'n'));
  EXPECT_EQ(h[1].field[11], 256u);
}

TEST(CpioBuilder, DirectoryLinksCountDirectFiles) {
  auto builder = makeBuilder();
  for (const wchar_t* path : {L"d/f1", L"d/s/f3", L"d/f2", L"d/s/t/u/f4", L"top"})
    addFile(*builder, path, 1);
  ASSERT_TRUE(builder->build());
  std::vector<Header> h = parseArchive(archiveBytes(*builder));
  std::map<std::string, uint32_t> links;
  for (const Header& header : h) links[header.name] = header.nlink();
  // d/s/t holds only the directory u and so has 0 links; the root has 1, for top.
  const std::map<std::string, uint32_t> expected = {
      {".", 1},     {"d", 2},       {"d/f1", 1},       {"d/f2", 1}, {"d/s", 1},       {"d/s/f3", 1},
      {"d/s/t", 0}, {"d/s/t/u", 1}, {"d/s/t/u/f4", 1}, {"top", 1},  {"TRAILER!!!", 1}};
  EXPECT_EQ(links, expected);
  // Siblings keep the order in which they first appeared: d/s was created by the second file and
  // stands between d/f1 and d/f2. Its contents wait until d's children are all written.
  const std::vector<std::string> order = {".",       "d",          "top",       "d/f1",
                                          "d/s",     "d/f2",       "d/s/f3",    "d/s/t",
                                          "d/s/t/u", "d/s/t/u/f4", "TRAILER!!!"};
  EXPECT_EQ(namesOf(h), order);
}

TEST(CpioBuilder, ResetAndRebuild) {
  auto builder = makeBuilder();
  addFile(*builder, L"a/one", 10);
  addFile(*builder, L"b/two", 20);
  ASSERT_TRUE(builder->build());
  std::vector<Header> first = parseArchive(archiveBytes(*builder));
  // A second build numbers the inodes from the start again.
  ASSERT_TRUE(builder->build());
  std::vector<Header> second = parseArchive(archiveBytes(*builder));
  ASSERT_EQ(namesOf(first), namesOf(second));
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].ino(), second[i].ino()) << first[i].name;
    EXPECT_EQ(first[i].offset, second[i].offset) << first[i].name;
  }
  EXPECT_EQ(second[0].ino(), 0x60080u);

  // Replacing an entry changes the next build only through the new record.
  ASSERT_EQ(builder->addEntry(L"c/three", 3, 0, 0, 0, nullptr, kNone, 0), 0);
  ASSERT_TRUE(builder->build());
  // c takes the place of a ahead of b, since the order follows the entry index. The directory a is
  // gone because no entry needs it any more.
  EXPECT_EQ(namesOf(parseArchive(archiveBytes(*builder))),
            (std::vector<std::string>{".", "c", "b", "c/three", "b/two", "TRAILER!!!"}));

  builder->reset();
  EXPECT_EQ(builder->getEntryCount(), 0u);
  ASSERT_TRUE(builder->build());
  std::string empty = archiveBytes(*builder);
  // The same 112 + 124 bytes as a builder that was never filled, so nothing survives the reset.
  EXPECT_EQ(empty.size(), 236u);
  EXPECT_EQ(namesOf(parseArchive(empty)), (std::vector<std::string>{".", "TRAILER!!!"}));
}

// --- The image table: archives and their source trees for the host checks ---

namespace {

struct ImageFile {
  std::wstring path;
  uint32_t size;
};

struct ImageCase {
  const char* name;
  std::vector<ImageFile> files;
};

std::vector<ImageCase> imageCases() {
  std::vector<ImageCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one_file", {{L"hello.txt", 13}}});
  // Some names are split into several literals because a \x escape swallows every hexadecimal
  // digit after it: without the split, the e of "es" would join \x00e9.
  cases.push_back({"tree",
                   {{L"boot/syslinux/ldlinux.c32", 1234},
                    {L"boot/syslinux/syslinux.cfg", 77},
                    {L"boot/empty", 0},
                    {L"boot/x/y/z/deep.bin", 4097},
                    {L"etc/empty.conf", 0},
                    {L"etc\\win\\style.txt", 9},
                    {L"donn\x00e9"
                     L"es/r\x00e9sum\x00e9.txt",
                     33},
                    {L"Gr\x00fc\x00df"
                     L"e/\x00f1"
                     L"and\x00fa.bin",
                     2},
                    {L"top", 1}}});
  // 1048579 bytes leave 3 over a multiple of 4, so one zero byte must come before the header of
  // after.txt, which shows whether the position is still right after a large file.
  cases.push_back({"big", {{L"payload.bin", 1048576 + 3}, {L"after.txt", 5}}});
  ImageCase many = {"many", {}};
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 30; ++f) {
      wchar_t path[64];
      swprintf(path, 64, L"d%02d/file%03d.dat", d, f);
      // The sizes run 0, 37, 74, 111 and so on below 200, which brings in every padding length
      // from 0 to 3.
      many.files.push_back({path, uint32_t((d * 30 + f) * 37 % 200)});
    }
  }
  cases.push_back(many);
  return cases;
}

// Widens char by char, which is right only for ASCII text such as the case names.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

const std::string kImageFolder = std::string(SV_TESTDATA_DIR) + "/cpio";

// Each file of the table has its own modification time.
uint64_t imageFileTime(size_t index) {
  // The files are 61 seconds apart in 100-nanosecond ticks: index 2 gives 07:10:11.
  return fileTimeOf(2024, 5, 6, 7, 8, 9) + uint64_t(index) * 61 * 10000000ull;
}

// Empties the folder depth first, because RemoveDirectoryW takes only empty directories. A folder
// that does not exist counts as removed, so a first run succeeds.
bool removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Without this skip the recursion would re-enter the same folder and climb into its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      bool ok = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? removeTree(child)
                                                                    : DeleteFileW(child.c_str());
      if (!ok) {
        FindClose(find);
        return false;
      }
    } while (FindNextFileW(find, &found));
    // The search handle is closed before the removal below, since an open one keeps the directory
    // from going away.
    FindClose(find);
  }
  return RemoveDirectoryW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// Writes <case>.cpio and the tree it was made from, <case>.src, for every
// case, and oemcp.txt with the code page the names were converted with.
TEST(CpioImages, WriteTable) {
  std::wstring folder = widen(kImageFolder);
  // Files left from an earlier table would otherwise stay in the source trees and differ from the
  // new archives.
  ASSERT_TRUE(removeTree(folder)) << GetLastError();
  ASSERT_TRUE(makeDirectories(folder)) << GetLastError();
  FILE* codePage = fopen((kImageFolder + "/oemcp.txt").c_str(), "w");
  ASSERT_NE(codePage, nullptr);
  fprintf(codePage, "%u\n", GetOEMCP());
  fclose(codePage);

  for (const ImageCase& c : imageCases()) {
    SCOPED_TRACE(c.name);
    auto builder = makeBuilder();
    std::wstring source = folder + L"/" + widen(c.name) + L".src";
    // Made for each case, as the empty one has no file whose writing could create the folder.
    ASSERT_TRUE(makeDirectories(source));
    for (size_t i = 0; i < c.files.size(); ++i) {
      const ImageFile& f = c.files[i];
      ASSERT_GE(addFile(*builder, f.path.c_str(), f.size, imageFileTime(i)), 0);
      SimpleFsPath path;
      // Gives contentsFor the path in the form fileContents sees, so the source file and the
      // archived data get the same bytes. The shared index likewise gives both the same time.
      path.assign(f.path.c_str());
      ASSERT_TRUE(
          writeTestFile(source + L"\\" + f.path, contentsFor(path, f.size), imageFileTime(i)))
          << GetLastError();
    }
    ASSERT_TRUE(builder->build());
    std::string error;
    std::string image = kImageFolder + "/" + c.name + ".cpio";
    ASSERT_TRUE(writeLayoutToFile(*builder, fileContents, image, error)) << error;
    FILE* written = fopen(image.c_str(), "rb");
    ASSERT_NE(written, nullptr);
    fseek(written, 0, SEEK_END);
    // ftell returns a long, 32 bits on Windows, which is ample for images of about a megabyte.
    EXPECT_EQ(uint64_t(ftell(written)), builder->getGeometry(kGeometryTotalSize));
    fclose(written);
  }
}
