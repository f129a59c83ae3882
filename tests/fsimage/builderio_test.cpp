// The builder I/O stream over the fake data source: whole images compared
// with the layout writer at every chunk size, files found where their
// positions were reported, the settling passes, the read modes, gaps, and
// loaders that cannot be patched. The images of the peer table are written
// under SV_TESTDATA_DIR/stream, where cpio, bsdtar, fsck.fat, mtools,
// xorriso, isovfy and 7z judge them afterwards.
#include "fsimage/builderio.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/cpiobuilder.h"
#include "fsimage/fatbuilder.h"
#include "fsimage/isobuilder.h"
#include "support/empty_builder.h"
#include "support/fake_datasource.h"
#include "support/layout_writer.h"
#include "support/test_files.h"

namespace {

const uint64_t kUnixEpoch = 116444736000000000ull;


struct StreamFile {
  std::wstring path;
  uint32_t size;
  uint32_t kind;
};

// Plain files in folders, sizes around the block sizes in use.
std::vector<StreamFile> plainFiles() {
  return {{L"readme.txt", 3000, 0},      {L"boot/kernel.bin", 70000, 0},
          {L"boot/empty", 0, 0},         {L"boot/cfg/menu.cfg", 511, 0},
          {L"data/one.bin", 512, 0},     {L"data/two.bin", 513, 0},
          {L"data/deep/er/leaf", 4097, 0}};
}

void fill(FakeDataSource& source, const std::vector<StreamFile>& files) {
  source.items.clear();
  for (size_t i = 0; i < files.size(); ++i) {
    FakeItem item;
    item.name = files[i].path;
    item.kind = files[i].kind;
    item.bytes = patternBytes(files[i].size, unsigned(i));
    // Whole seconds, one minute apart, so that cpio headers carry them exactly.
    item.time = kUnixEpoch + (1700000000ull + 60 * i) * 10000000ull;
    source.items.push_back(item);
  }
}

enum Shape { kCpio, kFat16, kFat32, kIso };

const char* shapeName(Shape shape) {
  switch (shape) {
    case kCpio:
      return "cpio";
    case kFat16:
      return "fat16";
    case kFat32:
      return "fat32";
    default:
      return "iso";
  }
}

smart_ptr<CZSimpleFsBuilder> makeBuilder(Shape shape) {
  smart_ptr<CZSimpleFsBuilder> builder;
  switch (shape) {
    case kCpio:
      EXPECT_TRUE(createSimpleCpioBuilder(builder, 0));
      break;
    case kFat16:
      EXPECT_TRUE(createSimpleFatBuilder(builder, 0, 16, false, 512, L"ZSTREAM", 0, 0, 0));
      break;
    case kFat32:
      EXPECT_TRUE(createSimpleFatBuilder(builder, 0, 32, false, 512, L"ZSTREAM", 0, 0, 0));
      break;
    case kIso:
      EXPECT_TRUE(createSimpleIsoBuilder(builder, 0, L"ZSTREAM", L"STREAMTEST", 0, 0, 0x11));
      break;
  }
  return builder;
}

smart_ptr<CZSimpleFsBuilderIo> makeStream(FakeDataSource& source) {
  smart_ptr<CZSimpleFsBuilderIo> io;
  SimpleFsBuilderIoSource from = {&FakeDataSource::callback, &source, 7};
  EXPECT_TRUE(createSimpleFsBuilderIo(io, 0, from));
  return io;
}

struct Streamed {
  std::string bytes;
  uint32_t status = 99;
  // Reads that said "more" without filling the buffer.
  unsigned shortReads = 0;
};

Streamed streamAll(CZSimpleFsBuilderIo& io, uint32_t chunk, uint32_t mode = kReadWholeImage) {
  Streamed result;
  std::string buffer(chunk, '\xCC');
  for (;;) {
    uint32_t status = 99;
    uint32_t n = io.read(buffer.data(), chunk, mode, status);
    result.bytes.append(buffer.data(), n);
    result.status = status;
    if (status != kReadMore) break;
    if (n != chunk) ++result.shortReads;
    if (result.bytes.size() > (uint64_t(1) << 31)) break;
  }
  return result;
}

// The same layout written by the layout writer, each file extent from the
// source item its file index names.
std::string layoutBytes(CZSimpleFsBuilderIo& io, const FakeDataSource& source) {
  smart_ptr<CZSimpleFsBuilder> builder = io.getBuilder();
  std::string bytes, error;
  EXPECT_TRUE(writeLayoutToBytes(
      *builder,
      [&](const SimpleFsEntry& extent) -> std::string {
        uint32_t index = 0;
        // A file of the caller's own: only the bytes before it are compared.
        if (!extent.data || extent.dataLength != 4) return std::string(extent.size, 'F');
        memcpy(&index, extent.data, 4);
        return index < source.items.size() ? source.items[index].bytes : "<bad index>";
      },
      bytes, error))
      << error;
  return bytes;
}

// Each item's bytes lie where the stream reported them.
void expectFilesAtReportedPositions(const std::string& image, const FakeDataSource& source,
                                    uint64_t streamStart) {
  for (size_t i = 0; i < source.items.size(); ++i) {
    const FakeItem& item = source.items[i];
    if (item.bytes.empty()) continue;
    int64_t at = source.reportedPosition(int32_t(i));
    ASSERT_GE(at, int64_t(streamStart)) << "item " << i;
    uint64_t offset = uint64_t(at) - streamStart;
    ASSERT_LE(offset + item.bytes.size(), image.size()) << "item " << i;
    EXPECT_TRUE(image.compare(size_t(offset), item.bytes.size(), item.bytes) == 0)
        << "item " << i << " is not at " << at;
  }
}

// After an error the stream stays failed until a new attach.
void expectStaysFailed(CZSimpleFsBuilderIo& io) {
  char byte;
  uint32_t status = 99;
  EXPECT_EQ(io.read(&byte, 1, kReadWholeImage, status), 0u);
  EXPECT_EQ(status, kReadError);
}

// --- Whole images at every chunk size ---------------------------------------

class StreamChunks : public ::testing::TestWithParam<Shape> {};

TEST_P(StreamChunks, EqualTheLayoutWriterAtEveryChunkSize) {
  const Shape shape = GetParam();
  FakeDataSource source;
  fill(source, plainFiles());
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
  ASSERT_TRUE(io->attach(builder.get(), 3, 0xFFFFFFFFu));
  EXPECT_EQ(io->getFileCount(), source.items.size());
  EXPECT_EQ(builder->getEntryCount(), source.items.size());

  std::vector<uint32_t> chunks = {65537, 1, 511, 512, 4096, 65536, 1u << 20};
  // A FAT32 volume is 32 MiB: byte-sized reads there only cost time.
  if (shape == kFat32) chunks.erase(chunks.begin() + 1);
  unsigned closes = 0;
  for (size_t round = 0; round < chunks.size(); ++round) {
    SCOPED_TRACE(chunks[round]);
    // A new attach restarts the stream from byte 0; the set already exists,
    // so nothing is reported again.
    if (round) {
      source.clearLog();
      ASSERT_TRUE(io->attach(nullptr, 3, 0xFFFFFFFFu));
      EXPECT_EQ(source.count(kRequestReportPosition), 0u);
      EXPECT_EQ(source.count(kRequestItemCount), 0u);
    }
    std::string expected = layoutBytes(*io, source);
    Streamed got = streamAll(*io, chunks[round]);
    EXPECT_EQ(got.status, kReadEnd);
    EXPECT_EQ(got.shortReads, 0u);
    ASSERT_EQ(got.bytes.size(), expected.size());
    EXPECT_TRUE(got.bytes == expected);
    EXPECT_EQ(got.bytes.size(), builder->getGeometry(kGeometryTotalSize) -
                                    builder->getGeometry(kGeometryStreamOffset));
    EXPECT_EQ(source.closeCount(), ++closes);
    if (round == 0)
      expectFilesAtReportedPositions(got.bytes, source,
                                     builder->getGeometry(kGeometryStreamOffset));
    // After the end the stream stays ended and closes nothing more.
    char more[16];
    uint32_t status = 99;
    EXPECT_EQ(io->read(more, sizeof more, kReadWholeImage, status), 0u);
    EXPECT_EQ(status, kReadEnd);
    EXPECT_EQ(source.closeCount(), closes);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamChunks, ::testing::Values(kCpio, kFat16, kFat32, kIso),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::string(shapeName(info.param));
                         });

TEST(BuilderIo, FileIsPaddedWithZerosToWholeBlocks) {
  FakeDataSource source;
  fill(source, {{L"a.bin", 3000, 0}, {L"b.bin", 10, 0}});
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kIso);
  ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  Streamed got = streamAll(*io, 4096);
  ASSERT_EQ(got.status, kReadEnd);
  int64_t at = source.reportedPosition(0);
  ASSERT_GE(at, 0);
  ASSERT_EQ(at % 2048, 0);
  ASSERT_LE(uint64_t(at) + 4096, got.bytes.size());
  EXPECT_TRUE(got.bytes.compare(size_t(at), 3000, source.items[0].bytes) == 0);
  EXPECT_EQ(got.bytes.substr(size_t(at) + 3000, 1096), std::string(1096, '\0'));
}

// A file fixed inside the EFI boot image lies in that image's bytes: it is
// placed there, not streamed a second time. A fixed position outside the
// image is ignored and the file placed as any other.
TEST(BuilderIo, FileFixedInsideTheEfiImageIsNotStreamedTwice) {
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    FakeDataSource source;
    fill(source, {{L"efi.img", 8192, kComponentEfiImage}, {L"inner.bin", 2048, 0},
                  {L"after.txt", 100, 0}});
    // The first pass learns where the EFI image lies; the fixed position is
    // then set relative to it, as a source that built the image would.
    bool armed = false;
    source.onRequest = [&](const SimpleFsDataRequest& request) {
      if (request.code != kRequestReportPosition || request.index != 0 || armed) return;
      armed = true;
      uint64_t efi = *static_cast<const uint64_t*>(request.buffer);
      source.items[1].fixedPosition = int64_t(inside ? efi + 4096 : efi + 16 * 2048);
      source.items[1].bytes = inside ? source.items[0].bytes.substr(4096, 2048)
                                     : source.items[1].bytes;
    };
    smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kIso);
    ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    std::string expected = layoutBytes(*io, source);
    Streamed got = streamAll(*io, 3000);
    ASSERT_EQ(got.status, kReadEnd);
    EXPECT_TRUE(got.bytes == expected);
    int64_t efi = source.reportedPosition(0);
    int64_t inner = source.reportedPosition(1);
    if (inside) {
      EXPECT_EQ(inner, efi + 4096);
    } else {
      EXPECT_GE(inner, efi + 8192);
      EXPECT_NE(inner, efi + 16 * 2048);
    }
    expectFilesAtReportedPositions(got.bytes, source, 0);
  }
}

// --- Settling ----------------------------------------------------------------

TEST(BuilderIo, PositionsSettleInTheSecondPass) {
  FakeDataSource source;
  fill(source, plainFiles());
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kFat16);
  ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  // The first pass tells the source something new, the second the same again.
  EXPECT_EQ(source.count(kRequestReportPosition), 2 * source.items.size());
  for (size_t i = 0; i < source.items.size(); ++i)
    EXPECT_EQ(source.count(kRequestReportPosition, int32_t(i)), 2u) << i;
  EXPECT_EQ(source.count(kRequestItemCount), 2u);
}

TEST(BuilderIo, SourceThatNeverSettlesFailsAfterSixteenPasses) {
  FakeDataSource source;
  fill(source, plainFiles());
  source.positionsAlwaysChange = true;
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kCpio);
  EXPECT_FALSE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  EXPECT_EQ(source.count(kRequestReportPosition), 16 * source.items.size());
  EXPECT_EQ(source.count(kRequestItemCount), 16u);
  EXPECT_EQ(builder->getEntryCount(), 0u);
  expectStaysFailed(*io);
}

TEST(BuilderIo, AttachRefusals) {
  FakeDataSource source;
  fill(source, {{L"small", 10, 0}, {L"huge", 10, 0}});
  source.items[1].sizeAnswer = int64_t(1) << 32;
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  EXPECT_FALSE(io->attach(nullptr, 0, 0xFFFFFFFFu));  // no builder at all
  EXPECT_FALSE(io->getBuilder());
  EXPECT_EQ(io->getAttachError(), uint32_t(kAttachNoBuilder));
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kIso);
  EXPECT_FALSE(io->attach(builder.get(), 0, 0xFFFFFFFFu));  // a file of 4 GiB
  EXPECT_EQ(io->getAttachError(), uint32_t(kAttachFileTooLarge));

  // Without a callback the builder streams as the caller built it.
  smart_ptr<CZSimpleFsBuilderIo> bare;
  SimpleFsBuilderIoSource none = {nullptr, nullptr, 0};
  ASSERT_TRUE(createSimpleFsBuilderIo(bare, 0, none));
  smart_ptr<CZSimpleFsBuilder> own = makeBuilder(kCpio);
  ASSERT_TRUE(own->build());
  ASSERT_TRUE(bare->attach(own.get(), 0, 0xFFFFFFFFu));
  EXPECT_EQ(bare->getFileCount(), 0u);
  std::string expected, error;
  ASSERT_TRUE(writeLayoutToBytes(
      *own, [](const SimpleFsEntry&) { return std::string(); }, expected, error));
  Streamed got = streamAll(*bare, 1000);
  EXPECT_EQ(got.status, kReadEnd);
  EXPECT_TRUE(got.bytes == expected);
}

// A source that refuses one request, for every request code, on every kind
// of builder: what the set needs to know of a file (count, kind, size, name)
// fails the attach with its reason, since the file would otherwise be left
// out, emptied or nameless (on FAT keeping clusters that no directory names).
// Time, attributes and fixed positions have defaults; a refused position
// report means "unchanged"; a refused read fails the stream, not the attach.
TEST(BuilderIo, EachRefusedRequest) {
  struct Case {
    uint32_t code;
    int32_t index;
    uint32_t attachError;  // kAttachOk: the attach works
  };
  const Case cases[] = {
      {kRequestItemCount, -1, kAttachSourceRefused},
      {kRequestItemKind, 1, kAttachSourceRefused},
      {kRequestItemName, 1, kAttachNameRefused},
      {kRequestItemSize, 1, kAttachSourceRefused},
      {kRequestItemTime, 1, kAttachOk},
      {kRequestItemAttributes, 1, kAttachOk},
      {kRequestReportPosition, 1, kAttachOk},
      {kRequestFixedPosition, 1, kAttachOk},
      {kRequestReadBytes, 1, kAttachOk},
  };
  for (Shape shape : {kCpio, kFat16, kFat32, kIso}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << shapeName(shape) << " request " << c.code);
      FakeDataSource source;
      fill(source, plainFiles());
      source.failRequests(c.code, c.index);
      smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
      smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
      const bool attached = io->attach(builder.get(), 0, 0xFFFFFFFFu);
      EXPECT_EQ(io->getAttachError(), c.attachError);
      if (c.attachError != kAttachOk) {
        EXPECT_FALSE(attached);
        expectStaysFailed(*io);
        continue;
      }
      ASSERT_TRUE(attached);
      EXPECT_EQ(builder->getEntryCount(), source.items.size());
      Streamed got = streamAll(*io, 65536);
      EXPECT_EQ(got.status, c.code == kRequestReadBytes ? uint32_t(kReadError)
                                                        : uint32_t(kReadEnd));
    }
  }
}

// Names up to 255 units reach the builder whole; a longer one fails the
// attach instead of being cut, whether the source refuses it (as the job's
// does) or fills the buffer without a terminator.
TEST(BuilderIo, NamesLongerThanTheBuildersKeepFailTheAttach) {
  struct Case {
    size_t units;
    bool sourceRefusesShortBuffers;
    uint32_t attachError;
  };
  const Case cases[] = {{255, false, kAttachOk},         {256, false, kAttachNameTooLong},
                        {300, false, kAttachNameTooLong}, {255, true, kAttachOk},
                        {256, true, kAttachNameTooLong}};
  for (Shape shape : {kCpio, kFat16, kIso}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << shapeName(shape) << " " << c.units << " units");
      FakeDataSource source;
      std::wstring name = L"dir/" + std::wstring(c.units - 8, L'n') + L".txt";
      fill(source, {{L"first.txt", 100, 0}, {name, 1000, 0}});
      if (c.sourceRefusesShortBuffers) {
        source.onRequest = [&](const SimpleFsDataRequest& request) {
          if (request.code == kRequestItemName && request.index == 1 &&
              request.bufferSize / 2 <= name.size())
            source.failRequests(kRequestItemName, 1, 1);
        };
      }
      smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
      smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
      EXPECT_EQ(io->attach(builder.get(), 0, 0xFFFFFFFFu), c.attachError == kAttachOk);
      EXPECT_EQ(io->getAttachError(), c.attachError);
      if (c.attachError != kAttachOk) continue;
      SimpleFsEntry entry;
      ASSERT_TRUE(builder->getEntry(1, entry));
      EXPECT_EQ(entry.path.pathLength, int32_t(c.units));
      EXPECT_TRUE(std::wstring(entry.path.text) == name);
    }
  }
}

// Names a FAT reader takes for one fail the build and so the attach; on
// the other builders they are another helper's concern.
TEST(BuilderIo, FatNamesEqualIgnoringCaseFailTheAttach) {
  FakeDataSource source;
  fill(source, {{L"boot/Read.me", 100, 0}, {L"BOOT/READ.ME", 200, 0}});
  for (Shape shape : {kFat16, kFat32}) {
    SCOPED_TRACE(shapeName(shape));
    smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
    EXPECT_FALSE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    EXPECT_EQ(io->getAttachError(), uint32_t(kAttachBuildFailed));
  }
}

TEST(BuilderIo, ResetDropsTheSet) {
  FakeDataSource source;
  fill(source, plainFiles());
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kCpio);
  ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  EXPECT_EQ(io->getFileCount(), source.items.size());
  io->reset();
  EXPECT_EQ(io->getFileCount(), 0u);
  EXPECT_EQ(io->getBuilder().get(), builder.get());
  // A new attach makes a new set and reports the positions again.
  source.clearLog();
  ASSERT_TRUE(io->attach(nullptr, 0, 0xFFFFFFFFu));
  EXPECT_GT(source.count(kRequestReportPosition), 0u);
  EXPECT_TRUE(streamAll(*io, 4096).bytes == layoutBytes(*io, source));
}

// --- Modes -------------------------------------------------------------------

// Stream bytes before the first file extent of the builder's layout.
uint64_t bytesBeforeFirstFile(CZSimpleFsBuilder& builder) {
  SimpleFsEntry extent;
  int64_t position = 0;
  for (;;) {
    extent.clear();
    int64_t next = builder.getNextExtent(uint64_t(position), extent);
    if (next < 0) return ~uint64_t(0);
    if (extent.kind == kExtentFile)
      return extent.startBlock * builder.getGeometry(kGeometryBlockSize) +
             builder.getGeometry(kGeometryBlockOrigin) -
             builder.getGeometry(kGeometryStreamOffset);
    position = next;
  }
}

TEST(BuilderIo, MetadataModeEndsAtTheFirstFileWithoutClosing) {
  for (Shape shape : {kCpio, kFat16, kIso}) {
    SCOPED_TRACE(shapeName(shape));
    FakeDataSource source;
    fill(source, plainFiles());
    smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
    ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    std::string full = layoutBytes(*io, source);
    source.clearLog();
    Streamed got = streamAll(*io, 777, kReadMetadataOnly);
    EXPECT_EQ(got.status, kReadEnd);
    EXPECT_EQ(got.shortReads, 0u);
    uint64_t prefix = bytesBeforeFirstFile(*builder);
    ASSERT_LT(prefix, full.size());
    EXPECT_EQ(got.bytes.size(), prefix);
    EXPECT_TRUE(full.compare(0, got.bytes.size(), got.bytes) == 0);
    EXPECT_EQ(source.closeCount(), 0u);
    EXPECT_EQ(source.count(kRequestReadBytes), 0u);
  }
}

TEST(BuilderIo, ForeignEntryEndsModeOneAndFailsModeZero) {
  for (uint32_t mode : {kReadUntilForeignFile, kReadWholeImage}) {
    SCOPED_TRACE(mode);
    FakeDataSource source;
    fill(source, {{L"z1.bin", 100, 0}, {L"z2.bin", 200, 0}});
    smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kCpio);
    ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    // With the set in place, one pass keeps what the caller put in the
    // builder: here a file of its own, which no set file stands for, first.
    builder->reset();
    ASSERT_EQ(builder->addEntry(L"a-own.bin", 50, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone,
                                CZSimpleFsBuilder::kNone),
              0);
    ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    ASSERT_EQ(builder->getEntryCount(), 3u);
    std::string full = layoutBytes(*io, source);
    uint64_t prefix = bytesBeforeFirstFile(*builder);
    Streamed got = streamAll(*io, 64, mode);
    EXPECT_EQ(got.status, mode == kReadWholeImage ? kReadError : kReadEnd);
    EXPECT_EQ(got.bytes.size(), prefix);
    EXPECT_TRUE(full.compare(0, got.bytes.size(), got.bytes) == 0);
    EXPECT_EQ(source.closeCount(), mode == kReadWholeImage ? 0u : 1u);
  }
}

TEST(BuilderIo, SourceReadFailureStopsWithTheBytesBeforeIt) {
  FakeDataSource source;
  fill(source, plainFiles());
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kIso);
  ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  std::string full = layoutBytes(*io, source);
  source.failRequests(kRequestReadBytes, 1);
  Streamed got = streamAll(*io, 4096);
  EXPECT_EQ(got.status, kReadError);
  // Item 1 starts on a 4096-byte boundary of the stream or inside a chunk:
  // either way nothing of it or after it came out.
  uint64_t at = uint64_t(source.reportedPosition(1));
  EXPECT_LE(got.bytes.size(), at);
  EXPECT_GE(got.bytes.size() + 4096, at);
  EXPECT_TRUE(full.compare(0, got.bytes.size(), got.bytes) == 0);
  expectStaysFailed(*io);
}

TEST(BuilderIo, ZeroSizeReadAndMissingBuffer) {
  FakeDataSource source;
  fill(source, plainFiles());
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  uint32_t status = 99;
  char byte;
  EXPECT_EQ(io->read(&byte, 1, kReadWholeImage, status), 0u);  // nothing attached
  EXPECT_EQ(status, kReadError);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(kCpio);
  ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  EXPECT_EQ(io->read(&byte, 0, kReadWholeImage, status), 0u);
  EXPECT_EQ(status, kReadMore);
  EXPECT_EQ(io->read(nullptr, 10, kReadWholeImage, status), 0u);
  EXPECT_EQ(status, kReadError);
}

// --- Boot loaders --------------------------------------------------------------

struct LoaderCase {
  const char* name;
  Shape shape;
  uint32_t kind;
};

// Loaders that no patcher can make bootable: bytes without a patch area, or
// a loader on a file system it does not belong to.
TEST(BuilderIo, UnpatchableLoaderIsAnError) {
  const LoaderCase cases[] = {
      {"classic loader without a patch area", kFat16, kComponentSyslinuxClassic},
      {"extended loader without a patch area", kFat32, kComponentSyslinuxExtended},
      {"isolinux image in a cpio archive", kCpio, kComponentBiosImage},
      {"classic loader on an ISO image", kIso, kComponentSyslinuxClassic},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    fill(source, {{L"plain.txt", 100, 0}, {L"loader.sys", 5000, c.kind}});
    smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(c.shape);
    ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
    // Metadata alone needs no patch.
    Streamed metadata = streamAll(*io, 4096, kReadMetadataOnly);
    EXPECT_EQ(metadata.status, kReadEnd);
    ASSERT_TRUE(io->attach(nullptr, 0, 0xFFFFFFFFu));
    Streamed got = streamAll(*io, 4096);
    EXPECT_EQ(got.status, kReadError);
    EXPECT_EQ(got.bytes.size(), 0u);
    expectStaysFailed(*io);
  }
}

// --- Layout edge cases over a scripted builder --------------------------------

struct ScriptedExtent {
  uint32_t kind;
  uint32_t startBlock;
  std::string bytes;  // kind 2; for kind 1 only its length counts
};

// A builder whose layout is a fixed list; block size 1, block 0 at byte 0.
class ScriptedBuilder : public EmptyTableBuilder {
 public:
  explicit ScriptedBuilder(std::vector<ScriptedExtent> extents) : extents_(std::move(extents)) {}
  uint32_t getFsType() const override { return kFsCpio; }
  uint64_t getGeometry(uint32_t selector) const override {
    return selector == kGeometryBlockSize ? 1 : 0;
  }
  int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) override {
    if (position > extents_.size()) return -2;
    if (position == extents_.size()) return -1;
    ScriptedExtent& e = extents_[size_t(position)];
    out.clear();
    out.kind = e.kind;
    out.startBlock = e.startBlock;
    out.size = uint32_t(e.bytes.size());
    if (e.kind == kExtentBytes) {
      out.data = reinterpret_cast<uint8_t*>(e.bytes.data());
      out.dataLength = out.size;
    }
    return int64_t(position + 1);
  }

 private:
  std::vector<ScriptedExtent> extents_;
};

struct GapCase {
  const char* name;
  std::vector<ScriptedExtent> extents;
  std::string expected;  // the bytes delivered
  uint32_t status;
};

const uint32_t kFree = CZSimpleFsBuilder::kNone;

std::vector<GapCase> gapCases() {
  std::string z100(100, '\0');
  return {
      {"gap of 65536 bytes is filled",
       {{kExtentBytes, 0, "AB"}, {kExtentBytes, 2 + 65536, "CD"}},
       "AB" + std::string(65536, '\0') + "CD",
       kReadEnd},
      {"gap of 65537 bytes is an error",
       {{kExtentBytes, 0, "AB"}, {kExtentBytes, 2 + 65537, "CD"}},
       "AB",
       kReadError},
      {"extent behind the stream is an error",
       {{kExtentBytes, 0, "ABCD"}, {kExtentBytes, 2, "EF"}},
       "ABCD",
       kReadError},
      {"zero extents and empty extents in a row",
       {{kExtentZero, kFree, z100},
        {kExtentBytes, kFree, ""},
        {kExtentZero, kFree, ""},
        {kExtentBytes, 100, "X"},
        {kExtentZero, 101, std::string(7, '\0')},
        {kExtentBytes, kFree, ""}},
       z100 + "X" + std::string(7, '\0'),
       kReadEnd},
      {"file extent without a set is an error",
       {{kExtentBytes, 0, "AB"}, {kExtentFile, 2, "12"}},
       "AB",
       kReadError},
  };
}

TEST(BuilderIo, GapsAndExtentOrderOverEveryChunkSize) {
  for (const GapCase& c : gapCases()) {
    for (uint32_t chunk : {1u, 3u, 7u, 100u, 65536u, 200000u}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      smart_ptr<CZSimpleFsBuilder> builder;
      builder.adopt(new ScriptedBuilder(c.extents));
      smart_ptr<CZSimpleFsBuilderIo> io;
      SimpleFsBuilderIoSource none = {nullptr, nullptr, 0};
      ASSERT_TRUE(createSimpleFsBuilderIo(io, 0, none));
      ASSERT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
      Streamed got = streamAll(*io, chunk);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.shortReads, 0u);
      EXPECT_EQ(got.bytes.size(), c.expected.size());
      EXPECT_TRUE(got.bytes == c.expected);
    }
  }
}

// --- Images for the peer tools ---------------------------------------------------

const std::string kPeerFolder = std::string(SV_TESTDATA_DIR) + "/stream";

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The source tree of the items under root.
bool writeTree(const std::wstring& root, const FakeDataSource& source) {
  if (!makeDirectories(root)) return false;
  for (const FakeItem& item : source.items)
    if (!writeTestFile(root + L"/" + item.name, item.bytes, item.time)) return false;
  return true;
}

std::string streamedImage(Shape shape, FakeDataSource& source) {
  smart_ptr<CZSimpleFsBuilderIo> io = makeStream(source);
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(shape);
  EXPECT_TRUE(io->attach(builder.get(), 0, 0xFFFFFFFFu));
  Streamed got = streamAll(*io, 65537);
  EXPECT_EQ(got.status, kReadEnd);
  return got.bytes;
}

TEST(StreamImages, WriteTableForPeerTools) {
  for (const char* sub : {"", "/cpio", "/fat", "/iso"})
    ASSERT_TRUE(makeDirectories(widen(kPeerFolder + sub)));
  FakeDataSource source;
  fill(source, plainFiles());

  // cpio: the archive and its tree.
  std::string cpio = streamedImage(kCpio, source);
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/cpio/stream.cpio"), cpio, 0));
  ASSERT_TRUE(writeTree(widen(kPeerFolder + "/cpio/stream.src"), source));
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/cpio/oemcp.txt"),
                        std::to_string(GetOEMCP()) + "\n", 0));

  // FAT16 and FAT32: images, trees and the manifest. The FAT32 backup boot
  // sector must equal sector 0.
  std::string manifest;
  for (Shape shape : {kFat16, kFat32}) {
    std::string name = std::string("stream") + shapeName(shape);
    std::string image = streamedImage(shape, source);
    ASSERT_GE(image.size(), 65536u);
    if (shape == kFat32) {
      size_t backup = readLe16(reinterpret_cast<const uint8_t*>(image.data()) + 0x32) * 512u;
      ASSERT_NE(backup, 0u);
      EXPECT_TRUE(image.compare(backup, 512, image, 0, 512) == 0);
    }
    ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/fat/" + name + ".img"), image, 0));
    ASSERT_TRUE(writeTree(widen(kPeerFolder + "/fat/" + name + ".src"), source));
    manifest += "image\t" + name + "\t" + (shape == kFat16 ? "16" : "32") +
                "\t63\t255\t0\t0\tZSTREAM\tmcopy,7z\n";
  }
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/fat/manifest.txt"), manifest, 0));

  // ISO: the image, the files by index and what the checker expects.
  std::string iso = streamedImage(kIso, source);
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/iso/stream.iso"), iso, 0));
  std::string files;
  std::vector<std::wstring> seen;
  for (size_t i = 0; i < source.items.size(); ++i) {
    ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/iso/stream.data/" + std::to_string(i)),
                          source.items[i].bytes, 0));
    files += std::to_string(i) + "\t" + narrow(source.items[i].name) + "\n";
    const std::wstring& path = source.items[i].name;
    for (size_t at = path.find(L'/'); ; at = path.find(L'/', at + 1)) {
      std::wstring prefix = path.substr(0, at);
      bool known = false;
      for (const std::wstring& s : seen) known = known || s == prefix;
      if (!known) seen.push_back(prefix);
      if (at == std::wstring::npos) break;
    }
  }
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/iso/stream.files"), files, 0));
  std::string expect = "oemcp " + std::to_string(GetOEMCP()) +
                       "\nsession 0\njoliet 1\nrockridge 1\nshortnames 0\nprimary-count " +
                       std::to_string(seen.size()) + "\n";
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/iso/stream.expect"), expect, 0));
}

}  // namespace
