#include "crashreport/guard.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <float.h>

namespace {

// The head of the calling thread's exception registration chain, read from
// the thread's information block (found through its self pointer) rather
// than through the guard.
__attribute__((noinline)) void* exceptionListHead() {
  NT_TIB* tib;
  asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
  return tib->ExceptionList;
}

// Guarded functions. Faults are made in assembly so that neither the
// compiler nor the undefined-behaviour checks of the test build turn them
// into something else.
intptr_t readNoAccessPage(void* context) {
  volatile int* page = static_cast<volatile int*>(context);
  return *page;
}

intptr_t writeLowAddress(void*) {
  asm volatile("movl $1, 0x10" ::: "memory");
  return 1;
}

intptr_t executeIllegalInstruction(void*) {
  asm volatile("ud2");
  return 1;
}

intptr_t divideByZero(void*) {
  unsigned quotient;
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\txorl %%edx, %%edx\n\tdivl %%ecx"
               : "=a"(quotient) : : "ecx", "edx");
  return quotient;
}

intptr_t raiseOwnCode(void*) {
  RaiseException(0xE0474B54, 0, 0, nullptr);
  return 1;
}

intptr_t hitBreakpoint(void*) {
  asm volatile("int3");
  return 1;
}

// x87 division by zero with the zero-divide exception unmasked: the fault is
// delivered at the next waiting floating-point instruction.
intptr_t unmaskedFloatDivide(void*) {
  unsigned short control;
  asm volatile("fnstcw %0" : "=m"(control));
  unsigned short unmasked = control & ~0x0004;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(unmasked));
  asm volatile("fld1\n\tfldz\n\tfdivrp\n\tfwait\n\tfstp %%st(0)" ::: "st");
  asm volatile("fldcw %0" : : "m"(control));
  return 1;
}

struct FaultCase {
  const char* name;
  GuardedFunction function;
  DWORD code;
};

TEST(GuardTest, FaultsEndTheCallWithTheirCodeAndKeepTheChain) {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  const FaultCase cases[] = {
      {"read of a no-access page", readNoAccessPage, EXCEPTION_ACCESS_VIOLATION},
      {"write to a low address", writeLowAddress, EXCEPTION_ACCESS_VIOLATION},
      {"illegal instruction", executeIllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION},
      {"integer divide by zero", divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {"raised code", raiseOwnCode, 0xE0474B54},
      {"breakpoint", hitBreakpoint, EXCEPTION_BREAKPOINT},
      {"unmasked x87 divide by zero", unmaskedFloatDivide, EXCEPTION_FLT_DIVIDE_BY_ZERO},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* before = exceptionListHead();
    GuardResult result = guardedCall(c.function, page);
    EXPECT_EQ(exceptionListHead(), before);
    EXPECT_TRUE(result.faulted);
    EXPECT_EQ(result.exceptionCode, c.code);
    EXPECT_EQ(result.value, 0);
  }
  VirtualFree(page, 0, MEM_RELEASE);
}

intptr_t addSeven(void* context) { return *static_cast<int*>(context) + 7; }

TEST(GuardTest, NormalCallReturnsItsResult) {
  void* before = exceptionListHead();
  for (int input : {0, 35, -100, 0x7FFFFFF0}) {
    int value = input;
    GuardResult result = guardedCall(addSeven, &value);
    EXPECT_FALSE(result.faulted);
    EXPECT_EQ(result.exceptionCode, 0u);
    EXPECT_EQ(result.value, intptr_t(input + 7));
    EXPECT_EQ(exceptionListHead(), before);
  }
}

TEST(GuardTest, NullFunctionDoesNothing) {
  GuardResult result = guardedCall(nullptr, nullptr);
  EXPECT_FALSE(result.faulted);
  EXPECT_EQ(result.value, 0);
}

// The guarded function links a frame of its own while it runs: the chain
// seen inside differs from the one outside.
intptr_t chainInside(void* context) {
  return exceptionListHead() != *static_cast<void**>(context) ? 1 : 0;
}

TEST(GuardTest, FrameIsLinkedOnlyDuringTheCall) {
  void* outside = exceptionListHead();
  GuardResult result = guardedCall(chainInside, &outside);
  EXPECT_FALSE(result.faulted);
  EXPECT_EQ(result.value, 1);
}

// Nested guards: the inner one catches its own fault and the outer call
// completes; a fault after the inner guard has ended is the outer one's.
struct NestedReport {
  GuardResult inner;
  void* chainAfterInner;
  void* chainOnEntry;
};

intptr_t innerFaultCaught(void* context) {
  NestedReport* report = static_cast<NestedReport*>(context);
  report->chainOnEntry = exceptionListHead();
  report->inner = guardedCall(executeIllegalInstruction, nullptr);
  report->chainAfterInner = exceptionListHead();
  return 42;
}

intptr_t faultAfterInnerGuard(void* context) {
  NestedReport* report = static_cast<NestedReport*>(context);
  int value = 1;
  report->inner = guardedCall(addSeven, &value);
  report->chainAfterInner = exceptionListHead();
  return divideByZero(nullptr);
}

intptr_t faultInsideTwoGuards(void* context) {
  NestedReport* report = static_cast<NestedReport*>(context);
  report->inner = guardedCall(writeLowAddress, nullptr);
  writeLowAddress(nullptr);
  return 5;
}

TEST(GuardTest, NestedGuards) {
  void* before = exceptionListHead();
  {
    NestedReport report = {};
    GuardResult outer = guardedCall(innerFaultCaught, &report);
    EXPECT_FALSE(outer.faulted);
    EXPECT_EQ(outer.value, 42);
    EXPECT_TRUE(report.inner.faulted);
    EXPECT_EQ(report.inner.exceptionCode, DWORD(EXCEPTION_ILLEGAL_INSTRUCTION));
    EXPECT_EQ(report.chainAfterInner, report.chainOnEntry);
  }
  {
    NestedReport report = {};
    GuardResult outer = guardedCall(faultAfterInnerGuard, &report);
    EXPECT_FALSE(report.inner.faulted);
    EXPECT_EQ(report.inner.value, 8);
    EXPECT_TRUE(outer.faulted);
    EXPECT_EQ(outer.exceptionCode, DWORD(EXCEPTION_INT_DIVIDE_BY_ZERO));
  }
  {
    NestedReport report = {};
    GuardResult outer = guardedCall(faultInsideTwoGuards, &report);
    EXPECT_TRUE(report.inner.faulted);
    EXPECT_EQ(report.inner.exceptionCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_TRUE(outer.faulted);
    EXPECT_EQ(outer.exceptionCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
  }
  EXPECT_EQ(exceptionListHead(), before);
}

// A guard that leaked stack on each fault would overflow long before this
// many faults; the caller's locals must come back intact as well.
__attribute__((noinline)) unsigned faultManyTimes(unsigned rounds, unsigned seed) {
  unsigned a = seed, b = seed * 3, c = seed ^ 0x5A5A, d = seed + 11;
  unsigned caught = 0;
  for (unsigned i = 0; i < rounds; ++i) {
    GuardResult result = guardedCall(executeIllegalInstruction, nullptr);
    if (result.faulted) ++caught;
    a += 1;
    b += 3;
    c ^= i;
    d += a;
  }
  return caught == rounds ? a + b + c + d : 0;
}

TEST(GuardTest, RepeatedFaultsKeepStackAndLocals) {
  const unsigned rounds = 20000, seed = 12345;
  unsigned a = seed, b = seed * 3, c = seed ^ 0x5A5A, d = seed + 11;
  for (unsigned i = 0; i < rounds; ++i) {
    a += 1;
    b += 3;
    c ^= i;
    d += a;
  }
  EXPECT_EQ(faultManyTimes(rounds, seed), a + b + c + d);
}

// A fault in a thread's guarded code is caught on that thread.
DWORD WINAPI guardOnThread(void* context) {
  GuardResult* result = static_cast<GuardResult*>(context);
  *result = guardedCall(writeLowAddress, nullptr);
  return 0;
}

TEST(GuardTest, GuardsOnAnotherThread) {
  GuardResult result = {};
  HANDLE thread = CreateThread(nullptr, 0, guardOnThread, &result, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.exceptionCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
}

}  // namespace
