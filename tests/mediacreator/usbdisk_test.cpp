// A bootable USB disk made end to end: the job for a removable disk writes
// onto drive V:, whose folder is a FAT32 volume of a disk image through a
// FUSE file system on the host. Wine has no raw volume or disk behind a
// drive letter, so this program links its own sector device factory: "V:"
// is the volume's bytes of the image, and its whole disk is the image. The
// folder named by SV_USB_DISK holds disk.img and, in before/partition, the
// volume's first sector and length ("0 N" for a volume without a partition
// table). The host side then judges the image (fsck.fat, mtools, the MBR)
// and boots it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/text.h"
#include "mediacreator/filecomponentswriter.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "platform/sectorio.h"
#include "support/image_sector_io.h"

namespace {

// The disk's folder as the host script names it; empty when it names none.
std::string diskFolder() {
  const char* folder = getenv("SV_USB_DISK");
  return folder ? folder : "";
}

std::string diskImage() { return diskFolder() + "/disk.img"; }

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Sectors [first, first + count) of the image seen as a device of their own;
// its whole disk is the image, with the volume starting at first (a disk
// without a partition table when that is sector 0).
class PartitionSectorIO : public CZCommonSimpleIO {
 public:
  PartitionSectorIO(bool writable, uint64_t first, uint64_t count)
      : image_(widen(diskImage()).c_str(), writable), first_(first), count_(count) {
    writable_ = writable ? 1 : 0;
    state_ = image_.getState();
    lastError_ = image_.getLastError();
    if (state_ == kSimpleIoReady && first_ + count_ > image_.getSectorCount()) {
      state_ = kSimpleIoOpenFailed;
      lastError_ = ERROR_INVALID_PARAMETER;
    }
  }

  uint32_t getSectorSize() const override { return 512; }
  uint64_t getSectorCount() const override { return count_; }
  HANDLE getHandle() const override { return image_.getHandle(); }
  CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                uint32_t* partitionStyle) override {
    if (startSector) *startSector = first_;
    if (partitionStyle) *partitionStyle = first_ != 0 ? 1 : 0;
    return new PartitionSectorIO(writable, 0, image_.getSectorCount());
  }
  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override {
    uint32_t possible = 0;
    if (firstSector < count_) {
      const uint64_t left = count_ - firstSector;
      possible = left < count ? uint32_t(left) : count;
    }
    if (possible == 0) {
      *error = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
      return 0;
    }
    const uint32_t moved = image_.transferSectors(write, buffer, first_ + firstSector, possible,
                                                  error);
    if (*error == 0 && possible < count) *error = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    return moved;
  }

 private:
  ImageFileSectorIO image_;
  uint64_t first_;
  uint64_t count_;
};

// Where the volume lies in the image, in sectors, as the host laid it out.
bool volumePlace(uint64_t& start, uint64_t& count) {
  FILE* f = fopen((diskFolder() + "/before/partition").c_str(), "r");
  if (!f) return false;
  unsigned long long first = 0, length = 0;
  const bool read = fscanf(f, "%llu %llu", &first, &length) == 2;
  fclose(f);
  start = first;
  count = length;
  return read && count != 0;
}

bool isDriveV(const char* path) {
  if (!path) return false;
  if (strncmp(path, "\\\\.\\", 4) == 0) path += 4;
  return (path[0] == 'V' || path[0] == 'v') && path[1] == ':' &&
         (!path[2] || ((path[2] == '\\' || path[2] == '/') && !path[3]));
}

int gOpens = 0;

}  // namespace

CZSimpleDiskIO* createSimpleIo(SimpleIoFlags flags, const char* path) {
  uint64_t start = 0, count = 0;
  if (isDriveV(path) && !(flags & kSimpleIoImageFile) && volumePlace(start, count)) {
    ++gOpens;
    return new PartitionSectorIO((flags & kSimpleIoWritable) != 0, start, count);
  }
  return createSimpleIoForVersion(flags, path, GetVersion());
}

namespace {

// The whole job for a removable disk beside the full sample core: composed
// with the BIOS and EFI sets, written onto V:\ through the file system, its
// boot sector, loader and MBR through the devices above.
TEST(UsbDiskTest, RemovableDiskMadeBootable) {
  uint64_t start = 0, count = 0;
  ASSERT_FALSE(diskFolder().empty()) << "SV_USB_DISK names no disk folder";
  ASSERT_TRUE(volumePlace(start, count)) << diskFolder();
  copyText(appName, "Solvira Emergency TUI", sizeof(appName));
  getJobState().cancelRequest = 0;
  MediaSettings& settings = getMediaSettings();
  settings.reset();
  settings.mediaType = kMediaRemovable;
  copyText(settings.targetPath, "V:\\", sizeof(settings.targetPath));
  MediaComposition job;
  CZLinuxCoreEmerg core;
  MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(composeStartupMedia(job, core, request));
  bool loader = false;
  for (uint32_t i = 0; i < job.finalList.getCount(); ++i) {
    std::wstring name = job.finalList.at(i)->targetName;
    if (name == L"ldlinux.sys") loader = true;
  }
  ASSERT_TRUE(loader) << "no SYSLINUX loader in the composed list";
  // The writer as the job runs it for a removable disk (replacing what is
  // there), called here so its status shows.
  ComponentSourceState source(&job.finalList);
  FileComponentsSource from;
  memset(&from, 0, sizeof from);
  from.callback = &serveComponentRequest;
  from.context = &source;
  CFileComponentsWriter writer(from, L"V:\\", 1, 1);
  const uint32_t status = writer.writeComponents(CFileComponentsWriter::kModeWrite);
  EXPECT_EQ(status, 0u) << std::hex << status;
  EXPECT_EQ(source.lastError, 0u);
  // The boot sector, the loader's places and the MBR went through the
  // partition's device, not through a device Wine does not have.
  EXPECT_GT(gOpens, 0);
}

}  // namespace
