// 32-bit atomic exchange operations and the spin lock built on them.
// Every change is one locked instruction with full ordering, so data written
// while holding a SpinLock is visible to the next holder.
#pragma once

#include <stdint.h>

// Stores value into *word and returns the previous content. A compare-exchange
// loop that retries with the freshly read content until it succeeds.
inline int32_t atomicExchange(int32_t* word, int32_t value) {
  int32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(word, &seen, value, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
    // seen now holds the current content; try again with it.
  }
  return seen;
}

// Stores newValue into *word only when it equals expected. Returns the content
// found, which equals expected exactly when the store happened.
inline int32_t compareExchange(int32_t* word, int32_t newValue, int32_t expected) {
  int32_t seen = expected;
  __atomic_compare_exchange_n(word, &seen, newValue, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return seen;
}

// A busy-waiting lock of one word: 0 free, 1 held. It never pauses or yields,
// so it guards short sections only, and it is not recursive: a thread must not
// acquire a lock it already holds.
struct SpinLock {
  int32_t word;
  SpinLock() : word(0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
};

inline void spinLockAcquire(SpinLock& lock) {
  while (compareExchange(&lock.word, 1, 0) != 0) {
  }
}

inline void spinLockRelease(SpinLock& lock) { atomicExchange(&lock.word, 0); }

// Holds a SpinLock for the lifetime of the guard.
class ScopedSpinLock {
 public:
  explicit ScopedSpinLock(SpinLock& lock) : lock_(&lock) { spinLockAcquire(lock); }
  ~ScopedSpinLock() { spinLockRelease(*lock_); }
  ScopedSpinLock(const ScopedSpinLock&) = delete;
  ScopedSpinLock& operator=(const ScopedSpinLock&) = delete;

 private:
  SpinLock* lock_;
};
