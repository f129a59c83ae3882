/*
 * Counts the program's allocation requests and makes chosen ones fail. The malloc, calloc and
 * realloc wrappers each ask callFails, which consults the shared fault settings and uses up their
 * counters; only a request it lets through reaches the real heap. underHeap and FailingAllocations
 * arm the same globals, so armed sections must not nest: the inner one replaces the faults and
 * disarms the outer.
 */
#include "support/failing_heap.h"

#include <malloc.h>
#include <string.h>

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void* __real_realloc(void* block, size_t n);
void __real_free(void* block);
// What the linker's --wrap options route the runtime's heap functions to.
void* __wrap_malloc(size_t n);
void* __wrap_calloc(size_t count, size_t n);
void* __wrap_realloc(void* block, size_t n);
void __wrap_free(void* block);
}

namespace {

bool g_armed = false;
failing_heap::HeapFaults g_faults;
failing_heap::HeapStats g_stats;

const unsigned char kFreedByte = 0xA5;

// The size must be read and the block overwritten before the real free, while the block is still
// valid.
void scribbleAndFree(void* block) {
  if (!block) return;
  memset(block, kFreedByte, _msize(block));
  __real_free(block);
}

// Counts one request of n bytes and decides whether it fails.
bool callFails(unsigned& calls, int& failuresLeft, size_t n) {
  ++calls;
  if (!g_armed) return false;
  g_stats.lastRequest = n;
  // A success budget overrides the other faults: with 2, two calls pass and bring it to 0, then
  // every later armed call fails here. The default -1 skips both tests.
  if (g_faults.successesBeforeFailing == 0) return true;
  if (g_faults.successesBeforeFailing > 0) {
    --g_faults.successesBeforeFailing;
    return false;
  }
  if (failuresLeft > 0) {
    --failuresLeft;
    return true;
  }
  return n > g_faults.failAbove;
}

}  // namespace

extern "C" void* __wrap_malloc(size_t n) {
  if (callFails(g_stats.mallocCalls, g_faults.failMallocs, n)) return nullptr;
  return __real_malloc(n);
}

extern "C" void* __wrap_calloc(size_t count, size_t n) {
  // An overflowing product counts as SIZE_MAX, not as the small wrapped number that failAbove
  // might let through.
  size_t bytes = count && n > SIZE_MAX / count ? SIZE_MAX : count * n;
  if (callFails(g_stats.callocCalls, g_faults.failMallocs, bytes)) return nullptr;
  return __real_calloc(count, n);
}

extern "C" void* __wrap_realloc(void* block, size_t n) {
  if (callFails(g_stats.reallocCalls, g_faults.failReallocs, n)) return nullptr;
  if (g_armed && g_faults.moveOnRealloc && block && n) {
    void* moved = __real_malloc(n);
    if (!moved) return nullptr;
    size_t old = _msize(block);
    memcpy(moved, block, old < n ? old : n);
    scribbleAndFree(block);
    return moved;
  }
  return __real_realloc(block, n);
}

extern "C" void __wrap_free(void* block) { scribbleAndFree(block); }

namespace failing_heap {

HeapStats underHeap(const HeapFaults& faults, const std::function<void()>& operation) {
  g_faults = faults;
  HeapStats before = g_stats;
  g_stats.lastRequest = 0;
  g_armed = true;
  operation();
  g_armed = false;
  HeapStats seen;
  seen.mallocCalls = g_stats.mallocCalls - before.mallocCalls;
  seen.callocCalls = g_stats.callocCalls - before.callocCalls;
  seen.reallocCalls = g_stats.reallocCalls - before.reallocCalls;
  seen.lastRequest = g_stats.lastRequest;
  return seen;
}

HeapStats counts() { return g_stats; }
void resetCounts() { g_stats = HeapStats(); }

FailingAllocations::FailingAllocations(int successes) {
  g_faults = HeapFaults();
  // A negative value would mean no budget, so it becomes 0 and the first call fails.
  g_faults.successesBeforeFailing = successes < 0 ? 0 : successes;
  g_armed = true;
}

FailingAllocations::~FailingAllocations() { g_armed = false; }

}  // namespace failing_heap
