// The 64-bit tick count that the posix thread library of the toolchain asks
// kernel32 for. Windows XP has no GetTickCount64, and a program that imports
// it does not start there; every program links tickcount64.cpp, which takes
// the import's place.
#pragma once

#include <stdint.h>

// Advances the 64-bit count *last to the 32-bit tick now and returns the new
// count. A count of 0 is unset: the first call stores now as it is (the count
// starts from the 32-bit tick, not from the system's start). Later calls take
// now as a step forward of (now - low half of *last) mod 2^32, which carries a
// wrap of GetTickCount into the high half; a step of 2^31 or more is a tick
// read before another thread stored a later one, and leaves *last as it is.
// Safe to call from several threads at once; every wrap is kept as long as
// calls come at least every 24 days.
uint64_t extendTickCount(uint64_t* last, uint32_t now);

// The stand-in used where kernel32 lacks GetTickCount64: GetTickCount
// extended to 64 bits with one process-wide count.
uint64_t __stdcall tickCount64FromTickCount();
