// The release naming and generation numbers over a table of Windows versions,
// with the names as Microsoft gives them for each release.
#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "platform/osinfo.h"
#include "platform/registry.h"

namespace {

constexpr uint32_t kNt = VER_PLATFORM_WIN32_NT;
constexpr uint32_t k9x = VER_PLATFORM_WIN32_WINDOWS;
constexpr uint8_t kWs = 1;   // workstation
constexpr uint8_t kDc = 2;   // domain controller
constexpr uint8_t kSrv = 3;  // server
// In the 5.1 and 5.2 rows both suite bits together leave the name plain. The terminal bit alone,
// on a server, adds "/ Terminal Services", as the two Server 2003 rows with and without kSingle
// show.
constexpr uint16_t kTs = VER_SUITE_TERMINAL;
constexpr uint16_t kSingle = VER_SUITE_SINGLEUSERTS;
constexpr uint16_t kAmd64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr uint16_t kX86 = PROCESSOR_ARCHITECTURE_INTEL;

// One row of the table: the facts that go in and the three results that must come out. what is
// used for the failure trace alone.
struct NameCase {
  const char* what;
  OsVersionFacts facts;
  // Expected ntGeneration, from 0 to 18. The 9x rows and the unknown platforms also expect 0, so 0
  // does not by itself mean NT 3.51. 18 is the answer for NT versions that the naming does not
  // know, such as 6.5 and 11.0.
  int32_t generation;
  // Stays 0 for the NT rows. The 9x rows expect 1 for Windows 95, 2 for OSR2, 3 for both editions
  // of Windows 98 and 4 for ME.
  uint32_t win9xKind;
  const char* name;
};

// Several rows come in pairs around a limit, so that a shifted comparison fails one of them: build
// 21995 is still generation 13 and 21996 is 17, and server build 17762 is 14 and 17763 is 15.
// Version 5.2 gives generation 3 for the x64 workstation but 4 for servers. Service-pack text
// joins the name only when the service-pack number is not zero and the text is neither null nor
// blank, and a build number of 0 drops the "Build" part.
const NameCase kCases[] = {
    {"NT 3.51 server", {kNt, 3, 51, 1057, 5, "Service Pack 5", kSrv, 0, false, kX86}, 0, 0,
     "Windows NT 3.51 Server Build 1057, Service Pack 5"},
    {"NT 4 workstation", {kNt, 4, 0, 1381, 6, "Service Pack 6", kWs, 0, false, kX86}, 1, 0,
     "Windows NT 4.0 Workstation Build 1381, Service Pack 6"},
    {"2000 Professional", {kNt, 5, 0, 2195, 4, "Service Pack 4", kWs, 0, false, kX86}, 2, 0,
     "Windows 2000 Professional Build 2195, Service Pack 4"},
    {"2000 Advanced Server",
     {kNt, 5, 0, 2195, 0, "", kSrv, VER_SUITE_ENTERPRISE, false, kX86}, 2, 0,
     "Windows 2000 Server Advanced Server Build 2195"},
    {"XP Professional with Remote Desktop",
     {kNt, 5, 1, 2600, 3, "Service Pack 3", kWs, kTs | kSingle, false, kX86}, 3, 0,
     "Windows XP Pro Build 2600, Service Pack 3"},
    {"XP Home", {kNt, 5, 1, 2600, 2, "Service Pack 2", kWs,
                 VER_SUITE_PERSONAL | kTs | kSingle, false, kX86}, 3, 0,
     "Windows XP Home Build 2600, Service Pack 2"},
    {"XP Professional x64", {kNt, 5, 2, 3790, 2, "Service Pack 2", kWs, kTs | kSingle, false,
                             kAmd64}, 3, 0,
     "Windows XP Pro x64 Build 3790, Service Pack 2"},
    {"Server 2003 for remote administration",
     {kNt, 5, 2, 3790, 1, "Service Pack 1", kSrv, kTs | kSingle, false, kX86}, 4, 0,
     "Windows Server 2003 Build 3790, Service Pack 1"},
    {"Server 2003 as terminal server", {kNt, 5, 2, 3790, 0, "", kSrv, kTs, false, kX86}, 4, 0,
     "Windows Server 2003 / Terminal Services Build 3790"},
    {"Server 2003 x64 on AMD64", {kNt, 5, 2, 3790, 0, "", kSrv, 0, false, kAmd64}, 4, 0,
     "Windows Server 2003 Build 3790"},
    {"Server 2003 Enterprise", {kNt, 5, 2, 3790, 0, "", kSrv,
                                VER_SUITE_ENTERPRISE | kTs | kSingle, false, kX86}, 4, 0,
     "Windows Server 2003 Enterprise Edition Build 3790"},
    {"Server 2003 Web", {kNt, 5, 2, 3790, 0, "", kSrv, VER_SUITE_BLADE, false, kX86}, 4, 0,
     "Windows Server 2003 Web Edition Build 3790"},
    {"Server 2003 R2 Datacenter", {kNt, 5, 2, 3790, 2, "Service Pack 2", kSrv,
                                   VER_SUITE_DATACENTER, true, kX86}, 4, 0,
     "Windows Server 2003 R2 Datacenter Edition Build 3790, Service Pack 2"},
    {"Vista", {kNt, 6, 0, 6002, 2, "Service Pack 2", kWs, kSingle | kTs, false, kX86}, 5, 0,
     "Windows Vista Build 6002, Service Pack 2"},
    {"Vista Home", {kNt, 6, 0, 6000, 0, "", kWs, VER_SUITE_PERSONAL, false, kX86}, 5, 0,
     "Windows Vista Home Build 6000"},
    {"Server 2008 Enterprise terminal server",
     {kNt, 6, 0, 6001, 1, "Service Pack 1", kSrv, VER_SUITE_ENTERPRISE | kTs, false, kX86}, 6, 0,
     "Windows 2008 Enterprise Build 6001, Service Pack 1"},
    {"Windows 7 SP1", {kNt, 6, 1, 7601, 1, "Service Pack 1", kWs, kSingle | kTs, false, kX86}, 7,
     0, "Windows 7 Build 7601, Service Pack 1"},
    {"Server 2008 R2 Datacenter", {kNt, 6, 1, 7600, 0, "", kSrv, VER_SUITE_DATACENTER, false,
                                   kAmd64}, 8, 0,
     "Windows 2008 R2 Datacenter Build 7600"},
    {"Windows 8", {kNt, 6, 2, 9200, 0, "", kWs, 0, false, kX86}, 9, 0, "Windows 8 Build 9200"},
    {"Server 2012", {kNt, 6, 2, 9200, 0, "", kSrv, 0, false, kAmd64}, 10, 0,
     "Windows Server 2012 Build 9200"},
    {"Windows 8.1", {kNt, 6, 3, 9600, 0, "", kWs, 0, false, kX86}, 11, 0,
     "Windows 8.1 Build 9600"},
    {"Server 2012 R2 Web", {kNt, 6, 3, 9600, 0, "", kSrv, VER_SUITE_BLADE, false, kAmd64}, 12, 0,
     "Windows Server 2012 R2 Web Build 9600"},
    {"Windows 10 preview as 6.4", {kNt, 6, 4, 9841, 0, "", kWs, 0, false, kX86}, 13, 0,
     "Windows 10 Build 9841"},
    {"Windows 10 22H2", {kNt, 10, 0, 19045, 0, "", kWs, 0, false, kAmd64}, 13, 0,
     "Windows 10 Build 19045"},
    {"last Windows 10 build", {kNt, 10, 0, 21995, 0, "", kWs, 0, false, kX86}, 13, 0,
     "Windows 10 Build 21995"},
    {"first Windows 11 build", {kNt, 10, 0, 21996, 0, "", kWs, 0, false, kX86}, 17, 0,
     "Windows 11 Build 21996"},
    {"Windows 11 23H2", {kNt, 10, 0, 22631, 0, "", kWs, 0, false, kAmd64}, 17, 0,
     "Windows 11 Build 22631"},
    {"Windows 11 Home", {kNt, 10, 0, 22000, 0, "", kWs, VER_SUITE_PERSONAL, false, kAmd64}, 17, 0,
     "Windows 11 Home Build 22000"},
    {"Server 2016", {kNt, 10, 0, 14393, 0, "", kSrv, 0, false, kAmd64}, 14, 0,
     "Windows Server 2016 Build 14393"},
    {"build below Server 2019", {kNt, 10, 0, 17762, 0, "", kSrv, 0, false, kAmd64}, 14, 0,
     "Windows Server 2016 Build 17762"},
    {"Server 2019", {kNt, 10, 0, 17763, 0, "", kSrv, 0, false, kAmd64}, 15, 0,
     "Windows Server 2019 Build 17763"},
    {"build below Server 2022", {kNt, 10, 0, 19499, 0, "", kSrv, 0, false, kAmd64}, 15, 0,
     "Windows Server 2019 Build 19499"},
    {"Server 2022 domain controller", {kNt, 10, 0, 20348, 0, "", kDc, 0, false, kAmd64}, 16, 0,
     "Windows Server 2022 Build 20348"},
    {"Server 2022 Datacenter", {kNt, 10, 0, 20348, 0, "", kSrv, VER_SUITE_DATACENTER, false,
                                kAmd64}, 16, 0,
     "Windows Server 2022 Datacenter Build 20348"},
    {"unknown 6.5", {kNt, 6, 5, 1, 0, "", kWs, 0, false, kX86}, 18, 0, "Windows 6.5 Build 1"},
    {"unknown 11.0", {kNt, 11, 0, 30000, 0, "", kWs, 0, false, kX86}, 18, 0,
     "Windows 11.0 Build 30000"},
    {"service-pack text without a service pack",
     {kNt, 6, 1, 7600, 0, "Service Pack 1", kWs, 0, false, kX86}, 7, 0, "Windows 7 Build 7600"},
    {"blank service-pack text", {kNt, 6, 1, 7601, 1, " \t ", kWs, 0, false, kX86}, 7, 0,
     "Windows 7 Build 7601"},
    {"no service-pack text", {kNt, 6, 1, 7601, 1, nullptr, kWs, 0, false, kX86}, 7, 0,
     "Windows 7 Build 7601"},
    {"no build number", {kNt, 10, 0, 0, 0, "", kWs, 0, false, kX86}, 13, 0, "Windows 10"},
    {"Windows 95", {k9x, 4, 0, 950, 0, "", 0, 0, false, kX86}, 0, 1, "Windows 95 Build 950"},
    {"Windows 95 last original build", {k9x, 4, 0, 1080, 0, "", 0, 0, false, kX86}, 0, 1,
     "Windows 95 Build 1080"},
    {"Windows 95 OSR2", {k9x, 4, 0, 1111, 0, "", 0, 0, false, kX86}, 0, 2,
     "Windows 95 OSR2 Build 1111"},
    {"Windows 98", {k9x, 4, 10, 1998, 0, "", 0, 0, false, kX86}, 0, 3, "Windows 98 Build 1998"},
    {"Windows 98 SE", {k9x, 4, 10, 2222, 0, "", 0, 0, false, kX86}, 0, 3,
     "Windows 98 Build 2222"},
    {"Windows ME", {k9x, 4, 90, 3000, 0, "", 0, 0, false, kX86}, 0, 4, "Windows ME Build 3000"},
    {"unknown platform", {0, 3, 10, 0, 0, "", 0, 0, false, kX86}, 0, 0, "Windows 3.10"},
    {"nothing known", {0, 0, 0, 0, 0, "", 0, 0, false, kX86}, 0, 0, "Windows"},
};

// Runs each row through nameOsRelease, then gives the NT rows to classifyNtRelease as well, so
// that the full name and the bare release string cannot drift apart.
TEST(OsNameTest, NamesAndGenerationsOfReleases) {
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.what);
    OsNaming naming;
    nameOsRelease(c.facts, &naming);
    EXPECT_STREQ(naming.name, c.name);
    EXPECT_EQ(naming.ntGeneration, c.generation);
    EXPECT_EQ(naming.win9xKind, c.win9xKind);
    // classifyNtRelease is tried with NT facts alone; the 9x and unknown-platform rows have no NT
    // release to compare.
    if (c.facts.platformId == kNt) {
      char release[64];
      // The generation must agree with the one nameOsRelease stored for the same facts. Searching
      // backwards from position 0 can match at the very start only, which makes the rfind below a
      // test for a prefix.
      EXPECT_EQ(classifyNtRelease(c.facts, release, sizeof release), c.generation);
      // The release string starts the name.
      EXPECT_EQ(std::string(c.name).rfind(release, 0), 0u) << release;
    }
  }
}

// A 400-character service-pack text is longer than the name can take, so the copy has to stop
// inside the name array and still end it with a terminator.
TEST(OsNameTest, LongServicePackTextIsCutInsideTheName) {
  std::string text(400, 'x');
  OsVersionFacts facts = {kNt, 6, 1, 7601, 1, text.c_str(), kWs, 0, false, kX86};
  OsNaming naming;
  // Filling the struct with a non-zero byte means that a zero found later was written by
  // nameOsRelease and was not there by chance.
  std::memset(&naming, 0x55, sizeof naming);
  nameOsRelease(facts, &naming);
  const std::string expectedStart = "Windows 7 Build 7601, xxx";
  EXPECT_EQ(std::string(naming.name).rfind(expectedStart, 0), 0u);
  // The cut comes as late as possible: the text fills the array up to its last element, which
  // holds the terminator.
  EXPECT_EQ(strlen(naming.name), sizeof naming.name - 1);
}

// The same bound for the release string, with a buffer far too short for a Server 2003 R2 name.
TEST(OsNameTest, ReleaseStringIsBoundedByItsBuffer) {
  OsVersionFacts facts = {kNt, 5, 2, 3790, 0, "", kSrv, 0, true, kX86};
  char small[8];
  std::memset(small, 0x55, sizeof small);
  EXPECT_EQ(classifyNtRelease(facts, small, sizeof small), 4);
  // Eight bytes hold the seven letters of "Windows" and the terminator. The generation is still 4,
  // so cutting the text does not change the classification.
  EXPECT_STREQ(small, "Windows");
  // Without a buffer the call gives 0, although the same facts gave 4 one step earlier and the
  // stated size is 10.
  EXPECT_EQ(classifyNtRelease(facts, nullptr, 10), 0);
}

// Context for probeFromLog. The test fills signs, and the probe records in asked what
// decideWindowsPe wanted to know.
struct WinPeProbeLog {
  unsigned signs;  // bit n set: sign n is present
  unsigned asked;  // bit n set: sign n was asked
};

// Stands in for the real probes. It records the question before it answers, so a sign that is
// absent is logged too.
bool probeFromLog(int sign, void* context) {
  auto* log = static_cast<WinPeProbeLog*>(context);
  log->asked |= 1u << sign;
  return (log->signs >> sign) & 1u;
}

// Two signs out of four decide for Windows PE, and the second one found must end the questions.
TEST(OsNameTest, WindowsPeNeedsTwoSignsAndStopsAsking) {
  // The sixteen masks are all the combinations of four signs, from none (0) to all present (15).
  for (unsigned signs = 0; signs < 16; ++signs) {
    SCOPED_TRACE(signs);
    WinPeProbeLog log = {signs, 0};
    int present = __builtin_popcount(signs);
    EXPECT_EQ(decideWindowsPe(probeFromLog, &log), present >= 2);
    // Every sign up to the second one found is asked, none after it.
    unsigned expectedAsked = 0;
    int found = 0;
    // Works out the expected questions by the rule itself. With signs = 5, signs 0 and 2 are
    // present: 0, 1 and 2 are asked, which gives the mask 7, and 3 is left out. With signs = 8 a
    // second sign never turns up, so all four are asked and the mask is 15.
    for (int sign = 0; sign < 4 && found < 2; ++sign) {
      expectedAsked |= 1u << sign;
      if ((signs >> sign) & 1u) ++found;
    }
    EXPECT_EQ(log.asked, expectedAsked);
  }
}

// A failed firmware query can still mean UEFI. In this table just two errors mean that there is
// none: the function is not supported, or the privilege is missing. A variable that was not found,
// or a bad buffer, shows that the firmware did answer.
TEST(OsNameTest, FirmwareAnswers) {
  struct {
    bool succeeded;
    DWORD error;
    bool uefi;
  } cases[] = {
      {true, 0, true},
      {false, ERROR_INVALID_FUNCTION, false},
      {false, ERROR_PRIVILEGE_NOT_HELD, false},
      {false, ERROR_ENVVAR_NOT_FOUND, true},
      {false, ERROR_NOACCESS, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firmwareAnswerMeansUefi(c.succeeded, c.error), c.uefi) << c.error;
  }
}

// On plain NT, generation 4 needs at least one service pack, while 5 and above pass without one.
// Under WOW64 generation 3 passes as well, since the 5.2 x64 workstation is counted as 3 in the
// name table, but generation 2 does not. Without isNt the answer is false whatever the other
// fields say.
TEST(OsNameTest, Server2003Sp1OrLater) {
  struct {
    bool isNt;
    bool isWow64;
    int32_t generation;
    uint32_t servicePack;
    bool expected;
  } cases[] = {
      {false, false, 0, 0, false}, {true, false, 3, 3, false}, {true, false, 4, 0, false},
      {true, false, 4, 1, true},   {true, false, 5, 0, true},  {true, false, 17, 0, true},
      {true, true, 3, 0, true},    {true, true, 2, 4, false},  {false, true, 4, 1, false},
  };
  for (const auto& c : cases) {
    OsInfo info;
    // isServer2003Sp1OrLater is a member that reads the object's own fields, so those the row does
    // not set must have a known value.
    std::memset(&info, 0, sizeof info);
    info.isNt = c.isNt;
    info.isWow64 = c.isWow64;
    info.ntGeneration = c.generation;
    info.servicePackMajor = c.servicePack;
    EXPECT_EQ(info.isServer2003Sp1OrLater(), c.expected)
        << c.isNt << c.isWow64 << " " << c.generation << " " << c.servicePack;
  }
}

// The read-write flag adds KEY_WRITE, and the create flag leaves the access mask as it is. A view
// flag adds its KEY_WOW64 bit only when wow64 is true; without it the same flag is ignored, and
// under WOW64 no view bit appears unless it was asked for.
TEST(OsNameTest, RegistryAccessForFlags) {
  struct {
    RegOpenFlags flags;
    bool wow64;
    REGSAM access;
  } cases[] = {
      {0, false, KEY_READ},
      {kRegCreate, false, KEY_READ},
      {kRegReadWrite, false, KEY_READ | KEY_WRITE},
      {kRegReadWrite | kRegCreate, false, KEY_READ | KEY_WRITE},
      {kReg64BitView, false, KEY_READ},
      {kReg32BitView | kRegReadWrite, false, KEY_READ | KEY_WRITE},
      {kReg64BitView, true, KEY_READ | KEY_WOW64_64KEY},
      {kReg32BitView, true, KEY_READ | KEY_WOW64_32KEY},
      {kReg32BitView | kRegReadWrite, true, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY},
      {0, true, KEY_READ},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registryAccessForFlags(c.flags, c.wow64), c.access) << c.flags << " " << c.wow64;
  }
}

}  // namespace
