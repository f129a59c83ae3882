/*
 * Exercises the wrappers for threads, semaphores, events, event sets and a condition wait against
 * the real system, with short or zero time-outs where a wait is meant to fail. Waits answer with
 * one set of codes: 0 for signalled, 1 for timed out and 3 for failed. Thread routines report
 * through records on the test's stack or through atomics, so a test joins the thread before it
 * reads plain fields. The condition wait tests also follow the waiting and free counts to see
 * where its nodes go.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// Result codes

TEST(WaitResultCode, MapsSystemResults) {
  struct Case {
    DWORD system;
    int expected;
  };
  // Only the exact values for signalled and timed out have codes of their own. WAIT_OBJECT_0 + 1
  // would mean a second handle, which a wait on one object cannot report, so it counts as a
  // failure like the abandoned results.
  const Case cases[] = {
      {WAIT_OBJECT_0, 0},      {WAIT_TIMEOUT, 1},       {WAIT_FAILED, 3},
      {WAIT_ABANDONED_0, 3},   {WAIT_OBJECT_0 + 1, 3},  {WAIT_IO_COMPLETION, 3},
      {WAIT_ABANDONED_0 + 5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waitResultCode(c.system), c.expected) << "system result " << c.system;
  }
  // The documented value of WAIT_TIMEOUT, independent of the header.
  EXPECT_EQ(waitResultCode(258), 1);
}

// ---------------------------------------------------------------------------
// Thread

// What the start hook and the routine saw, in the order they ran.
std::atomic<int> g_sequence{0};
std::atomic<DWORD> g_hookThread{0};
// Stays -1 until the hook has run, which no ticket from g_sequence can equal.
std::atomic<int> g_hookStep{-1};
std::atomic<int> g_hookRuns{0};

// Takes the next ticket from g_sequence, so a lower step means an earlier run. The run counter is
// raised last: whoever sees it above 0 also finds the thread id and the step stored.
void recordingHook() {
  g_hookThread = GetCurrentThreadId();
  g_hookStep = g_sequence++;
  ++g_hookRuns;
}

// The fields are plain because only the new thread writes them and the test reads them after the
// join.
struct RoutineSeen {
  DWORD thread = 0;
  int step = -1;
  bool hookAlreadyRan = false;
};

unsigned __stdcall recordingRoutine(void* argument) {
  auto* seen = static_cast<RoutineSeen*>(argument);
  seen->thread = GetCurrentThreadId();
  seen->hookAlreadyRan = g_hookRuns.load() > 0;
  seen->step = g_sequence++;
  return 42;
}

// The counters and the hook are global to the process. Resetting them makes the first ticket 0 in
// each test, and TearDown removes the hook even after a failed assertion, so that it does not run
// on threads of later tests.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sequence = 0;
    g_hookThread = 0;
    g_hookStep = -1;
    g_hookRuns = 0;
  }
  void TearDown() override { setThreadStartHook(nullptr); }
};

TEST_F(ThreadTest, StartHookRunsOnTheNewThreadBeforeTheRoutine) {
  setThreadStartHook(recordingHook);
  EXPECT_EQ(threadStartHook(), &recordingHook);
  RoutineSeen seen;
  Thread thread;
  ASSERT_TRUE(thread.start(recordingRoutine, &seen, 0));
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(g_hookRuns.load(), 1);
  EXPECT_NE(g_hookThread.load(), GetCurrentThreadId());
  EXPECT_EQ(g_hookThread.load(), seen.thread);
  EXPECT_EQ(seen.thread, thread.id());
  EXPECT_TRUE(seen.hookAlreadyRan);
  // The hook draws ticket 0 and the routine ticket 1.
  EXPECT_LT(g_hookStep.load(), seen.step);
  EXPECT_EQ(thread.exitCode(), 42u);
}

TEST_F(ThreadTest, WithoutHookOnlyTheRoutineRuns) {
  RoutineSeen seen;
  Thread thread;
  ASSERT_TRUE(thread.start(recordingRoutine, &seen, 64 * 1024));
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(g_hookRuns.load(), 0);
  // With no hook to draw the first ticket, the routine gets 0 itself.
  EXPECT_EQ(seen.step, 0);
  EXPECT_EQ(seen.thread, thread.id());
  EXPECT_EQ(thread.exitCode(), 42u);
}

TEST_F(ThreadTest, StartRefusesASecondThreadAndANullRoutine) {
  RoutineSeen seen;
  Thread thread;
  EXPECT_FALSE(thread.start(nullptr, nullptr, 0));
  EXPECT_FALSE(thread.valid());
  ASSERT_TRUE(thread.start(recordingRoutine, &seen, 0));
  HANDLE first = thread.handle();
  EXPECT_FALSE(thread.start(recordingRoutine, &seen, 0));
  // The refused start must leave the running thread's handle in place, or that thread could no
  // longer be joined.
  EXPECT_EQ(thread.handle(), first);
  EXPECT_TRUE(thread.join());
}

// The exit code travels in the pointer value itself. There is no return statement because
// exitCurrentThread ends the thread at that point.
unsigned __stdcall exitsEarly(void* argument) {
  exitCurrentThread(static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument)));
}

TEST_F(ThreadTest, ExitCodeComesFromTheThreadExit) {
  Thread thread;
  ASSERT_TRUE(thread.start(exitsEarly, reinterpret_cast<void*>(uintptr_t(0x1234)), 0));
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(thread.exitCode(), 0x1234u);
}

// The limit of 30 seconds lets the thread end even if a test stops before setting the event. It
// returns 5 in both cases, so the exit code does not tell which one happened.
unsigned __stdcall waitsForEvent(void* argument) {
  WaitForSingleObject(static_cast<HANDLE>(argument), 30000);
  return 5;
}

// Spins in its own code until told to stop; says when it runs.
struct Spinner {
  volatile LONG running = 0;
  volatile LONG stop = 0;
};

unsigned __stdcall spinsUntilStopped(void* argument) {
  Spinner& spinner = *static_cast<Spinner*>(argument);
  InterlockedExchange(&spinner.running, 1);
  // The flag is volatile, so it is read again on each pass. The loop makes no system call, so a
  // termination finds the thread in its own code.
  while (!spinner.stop) {
  }
  return 5;
}

TEST_F(ThreadTest, RunningThreadReportsStillActiveAndTerminateSetsTheExitCode) {
  Spinner spinner;
  Thread thread;
  ASSERT_TRUE(thread.start(spinsUntilStopped, &spinner, 0));
  // Ended only once it runs its own code: a thread cut off while the
  // system still starts it can take the system's locks with it (Wine's
  // own process then fails now and then).
  for (int i = 0; i < 10000 && !spinner.running; ++i) Sleep(1);
  ASSERT_TRUE(spinner.running);
  // Windows reports this value, 259, as the exit code of a thread that has not ended.
  EXPECT_EQ(thread.exitCode(), uint32_t(STILL_ACTIVE));
  EXPECT_TRUE(thread.terminate(77));
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(thread.exitCode(), 77u);
  // The thread ended by the termination, not by its own return of 5.
  EXPECT_EQ(WaitForSingleObject(thread.handle(), 0), WAIT_OBJECT_0);
}

TEST_F(ThreadTest, WithoutHandleEveryOperationFails) {
  Thread thread;
  EXPECT_FALSE(thread.valid());
  EXPECT_FALSE(thread.join());
  EXPECT_FALSE(thread.terminate(1));
  EXPECT_EQ(thread.exitCode(), 0u);
  // As an int this is -2147483647, far outside the thread priorities, so it cannot be taken for
  // one.
  EXPECT_EQ(thread.priority(), int(0x80000001u));
  EXPECT_EQ(thread.setPriority(THREAD_PRIORITY_HIGHEST), int(0x80000001u));
  EXPECT_EQ(thread.waitWithMessagePump(), 3);
}

TEST_F(ThreadTest, DuplicateSharesTheIdAndOutlivesTheOriginal) {
  Event go;
  ASSERT_TRUE(go.create(true, false));
  Thread original;
  // The event holds the thread in its routine, so ids and handles are compared while it is still
  // running.
  ASSERT_TRUE(original.start(waitsForEvent, go.handle(), 0));
  Thread copy;
  ASSERT_TRUE(copy.duplicateFrom(original));
  EXPECT_TRUE(copy.sameThread(original));
  EXPECT_EQ(copy.id(), original.id());
  // Two handles to one thread: closing the first leaves the second usable for the join and the
  // exit code.
  EXPECT_NE(copy.handle(), original.handle());
  original.close();
  EXPECT_FALSE(original.valid());
  EXPECT_EQ(original.id(), 0u);
  go.set();
  ASSERT_TRUE(copy.join());
  EXPECT_EQ(copy.exitCode(), 5u);

  Thread none;
  Thread target;
  EXPECT_FALSE(target.duplicateFrom(none));
}

TEST_F(ThreadTest, AttachDescribesTheCallingThread) {
  Thread self;
  self.attachCurrent(true);
  EXPECT_TRUE(self.valid());
  // GetCurrentThread returns a constant that means whichever thread uses it, so this record
  // describes the test's thread only when used on that thread.
  EXPECT_EQ(self.handle(), GetCurrentThread());
  EXPECT_EQ(self.id(), GetCurrentThreadId());
  EXPECT_EQ(self.priority(), GetThreadPriority(GetCurrentThread()));

  Thread idOnly;
  idOnly.attachCurrent(false);
  EXPECT_FALSE(idOnly.valid());
  EXPECT_EQ(idOnly.id(), GetCurrentThreadId());
  // One side has no handle here, so the match has to rest on the ids.
  EXPECT_TRUE(idOnly.sameThread(self));
  // Closing forgets the pseudo-handle without closing it: the thread still
  // answers through it.
  self.close();
  EXPECT_NE(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ERROR_RETURN);
}

TEST_F(ThreadTest, SetPriorityReturnsTheValueReadBack) {
  Event go;
  ASSERT_TRUE(go.create(true, false));
  Thread thread;
  ASSERT_TRUE(thread.start(waitsForEvent, go.handle(), 0));
  // Each priority differs from the one before it, so a call that changed nothing would read back
  // the wrong value.
  for (int priority : {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST,
                       THREAD_PRIORITY_NORMAL}) {
    EXPECT_EQ(thread.setPriority(priority), priority);
    EXPECT_EQ(GetThreadPriority(thread.handle()), priority);
  }
  go.set();
  EXPECT_TRUE(thread.join());
}

// Posts messages to a window of the waiting thread and ends only when each
// one was answered, which needs the waiting thread to dispatch them.
struct PumpCase {
  HWND window;
  HANDLE answered;
  int messages;
};
std::atomic<int> g_dispatched{0};

// Runs on the thread that owns the window, once that thread dispatches the message. The event to
// answer with comes in lParam. Everything else goes to the default procedure, which window
// creation depends on.
LRESULT CALLBACK countingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_dispatched;
    SetEvent(reinterpret_cast<HANDLE>(lParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

unsigned __stdcall postsAndWaitsForAnswers(void* argument) {
  auto* job = static_cast<PumpCase*>(argument);
  for (int i = 0; i < job->messages; ++i) {
    PostMessageW(job->window, WM_APP, 0, reinterpret_cast<LPARAM>(job->answered));
    // If the waiting thread dispatches nothing, this gives up after 10 seconds and the exit code
    // becomes 1 instead of 0.
    if (WaitForSingleObject(job->answered, 10000) != WAIT_OBJECT_0) return 1;
  }
  return 0;
}

TEST_F(ThreadTest, WaitWithMessagePumpDispatchesWhileWaiting) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = countingWindow;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"sv_threads_pump_test";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  // A message-only window, never shown. Its messages go to the queue of the thread that creates
  // it, which is the one that later waits with the pump.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  Event answered;
  // Auto-reset, so each answer releases exactly one wait and the next message needs an answer of
  // its own.
  ASSERT_TRUE(answered.create(false, false));
  PumpCase job{window, answered.handle(), 5};
  g_dispatched = 0;
  Thread thread;
  ASSERT_TRUE(thread.start(postsAndWaitsForAnswers, &job, 0));
  EXPECT_EQ(thread.waitWithMessagePump(), 0);
  EXPECT_EQ(thread.exitCode(), 0u);
  EXPECT_EQ(g_dispatched.load(), 5);
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(window);
  UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

TEST(YieldThread, ReturnsTrue) { EXPECT_TRUE(yieldThread()); }

// ---------------------------------------------------------------------------
// Semaphore and Event

TEST(Semaphore, MaximumIsTwoToTheTwentySevenMinusOne) {
  const LONG expected = (LONG(1) << 27) - 1;
  EXPECT_EQ(kSemaphoreMaximum, expected);
  EXPECT_EQ(kSemaphoreMaximum, 134217727);
  Semaphore full;
  // The semaphore starts with its count at the maximum, so there is no room for even one release.
  // The wait below takes one, which makes room for exactly one.
  ASSERT_TRUE(full.create(expected));
  EXPECT_FALSE(full.release(1));
  EXPECT_EQ(full.wait(0), 0);
  EXPECT_TRUE(full.release(1));
  EXPECT_FALSE(full.release(1));

  Semaphore tooMany;
  EXPECT_FALSE(tooMany.create(expected + 1));
  EXPECT_FALSE(tooMany.valid());
}

TEST(Semaphore, CountsReleasesAndWaits) {
  Semaphore semaphore;
  ASSERT_TRUE(semaphore.create(0));
  EXPECT_EQ(semaphore.wait(0), 1);
  EXPECT_TRUE(semaphore.release(2));
  EXPECT_EQ(semaphore.wait(0), 0);
  EXPECT_EQ(semaphore.wait(0), 0);
  EXPECT_EQ(semaphore.wait(10), 1);
  semaphore.close();
  EXPECT_FALSE(semaphore.release(1));
  // A closed semaphore answers 3, not the 1 of a time-out, so a caller can tell a missing object
  // from an empty one.
  EXPECT_EQ(semaphore.wait(0), 3);
}

TEST(Event, ManualAndAutoReset) {
  struct Case {
    bool manual;
    bool initiallySet;
    int firstWait;
    int secondWait;
  };
  // The third row tells the two kinds apart: an auto-reset event is consumed by the first wait, so
  // the second times out, while a manual one stays set for both.
  const Case cases[] = {
      {true, true, 0, 0},
      {true, false, 1, 1},
      {false, true, 0, 1},
      {false, false, 1, 1},
  };
  for (const Case& c : cases) {
    Event event;
    ASSERT_TRUE(event.create(c.manual, c.initiallySet));
    EXPECT_EQ(event.wait(0), c.firstWait) << c.manual << c.initiallySet;
    EXPECT_EQ(event.wait(0), c.secondWait) << c.manual << c.initiallySet;
    EXPECT_TRUE(event.set());
    EXPECT_EQ(event.wait(0), 0);
    EXPECT_TRUE(event.reset());
    EXPECT_EQ(event.wait(0), 1);
    // Without a waiter a pulse leaves the event unset.
    EXPECT_TRUE(event.pulse());
    EXPECT_EQ(event.wait(0), 1);
  }
}

TEST(Event, WithoutHandleEveryOperationFails) {
  Event event;
  EXPECT_FALSE(event.set());
  EXPECT_FALSE(event.reset());
  EXPECT_FALSE(event.pulse());
  EXPECT_EQ(event.wait(0), 3);
}

// ---------------------------------------------------------------------------
// EventSet

TEST(EventSet, FortyRequestedMakeThirtyTwo) {
  // The request is cut to 32, one event for each bit of the uint32_t wait mask. Index 31 is
  // therefore the last one accepted.
  EventSet set(40, true, 0);
  EXPECT_EQ(set.count(), 32u);
  EXPECT_TRUE(set.set(31));
  EXPECT_FALSE(set.set(32));
  EXPECT_FALSE(set.reset(32));
  EXPECT_FALSE(set.pulse(40));
  uint32_t index = 99;
  EXPECT_EQ(set.wait(0xFFFFFFFFu, false, 0, &index), 0);
  EXPECT_EQ(index, 31u);
}

TEST(EventSet, InitialBitsAndWaits) {
  EventSet set(8, true, (1u << 2) | (1u << 5));
  ASSERT_EQ(set.count(), 8u);
  struct Case {
    uint32_t mask;
    bool all;
    int result;
    uint32_t index;  // checked when result is 0
  };
  const Case cases[] = {
      {1u << 5, false, 0, 5},
      {(1u << 5) | (1u << 2), false, 0, 2},  // the first in index order
      {(1u << 5) | (1u << 2), true, 0, 2},
      {(1u << 1) | (1u << 3), false, 1, 0},
      {(1u << 2) | (1u << 3), true, 1, 0},
      {1u << 9, false, 3, 0},  // beyond the count: nothing selected
      {0, false, 3, 0},
  };
  for (const Case& c : cases) {
    // 99 is no valid index, so finding it unchanged shows that a wait which did not succeed leaves
    // the output alone.
    uint32_t index = 99;
    EXPECT_EQ(set.wait(c.mask, c.all, 0, &index), c.result) << std::hex << c.mask;
    if (c.result == 0) {
      EXPECT_EQ(index, c.index) << std::hex << c.mask;
    } else {
      EXPECT_EQ(index, 99u) << std::hex << c.mask;
    }
  }
  EXPECT_TRUE(set.reset(2));
  uint32_t index = 0;
  // Event 5 is the second of the two selected. The expected 5 shows that the bit number is
  // reported and not the position, 1, among the events waited for.
  EXPECT_EQ(set.wait((1u << 2) | (1u << 5), false, 0, &index), 0);
  EXPECT_EQ(index, 5u);
}

TEST(EventSet, AutoResetEventsAreConsumed) {
  EventSet set(3, false, 1u << 1);
  EXPECT_EQ(set.wait(1u << 1, false, 0, nullptr), 0);
  EXPECT_EQ(set.wait(1u << 1, false, 0, nullptr), 1);
  EXPECT_TRUE(set.set(0));
  uint32_t index = 9;
  // Mask 7 selects events 0 to 2. Event 1 was consumed above, so only event 0 can answer, and that
  // wait consumes it too.
  EXPECT_EQ(set.wait(7, false, 0, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(set.wait(7, false, 0, &index), 1);
}

TEST(EventSet, DestroyClosesEverything) {
  EventSet set(4, true, 0xF);
  set.destroy();
  EXPECT_EQ(set.count(), 0u);
  EXPECT_FALSE(set.set(0));
  EXPECT_EQ(set.wait(0xF, false, 0, nullptr), 3);
}

// ---------------------------------------------------------------------------
// ConditionWait

// Polls until pred holds or about five seconds pass.
// A step of busy waiting the compiler cannot drop.
std::atomic<int> g_spin{0};
void yieldSpin() { g_spin.fetch_add(1, std::memory_order_relaxed); }

// The predicate is tried once more after the last sleep, so a change during that sleep still
// counts. It runs on the calling thread and may be called thousands of times.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    Sleep(1);
  }
  return pred();
}

TEST(ConditionWait, NotifyWithoutWaitersIsNotKept) {
  ConditionWait condition;
  condition.notify(false);
  condition.notify(true);
  EnterCriticalSection(condition.userSection());
  DWORD before = GetTickCount();
  EXPECT_EQ(condition.wait(50), 1);
  // The bound is 10 ms under the time-out because GetTickCount advances in coarse steps. The
  // unsigned difference stays right even if the counter wraps in between.
  EXPECT_GE(GetTickCount() - before, 40u);
  LeaveCriticalSection(condition.userSection());
  EXPECT_EQ(condition.waitingCount(), 0u);
  // The wait took a node for its time in the queue and gave it back, so one is free afterwards.
  EXPECT_EQ(condition.freeCount(), 1u);
}

// One thread that waits once on the condition. The result stays -1 until the wait has returned,
// which is how tests see that it is still blocked. The thread has to be joined before the record
// goes, as destroying a joinable std::thread ends the program.
struct Waiter {
  Waiter(ConditionWait* waitOn, DWORD timeOut) : condition(waitOn), milliseconds(timeOut) {}

  ConditionWait* condition;
  DWORD milliseconds;
  std::atomic<int> result{-1};
  std::atomic<bool> started{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      // The wait expects its caller to hold the user's section, which it gives up while blocked
      // and holds again on return.
      EnterCriticalSection(condition->userSection());
      started = true;
      result = condition->wait(milliseconds);
      LeaveCriticalSection(condition->userSection());
    });
  }
};

TEST(ConditionWait, NotifyOneWakesTheFirstWaiter) {
  ConditionWait condition;
  Waiter first{&condition, 20000};
  Waiter second{&condition, 20000};
  first.start();
  // The first waiter must be queued before the second starts, or the order of waking could not be
  // predicted.
  ASSERT_TRUE(eventually([&] { return condition.waitingCount() == 1; }));
  second.start();
  ASSERT_TRUE(eventually([&] { return condition.waitingCount() == 2; }));

  condition.notify(false);
  first.thread.join();
  EXPECT_EQ(first.result.load(), 0);
  // Gives a second waiter woken by mistake the time to show it.
  Sleep(50);
  EXPECT_EQ(second.result.load(), -1);
  EXPECT_EQ(condition.waitingCount(), 1u);

  condition.notify(false);
  second.thread.join();
  EXPECT_EQ(second.result.load(), 0);
  EXPECT_EQ(condition.waitingCount(), 0u);
  // Both waited at the same time, so each needed a node of its own.
  EXPECT_EQ(condition.freeCount(), 2u);
}

TEST(ConditionWait, NotifyAllWakesEveryWaiter) {
  ConditionWait condition;
  Waiter waiters[3] = {{&condition, 20000}, {&condition, 20000}, {&condition, 20000}};
  for (Waiter& waiter : waiters) waiter.start();
  ASSERT_TRUE(eventually([&] { return condition.waitingCount() == 3; }));
  condition.notify(true);
  for (Waiter& waiter : waiters) {
    waiter.thread.join();
    EXPECT_EQ(waiter.result.load(), 0);
  }
  EXPECT_EQ(condition.freeCount(), 3u);
}

TEST(ConditionWait, WaiterGivesUpTheUserSectionWhileWaiting) {
  ConditionWait condition;
  Waiter waiter{&condition, 20000};
  waiter.start();
  ASSERT_TRUE(eventually([&] { return condition.waitingCount() == 1; }));
  // Entered here only because the waiter left it.
  EXPECT_TRUE(TryEnterCriticalSection(condition.userSection()));
  // Sent while this thread holds the section, so the woken waiter is stuck between its wake-up and
  // its return.
  condition.notify(false);
  Sleep(50);
  // Woken, but it cannot return before it has the section back.
  EXPECT_EQ(waiter.result.load(), -1);
  LeaveCriticalSection(condition.userSection());
  waiter.thread.join();
  EXPECT_EQ(waiter.result.load(), 0);
}

// The waiter times out and is held off the user's section while the notify
// reaches its node; the node goes back to the free list with its event set
// unless the late notification is consumed.
TEST(ConditionWait, NotificationAfterTimeOutIsNotLeftForTheNextWaiter) {
  ConditionWait condition;
  // Long enough to be seen waiting on a loaded machine, short beside the hold.
  Waiter waiter{&condition, 1500};
  waiter.start();
  ASSERT_TRUE(eventually([&] { return condition.waitingCount() == 1; }));
  EnterCriticalSection(condition.userSection());
  Sleep(3000);  // well past the waiter's time-out
  // The time-out has passed, but the waiter is still counted: it needs the section held here
  // before it can go on.
  EXPECT_EQ(condition.waitingCount(), 1u);
  condition.notify(false);
  LeaveCriticalSection(condition.userSection());
  waiter.thread.join();
  // The notifier counted it as woken, so it reports the wake-up.
  EXPECT_EQ(waiter.result.load(), 0);
  EXPECT_EQ(condition.freeCount(), 1u);

  EnterCriticalSection(condition.userSection());
  DWORD before = GetTickCount();
  // This wait can reuse the freed node. A signal left in its event would end the wait at once with
  // 0, instead of 1 after about 60 ms.
  EXPECT_EQ(condition.wait(60), 1);
  EXPECT_GE(GetTickCount() - before, 50u);
  LeaveCriticalSection(condition.userSection());
}

TEST(ConditionWait, TimeOutRaceLeavesNoStaleWakeUp) {
  ConditionWait condition;
  int stale = 0;
  int woken = 0;
  int timedOut = 0;
  const int iterations = 400;
  for (int i = 0; i < iterations; ++i) {
    Waiter waiter{&condition, 2};
    waiter.start();
    ASSERT_TRUE(eventually([&] { return waiter.started.load(); }));
    // Vary the moment of the notify around the waiter's time-out.
    for (int spin = 0; spin < (i % 16) * 20000; ++spin) yieldSpin();
    // Every third round also sleeps 0 to 3 ms, on both sides of the 2 ms time-out: round 12 sleeps
    // 0, round 6 sleeps 2 and round 3 sleeps 3.
    if (i % 3 == 0) Sleep(i % 4);
    // Whether this reaches the waiter is left open. If it comes too early or too late it finds
    // nobody and is lost, and the waiter reports a time-out.
    condition.notify(false);
    waiter.thread.join();
    if (waiter.result.load() == 0) ++woken;
    if (waiter.result.load() == 1) ++timedOut;

    EnterCriticalSection(condition.userSection());
    // Nobody notifies at this point, so a wait of 0 ms has to time out. Any other result means a
    // signal was left over from the round before.
    if (condition.wait(0) != 1) ++stale;
    LeaveCriticalSection(condition.userSection());
  }
  EXPECT_EQ(stale, 0);
  // Each round has to end in a wake-up or a time-out; a failed wait, code 3, would leave the sum
  // short of 400.
  EXPECT_EQ(woken + timedOut, iterations);
  ::testing::Test::RecordProperty("woken", woken);
  ::testing::Test::RecordProperty("timed_out", timedOut);
  printf("time-out race: %d woken, %d timed out, %d stale\n", woken, timedOut, stale);
}

}  // namespace
