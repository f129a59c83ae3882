// Structured exception guard: runs one function so that a processor fault or
// a raised exception inside it ends the call instead of the process.
//
// MinGW gcc has no __try/__except, so the guard links an exception
// registration record of its own at fs:0 for the length of the call. Its
// handler unwinds the frames above it with RtlUnwind and resumes in
// guardedCall, which called the function through a pointer, so gcc cannot see
// a fault coming and fold the recovery away.
//
// Rules for the guarded function: nothing with a destructor may be live in it
// (or in what it calls) when it faults, and no C++ exception may leave it: a
// fault skips every destructor and catch handler between the fault and the
// guard. Locks taken inside stay taken. Guards nest; the innermost one that
// is active catches.
#pragma once

#include <stdint.h>

// The guarded code: context is passed through untouched; the result comes
// back in GuardResult::value.
using GuardedFunction = intptr_t (*)(void* context);

// How a guarded call ended.
struct GuardResult {
  // True when the function was cut off by an exception.
  bool faulted;
  // The exception's code (EXCEPTION_ACCESS_VIOLATION and so on) when faulted,
  // else 0.
  uint32_t exceptionCode;
  // What the function returned; 0 when it faulted.
  intptr_t value;
};

// Calls function(context) under the guard. The exception registration chain
// at fs:0 is the same after the call as before it, however it ended. After a
// fault the x87 exception flags are cleared, so a pending floating-point
// fault does not strike again in the caller. A null function faults nothing
// and returns {false, 0, 0}.
GuardResult guardedCall(GuardedFunction function, void* context);
