/*
 * Checks how the processor, memory and version facts become one line of text, first with made-up
 * inputs and then on the running system. The fixture tests fill a fake machine, and plain
 * functions handed over as the system queries answer from it through one global pointer, so that
 * pointer has to be set before a query runs. The running-system tests work out the expected text a
 * second time from direct registry and memory calls. The last group compares against key=value
 * lines loaded once from a reference file, and it fails at once when that file yields nothing.
 */
#include "crashreport/systeminfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/osinfo.h"
#include "support/fixture_text.h"

namespace {

// Both units are 64-bit so that products such as 8 * kGiB do not overflow a 32-bit integer.
constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

// Converts byte by byte, which is right for ASCII only; text in the ANSI code page has to go
// through MultiByteToWideChar instead, as the AnsiTextBecomesUtf16 test does.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// ---------------------------------------------------------------------------
// The description line

std::string describe(uint32_t cpus, const char* name, uint32_t clock, uint64_t memory,
                     size_t capacity = 256) {
  // One byte more than the callee is told about serves as a guard: it must still be '#'
  // afterwards. A capacity of 0 cannot go through this helper, since no length is below 0.
  std::vector<char> buffer(capacity + 1, '#');
  size_t length = describeSystem(cpus, name, clock, memory, buffer.data(), capacity);
  EXPECT_EQ(length, strlen(buffer.data()));
  EXPECT_LT(length, capacity);
  EXPECT_EQ(buffer[capacity], '#') << "written beyond the capacity";
  return buffer.data();
}

// A piece whose number is 0 is left out altogether, while a missing or blank name turns into
// "x86".
TEST(DescribeSystem, Pieces) {
  struct Case {
    uint32_t cpus;
    const char* name;
    uint32_t clock;
    uint64_t memory;
    std::string expected;
  };
  // Leading blanks of a name go and trailing ones stay. Memory counts as known as soon as it is
  // not 0, so a single byte still prints "0 MB RAM". In the 2^52 case the MiB count is 2^32 + 7,
  // of which 7 remains.
  const Case cases[] = {
      {2, "  Intel(R) Xeon(R) CPU", 2400, 8 * kGiB,
       "2 x Intel(R) Xeon(R) CPU, 2400 MHz, " + std::to_string(8 * kGiB / kMiB) + " MB RAM"},
      {1, "", 0, 4 * kGiB, "1 x x86, " + std::to_string(4 * kGiB / kMiB) + " MB RAM"},
      // Blanks only: as if there were no name, not "2 x , 2400 MHz".
      {2, "     ", 2400, 0, "2 x x86, 2400 MHz"},
      {0, "GenuineIntel", 0, 0, "GenuineIntel"},
      {4, "AMD EPYC  ", 1, 1, "4 x AMD EPYC  , 1 MHz, 0 MB RAM"},
      {3, nullptr, 0, 3 * kMiB + 5, "3 x x86, 3 MB RAM"},
      // Only the low 32 bits of the MiB count are printed.
      {1, "P", 0, (uint64_t(1) << 52) + 7 * kMiB, "1 x P, 7 MB RAM"},
      {4294967295u, "P", 4294967295u, 0, "4294967295 x P, 4294967295 MHz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.cpus, c.name, c.clock, c.memory), c.expected) << c.expected;
  }
}

// The result is the longest prefix that leaves room for the terminator: capacity 1 gives an empty
// string, capacity 256 gives 255 characters.
TEST(DescribeSystem, LongTextsAreCutToTheCapacity) {
  const std::string name(400, 'n');
  const std::string whole = "2 x " + name + ", 2400 MHz, 1024 MB RAM";
  for (size_t capacity : {1u, 2u, 5u, 16u, 256u}) {
    std::string text = describe(2, name.c_str(), 2400, kGiB, capacity);
    EXPECT_EQ(text, whole.substr(0, capacity - 1)) << capacity;
  }
  // Cut inside the memory piece.
  const std::string full = "2 x N, 2400 MHz, 1024 MB RAM";
  // 19 characters remain, "2 x N, 2400 MHz, 10", so even a number may be cut in the middle.
  EXPECT_EQ(describe(2, "N", 2400, kGiB, 20), full.substr(0, 19));
  char untouched = '#';
  // With no room at all not even a terminator may be written; the call goes straight to the
  // function because the helper needs a capacity of at least 1.
  EXPECT_EQ(describeSystem(2, "N", 0, 0, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

// ---------------------------------------------------------------------------
// Injected system queries

struct FakeValue {
  std::string name;
  DWORD type;
  // The value exactly as stored; its length is what the fake read reports, including a terminator
  // only if one was stored.
  std::vector<uint8_t> bytes;
};

// Passing terminated as false models registry text stored without its closing NUL, which makes the
// value one byte shorter.
FakeValue textValue(const std::string& name, const std::string& text, bool terminated = true,
                    DWORD type = REG_SZ) {
  FakeValue value{name, type, std::vector<uint8_t>(text.begin(), text.end())};
  if (terminated) value.bytes.push_back(0);
  return value;
}

// The size can differ from the usual four bytes to build malformed numbers. Smaller sizes keep the
// low bytes, larger ones are padded with zeros.
FakeValue numberValue(const std::string& name, uint32_t number, DWORD type = REG_DWORD,
                      size_t size = 4) {
  FakeValue value{name, type, std::vector<uint8_t>(size, 0)};
  memcpy(value.bytes.data(), &number, size < 4 ? size : 4);
  return value;
}

// The machine the fake queries describe.
struct FakeMachine {
  OsInfo os{};
  DWORD processors = 1;
  bool hasMemoryStatusEx = true;
  bool memoryStatusExSucceeds = true;
  // 64 bits wide, unlike the plain answer below, whose SIZE_T cannot hold 4 GiB or more in a
  // 32-bit build.
  uint64_t memoryEx = 0;
  SIZE_T memoryPlain = 0;
  bool processorKey = true;
  std::vector<FakeValue> values;

  // What the queries were given.
  DWORD exLength = 0;
  bool exZeroed = false;
  DWORD plainLength = 0;
  int plainCalls = 0;
};

// The fake queries take no context argument, so they find their machine here. It is set and
// cleared by the fixture and null outside its tests.
FakeMachine* g_machine = nullptr;

const OsInfo& fakeOsInfo() { return g_machine->os; }

// Fills in the processor count alone; the other members stay as the caller left them.
void WINAPI fakeGetSystemInfo(LPSYSTEM_INFO info) {
  info->dwNumberOfProcessors = g_machine->processors;
}

BOOL WINAPI fakeMemoryStatusEx(LPMEMORYSTATUSEX status) {
  g_machine->exLength = status->dwLength;
  // Builds what a correctly prepared argument looks like, all zero but for its length, and
  // compares the whole structure before anything is written into it.
  MEMORYSTATUSEX zero;
  memset(&zero, 0, sizeof(zero));
  zero.dwLength = status->dwLength;
  g_machine->exZeroed = memcmp(&zero, status, sizeof(zero)) == 0;
  // The failure comes after the recording, so a test can check the argument of a refused call as
  // well.
  if (!g_machine->memoryStatusExSucceeds) return FALSE;
  status->ullTotalPhys = g_machine->memoryEx;
  return TRUE;
}

void WINAPI fakeMemoryStatus(LPMEMORYSTATUS status) {
  g_machine->plainLength = status->dwLength;
  ++g_machine->plainCalls;
  status->dwTotalPhys = g_machine->memoryPlain;
}

// On entry *size is the room in the buffer, on success the number of bytes stored. Each failure
// leaves data, size and type untouched, and of two values with the same name the first one
// decides.
bool fakeReadValue(const char* name, void* data, DWORD* size, DWORD* type) {
  if (!g_machine->processorKey) return false;
  for (const FakeValue& value : g_machine->values) {
    if (value.name != name) continue;
    // As the registry does: a value larger than the buffer is not read.
    if (value.bytes.size() > *size) return false;
    memcpy(data, value.bytes.data(), value.bytes.size());
    *size = DWORD(value.bytes.size());
    *type = value.type;
    return true;
  }
  return false;
}

class SystemInfoTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the pointer and the query table are set again
  // every time. A test may replace single queries afterwards.
  void SetUp() override {
    g_machine = &machine;
    queries.osInfo = fakeOsInfo;
    queries.getSystemInfo = fakeGetSystemInfo;
    queries.globalMemoryStatusEx = fakeMemoryStatusEx;
    queries.globalMemoryStatus = fakeMemoryStatus;
    queries.readProcessorValue = fakeReadValue;
  }
  // The machine is a member of the fixture, so the pointer must not outlive it.
  void TearDown() override { g_machine = nullptr; }

  // The processor facts, read into a buffer that holds no terminator before.
  ProcessorFacts readFacts() {
    ProcessorFacts facts;
    // The junk name and clock prove that the reader sets both fields itself: an expected "" or 0
    // could otherwise come from memory that happened to be zero.
    memset(facts.name, 'Z', sizeof(facts.name));
    facts.clockMhz = 12345;
    readProcessorFacts(queries, &facts);
    // The search is bounded by the array, so a missing terminator is reported without reading past
    // the end.
    EXPECT_NE(memchr(facts.name, 0, sizeof(facts.name)), nullptr) << "name not terminated";
    return facts;
  }

  FakeMachine machine;
  SystemQueries queries{};
};

TEST_F(SystemInfoTest, ProcessorNameAndClock) {
  struct Case {
    const char* what;
    std::vector<FakeValue> values;
    bool key;
    std::string name;
    uint32_t clock;
  };
  // These lengths sit on either side of the limit. 259 characters and a NUL make 260 bytes and
  // still fit; 260 characters and a NUL make 261, so the read fails and the vendor is used.
  const std::string long259(259, 'L');
  const std::string long260(260, 'M');
  // The name falls back to the vendor when it is missing, blank, too long or not text. The clock
  // counts only as a four-byte REG_DWORD: 2400 would fit in two bytes, yet that case expects 0, so
  // the size itself is checked.
  const Case cases[] = {
      {"name and clock",
       {textValue("ProcessorNameString", "  Intel(R) Core(TM)"), numberValue("~MHz", 2400)},
       true, "  Intel(R) Core(TM)", 2400},
      {"vendor when the name is missing",
       {textValue("VendorIdentifier", "GenuineIntel"), numberValue("~MHz", 800)}, true,
       "GenuineIntel", 800},
      {"vendor when the name is blanks only",
       {textValue("ProcessorNameString", "    "), textValue("VendorIdentifier", "AuthenticAMD")},
       true, "AuthenticAMD", 0},
      {"blanks only and no vendor", {textValue("ProcessorNameString", "   ")}, true, "", 0},
      {"no key", {textValue("ProcessorNameString", "Hidden"), numberValue("~MHz", 100)}, false,
       "", 0},
      {"no terminator stored", {textValue("ProcessorNameString", "Pentium", false)}, true,
       "Pentium", 0},
      {"259 bytes without terminator", {textValue("ProcessorNameString", long259, false)}, true,
       long259, 0},
      {"260 bytes without terminator lose the last",
       {textValue("ProcessorNameString", long260, false)}, true, long260.substr(0, 259), 0},
      {"259 bytes and terminator fill the buffer", {textValue("ProcessorNameString", long259)},
       true, long259, 0},
      {"too long for the buffer: the vendor",
       {textValue("ProcessorNameString", long260), textValue("VendorIdentifier", "CyrixInstead")},
       true, "CyrixInstead", 0},
      {"text ends at its first NUL",
       {FakeValue{"ProcessorNameString", REG_SZ, {'A', 'B', 0, 'C', 'D', 0}}}, true, "AB", 0},
      {"expandable text", {textValue("ProcessorNameString", "Cel", true, REG_EXPAND_SZ)}, true,
       "Cel", 0},
      {"a number is no name",
       {numberValue("ProcessorNameString", 0x41414141), textValue("VendorIdentifier", "V")}, true,
       "V", 0},
      {"clock of the wrong type", {textValue("~MHz", "2400")}, true, "", 0},
      {"clock of two bytes", {numberValue("~MHz", 2400, REG_DWORD, 2)}, true, "", 0},
      {"clock of eight bytes", {numberValue("~MHz", 2400, REG_BINARY, 8)}, true, "", 0},
  };
  for (const Case& c : cases) {
    machine.values = c.values;
    machine.processorKey = c.key;
    ProcessorFacts facts = readFacts();
    EXPECT_EQ(std::string(facts.name), c.name) << c.what;
    EXPECT_EQ(facts.clockMhz, c.clock) << c.what;
  }
}

// The plain query is a fallback for three situations: the extended one is absent, it fails, or it
// reports 0. Otherwise it must not be called at all.
TEST_F(SystemInfoTest, MemoryPrefersTheExtendedQuery) {
  struct Case {
    const char* what;
    bool hasEx;
    bool exSucceeds;
    uint64_t ex;
    SIZE_T plain;
    uint64_t expected;
    int plainCalls;
  };
  // The failing case still carries 8 GiB as its extended answer, so a result of 512 MiB shows that
  // the plain query was used. The plain amounts stay below 4 GiB to fit a 32-bit SIZE_T.
  const Case cases[] = {
      {"extended", true, true, 8 * kGiB, 512 * kMiB, 8 * kGiB, 0},
      {"extended fails", true, false, 8 * kGiB, 512 * kMiB, 512 * kMiB, 1},
      {"extended says 0", true, true, 0, 256 * kMiB, 256 * kMiB, 1},
      {"no extended", false, true, 8 * kGiB, 3 * kGiB, 3 * kGiB, 1},
      {"neither knows", true, true, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Assigning a new machine resets the call counter and the recorded lengths. The object keeps
    // its address, so the global pointer stays valid.
    machine = FakeMachine{};
    machine.hasMemoryStatusEx = c.hasEx;
    machine.memoryStatusExSucceeds = c.exSucceeds;
    machine.memoryEx = c.ex;
    machine.memoryPlain = c.plain;
    // A null pointer stands for a system that lacks the extended call.
    queries.globalMemoryStatusEx = c.hasEx ? fakeMemoryStatusEx : nullptr;
    EXPECT_EQ(queryTotalMemory(queries), c.expected) << c.what;
    EXPECT_EQ(machine.plainCalls, c.plainCalls) << c.what;
    if (c.hasEx) {
      // 64 is the size of MEMORYSTATUSEX: two 32-bit members and seven 64-bit ones, 8 + 56.
      EXPECT_EQ(machine.exLength, 64u) << c.what;
      EXPECT_TRUE(machine.exZeroed) << c.what;
    }
    if (c.plainCalls != 0) {
      // 32 is the size of MEMORYSTATUS with a 32-bit SIZE_T, 8 + 6 * 4. A 64-bit build would make
      // it 56, so this number ties the test to 32-bit code.
      EXPECT_EQ(machine.plainLength, 32u) << c.what;
    }
  }
}

TEST_F(SystemInfoTest, TwoProcessorsWithBlanksBeforeTheName) {
  machine.os.major = 5;
  machine.os.minor = 1;
  machine.os.servicePackMajor = 3;
  wcscpy(machine.os.displayName, L"Windows XP Pro Build 2600, Service Pack 3");
  machine.processors = 2;
  machine.memoryEx = 8 * kGiB;
  machine.values = {textValue("ProcessorNameString", "  Intel(R) Pentium(R) 4 CPU"),
                    numberValue("~MHz", 2400)};
  CZSystemInfoWin32 info(queries);
  // Reads through the base type, the way callers of getSystemInfoWin32 see the object.
  const CZSystemInfo& system = info;
  EXPECT_EQ(std::wstring(system.getDescription()),
            widen("2 x Intel(R) Pentium(R) 4 CPU, 2400 MHz, " + std::to_string(8 * kGiB / kMiB) +
                  " MB RAM"));
  EXPECT_EQ(std::wstring(system.getOsName()), L"Windows XP Pro Build 2600, Service Pack 3");
  EXPECT_EQ(system.getCpuCount(), 2u);
  EXPECT_EQ(system.getTotalMemory(), 8 * kGiB);
  // Filled with 9 so that each zero or version number found later must have been written by the
  // call.
  uint32_t triple[3] = {9, 9, 9};
  system.getVersion(triple, 0);
  EXPECT_EQ(triple[0], 5u);
  EXPECT_EQ(triple[1], 1u);
  EXPECT_EQ(triple[2], 3u);
  // Index 0 alone yields major, minor and service pack; any other index must still overwrite all
  // three numbers, with zeros.
  for (uint32_t index : {1u, 2u, 3u, 0xFFFFFFFFu}) {
    uint32_t other[3] = {9, 9, 9};
    system.getVersion(other, index);
    EXPECT_EQ(other[0], 0u) << index;
    EXPECT_EQ(other[1], 0u) << index;
    EXPECT_EQ(other[2], 0u) << index;
  }
}

// Neither name, vendor nor clock can be read here, so the line shrinks to the count, "x86" and the
// memory.
TEST_F(SystemInfoTest, WithoutTheProcessorKey) {
  machine.processors = 1;
  machine.memoryEx = 4 * kGiB;
  machine.processorKey = false;
  CZSystemInfoWin32 info(queries);
  EXPECT_EQ(std::wstring(info.getDescription()),
            widen("1 x x86, " + std::to_string(4 * kGiB / kMiB) + " MB RAM"));
}

// The clock comes from its own registry value and is kept although the name is useless. With both
// memory queries at 0 the RAM piece disappears.
TEST_F(SystemInfoTest, BlankNameWithoutVendorGivesX86) {
  machine.processors = 2;
  machine.memoryEx = 0;
  machine.memoryPlain = 0;
  machine.values = {textValue("ProcessorNameString", "      "), numberValue("~MHz", 2400)};
  CZSystemInfoWin32 info(queries);
  EXPECT_EQ(std::wstring(info.getDescription()), L"2 x x86, 2400 MHz");
  EXPECT_EQ(info.getTotalMemory(), 0u);
}

TEST_F(SystemInfoTest, LongNamesAreCutAndTerminated) {
  // A display name that fills its record without a terminator.
  for (wchar_t& unit : machine.os.displayName) unit = L'W';
  machine.processors = 16;
  machine.memoryEx = 64 * kGiB;
  // 258 characters fit the name buffer whole, so the cut checked below happens in the description
  // and not while the name is read.
  const std::string name(258, 'C');
  machine.values = {textValue("ProcessorNameString", name), numberValue("~MHz", 3000)};
  CZSystemInfoWin32 info(queries);
  EXPECT_EQ(std::wstring(info.getOsName()), std::wstring(255, L'W'));
  const std::string whole = "16 x " + name + ", 3000 MHz, 65536 MB RAM";
  // The prefix "16 x " takes 5 of the 255 characters, which leaves 250 of the name; clock and
  // memory are lost entirely.
  EXPECT_EQ(std::wstring(info.getDescription()), widen(whole.substr(0, 255)));
}

TEST_F(SystemInfoTest, AnsiTextBecomesUtf16) {
  machine.processors = 1;
  // e-acute in Windows-1252 as the registry might hold it.
  machine.values = {textValue("ProcessorNameString", "Proc\xE9")};
  CZSystemInfoWin32 info(queries);
  wchar_t expected[16] = {};
  // The expected text is converted with the machine's own ANSI code page, so the test does not
  // depend on that page being Windows-1252. Memory and clock are 0 here, hence no further pieces.
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, "1 x Proc\xE9", -1, expected, 16), 0);
  EXPECT_EQ(std::wstring(info.getDescription()), std::wstring(expected));
}

// The base class without any queries: its defaults must be usable as they are, with empty strings
// rather than null pointers.
TEST(CZSystemInfoImp, StartsEmptyWithOneProcessor) {
  CZSystemInfoImp empty;
  EXPECT_EQ(empty.getCpuCount(), 1u);
  EXPECT_EQ(empty.getTotalMemory(), 0u);
  EXPECT_EQ(empty.getOsName()[0], L'\0');
  EXPECT_EQ(empty.getDescription()[0], L'\0');
  uint32_t triple[3] = {7, 7, 7};
  empty.getVersion(triple, 0);
  // The OR of the three is 0 only if each of them is.
  EXPECT_EQ(triple[0] | triple[1] | triple[2], 0u);
}

// ---------------------------------------------------------------------------
// The running system, read here through the system's own calls

std::string readRegistryText(HKEY root, const char* path, const char* name) {
  // A missing key, a missing value, a value of another type and one longer than 1023 bytes all
  // give an empty string, so callers need only one test for "not there".
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char buffer[1024] = {};
  // Holding back one byte keeps the zeroed buffer terminated even when the stored text has no NUL;
  // strnlen then stops at the first NUL or at the stored size.
  DWORD size = sizeof(buffer) - 1;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  return std::string(buffer, strnlen(buffer, size));
}

DWORD readRegistryNumber(HKEY root, const char* path, const char* name) {
  // 0 means "not there" as well as a stored 0. Values larger than four bytes make the query fail
  // and also end up as 0.
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

TEST(RunningSystem, DescriptionMatchesTheSystemsAnswers) {
  const char* path = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  std::string name = readRegistryText(HKEY_LOCAL_MACHINE, path, "ProcessorNameString");
  // npos covers both an empty name and one of blanks only, the two cases in which the vendor is
  // used.
  if (name.find_first_not_of(' ') == std::string::npos) {
    name = readRegistryText(HKEY_LOCAL_MACHINE, path, "VendorIdentifier");
  }
  size_t start = name.find_first_not_of(' ');
  name = start == std::string::npos ? "x86" : name.substr(start);
  const DWORD clock = readRegistryNumber(HKEY_LOCAL_MACHINE, path, "~MHz");
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  MEMORYSTATUSEX memory;
  memset(&memory, 0, sizeof(memory));
  memory.dwLength = sizeof(memory);
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));

  std::string expected = std::to_string(system.dwNumberOfProcessors) + " x " + name;
  if (clock != 0) expected += ", " + std::to_string(clock) + " MHz";
  // The cast keeps the low 32 bits of the MiB count, the same limit the description has.
  expected += ", " + std::to_string(uint32_t(memory.ullTotalPhys / kMiB)) + " MB RAM";
  // The description holds 256 characters with its terminator, so a longer expectation has to be
  // cut the same way.
  expected = expected.substr(0, 255);

  // Windows 2000 and later have it (Wine too); the plain query stops at
  // 4 GiB.
  EXPECT_NE(realSystemQueries().globalMemoryStatusEx, nullptr);
  const CZSystemInfo* info = getSystemInfoWin32();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(getSystemInfoWin32(), info) << "one description per process";
  EXPECT_EQ(info->getCpuCount(), system.dwNumberOfProcessors);
  EXPECT_EQ(info->getTotalMemory(), memory.ullTotalPhys);
  wchar_t wideExpected[256] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, expected.c_str(), -1, wideExpected, 256), 0);
  EXPECT_EQ(std::wstring(info->getDescription()), std::wstring(wideExpected));
  printf("description: %ls\n", info->getDescription());
  printf("OS name: %ls\n", info->getOsName());
}

TEST(RunningSystem, VersionMatchesTheRegistry) {
  const char* current = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string version = readRegistryText(HKEY_LOCAL_MACHINE, current, "CurrentVersion");
  const std::string servicePack = readRegistryText(HKEY_LOCAL_MACHINE, current, "CSDVersion");
  const std::string product = readRegistryText(HKEY_LOCAL_MACHINE, current, "ProductName");
  printf("registry: CurrentVersion \"%s\", CSDVersion \"%s\", ProductName \"%s\"\n",
         version.c_str(), servicePack.c_str(), product.c_str());
  const CZSystemInfo* info = getSystemInfoWin32();
  uint32_t triple[3] = {};
  info->getVersion(triple, 0);
  // Newer releases keep "6.3" in CurrentVersion and give the real numbers
  // in CurrentMajorVersionNumber and CurrentMinorVersionNumber.
  DWORD major = readRegistryNumber(HKEY_LOCAL_MACHINE, current, "CurrentMajorVersionNumber");
  DWORD minor = readRegistryNumber(HKEY_LOCAL_MACHINE, current, "CurrentMinorVersionNumber");
  // A major number of 0 means that the value is absent, and then the older text such as "5.1" is
  // already in the form compared here.
  std::string expected = major != 0 ? std::to_string(major) + "." + std::to_string(minor)
                                    : version;
  EXPECT_EQ(std::to_string(triple[0]) + "." + std::to_string(triple[1]), expected);
  unsigned pack = 0;
  // Without a service pack the registry has no text and the third number must be 0; "Service Pack
  // 3" must give 3.
  if (!servicePack.empty()) {
    ASSERT_EQ(sscanf(servicePack.c_str(), "Service Pack %u", &pack), 1);
  }
  EXPECT_EQ(triple[2], pack);

  EXPECT_STREQ(info->getOsName(), getOsInfo().displayName);
  EXPECT_NE(info->getOsName()[0], L'\0');
}

// ---------------------------------------------------------------------------
// The running system against what Wine's reg tool and Linux said before the
// test ran

class WineReferenceTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the group. Lines split at their first '=', so a value may
  // contain more of them; lines without one are skipped, and a repeated key keeps its last value.
  // A file that cannot be opened leaves the map empty.
  static void SetUpTestSuite() {
    const char* file = getenv("SV_SYSTEMINFO_REFERENCE");
    std::ifstream in(std::string(SV_TESTDATA_DIR "/systeminfo/") +
                     (file != nullptr ? file : "reference.txt"));
    reference_ = new std::map<std::string, std::string>;
    std::string line;
    while (std::getline(in, line)) {
      size_t equals = line.find('=');
      if (equals != std::string::npos) {
        (*reference_)[line.substr(0, equals)] = unquotePercent(line.substr(equals + 1));
      }
    }
  }
  static void TearDownTestSuite() { delete reference_; }

  // A fatal failure here keeps gtest from running the test body, so the tests do not work with an
  // empty map.
  void SetUp() override { ASSERT_FALSE(reference_->empty()) << "no reference values"; }

  static bool has(const std::string& key) { return reference_->count(key) != 0; }
  // Looks the key up without inserting it, so asking for a missing value does not make has() true
  // later on.
  static std::string value(const std::string& key) {
    auto found = reference_->find(key);
    return found == reference_->end() ? std::string() : found->second;
  }
  // std::stoull throws on an empty string, so ask has() first when the key may be missing.
  static uint64_t number(const std::string& key) { return std::stoull(value(key)); }

  static std::map<std::string, std::string>* reference_;
};

std::map<std::string, std::string>* WineReferenceTest::reference_ = nullptr;

TEST_F(WineReferenceTest, DescriptionFromTheRegistryAndTheHost) {
  ASSERT_TRUE(has("host.cpus"));
  ASSERT_TRUE(has("host.memory"));
  std::string name = value("cpu.ProcessorNameString");
  if (name.find_first_not_of(' ') == std::string::npos) name = value("cpu.VendorIdentifier");
  size_t start = name.find_first_not_of(' ');
  name = start == std::string::npos ? "x86" : name.substr(start);
  const CZSystemInfo* info = getSystemInfoWin32();
  // Wine counts whole pages and has been seen one page below MemTotal.
  const uint64_t hostMemory = number("host.memory");
  const uint64_t memory = info->getTotalMemory();
  // Both numbers are unsigned: if the reported memory were larger, the difference below would wrap
  // to a huge value and fail too, so this check names the real cause.
  EXPECT_LE(memory, hostMemory);
  // 64 KiB allows for 16 pages of 4 KiB.
  EXPECT_LE(hostMemory - memory, uint64_t(64 * 1024)) << memory << " of " << hostMemory;
  EXPECT_EQ(info->getCpuCount(), number("host.cpus"));

  std::string expected = value("host.cpus") + " x " + name;
  // The order matters: number() may run only once has() has confirmed the key.
  if (has("cpu.~MHz") && number("cpu.~MHz") != 0) expected += ", " + value("cpu.~MHz") + " MHz";
  // Uses the reported memory rather than the host's, because one missing page can lower the whole
  // count: one page below 8192 MiB prints as 8191.
  expected += ", " + std::to_string(uint32_t(memory / kMiB)) + " MB RAM";
  EXPECT_EQ(std::wstring(info->getDescription()), widen(expected.substr(0, 255)));
}

TEST_F(WineReferenceTest, VersionFromTheRegistry) {
  uint32_t triple[3] = {};
  getSystemInfoWin32()->getVersion(triple, 0);
  std::string expected = has("version.CurrentMajorVersionNumber")
                             ? value("version.CurrentMajorVersionNumber") + "." +
                                   value("version.CurrentMinorVersionNumber")
                             : value("version.CurrentVersion");
  EXPECT_EQ(std::to_string(triple[0]) + "." + std::to_string(triple[1]), expected);
  unsigned pack = 0;
  const std::string servicePack = value("version.CSDVersion");
  if (!servicePack.empty()) {
    ASSERT_EQ(sscanf(servicePack.c_str(), "Service Pack %u", &pack), 1) << servicePack;
  }
  EXPECT_EQ(triple[2], pack);
  // The display name carries the release's name as the product name has it,
  // without the maker's and without an edition after the release ("Windows
  // 10 Pro" names the release "Windows 10").
  std::string product = value("version.ProductName");
  const std::string maker = "Microsoft ";
  if (product.compare(0, maker.size(), maker) == 0) product = product.substr(maker.size());
  // The first blank ends "Windows", the second one ends the release. "Microsoft Windows 10 Pro"
  // first becomes "Windows 10 Pro", with blanks at 7 and 10, and then "Windows 10"; "Windows XP"
  // has no second blank and stays whole.
  const size_t release = product.find(' ');
  if (release != std::string::npos) {
    const size_t edition = product.find(' ', release + 1);
    if (edition != std::string::npos) product = product.substr(0, edition);
  }
  // An empty string is found in every text, so without this check a missing product name would let
  // the comparison below pass.
  ASSERT_FALSE(product.empty());
  printf("OS name: %ls; product name: %s\n", getSystemInfoWin32()->getOsName(),
         product.c_str());
  EXPECT_NE(std::wstring(getSystemInfoWin32()->getOsName()).find(widen(product)),
            std::wstring::npos);
}

}  // namespace
