/*
 * Wraps Windows clock, time-zone and counter calls, plus a few bit helpers, behind plain integers.
 * Tick values are split into FILETIME for the system calls and joined again by joinWords. Both
 * zone conversions run through convertZone, which prefers the functions looked up in kernel32 and
 * otherwise uses the FILETIME call it is given. The functions that return ticks use 0 as their
 * failure value, so a converted time is tested for it before more arithmetic.
 */
#include "base/portable.h"

#include <windows.h>

#include <cstring>

namespace {

// SYSTEMTIME conversions that honour the daylight saving rule of the date
// itself; Windows 2000 lacks the reverse one, so both are bound by name.
using TimeZoneConversion = BOOL(WINAPI*)(LPTIME_ZONE_INFORMATION, LPSYSTEMTIME, LPSYSTEMTIME);
using FileTimeConversion = BOOL(WINAPI*)(const FILETIME*, LPFILETIME);

// Either pointer may be null on its own; convertZone then takes its fallback for that direction
// alone.
struct TimeZoneApi {
  TimeZoneConversion toLocal;
  TimeZoneConversion toUtc;
};

// GetModuleHandleA adds no reference to the module, so there is nothing to free.
TimeZoneConversion findKernelFunction(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<TimeZoneConversion>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// Looked up on first use; the answer, found or not, holds for the process.
const TimeZoneApi& timeZoneApi() {
  static const TimeZoneApi api = {findKernelFunction("SystemTimeToTzSpecificLocalTime"),
                                  findKernelFunction("TzSpecificLocalTimeToSystemTime")};
  return api;
}

const uint64_t ticksPerMillisecond = 10000;

FILETIME toFileTime(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

uint64_t fromFileTime(const FILETIME& time) {
  return joinWords(time.dwHighDateTime, time.dwLowDateTime);
}

uint64_t fromSystemTime(const SYSTEMTIME& time) {
  FILETIME converted;
  if (!SystemTimeToFileTime(&time, &converted)) return 0;
  return fromFileTime(converted);
}

uint64_t convertZone(uint64_t ticks, TimeZoneConversion zoneConversion,
                     FileTimeConversion fileTimeConversion) {
  FILETIME input = toFileTime(ticks);
  if (zoneConversion) {
    SYSTEMTIME from;
    SYSTEMTIME to;
    // A null zone means the currently active one.
    if (!FileTimeToSystemTime(&input, &from) || !zoneConversion(nullptr, &from, &to)) return 0;
    uint64_t converted = fromSystemTime(to);
    // Adding the remainder to a failed 0 would turn it into a small value that looks valid. On
    // success, an input of 12345678 ticks gets its 5678 back.
    if (converted == 0) return 0;
    // SYSTEMTIME stops at milliseconds; put back what lay below.
    return converted + ticks % ticksPerMillisecond;
  }
  FILETIME output;
  if (!fileTimeConversion(&input, &output)) return 0;
  return fromFileTime(output);
}

}  // namespace

// A value of 0 only gives up the rest of the time slice; 0xFFFFFFFF is INFINITE and never returns.
bool sleepMs(uint32_t milliseconds) {
  Sleep(milliseconds);
  return true;
}

uint64_t utcNowTicks() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return fromSystemTime(now);
}

uint64_t localNowTicks() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return fromSystemTime(now);
}

bool setSystemTimeTicks(uint64_t ticks) {
  if (ticks == 0) return false;
  FILETIME input = toFileTime(ticks);
  // Ticks below a millisecond are lost on the way through SYSTEMTIME.
  SYSTEMTIME time;
  return FileTimeToSystemTime(&input, &time) && SetSystemTime(&time);
}

uint64_t utcToLocalTicks(uint64_t ticks) {
  return convertZone(ticks, timeZoneApi().toLocal, FileTimeToLocalFileTime);
}

uint64_t localToUtcTicks(uint64_t ticks) {
  return convertZone(ticks, timeZoneApi().toUtc, LocalFileTimeToFileTime);
}

uint64_t readCycleCounter() { return __builtin_ia32_rdtsc(); }

uint64_t performanceCounter() {
  LARGE_INTEGER value;
  return QueryPerformanceCounter(&value) ? static_cast<uint64_t>(value.QuadPart) : 0;
}

uint64_t performanceFrequency() {
  LARGE_INTEGER value;
  return QueryPerformanceFrequency(&value) ? static_cast<uint64_t>(value.QuadPart) : 0;
}

uint32_t bitOr(uint32_t a, uint32_t b) { return a | b; }
uint32_t bitAnd(uint32_t a, uint32_t b) { return a & b; }
uint32_t bitOrInto(uint32_t& target, uint32_t bits) { return target |= bits; }
uint32_t bitAndInto(uint32_t& target, uint32_t bits) { return target &= bits; }

// The cast must come before the shift: shifting a 32-bit value by 32 is undefined.
uint64_t joinWords(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }

bool zeroFill(void* block, size_t length) {
  if (!block || length == 0) return false;
  memset(block, 0, length);
  return true;
}

// Zero is handled apart because __builtin_ctz is undefined for it; 40, binary 101000, gives 3.
int lowestSetBit(uint32_t x) { return x == 0 ? -1 : __builtin_ctz(x); }

uint32_t mapWidth64To32(uint32_t width) { return width == 64 ? 32 : width; }
