// The image-file form of the sector I/O interface over image files made by
// Python (tools/sector-images.py). What the writes leave in the file is
// judged byte for byte on the Linux side after this program ends.
#include "platform/filesectorio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sector_writes.h"
#include "platform/sectorio.h"
#include "support/test_files.h"

namespace {

std::string imageFolder() {
  // An unset variable becomes an empty string here, because building a std::string from the null
  // that getenv returns would be undefined.
  const char* folder = getenv("SV_SECTOR_IMAGES");
  return folder ? folder : "";
}

std::string imagePath(const std::string& name) { return imageFolder() + "/" + name + ".img"; }

class FileSectorIo : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to open a
  // path that begins at "/".
  void SetUp() override { ASSERT_FALSE(imageFolder().empty()) << "SV_SECTOR_IMAGES is not set"; }
};

TEST_F(FileSectorIo, ImageIsWholeSectorsOfTheFile) {
  const std::string bytes = readTestFile(imagePath("file"));
  // Without a remainder the sector count below could not tell rounding down from rounding up. A
  // file of 1,300 bytes, for example, must count as 2 sectors, with 276 bytes left outside.
  ASSERT_GT(bytes.size() % 512, 0u) << "the image should end in a partial sector";
  CZFileSimpleIO io(imagePath("file").c_str(), false);
  EXPECT_EQ(io.getState(), kSimpleIoReady);
  EXPECT_EQ(io.getLastError(), 0u);
  EXPECT_EQ(io.getSectorSize(), 512u);
  EXPECT_EQ(io.getSectorCount(), bytes.size() / 512);
  EXPECT_NE(io.getHandle(), INVALID_HANDLE_VALUE);
  // The odd start values show that a refused whole-disk open leaves both outputs as they were.
  uint64_t start = 7;
  uint32_t style = 7;
  EXPECT_EQ(io.openWholeDisk(true, &start, &style), nullptr);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(style, 7u);
}

TEST_F(FileSectorIo, ReadsEqualTheFileBytes) {
  const std::string bytes = readTestFile(imagePath("readonly"));
  ASSERT_EQ(bytes.size(), 64u * 512);
  CZFileSimpleIO io(imagePath("readonly").c_str(), false);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  // The ranges cover whole sectors as well as awkward edges: {5, 10} lies inside one sector, {511,
  // 2} takes one byte from each side of a border, {1000, 20000} starts inside sector 1 and ends
  // inside sector 41, and 63 * 512 + 500 with length 12 stops exactly at the end of the image.
  const struct {
    uint64_t offset;
    uint32_t length;
  } ranges[] = {
      {0, 512}, {5, 10}, {0, 64 * 512}, {511, 2}, {1000, 20000}, {63 * 512, 512},
      {63 * 512 + 500, 12}, {4096, 1}, {512, 512 * 40},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << "offset " << r.offset << " length " << r.length);
    std::string got(r.length, '\0');
    // A value no success would leave, so the check for 0 proves that readBytes sets the code
    // itself.
    uint32_t error = 12345;
    EXPECT_EQ(io.readBytes(&got[0], r.offset, r.length, &error), r.length);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(got, bytes.substr(size_t(r.offset), r.length));
  }
}

TEST_F(FileSectorIo, ReadPastTheLastWholeSectorFails) {
  const std::string bytes = readTestFile(imagePath("file"));
  CZFileSimpleIO io(imagePath("file").c_str(), false);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  const uint64_t end = io.getSectorCount() * 512;
  std::string got(600, '\0');
  uint32_t error = 0;
  // The partial sector behind the last whole one is not part of the device.
  EXPECT_EQ(io.readBytes(&got[0], end, 50, &error), 0u);
  EXPECT_NE(error, 0u);
  // A run that starts inside the device reads up to its end and reports why
  // it stopped.
  error = 0;
  // The request runs 88 bytes past the end, so 512 of the 600 bytes arrive and the error is set
  // although the count is not 0.
  EXPECT_EQ(io.readBytes(&got[0], end - 512, 600, &error), 512u);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(got.substr(0, 512), bytes.substr(size_t(end - 512), 512));
}

TEST_F(FileSectorIo, ReadOnlyImageRefusesWrites) {
  const std::string before = readTestFile(imagePath("readonly"));
  // Made through the factory without kSimpleIoWritable, so this also checks that the image flag
  // alone selects CZFileSimpleIO and leaves it read-only.
  std::unique_ptr<CZSimpleDiskIO> io(
      createSimpleIo(kSimpleIoImageFile, imagePath("readonly").c_str()));
  ASSERT_NE(io, nullptr);
  ASSERT_NE(dynamic_cast<CZFileSimpleIO*>(io.get()), nullptr);
  ASSERT_EQ(io->getState(), kSimpleIoReady);
  const std::string bytes(1024, 'x');
  // Offsets 0 and 512 are on sector borders and 5 is not, so the refusal has to hold for aligned
  // and unaligned writes alike.
  for (uint64_t offset : {0ull, 5ull, 512ull}) {
    uint32_t error = 0;
    EXPECT_EQ(io->writeBytes(bytes.data(), offset, 1024, &error), 0u);
    EXPECT_EQ(error, kSimpleIoNotAttempted);
  }
  // The object is destroyed before the file is read again, so the comparison also covers anything
  // done while closing.
  io.reset();
  EXPECT_EQ(readTestFile(imagePath("readonly")), before);
}

TEST_F(FileSectorIo, MissingFileIsStateOneWithTheOpenError) {
  const std::string missing = imageFolder() + "/no-such-image.img";
  // The writable round expects the same error, which means that opening for writing must not
  // create the image.
  for (bool writable : {false, true}) {
    CZFileSimpleIO io(missing.c_str(), writable);
    EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
    EXPECT_EQ(io.getLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(io.getSectorSize(), 0u);
    EXPECT_EQ(io.getSectorCount(), 0u);
    char buffer[16];
    uint32_t error = 0;
    EXPECT_EQ(io.readBytes(buffer, 0, sizeof(buffer), &error), 0u);
    EXPECT_EQ(error, kSimpleIoNotAttempted);
  }
  // A folder that does not exist gives a different system code from a file that does not exist,
  // and the object has to pass on that difference.
  const std::string folder = imageFolder() + "/no-such-folder/x.img";
  CZFileSimpleIO io(folder.c_str(), true);
  EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
  EXPECT_EQ(io.getLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
}

// The Linux side checks the whole file afterwards, the bytes around each
// write included; here every write is read back at once.
TEST_F(FileSectorIo, WritesLandInTheImage) {
  const std::vector<SectorWrite> writes = readSectorWrites(imageFolder(), "file");
  ASSERT_GE(writes.size(), 5u);
  std::unique_ptr<CZSimpleDiskIO> io(
      createSimpleIo(kSimpleIoImageFile | kSimpleIoWritable, imagePath("file").c_str()));
  ASSERT_NE(io, nullptr);
  ASSERT_EQ(io->getState(), kSimpleIoReady);
  const uint64_t sectors = io->getSectorCount();
  for (const SectorWrite& w : writes) {
    SCOPED_TRACE(testing::Message() << "offset " << w.offset << " length " << w.bytes.size());
    ASSERT_FALSE(w.bytes.empty());
    // The listed writes must lie within the whole sectors. One that ran over the end would be cut
    // short and fail below for a reason that has nothing to do with the write path.
    ASSERT_LE(w.offset + w.bytes.size(), sectors * 512);
    uint32_t error = 12345;
    EXPECT_EQ(io->writeBytes(w.bytes.data(), w.offset, uint32_t(w.bytes.size()), &error),
              w.bytes.size());
    EXPECT_EQ(error, 0u);
    std::string back(w.bytes.size(), '\0');
    EXPECT_EQ(io->readBytes(&back[0], w.offset, uint32_t(back.size()), &error), back.size());
    EXPECT_EQ(back, w.bytes);
  }
  // Writing never changes the device's size.
  EXPECT_EQ(io->getSectorCount(), sectors);
}

TEST_F(FileSectorIo, SectorTransferMovesWholeSectors) {
  const std::string bytes = readTestFile(imagePath("readonly"));
  CZFileSimpleIO io(imagePath("readonly").c_str(), false);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  std::string got(3 * 512, '\0');
  uint32_t error = 12345;
  // Position and result count in sectors, not bytes: sector 10 and count 3 cover bytes 5120 to
  // 6655.
  EXPECT_EQ(io.transferSectors(false, &got[0], 10, 3, &error), 3u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(got, bytes.substr(10 * 512, 3 * 512));
  // Two sectors before the end, three asked: two come, with the short-read code.
  EXPECT_EQ(io.transferSectors(false, &got[0], 62, 3, &error), 2u);
  EXPECT_EQ(error, uint32_t(ERROR_READ_FAULT));
  // Only the two delivered sectors are compared; nothing is required of the third sector of the
  // buffer.
  EXPECT_EQ(got.substr(0, 1024), bytes.substr(62 * 512, 1024));
}

}  // namespace
