// The ISO/disc burner over a fake disc writer and the fake data source: whole
// CD and DVD writes (their images are written under SV_TESTDATA_DIR/burner,
// where xorriso, isovfy, isoinfo, osirrox and 7z judge them afterwards), the
// request it fills, the medium check, the temporary-folder choice, the status
// of every failing step, cancelling, progress and the image size.
#include "mediacreator/isoburner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/devicecalls.h"
#include "support/empty_builder.h"
#include "support/failing_heap.h"
#include "support/fake_datasource.h"
#include "support/test_files.h"

namespace {

// Runs the burner from its data source to its disc writer without a real drive. A FakeDataSource
// supplies names and bytes, the burner lays them out as an ISO image, and FakeDiscWriter keeps the
// request, the bytes and the calls for the test to judge. Whole writes go through burn(); single
// decisions are asked of BurnerProbe, which can replace the layout, the free-space answer and the
// drive search while the other code stays the burner's own. A job only points at its source and
// writer, so the tests declare those before the burner and keep them until it is gone.
const uint64_t kUnixEpoch = 116444736000000000ull;
const std::string kPeerFolder = std::string(SV_TESTDATA_DIR) + "/burner";

// Both helpers convert unit by unit, which is right for the plain ASCII names used here and for
// nothing wider.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A disc writer that records what the burner asks of it.
class FakeDiscWriter : public CZCdWriter {
 public:
  // Starts with an idle progress record and a medium whose session fields match those of the blank
  // disc in the DiscMedium tests. Flags and capacity are the caller's choice, so a test can
  // describe a medium no drive would report.
  FakeDiscWriter(uint32_t caps, uint32_t mediaFlags, uint32_t capacity) {
    capabilities = caps;
    media.flags = mediaFlags;
    media.capacity = capacity;
    media.lastSessionStart = 0xFFFFFFFFu;
    media.nextWritable = 0;
    progress = {0, kPhaseDone, 0, 0, 0, 0};
  }

  bool getMediaInfo(DiscMediaInfo& info) override {
    ++mediaCalls;
    calls.push_back("info");
    // The medium is filled in even when the call is about to fail. A burner that ignored the
    // result would see a good disc and go on, which the tests with mediaOk false would notice.
    info = media;
    return mediaOk;
  }
  // Each load puts the next of loads in the tray, when there is one.
  bool loadMedia(bool keepOutput) override {
    calls.push_back(keepOutput ? "load keep" : "load");
    // With nothing left in loads the tray keeps the medium it had, as when a user closes it
    // without changing the disc.
    if (!loads.empty()) {
      media = loads.front();
      loads.erase(loads.begin());
    }
    return true;
  }
  bool ejectMedia(bool keepOutput) override {
    calls.push_back(keepOutput ? "eject keep" : "eject");
    return true;
  }
  bool blankMedia() override { return true; }
  uint32_t estimateWrite(const DiscWriteRequest&) override { return 0; }
  bool beginWrite(const DiscWriteRequest& request) override {
    // The request is kept before the failure is reported, so begins also counts attempts that
    // failed.
    begins.push_back(request);
    return !failBegin;
  }
  bool writeData(const void* bytes, uint32_t count) override {
    ++writeCalls;
    // The hook runs after the count and before the bytes are taken. A cancel made from it
    // therefore still leaves this piece in data, while a call chosen by failWriteAt adds nothing.
    if (onWrite) onWrite(*this);
    if (failWriteAt == writeCalls) return false;
    data.append(static_cast<const char*>(bytes), count);
    return true;
  }
  bool finishWrite(uint32_t reserved) override {
    finishArguments.push_back(reserved);
    return !failFinish;
  }
  void getProgress(WriterProgress& out) override { out = progress; }
  uint32_t getToolOutputLength() override {
    // The length counts the closing zero, so "abc" gives 4, while no output at all gives 0 and not
    // 1. getToolOutput refuses a buffer shorter than this.
    return toolOutput.empty() ? 0 : uint32_t(toolOutput.size() + 1);
  }
  bool getToolOutput(char* buffer, uint32_t size) override {
    if (!buffer || size < getToolOutputLength()) return false;
    memcpy(buffer, toolOutput.c_str(), toolOutput.size() + 1);
    return true;
  }

  DiscMediaInfo media;
  bool mediaOk = true;
  bool failBegin = false;
  unsigned failWriteAt = 0;  // the writeData call that fails (1 = first), 0 none
  bool failFinish = false;
  std::string toolOutput;
  WriterProgress progress;
  std::function<void(FakeDiscWriter&)> onWrite;
  std::vector<DiscMediaInfo> loads;
  std::vector<std::string> calls;  // media info, load and eject, in order

  unsigned mediaCalls = 0;
  unsigned writeCalls = 0;
  std::vector<DiscWriteRequest> begins;
  std::vector<uint32_t> finishArguments;
  std::string data;
};

// What the image-file writers and recorders of the program report.
const uint32_t kImageCdCaps = kCapImageFile | kCapThroughFile | kCapCdR | kCapCdRw;  // 0x36
const uint32_t kImageDvdCaps = 0x1F7;
const uint32_t kBlankCd = kMediaPresent | kMediaAppendable | kMediaBlank;  // 0x07
const uint32_t kImageCdMedia = kBlankCd | kMediaRewritable;                 // 0x0F
const uint32_t kImageDvdMedia = kImageCdMedia | kMediaDvdRam | kMediaDvdPlusR;  // 0xAF

struct SourceFile {
  std::wstring path;
  uint32_t size;
};

// Plain files in folders; the kernel spans several 256 KiB pieces.
std::vector<SourceFile> sampleFiles() {
  return {{L"readme.txt", 3000},          {L"boot/kernel.bin", 600000},
          {L"boot/empty", 0},             {L"boot/cfg/menu.cfg", 511},
          {L"data/Long File Name.dat", 70001}, {L"data/deep/er/leaf", 4097}};
}

// Replaces the source's items. Each file gets its own pattern seed, so finding one file's bytes in
// an image is not satisfied by another file's.
void fill(FakeDataSource& source, const std::vector<SourceFile>& files) {
  source.items.clear();
  for (size_t i = 0; i < files.size(); ++i) {
    FakeItem item;
    item.name = files[i].path;
    item.bytes = patternBytes(files[i].size, unsigned(i) + 11);
    // File times count 100 ns steps from 1601: kUnixEpoch is the start of 1970 on that scale, and
    // seconds are multiplied by 10,000,000. The files lie one minute apart, so swapped times would
    // show.
    item.time = kUnixEpoch + (1700000000ull + 60 * i) * 10000000ull;
    source.items.push_back(item);
  }
}

BurnJob makeJob(FakeDataSource& source, CZCdWriter* writer) {
  BurnJob job;
  // Zeroing leaves the DVD options without speed or folder flags and both folder strings empty. A
  // test that wants more sets it afterwards. The writer may be null for tests that only lay out or
  // choose options.
  memset(&job, 0, sizeof(job));
  job.callback = &FakeDataSource::callback;
  job.context = &source;
  job.writer = writer;
  job.cd.flags = kBurnFolderSystemTemp | kBurnSpaceKeepWhenRoom;  // what the job passes
  return job;
}

uint32_t burn(const BurnJob& job) {
  CComponentsWriter* burner = createCdComponentsBurner(&job);
  EXPECT_NE(burner, nullptr);
  if (!burner) return 0xDEADBEEF;
  // A value that is no expected status, so a write that never sets its status cannot look like
  // success.
  uint32_t status = 0xDEADBEEF;
  burner->write(status);
  burner->destroy();
  return status;
}

std::wstring systemTempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // n is the length without the closing zero. The path ends with a backslash, and the tests
  // compare the request's folder with it as it stands.
  return std::wstring(buffer, n);
}

// --- A stream and a builder the test scripts --------------------------------

class FakeBuilder : public EmptyTableBuilder {
 public:
  explicit FakeBuilder(uint64_t used) : used_(used) {}
  uint32_t getFsType() const override { return kFsIso9660; }
  // Only the used size has an answer. This lets a test claim an image of several TiB without
  // having to supply any files for it.
  uint64_t getGeometry(uint32_t selector) const override {
    return selector == kGeometryUsedSize ? used_ : 0;
  }

 private:
  uint64_t used_;
};

struct ReadStep {
  uint32_t bytes;
  uint32_t state;
};

class ScriptedStream : public CZSimpleFsBuilderIo {
 public:
  std::vector<ReadStep> steps;
  smart_ptr<CZSimpleFsBuilder> builder;
  unsigned reads = 0;

  bool attach(CZSimpleFsBuilder*, uint32_t, uint32_t) override { return true; }
  smart_ptr<CZSimpleFsBuilder> getBuilder() override { return builder; }
  uint32_t getFileCount() override { return 0; }
  void reset() override {}
  // Plays one step for each call, never more bytes than the buffer holds. A read past the last
  // step is answered with an error and still counted, so a pump that does not stop at the end is
  // found out by both its status and the count.
  uint32_t read(void* buffer, uint32_t size, uint32_t, uint32_t& status) override {
    ++reads;
    if (reads > steps.size()) {
      status = kReadError;
      return 0;
    }
    const ReadStep& step = steps[reads - 1];
    uint32_t n = step.bytes < size ? step.bytes : size;
    memset(buffer, 'a' + int(reads % 26), n);
    status = step.state;
    return n;
  }
};

// The burner with its stream, layout or free-space answer replaced.
class BurnerProbe : public CCdComponentsCalc {
 public:
  explicit BurnerProbe(const BurnJob& job) : CCdComponentsCalc(job) {}

  // Takes over stream's first reference.
  void useStream(ScriptedStream* stream) {
    io_.adopt(stream);
    // From here prepareImage reports success without doing anything, so the scripted stream and
    // the builder it holds stay in place.
    fakeLayout = true;
  }
  bool prepareImage(uint32_t sessionStart, uint32_t minimumSectors, bool resetFirst) override {
    // Counted before the fake is considered, so a test can tell whether the burner got as far as a
    // layout, and with which minimum size, in either mode.
    ++layouts;
    lastMinimumSectors = minimumSectors;
    if (fakeLayout) return true;
    return CCdComponentsCalc::prepareImage(sessionStart, minimumSectors, resetFirst);
  }
  bool getFolderFreeSpace(const wchar_t* folder, uint64_t& freeBytes) override {
    if (!fakeSpace) return CCdComponentsCalc::getFolderFreeSpace(folder, freeBytes);
    askedFolders.push_back(folder);
    freeBytes = freeAnswer;
    return freeKnown;
  }
  bool findRoomiestVolume(uint64_t imageBytes, wchar_t* folder, uint32_t capacity) override {
    if (!fakeSearch) return CCdComponentsCalc::findRoomiestVolume(imageBytes, folder, capacity);
    searchedFor.push_back(imageBytes);
    wcsncpy(folder, searchAnswer, capacity);
    // An empty answer stands for a search that found no volume, as the real one leaves the folder
    // empty when it fails.
    return searchAnswer[0] != 0;
  }

  bool fakeLayout = false;
  bool fakeSpace = true;
  bool freeKnown = true;
  uint64_t freeAnswer = ~0ull;
  bool fakeSearch = true;
  const wchar_t* searchAnswer = L"";
  std::vector<uint64_t> searchedFor;
  unsigned layouts = 0;
  // Neither 0 nor 32, the minimums the tests expect, so a layout that was never asked for shows.
  uint32_t lastMinimumSectors = 0xFFFFFFFFu;
  std::vector<std::wstring> askedFolders;
};

// --- Whole writes -------------------------------------------------------------

// The images the peer tools judge: the source files by index and what the
// checker expects beside each image.
void writePeerFiles(const std::string& name, const std::string& image,
                    const FakeDataSource& source) {
  ASSERT_TRUE(makeDirectories(widen(kPeerFolder)));
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/" + name + ".iso"), image, 0));
  std::string files;
  // The distinct files and folders of the image. Its size becomes primary-count below, which a
  // checker can compare with the entries it finds; the root is not among them.
  std::vector<std::wstring> seen;
  for (size_t i = 0; i < source.items.size(); ++i) {
    ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/" + name + ".data/" + std::to_string(i)),
                              source.items[i].bytes, 0));
    files += std::to_string(i) + "\t" + narrow(source.items[i].name) + "\n";
    const std::wstring& path = source.items[i].name;
    // Takes each leading part of the path and last the whole path: boot/cfg/menu.cfg yields boot,
    // boot/cfg and boot/cfg/menu.cfg. The loop has no condition of its own, since the round with
    // npos must still record the full path before it breaks. The six sample files give 11 entries.
    for (size_t at = path.find(L'/');; at = path.find(L'/', at + 1)) {
      std::wstring prefix = path.substr(0, at);
      bool known = false;
      for (const std::wstring& s : seen) known = known || s == prefix;
      if (!known) seen.push_back(prefix);
      if (at == std::wstring::npos) break;
    }
  }
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/" + name + ".files"), files, 0));
  std::string expect = "oemcp " + std::to_string(GetOEMCP()) +
                       "\nsession 0\njoliet 1\nrockridge 1\nshortnames 1\nprimary-count " +
                       std::to_string(seen.size()) + "\n";
  ASSERT_TRUE(writeTestFile(widen(kPeerFolder + "/" + name + ".expect"), expect, 0));
}

struct WholeWriteCase {
  const char* name;
  uint32_t caps;
  uint32_t mediaFlags;
  uint32_t capacity;
  uint32_t kind;
  uint8_t leaveOpen;
};

TEST(BurnerWrite, StreamsWholeImagesIntoImageFileWriters) {
  const WholeWriteCase cases[] = {
      {"cd", kImageCdCaps, kImageCdMedia, 333000, kRequestCd, 1},
      {"dvd", kImageDvdCaps, kImageDvdMedia, 2270000, kRequestDvd, 0},
  };
  for (const WholeWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    fill(source, sampleFiles());
    // The context value of each request the source receives, gathered over both layout and
    // reading.
    std::vector<uint32_t> callerValues;
    source.onRequest = [&](const SimpleFsDataRequest& r) {
      callerValues.push_back(r.context.callerValue);
    };
    FakeDiscWriter writer(c.caps, c.mediaFlags, c.capacity);
    BurnJob job = makeJob(source, &writer);
    // Folder flags that a recorder would follow; an image-file writer needs none.
    job.dvd.flags = kBurnFolderSystemTemp | kBurnSpeedMaximum;
    job.cd.flags |= kBurnSpeedGiven;
    job.cd.speedKBs = 1200;

    ASSERT_EQ(burn(job), kBurnOk);
    EXPECT_EQ(writer.mediaCalls, 1u);
    ASSERT_EQ(writer.begins.size(), 1u);
    EXPECT_EQ(writer.finishArguments, std::vector<uint32_t>{0});
    // The files alone hold 677609 bytes, more than two pieces of 256 KiB, so at least three writes
    // are needed.
    EXPECT_GT(writer.writeCalls, 2u);
    const DiscWriteRequest& r = writer.begins[0];
    const uint64_t bytes = writer.data.size();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.multisessionStart, 0u);
    // A DVD track is as long as the image, however large the medium.
    EXPECT_EQ(uint64_t(r.trackSize) * 2048, c.kind == kRequestDvd ? bytes : 0u);
    EXPECT_EQ(r.leaveOpen, c.leaveOpen);
    EXPECT_EQ(r.speed, c.kind == kRequestCd ? 8 : -1);  // 1200 / 150; maximum
    // Both option sets ask for the system temporary folder, yet the request names none, because an
    // image-file writer is fed directly.
    EXPECT_EQ(r.tempFolder[0], 0);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.style, 0u);
    EXPECT_EQ(bytes % 2048, 0u);
    EXPECT_EQ(uint64_t(r.imageSectors) * 2048, bytes);
    // The estimate takes 31457 bytes for a millisecond, about 30 MiB a second, and rounds down.
    EXPECT_EQ(r.buildTimeMs, uint32_t(bytes / 31457));
    // The layout asks in the burner's context value, 1.
    ASSERT_FALSE(callerValues.empty());
    for (uint32_t v : callerValues) EXPECT_EQ(v, 1u);

    // Every file's bytes lie in the image: the stream ran to its end.
    for (const FakeItem& item : source.items) {
      // Empty files are left out because a search for an empty string succeeds anywhere and would
      // prove nothing.
      if (!item.bytes.empty()) {
        EXPECT_NE(writer.data.find(item.bytes), std::string::npos);
      }
    }
    if (c.kind == kRequestDvd) {
      // A DVD image has at least 32 sectors; this one is larger anyway.
      EXPECT_GE(bytes, 32u * 2048);
      // computeImageSize lays out as for a DVD without writer.
      EXPECT_EQ(computeImageSize(job), int64_t(bytes));
    }
    writePeerFiles(c.name, writer.data, source);
  }
}

// A DVD image keeps its first 32 sectors for the system area and metadata:
// a small image's only file lies past them on a DVD, within them on a CD.
TEST(BurnerWrite, DvdImageStartsItsFilesAfter32Sectors) {
  FakeDataSource source;
  fill(source, {{L"a.txt", 100}});
  const std::string& file = source.items[0].bytes;
  size_t offsets[2] = {};
  // Writer and files are the same in both rounds; the medium's flags alone decide whether the
  // image is laid out for a CD or a DVD.
  const uint32_t media[2] = {kImageCdMedia, kImageDvdMedia};
  for (int i = 0; i < 2; ++i) {
    FakeDiscWriter writer(kImageDvdCaps, media[i], 100000);
    ASSERT_EQ(burn(makeJob(source, &writer)), kBurnOk);
    ASSERT_EQ(writer.begins.size(), 1u);
    EXPECT_EQ(uint64_t(writer.begins[0].imageSectors) * 2048, writer.data.size());
    offsets[i] = writer.data.find(file);
    ASSERT_NE(offsets[i], std::string::npos);
    // A file starts on a sector boundary, so its offset is a whole number of 2048-byte sectors.
    EXPECT_EQ(offsets[i] % 2048, 0u);
  }
  EXPECT_LT(offsets[0], 32u * 2048);
  EXPECT_GE(offsets[1], 32u * 2048);
}

// --- The medium ---------------------------------------------------------------

struct MediumCase {
  const char* what;
  uint32_t flags;
  uint32_t capacity;
  bool accepted;
};

// What recorders and image-file writers report (0x01 present, 0x02 blank or
// appendable, 0x04 writable from its start, 0x08 rewritable, 0x40 DVD-R,
// 0x80 DVD+R) and whether a new image may go onto it.
const MediumCase kMediumCases[] = {
    {"blank CD-R", 0x07, 333000, true},
    {"appendable CD, not blank", 0x03, 333000, false},
    {"blank CD-RW", 0x0F, 333000, true},
    {"written CD-RW", 0x09, 333000, false},
    {"blank DVD+R", 0x87, 2295104, true},
    {"written DVD+R", 0x83, 2295104, false},
    {"DVD+RW as a recorder reports it", 0x8B, 2295104, true},
    {"blank DVD+RW", 0x8F, 2295104, true},
    {"DVD+RW without the appendable bit", 0x89, 2295104, true},
    {"blank DVD-R", 0x47, 2298496, true},
    {"appendable DVD-R", 0x43, 2298496, false},
    {"written DVD-RW", 0x4B, 2298496, false},
    {"blank DVD-RW", 0x4F, 2298496, true},
    {"image-file DVD, blank", 0xAF, 2270000, true},
    {"6902 sectors", 0x07, 6902, false},
    {"6903 sectors", 0x07, 6903, true},
    {"DVD+RW of 6902 sectors", 0x8B, 6902, false},
    {"no capacity", 0x07, 0, false},
    {"unlimited", 0x07, 0xFFFFFFFFu, true},
    {"no medium", 0x00, 333000, false},
    {"blank bits without a medium", 0x06, 333000, false},
    {"DVD+RW bits without a medium", 0x8E, 333000, false},
    {"writable bit alone", 0x05, 333000, false},
    {"DVD+R bit with writable alone", 0x85, 333000, false},
    {"rewritable with writable alone", 0x0D, 333000, false},
};

// The session fields are the same in each row, so flags and capacity alone decide. A DVD+RW is
// taken without being blank: 0x8B has present (0x01), rewritable (0x08) and DVD+R (0x80), while
// 0x83 lacks the rewritable bit and is refused. 6903 sectors is the smallest capacity that passes,
// for DVD+RW too.
TEST(DiscMedium, WritableMedia) {
  for (const MediumCase& c : kMediumCases) {
    SCOPED_TRACE(c.what);
    DiscMediaInfo info = {c.flags, c.capacity, 0xFFFFFFFFu, 0};
    EXPECT_EQ(isWritableDiscMedium(info), c.accepted);
  }
}

// The burner refuses what the check refuses, before laying anything out,
// and a writer that cannot tell its medium.
TEST(BurnerMedium, RefusesWhatCannotTakeTheImage) {
  for (const MediumCase& c : kMediumCases) {
    for (bool infoOk : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (infoOk ? "" : ", the call fails"));
      FakeDataSource source;
      fill(source, {{L"a.txt", 10}});
      FakeDiscWriter writer(kImageDvdCaps, c.flags, c.capacity);
      writer.mediaOk = infoOk;
      BurnerProbe probe(makeJob(source, &writer));
      DiscWriteRequest request;
      uint32_t status = 0xDEADBEEF;
      const bool accepted = c.accepted && infoOk;
      EXPECT_EQ(probe.prepareWrite(1, request, status), accepted);
      EXPECT_EQ(status, accepted ? kBurnOk : kBurnPrepareFailed);
      // An accepted medium is laid out in two calls of prepareImage. Zero for the others shows
      // that the medium is judged before any of that work.
      EXPECT_EQ(probe.layouts, accepted ? 2u : 0u);
      EXPECT_EQ(writer.mediaCalls, 1u);
    }
  }
}

// The question for a blank disc: asked after the tray opened, answered by
// a load and a new check, until the medium is accepted or the user cancels.
TEST(DiscMedium, WaitForAWritableDisc) {
  // The three discs differ where the check looks: 0x07 is present and blank, 0x0B is rewritable
  // but lacks the 0x04 bit and is no DVD+R, and 0x00 is an empty tray.
  const DiscMediaInfo blank = {0x07, 333000, 0xFFFFFFFFu, 0};
  const DiscMediaInfo written = {0x0B, 333000, 0, 20000};
  const DiscMediaInfo none = {0x00, 0, 0xFFFFFFFFu, 0};
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    DiscMediaInfo first;
    bool infoOk;
    std::vector<DiscMediaInfo> loads;
    std::vector<bool> answers;
    bool result;
    Calls calls;
    size_t questions;
  };
  const Case cases[] = {
      {"blank at once", blank, true, {}, {}, true, {"info"}, 0},
      {"written, Cancel", written, true, {}, {false}, false, {"info", "eject"}, 1},
      {"written, OK, blank", written, true, {blank}, {true}, true,
       {"info", "eject", "load", "info"}, 1},
      {"empty tray, OK, written, OK, blank", none, true, {written, blank}, {true, true}, true,
       {"info", "eject", "load", "info", "eject", "load", "info"}, 2},
      {"written, OK, still written, Cancel", written, true, {written}, {true, false}, false,
       {"info", "eject", "load", "info", "eject"}, 2},
      {"the writer cannot tell", blank, false, {}, {false}, false, {"info", "eject"}, 1},
  };
  // A round of the wait is info, then on refusal eject, the question and, after a yes, load and
  // info again. In the longest case the empty tray is refused, the first load brings the written
  // disc, which is refused as well, and the second brings the blank one. A no ends the wait with
  // the tray left open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiscWriter writer(kCapCdR, 0, 0);
    writer.media = c.first;
    writer.mediaOk = c.infoOk;
    writer.loads = c.loads;
    struct Asked {
      FakeDiscWriter* writer;
      std::vector<bool> answers;
      size_t questions;
      Calls callsAtQuestion;
    } asked = {&writer, c.answers, 0, {}};
    // The lambda captures nothing; what it needs comes through the context pointer that
    // waitForWritableDisc hands back to it.
    auto ask = [](void* context) {
      Asked& a = *static_cast<Asked*>(context);
      // Overwritten at each question, so the check below sees the calls up to the last one. For
      // earlier questions the order in c.calls shows the eject.
      a.callsAtQuestion = a.writer->calls;
      // More questions than the case has answers: cancel and fail.
      if (a.questions >= a.answers.size()) {
        ++a.questions;
        return false;
      }
      return bool(a.answers[a.questions++]);
    };
    EXPECT_EQ(waitForWritableDisc(writer, ask, &asked), c.result);
    EXPECT_EQ(writer.calls, c.calls);
    EXPECT_EQ(asked.questions, c.questions);
    // Every question comes with the tray open.
    if (c.questions > 0) {
      ASSERT_FALSE(asked.callsAtQuestion.empty());
      EXPECT_EQ(asked.callsAtQuestion.back(), "eject");
    }
  }
}

TEST(BurnerMedium, RefusedMediumEndsTheWriteBeforeBegin) {
  FakeDataSource source;
  fill(source, {{L"a.txt", 10}});
  FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 6902);
  EXPECT_EQ(burn(makeJob(source, &writer)), kBurnPrepareFailed);
  // A write that was never begun must not be finished either, so both lists stay empty.
  EXPECT_TRUE(writer.begins.empty());
  EXPECT_TRUE(writer.finishArguments.empty());
}

// --- What the request says -----------------------------------------------------

struct DecisionCase {
  const char* what;
  uint32_t caps;
  uint32_t mediaFlags;
  bool room;
  bool prepared;
  uint32_t status;
  uint32_t kind;
  uint32_t minimumSectors;
  bool folder;  // the system temporary folder, else none
};

// Capabilities and medium together choose the tool, and the tool and medium decide about a
// temporary image: none (mode 0), one if there is room (mode 1), or one that must exist (mode 2).
// Only mode 2 turns missing room into a failure. The minimum of 32 sectors goes with the DVD tool,
// so a DVD-RW written through the CD tool has 0.
TEST(BurnerRequest, ChoosesToolAndTemporaryImage) {
  const uint32_t recorderDvd = kCapSecondTool | kCapDvdR;
  const DecisionCase cases[] = {
      // Image-file writers stream, whatever the options say.
      {"image cd", kImageCdCaps, kImageCdMedia, false, true, 0, kRequestCd, 0, false},
      {"image dvd", kImageDvdCaps, kImageDvdMedia, false, true, 0, kRequestDvd, 32, false},
      // A CD recorder may use the temporary folder when it has room.
      {"cd room", kCapCdR, kBlankCd, true, true, 0, kRequestCd, 0, true},
      {"cd no room", kCapCdR, kBlankCd, false, true, 0, kRequestCd, 0, false},
      // DVD+R needs a temporary image (mode 2).
      {"dvd+r room", recorderDvd, 0x87, true, true, 0, kRequestDvd, 32, true},
      {"dvd+r no room", recorderDvd, 0x87, false, false, kBurnTempFileWriterFailed,
       kRequestDvd, 32, false},
      // DVD+RW streams (mode 1); the DVD options name no folder.
      {"dvd+rw", recorderDvd, 0x8F, true, true, 0, kRequestDvd, 32, false},
      // DVD-RW goes through the CD tool from a temporary image.
      {"dvd-rw room", recorderDvd, 0x4F, true, true, 0, kRequestCd, 0, true},
      {"dvd-rw no room", recorderDvd, 0x4F, false, false, kBurnTempFileWriterFailed,
       kRequestCd, 0, false},
      // Without the DVD tool a DVD is written by the CD tool, mode 2.
      {"no dvd tool", kCapCdR, 0x8F, true, true, 0, kRequestCd, 0, true},
      {"no dvd tool, no room", kCapCdR, 0x8F, false, false, kBurnTempFileWriterFailed,
       kRequestCd, 0, false},
  };
  const std::wstring temp = systemTempFolder();
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataSource source;
    fill(source, {{L"a.txt", 10}});
    // The capacity is far larger than the image, so a track size taken from the medium instead of
    // the image would be seen below.
    FakeDiscWriter writer(c.caps, c.mediaFlags, 100000);
    BurnerProbe probe(makeJob(source, &writer));
    // The image is small; the medium's size has no say.
    probe.freeAnswer = c.room ? 1ull << 20 : 0;
    DiscWriteRequest request;
    uint32_t status = 0xDEADBEEF;
    EXPECT_EQ(probe.prepareWrite(1, request, status), c.prepared);
    EXPECT_EQ(status, c.status);
    // These values are checked for failing cases too: the layout has run and the kind is set
    // before the lack of a temporary folder ends the preparation.
    EXPECT_EQ(probe.lastMinimumSectors, c.minimumSectors);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(std::wstring(request.tempFolder), c.folder ? temp : L"");
    if (c.prepared) {
      // The DVD tool writes the image's sectors, not the medium's 100000.
      ASSERT_NE(probe.getImageSize(), 0u);
      EXPECT_EQ(uint64_t(request.trackSize) * 2048,
                c.kind == kRequestDvd ? probe.getImageSize() : 0u);
    }
  }
}

// Every volume reports itself full.
BOOL WINAPI noFreeSpace(LPCWSTR, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree) {
  // The volume looks like a working drive of 1 TiB that happens to be full, and the call succeeds.
  // This tests the lack of room, not the case where the free space is unknown.
  caller->QuadPart = 0;
  total->QuadPart = 1ull << 40;
  totalFree->QuadPart = 0;
  return TRUE;
}

TEST(BurnerRequest, FailedTemporaryFolderFailsTheWrite) {
  FakeDataSource source;
  fill(source, {{L"a.txt", 10}});
  // A DVD+R on a recorder whose DVD tool is there: the image must go through
  // a temporary file, and neither the temporary folder nor any volume that
  // the drive walk finds has room for it.
  DeviceCalls calls = realDeviceCalls();
  // Only this entry of the copied table is replaced, so drive letters and drive types still come
  // from the real system and the walk has volumes to reject.
  calls.GetDiskFreeSpaceExW = noFreeSpace;
  setDeviceCalls(&calls);
  FakeDiscWriter writer(kCapSecondTool, 0x87, 0xFFFFFFFFu);
  // The whole write reports a failed preparation here, whereas prepareWrite names the temporary
  // file as the cause in the table above.
  EXPECT_EQ(burn(makeJob(source, &writer)), kBurnPrepareFailed);
  // The table is a local variable and must be taken out before the test returns. The check before
  // this line is an EXPECT and not an ASSERT, so a failure there cannot skip it.
  setDeviceCalls(nullptr);
  EXPECT_TRUE(writer.begins.empty());
  // With room the same write goes ahead.
  FakeDiscWriter roomy(kCapSecondTool, 0x87, 0xFFFFFFFFu);
  EXPECT_EQ(burn(makeJob(source, &roomy)), 0u);
  EXPECT_FALSE(roomy.begins.empty());
}

// Sizes past 32 bits: the sector count and the build time come from the
// 64-bit used size, and an image whose sectors do not fit is refused.
TEST(BurnerRequest, LargeImagesCountIn64Bits) {
  // 5368709120 / 2048 gives 2621440 sectors. The largest accepted image has 0xFFFFFFFF sectors;
  // one sector more needs 33 bits and is refused rather than cut to 0. A used size of 2047 holds
  // no whole sector, so it is refused like an empty image.
  struct Case {
    uint64_t used;
    bool prepared;
    uint32_t sectors;
    uint32_t buildTime;
  };
  const Case cases[] = {
      {5368709120ull, true, 2621440, 170668},          // 5 GiB; 5 GiB / 31457
      {0xFFFFFFFFull * 2048, true, 0xFFFFFFFFu, 279622755},
      {0x100000000ull * 2048, false, 0, 0},
      {2047, false, 0, 0},  // less than a sector: nothing to write
      {0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    FakeDataSource source;
    // Without a writer there is no medium to check, and the preparation goes straight to the size.
    BurnerProbe probe(makeJob(source, nullptr));
    ScriptedStream* stream = new ScriptedStream;
    smart_ptr<CZSimpleFsBuilder> builder;
    builder.adopt(new FakeBuilder(c.used));
    stream->builder = builder;
    probe.useStream(stream);
    DiscWriteRequest request;
    uint32_t status = 0xDEADBEEF;
    EXPECT_EQ(probe.prepareWrite(1, request, status), c.prepared);
    EXPECT_EQ(status, c.prepared ? kBurnOk : kBurnPrepareFailed);
    // The image size is kept even when the preparation fails, with the bytes as the builder gave
    // them.
    EXPECT_EQ(probe.getImageSize(), c.used);
    if (c.prepared) {
      EXPECT_EQ(request.imageSectors, c.sectors);
      EXPECT_EQ(request.buildTimeMs, c.buildTime);
    }
  }
}

// --- Options: speed and folder -----------------------------------------------------

TEST(BurnerOptions, SpeedModes) {
  // The two low flag bits choose the mode: 0 and 3 give speed 0, 1 gives -1 for the maximum, and 2
  // divides the given KB/s by the single speed, 150 for a CD and 1385 for a DVD. The result is
  // rounded down: 3000 / 150 is 20, 5540 / 1385 is 4, and 1384 on a DVD falls to 0.
  struct Case {
    uint32_t flags;
    uint32_t speed;
    bool dvd;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 3000, false, 0},      {1, 3000, false, -1},   {2, 3000, false, 20},
      {2, 149, false, 0},       {2, 151, false, 1},     {2, 1500, true, 1},
      {2, 5540, true, 4},       {2, 1384, true, 0},     {3, 3000, false, 0},
      {3, 3000, true, 0},       {0, 3000, true, 0},     {1, 3000, true, -1},
      {2, 0xFFFFFFFFu, false, 28633115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.speed << " " << c.dvd);
    FakeDataSource source;
    BurnJob job = makeJob(source, nullptr);
    // Only the side under test gets the flags and speed. The other keeps no speed flags, so
    // reading the wrong options would give 0 and fail the rows that expect another speed.
    BurnOptions& options = c.dvd ? job.dvd : job.cd;
    options.flags = c.flags;
    options.speedKBs = c.speed;
    BurnerProbe probe(job);
    DiscWriteRequest request;
    EXPECT_TRUE(probe.chooseBurnOptions(c.dvd, 0, 0, 0, request));
    EXPECT_EQ(request.speed, c.expected);
  }
}

TEST(BurnerOptions, RequestShapeForCdAndDvd) {
  FakeDataSource source;
  BurnJob job = makeJob(source, nullptr);
  job.cd.flags = kBurnSpeedMaximum;
  job.dvd.flags = kBurnSpeedGiven;
  job.dvd.speedKBs = 2770;
  BurnerProbe probe(job);
  DiscWriteRequest request;
  // Fills the request with a pattern, so a field that chooseBurnOptions forgets to set does not
  // pass as zero by luck.
  memset(&request, 0x5A, sizeof(request));
  // A 5 GiB image: 2621440 sectors.
  ASSERT_TRUE(probe.chooseBurnOptions(true, 0, 4711, 5ull << 30, request));
  EXPECT_EQ(request.kind, kRequestDvd);
  EXPECT_EQ(request.multisessionStart, 4711u);
  EXPECT_EQ(request.trackSize, 2621440u);
  EXPECT_EQ(request.leaveOpen, 0);
  EXPECT_EQ(request.speed, 2);
  EXPECT_EQ(request.tempFolder[0], 0);
  EXPECT_EQ(request.reserved, 0u);
  EXPECT_EQ(request.style, 0);
  // The sector count and build time are left at zero here; prepareWrite supplies them.
  EXPECT_EQ(request.imageSectors, 0u);
  EXPECT_EQ(request.buildTimeMs, 0u);

  memset(&request, 0x5A, sizeof(request));
  ASSERT_TRUE(probe.chooseBurnOptions(false, 0, 4711, 5ull << 30, request));
  EXPECT_EQ(request.kind, kRequestCd);
  // The same session start and image size were passed in as for the DVD, but a CD request carries
  // neither.
  EXPECT_EQ(request.multisessionStart, 0u);
  EXPECT_EQ(request.trackSize, 0u);
  EXPECT_EQ(request.leaveOpen, 1);
  EXPECT_EQ(request.speed, -1);
  EXPECT_EQ(request.tempFolder[0], 0);
}

// One question to chooseBurnOptions: the option flags, the mode of the temporary image, and what
// the disk calls would answer. In mode 1 a folder without room is dropped and the call still
// succeeds, since the write can go on without one. In mode 2 an empty folder makes result false.
// asked and searched tell whether free space was looked up and whether the drives were walked.
struct FolderCase {
  const char* what;
  uint32_t flags;
  uint32_t tempMode;
  uint64_t imageBytes;
  bool known;
  uint64_t freeBytes;
  const wchar_t* found;  // what the drive walk finds
  bool result;
  const wchar_t* folder;  // null: the system temporary folder
  bool asked;
  bool searched;
};

TEST(BurnerOptions, TemporaryFolderAndFreeSpaceRule) {
  const wchar_t* given = L"D:\\burn\\";
  const wchar_t* other = L"E:\\";
  const uint32_t temp = kBurnFolderSystemTemp, mine = kBurnFolderGiven;
  const uint32_t keep = kBurnSpaceKeepWhenRoom, search = kBurnSpaceSearchDrives;
  // The folder is kept with room for the image and half of it again.
  const uint64_t image = 2048000;
  // 2048000 bytes and half of that again, 1024000, make 3072000. Having exactly that much is
  // enough; one byte less is not.
  const uint64_t room = 3072000;
  // A 2048-byte sector needs 3072 bytes of room. The low 32 bits of this product are 0xFFFFF400,
  // the free space in the wrap case, so a comparison done in 32 bits would wrongly keep the folder
  // there.
  const uint64_t big = 0xFFFFFFFFull * 3072;
  const FolderCase cases[] = {
      {"mode 0 takes no folder", temp | keep, 0, image, true, 0, other, true, L"", false, false},
      {"system folder, no rule", temp, 1, image, true, 0, other, true, nullptr, false, false},
      {"given folder, no rule", mine, 1, image, true, 0, other, true, given, false, false},
      {"both bits name none", temp | mine, 1, image, true, 0, other, true, L"", false, false},
      {"exactly room", temp | keep, 1, image, true, room, other, true, nullptr, true, false},
      {"one byte short", temp | keep, 1, image, true, room - 1, other, true, L"", true, false},
      {"space unknown", temp | keep, 1, image, false, ~0ull, other, true, L"", true, false},
      {"given folder short", mine | keep, 1, image, true, 10, other, true, L"", true, false},
      {"given folder room", mine | keep, 1, image, true, room, other, true, given, true, false},
      {"search rule finds a volume", temp | search, 1, image, true, 0, other, true, other, true,
       true},
      {"search rule finds none", temp | search, 1, image, true, 0, L"", true, L"", true, true},
      {"search rule with room", mine | search | keep, 1, image, true, room, other, true, given,
       true, false},
      // Mode 2 falls back to the system folder and always applies the search rule.
      {"mode 2, no folder flags", 0, 2, image, true, room, other, true, nullptr, true, false},
      {"mode 2 short, search finds", 0, 2, image, true, room - 1, other, true, other, true, true},
      {"mode 2 short, search fails", 0, 2, image, true, room - 1, L"", false, L"", true, true},
      {"mode 2 given", mine, 2, image, true, room, other, true, given, true, false},
      {"mode 2 unknown", mine, 2, image, false, 0, L"", false, L"", true, true},
      // The image's size times 1.5 does not fit 32 bits.
      {"huge image, exactly room", temp | keep, 1, 0xFFFFFFFFull * 2048, true, big, other, true,
       nullptr, true, false},
      {"huge image, short", temp | keep, 1, 0xFFFFFFFFull * 2048, true, big - 1, other, true, L"",
       true, false},
      {"huge image, 32-bit wrap", temp | keep, 1, 0xFFFFFFFFull * 2048, true, 0xFFFFF400u, other,
       true, L"", true, false},
  };
  const std::wstring system = systemTempFolder();
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataSource source;
    BurnJob job = makeJob(source, nullptr);
    job.cd.flags = c.flags;
    memset(job.cd.folder, 0, sizeof(job.cd.folder));
    // The folder is filled in for each case, including those whose flags do not ask for it, so the
    // flags alone must decide whether it is used.
    wcscpy(job.cd.folder, given);
    BurnerProbe probe(job);
    probe.freeKnown = c.known;
    probe.freeAnswer = c.freeBytes;
    probe.searchAnswer = c.found;
    DiscWriteRequest request;
    EXPECT_EQ(probe.chooseBurnOptions(false, c.tempMode, 0, c.imageBytes, request), c.result);
    EXPECT_EQ(std::wstring(request.tempFolder), c.folder ? std::wstring(c.folder) : system);
    EXPECT_EQ(!probe.askedFolders.empty(), c.asked);
    ASSERT_EQ(probe.searchedFor.size(), c.searched ? 1u : 0u);
    if (c.searched) {
      // The search is given the plain image size; the extra half is not added by the caller.
      EXPECT_EQ(probe.searchedFor[0], c.imageBytes);
    }
  }
}

TEST(BurnerOptions, GivenFolderWithoutTerminatorIsCut) {
  FakeDataSource source;
  BurnJob job = makeJob(source, nullptr);
  job.cd.flags = kBurnFolderGiven;
  // Fills the array to its last unit and leaves no closing zero. The copy must stop by itself,
  // after 255 units, with room for its own terminator.
  for (wchar_t& u : job.cd.folder) u = L'x';
  BurnerProbe probe(job);
  DiscWriteRequest request;
  ASSERT_TRUE(probe.chooseBurnOptions(false, 1, 0, 0, request));
  EXPECT_EQ(std::wstring(request.tempFolder), std::wstring(255, L'x'));
}

// The free space of the real temporary folder, through the system.
TEST(BurnerOptions, RealFreeSpaceOfTheTemporaryFolder) {
  const std::wstring system = systemTempFolder();
  ULARGE_INTEGER available, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceExW(system.c_str(), &available, &total, &totalFree));
  // 16 sectors at 3072 bytes each are 48 KiB, the least the rule asks for; with less free space
  // the folder would rightly be dropped and the test could not hold.
  ASSERT_GT(available.QuadPart, 3072u * 16);
  FakeDataSource source;
  BurnJob job = makeJob(source, nullptr);
  BurnerProbe probe(job);
  // Both answers come from the system again, so this covers the calls that the table above
  // replaces.
  probe.fakeSpace = false;
  probe.fakeSearch = false;
  DiscWriteRequest request;
  // A 16-sector image needs 48 KiB: kept.
  ASSERT_TRUE(probe.chooseBurnOptions(false, 1, 0, 16 * 2048, request));
  EXPECT_EQ(std::wstring(request.tempFolder), system);
  const uint64_t huge = 0xFFFFFFFFull * 2048;
  // On a machine with 8 TiB free or more the refusals below could not be expected, so they are
  // left out there.
  if (available.QuadPart < huge) {
    ASSERT_TRUE(probe.chooseBurnOptions(false, 1, 0, huge, request));
    EXPECT_EQ(request.tempFolder[0], 0);
    // No volume of this machine holds 8 TiB: the walk finds none.
    EXPECT_FALSE(probe.chooseBurnOptions(false, 2, 0, huge, request));
    EXPECT_EQ(request.tempFolder[0], 0);
  }
}

// The walk over the real drives takes a fixed drive with the most free space.
TEST(BurnerOptions, RealDriveWalkFindsTheRoomiestFixedDrive) {
  // The expected value is found by a separate walk in the test: over the drive letters, fixed
  // drives only, keeping the largest space available to the caller.
  uint64_t most = 0;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, bit 2 for C, and so on; letters without a drive are skipped.
    if (!(drives & (1u << i))) continue;
    const wchar_t root[] = {wchar_t(L'A' + i), L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    ULARGE_INTEGER available, total, totalFree;
    if (GetDiskFreeSpaceExW(root, &available, &total, &totalFree) && available.QuadPart > most) {
      most = available.QuadPart;
    }
  }
  ASSERT_GT(most, 1u << 20);
  FakeDataSource source;
  BurnJob job = makeJob(source, nullptr);
  BurnerProbe probe(job);
  probe.fakeSearch = false;
  wchar_t folder[256];
  ASSERT_TRUE(probe.findRoomiestVolume(1 << 20, folder, 256));
  const size_t length = wcslen(folder);
  ASSERT_GE(length, 3u);
  EXPECT_EQ(folder[length - 1], L'\\');
  EXPECT_EQ(GetDriveTypeW(folder), static_cast<UINT>(DRIVE_FIXED));
  ULARGE_INTEGER available, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder, &available, &total, &totalFree));
  // Other tests write files meanwhile (temporary disc images of a gigabyte
  // and more among them): the free space may move by that much.
  const uint64_t slack = 4ull << 30;
  EXPECT_LE(available.QuadPart, most + slack);
  // The slack is added on this side instead of being taken from most. The values are unsigned, and
  // on a drive with less than 4 GiB free the difference would wrap round to a huge number.
  EXPECT_GE(available.QuadPart + slack, most);
  // More than any drive holds: nothing, and the folder stays empty.
  folder[0] = L'x';
  // The x put in before shows that a failed search clears the folder instead of leaving the old
  // text behind.
  EXPECT_FALSE(probe.findRoomiestVolume(most * 4, folder, 256));
  EXPECT_EQ(folder[0], 0);
}

// --- Status codes ----------------------------------------------------------------

struct StatusCase {
  const char* what;
  uint32_t caps;
  bool failBegin;
  unsigned failWriteAt;
  bool failFinish;
  const char* toolOutput;
  uint32_t status;
  unsigned finishCalls;
};

// The writer's output is looked at first: a buffer underrun found there outranks other causes.
// Otherwise the capabilities choose the status: both the image-file and the through-file bit mean
// the image writer, the through-file bit alone the temporary file, and anything else here,
// including the image-file bit alone, the writer itself.
TEST(BurnerStatus, WriterFailures) {
  const char* underrun = "cdrecord: Input/output error.\nwrite track data: error after "
                         "12 bytes\r\nWARNING: This looks like a buffer underrun\n";
  // The phrase counts only with something before it on its line. Here it starts both lines, so
  // neither is taken for an underrun, while a single x in front is enough in a later case.
  const char* underrunFirst = "looks like a buffer underrun\n\nlooks like a buffer underrun";
  const uint32_t tempFile = kCapThroughFile, imageFile = kCapImageFile | kCapThroughFile;
  const StatusCase cases[] = {
      {"all well", 0, false, 0, false, "", kBurnOk, 1},
      {"begin", 0, true, 0, false, "", kBurnWriterFailed, 0},
      {"begin, temporary file", tempFile, true, 0, false, "", kBurnTempFileWriterFailed, 0},
      {"begin, image file", imageFile, true, 0, false, "", kBurnImageWriterFailed, 0},
      {"begin, image-file bit alone", kCapImageFile, true, 0, false, "", kBurnWriterFailed, 0},
      {"begin, underrun", 0, true, 0, false, underrun, kBurnBufferUnderrun, 0},
      {"begin, underrun on image file", imageFile, true, 0, false, underrun,
       kBurnBufferUnderrun, 0},
      {"begin, line starts with it", 0, true, 0, false, underrunFirst, kBurnWriterFailed, 0},
      {"begin, other output", 0, true, 0, false, "no disk\nbuffer underrun\n",
       kBurnWriterFailed, 0},
      {"one character before", 0, true, 0, false, "\r\nxlooks like a buffer underrun",
       kBurnBufferUnderrun, 0},
      {"first write", 0, false, 1, false, "", kBurnWriterFailed, 0},
      {"third write, temporary file", tempFile, false, 3, false, "",
       kBurnTempFileWriterFailed, 0},
      {"write, underrun", tempFile, false, 2, false, underrun, kBurnBufferUnderrun, 0},
      {"finish", 0, false, 0, true, "", kBurnWriterFailed, 1},
      {"finish, image file", imageFile, false, 0, true, "", kBurnImageWriterFailed, 1},
      {"finish, underrun", 0, false, 0, true, underrun, kBurnBufferUnderrun, 1},
      // Tool output alone does not make a success a failure.
      {"success with output", 0, false, 0, false, underrun, kBurnOk, 1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataSource source;
    fill(source, sampleFiles());
    // A CD recorder without temporary folder (flags 0) unless the case says
    // image file: capabilities come from the case, the medium is a blank CD.
    FakeDiscWriter writer(c.caps, kBlankCd, 333000);
    writer.failBegin = c.failBegin;
    writer.failWriteAt = c.failWriteAt;
    writer.failFinish = c.failFinish;
    writer.toolOutput = c.toolOutput;
    BurnJob job = makeJob(source, &writer);
    job.cd.flags = 0;
    EXPECT_EQ(burn(job), c.status);
    // This holds for the cases where beginWrite itself fails too, since the fake keeps the request
    // first. A failed begin is not tried again.
    EXPECT_EQ(writer.begins.size(), 1u);
    // When the writer refuses the begin or a piece, finishWrite is not called. It is called once
    // when the bytes have gone through, whether it then succeeds or not.
    EXPECT_EQ(writer.finishArguments.size(), c.finishCalls);
    if (c.failWriteAt) {
      // The failing call is the last one: no further piece is sent after it.
      EXPECT_EQ(writer.writeCalls, c.failWriteAt);
    }
  }
}

TEST(BurnerStatus, SourceReadFailureIsAStreamError) {
  FakeDataSource source;
  fill(source, sampleFiles());
  source.failRequests(kRequestReadBytes, 1);  // the kernel
  FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 333000);
  EXPECT_EQ(burn(makeJob(source, &writer)), kBurnStreamError);
  // Unlike after a writer failure, the write is still finished when the source fails, because the
  // writer itself is in order and has a write open.
  EXPECT_EQ(writer.finishArguments, std::vector<uint32_t>{0});
  EXPECT_LT(writer.data.size(), 600000u);
}

// A source that cannot count its items leaves nothing to lay out.
TEST(BurnerStatus, EmptyLayoutFailsPreparation) {
  FakeDataSource source;
  fill(source, sampleFiles());
  source.failRequests(kRequestItemCount);
  FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 333000);
  EXPECT_EQ(burn(makeJob(source, &writer)), kBurnPrepareFailed);
  EXPECT_TRUE(writer.begins.empty());
}

// The pump over a scripted stream.
struct PumpCase {
  const char* what;
  std::vector<ReadStep> steps;
  uint32_t status;
  uint64_t bytes;
  unsigned writes;
  unsigned finishCalls;
};

// The end of the stream counts as success with or without bytes, and finishing is then left to the
// pump's caller, hence 0 finish calls. On a stall (no bytes, yet more promised) or an error the
// pump finishes the write itself. Bytes that arrive together with an error are not passed on: the
// 1000 bytes never reach the writer.
TEST(BurnerPump, StreamOutcomes) {
  const uint32_t chunk = kBurnChunkBytes;
  const PumpCase cases[] = {
      {"two pieces", {{chunk, kReadMore}, {100, kReadEnd}}, kBurnOk, chunk + 100, 2, 0},
      {"end without bytes", {{chunk, kReadMore}, {0, kReadEnd}}, kBurnOk, chunk, 1, 0},
      {"empty image", {{0, kReadEnd}}, kBurnOk, 0, 0, 0},
      {"stalls at once", {{0, kReadMore}}, kBurnPrepareFailed, 0, 0, 1},
      {"stalls later", {{chunk, kReadMore}, {0, kReadMore}}, kBurnPrepareFailed, chunk, 1, 1},
      {"error with bytes", {{1000, kReadError}}, kBurnStreamError, 0, 0, 1},
      {"error later", {{chunk, kReadMore}, {0, kReadError}}, kBurnStreamError, chunk, 1, 1},
  };
  for (const PumpCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataSource source;
    FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 333000);
    BurnerProbe probe(makeJob(source, &writer));
    ScriptedStream* stream = new ScriptedStream;
    stream->steps = c.steps;
    probe.useStream(stream);
    uint32_t status = 0xDEADBEEF;
    probe.pumpImage(status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(writer.data.size(), c.bytes);
    EXPECT_EQ(writer.writeCalls, c.writes);
    EXPECT_EQ(writer.finishArguments.size(), c.finishCalls);
    // One read for each step: the pump neither reads on after the end nor repeats a read that
    // failed.
    EXPECT_EQ(stream->reads, c.steps.size());
  }
}

// Without its transfer buffer the pump still ends the write it was given.
TEST(BurnerPump, NoBufferFinishesTheWrite) {
  FakeDataSource source;
  FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 333000);
  // Makes room for the finish argument beforehand, since the fake's own push_back would otherwise
  // need memory while the heap is failing.
  writer.finishArguments.reserve(4);
  BurnerProbe probe(makeJob(source, &writer));
  ScriptedStream* stream = new ScriptedStream;
  stream->steps = {{100, kReadEnd}};
  probe.useStream(stream);
  uint32_t status = 0xDEADBEEF;
  failing_heap::HeapFaults faults;
  // The limit lies one byte below the transfer buffer's size, so that buffer is refused while
  // small allocations still succeed.
  faults.failAbove = kBurnChunkBytes - 1;
  failing_heap::underHeap(faults, [&] { probe.pumpImage(status); });
  EXPECT_EQ(status, kBurnNoMemory);
  EXPECT_EQ(stream->reads, 0u);
  EXPECT_EQ(writer.writeCalls, 0u);
  EXPECT_EQ(writer.finishArguments, std::vector<uint32_t>{0});
}

// --- Cancelling ------------------------------------------------------------------

// A burner over the sample files and an image-file writer for a CD.
class ImageFileBurn : public testing::Test {
 protected:
  ImageFileBurn() : writer(kImageCdCaps, kImageCdMedia, 333000) {}
  void SetUp() override {
    fill(source, sampleFiles());
    job = makeJob(source, &writer);
    burner = createCdComponentsBurner(&job);
    ASSERT_NE(burner, nullptr);
  }
  void TearDown() override {
    // SetUp may have stopped before a burner existed. Otherwise it is released here even when a
    // test ends early, and through destroy, not delete.
    if (burner) burner->destroy();
  }

  FakeDataSource source;
  FakeDiscWriter writer;
  BurnJob job;
  CComponentsWriter* burner = nullptr;
};

TEST_F(ImageFileBurn, CancelStopsAfterThePieceInHand) {
  EXPECT_TRUE(burner->canCancel());
  writer.onWrite = [&](FakeDiscWriter& w) {
    // The cancel comes from inside the first writeData call. That piece is still stored whole,
    // then the pump sees the request before handing over another, and the write is finished
    // although it was cut short.
    if (w.writeCalls == 1) burner->cancel();
  };
  uint32_t status = 0;
  burner->write(status);
  EXPECT_EQ(status, kBurnCancelled);
  EXPECT_EQ(writer.writeCalls, 1u);
  EXPECT_EQ(writer.data.size(), kBurnChunkBytes);
  EXPECT_EQ(writer.finishArguments, std::vector<uint32_t>{0});
}

TEST(BurnerCancel, RecorderIsNeverInterrupted) {
  // Three sets without the image-file bit, which is what makes a write cancellable; writing
  // through a temporary file is not enough.
  for (uint32_t caps : {0u, uint32_t(kCapThroughFile), uint32_t(kCapSecondTool | kCapCdR)}) {
    SCOPED_TRACE(caps);
    FakeDataSource source;
    fill(source, sampleFiles());
    FakeDiscWriter writer(caps, kBlankCd, 333000);
    BurnJob job = makeJob(source, &writer);
    job.cd.flags = 0;
    CComponentsWriter* burner = createCdComponentsBurner(&job);
    ASSERT_NE(burner, nullptr);
    EXPECT_FALSE(burner->canCancel());
    // Asks for a cancel at every piece. The write must still end as a success, with as many bytes
    // as the request announced.
    writer.onWrite = [&](FakeDiscWriter&) { burner->cancel(); };
    uint32_t status = 0xDEADBEEF;
    burner->write(status);
    EXPECT_EQ(status, kBurnOk);
    ASSERT_EQ(writer.begins.size(), 1u);
    EXPECT_EQ(uint64_t(writer.begins[0].imageSectors) * 2048, writer.data.size());
    burner->destroy();
  }
}

TEST(BurnerCancel, NonVirtualForms) {
  FakeDataSource source;
  FakeDiscWriter image(kImageCdCaps, kImageCdMedia, 333000);
  FakeDiscWriter recorder(kCapThroughFile, kBlankCd, 333000);
  BurnerProbe withImage(makeJob(source, &image));
  BurnerProbe withRecorder(makeJob(source, &recorder));
  BurnerProbe withNone(makeJob(source, nullptr));
  EXPECT_TRUE(withImage.canCancelBurn());
  EXPECT_TRUE(withImage.requestCancel());
  EXPECT_FALSE(withRecorder.canCancelBurn());
  EXPECT_FALSE(withRecorder.requestCancel());
  EXPECT_FALSE(withNone.canCancelBurn());
  EXPECT_FALSE(withNone.requestCancel());
  // A request stops the pump before its first read.
  ScriptedStream* stream = new ScriptedStream;
  stream->steps = {{100, kReadEnd}};
  withImage.useStream(stream);
  uint32_t status = 0;
  // The request was made before the pump started and is not cleared by it, so nothing is read. The
  // write is finished all the same.
  withImage.pumpImage(status);
  EXPECT_EQ(status, kBurnCancelled);
  EXPECT_EQ(stream->reads, 0u);
  EXPECT_EQ(image.finishArguments.size(), 1u);
}

// --- Progress --------------------------------------------------------------------

TEST(BurnerProgress, ComputedFromTheWriter) {
  struct Case {
    const char* what;
    WriterProgress writer;
    uint32_t now;
    uint32_t start;
    uint32_t end;
  };
  // The start is never later than now and the end never earlier. In the start phase the end is
  // also at least 200 times the elapsed time after the start: 4000 ms give 1000 + 800000 = 801000.
  // No elapsed time counts as one millisecond, which gives 5200. In the late start the product
  // fits 32 bits but the sum does not, and the end stops at 0xFFFFFFFF.
  const Case cases[] = {
      {"data phase as the writer says", {1, kPhaseData, 1000, 9000, 0, 0}, 5000, 1000, 9000},
      {"end passed", {1, kPhaseData, 1000, 4000, 0, 0}, 5000, 1000, 5000},
      {"start in the future", {1, kPhaseData, 6000, 9000, 0, 0}, 5000, 5000, 9000},
      {"build phase not stretched", {1, kPhaseBuildImage, 1000, 2000, 0, 0}, 5000, 1000, 5000},
      {"start phase stretched", {1, kPhaseStart, 1000, 2000, 0, 0}, 5000, 1000, 801000},
      {"start phase, far end kept", {1, kPhaseStart, 1000, 900000, 0, 0}, 5000, 1000, 900000},
      {"start phase, no time passed", {1, kPhaseStart, 5000, 5000, 0, 0}, 5000, 5000, 5200},
      {"start phase, no time, end later", {1, kPhaseStart, 5000, 7000, 0, 0}, 5000, 5000, 7000},
      // 200 x 30,000,000 passes 32 bits: the end is clamped, never wrapped.
      {"long start phase", {1, kPhaseStart, 1000, 2000, 0, 0}, 30001000, 1000, 0xFFFFFFFFu},
      {"late start", {1, kPhaseStart, 0xF0000000u, 0xF0000000u, 0, 0}, 0xF1000000u,
       0xF0000000u, 0xFFFFFFFFu},
      {"idle writer", {0, kPhaseDone, 0, 0, 0, 0}, 5000, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nonzero values beforehand show that all three fields are written, including those that come
    // out as 0.
    ComponentsProgress out = {7, 7, 7};
    computeComponentsProgress(c.writer, c.now, out);
    EXPECT_EQ(out.startTick, c.start);
    EXPECT_EQ(out.estimatedEndTick, c.end);
    EXPECT_EQ(out.currentTick, c.now);
  }
}

TEST_F(ImageFileBurn, ProgressIsZeroUnlessAWriteRuns) {
  // The writer claims to be busy, but the burner has no write running and must not pass that on.
  // The same is asked again after a write has ended.
  writer.progress = {1, kPhaseData, 1000, 2000, 1000, 2000};
  ComponentsProgress out = {7, 7, 7};
  burner->getProgress(out);
  EXPECT_EQ(out.startTick, 0u);
  EXPECT_EQ(out.estimatedEndTick, 0u);
  EXPECT_EQ(out.currentTick, 0u);
  uint32_t status = 0;
  burner->write(status);
  ASSERT_EQ(status, kBurnOk);
  out = {7, 7, 7};
  burner->getProgress(out);
  EXPECT_EQ(out.startTick, 0u);
  EXPECT_EQ(out.estimatedEndTick, 0u);
  EXPECT_EQ(out.currentTick, 0u);
}

TEST_F(ImageFileBurn, StartPhaseProgressStaysNearZero) {
  std::vector<ComponentsProgress> seen;
  std::vector<uint32_t> before, after;
  writer.onWrite = [&](FakeDiscWriter& w) {
    uint32_t now = GetTickCount();
    // Puts the start 100 seconds back. The tick count begins at 0 when the system starts, so soon
    // after that the subtraction would wrap; the start is then 0 instead.
    uint32_t started = now > 100000 ? now - 100000 : 0;
    w.progress = {1, w.writeCalls == 1 ? kPhaseStart : kPhaseData, started, started + 50,
                  started, started + 50};
    // The ticks taken before and after the call enclose the time the burner itself reads, so the
    // check needs no exact match.
    before.push_back(now);
    ComponentsProgress out = {};
    burner->getProgress(out);
    seen.push_back(out);
    after.push_back(GetTickCount());
  };
  uint32_t status = 0;
  burner->write(status);
  ASSERT_EQ(status, kBurnOk);
  ASSERT_GE(seen.size(), 2u);
  // Start phase: the fraction done is 1/200 at most.
  const ComponentsProgress& first = seen[0];
  EXPECT_GE(first.currentTick, before[0]);
  EXPECT_LE(first.currentTick, after[0]);
  EXPECT_LE(first.startTick, first.currentTick);
  // With 100 seconds elapsed the end must lie at least 20,000 seconds after the start, although
  // the writer gave only 50 ms. The sums use 64 bits so that the test itself cannot wrap.
  EXPECT_GE(uint64_t(first.estimatedEndTick) - first.startTick,
            200 * (uint64_t(first.currentTick) - first.startTick));
  // Data phase: the writer's end, reached already, becomes now.
  const ComponentsProgress& second = seen[1];
  EXPECT_EQ(second.estimatedEndTick, second.currentTick);
}

// --- Construction, size, label -------------------------------------------------------

TEST(BurnerCreate, NeedsCallbackAndWriter) {
  FakeDataSource source;
  FakeDiscWriter writer(kImageCdCaps, kImageCdMedia, 333000);
  EXPECT_EQ(createCdComponentsBurner(nullptr), nullptr);
  BurnJob job = makeJob(source, nullptr);
  EXPECT_EQ(createCdComponentsBurner(&job), nullptr);
  // The job is rebuilt whole before each change, so each refusal has a single cause.
  job = makeJob(source, &writer);
  job.callback = nullptr;
  EXPECT_EQ(createCdComponentsBurner(&job), nullptr);
  job = makeJob(source, &writer);
  CComponentsWriter* burner = createCdComponentsBurner(&job);
  ASSERT_NE(burner, nullptr);
  burner->destroy();
}

TEST(BurnerSize, ComputeImageSize) {
  FakeDataSource source;
  fill(source, sampleFiles());
  // No writer is needed for the size, unlike for making a burner; only the callback is, as the -1
  // below shows.
  BurnJob job = makeJob(source, nullptr);
  const int64_t size = computeImageSize(job);
  // The files alone in whole sectors, and the 16 sectors before the
  // descriptors, are a floor.
  uint64_t floor = 16 * 2048;
  // Rounds each file up to whole sectors: 3000 bytes count as 4096, 4097 as 6144, and an empty
  // file adds nothing. Directories and descriptors come on top, so the real size must be larger.
  for (const FakeItem& item : source.items) floor += (item.bytes.size() + 2047) / 2048 * 2048;
  EXPECT_GT(size, int64_t(floor));
  EXPECT_EQ(size % 2048, 0);

  BurnJob noCallback = job;
  noCallback.callback = nullptr;
  EXPECT_EQ(computeImageSize(noCallback), -1);
  source.failRequests(kRequestItemCount);
  EXPECT_EQ(computeImageSize(job), -1);
}

TEST(BurnerLabel, BootVolume) {
  FakeDataSource source;
  BurnerProbe probe(makeJob(source, nullptr));
  wchar_t buffer[32];
  probe.getVolumeLabel(buffer, 32);
  EXPECT_EQ(std::wstring(buffer), L"BootVolume");
  // The size counts the closing zero, so 5 leaves four letters.
  probe.getVolumeLabel(buffer, 5);
  EXPECT_EQ(std::wstring(buffer), L"Boot");
}

}  // namespace
