/*
 * Takes the place of the C allocation functions. Each wrapper raises its own counter, failed calls
 * included, then asks shouldFail whether to return null or forward to the __real_ function.
 * FailingAllocations arms that shared decision while it lives.
 */
#include "malloc_fault.h"

#include <cstddef>

extern "C" void* __real_malloc(size_t bytes);
extern "C" void* __real_calloc(size_t count, size_t bytes);
extern "C" void* __real_realloc(void* block, size_t bytes);

namespace {

malloc_fault::Counts g_counts;
bool g_armed = false;
int g_successesLeft = 0;

// Unarmed calls leave g_successesLeft alone. Armed with 2, calls one and two pass and the third
// fails.
bool shouldFail() {
  if (!g_armed) return false;
  if (g_successesLeft > 0) {
    --g_successesLeft;
    return false;
  }
  return true;
}

}  // namespace

extern "C" void* __wrap_malloc(size_t bytes) {
  ++g_counts.malloc;
  return shouldFail() ? nullptr : __real_malloc(bytes);
}

extern "C" void* __wrap_calloc(size_t count, size_t bytes) {
  ++g_counts.calloc;
  return shouldFail() ? nullptr : __real_calloc(count, bytes);
}

extern "C" void* __wrap_realloc(void* block, size_t bytes) {
  ++g_counts.realloc;
  return shouldFail() ? nullptr : __real_realloc(block, bytes);
}

namespace malloc_fault {

Counts counts() { return g_counts; }
void resetCounts() { g_counts = Counts(); }

FailingAllocations::FailingAllocations(int successes) {
  g_successesLeft = successes;
  g_armed = true;
}

FailingAllocations::~FailingAllocations() { g_armed = false; }

}  // namespace malloc_fault
