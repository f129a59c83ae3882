// A heap that fails on demand, for tests of allocation-failure paths.
//
// Programs linked with SV_FAILING_HEAP_LINK_OPTIONS (-Wl,--wrap for malloc,
// calloc, realloc and free) route every heap call of the program, the
// libraries' included, through these wrappers. Freed blocks are overwritten,
// so a read through a stale pointer shows. Keep test assertions outside an
// armed section: they may allocate themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace failing_heap {

// What the heap does while a section is armed.
struct HeapFaults {
  int failMallocs = 0;          // the next N malloc and calloc calls fail
  int failReallocs = 0;         // the next N realloc calls fail
  size_t failAbove = SIZE_MAX;  // any request of more bytes fails
  bool moveOnRealloc = false;   // realloc always moves the block
  int successesBeforeFailing = -1;  // >= 0: after that many calls of any kind, all fail
};

// Calls seen by the wrappers (counted whether armed or not).
struct HeapStats {
  unsigned mallocCalls = 0;
  unsigned callocCalls = 0;
  unsigned reallocCalls = 0;
  size_t lastRequest = 0;
};

// Runs operation with the heap armed by faults; returns the calls it made.
HeapStats underHeap(const HeapFaults& faults, const std::function<void()>& operation);

// Calls counted since the last resetCounts().
HeapStats counts();
void resetCounts();

// While alive: the next `successes` heap calls succeed, every later one fails.
class FailingAllocations {
 public:
  explicit FailingAllocations(int successes = 0);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace failing_heap
