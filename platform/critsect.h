// The critical-section initialiser that every lock above the base library goes
// through, the optional critical-section functions, and CriticalSection.
#pragma once

#include <windows.h>

class CWin32CriticalSection;

// The spin count every lock of the program uses.
inline constexpr DWORD kDefaultSpinCount = 4000;

// Initialises section with spinCount where the system can set a spin count,
// else plainly. Returns section.
CRITICAL_SECTION* initCriticalSection(CRITICAL_SECTION* section, DWORD spinCount);

// Whether spin counts can be set.
bool isSpinCountApiAvailable();

// Sets the spin count of an initialised section; the previous spin count, or
// 0 (nothing changed) where spin counts cannot be set.
DWORD setCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount);

// Whether TryEnterCriticalSection is present.
bool hasTryEnterCriticalSection();

// Enters section when no other thread holds it; true when entered. Without
// TryEnterCriticalSection, waits for the section when waitWhenUnsupported is
// set (true), else returns false without entering.
bool tryEnterCriticalSection(CRITICAL_SECTION* section, bool waitWhenUnsupported);

// The same operations over a given wrapper; the forms above use the
// process-wide one.
CRITICAL_SECTION* initCriticalSection(const CWin32CriticalSection& api,
                                      CRITICAL_SECTION* section, DWORD spinCount);
DWORD setCriticalSectionSpinCount(const CWin32CriticalSection& api, CRITICAL_SECTION* section,
                                  DWORD spinCount);
bool hasTryEnterCriticalSection(const CWin32CriticalSection& api);
bool tryEnterCriticalSection(const CWin32CriticalSection& api, CRITICAL_SECTION* section,
                             bool waitWhenUnsupported);

// A critical section in place, initialised with the default spin count and
// deleted with the object.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter();
  void leave();
  // True while some thread holds the section (its recursion count is not 0).
  bool isEntered() const;

 private:
  CRITICAL_SECTION section_;
};
