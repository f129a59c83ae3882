// Writing a composed list as an ISO image file, beside the small sample
// core image: what is left on disk and in JobState when the write works,
// is cancelled, cannot open its file or outgrows the emulated disc.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "platform/scratch_folder.h"
#include "support/job_globals.h"

namespace {

class IsoWriteTest : public ::testing::Test {
 protected:
  IsoWriteTest() : folder_(L"isowrite") {}

  void SetUp() override {
    resetJobGlobals(kModeMakeIsoHidden);
  }
  void TearDown() override {
    clearExtraFiles();
    getJobState().cancelRequest = 0;
  }

  void setTarget(const std::wstring& path) {
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = kMediaIsoFile;
    copyText(settings.targetPath, ScratchFolder::toNarrow(path).c_str(),
             sizeof settings.targetPath);
  }

  // A file of size bytes whose contents the file system need not store.
  bool addSparseExtra(const std::wstring& path, uint64_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok && addExtraFile(path.c_str(), L"big.bin", size, 0);
  }

  uint64_t sizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  ScratchFolder folder_;
};

TEST_F(IsoWriteTest, WrittenImageReplacesAnOldFile) {
  const std::wstring iso = folder_.child(L"out.iso");
  writeFileW(iso, std::string(5000, 'o'));  // an earlier image, not a session to append to
  setTarget(iso);
  createStartupMedia(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  uint64_t size = sizeOf(iso);
  EXPECT_GT(size, 500000u);
  EXPECT_EQ(size % 2048, 0u);
  std::string bytes = readFileW(iso);
  ASSERT_GT(bytes.size(), 16u * 2048 + 6);
  EXPECT_EQ(bytes.substr(16 * 2048 + 1, 5), "CD001");
}

TEST_F(IsoWriteTest, FileThatCannotBeMadeKeepsTheSystemsReason) {
  setTarget(folder_.child(L"missing\\out.iso"));
  createStartupMedia(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(getJobState().resultTextId, 14u);
  EXPECT_EQ(getJobState().win32Error, uint32_t(ERROR_PATH_NOT_FOUND));
}

TEST_F(IsoWriteTest, CancelledWriteLeavesNoFile) {
  const std::wstring iso = folder_.child(L"cancelled.iso");
  setTarget(iso);
  // The poll thread passes the request on every 250 ms; the first may come
  // before the write has started, so the write must run well past that:
  // 640 MB, just below the emulated CD's capacity.
  ASSERT_TRUE(addSparseExtra(folder_.child(L"big.bin"), 640ull << 20));
  MediaComposition job;
  CZLinuxCoreEmerg core;
  MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(composeStartupMedia(job, core, request));
  getJobState().cancelRequest = 1;
  writeStartupMedia(job, request);
  EXPECT_EQ(getJobState().resultTextId, 14u);
  EXPECT_FALSE(existsW(iso));
}

TEST_F(IsoWriteTest, ImageAboveTheDiscCapacityFailsAndLeavesNoFile) {
  const std::wstring iso = folder_.child(L"huge.iso");
  setTarget(iso);
  // The emulated CD holds 333,000 sectors (682 MB).
  ASSERT_TRUE(addSparseExtra(folder_.child(L"big.bin"), 333000ull * 2048));
  createStartupMedia(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(getJobState().resultTextId, 14u);
  EXPECT_FALSE(existsW(iso));
}

// An extra file that is gone by the time it is written, or that another
// program holds open for itself, fails the image with the system's reason
// for that file, and no image is left behind.
TEST_F(IsoWriteTest, ExtraFileThatCannotBeReadKeepsItsError) {
  struct Case {
    const wchar_t* name;
    bool lock;  // held open without sharing, else deleted
    uint32_t error;
  };
  const Case cases[] = {{L"deleted.bin", false, ERROR_FILE_NOT_FOUND},
                        {L"locked.bin", true, ERROR_SHARING_VIOLATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ScratchFolder::toNarrow(c.name));
    SetUp();
    const std::wstring iso = folder_.child(L"extra.iso");
    const std::wstring extra = folder_.child(c.name);
    setTarget(iso);
    writeFileW(extra, std::string(100000, 'x'));
    ASSERT_TRUE(addExtraFile(extra.c_str(), c.name, 100000, 0));
    MediaComposition job;
    CZLinuxCoreEmerg core;
    MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(composeStartupMedia(job, core, request));
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.lock) {
      holder = CreateFileW(extra.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    } else {
      ASSERT_TRUE(DeleteFileW(extra.c_str()));
    }
    writeStartupMedia(job, request);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_EQ(getJobState().win32Error, c.error);
    EXPECT_FALSE(existsW(iso));
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    DeleteFileW(extra.c_str());
  }
}

TEST_F(IsoWriteTest, CancelDuringTheEfiImageEndsTheJob) {
  // The nested build of the EFI boot image sees the request first: the job
  // ends as cancelled, and no image is written.
  const std::wstring iso = folder_.child(L"never.iso");
  setTarget(iso);
  getJobState().cancelRequest = 1;
  createStartupMedia(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(getJobState().resultTextId, 10u);
  EXPECT_FALSE(existsW(iso));
}

}  // namespace
