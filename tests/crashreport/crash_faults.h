// Faults the crash test victims cause on purpose, written so that no check
// of the test build turns them into something else.
#pragma once

namespace crash_faults {

// Divides by zero on the x87 unit with that exception unmasked: the fault
// strikes at the next floating-point wait.
__attribute__((noinline)) inline void floatDivide() {
  unsigned short control = 0x037F & ~0x0004;
  asm volatile("fnclex\n\tfldcw %0\n\tfld1\n\tfldz\n\tfdivrp\n\tfwait" : : "m"(control) : "st");
}

int recurse(int depth);
// Called through a pointer the compiler cannot see through, so that the
// recursion is neither flagged nor folded.
inline int (*volatile recurseAgain)(int) = recurse;
// Recurses until the stack overflows.
__attribute__((noinline)) inline int recurse(int depth) {
  volatile char pad[256];
  pad[0] = char(depth);
  return recurseAgain(depth + 1) + pad[0];
}

}  // namespace crash_faults
