// Counts the calls that reach malloc, calloc and realloc and makes them
// fail on demand. Works in test programs linked with -Wl,--wrap for each
// of them (see malloc_fault.cmake), which routes every call of the
// program, the base library's included, through these counters.
#pragma once

namespace malloc_fault {

struct Counts {
  int malloc = 0;
  int calloc = 0;
  int realloc = 0;
};

// Calls counted since the last resetCounts().
Counts counts();
void resetCounts();

// While alive: the next `successes` calls succeed, every later one fails.
// Keep test assertions outside its lifetime: they may allocate themselves.
class FailingAllocations {
public:
  explicit FailingAllocations(int successes = 0);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace malloc_fault
