// The master boot record step of the file components writer, over a disk
// image that stands behind a volume: which sectors get the program's boot
// code and an active partition, and which are left as they were.
#include "mediacreator/targetfs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "platform/mbr.h"
#include "platform/scratch_folder.h"
#include "support/image_sector_io.h"
#include "support/test_files.h"

namespace {

const uint32_t kDiskSectors = 4096;

// A volume that lies at start on the disk image at diskPath.
class VolumeOnDisk : public ImageFileSectorIO {
 public:
  VolumeOnDisk(const std::wstring& volumePath, const std::wstring& diskPath, uint64_t start)
      : ImageFileSectorIO(volumePath.c_str(), true), diskPath_(diskPath), start_(start) {}
  CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                uint32_t* style) override {
    if (startSector) *startSector = start_;
    if (style) *style = 1;
    return new ImageFileSectorIO(diskPath_.c_str(), writable);
  }

 private:
  std::wstring diskPath_;
  uint64_t start_;
};

void setEntry(std::string& sector, int index, uint8_t status, uint8_t type, uint32_t start,
              uint32_t count) {
  const size_t at = 446 + 16 * size_t(index);
  sector[at] = char(status);
  sector[at + 4] = char(type);
  for (int i = 0; i < 4; ++i) {
    sector[at + 8 + i] = char(start >> (8 * i));
    sector[at + 12 + i] = char(count >> (8 * i));
  }
}

struct MbrCase {
  const char* what;
  uint64_t volumeStart;
  bool oursActive;
  bool otherActive;
  bool bootCodePresent;
  bool signature;
  bool updated;
  // What sector 0 must hold afterwards.
  bool expectBootCode;
  bool expectOursActive;
};

TEST(MasterBootRecord, ActivePartitionAndBootCode) {
  const MbrCase cases[] = {
      {"ours inactive, none active", 63, false, false, false, true, true, true, true},
      {"ours inactive, none active, old code", 63, false, false, true, true, true, true, true},
      {"ours active: code renewed", 63, true, false, false, true, true, true, true},
      {"another active with boot code", 63, false, true, true, true, true, false, false},
      {"another active without boot code", 63, false, true, false, true, true, true, false},
      {"superfloppy", 0, false, false, false, true, false, false, false},
      {"no entry starts at the volume", 100, false, false, false, true, false, false, false},
      {"no partition table", 63, false, false, false, false, false, false, false},
      {"entries without signature", 63, false, false, false, false, true, true, true},
      {"volume past 32 bits", 0x100000000ull, false, false, false, true, false, false, false},
  };
  ScratchFolder folder(L"mbrstep");
  const std::wstring disk = folder.child(L"disk.img");
  const std::wstring volume = folder.child(L"volume.img");
  for (const MbrCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sector(512, '\0');
    if (c.bootCodePresent) sector.replace(0, 440, patternBytes(440, 3));
    // A sector without signature and entries is no partition table; one
    // without signature but with sound entries still is.
    if (c.signature || c.updated) {
      setEntry(sector, 0, c.oursActive ? 0x80 : 0, 0x0C, 63, 2000);
      setEntry(sector, 1, c.otherActive ? 0x80 : 0, 0x83, 2100, 1900);
    }
    sector[440] = '\x12';  // a disk signature
    if (c.signature) {
      sector[510] = '\x55';
      sector[511] = '\xAA';
    }
    const std::string rest = patternBytes(512 * (kDiskSectors - 1), 9);
    ASSERT_TRUE(writeTestFile(disk, sector + rest, 0));
    ASSERT_TRUE(writeTestFile(volume, std::string(512 * 16, 'v'), 0));
    {
      VolumeOnDisk io(volume, disk, c.volumeStart);
      ASSERT_EQ(io.getState(), 0);
      EXPECT_EQ(updateMasterBootRecord(io), c.updated);
    }
    const std::string after = readFileW(disk);
    ASSERT_EQ(after.size(), 512u * kDiskSectors);
    // Nothing past the first sector changes, nor the signature and table
    // but for the status bytes.
    EXPECT_TRUE(after.compare(512, std::string::npos, rest) == 0);
    std::string expected = sector;
    if (c.expectBootCode) {
      expected.replace(0, 440, reinterpret_cast<const char*>(mbrBootCode()), 440);
    }
    if (c.expectOursActive) {
      expected[446] = '\x80';
      expected[446 + 16] = '\0';
    }
    EXPECT_TRUE(after.substr(0, 512) == expected);
  }
}

}  // namespace
