/*
 * Builds one description of the running Windows and derives its release name. The collection reads
 * the system version record, corrects it from the registry on NT versions above 6.1, and copies
 * the result into a plain set of facts. The naming step turns these facts into a generation number
 * and text without asking the system again, so a fact it needs must be filled in before it runs.
 * Firmware, WOW64 and Windows PE are examined on NT alone, through functions looked up at run time
 * and through registry values. The finished record is made once per process and shared read-only.
 */
#include "platform/osinfo.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "base/text.h"
#include "base/textconv.h"
#include "platform/dllapi.h"
#include "platform/registry.h"
#include "platform/security.h"

namespace {

constexpr uint8_t kWorkstation = VER_NT_WORKSTATION;

// Formats into a small piece first and then appends it, so text already in name is kept. A
// negative result from formatText leaves name as it was.
void appendNumbers(char* name, size_t capacity, const char* format, uint32_t a, uint32_t b) {
  char piece[48];
  if (formatText(piece, sizeof piece, format, a, b) < 0) return;
  piece[sizeof piece - 1] = 0;
  appendText(name, piece, capacity);
}

// The minor number counts only when the majors are equal: 10.0 is at least 6.3 although 0 is less
// than 3.
bool versionAtLeast(uint32_t major, uint32_t minor, uint32_t wantMajor, uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Decimal digits only, no sign, at least one digit, value within 32 bits.
bool parseDecimal(const char* text, size_t length, uint32_t* value) {
  // Nine digits give at most 999999999, which fits 32 bits, so the multiplication below cannot
  // overflow. On false *value is not written and the caller keeps its initial zero.
  if (length == 0 || length > 9) return false;
  uint32_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!isDigitChar(text[i])) return false;
    result = result * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  *value = result;
  return true;
}

bool hasVisibleCharacter(const char* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    // The cast makes bytes from 128 up count as visible; with a signed char they would compare as
    // negative. Blanks and control characters do not count.
    if (static_cast<unsigned char>(*text) > ' ') return true;
  }
  return false;
}

}  // namespace

int32_t classifyNtRelease(const OsVersionFacts& facts, char* release, size_t capacity) {
  if (release == nullptr || capacity == 0) return 0;
  release[0] = 0;
  const uint32_t major = facts.major;
  const uint32_t minor = facts.minor;
  const bool workstation = facts.productType == kWorkstation;
  // A product type of 0 means that the edition is unknown, as when the extended version record was
  // refused, so neither word is used.
  const char* productWord = workstation ? " Workstation" : facts.productType != 0 ? " Server" : "";
  if (major <= 4) {
    appendNumbers(release, capacity, "Windows NT %u.%u", major, minor);
    appendText(release, productWord, capacity);
    return major < 4 ? 0 : 1;
  }
  if (major == 5) {
    switch (minor) {
      case 0:
        copyText(release, "Windows 2000", capacity);
        appendText(release, workstation ? " Professional" : facts.productType != 0 ? " Server" : "",
                   capacity);
        return 2;
      case 1:
        copyText(release, "Windows XP", capacity);
        return 3;
      case 2:
        // Version 5.2 covers several releases. The R2 flag is tested first, then a workstation on
        // AMD64 is taken as XP x64 and shares generation 3 with XP; the rest is Server 2003.
        if (facts.serverR2) {
          copyText(release, "Windows Server 2003 R2", capacity);
          return 4;
        }
        if (workstation && facts.processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
          copyText(release, "Windows XP Pro x64", capacity);
          return 3;
        }
        copyText(release, "Windows Server 2003", capacity);
        return 4;
      default:
        return 0;
    }
  }
  // The limit on minor also bounds the index into the two tables of four names.
  if (major == 6 && minor <= 3) {
    static const char* const kWorkstationNames[] = {"Windows Vista", "Windows 7", "Windows 8",
                                                    "Windows 8.1"};
    static const char* const kServerNames[] = {"Windows 2008", "Windows 2008 R2",
                                               "Windows Server 2012", "Windows Server 2012 R2"};
    copyText(release, workstation ? kWorkstationNames[minor] : kServerNames[minor], capacity);
    // Each minor version takes two numbers, workstation first: a 6.1 workstation gives 5 + 2 + 0 =
    // 7, a 6.3 server gives 5 + 6 + 1 = 12.
    return static_cast<int32_t>(5 + 2 * minor + (workstation ? 0 : 1));
  }
  // These releases share a version number, so the build tells them apart: workstation build 19045
  // is Windows 10 and 22000 is Windows 11, while server build 17763 is the first one named Server
  // 2019.
  if ((major == 6 && minor == 4) || major == 10) {
    if (workstation) {
      const bool eleven = facts.build >= 21996;
      copyText(release, eleven ? "Windows 11" : "Windows 10", capacity);
      return eleven ? 17 : 13;
    }
    if (facts.build < 17763) {
      copyText(release, "Windows Server 2016", capacity);
      return 14;
    }
    if (facts.build < 19500) {
      copyText(release, "Windows Server 2019", capacity);
      return 15;
    }
    copyText(release, "Windows Server 2022", capacity);
    return 16;
  }
  return 18;
}

void nameOsRelease(const OsVersionFacts& facts, OsNaming* naming) {
  // Clearing first leaves win9xKind at 0 on NT and ntGeneration at 0 on the 9x family.
  std::memset(naming, 0, sizeof *naming);
  char* name = naming->name;
  const size_t capacity = sizeof naming->name;
  if (facts.platformId == VER_PLATFORM_WIN32_NT) {
    char release[64];
    const int32_t generation = classifyNtRelease(facts, release, sizeof release);
    naming->ntGeneration = generation;
    copyText(name, release, capacity);
    const uint16_t suite = facts.suiteMask;
    if (facts.productType <= kWorkstation) {
      if (suite & VER_SUITE_PERSONAL) {
        appendText(name, " Home", capacity);
      } else if (generation == 3 && compareText(release, "Windows XP Pro x64") != 0) {
        appendText(name, " Pro", capacity);
      }
    }
    // The suite bits are independent, so more than one word can be appended, in this order.
    // Generation 4 with the enterprise bit reads "Windows Server 2003 Enterprise Edition",
    // generation 6 reads "Windows 2008 Enterprise".
    if (suite & VER_SUITE_BLADE) {
      appendText(name, generation < 6 ? " Web Edition" : " Web", capacity);
    }
    if (suite & VER_SUITE_DATACENTER) {
      appendText(name, generation < 6 ? " Datacenter Edition" : " Datacenter", capacity);
    }
    if (suite & VER_SUITE_ENTERPRISE) {
      appendText(name,
                 generation < 4   ? " Advanced Server"
                 : generation < 6 ? " Enterprise Edition"
                                  : " Enterprise",
                 capacity);
    }
    // Terminal Services is reported as installed on every XP and 2003
    // system; only without the single-session bit does it serve applications.
    if ((suite & VER_SUITE_TERMINAL) && !(suite & VER_SUITE_SINGLEUSERTS) && generation < 6) {
      appendText(name, " / Terminal Services", capacity);
    }
  } else if (facts.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    static const char* const kNames[] = {"", "Windows 95", "Windows 95 OSR2", "Windows 98",
                                         "Windows ME"};
    uint32_t kind;
    if (facts.minor <= 9) {
      // Build 950 gives 1 and build 1111 gives 2. The comparison needs the build already cut to 16
      // bits, because the 9x record carries version numbers in the upper half.
      kind = facts.build > 1080 ? 2 : 1;
    } else if (facts.minor < 90) {
      kind = 3;
    } else {
      kind = 4;
    }
    naming->win9xKind = kind;
    copyText(name, kNames[kind], capacity);
  }
  if (name[0] == 0) {
    if (facts.major == 0) {
      copyText(name, "Windows", capacity);
    } else {
      appendNumbers(name, capacity, "Windows %u.%u", facts.major, facts.minor);
    }
  }
  // Build 0 means unknown and is not shown. The last argument only fills the second number of
  // appendNumbers, which this format does not use.
  if (facts.build != 0) appendNumbers(name, capacity, " Build %u", facts.build, 0);
  if (facts.servicePackMajor > 0 && hasVisibleCharacter(facts.servicePackText)) {
    appendText(name, ", ", capacity);
    appendText(name, facts.servicePackText, capacity);
  }
}

// The version, build and service pack are corrected independently; a value that is missing or
// malformed leaves its field as the system reported it.
void readNtVersionFromRegistry(OSVERSIONINFOEXA* version) {
  if (version == nullptr) return;
  RegKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                kReg64BitView)) {
    return;
  }
  DWORD major = 0;
  DWORD minor = 0;
  RegValueBuffer majorValue{&major, sizeof major};
  RegValueBuffer minorValue{&minor, sizeof minor};
  // The numeric values are tried first because Windows 10 and later keep "6.3" in the textual
  // CurrentVersion. Both must be four-byte numbers with a major of at least 10, otherwise the text
  // is read.
  if (key.queryValue("CurrentMajorVersionNumber", &majorValue, REG_DWORD) &&
      key.queryValue("CurrentMinorVersionNumber", &minorValue, REG_DWORD) &&
      majorValue.size == 4 && minorValue.size == 4 && major >= 10 && minor <= 999) {
    version->dwMajorVersion = major;
    version->dwMinorVersion = minor;
  } else {
    char text[512];
    if (key.queryText("CurrentVersion", text, sizeof text)) {
      const char* dot = std::strchr(text, '.');
      uint32_t textMajor = 0;
      uint32_t textMinor = 0;
      // Exactly one dot is accepted: "6.3" gives 6 and 3, while "6.3.1" and "6." are refused. The
      // comparison keeps an older registry text from lowering the reported version.
      if (dot != nullptr && std::strchr(dot + 1, '.') == nullptr &&
          parseDecimal(text, static_cast<size_t>(dot - text), &textMajor) &&
          parseDecimal(dot + 1, textLength(dot + 1), &textMinor) &&
          versionAtLeast(textMajor, textMinor, version->dwMajorVersion,
                         version->dwMinorVersion)) {
        version->dwMajorVersion = textMajor;
        version->dwMinorVersion = textMinor;
      }
    }
  }
  char buildText[64];
  uint32_t build = 0;
  if (key.queryText("CurrentBuildNumber", buildText, sizeof buildText) &&
      parseDecimal(buildText, textLength(buildText), &build) && build >= version->dwBuildNumber) {
    version->dwBuildNumber = build;
  }
  char servicePack[sizeof version->szCSDVersion];
  if (key.queryText("CSDVersion", servicePack, sizeof servicePack) && servicePack[0] != 0) {
    copyText(version->szCSDVersion, servicePack, sizeof version->szCSDVersion);
  }
}

bool isWow64Process() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return false;
  auto isWow64 =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  if (isWow64 == nullptr) return false;
  BOOL result = FALSE;
  if (!isWow64(GetCurrentProcess(), &result)) return false;
  return result != FALSE;
}

bool firmwareAnswerMeansUefi(bool readSucceeded, DWORD error) {
  if (readSucceeded) return true;
  return error != ERROR_INVALID_FUNCTION && error != ERROR_PRIVILEGE_NOT_HELD;
}

bool isUefiFirmware() {
  using GetFirmwareVariableFn = DWORD(WINAPI*)(LPCSTR, LPCSTR, PVOID, DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return false;
  auto getVariable = reinterpret_cast<GetFirmwareVariableFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetFirmwareEnvironmentVariableA")));
  if (getVariable == nullptr) return false;
  // Must come before the read: without the privilege the call fails with ERROR_PRIVILEGE_NOT_HELD,
  // which is judged as not UEFI whatever the firmware is.
  enableSystemEnvironmentPrivilege();
  char value[256];
  // Clears any code left by the privilege call, since the error value itself decides the answer
  // when the read fails.
  SetLastError(0);
  DWORD read = getVariable("", "{00000000-0000-0000-0000-000000000000}", value, sizeof value);
  return firmwareAnswerMeansUefi(read != 0, GetLastError());
}

bool decideWindowsPe(WindowsPeSignProbe probe, void* context) {
  int signs = 0;
  for (int sign = 0; sign < 4 && signs < 2; ++sign) {
    if (probe(sign, context)) ++signs;
  }
  return signs >= 2;
}

namespace {

bool systemDriveIsRamDisk() {
  char directory[MAX_PATH + 1];
  UINT length = GetSystemDirectoryA(directory, sizeof directory);
  // A length of at least the buffer size is the size that would be needed, not the length of a
  // stored path.
  if (length == 0 || length >= sizeof directory || directory[0] == 0) return false;
  if (directory[1] != ':' && directory[2] != '\\') return false;
  wchar_t link[] = L"\\??\\X:";
  // Index 4 is the X after the four units of the prefix; it is replaced by the letter of the
  // system drive.
  link[4] = static_cast<unsigned char>(directory[0]);
  wchar_t target[256];
  if (!queryNtSymbolicLink(link, target, 256)) return false;
  // The first letter is left out so that both "Ramdisk" and "ramdisk" match.
  return std::wcsstr(target, L"amdisk") != nullptr;
}

// No single sign settles the question. Sign 0, for example, also counts when its key cannot be
// opened, which is why decideWindowsPe asks for two.
bool probeWindowsPeSign(int sign, void*) {
  RegKey key;
  switch (sign) {
    case 0:
      if (!key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup",
                    kReg64BitView)) {
        return true;
      }
      // Only a value that is really missing counts; a failure with another error code does not.
      return key.getValueSize("BootDir") == 0 && key.lastError == ERROR_FILE_NOT_FOUND;
    case 1:
      return key.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0);
    case 2:
      if (!key.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control", kReg64BitView)) {
        return false;
      }
      return key.getValueSize("PEFirmwareType") != 0 || key.getValueSize("PEBootType") != 0;
    default:
      return systemDriveIsRamDisk();
  }
}

}  // namespace

bool isWindowsPe() { return decideWindowsPe(probeWindowsPeSign, nullptr); }

// Either output pointer may be null. On false neither output is written, so callers should set
// their defaults beforehand.
bool getDllVersion(const char* library, uint32_t* major, uint32_t* minor) {
  HMODULE module = loadLibraryQuiet(library);
  if (module == nullptr) return false;
  bool found = false;
  auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetVersion")));
  if (getVersion != nullptr) {
    DLLVERSIONINFO info;
    std::memset(&info, 0, sizeof info);
    // DllGetVersion uses cbSize to tell which form of the structure it was given, so it must be
    // set before the call.
    info.cbSize = sizeof info;
    if (getVersion(&info) >= 0) {
      if (major != nullptr) *major = info.dwMajorVersion;
      if (minor != nullptr) *minor = info.dwMinorVersion;
      found = true;
    }
  }
  freeLibraryIfLoaded(module);
  return found;
}

void OsInfo::collect() {
  // Clearing the raw bytes is valid only while OsInfo stays plain data, without virtual functions
  // or members that have constructors.
  std::memset(this, 0, sizeof *this);
  OSVERSIONINFOEXA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  bool extended = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != FALSE;
  bool haveRecord = extended;
  // Systems that do not know the extended record reject its size, so the request is repeated with
  // the smaller one. Product type, suite and service-pack number then stay 0.
  if (!haveRecord) {
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    haveRecord = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != FALSE;
  }
  OsVersionFacts facts;
  std::memset(&facts, 0, sizeof facts);
  if (haveRecord) {
    // The arguments are swapped on purpose: the negated test is true for reported versions above
    // 6.1. A reported 6.2 may stand for a newer system, while 6.1 and older are taken as they are.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        !versionAtLeast(6, 1, version.dwMajorVersion, version.dwMinorVersion)) {
      readNtVersionFromRegistry(&version);
    }
    facts.platformId = version.dwPlatformId;
    facts.major = version.dwMajorVersion;
    facts.minor = version.dwMinorVersion;
    facts.build = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS
                      ? (version.dwBuildNumber & 0xFFFF)
                      : version.dwBuildNumber;
    if (extended) {
      facts.servicePackMajor = version.wServicePackMajor;
      facts.productType = version.wProductType;
      facts.suiteMask = version.wSuiteMask;
    }
    // This points into the local version record, so facts must not be used after collect()
    // returns.
    facts.servicePackText = version.szCSDVersion;
  } else {
    // The fallback unpacks one number: 0x0A280105 is major 5, minor 1, build 2600. A set high bit
    // means a system outside the NT family, whose build is left at 0.
    DWORD word = GetVersion();
    facts.major = word & 0xFF;
    facts.minor = (word >> 8) & 0xFF;
    if ((word & 0x80000000u) == 0) {
      facts.platformId = VER_PLATFORM_WIN32_NT;
      facts.build = word >> 16;
    } else if (facts.major >= 4) {
      facts.platformId = VER_PLATFORM_WIN32_WINDOWS;
    }
  }
  isNt = facts.platformId == VER_PLATFORM_WIN32_NT;
  is9x = facts.platformId == VER_PLATFORM_WIN32_WINDOWS;
  unicodeApi = isNt;
  build = facts.build;
  major = facts.major;
  minor = facts.minor;
  servicePackMajor = facts.servicePackMajor;
  if (isNt) {
    isWow64 = isWow64Process();
    isUefi = isUefiFirmware();
    isWinPe = isWindowsPe();
    if (facts.major == 5 && facts.minor == 2) {
      facts.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
      SYSTEM_INFO system;
      std::memset(&system, 0, sizeof system);
      using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
      // Under WOW64 GetSystemInfo reports an x86 processor, which would hide XP x64 from
      // classifyNtRelease; the native call is therefore preferred where it exists.
      auto getNative = reinterpret_cast<GetNativeSystemInfoFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
      if (getNative != nullptr) {
        getNative(&system);
      } else {
        GetSystemInfo(&system);
      }
      facts.processorArchitecture = system.wProcessorArchitecture;
    }
    isServer = facts.productType > kWorkstation;
  }
  OsNaming naming;
  nameOsRelease(facts, &naming);
  win9xKind = naming.win9xKind;
  ntGeneration = naming.ntGeneration;
  if (textToWide(naming.name, -1, displayName, 256, textConvAnsi) == 0) displayName[0] = 0;
  displayName[255] = 0;
  getDllVersion("comctl32.dll", &comctlMajor, &comctlMinor);
}

bool OsInfo::isServer2003Sp1OrLater() const {
  if (!isNt) return false;
  if (isWow64) return ntGeneration > 2;
  return ntGeneration >= 5 || (ntGeneration == 4 && servicePackMajor > 0);
}

const OsInfo& getOsInfo() {
  // A local static is initialised once even when several threads arrive together. Nothing reached
  // from collect() may call getOsInfo(), because re-entering that initialisation is undefined.
  static const OsInfo info = [] {
    OsInfo collected;
    collected.collect();
    return collected;
  }();
  return info;
}
