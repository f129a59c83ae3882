// The process-wide random generator: SHA-256 over a small state of a system
// random seed, the clock, the tick count, the process id, a counter and the
// caller's tag. Safe from any thread.
#pragma once

#include <cstdint>

// Hashed as a whole, in this field order; integers little-endian.
struct RandomState {
  uint8_t seed[16];
  uint64_t time;       // UTC ticks (100 ns since 1601), refreshed every 1017 blocks
  uint32_t tickCount;  // GetTickCount, refreshed every 117 blocks
  uint32_t processId;
  uint32_t counter;    // blocks produced; the seed is taken while it is 0
  uint32_t tag;        // the tag of the call that produced the block
};
static_assert(sizeof(RandomState) == 40, "the state is hashed as 40 bytes");

// Fills buffer with the system's random bytes (advapi32's RtlGenRandom,
// exported as SystemFunction036). False for a null buffer, a count of 0 and
// when the function is missing or fails.
bool getSystemRandomBytes(void* buffer, uint32_t count);

// count random bytes. Each call mixes its tag into every 32-byte block it
// produces. Nothing happens for a null output or a count of 0.
void generateRandomBytes(void* output, uint32_t count, uint32_t tag);

uint32_t random32(uint32_t tag);
uint64_t random64(uint32_t tag);
