// The job thread's guard against a second job, the progress arithmetic and
// the progress-poll thread over a components writer that only pretends.
#include "mediacreator/jobthread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Jobs started on several threads at once: never two at a time. Each job
// says its start (0) and end (255) through the progress window, whose
// procedure counts the jobs between them; a call refused as a second job
// returns 1 without a word.
std::atomic<int> jobsRunning{0};
std::atomic<int> mostAtOnce{0};

LRESULT CALLBACK countingProgress(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    if (lParam == 0) {
      const int now = ++jobsRunning;
      int seen = mostAtOnce.load();
      while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
      }
    } else if (lParam == 255) {
      --jobsRunning;
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(JobThread, JobsStartedAtOnceNeverRunTogether) {
  WNDCLASSA type = {};
  type.lpfnWndProc = countingProgress;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = "sv_counting_progress";
  RegisterClassA(&type);
  // A message-only window: no display is needed.
  HWND window = CreateWindowA("sv_counting_progress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              type.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  const uint32_t mode = commandLineMode;
  commandLineMode = kModeWizard;
  progressWindow = window;
  getMediaSettings().reset();  // no medium: each job ends at once
  ASSERT_EQ(WaitForSingleObject(getJobState().event, 0), DWORD(WAIT_TIMEOUT));

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> ran{0}, refused{0}, finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      WaitForSingleObject(go, INFINITE);
      for (int round = 0; round < kRounds; ++round) {
        if (mediaJobThread(nullptr) == 0)
          ++ran;
        else
          ++refused;
      }
      ++finished;
    });
  }
  SetEvent(go);
  // The jobs' messages are handled here, on the window's thread.
  while (finished.load() < kThreads) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  for (std::thread& thread : threads) thread.join();
  CloseHandle(go);
  progressWindow = nullptr;
  commandLineMode = mode;
  DestroyWindow(window);

  EXPECT_EQ(ran.load() + refused.load(), kThreads * kRounds);
  EXPECT_GE(ran.load(), 1);
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(jobsRunning.load(), 0);
  EXPECT_EQ(WaitForSingleObject(getJobState().event, 0), DWORD(WAIT_TIMEOUT));
}

}  // namespace
