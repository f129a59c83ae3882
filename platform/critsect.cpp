/*
 * Sends critical-section work through the kernel32 entry points bound at run time where they are
 * present, and through plain Win32 calls or a fixed answer elsewhere. Each operation that needs
 * the wrapper has one body that takes it as an argument; the shorter form passes the process-wide
 * wrapper to that body. CriticalSection initialises through the shorter form and then enters,
 * leaves and deletes with direct system calls.
 */
#include "platform/critsect.h"

#include "platform/dllapi.h"

CRITICAL_SECTION* initCriticalSection(const CWin32CriticalSection& api,
                                      CRITICAL_SECTION* section, DWORD spinCount) {
  // Its result only tells whether the spin count's event could be made in
  // advance on old releases; the section is usable either way.
  if (api.isOk()) {
    api.InitializeCriticalSectionAndSpinCount(section, spinCount);
  } else {
    InitializeCriticalSection(section);
  }
  return section;
}

CRITICAL_SECTION* initCriticalSection(CRITICAL_SECTION* section, DWORD spinCount) {
  return initCriticalSection(getCriticalSectionApi(), section, spinCount);
}

bool isSpinCountApiAvailable() { return getCriticalSectionApi().isOk(); }

DWORD setCriticalSectionSpinCount(const CWin32CriticalSection& api, CRITICAL_SECTION* section,
                                  DWORD spinCount) {
  // An unusable wrapper has a null pointer here, so this test must come first. A 0 can also be a
  // genuine previous spin count.
  if (!api.isOk()) return 0;
  return api.SetCriticalSectionSpinCount(section, spinCount);
}

DWORD setCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  return setCriticalSectionSpinCount(getCriticalSectionApi(), section, spinCount);
}

bool hasTryEnterCriticalSection(const CWin32CriticalSection& api) {
  return api.isOk() && api.TryEnterCriticalSection != nullptr;
}

bool hasTryEnterCriticalSection() { return hasTryEnterCriticalSection(getCriticalSectionApi()); }

bool tryEnterCriticalSection(const CWin32CriticalSection& api, CRITICAL_SECTION* section,
                             bool waitWhenUnsupported) {
  if (hasTryEnterCriticalSection(api)) return api.TryEnterCriticalSection(section) != FALSE;
  if (!waitWhenUnsupported) return false;
  // May block for as long as another thread owns the section.
  EnterCriticalSection(section);
  return true;
}

bool tryEnterCriticalSection(CRITICAL_SECTION* section, bool waitWhenUnsupported) {
  return tryEnterCriticalSection(getCriticalSectionApi(), section, waitWhenUnsupported);
}

CriticalSection::CriticalSection() { initCriticalSection(&section_, kDefaultSpinCount); }

// No thread may hold or wait for the section by now.
CriticalSection::~CriticalSection() { DeleteCriticalSection(&section_); }

void CriticalSection::enter() { EnterCriticalSection(&section_); }

void CriticalSection::leave() { LeaveCriticalSection(&section_); }

bool CriticalSection::isEntered() const {
  // Reads without entering, so the answer can be stale at once; it does not tell which thread is
  // the holder.
  return __atomic_load_n(&section_.RecursionCount, __ATOMIC_RELAXED) != 0;
}
