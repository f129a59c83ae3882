/*
 * Checks the critical-section helpers against the real Windows functions and against simulated
 * systems that lack some of them. The tests hand a helper either the process-wide wrapper or one
 * of two derived ones, then read the CRITICAL_SECTION fields directly to see what happened.
 * Contention comes from a second thread, which has the lock before the test goes on and is joined
 * before the section is deleted. The last tests drive the CriticalSection class through nested
 * entry and four competing threads.
 */
#include "platform/critsect.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dllapi.h"

namespace {

// Systems that lack part of the critical-section functions.
struct NoTryEnterApi : CWin32CriticalSection {
  // The base constructor has run by now, so only this one pointer is withdrawn and isOk() keeps
  // its result.
  NoTryEnterApi() { TryEnterCriticalSection = nullptr; }
};
struct NoSpinCountApi : CWin32CriticalSection {
  // Only the flag changes; the bound pointers stay, so the helpers must heed ok and not just test
  // a pointer.
  NoSpinCountApi() { ok = false; }
};

// Spin counts carry flags in their top byte on newer releases; a single
// processor ignores the count.
DWORD spinCountOf(const CRITICAL_SECTION& section) {
  // For example, 0x02000FA0 gives 0xFA0, which is 4000.
  return DWORD(section.SpinCount & 0x00FFFFFF);
}
bool spinCountsApply() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1;
}

// OwningThread holds a thread id in a HANDLE-typed field, hence the cast before the comparison.
bool enteredByThisThread(const CRITICAL_SECTION& section) {
  return section.RecursionCount > 0 &&
         DWORD(reinterpret_cast<ULONG_PTR>(section.OwningThread)) == GetCurrentThreadId();
}

// Holds a lock on a thread of its own from construction until release(), or
// for holdMs milliseconds when that is given.
class OtherThreadHolds {
 public:
  OtherThreadHolds(std::function<void()> enter, std::function<void()> leave,
                   DWORD holdMs = INFINITE)
      : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The lambda copies both functions because leave() runs after the constructor's parameters are
    // gone. The thread starts in the body, once both events exist.
    thread_ = std::thread([this, enter, leave, holdMs] {
      enter();
      SetEvent(entered_);
      // A timeout and a signal end the wait alike, so a finite holdMs frees the lock without any
      // call to release().
      WaitForSingleObject(release_, holdMs);
      leave();
    });
    // Without this wait the test could try the lock before the other thread has it.
    WaitForSingleObject(entered_, INFINITE);
  }
  explicit OtherThreadHolds(CRITICAL_SECTION* section, DWORD holdMs = INFINITE)
      : OtherThreadHolds([section] { EnterCriticalSection(section); },
                         [section] { LeaveCriticalSection(section); }, holdMs) {}
  ~OtherThreadHolds() {
    // The thread may still be waiting on release_, so it is joined before the handles are closed.
    release();
    CloseHandle(entered_);
    CloseHandle(release_);
  }
  // Returns only after leave() has run. A second call, such as the destructor's after an explicit
  // release, finds nothing to join.
  void release() {
    SetEvent(release_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  HANDLE entered_;
  HANDLE release_;
  std::thread thread_;
};

TEST(InitCriticalSection, SetsTheSpinCount) {
  ASSERT_TRUE(isSpinCountApiAvailable());
  for (DWORD spinCount : {kDefaultSpinCount, DWORD(1234), DWORD(0)}) {
    SCOPED_TRACE(spinCount);
    CRITICAL_SECTION section;
    EXPECT_EQ(initCriticalSection(&section, spinCount), &section);
    EXPECT_EQ(spinCountOf(section), spinCountsApply() ? spinCount : 0u);
    EXPECT_EQ(section.RecursionCount, 0);
    DeleteCriticalSection(&section);
  }
  EXPECT_EQ(kDefaultSpinCount, 4000u);
}

TEST(InitCriticalSection, FallsBackWithoutTheSpinCountFunctions) {
  const NoSpinCountApi api;
  CRITICAL_SECTION section;
  EXPECT_EQ(initCriticalSection(api, &section, kDefaultSpinCount), &section);
  // The count the system picks by itself is not fixed here, only that it is not the requested
  // 4000.
  EXPECT_NE(spinCountOf(section), kDefaultSpinCount);
  EnterCriticalSection(&section);
  EXPECT_TRUE(enteredByThisThread(section));
  LeaveCriticalSection(&section);
  EXPECT_EQ(setCriticalSectionSpinCount(api, &section, 100), 0u);
  EXPECT_NE(spinCountOf(section), 100u);
  DeleteCriticalSection(&section);
}

TEST(SetCriticalSectionSpinCount, ReturnsThePreviousCount) {
  if (!spinCountsApply()) GTEST_SKIP() << "a single processor keeps spin count 0";
  CRITICAL_SECTION section;
  initCriticalSection(&section, kDefaultSpinCount);
  const struct {
    DWORD set;
    DWORD previous;
  } steps[] = {{100, kDefaultSpinCount}, {0, 100}, {77, 0}};
  // Each expected previous count is the one set a step earlier: 4000, then 100, then 0.
  for (const auto& step : steps) {
    EXPECT_EQ(setCriticalSectionSpinCount(&section, step.set), step.previous);
    EXPECT_EQ(spinCountOf(section), step.set);
  }
  DeleteCriticalSection(&section);
}

TEST(TryEnterCriticalSection, AvailabilityFollowsTheSystem) {
  EXPECT_TRUE(hasTryEnterCriticalSection());
  EXPECT_TRUE(hasTryEnterCriticalSection(getCriticalSectionApi()));
  EXPECT_FALSE(hasTryEnterCriticalSection(NoTryEnterApi()));
  EXPECT_FALSE(hasTryEnterCriticalSection(NoSpinCountApi()));
  EXPECT_TRUE(NoTryEnterApi().isOk());
}

TEST(TryEnterCriticalSection, EntersOnlyAFreeSectionOrWaitsWhenAsked) {
  const CWin32CriticalSection& system = getCriticalSectionApi();
  const NoTryEnterApi noTryEnter;
  const NoSpinCountApi noSpinCount;
  enum class Holder { none, untilReleased, briefly };
  struct Case {
    const char* name;
    const CWin32CriticalSection* api;
    bool wait;
    Holder holder;
    bool result;
  };
  const Case cases[] = {
      {"free", &system, false, Holder::none, true},
      {"free, wait flag", &system, true, Holder::none, true},
      {"held", &system, false, Holder::untilReleased, false},
      {"held, wait flag does not wait", &system, true, Holder::untilReleased, false},
      {"no TryEnter: free", &noTryEnter, false, Holder::none, false},
      {"no TryEnter: held", &noTryEnter, false, Holder::untilReleased, false},
      {"no TryEnter: free, wait flag", &noTryEnter, true, Holder::none, true},
      {"no TryEnter: held, wait flag waits", &noTryEnter, true, Holder::briefly, true},
      {"no spin count functions: free", &noSpinCount, false, Holder::none, false},
      {"no spin count functions: free, wait flag", &noSpinCount, true, Holder::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRITICAL_SECTION section;
    initCriticalSection(&section, kDefaultSpinCount);
    {
      std::unique_ptr<OtherThreadHolds> holder;
      // An untilReleased holder lets go only when this block ends, so it suits rows that must not
      // wait; a waiting call would hang. The brief holder leaves after 50 ms, which lets the
      // waiting row get in.
      if (c.holder != Holder::none) {
        holder = std::make_unique<OtherThreadHolds>(
            &section, c.holder == Holder::briefly ? DWORD(50) : INFINITE);
      }
      EXPECT_EQ(tryEnterCriticalSection(*c.api, &section, c.wait), c.result);
      EXPECT_EQ(enteredByThisThread(section), c.result);
      if (c.result) LeaveCriticalSection(&section);
    }
    // Once the other thread has left, the section is free again.
    EXPECT_EQ(section.RecursionCount, 0);
    DeleteCriticalSection(&section);
  }
}

TEST(TryEnterCriticalSection, ProcessWideFormUsesTheSystem) {
  CRITICAL_SECTION section;
  initCriticalSection(&section, kDefaultSpinCount);
  {
    OtherThreadHolds holder(&section);
    EXPECT_FALSE(tryEnterCriticalSection(&section, true));
  }
  EXPECT_TRUE(tryEnterCriticalSection(&section, false));
  EXPECT_TRUE(enteredByThisThread(section));
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, IsEnteredWhileAnyThreadHoldsIt) {
  CriticalSection section;
  EXPECT_FALSE(section.isEntered());
  section.enter();
  EXPECT_TRUE(section.isEntered());
  section.enter();
  section.leave();
  EXPECT_TRUE(section.isEntered());
  section.leave();
  EXPECT_FALSE(section.isEntered());
  {
    // The lambdas refer to section, which is declared outside this block and so outlives the
    // holder.
    OtherThreadHolds holder([&] { section.enter(); }, [&] { section.leave(); });
    EXPECT_TRUE(section.isEntered());
    holder.release();
    EXPECT_FALSE(section.isEntered());
  }
}

TEST(CriticalSection, ExcludesOtherThreads) {
  auto* section = new CriticalSection;
  int64_t counter = 0;
  std::thread threads[4];
  for (std::thread& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 20000; ++i) {
        section->enter();
        // A read and a later write: lost updates show without exclusion.
        const int64_t seen = counter;
        // Gives up the time slice between read and write, at i = 0, 256, 512 and so on, to make an
        // overlap likely if the lock fails to exclude.
        if ((i & 255) == 0) Sleep(0);
        counter = seen + 1;
        section->leave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
  EXPECT_FALSE(section->isEntered());
  delete section;
}

}  // namespace
