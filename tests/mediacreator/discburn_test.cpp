// The job burning a disc in the stand-in recorder, beside a core image, as
// the wizard runs it once the recorder search has found the recorder: what
// the recorder was told, in which order, and what it was given to burn. The
// burned bytes are left for the host side, which judges them as an ISO
// image and boots them.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/cdwriter.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/startup.h"
#include "platform/scratch_folder.h"
#include "support/job_globals.h"
#include "support/message_box_watcher.h"
#include "support/standin_recorder.h"

namespace {

const char kInsertBlankDisc[] = "Please insert blank CD/DVD/BD R/RW disk into CD/DVD/BD recorder";
std::wstring widen(const std::string& text) {
  std::wstring wide;
  for (char unit : text) wide += wchar_t(static_cast<unsigned char>(unit));
  return wide;
}

const std::wstring kOut = widen(std::string(SV_TESTDATA_DIR) + "/discburn");

// Each step of a run is said on the error stream as it starts, so that a
// run that stalls tells where.
void step(const char* what) {
  fprintf(stderr, "discburn: %s\n", what);
  fflush(stderr);
}

bool contains(const std::string& text, const char* piece) {
  return text.find(piece) != std::string::npos;
}
bool isWriteLine(const std::string& line) { return contains(line, " -v ") && contains(line, "-data"); }
bool isCall(const std::string& line, const char* arguments) {
  const std::string tail = std::string("-dev=1,0,0 ") + arguments;
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Where in lines the first line that pred accepts lies at or after from;
// lines.size() when none does.
template <class Pred>
size_t findLine(const std::vector<std::string>& lines, size_t from, Pred pred) {
  for (size_t i = from; i < lines.size(); ++i)
    if (pred(lines[i])) return i;
  return lines.size();
}

class DiscBurnTest : public ::testing::Test {
 protected:
  DiscBurnTest()
      : scratch_(L"discburn"),
        recorder_(scratch_.child(L"recorder tools"), SV_RECORDER_STANDIN, false) {}

  static void SetUpTestSuite() { registerTextProvider(stringTableTextProvider); }

  void SetUp() override {
    ASSERT_TRUE(recorder_.ready()) << SV_RECORDER_STANDIN;
    resetJobGlobals(kModeWizard);
  }

  // Plays scenario, scans the stand-in's bus and chooses the recorder it
  // lists, as the media-type page would; then forgets the scan's calls.
  void findRecorder(const char* scenario) {
    ASSERT_TRUE(recorder_.play(scenario));
    step("scanning the stand-in's bus");
    getCdRecordWriters().scan(recorder_.folder().c_str());
    int32_t index = -1;
    for (uint32_t i = 0; i < getCdRecordWriters().getCount(); ++i) {
      CZCdWriter* writer = getCdRecordWriters().getWriter(i);
      if (writer && !(writer->capabilities & kCapImageFile)) index = int32_t(i);
    }
    ASSERT_GE(index, 0) << "the scan listed no recorder";
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = kMediaDisc;
    settings.recorderIndex = index;
    recorder_.forget();
    step("running the job");
  }

  // The disc was written once, from a whole ISO image, and ejected after.
  void expectBurnedAndEjected(const std::vector<std::string>& calls) {
    const size_t write = findLine(calls, 0, isWriteLine);
    ASSERT_LT(write, calls.size()) << "no write";
    EXPECT_EQ(findLine(calls, write + 1, isWriteLine), calls.size()) << "a second write";
    ASSERT_EQ(write + 2, calls.size()) << "the write is not followed by the eject alone";
    EXPECT_TRUE(isCall(calls.back(), "-eject")) << calls.back();
    const std::string bytes = recorder_.burned();
    ASSERT_GT(bytes.size(), 16u * 2048 + 6);
    EXPECT_EQ(bytes.size() % 2048, 0u);
    EXPECT_EQ(bytes.substr(16 * 2048 + 1, 5), "CD001");
    // The track was announced with exactly the sectors it holds.
    const std::string tsize = " -dao tsize=" + std::to_string(bytes.size() / 2048) + "s ";
    EXPECT_TRUE(contains(calls[write], tsize.c_str())) << calls[write];
  }

  ScratchFolder scratch_;
  StandInRecorder recorder_;
};

// A blank CD-R: no question, the media checks, one write and the eject. The
// image is kept for the host side.
TEST_F(DiscBurnTest, BlankCdIsBurnedThenEjected) {
  findRecorder("cdr-blank");
  createStartupMedia(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  const std::vector<std::string> calls = recorder_.commands();
  ASSERT_FALSE(calls.empty());
  // Nothing is ejected or loaded before the write: the disc was blank.
  const size_t write = findLine(calls, 0, isWriteLine);
  EXPECT_TRUE(isCall(calls[0], "-atip")) << calls[0];
  for (size_t i = 0; i < write && i < calls.size(); ++i) {
    EXPECT_FALSE(isCall(calls[i], "-eject") || isCall(calls[i], "-load")) << calls[i];
  }
  expectBurnedAndEjected(calls);

  CreateDirectoryW(kOut.c_str(), nullptr);
  CreateDirectoryW((kOut + L"\\extras").c_str(), nullptr);
  EXPECT_TRUE(CopyFileW(recorder_.burnedPath().c_str(), (kOut + L"\\disc.iso").c_str(), FALSE));
}

// A written disc: the tray opens and the user is asked for a blank disc.
// After OK (the user put a blank one in) the tray closes and the disc is
// checked again, then burned; after Cancel nothing is burned.
TEST_F(DiscBurnTest, WrittenDiscIsEjectedAndABlankOneAskedFor) {
  struct Case {
    int answer;
    uint32_t result;
  };
  for (const Case c : {Case{IDOK, 0u}, Case{IDCANCEL, 10u}}) {
    SCOPED_TRACE(c.answer == IDOK ? "OK" : "Cancel");
    SetUp();
    findRecorder("cdr-appendable");
    std::vector<std::string> before;
    {
      MessageBoxWatcher watcher(c.answer, [&](const std::string&) {
        before = recorder_.commands();
        // The user swaps the disc while the question is open.
        writeFileW(recorder_.folder() + L"\\scenario.txt", "cdr-blank\n");
      });
      createStartupMedia(nullptr, nullptr, nullptr, nullptr);
      const std::vector<std::string> texts = watcher.texts();
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], kInsertBlankDisc);
    }
    EXPECT_EQ(getJobState().resultTextId, c.result);
    EXPECT_EQ(getJobState().win32Error, 0u);
    // The tray was opened before the question.
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(isCall(before.back(), "-eject")) << before.back();
    const std::vector<std::string> calls = recorder_.commands();
    ASSERT_GE(calls.size(), before.size());
    const std::vector<std::string> after(calls.begin() + before.size(), calls.end());
    if (c.answer == IDCANCEL) {
      EXPECT_TRUE(after.empty()) << after.front();
      EXPECT_EQ(recorder_.burned(), "<missing>");
      continue;
    }
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(isCall(after[0], "-load")) << after[0];
    ASSERT_GT(after.size(), 1u);
    EXPECT_TRUE(isCall(after[1], "-atip")) << after[1];
    expectBurnedAndEjected(calls);
  }
}

}  // namespace
