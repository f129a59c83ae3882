// The OS description of the running Wine prefix. Run plainly in the shared
// test prefix, and with SV_OS_SCENARIO naming a private prefix that was set to
// another release (see tools/prepare-version-prefix.sh).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/osinfo.h"

namespace {

DWORD WINAPI callGetOsInfo(void*) {
  getOsInfo();
  return 0;
}

// Must stay the first test: it makes the process's first call, and a record
// that asks for itself while it is being built never returns.
TEST(OsInfoTest, FirstCallReturns) {
  HANDLE thread = CreateThread(nullptr, 0, callGetOsInfo, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  if (waited != WAIT_OBJECT_0) {
    // The stuck thread would keep the process from ending normally.
    std::fprintf(stderr, "getOsInfo did not return within 30 s\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(thread);
  EXPECT_EQ(&getOsInfo(), &getOsInfo());
}

std::string scenario() {
  const char* value = std::getenv("SV_OS_SCENARIO");
  return value != nullptr ? value : "";
}

RTL_OSVERSIONINFOEXW referenceVersion() {
  RTL_OSVERSIONINFOEXW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) version.dwMajorVersion = 0;
  return version;
}

TEST(OsInfoTest, DescribesTheNtSystemUnderWine) {
  const OsInfo& info = getOsInfo();
  const RTL_OSVERSIONINFOEXW reference = referenceVersion();
  ASSERT_NE(reference.dwMajorVersion, 0u);
  EXPECT_TRUE(info.isNt);
  EXPECT_TRUE(info.unicodeApi);
  EXPECT_FALSE(info.is9x);
  EXPECT_EQ(info.win9xKind, 0u);
  // A 64-bit prefix (a WoW64 Wine) has a SysWOW64 folder; a 32-bit one has none.
  wchar_t wow64Folder[MAX_PATH];
  EXPECT_EQ(info.isWow64, GetSystemWow64DirectoryW(wow64Folder, MAX_PATH) != 0);
  EXPECT_FALSE(info.isUefi);   // Wine answers the firmware test as a BIOS does
  EXPECT_EQ(info.major, reference.dwMajorVersion);
  EXPECT_EQ(info.minor, reference.dwMinorVersion);
  EXPECT_EQ(info.servicePackMajor, reference.wServicePackMajor);
  EXPECT_EQ(info.isServer, reference.wProductType > VER_NT_WORKSTATION);
  if (scenario() != "win11") {
    EXPECT_EQ(info.build, reference.dwBuildNumber);
  }
  const std::wstring name = info.displayName;
  EXPECT_NE(name.find(L" Build " + std::to_wstring(info.build)), std::wstring::npos) << name.c_str();
  EXPECT_GT(info.ntGeneration, 0);
  // Wine's comctl32 reports version 5 or 6.
  EXPECT_GE(info.comctlMajor, 5u);
  EXPECT_EQ(info.isWinPe, scenario() == "winpe");
  EXPECT_EQ(isWindowsPe(), scenario() == "winpe");
}

TEST(OsInfoTest, NamesTheReleaseTheScenarioSet) {
  struct {
    const char* scenario;
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    int32_t generation;
    const wchar_t* name;
  } cases[] = {
      {"win7", 6, 1, 7601, 7, L"Windows 7 Build 7601, Service Pack 1"},
      {"winpe", 6, 1, 7601, 7, L"Windows 7 Build 7601, Service Pack 1"},
      // Build 0: Wine's own Windows 10 build, which differs between Wine releases.
      {"win10", 10, 0, 0, 13, L"Windows 10 Build "},
      {"win11", 10, 0, 22000, 17, L"Windows 11 Build 22000"},
  };
  const OsInfo& info = getOsInfo();
  bool matched = false;
  for (const auto& c : cases) {
    if (scenario() != c.scenario) continue;
    matched = true;
    const uint32_t build = c.build != 0 ? c.build : referenceVersion().dwBuildNumber;
    std::wstring name = c.name;
    if (c.build == 0) {
      EXPECT_GE(build, 10240u);  // the first Windows 10 build
      name += std::to_wstring(build);
    }
    EXPECT_EQ(info.major, c.major);
    EXPECT_EQ(info.minor, c.minor);
    EXPECT_EQ(info.build, build);
    EXPECT_EQ(info.ntGeneration, c.generation);
    EXPECT_EQ(std::wstring(info.displayName), name);
  }
  if (!matched) GTEST_SKIP() << "the shared prefix keeps Wine's default release";
}

// The registry correction applied to records of several versions; what the
// prefix's registry holds decides which of them change.
TEST(OsInfoTest, RegistryCorrectsOnlyUpwards) {
  struct {
    const char* scenario;
    DWORD major, minor, build;
    DWORD expectedMajor, expectedMinor, expectedBuild;
    const char* expectedServicePack;
  } cases[] = {
      // Windows 7's registry has no major number of 10 or more and "6.1" is
      // lower than the record's 6.2; the build 7601 is lower than 9200.
      {"win7", 6, 2, 9200, 6, 2, 9200, "Service Pack 1"},
      {"win7", 6, 0, 6000, 6, 1, 7601, "Service Pack 1"},
      {"win10", 6, 2, 9200, 10, 0, 0, ""},  // 0: Wine's own Windows 10 build
      {"win10", 10, 0, 30000, 10, 0, 30000, ""},
      {"win11", 6, 2, 9200, 10, 0, 22000, ""},
  };
  bool matched = false;
  for (const auto& c : cases) {
    if (scenario() != c.scenario) continue;
    matched = true;
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    OSVERSIONINFOEXA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    version.dwMajorVersion = c.major;
    version.dwMinorVersion = c.minor;
    version.dwBuildNumber = c.build;
    readNtVersionFromRegistry(&version);
    EXPECT_EQ(version.dwMajorVersion, c.expectedMajor);
    EXPECT_EQ(version.dwMinorVersion, c.expectedMinor);
    EXPECT_EQ(version.dwBuildNumber,
              c.expectedBuild != 0 ? c.expectedBuild : referenceVersion().dwBuildNumber);
    EXPECT_STREQ(version.szCSDVersion, c.expectedServicePack);
  }
  readNtVersionFromRegistry(nullptr);
  if (!matched) GTEST_SKIP() << "no registry case for this prefix";
}

TEST(OsInfoTest, LibraryVersions) {
  uint32_t major = 0;
  uint32_t minor = 0;
  EXPECT_TRUE(getDllVersion("comctl32.dll", &major, &minor));
  EXPECT_GE(major, 5u);
  major = minor = 77;
  EXPECT_FALSE(getDllVersion("kernel32.dll", &major, &minor));  // no DllGetVersion
  EXPECT_FALSE(getDllVersion("no-such-library-here.dll", &major, &minor));
  EXPECT_FALSE(getDllVersion(nullptr, &major, &minor));
  EXPECT_EQ(major, 77u);
  EXPECT_EQ(minor, 77u);
}

}  // namespace
