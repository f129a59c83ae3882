// The job writing its list to the disc in the recorder the settings chose.
// The recorder slot holds an image-file writer, whose image file is the
// disc: an existing file is a written disc, which the job refuses; it opens
// the tray, asks for a blank disc (text 43) and, on OK, closes the tray and
// checks again. A writer that blanks its medium at every load stands for a
// user who put a blank disc in; one that does not, for one who did not.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/cdwriter.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/startup.h"
#include "mediacreator/virtualwriter.h"
#include "platform/scratch_folder.h"
#include "support/job_globals.h"
#include "support/message_box_watcher.h"
#include "support/test_files.h"

namespace {

const char kInsertBlankDisc[] = "Please insert blank CD/DVD/BD R/RW disk into CD/DVD/BD recorder";

std::string readBack(const std::wstring& path) {
  return readTestFile(ScratchFolder::toNarrow(path));
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class DiscWriteTest : public ::testing::Test {
 protected:
  DiscWriteTest() : folder_(L"discwrite") {}

  static void SetUpTestSuite() { registerTextProvider(stringTableTextProvider); }

  void SetUp() override {
    resetJobGlobals(kModeMakeIsoHidden);
  }
  void TearDown() override {
    for (int32_t index : added_) getCdRecordWriters().removeWriter(uint32_t(index));
    clearExtraFiles();
  }

  // An image-file writer in the list for the disc image path; its index.
  int32_t addDisc(uint32_t flags, const std::wstring& path) {
    const int32_t index = getCdRecordWriters().addVirtualWriter(flags, 0, path.c_str(), 0,
                                                                nullptr);
    EXPECT_GE(index, 0);
    if (index >= 0) added_.push_back(index);
    return index;
  }

  void chooseRecorder(int32_t index) {
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = kMediaDisc;
    settings.recorderIndex = index;
  }

  // A job whose list holds two files below the scratch folder.
  void compose(MediaComposition& job) {
    job.mediumKind = kMediaDisc;
    unsigned seed = 7;
    for (const auto& file : files_) {
      const std::wstring source = folder_.path() + L"\\src\\" + file.first;
      ASSERT_TRUE(writeTestFile(source, patternBytes(file.second, seed++), 0));
      ASSERT_TRUE(job.finalList.append(
          MediaComponent(source.c_str(), file.first.c_str(), uint32_t(file.second), 0)));
    }
  }

  void write(MediaComposition& job) {
    MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
    writeStartupMedia(job, request);
  }

  // The image holds an ISO 9660 volume with every file of the list.
  void expectImage(const std::string& image) {
    ASSERT_GT(image.size(), 17u * 2048);
    EXPECT_EQ(image.size() % 2048, 0u);
    EXPECT_EQ(image.substr(16 * 2048 + 1, 5), "CD001");
    unsigned seed = 7;
    for (const auto& file : files_) {
      EXPECT_NE(image.find(patternBytes(file.second, seed++)), std::string::npos);
    }
  }

  ScratchFolder folder_;
  std::vector<int32_t> added_;
  const std::vector<std::pair<std::wstring, size_t>> files_ = {{L"boot/kernel.bin", 700000},
                                                               {L"readme.txt", 1234}};
};

struct PromptCase {
  const char* what;
  uint32_t writerFlags;
  bool written;              // the disc holds an image before the job
  std::vector<int> answers;  // to the questions, in turn
  size_t questions;
  uint32_t result;
  const wchar_t* imageName;  // the file that gets the new image; null: none
};

// What the job does with the disc it finds. A numbered writer moves to a new
// image file at each load (tray.iso, then tray2.iso): the next disc is
// blank. A blanking writer empties its medium at each load: the user put a
// blank disc in. A plain one finds the written disc again.
TEST_F(DiscWriteTest, TheDiscInTheRecorder) {
  const PromptCase cases[] = {
      {"blank disc, no question", kVirtualBlank, false, {IDCANCEL}, 0, 0, L"tray.iso"},
      {"written disc, Cancel", 0, true, {IDCANCEL}, 1, 10, nullptr},
      {"OK checks again until Cancel", 0, true, {IDOK, IDOK, IDCANCEL}, 3, 10, nullptr},
      {"OK after a blank disc went in", kVirtualBlank, true, {IDOK}, 1, 0, L"tray.iso"},
      {"OK with the next disc", kVirtualNumbered, true, {IDOK}, 1, 0, L"tray2.iso"},
  };
  int n = 0;
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring dir = folder_.child(L"case" + std::to_wstring(n++));
    ASSERT_TRUE(makeDirectories(dir));
    const std::wstring tray = dir + L"\\tray.iso";
    chooseRecorder(addDisc(c.writerFlags, tray));
    // Written after the writer was made: a blanking writer's construction
    // empties its medium.
    const std::string old = patternBytes(40960, 99);
    if (c.written) {
      ASSERT_TRUE(writeTestFile(tray, old, 0));
    }
    getJobState().resultTextId = 0;
    getJobState().win32Error = 0;
    MediaComposition job;
    compose(job);
    // The refused disc is still in the tray while the question is shown;
    // only the load after OK may change it.
    std::vector<std::string> trayAtQuestion;
    {
      MessageBoxWatcher watcher(c.answers, [&](const std::string&) {
        trayAtQuestion.push_back(readBack(tray));
      });
      write(job);
      EXPECT_EQ(watcher.texts(), std::vector<std::string>(c.questions, kInsertBlankDisc));
    }
    for (const std::string& seen : trayAtQuestion) EXPECT_TRUE(seen == old);
    EXPECT_EQ(getJobState().resultTextId, c.result);
    EXPECT_EQ(getJobState().win32Error, 0u);
    if (c.imageName) {
      expectImage(readBack(dir + L"\\" + c.imageName));
    }
    if (c.written && !(c.writerFlags & kVirtualBlank)) {
      EXPECT_TRUE(readBack(tray) == old);
    }
    getCdRecordWriters().removeWriter(uint32_t(added_.back()));
    added_.pop_back();
  }
}

// No writer at the recorder index: error 82 and text 14, no question.
TEST_F(DiscWriteTest, NoWriterAtTheIndex) {
  const std::wstring disc = folder_.path() + L"\\gone.iso";
  addDisc(kVirtualBlank, disc);
  // A slot whose writer was removed, below one still in the list.
  const int32_t removed = addDisc(kVirtualBlank, folder_.path() + L"\\removed.iso");
  const int32_t last = addDisc(kVirtualBlank, folder_.path() + L"\\last.iso");
  getCdRecordWriters().removeWriter(uint32_t(removed));
  const int32_t count = int32_t(getCdRecordWriters().getCount());
  ASSERT_EQ(count, last + 1);
  struct Case {
    const char* what;
    int32_t index;
  } cases[] = {{"none chosen", -1}, {"at the count", count}, {"past the count", count + 5},
               {"removed slot", removed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chooseRecorder(c.index);
    getJobState().resultTextId = 0;
    getJobState().win32Error = 0;
    MediaComposition job;
    compose(job);
    {
      MessageBoxWatcher watcher(IDOK, [](const std::string&) {});
      write(job);
      EXPECT_TRUE(watcher.texts().empty());
    }
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_EQ(getJobState().win32Error, 82u);
  }
  // The writer that is there was not touched.
  EXPECT_FALSE(exists(disc));
}

// A write that fails on the disc reports text 14 and the writer's reason,
// and the disc is not deleted: only an ISO file is.
TEST_F(DiscWriteTest, FailedWriteKeepsTheDisc) {
  const std::wstring disc = folder_.path() + L"\\small.iso";
  // 6903 sectors pass the medium check; a 16 MiB file does not fit them.
  const int32_t index =
      getCdRecordWriters().addVirtualWriter(kVirtualBlank, 0, disc.c_str(), 6903, nullptr);
  ASSERT_GE(index, 0);
  added_.push_back(index);
  chooseRecorder(index);
  MediaComposition job;
  job.mediumKind = kMediaDisc;
  const std::wstring source = folder_.path() + L"\\src\\big.bin";
  ASSERT_TRUE(writeTestFile(source, patternBytes(16u << 20, 5), 0));
  ASSERT_TRUE(job.finalList.append(MediaComponent(source.c_str(), L"big.bin", 16u << 20, 0)));
  {
    MessageBoxWatcher watcher(IDCANCEL, [](const std::string&) {});
    write(job);
    EXPECT_TRUE(watcher.texts().empty());
  }
  EXPECT_EQ(getJobState().resultTextId, 14u);
  EXPECT_TRUE(exists(disc));
}

}  // namespace
