/*
 * Checks the text of the crash report, first section by section and then as a whole. Each section
 * writer gets a buffer, the room in it and its data, and the tests compare the resulting lines
 * with references formatted by other means or taken straight from Windows. Known settings and a
 * fresh crash record stand behind most tests, because the writers read both, and some leave heap
 * seeds in the record for the heap section. The whole-report tests first raise a real access
 * violation under a guard and hand its saved copy to the report writer. Limits get tests of their
 * own: too little room, unreadable memory, full lists and a report that does not fit.
 */
#include "crashreport/crashreport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/crashrecord.h"
#include "crashreport/guard.h"

namespace {

// References are formatted with the standard streams, apart from the
// runtime's printf that the report goes through.
std::string hex8(uint32_t value) {
  std::ostringstream out;
  out << std::setw(8) << std::setfill('0') << std::hex << std::nouppercase << value;
  return out.str();
}

// Splits at CR LF. A line end at the close of the text adds no empty line, so "a\r\n" is one line,
// while an unfinished last line is still returned.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Compares whole lines, so extra text after an expected line counts as a mismatch.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : linesOf(text)) {
    if (l == line) return true;
  }
  return false;
}

// A report buffer with a marker after the room given to the writers, so that
// a write past the room shows.
class ReportBuffer {
 public:
  // The 64 bytes after the room belong to the vector, so a write a little too far damages the
  // marker and not foreign memory.
  explicit ReportBuffer(uint32_t room) : room_(room), bytes_(room + 64, '#') {}
  char* data() { return bytes_.data(); }
  uint32_t room() const { return room_; }
  // Reads up to the first null, so it relies on the writer having terminated its text.
  std::string text() const { return std::string(bytes_.data()); }
  bool tailUntouched() const {
    for (size_t i = room_; i < bytes_.size(); ++i) {
      if (bytes_[i] != '#') return false;
    }
    return true;
  }

 private:
  uint32_t room_;
  std::vector<char> bytes_;
};

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&crashSettings, 0, sizeof crashSettings);
    std::strcpy(crashSettings.applicationName, "Probe");
    std::strcpy(crashSettings.versionText, "v1.2 Build 3");
    std::strcpy(crashSettings.systemDescription, "Test CPU, 1 GB");
    std::strcpy(crashSettings.osName, "Test OS");
    // A recognisable value that the exception section must print back as its last line.
    crashSettings.exceptionState = 0xA5A50001;
    ASSERT_TRUE(createCrashRecord());
  }
  void TearDown() override { destroyCrashHeap(); }
};

// ---------------------------------------------------------------------------

TEST(ExceptionNameTest, EveryListedCodeHasItsName) {
  const std::pair<uint32_t, const char*> names[] = {
      {0xC0000005, "Access violation"},
      {0xC00000FD, "Stack overflow"},
      {0xC000001D, "Illegal instruction"},
      {0xC0000096, "Privileged instruction"},
      {0x80000002, "Datatype misalignment"},
      {0xC0000006, "In page IO error"},
      {0x80000004, "Single step exception"},
      {0x80000003, "Hardcoded breakpoint"},
      {0xC000008C, "Array bounds exceeded"},
      {0xC0000026, "Invalid disposition"},
      {0xC0000025, "Noncontinuable exception"},
      {0xC0000094, "Integer divide by zero"},
      {0xC0000095, "Integer overflow"},
      {0xC000008D, "Floating-point denormal operand"},
      {0xC000008E, "Floating-point divide by zero"},
      {0xC000008F, "Floating-point inexact result"},
      {0xC0000090, "Floating-point invalid operation"},
      {0xC0000092, "Floating-point stack check"},
      {0xC0000091, "Floating-point overflow"},
      {0xC0000093, "Floating-point underflow"},
      {0x80000001, "Guard Page Exception"},
      {0xC0000008, "Invalid Handle Exception"},
      {0x12101201, "Pure virtual function call"},
      {0x12101202, "New operator fails to allocate memory"},
      {0x12101203, "CRT detects an invalid argument"},
      {0x12101204, "CRT calls when buffer overrun is detected"},
      {0x12101205, "Abnormal termination"},
      {0x12101206, "CTRL+C signal"},
      {0x12101207, "Termination request"},
      {0x12101208, "Floating-point error"},
      {0x12101209, "Illegal instruction"},
      {0x1210120A, "Illegal storage access"},
      {0x1210120B, "Unhandled C++ typed exception"},
      {0x1210120C, "Unexpected exception"},
  };
  std::vector<char> buffer(4096);
  for (const auto& [code, name] : names) {
    SCOPED_TRACE(hex8(code));
    ASSERT_NE(exceptionCodeName(code), nullptr);
    EXPECT_STREQ(exceptionCodeName(code), name);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<void*>(uintptr_t(0x00401A2B));
    ASSERT_TRUE(writeExceptionSection(&record, buffer.data(), 4096));
    std::string text = buffer.data();
    // The name follows the code in brackets on the same line. The line is looked up in the whole
    // section, since its other lines depend on settings that this test does not fill.
    EXPECT_TRUE(hasLine(text, " Exception Code:      0x" + hex8(code) + " (" + name + ")"))
        << text;
    EXPECT_TRUE(hasLine(text, " Exception Address:   0x00401a2b")) << text;
  }
  // Codes without a name, among them the neighbours just below and just above the reporter's own
  // run. Their line ends after the number, with no empty brackets.
  for (uint32_t code : {0xE06D7363u, 0u, 0x12101200u, 0x1210120Du}) {
    EXPECT_EQ(exceptionCodeName(code), nullptr);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    ASSERT_TRUE(writeExceptionSection(&record, buffer.data(), 4096));
    EXPECT_TRUE(hasLine(buffer.data(), " Exception Code:      0x" + hex8(code)));
  }
}

TEST_F(CrashReportTest, ExceptionSectionLines) {
  struct Case {
    uint32_t code;
    DWORD parameters;
    ULONG_PTR access;
    ULONG_PTR address;
    const char* operation;  // null: no operation line
  };
  // The first exception parameter tells the access: 0 for a read, 1 for a write, 8 for an execute;
  // the second is the address. The line appears only for an access violation that carries both, so
  // one parameter or another code leaves it out.
  const Case cases[] = {
      {0xC0000005, 2, 1, 0, " Exception Operation: Write to address 0x00000000"},
      {0xC0000005, 2, 0, 0x12345678, " Exception Operation: Read from address 0x12345678"},
      {0xC0000005, 2, 8, 0x00403000, " Exception Operation: Execute at address 0x00403000"},
      {0xC0000005, 1, 1, 0x10, nullptr},
      {0xC0000094, 2, 1, 0x10, nullptr},
  };
  for (const Case& c : cases) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = c.code;
    record.NumberParameters = c.parameters;
    record.ExceptionInformation[0] = c.access;
    record.ExceptionInformation[1] = c.address;
    ReportBuffer buffer(1024);
    ASSERT_TRUE(writeExceptionSection(&record, buffer.data(), buffer.room()));
    std::vector<std::string> lines = linesOf(buffer.text());
    // Header, code, address and state make four lines; the operation line comes between address
    // and state as the fifth.
    ASSERT_EQ(lines.size(), c.operation ? 5u : 4u) << buffer.text();
    EXPECT_EQ(lines[0], "[Exception information]");
    if (c.operation) {
      EXPECT_EQ(lines[3], c.operation);
    }
    EXPECT_EQ(lines.back(), " Exception State: 0xa5a50001");
    EXPECT_TRUE(buffer.tailUntouched());
  }
}

TEST_F(CrashReportTest, WritersRefuseSmallRoomAndNullText) {
  ReportBuffer buffer(256);
  EXCEPTION_RECORD record = {};
  StackInfo stack = {};
  // A room of 256 bytes is already too small: each writer wants more than that before it starts,
  // and returns false otherwise.
  EXPECT_FALSE(writeEnvironmentSection(buffer.data(), 256));
  EXPECT_FALSE(writeMemorySection(buffer.data(), 256));
  EXPECT_FALSE(writeExceptionSection(&record, buffer.data(), 256));
  EXPECT_FALSE(writeThreadContextSection(1, nullptr, stack, 128, buffer.data(), 256));
  EXPECT_FALSE(writeLoadedModulesSection(buffer.data(), 256));
  EXPECT_FALSE(writeOtherThreadsSection(1, buffer.data(), 256));
  EXPECT_FALSE(writeHeapReferencesSection(buffer.data(), 256));
  EXPECT_FALSE(writeExecutionSection(buffer.data(), 256));
  EXPECT_FALSE(appendHexDump("x", 1, 0, buffer.data(), 256));
  EXPECT_FALSE(writeEnvironmentSection(nullptr, 4096));
  EXPECT_FALSE(appendHexDump("x", 1, 0, nullptr, 4096));
  EXPECT_FALSE(writeCrashReport(nullptr, nullptr, 4096));
  EXPECT_TRUE(buffer.tailUntouched());
  // 257 bytes are enough for the environment header, not for its lines.
  ReportBuffer small(257);
  // A null exception record is accepted, and 257 bytes is the smallest room that lets a writer
  // start.
  EXPECT_TRUE(writeExceptionSection(nullptr, small.data(), 257));
}

TEST_F(CrashReportTest, EnvironmentSection) {
  ReportBuffer buffer(2048);
  ASSERT_TRUE(writeEnvironmentSection(buffer.data(), buffer.room()));
  // Compared as a whole, so the column spacing, the joined name and version and the closing line
  // end are all fixed by this test.
  EXPECT_EQ(buffer.text(),
            "[Environment information]\r\n Application: Probe v1.2 Build 3\r\n"
            " System:      Test CPU, 1 GB\r\n OS:          Test OS\r\n");
}

TEST_F(CrashReportTest, StackBytesLimited) {
  struct Case {
    uint64_t above;
    uint32_t limit;
    uint32_t bytes;
  };
  // Zero bytes above ESP stands for an unknown stack and gives 128, even where the limit is 64.
  // Otherwise the smaller of the two counts: 5000 is cut to 1024 and 100 stays 100. The count is
  // taken in its low 32 bits first, so 2^32 + 10 gives 10 and not the limit.
  const Case cases[] = {{0, 1024, 128}, {0, 64, 128},  {5000, 1024, 1024},
                        {100, 1024, 100}, {(1ull << 32) + 10, 1024, 10}, {512, 512, 512}};
  for (const Case& c : cases) {
    StackInfo stack = {0x00130000, 0x0012A000, c.above};
    EXPECT_EQ(stackBytesLimited(stack, c.limit), c.bytes) << c.above;
  }
}

// The virtual size grows with a reservation that the working set never sees.
uint64_t walkedVirtualSize() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  // VirtualQuery returns 0 beyond the addresses a program can use, which ends the walk.
  for (uintptr_t address = 0;
       VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != 0;) {
    if (region.State != MEM_FREE) total += region.RegionSize;
    uintptr_t next = uintptr_t(region.BaseAddress) + region.RegionSize;
    // At the top of the address space the sum can wrap round to a low address; without this test
    // the walk would start over.
    if (next <= address) break;
    address = next;
  }
  return total;
}

uint64_t numberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  // A missing label gives the largest value, which fails the equality and upper-bound checks it
  // meets.
  if (at == std::string::npos) return ~0ull;
  // The conversion stops at the first character that is not a digit, so units such as "KB"
  // directly after the number do no harm.
  return std::stoull(text.substr(at + label.size()));
}

TEST_F(CrashReportTest, MemorySectionShowsTheVirtualSize) {
  // 256 MB, or 262144 KB, is large enough that a report which left out reserved memory would miss
  // the lower bound below.
  const uint32_t reserved = 256u << 20;
  void* block = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(block, nullptr);
  // The writer and the test itself may allocate a little, so the size is walked before and after
  // the section is written. The reported figure must lie between the two, give or take 64 KB.
  uint64_t before = walkedVirtualSize();
  ReportBuffer buffer(4096);
  ASSERT_TRUE(writeMemorySection(buffer.data(), buffer.room()));
  uint64_t after = walkedVirtualSize();
  VirtualFree(block, 0, MEM_RELEASE);
  std::string text = buffer.text();
  std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "[Memory usage information]");
  EXPECT_EQ(lines[1].rfind(" System physical memory: Used: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind(" System virtual memory:  Used: ", 0), 0u);
  uint64_t current = numberAfter(lines[3], " Process virtual memory: Current ");
  EXPECT_GE(current, before / 1024 - 64);
  EXPECT_LE(current, after / 1024 + 64);
  EXPECT_GE(current, reserved / 1024);
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  // The maximum is the size of the address space open to the process, in KB, and not the amount of
  // memory installed.
  EXPECT_EQ(numberAfter(lines[3], "Maximum: "), status.ullTotalVirtual / 1024);
  MEMORYSTATUSEX statusAgain = status;
  EXPECT_EQ(numberAfter(lines[1], "Total "), statusAgain.ullTotalPhys / 1024);
}

TEST_F(CrashReportTest, MemorySectionCountsAllocationFailures) {
  CrashRecord* record = getCrashRecord();
  record->allocFailureCount = 3;
  record->allocFailureBytes = 5ull << 30;  // beyond 32 bits in bytes, not in KB
  record->lastFailedSize = 10240;
  // Sets the last failure 1.5 seconds back. The section prints the time since then, so it shows at
  // least 1500 ms; the upper bound only leaves space for a slow machine.
  record->lastFailureTick = GetTickCount() - 1500;
  ReportBuffer buffer(4096);
  ASSERT_TRUE(writeMemorySection(buffer.data(), buffer.room()));
  std::vector<std::string> lines = linesOf(buffer.text());
  // The four usual lines are followed by a header and two lines about failures, which appear
  // because the count is not zero.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "[Memory allocation failures]");
  // 5 * 2^30 bytes are 5 * 2^20 = 5242880 KB. Keeping the byte total in 32 bits would lose part of
  // it.
  EXPECT_EQ(lines[5], " Total malloc failures: 3 times, " + std::to_string(5ull << 20) + "KB");
  uint64_t ago = numberAfter(lines[6], " Last failed malloc: 10KB, ");
  EXPECT_GE(ago, 1500u);
  EXPECT_LT(ago, 10000u);
}

// Captures the exception a guarded call ends with, as the filter would see it.
struct CapturedException {
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
};
// Set just before the guarded call and cleared by the handler at the first exception, so a later
// exception cannot overwrite the capture.
CapturedException* captureTarget = nullptr;

LONG WINAPI captureException(EXCEPTION_POINTERS* pointers) {
  if (captureTarget != nullptr) {
    captureTarget->record = *pointers->ExceptionRecord;
    captureTarget->context = *pointers->ContextRecord;
    captureTarget->pointers = {&captureTarget->record, &captureTarget->context};
    captureTarget = nullptr;
  }
  // Only looks on: the search goes on to the guard, which ends the faulting call.
  return EXCEPTION_CONTINUE_SEARCH;
}

intptr_t writeToLowAddress(void*) {
  // Address 0x24 lies in the lowest part of the address space, which is not mapped, so the store
  // always faults. Written as assembly, it cannot be dropped or changed by the compiler, and the
  // whole-report test expects exactly this address.
  asm volatile("movl $1, 0x24" ::: "memory");
  return 0;
}

bool captureAccessViolation(CapturedException* captured) {
  // The first argument puts this handler at the front of the list, so it sees the exception before
  // the guard has dealt with it.
  void* handler = AddVectoredExceptionHandler(1, captureException);
  if (handler == nullptr) return false;
  captureTarget = captured;
  GuardResult result = guardedCall(writeToLowAddress, nullptr);
  RemoveVectoredExceptionHandler(handler);
  // Both must hold: the guard ended the call because of a fault, and the handler took its copy and
  // cleared the target.
  return result.faulted && captureTarget == nullptr;
}

TEST_F(CrashReportTest, ThreadContextSection) {
  unsigned char code[96];
  for (int i = 0; i < 96; ++i) code[i] = uint8_t(0x20 + i);
  unsigned char stackBytes[128];
  for (int i = 0; i < 128; ++i) stackBytes[i] = uint8_t(255 - i);
  CONTEXT context = {};
  context.Eax = 0x11111111;
  context.Ebx = 0x22222222;
  context.Ecx = 0x33333333;
  context.Edx = 0x44444444;
  context.Esi = 0x55555555;
  context.Edi = 0x66666666;
  // The dump of the code starts 32 bytes before EIP and covers 64, so EIP points to the middle and
  // the first row must show the address of the array's start.
  context.Eip = uint32_t(uintptr_t(code + 32));
  // ESP points to 128 real bytes, because that many are read further down when the stack is
  // unknown.
  context.Esp = uint32_t(uintptr_t(stackBytes));
  context.Ebp = 0x77777777;
  context.EFlags = 0x246;
  context.SegCs = 0x1B;
  context.SegSs = 0x23;
  context.SegDs = 0x23;
  context.SegEs = 0x23;
  context.SegFs = 0x3B;
  context.SegGs = 0;
  // Stack known: 100 bytes above ESP within a limit of 1024.
  StackInfo stack = {0x00130000, 0x0012C000, 100};
  ReportBuffer buffer(8192);
  ASSERT_TRUE(writeThreadContextSection(4242, &context, stack, 1024, buffer.data(),
                                        buffer.room()));
  std::vector<std::string> lines = linesOf(buffer.text());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[Thread context information, TID=4242]");
  EXPECT_EQ(lines[1], " Stack Base=00130000  Stack Limit=0012c000");
  EXPECT_EQ(lines[2], " [Registers]");
  EXPECT_EQ(lines[3],
            "  EAX=11111111 EBX=22222222 ECX=33333333 EDX=44444444 ESI=55555555 EDI=66666666");
  EXPECT_EQ(lines[4], "  EIP=" + hex8(context.Eip) + " ESP=" + hex8(context.Esp) +
                          " EBP=77777777 EFlags=00000246");
  EXPECT_EQ(lines[5],
            "  CS=0000001b  SS=00000023  DS=00000023  ES=00000023  FS=0000003b  GS=00000000");
  EXPECT_EQ(lines[6], " [Bytes at CS:EIP]");
  // 64 code bytes: 4 rows; then 100 stack bytes: 7 rows.
  ASSERT_EQ(lines.size(), 7u + 4u + 1u + 7u);
  EXPECT_EQ(lines[11], " [Bytes at SS:ESP]");
  std::string eipRow = lines[7];
  std::ostringstream address;
  address << std::setw(8) << std::setfill('0') << std::hex << std::uppercase
          << uint32_t(uintptr_t(code));
  // The indent of 2, the eight address digits and a space make the 11 characters that are
  // compared.
  EXPECT_EQ(eipRow.substr(0, 11), "  " + address.str() + " ");

  // Without a context: the header and the stack line only; no stack line for
  // an unknown stack.
  ASSERT_TRUE(writeThreadContextSection(7, nullptr, stack, 1024, buffer.data(), buffer.room()));
  EXPECT_EQ(buffer.text(),
            "[Thread context information, TID=7]\r\n"
            " Stack Base=00130000  Stack Limit=0012c000\r\n");
  StackInfo unknown = {};
  ASSERT_TRUE(writeThreadContextSection(8, &context, unknown, 1024, buffer.data(),
                                        buffer.room()));
  lines = linesOf(buffer.text());
  // One line fewer at the front, since the stack line is missing, and eight rows at the end for
  // the 128 bytes.
  ASSERT_EQ(lines.size(), 6u + 4u + 1u + 8u);  // 128 stack bytes when the stack is unknown
  EXPECT_EQ(lines[1], " [Registers]");
}

TEST_F(CrashReportTest, HexDumpStopsAtUnreadableMemory) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint32_t page = system.dwPageSize;
  // Two neighbouring pages, the second of which is then closed to any access, put the end of
  // readable memory at a known place.
  unsigned char* pages = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
  for (uint32_t i = 0; i < page; ++i) pages[i] = uint8_t(i);
  // 40 bytes from 24 before the end: one full row, then a row cut after 8.
  const unsigned char* from = pages + page - 24;
  ReportBuffer buffer(4096);
  // Running into unreadable memory is not a failure: the call still returns true and only the dump
  // is shorter.
  ASSERT_TRUE(appendHexDump(from, 40, 1, buffer.data(), buffer.room()));
  std::vector<std::string> lines = linesOf(buffer.text());
  ASSERT_EQ(lines.size(), 2u) << buffer.text();
  // The expected second row is just the address and the 8 readable bytes. The comparison is exact,
  // so nothing may follow the last byte's space, and the row is still closed with a line end.
  std::ostringstream second;
  second << ' ' << std::setw(8) << std::setfill('0') << std::hex << std::uppercase
         << uint32_t(uintptr_t(from + 16)) << ' ';
  for (int i = 0; i < 8; ++i) {
    second << std::setw(2) << std::setfill('0') << unsigned(from[16 + i]) << ' ';
  }
  EXPECT_EQ(lines[1], second.str());
  EXPECT_EQ(buffer.text().substr(buffer.text().size() - 2), "\r\n");
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(CrashReportTest, HexDumpNeedsRoomBeforeEachRow) {
  std::vector<unsigned char> bytes(64, 0x41);
  // Room for the rows written while at least 256 bytes are left.
  const uint32_t row = 75;
  // The room is 332 bytes. The first row starts with 332 left and the second with 257, but after
  // that only 182 are left, below the limit, so the third row is not begun and the call returns
  // false with 150 characters written.
  ReportBuffer buffer(256 + 1 + row);
  EXPECT_FALSE(appendHexDump(bytes.data(), 64, 0, buffer.data(), buffer.room()));
  EXPECT_EQ(linesOf(buffer.text()).size(), 2u);
  EXPECT_EQ(buffer.text().size(), 2u * row);
  EXPECT_TRUE(buffer.tailUntouched());
}

TEST_F(CrashReportTest, ModulesListAndSection) {
  std::vector<ModuleListEntry> entries(300);
  uint32_t count = listModules(entries.data(), 300);
  // At least three modules are certain: the program itself, kernel32.dll and ntdll.dll.
  ASSERT_GT(count, 2u);
  struct Known {
    HMODULE handle;
    const char* name;
  };
  const Known known[] = {{GetModuleHandleA(nullptr), nullptr},
                         {GetModuleHandleA("kernel32.dll"), "kernel32.dll"},
                         {GetModuleHandleA("ntdll.dll"), "ntdll.dll"}};
  for (const Known& k : known) {
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
      // A module handle is the base address of its image, so the entry is found by address and its
      // path is checked after that.
      if (entries[i].base == uintptr_t(k.handle)) {
        found = true;
        EXPECT_EQ(entries[i].handle, uint32_t(uintptr_t(k.handle)));
        char path[MAX_PATH];
        ASSERT_NE(GetModuleFileNameA(k.handle, path, MAX_PATH), 0u);
        // Windows paths do not depend on case, and two ways of asking for one may spell it
        // differently.
        EXPECT_EQ(_stricmp(entries[i].path, path), 0) << entries[i].path << " / " << path;
        MEMORY_BASIC_INFORMATION region;
        ASSERT_NE(VirtualQuery(k.handle, &region, sizeof region), 0u);
        EXPECT_EQ(region.AllocationBase, k.handle);
        EXPECT_GT(entries[i].size, 0u);
      }
    }
    EXPECT_TRUE(found) << (k.name ? k.name : "program");
  }
  // A list that is too short is filled to its capacity, and the return value is the number stored,
  // not the number needed.
  EXPECT_EQ(listModules(entries.data(), 2), 2u);

  ReportBuffer buffer(65536);
  ASSERT_TRUE(writeLoadedModulesSection(buffer.data(), buffer.room()));
  std::vector<std::string> lines = linesOf(buffer.text());
  // One line for each listed module after the header. This holds as long as no library is loaded
  // or freed between the two calls.
  ASSERT_EQ(lines.size(), 1u + count);
  EXPECT_EQ(lines[0], "[Loaded modules]");
  for (uint32_t i = 0; i < count; ++i) {
    // Addresses are printed with 16 digits, of which the upper eight are zero here, and the end is
    // the last byte that belongs to the module. A base of 0x00400000 with a size of 0x5000 would
    // end at 0x00404fff.
    std::string expected = "  00000000" + hex8(uint32_t(entries[i].base)) + " - 00000000" +
                           hex8(uint32_t(entries[i].base + entries[i].size - 1)) + " " +
                           entries[i].path;
    EXPECT_EQ(lines[1 + i], expected);
  }
}

// Threads that wait until told to end.
struct WaitingThreads {
  // A manual-reset event, so that a single signal lets all the waiting threads go. It is created
  // before the constructor's body starts the threads that use it.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> handles;
  std::vector<DWORD> ids;
  static DWORD WINAPI run(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
  }
  explicit WaitingThreads(int count) {
    for (int i = 0; i < count; ++i) {
      DWORD id = 0;
      HANDLE thread = CreateThread(nullptr, 0, run, release, 0, &id);
      if (thread != nullptr) {
        handles.push_back(thread);
        ids.push_back(id);
      }
    }
    // Gives the threads time to reach their wait, so that the snapshots meet them at rest.
    Sleep(50);
  }
  // Runs even when a failed assertion leaves the test early. The event is closed last, after the
  // wait for the threads that use it.
  ~WaitingThreads() {
    SetEvent(release);
    WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, 10000);
    for (HANDLE h : handles) CloseHandle(h);
    CloseHandle(release);
  }
};

TEST_F(CrashReportTest, OtherThreadsAreSnapshotAndWritten) {
  WaitingThreads threads(3);
  ASSERT_EQ(threads.ids.size(), 3u);
  std::vector<unsigned char> scratch(65536);
  uint32_t used = snapshotOtherThreads(scratch.data(), 65536);
  // The records are packed, 749 bytes each, and lie one after the other, so the size used must be
  // a multiple of that.
  ASSERT_EQ(used % 749, 0u);
  // The three waiting threads and the test's own; the process may have others.
  ASSERT_GE(used / 749, 4u);
  // The number of records is limited by the room: 1498 bytes hold exactly two.
  EXPECT_EQ(snapshotOtherThreads(scratch.data(), 749 * 2), 749u * 2);
  used = snapshotOtherThreads(scratch.data(), 65536);
  bool sawSelf = false;
  std::vector<DWORD> seen;
  for (uint32_t offset = 0; offset < used; offset += 749) {
    // The records are packed: their fields are copied out before use.
    const unsigned char* bytes = scratch.data() + offset;
    uint32_t size, threadId;
    StackInfo stack;
    CONTEXT context;
    std::memcpy(&size, bytes + offsetof(ThreadSnapshot, size), 4);
    std::memcpy(&threadId, bytes + offsetof(ThreadSnapshot, threadId), 4);
    std::memcpy(&stack, bytes + offsetof(ThreadSnapshot, stack), sizeof stack);
    std::memcpy(&context, bytes + offsetof(ThreadSnapshot, context), sizeof context);
    const int hasContext = bytes[offsetof(ThreadSnapshot, hasContext)];
    EXPECT_EQ(size, 749u);
    seen.push_back(threadId);
    // The calling thread is in the list but comes without a context, so the checks on ESP apply
    // only to the others.
    if (threadId == GetCurrentThreadId()) {
      sawSelf = true;
      EXPECT_EQ(hasContext, 0);
      continue;
    }
    EXPECT_EQ(hasContext, 1);
    const uint32_t esp = context.Esp;
    EXPECT_NE(esp, 0u);
    // The stack grows down from its base, so the bytes in use above ESP are the base minus ESP.
    EXPECT_TRUE(stack.stackBase > esp);
    EXPECT_TRUE(stack.bytesAboveEsp == stack.stackBase - esp);
  }
  EXPECT_TRUE(sawSelf);
  for (DWORD id : threads.ids) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << id;
  }

  CrashRecord* record = getCrashRecord();
  // The first seed is left to the crashing thread; the section must add its own behind it and not
  // overwrite it.
  record->heapSeedCount = 1;
  ReportBuffer buffer(131072);
  ASSERT_TRUE(writeOtherThreadsSection(GetCurrentThreadId(), buffer.data(), buffer.room()));
  std::string text = buffer.text();
  // The thread named in the call is left out. The closing bracket in the search text keeps a
  // longer id that starts with the same digits from matching.
  EXPECT_EQ(text.find("TID=" + std::to_string(GetCurrentThreadId()) + "]"), std::string::npos);
  for (DWORD id : threads.ids) {
    std::string header = "[Thread context information, TID=" + std::to_string(id) + "]";
    EXPECT_TRUE(hasLine(text, header)) << id;
  }
  // One seed for each thread written, that is, for each in the snapshot except the test's own, on
  // top of the one set above.
  EXPECT_EQ(record->heapSeedCount, 1u + (seen.size() - 1));
  for (uint32_t i = 1; i < record->heapSeedCount; ++i) {
    EXPECT_GT(record->heapSeeds[i].length, 0u);
    EXPECT_LE(record->heapSeeds[i].length, 512u);
  }
}

TEST_F(CrashReportTest, HeapBlocksAreWalkedWithoutTheCrashHeap) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  void* block = HeapAlloc(heap, 0, 1000);
  ASSERT_NE(block, nullptr);
  CrashRecord* record = getCrashRecord();
  std::vector<HeapBlockEntry> entries(4096);
  uint32_t count = listHeapBlocks(entries.data(), 4096);
  ASSERT_GT(count, 1u);
  bool found = false, recordListed = false, separator = false;
  for (uint32_t i = 0; i < count; ++i) {
    const HeapBlockEntry& e = entries[i];
    // An entry with both address and size zero separates the blocks of one heap from those of the
    // next, so the list must not begin with one, as checked below.
    if (e.address == 0 && e.size == 0) separator = true;
    if (e.address == uintptr_t(block)) {
      found = true;
      EXPECT_EQ(e.size, HeapSize(heap, 0, block));
    }
    // Looks for any entry that contains the record, not just one that starts at it, so a larger
    // region around the record would be noticed too.
    if (e.address <= uintptr_t(record) && uintptr_t(record) < e.address + e.size) {
      recordListed = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(separator);
  EXPECT_FALSE(recordListed);
  EXPECT_FALSE(entries[0].address == 0 && entries[0].size == 0);
  // The heap handles share the buffer while the heaps are walked.
  const uint32_t heaps = GetProcessHeaps(0, nullptr);
  const uint32_t few = listHeapBlocks(entries.data(), 100);
  EXPECT_LE(few, 100u);
  // Four heap handles fit into one entry, so the handles take up their number divided by four,
  // rounded up. With 5 heaps that is 2 entries, and at least 98 of the 100 remain for blocks.
  EXPECT_GE(few, 100u - (heaps + 3) / 4);
  HeapDestroy(heap);
}

TEST_F(CrashReportTest, HeapReferencesFollowPointersTwoDeep) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  // stack -> middle -> inner -> deepest -> beyond: the blocks found on the
  // stack and two levels below it are dumped, not the fourth.
  uint32_t* beyond = static_cast<uint32_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
  uint32_t* deepest = static_cast<uint32_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
  deepest[2] = uint32_t(uintptr_t(beyond));
  uint32_t* inner = static_cast<uint32_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
  uint32_t* middle = static_cast<uint32_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 300));
  inner[0] = uint32_t(uintptr_t(deepest));
  // The links sit at different places in the blocks, so the search has to go through the words of
  // each block and not just look at the first one.
  middle[1] = uint32_t(uintptr_t(inner));
  // The seed holds the same pointer twice: its bytes are dumped once.
  uint32_t seed[4] = {uint32_t(uintptr_t(middle)), 7, uint32_t(uintptr_t(middle)), 9};
  CrashRecord* record = getCrashRecord();
  record->heapSeeds[0] = HeapReferenceSeed{uintptr_t(seed), sizeof seed};
  record->heapSeedCount = 1;
  ReportBuffer buffer(65536);
  ASSERT_TRUE(writeHeapReferencesSection(buffer.data(), buffer.room()));
  std::string text = buffer.text();
  std::vector<std::string> lines = linesOf(text);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Heap references]");
  auto headerOf = [](const void* p) {
    return "  [Heap@00000000" + hex8(uint32_t(uintptr_t(p))) + "]";
  };
  size_t middleAt = text.find(headerOf(middle) + "\r\n");
  size_t innerAt = text.find(headerOf(inner) + "\r\n");
  ASSERT_NE(middleAt, std::string::npos) << text;
  ASSERT_NE(innerAt, std::string::npos) << text;
  // The blocks are written level by level: the one found from the stack, then the one it points
  // to, then the next.
  EXPECT_LT(middleAt, innerAt);
  size_t deepestAt = text.find(headerOf(deepest) + "\r\n");
  EXPECT_NE(deepestAt, std::string::npos);
  EXPECT_LT(innerAt, deepestAt);
  EXPECT_EQ(text.find(headerOf(beyond)), std::string::npos);
  // The search for a second header starts behind the first, so it finds the block only if it was
  // dumped twice.
  EXPECT_EQ(text.find(headerOf(middle), middleAt + 1), std::string::npos);
  // The middle block's dump is 128 bytes: 8 rows with an indent of 4.
  std::vector<std::string> middleRows;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == headerOf(middle)) {
      // Rows have an indent of 4, while the header of the next block has 2 spaces and a bracket,
      // which ends the collection.
      for (size_t j = i + 1; j < lines.size() && lines[j].rfind("    ", 0) == 0; ++j) {
        middleRows.push_back(lines[j]);
      }
    }
  }
  // The block has 300 bytes, but its dump stops at 128, which makes 8 rows of 16.
  ASSERT_GE(middleRows.size(), 8u);
  std::ostringstream address;
  address << "    " << std::setw(8) << std::setfill('0') << std::hex << std::uppercase
          << uint32_t(uintptr_t(middle)) << ' ';
  EXPECT_EQ(middleRows[0].substr(0, 13), address.str());
  HeapDestroy(heap);
}

TEST_F(CrashReportTest, ExecutionSectionNewestFirst) {
  ReportBuffer empty(4096);
  // With no trace recorded the writer succeeds and leaves an empty, terminated text without even
  // its header.
  ASSERT_TRUE(writeExecutionSection(empty.data(), empty.room()));
  EXPECT_EQ(empty.text(), "");

  TraceRecord first = {};
  first.text = "start";
  recordTrace(first);
  TraceRecord second = {};
  second.text = "values";
  second.count = 3;
  second.values[0] = 0;
  second.values[1] = 0xABC;
  second.values[2] = 0x00000001000000F0ull;
  recordTrace(second);
  ReportBuffer buffer(4096);
  ASSERT_TRUE(writeExecutionSection(buffer.data(), buffer.room()));
  const std::string tid = std::to_string(GetCurrentThreadId());
  // The record made last comes first. Values are printed in hexadecimal without leading zeros and
  // in their full 64 bits, and a record with a count of 0 gets no brackets.
  EXPECT_EQ(buffer.text(), "[Execution information]\r\n TID" + tid + ": values(0,ABC,1000000F0)\r\n"
                           " TID" + tid + ": start\r\n");
}

TEST_F(CrashReportTest, WholeReportHasItsSectionsInOrder) {
  WaitingThreads threads(2);
  TraceRecord trace = {};
  trace.text = "before the fault";
  recordTrace(trace);
  CapturedException captured;
  ASSERT_TRUE(captureAccessViolation(&captured));
  CrashRecord* record = getCrashRecord();
  ASSERT_TRUE(writeCrashReport(&captured.pointers, record->reportText, kCrashReportCapacity));
  std::string text = record->reportText;
  const char* headers[] = {"[Environment information]", "[Memory usage information]",
                           "[Exception information]", "[Thread context information, TID=",
                           "[Loaded modules]", "[Execution information]"};
  size_t at = 0;
  for (const char* header : headers) {
    // Each search starts where the last header was found, so a section in the wrong place is not
    // found and fails the test.
    size_t found = text.find(header, at);
    ASSERT_NE(found, std::string::npos) << header;
    at = found;
  }
  EXPECT_TRUE(hasLine(text, " Exception Code:      0xc0000005 (Access violation)"));
  EXPECT_TRUE(hasLine(text, " Exception Operation: Write to address 0x00000024"));
  EXPECT_TRUE(hasLine(text, " Exception Address:   0x" +
                                hex8(uint32_t(uintptr_t(captured.record.ExceptionAddress)))));
  // The first seed is the stack of the thread that crashed, starting at the saved ESP.
  EXPECT_EQ(record->heapSeeds[0].address, captured.context.Esp);
  // The crashed thread and the two waiting ones give at least three seeds.
  EXPECT_GE(record->heapSeedCount, 3u);
  for (DWORD id : threads.ids) {
    EXPECT_TRUE(hasLine(text, "[Thread context information, TID=" + std::to_string(id) + "]"));
  }
}

TEST_F(CrashReportTest, ReportAtTheLimitEndsOneByteBeforeIt) {
  // A full trace ring of long records runs the report past its limit.
  for (uint32_t i = 0; i < kTraceRingSize; ++i) {
    TraceRecord trace = {};
    trace.text = "a trace record with sixteen wide values";
    trace.count = 16;
    // Each value prints as 16 digits, so a record takes more than 300 characters, and a ring full
    // of them is more than the report can hold.
    for (uint64_t& v : trace.values) v = 0xFEDCBA9876543210ull + i;
    recordTrace(trace);
  }
  CapturedException captured;
  ASSERT_TRUE(captureAccessViolation(&captured));
  CrashRecord* record = getCrashRecord();
  // Marks the whole block, which is larger than the capacity given to the writer, so that any byte
  // written behind the limit can be seen.
  std::memset(record->reportText, 'Z', kCrashReportBlockSize);
  EXPECT_FALSE(writeCrashReport(&captured.pointers, record->reportText, kCrashReportCapacity));
  // The text uses all the room there is: capacity minus one characters, then the terminator in the
  // last byte. The return value of false tells the caller that the report was cut.
  EXPECT_EQ(std::strlen(record->reportText), size_t(kCrashReportCapacity - 1));
  EXPECT_EQ(record->reportText[kCrashReportCapacity - 1], 0);
  for (uint32_t i = kCrashReportCapacity; i < kCrashReportBlockSize; ++i) {
    ASSERT_EQ(record->reportText[i], 'Z') << i;
  }
  std::string text(record->reportText);
  EXPECT_NE(text.find("[Execution information]\r\n"), std::string::npos);
  // The cut falls inside a line, so the text does not end with a line end; a caller must not count
  // on one.
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

// Hex dumps of byte patterns for the host-side reader
// (check_hexdump_rows.py), which renders each dump with Python's own
// formatting and compares. Each case: "CASE address length indent", the
// bytes in hexadecimal, the dump's lines, "END".
TEST(HexDumpRowsTest, DumpsForTheHostReader) {
  std::vector<unsigned char> bytes(256);
  // Since 7 is odd, the 256 products modulo 256 are all different, so the pattern holds each byte
  // value once before the first six are replaced.
  for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i * 7 + 3);
  bytes[0] = 0x20;
  bytes[1] = 0x21;
  bytes[2] = 0x7A;
  bytes[3] = 0x7B;
  bytes[4] = 0x00;
  bytes[5] = 0xFF;
  struct Case {
    uint32_t offset;
    uint32_t length;
    uint32_t indent;
  };
  // The lengths lie around the row size of 16, with 0, 15, 16 and 17, and some cases start at odd
  // offsets, so rows need not begin at a multiple of 16.
  const Case cases[] = {{0, 0, 2},  {0, 1, 0},  {0, 15, 2}, {0, 16, 2}, {0, 17, 4},
                        {3, 20, 2}, {0, 64, 2}, {5, 128, 4}, {0, 256, 0}, {9, 33, 1}};
  std::string path = std::string(SV_TESTDATA_DIR) + "/crashreport_hexdump.txt";
  // Opened in binary mode, because in text mode the LF of each CR LF in the dump would be written
  // as another CR LF.
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  for (const Case& c : cases) {
    const unsigned char* from = bytes.data() + c.offset;
    ReportBuffer buffer(8192);
    ASSERT_TRUE(appendHexDump(from, c.length, c.indent, buffer.data(), buffer.room()));
    EXPECT_TRUE(buffer.tailUntouched());
    // The rows show the real address of the bytes, which changes from run to run, so the reader
    // needs it to build the same rows.
    std::fprintf(out, "CASE %08x %u %u\n", unsigned(uintptr_t(from)), c.length, c.indent);
    for (uint32_t i = 0; i < c.length; ++i) std::fprintf(out, "%02x", from[i]);
    // A dump ends with its own line end, so "END" starts a new line. An empty case has an empty
    // line for its bytes and no rows.
    std::fprintf(out, "\n%sEND\n", buffer.text().c_str());
  }
  std::fclose(out);
}

TEST(ImageHeaderTest, ReadsTheProgramsOwnHeaders) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The DOS header at the start of the image stores the offset of the PE headers, which are read
  // here directly as the reference.
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  ImageHeaderInfo info;
  ASSERT_TRUE(readImageHeaderInfo(base, nt->OptionalHeader.SizeOfImage, &info));
  EXPECT_EQ(info.timeDateStamp, nt->FileHeader.TimeDateStamp);
  EXPECT_TRUE(info.hasVersion);
  EXPECT_EQ(info.majorImageVersion, nt->OptionalHeader.MajorImageVersion);
  EXPECT_EQ(info.minorImageVersion, nt->OptionalHeader.MinorImageVersion);
  // A DOS header has 64 bytes, so 63 are refused. The next call reaches the PE headers but has
  // only 10 of the 24 bytes that the signature and the file header need.
  EXPECT_FALSE(readImageHeaderInfo(base, 63, &info));
  EXPECT_FALSE(readImageHeaderInfo(base, uint32_t(dos->e_lfanew) + 10, &info));
  // Headers without the version: the range ends inside the optional header.
  ASSERT_TRUE(readImageHeaderInfo(base, uint32_t(dos->e_lfanew) + 24 + 20, &info));
  EXPECT_FALSE(info.hasVersion);
  unsigned char copy[512];
  std::memcpy(copy, base, sizeof copy);
  // Makes sure that the four signature bytes lie within the copied 512 before one of them is
  // changed.
  ASSERT_LT(uint32_t(dos->e_lfanew) + 4, sizeof copy);
  // The signature is "PE" followed by two nulls. Changing the third byte leaves the letters
  // intact, so the headers are refused only if the nulls are checked as well.
  copy[dos->e_lfanew + 2] = 'X';
  EXPECT_FALSE(readImageHeaderInfo(copy, sizeof copy, &info));
}

}  // namespace
