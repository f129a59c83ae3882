// libwinpthread (the thread library under std::thread and the runtime's
// locks) calls GetTickCount64 through its import slot __imp__GetTickCount64@0.
// This file defines that slot itself, so the link resolves it here and never
// pulls the kernel32 import, which Windows before Vista lacks. The slot first
// holds bindTickCount64, which looks the function up by name at run time and
// falls back to GetTickCount extended to 64 bits; the call that binds also
// stores the choice in the slot for every later call.
#include "cmake/xpcompat/tickcount64.h"

#include <windows.h>

namespace {

typedef ULONGLONG(WINAPI* TickCount64Function)();

ULONGLONG WINAPI bindTickCount64();

}  // namespace

// The name is the one that import libraries give the slot, so that code
// compiled to call GetTickCount64 through its import finds this pointer.
extern "C" TickCount64Function tickCount64Slot __asm__("__imp__GetTickCount64@0");
TickCount64Function tickCount64Slot = bindTickCount64;

uint64_t extendTickCount(uint64_t* last, uint32_t now) {
  uint64_t seen = __atomic_load_n(last, __ATOMIC_ACQUIRE);
  for (;;) {
    uint64_t next = now;
    if (seen != 0) {
      uint32_t step = now - uint32_t(seen);
      if (step >= 0x80000000u) return seen;
      next = seen + step;
    }
    if (__atomic_compare_exchange_n(last, &seen, next, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return next;
    }
    // seen holds what another thread stored; measure the step from there.
  }
}

uint64_t __stdcall tickCount64FromTickCount() {
  static uint64_t last = 0;
  return extendTickCount(&last, GetTickCount());
}

namespace {

ULONGLONG WINAPI bindTickCount64() {
  TickCount64Function function = nullptr;
  if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
    function = reinterpret_cast<TickCount64Function>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount64")));
  }
  if (!function) function = tickCount64FromTickCount;
  // Every thread that binds stores the same pointer: one aligned word, no lock.
  __atomic_store_n(&tickCount64Slot, function, __ATOMIC_RELEASE);
  return function();
}

}  // namespace
