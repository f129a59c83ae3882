// The writers' progress model on a clock of the test's own, and the
// process-wide writer list with the image-file writers it makes.
#include "mediacreator/cdwriter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "mediacreator/virtualwriter.h"
#include "platform/scratch_folder.h"
#include "support/clocked_writer.h"

namespace {

// --- Progress model ----------------------------------------------------------------

enum StepKind { kClock, kStart, kDuration, kEnter, kExpect };

// One step of a sequence; ticks are relative to the sequence's base tick.
struct Step {
  // Decides which of the other fields count: runSequence reads just those that go with the kind,
  // and the helpers below leave the rest at zero.
  StepKind kind;
  int64_t a;  // kClock: tick; kDuration, kEnter: phase; kExpect: phase
  int64_t b;  // kDuration: milliseconds; kExpect: start
  // This and the two fields after it are read for kExpect alone. Like the other ticks they leave
  // out the base, so one table serves for every base tick.
  int64_t estimatedEnd;
  int64_t phaseStart;
  int64_t phaseEnd;
};

Step clockAt(int64_t tick) { return {kClock, tick, 0, 0, 0, 0}; }
Step start() { return {kStart, 0, 0, 0, 0, 0}; }
Step duration(int64_t phase, int64_t ms) { return {kDuration, phase, ms, 0, 0, 0}; }
Step enter(int64_t phase) { return {kEnter, phase, 0, 0, 0, 0}; }
// Takes the values in the order of the Step fields. The phase's own end comes last, after the end
// estimated for the whole write, and the two differ whenever later phases have a duration.
Step expect(int64_t phase, int64_t startTick, int64_t end, int64_t phaseStartTick,
            int64_t phaseEndTick) {
  return {kExpect, phase, startTick, end, phaseStartTick, phaseEndTick};
}

// A named run of steps played in order on one writer. The name goes into the failure trace, since
// the sequences share the same few assertions.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// The longest span the model lets an end lie after its phase start.
constexpr int64_t kMaxSpan = 0x7FFFFFFF;

// Expected values worked out by hand from the rules: an entered phase ends
// its duration after it starts, and the estimate is the phase start plus
// the durations of this phase and all later ones.
const std::vector<Sequence>& sequences() {
  // Built once on the first call and then only read. In the first sequence phase 2 is entered at
  // 1500, so its end is 1500 + 38000 = 39500 and the estimate is 39500 + 180000 = 219500; the 2000
  // of phase 0 no longer counts. In the sequence past 2^32, three durations of 0x70000000 add up
  // to 0x150000000, which 32 bits would cut to 0x50000000, and the expected span is kMaxSpan
  // instead.
  static const std::vector<Sequence> list = {
      {"durations set before entering",
       {start(), duration(0, 2000), duration(2, 38000), duration(4, 180000),
        expect(0, 0, 220000, 0, 2000), clockAt(1500), enter(2),
        expect(2, 0, 1500 + 38000 + 180000, 1500, 1500 + 38000)}},
      {"a phase below the current one is not entered",
       {start(), duration(3, 5000), clockAt(100), enter(3), clockAt(200), enter(1),
        expect(3, 0, 5100, 100, 5100), enter(3), expect(3, 0, 5200, 200, 5200)}},
      {"durations of earlier, current and later phases",
       {start(), duration(3, 5000), clockAt(100), enter(3), duration(1, 9999),
        expect(3, 0, 5100, 100, 5100), duration(4, 700), expect(3, 0, 5800, 100, 5100),
        duration(3, 6000), expect(3, 0, 6800, 100, 6100), duration(4, 0),
        expect(3, 0, 6100, 100, 6100)}},
      {"an overrun phase is stretched to now",
       {start(), duration(3, 5000), clockAt(1000), enter(3), duration(4, 2000),
        clockAt(6000), expect(3, 0, 8000, 1000, 6000), clockAt(9000),
        expect(3, 0, 11000, 1000, 9000),
        // The stretched duration stays: a later change of phase 4 starts
        // from it.
        duration(4, 3000), expect(3, 0, 12000, 1000, 9000), clockAt(9500), enter(4),
        expect(4, 0, 12500, 9500, 12500)}},
      {"a start phase of no length overruns once time passes",
       {start(), expect(0, 0, 0, 0, 0), clockAt(250), expect(0, 0, 250, 0, 250)}},
      {"entering the same phase again restarts it",
       {start(), duration(2, 1000), clockAt(10), enter(2), clockAt(500), enter(2),
        expect(2, 0, 1500, 500, 1500)}},
      {"huge durations stop at the longest span",
       {start(), duration(0, 0xFFFFFFFF), duration(1, 0xFFFFFFFF), duration(2, 0xFFFFFFFF),
        duration(3, 0xFFFFFFFF), duration(4, 0xFFFFFFFF), duration(5, 0xFFFFFFFF),
        expect(0, 0, kMaxSpan, 0, kMaxSpan), clockAt(10), enter(5),
        expect(5, 0, 10 + kMaxSpan, 10, 10 + kMaxSpan)}},
      {"durations that pass 2^32 together",
       {start(), duration(3, 0x70000000), duration(4, 0x70000000), duration(5, 0x70000000),
        clockAt(5), enter(3), expect(3, 0, 5 + kMaxSpan, 5, 5 + 0x70000000), enter(4),
        expect(4, 0, 5 + kMaxSpan, 5, 5 + 0x70000000), enter(5),
        expect(5, 0, 5 + 0x70000000, 5, 5 + 0x70000000)}},
      {"phases past 5 and below 0 are ignored",
       {start(), duration(6, 1000), duration(100, 1000), expect(0, 0, 0, 0, 0), enter(6),
        enter(-1), expect(0, 0, 0, 0, 0)}},
      {"starting again forgets the earlier write",
       {start(), duration(3, 4000), duration(4, 100), clockAt(50), enter(3), clockAt(60),
        enter(5), expect(5, 0, 60, 60, 60), clockAt(70), start(), clockAt(80), enter(3),
        expect(3, 70, 80, 80, 80)}},
  };
  return list;
}

// Replays a sequence with its ticks shifted by base. Every run gets a fresh writer, so no phase or
// duration carries over from the sequence before.
void runSequence(const Sequence& sequence, uint32_t base) {
  SCOPED_TRACE(sequence.name);
  SCOPED_TRACE(testing::Message() << "base tick " << base);
  ClockedWriter writer;
  // The clock has to be set before the first start step, because the writer takes its start tick
  // from it and the sequences expect that tick to be base + 0.
  writer.clock = base;
  DiscWriteRequest request = {};
  request.kind = kRequestDvd;
  for (size_t i = 0; i < sequence.steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    const Step& step = sequence.steps[i];
    switch (step.kind) {
      case kClock:
        // Unsigned addition wraps as a real tick counter does: with base 0xFFFFF000, tick 6000
        // (0x1770) becomes 0x770.
        writer.clock = base + uint32_t(step.a);
        break;
      case kStart:
        writer.startPhases(request);
        break;
      case kDuration:
        // The steps hold 64-bit values so that a duration such as 0xFFFFFFFF reaches the writer
        // unchanged.
        writer.setPhaseDuration(uint32_t(step.a), uint32_t(step.b));
        break;
      case kEnter:
        // The signed cast keeps -1 negative, which the sequence with phases out of range depends
        // on.
        writer.enterPhase(int32_t(step.a));
        break;
      case kExpect: {
        WriterProgress progress;
        // This is not a pure read: if the phase has overrun, its stretched duration stays in the
        // writer. An expect step added to the middle of a sequence can therefore change the values
        // expected after it.
        writer.getProgress(progress);
        EXPECT_EQ(progress.requestKind, uint32_t(kRequestDvd));
        EXPECT_EQ(progress.phase, int32_t(step.a));
        EXPECT_EQ(writer.currentPhase(), int32_t(step.a));
        // Taking base off again in 32-bit unsigned arithmetic gives the right distance even when
        // the tick has wrapped: 99 - 0xFFFFFFFF is 100.
        EXPECT_EQ(progress.startTick - base, uint32_t(step.b));
        EXPECT_EQ(progress.estimatedEndTick - base, uint32_t(step.estimatedEnd));
        EXPECT_EQ(progress.phaseStartTick - base, uint32_t(step.phaseStart));
        EXPECT_EQ(progress.phaseEndTick - base, uint32_t(step.phaseEnd));
        break;
      }
    }
  }
}

TEST(ProgressModel, Sequences) {
  // With a base other than zero, a tick that was wrongly counted from zero would show up as a
  // mismatch.
  for (const Sequence& sequence : sequences()) runSequence(sequence, 1000);
}

TEST(ProgressModel, SequencesAcrossTheTickWrap) {
  // GetTickCount wraps after 49.7 days: an end past the wrap is still later
  // than a tick before it, and the same sequences give the same spans.
  for (const Sequence& sequence : sequences()) runSequence(sequence, 0xFFFFF000);
  // Here the clock wraps after a single millisecond, so nearly every tick past the start lies
  // beyond the wrap. The base above leaves 4096 ms first, which puts the wrap in the middle of the
  // longer sequences.
  for (const Sequence& sequence : sequences()) runSequence(sequence, 0xFFFFFFFF);
}

// Checks raw ticks instead of distances from a base. Phase 0 starts at 0xFFFFF000 and lasts
// 0x2000, so it ends at 0x1000 after the wrap.
TEST(ProgressModel, NoOverrunBeforeAPhaseEndPastTheWrap) {
  ClockedWriter writer;
  writer.clock = 0xFFFFF000;
  DiscWriteRequest request = {};
  request.kind = kRequestCd;
  writer.startPhases(request);
  writer.setPhaseDuration(0, 0x2000);
  WriterProgress progress;
  // Halfway to the wrap, the clock is numerically far above the end tick 0x1000 though the end is
  // still to come. A plain comparison of the two would stretch the phase here.
  writer.clock = 0xFFFFF800;
  writer.getProgress(progress);
  EXPECT_EQ(progress.phaseEndTick, 0x1000u);
  EXPECT_EQ(progress.estimatedEndTick, 0x1000u);
  // Now the end is passed by 0x800, so both ends move up to the clock.
  writer.clock = 0x1800;
  writer.getProgress(progress);
  EXPECT_EQ(progress.phaseEndTick, 0x1800u);
  EXPECT_EQ(progress.estimatedEndTick, 0x1800u);
}

TEST(ProgressModel, NewWriterIsIdleWithZeroTicks) {
  ClockedWriter writer;
  WriterProgress progress;
  // The filler makes a field that getProgress leaves unwritten fail the zero checks below.
  memset(&progress, 0xAB, sizeof progress);
  writer.getProgress(progress);
  EXPECT_EQ(progress.requestKind, 0u);
  EXPECT_EQ(progress.phase, int32_t(kPhaseDone));
  EXPECT_EQ(progress.startTick, 0u);
  EXPECT_EQ(progress.estimatedEndTick, 0u);
  EXPECT_EQ(progress.phaseStartTick, 0u);
  EXPECT_EQ(progress.phaseEndTick, 0u);
  EXPECT_EQ(writer.maxWriteSpeed, 150u);
  EXPECT_EQ(writer.capabilities, 0u);
  EXPECT_EQ(writer.deviceName[0], 0);
  EXPECT_EQ(writer.vendor[0], 0);
}

// estimatedDuration adds up the durations as they are stored and does not look at the clock;
// getProgress is what stores a longer duration for an overrun phase.
TEST(ProgressModel, EstimatedDurationLeavesOverrunsToTheProgressRead) {
  ClockedWriter writer;
  writer.clock = 500;
  DiscWriteRequest request = {};
  writer.startPhases(request);
  writer.setPhaseDuration(3, 4000);
  writer.clock = 9000;
  // Phase 0 has long passed its end, yet the estimate is the durations.
  EXPECT_EQ(writer.estimatedDuration(), 4000u);
  WriterProgress progress;
  writer.getProgress(progress);
  // Phase 0 began at 500 with no length, so the read at 9000 stretched it to 8500, and the 4000 of
  // phase 3 come on top.
  EXPECT_EQ(writer.estimatedDuration(), 4000u + 8500u);
}

// --- Writer list -------------------------------------------------------------------

class WriterList : public testing::Test {
 protected:
  // The list belongs to the whole process and may already hold writers, so the tests count from
  // here and not from zero.
  void SetUp() override { base_ = getCdRecordWriters().getCount(); }
  void TearDown() override {
    CZCdWriters& writers = getCdRecordWriters();
    // Going upwards works because removing the last slot also drops the empty ones before it: with
    // three writers added, the first two removals leave the count alone and the third brings it
    // back to base_.
    for (int32_t index : added_) writers.removeWriter(uint32_t(index));
    EXPECT_EQ(writers.getCount(), base_);
  }
  // Adds an image-file writer and notes its index for TearDown. A refused path gives -1, which is
  // not noted. A test that removes writers itself has to bring added_ up to date.
  int32_t add(const std::wstring& path, uint32_t flags = 0, const wchar_t* name = nullptr) {
    int32_t index = getCdRecordWriters().addVirtualWriter(flags, 0, path.c_str(), 0, name);
    if (index >= 0) added_.push_back(index);
    return index;
  }

  // Outlives TearDown, as a member of the fixture, so the folder is still there while the writers
  // are removed.
  ScratchFolder folder_{L"cdlist"};
  uint32_t base_ = 0;
  std::vector<int32_t> added_;
};

TEST_F(WriterList, AddedWritersGetIncreasingIndexes) {
  CZCdWriters& writers = getCdRecordWriters();
  const int32_t first = add(folder_.child(L"a.iso"));
  const int32_t second = add(folder_.child(L"b.iso"), kVirtualDvd, L"Image B");
  const int32_t third = add(folder_.child(L"c"));
  // A new writer goes behind the last slot, so its index is the count from before the call.
  EXPECT_EQ(first, int32_t(base_));
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(writers.getCount(), base_ + 3);
  CZCdWriter* a = writers.getWriter(uint32_t(first));
  CZCdWriter* b = writers.getWriter(uint32_t(second));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->capabilities & kCapImageFile, 0u);
  EXPECT_EQ(std::wstring(b->deviceName), L"Image B");
  EXPECT_EQ(std::string(b->vendor), "QFSW");
  EXPECT_EQ(b->maxWriteSpeed, 1385u);
  // The list does not touch the file system for a writer without flags.
  EXPECT_FALSE(existsW(folder_.child(L"a.iso")));
}

TEST_F(WriterList, EmptyOrOverlongPathsAreRefused) {
  CZCdWriters& writers = getCdRecordWriters();
  // Calls the list directly because a null path cannot pass through add, which takes a
  // std::wstring.
  EXPECT_EQ(writers.addVirtualWriter(0, 0, L"", 0, nullptr), -1);
  EXPECT_EQ(writers.addVirtualWriter(0, 0, nullptr, 0, nullptr), -1);
  // 512 characters are the longest image path; one more names no file.
  const std::wstring fits = L"C:\\" + std::wstring(505, L'x') + L".iso";
  // 3 characters of root, 505 of name and 4 of extension make 512.
  ASSERT_EQ(fits.size(), 512u);
  EXPECT_EQ(add(fits), int32_t(base_));
  // Puts one more x after the root, which gives 513 characters.
  EXPECT_EQ(add(L"C:\\x" + fits.substr(3)), -1);
  EXPECT_EQ(writers.getCount(), base_ + 1);
}

TEST_F(WriterList, IndexesAtOrPastTheCountGiveNull) {
  CZCdWriters& writers = getCdRecordWriters();
  add(folder_.child(L"a.iso"));
  const uint32_t count = writers.getCount();
  EXPECT_NE(writers.getWriter(count - 1), nullptr);
  EXPECT_EQ(writers.getWriter(count), nullptr);
  EXPECT_EQ(writers.getWriter(count + 1), nullptr);
  EXPECT_EQ(writers.getWriter(0x7FFFFFFF), nullptr);
  // This is also what an index of -1 from a refused add turns into when cast to unsigned.
  EXPECT_EQ(writers.getWriter(0xFFFFFFFF), nullptr);
}

TEST_F(WriterList, RemovalClearsTheSlotAndDropsTrailingEmptySlots) {
  CZCdWriters& writers = getCdRecordWriters();
  const int32_t a = add(folder_.child(L"a.iso"));
  const int32_t b = add(folder_.child(L"b.iso"));
  const int32_t c = add(folder_.child(L"c.iso"));
  // Kept to show that emptying the slot before it neither moves nor replaces this writer.
  CZCdWriter* writerC = writers.getWriter(uint32_t(c));

  // A slot in the middle stays, empty: the others keep their indexes.
  writers.removeWriter(uint32_t(b));
  EXPECT_EQ(writers.getCount(), base_ + 3);
  EXPECT_EQ(writers.getWriter(uint32_t(b)), nullptr);
  EXPECT_EQ(writers.getWriter(uint32_t(c)), writerC);
  writers.removeWriter(uint32_t(b));  // already empty
  EXPECT_EQ(writers.getCount(), base_ + 3);

  // Removing the last one drops the empty slot before it too.
  writers.removeWriter(uint32_t(c));
  EXPECT_EQ(writers.getCount(), base_ + 1);
  EXPECT_NE(writers.getWriter(uint32_t(a)), nullptr);

  // Bad indexes are left alone.
  writers.removeWriter(writers.getCount());
  writers.removeWriter(0xFFFFFFFF);
  EXPECT_EQ(writers.getCount(), base_ + 1);

  // The next writer takes the freed index again.
  EXPECT_EQ(add(folder_.child(L"d.iso")), b);
  // By now add has noted a, b, c and then b again for d.iso. Only the slots a and b are in use, so
  // the notes are cut down to these.
  added_ = {a, b};
}

TEST_F(WriterList, OnlyImageFileWritersAreRemoved) {
  CZCdWriters& writers = getCdRecordWriters();
  const int32_t index = add(folder_.child(L"a.iso"));
  CZCdWriter* writer = writers.getWriter(uint32_t(index));
  ASSERT_NE(writer, nullptr);
  // Without its image-file bit the writer looks like a recorder.
  writer->capabilities &= ~uint32_t(kCapImageFile);
  writers.removeWriter(uint32_t(index));
  EXPECT_EQ(writers.getWriter(uint32_t(index)), writer);
  EXPECT_EQ(writers.getCount(), base_ + 1);
  // The bit must come back before the test ends, or the writer would stay in the process-wide list
  // and the count check in TearDown would fail.
  writer->capabilities |= kCapImageFile;
  writers.removeWriter(uint32_t(index));
  EXPECT_EQ(writers.getCount(), base_);
  added_.clear();
}

TEST_F(WriterList, TheJobsFlagsDeleteAnOldImageAtOnce) {
  const std::wstring path = folder_.child(L"old.iso");
  ASSERT_TRUE(writeFileW(path, std::string(4096, 'o')));
  // With this flag the old file goes while the writer is being added, before any write is started.
  const int32_t index = add(path, kVirtualBlank);
  ASSERT_GE(index, 0);
  EXPECT_FALSE(existsW(path));
  DiscMediaInfo info;
  // Media information is available even though no image file exists any more.
  ASSERT_TRUE(getCdRecordWriters().getWriter(uint32_t(index))->getMediaInfo(info));
  EXPECT_EQ(info.flags, 0x0Fu);
}

// The fixture relies on this: writers added through one call must be visible, and removable,
// through the next.
TEST_F(WriterList, TheListIsOneObject) {
  EXPECT_EQ(&getCdRecordWriters(), &getCdRecordWriters());
}

}  // namespace
