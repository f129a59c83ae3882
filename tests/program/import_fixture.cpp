// Small programs that the import check must refuse, each for one reason, and
// one it must pass. The variant is chosen by a definition at compile time:
//   SV_FIXTURE_VISTA_CALLS  calls functions that Windows XP lacks
//   SV_FIXTURE_ZLIB_DLL     calls zlib, linked through zlib1.dll's import library
//   (none)                  a plain program (the subsystem-version and GUI
//                           fixtures are this one, linked differently)
#ifdef SV_FIXTURE_VISTA_CALLS
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <stdio.h>
#include <windows.h>

#ifdef SV_FIXTURE_ZLIB_DLL
#include <zlib.h>
#endif

int main(int argc, char**) {
  unsigned long long value = GetTickCount();
#ifdef SV_FIXTURE_VISTA_CALLS
  value += GetTickCount64();
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  AcquireSRWLockExclusive(&lock);
  ReleaseSRWLockExclusive(&lock);
  CONDITION_VARIABLE condition;
  InitializeConditionVariable(&condition);
  WakeAllConditionVariable(&condition);
  value += FlsAlloc(nullptr);
#endif
#ifdef SV_FIXTURE_ZLIB_DLL
  value += zlibVersion()[0];
#endif
  // The value only keeps the calls from being dropped.
  if (argc > 5) printf("%llu\n", value);
  return 0;
}
