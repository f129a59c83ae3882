// The stand-in for GetTickCount64 that every program links: the 32-bit tick
// extended to 64 bits (wraps, ticks read late by racing threads), the import
// slot bound at run time, and a timed wait of the thread library through it.
#include <gtest/gtest.h>
#include <stdint.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cmake/xpcompat/tickcount64.h"

// The import slot that tickcount64.cpp defines in kernel32's place.
extern "C" ULONGLONG(WINAPI* importedTickCount64)() __asm__("__imp__GetTickCount64@0");

namespace {

TEST(TickCount64, ExtendsTheTick) {
  struct Case {
    const char* what;
    uint64_t last;
    uint32_t now;
    uint64_t result;  // also the count stored afterwards
  } cases[] = {
      {"unset: the tick as it is", 0, 1000, 1000},
      {"unset, tick in the upper half", 0, 0xF0000000u, 0xF0000000u},
      {"forward", 1000, 1500, 1500},
      {"same tick", 1500, 1500, 1500},
      {"wrap into the high half", 0xFFFFFF00u, 0x100, 0x100000100ull},
      {"forward after a wrap", 0x100000100ull, 0x200, 0x100000200ull},
      {"second wrap", 0x1FFFFFFF0ull, 0x10, 0x200000010ull},
      {"largest step forward", 0x100000000ull, 0x7FFFFFFFu, 0x17FFFFFFFull},
      {"one tick late", 2000, 1999, 2000},
      {"tick read before a wrap that another thread stored", 0x100000010ull, 0xFFFFFFF0u,
       0x100000010ull},
      {"step of exactly 2^31 counts as late", 0x100000000ull, 0x80000000u, 0x100000000ull},
  };
  for (const Case& c : cases) {
    uint64_t last = c.last;
    EXPECT_EQ(extendTickCount(&last, c.now), c.result) << c.what;
    EXPECT_EQ(last, c.result) << c.what;
  }
}

// Eight threads feed rising ticks taken from one shared counter, so each
// thread sees its own ticks rise while others store later ones in between;
// the 32-bit counter wraps on the way. No thread may see the count fall,
// and the final count is the last tick, with the wrap carried.
TEST(TickCount64, StaysMonotonicUnderThreads) {
  const int kThreads = 8, kRounds = 20000;
  const uint32_t start = 0xFFFF0000u;  // wraps after 65,536 ticks
  uint64_t last = start;
  uint32_t source = start;
  bool fell[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t previous = 0;
      for (int i = 0; i < kRounds; ++i) {
        uint32_t now = __atomic_add_fetch(&source, 1, __ATOMIC_SEQ_CST);
        uint64_t count = extendTickCount(&last, now);
        if (count < previous) fell[t] = true;
        previous = count;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_FALSE(fell[t]) << "thread " << t;
  EXPECT_EQ(last, uint64_t(start) + uint64_t(kThreads) * kRounds);
}

// The fallback follows GetTickCount: its low half lies between two readings
// of the system's tick taken around it.
TEST(TickCount64, FallbackFollowsGetTickCount) {
  for (int i = 0; i < 3; ++i) {
    DWORD before = GetTickCount();
    uint64_t count = tickCount64FromTickCount();
    DWORD after = GetTickCount();
    EXPECT_LE(uint32_t(count) - before, after - before);
    Sleep(20);
  }
}

// Where kernel32 has GetTickCount64 (Wine has it), the first call through
// the slot binds the system's function, and the slot holds it afterwards.
TEST(TickCount64, SlotBindsTheSystemFunction) {
  ULONGLONG first = importedTickCount64();
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  FARPROC system = GetProcAddress(kernel, "GetTickCount64");
  ASSERT_NE(system, nullptr) << "this test needs a kernel32 with GetTickCount64";
  EXPECT_EQ(reinterpret_cast<void*>(importedTickCount64), reinterpret_cast<void*>(system));
  ULONGLONG second = importedTickCount64();
  EXPECT_GE(second, first);
  ULONGLONG direct = reinterpret_cast<ULONGLONG(WINAPI*)()>(reinterpret_cast<void*>(system))();
  EXPECT_LE(second, direct);
}

// The thread library's timed waits measure their time through the slot: a
// wait that nobody ends times out after about its time, not at once and not
// never.
TEST(TickCount64, TimedWaitOfTheThreadLibraryTimesOut) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  DWORD before = GetTickCount();
  std::cv_status status = never.wait_for(lock, std::chrono::milliseconds(200));
  DWORD waited = GetTickCount() - before;
  EXPECT_EQ(status, std::cv_status::timeout);
  EXPECT_GE(waited, 150u);
  EXPECT_LT(waited, 5000u);

  before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waited = GetTickCount() - before;
  EXPECT_GE(waited, 80u);
  EXPECT_LT(waited, 5000u);
}

}  // namespace
