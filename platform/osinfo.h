// The running Windows, described once per process: family, version numbers,
// edition, WOW64, firmware and Windows PE, and the release name shown to the
// user. The naming rules are pure functions over version facts so that every
// release can be checked without running on it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct OsInfo {
  bool is9x;
  bool isNt;
  // The wide system functions are usable (the NT family); every 8-bit/UTF-16
  // twin of the platform layer chooses by this flag.
  bool unicodeApi;
  bool isServer;
  bool isWow64;
  bool isUefi;
  bool isWinPe;
  uint32_t build;
  uint32_t major;
  uint32_t minor;
  uint32_t servicePackMajor;
  uint32_t comctlMajor;
  uint32_t comctlMinor;
  // 1 Windows 95, 2 Windows 95 OSR2, 3 Windows 98, 4 Windows ME; 0 on NT.
  uint32_t win9xKind;
  // See classifyNtRelease; 0 when none applies.
  int32_t ntGeneration;
  wchar_t displayName[256];

  // Fills the record from the running system.
  void collect();
  // False unless NT; under WOW64 true above generation 2; otherwise true from
  // generation 5, or generation 4 with a service pack.
  bool isServer2003Sp1OrLater() const;
};

// The process-wide record, built on the first call.
const OsInfo& getOsInfo();

// What the naming rules need to know of a release.
struct OsVersionFacts {
  uint32_t platformId;  // VER_PLATFORM_WIN32_WINDOWS (1) or VER_PLATFORM_WIN32_NT (2)
  uint32_t major;
  uint32_t minor;
  uint32_t build;  // already cut to 16 bits on the 9x family
  uint32_t servicePackMajor;
  const char* servicePackText;  // may be null
  uint8_t productType;          // VER_NT_WORKSTATION (1), domain controller (2), server (3)
  uint16_t suiteMask;
  bool serverR2;                    // GetSystemMetrics(SM_SERVERR2) is not 0
  uint16_t processorArchitecture;  // of the native system
};

struct OsNaming {
  uint32_t win9xKind;
  int32_t ntGeneration;
  char name[256];
};

// The generation number of an NT release and its release string (empty when
// the release has none), written into release (capacity bytes).
int32_t classifyNtRelease(const OsVersionFacts& facts, char* release, size_t capacity);

// The whole naming: generation or 9x kind, release string, edition words,
// build number and service-pack text.
void nameOsRelease(const OsVersionFacts& facts, OsNaming* naming);

// Corrects the version record from HKLM "SOFTWARE\Microsoft\Windows
// NT\CurrentVersion", for systems that report an older version to programs
// without a compatibility manifest.
void readNtVersionFromRegistry(OSVERSIONINFOEXA* version);

// IsWow64Process for the current process, looked up at run time; false when
// absent or failing.
bool isWow64Process();

// The firmware answers the firmware-variable test.
bool isUefiFirmware();
// How the firmware-variable read is judged: success, or any failure other
// than ERROR_INVALID_FUNCTION (legacy BIOS) and ERROR_PRIVILEGE_NOT_HELD,
// means UEFI.
bool firmwareAnswerMeansUefi(bool readSucceeded, DWORD error);

// The system is Windows PE.
bool isWindowsPe();
// Counts signs 0..3 through probe and answers true at two; later signs are
// asked only while fewer than two are counted.
using WindowsPeSignProbe = bool (*)(int sign, void* context);
bool decideWindowsPe(WindowsPeSignProbe probe, void* context);

// The version of a library from its DllGetVersion; false when the library or
// the function is missing or the call fails.
bool getDllVersion(const char* library, uint32_t* major, uint32_t* minor);
