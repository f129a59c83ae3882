// Atomic exchange, compare-exchange and the spin lock, alone and under eight
// threads.
#include <gtest/gtest.h>
#include <stdint.h>

#include <thread>
#include <vector>

#include "base/atomic.h"

namespace {

const int kThreads = 8;
const int kRounds = 100000;

template <class F>
void runThreads(F body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& t : threads) t.join();
}

TEST(Atomic, ExchangeReturnsPrevious) {
  const int32_t cases[][2] = {
      {0, 1}, {1, 0}, {-1, 7}, {INT32_MIN, INT32_MAX}, {42, 42}, {INT32_MAX, -5}};
  for (const auto& c : cases) {
    int32_t word = c[0];
    EXPECT_EQ(atomicExchange(&word, c[1]), c[0]);
    EXPECT_EQ(word, c[1]);
  }
}

TEST(Atomic, CompareExchange) {
  struct Case {
    int32_t initial, newValue, expected;
  } cases[] = {
      {0, 1, 0}, {1, 0, 1}, {5, 9, 5}, {-3, 4, -3},   // matches: stores
      {1, 1, 0}, {0, 1, 1}, {5, 9, 6}, {INT32_MIN, 0, INT32_MAX},  // differs: keeps
  };
  for (const Case& c : cases) {
    int32_t word = c.initial;
    EXPECT_EQ(compareExchange(&word, c.newValue, c.expected), c.initial);
    EXPECT_EQ(word, c.initial == c.expected ? c.newValue : c.initial);
  }
}

// Tokens pushed through one word by exchange from eight threads: every token
// put in comes out exactly once, so the sums balance.
TEST(Atomic, ExchangeLosesNothingUnderThreads) {
  int32_t word = 0;
  int64_t sumIn[kThreads] = {}, sumOut[kThreads] = {};
  runThreads([&](int t) {
    for (int i = 1; i <= kRounds; ++i) {
      int32_t token = t * 1000000 + i;
      sumIn[t] += token;
      sumOut[t] += atomicExchange(&word, token);
    }
  });
  int64_t in = 0, out = word;
  for (int t = 0; t < kThreads; ++t) {
    in += sumIn[t];
    out += sumOut[t];
  }
  EXPECT_EQ(in, out);
}

TEST(Atomic, CompareExchangeCountsUnderThreads) {
  int32_t word = 0;
  runThreads([&](int) {
    for (int i = 0; i < kRounds; ++i) {
      int32_t seen = word;
      while (true) {
        int32_t found = compareExchange(&word, seen + 1, seen);
        if (found == seen) break;
        seen = found;
      }
    }
  });
  EXPECT_EQ(word, kThreads * kRounds);
}

TEST(SpinLock, States) {
  SpinLock lock;
  EXPECT_EQ(lock.word, 0);
  spinLockAcquire(lock);
  EXPECT_EQ(lock.word, 1);
  EXPECT_EQ(compareExchange(&lock.word, 1, 0), 1);  // a second taker fails
  spinLockRelease(lock);
  EXPECT_EQ(lock.word, 0);
}

TEST(SpinLock, ExcludesUnderThreads) {
  SpinLock lock;
  volatile int counter = 0;  // plain read-modify-write, only the lock protects it
  runThreads([&](int) {
    for (int i = 0; i < kRounds; ++i) {
      spinLockAcquire(lock);
      int seen = counter;
      counter = seen + 1;
      spinLockRelease(lock);
    }
  });
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(lock.word, 0);
}

TEST(SpinLock, ScopedGuardUnderThreads) {
  SpinLock lock;
  volatile int counter = 0;
  runThreads([&](int) {
    for (int i = 0; i < kRounds; ++i) {
      ScopedSpinLock guard(lock);
      counter = counter + 1;
    }
  });
  EXPECT_EQ(counter, kThreads * kRounds);
}

// Leaves the guarded scope by the path chosen; reports whether the lock was
// held inside.
int leaveScope(SpinLock& lock, int path, bool& heldInside) {
  for (int i = 0; i < 3; ++i) {
    ScopedSpinLock guard(lock);
    heldInside = lock.word == 1;
    if (path == 0) return 1;  // early return
    if (path == 1) break;     // out of the loop
    if (path == 2) continue;  // next iteration, same lock taken again
    if (path == 3) goto out;
  }
out:
  return 0;
}

TEST(SpinLock, ScopedGuardReleasesOnEveryPath) {
  for (int path = 0; path < 5; ++path) {
    SCOPED_TRACE(path);
    SpinLock lock;
    bool heldInside = false;
    leaveScope(lock, path, heldInside);
    EXPECT_TRUE(heldInside);
    EXPECT_EQ(lock.word, 0);
  }
}

}  // namespace
