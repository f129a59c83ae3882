// The job thread's guard against a second job, the progress arithmetic and
// the progress-poll thread over a components writer that only pretends.
#include "mediacreator/jobthread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "mediacreator/jobsettings.h"

namespace {

TEST(ProgressValue, Table) {
  struct Case {
    uint32_t start, end, now;
    bool sent;
    uint32_t value;
  };
  const Case cases[] = {
      {1000, 1000, 1000, false, 0},  // no span: nothing to send
      {2000, 1000, 1500, false, 0},  // an end before the start
      {1000, 2000, 1000, true, 0},
      {1000, 2000, 1500, true, 127},
      {1000, 2000, 2000, true, 255},
      {1000, 2000, 1999, true, 254},
      // Past the estimate: the end, not the low byte of a value above 255.
      {1000, 2000, 2200, true, 255},
      {1000, 2000, 900000, true, 255},
      // (now - start) x 255 does not fit 32 bits: the product is 64-bit.
      {0, 0xFFFFFFFFu, 0x80000000u, true, 127},
      {0, 0xFFFFFFFFu, 0xFFFFFFFEu, true, 254},
      {10, 0x20000000u, 0x10000005u, true, 127},
      // A clock that reads before the start is at the beginning.
      {5000, 6000, 4000, true, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 12345;
    EXPECT_EQ(progressValue(c.start, c.end, c.now, value), c.sent)
        << c.start << " " << c.end << " " << c.now;
    if (c.sent) {
      EXPECT_EQ(value, c.value) << c.start << " " << c.end << " " << c.now;
    }
  }
}

// A writer whose write takes a while and that reports a fixed estimate.
class PretendWriter : public CComponentsWriter {
 public:
  explicit PretendWriter(uint32_t writeMs, bool growingEstimate)
      : writeMs_(writeMs), growing_(growingEstimate) {}
  void destroy() override { destroyed = true; }
  void write(uint32_t& status) override {
    writeThread = GetCurrentThreadId();
    Sleep(writeMs_);
    status = 0x2b810000u;
  }
  void getProgress(ComponentsProgress& out) override {
    ++progressCalls;
    out.startTick = 1000;
    out.estimatedEndTick = growing_ ? 5000 : 1000;
    out.currentTick = 3000;
  }
  bool canCancel() override { return true; }
  void cancel() override { ++cancels; }

  std::atomic<int> progressCalls{0};
  std::atomic<int> cancels{0};
  bool destroyed = false;
  DWORD writeThread = 0;

 private:
  uint32_t writeMs_;
  bool growing_;
};

TEST(ComponentWrite, RunsOnTheCallerWhileThePollerWatches) {
  getJobState().cancelRequest = 0;
  PretendWriter writer(1300, true);
  EXPECT_EQ(runComponentWrite(&writer), int32_t(0x2b810000u));
  EXPECT_EQ(writer.writeThread, GetCurrentThreadId());
  EXPECT_TRUE(writer.destroyed);
  // Every 250 ms during 1.3 s: four or five polls (at least two on a busy
  // machine), and no cancel asked for.
  EXPECT_GE(writer.progressCalls.load(), 2);
  EXPECT_LE(writer.progressCalls.load(), 7);
  EXPECT_EQ(writer.cancels.load(), 0);
  EXPECT_EQ(runComponentWrite(nullptr), -1);
}

TEST(ComponentWrite, CancelRequestReachesTheWriterOnEveryPass) {
  getJobState().cancelRequest = 1;
  PretendWriter writer(1100, false);
  runComponentWrite(&writer);
  getJobState().cancelRequest = 0;
  EXPECT_GE(writer.cancels.load(), 2);
  // Each pass passes the request on before it sleeps and asks for progress.
  EXPECT_EQ(writer.cancels.load(), writer.progressCalls.load());
}

TEST(ComponentWrite, PollThreadWithoutRecordEndsAtOnce) {
  EXPECT_EQ(progressPollThread(nullptr), 0u);
  PretendWriter writer(0, true);
  PollRecord stopped = {&writer, false, -1};
  EXPECT_EQ(progressPollThread(&stopped), 0u);
  EXPECT_EQ(writer.progressCalls.load(), 0);
}

TEST(JobThread, SecondJobWhileOneRunsReturnsAtOnce) {
  JobState& state = getJobState();
  state.resultTextId = 77;
  state.win32Error = 88;
  ASSERT_TRUE(SetEvent(state.event));
  EXPECT_EQ(mediaJobThread(nullptr), 1u);
  EXPECT_EQ(state.resultTextId, 77u);
  EXPECT_EQ(state.win32Error, 88u);
  EXPECT_EQ(WaitForSingleObject(state.event, 0), WAIT_OBJECT_0);
  ResetEvent(state.event);
}

}  // namespace
