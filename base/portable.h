// Clock readings, sleeping, processor counters and small bit operations.
// Times are unsigned 64-bit counts of 100-ns ticks since 1601-01-01 (the
// FILETIME scale).
#pragma once

#include <cstddef>
#include <cstdint>

// Suspends the calling thread with Sleep; returns true.
bool sleepMs(uint32_t milliseconds);

// Current UTC and local time; 0 when the system time cannot be converted.
uint64_t utcNowTicks();
uint64_t localNowTicks();

// Sets the system clock (UTC). False for 0 and when the value cannot be
// converted or the system refuses (for example without the privilege).
bool setSystemTimeTicks(uint64_t ticks);

// UTC to local time and back in the current time zone, with the daylight
// saving rule of the given date where the system offers the time-zone
// conversions, else with the current bias. The input's remainder below one
// millisecond is kept. 0 when the value cannot be converted.
uint64_t utcToLocalTicks(uint64_t ticks);
uint64_t localToUtcTicks(uint64_t ticks);

// The processor's time-stamp counter.
uint64_t readCycleCounter();
// QueryPerformanceCounter and QueryPerformanceFrequency; 0 when they fail.
uint64_t performanceCounter();
uint64_t performanceFrequency();

// a | b and a & b.
uint32_t bitOr(uint32_t a, uint32_t b);
uint32_t bitAnd(uint32_t a, uint32_t b);
// target |= bits and target &= bits; return the new value.
uint32_t bitOrInto(uint32_t& target, uint32_t bits);
uint32_t bitAndInto(uint32_t& target, uint32_t bits);

// The 64-bit value whose upper half is high and lower half is low.
uint64_t joinWords(uint32_t high, uint32_t low);

// Sets length bytes at block to zero; does nothing and returns false when
// block is null or length is 0.
bool zeroFill(void* block, size_t length);

// Index (0-31) of the lowest set bit; -1 for 0.
int lowestSetBit(uint32_t x);

// 64 becomes 32; every other width comes back unchanged.
uint32_t mapWidth64To32(uint32_t width);
