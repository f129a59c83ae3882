/*
 * Gathers the operating system's name and version, the processor count and the physical memory,
 * and condenses the hardware facts into one line of text such as "2 x x86, 3000 MHz, 2048 MB RAM".
 * System access goes through the function pointers in SystemQueries, so collect works the same
 * with the real functions or with a table passed to the constructor. Facts that cannot be read
 * become zero or an empty name, and describeSystem then drops that part or puts a substitute in
 * its place. getSystemInfoWin32 collects once and hands out the same object afterwards.
 */
#include "crashreport/systeminfo.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "base/textconv.h"
#include "platform/osinfo.h"
#include "platform/registry.h"

namespace {

using MemoryStatusExFunction = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

// kernel32's GlobalMemoryStatusEx, looked up once; null on systems without it.
MemoryStatusExFunction lookUpMemoryStatusEx() {
  static const MemoryStatusExFunction function = [] {
    // GetModuleHandleA takes no reference, so there is nothing to release; kernel32 stays loaded
    // for the life of the process.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GlobalMemoryStatusEx") : nullptr;
    return reinterpret_cast<MemoryStatusExFunction>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

// On entry *size is the capacity of data, on success the bytes stored. A failure leaves *size and
// *type as they were. Values of whatever type are accepted, so checking the type falls to the
// caller.
bool readRegistryProcessorValue(const char* name, void* data, DWORD* size, DWORD* type) {
  RegKey key(HKEY_LOCAL_MACHINE, kProcessorKeyPath, 0);
  if (key.key == nullptr) return false;
  RegValueBuffer buffer{data, *size};
  uint32_t valueType = 0;
  if (!key.queryValue(name, &buffer, kRegAnyType, &valueType)) return false;
  *size = buffer.size;
  *type = valueType;
  return true;
}

const OsInfo& processOsInfo() { return getOsInfo(); }

SystemQueries makeRealQueries() {
  SystemQueries queries;
  queries.osInfo = processOsInfo;
  queries.getSystemInfo = GetSystemInfo;
  queries.globalMemoryStatusEx = lookUpMemoryStatusEx();
  queries.globalMemoryStatus = GlobalMemoryStatus;
  queries.readProcessorValue = readRegistryProcessorValue;
  return queries;
}

const char* skipBlanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// Reads a text value into buffer and terminates it: the registry keeps
// whatever bytes were stored, with or without a terminator.
bool readProcessorText(const SystemQueries& queries, const char* name, char* buffer,
                       size_t capacity) {
  buffer[0] = 0;
  DWORD size = DWORD(capacity);
  DWORD type = REG_NONE;
  if (!queries.readProcessorValue(name, buffer, &size, &type)) {
    buffer[0] = 0;
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    buffer[0] = 0;
    return false;
  }
  // A value that fills the buffer loses its last byte to the terminator: with a capacity of 48, a
  // size of 12 ends the text at index 12 and a size of 48 at index 47.
  buffer[size < capacity ? size : capacity - 1] = 0;
  // A text of blanks counts as missing but remains in buffer; readProcessorFacts overwrites or
  // clears it.
  return *skipBlanks(buffer) != 0;
}

// Appends piece, cut to the room left; length is the text's length so far.
void appendPiece(char* buffer, size_t capacity, size_t* length, const char* piece) {
  // Needs a capacity of at least 1 and *length below it; the cut keeps that true for the next
  // piece. With capacity 16 and length 10, a piece of 8 characters is cut to 5 and the terminator
  // lands at index 15.
  size_t room = capacity - 1 - *length;
  size_t take = strlen(piece);
  if (take > room) take = room;
  memcpy(buffer + *length, piece, take);
  *length += take;
  buffer[*length] = 0;
}

}  // namespace

const SystemQueries& realSystemQueries() {
  static const SystemQueries queries = makeRealQueries();
  return queries;
}

void readProcessorFacts(const SystemQueries& queries, ProcessorFacts* facts) {
  facts->clockMhz = 0;
  if (!readProcessorText(queries, "ProcessorNameString", facts->name, sizeof(facts->name)) &&
      !readProcessorText(queries, "VendorIdentifier", facts->name, sizeof(facts->name))) {
    facts->name[0] = 0;
  }
  DWORD clock = 0;
  DWORD size = sizeof(clock);
  DWORD type = REG_NONE;
  // The clock is taken over only as a full DWORD; otherwise it stays 0, which describeSystem
  // leaves out.
  if (queries.readProcessorValue("~MHz", &clock, &size, &type) && size == sizeof(clock) &&
      type == REG_DWORD) {
    facts->clockMhz = clock;
  }
}

uint64_t queryTotalMemory(const SystemQueries& queries) {
  uint64_t memory = 0;
  if (queries.globalMemoryStatusEx != nullptr) {
    MEMORYSTATUSEX status;
    memset(&status, 0, sizeof(status));
    status.dwLength = sizeof(status);
    if (queries.globalMemoryStatusEx(&status)) memory = status.ullTotalPhys;
  }
  // The older call is the second choice because its SIZE_T fields cannot express 4 GB or more in a
  // 32-bit process. A total of 0 from the first call counts as a failure too, and 0 at the end
  // means unknown.
  if (memory == 0 && queries.globalMemoryStatus != nullptr) {
    MEMORYSTATUS status;
    memset(&status, 0, sizeof(status));
    status.dwLength = sizeof(status);
    queries.globalMemoryStatus(&status);
    memory = status.dwTotalPhys;
  }
  return memory;
}

// Returns the length without the terminator. A text too long for buffer is cut, not refused, and a
// capacity of 0 leaves buffer untouched.
size_t describeSystem(uint32_t cpuCount, const char* processorName, uint32_t clockMhz,
                      uint64_t memory, char* buffer, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = 0;
  buffer[0] = 0;
  char piece[32];
  if (cpuCount != 0) {
    _snprintf(piece, sizeof(piece), "%u x ", cpuCount);
    // _snprintf writes no terminator when the output fills the buffer.
    piece[sizeof(piece) - 1] = 0;
    appendPiece(buffer, capacity, &length, piece);
  }
  // A name of blanks only says as little as no name at all.
  const char* name = processorName != nullptr ? skipBlanks(processorName) : "";
  appendPiece(buffer, capacity, &length, *name != 0 ? name : "x86");
  if (clockMhz != 0) {
    _snprintf(piece, sizeof(piece), ", %u MHz", clockMhz);
    piece[sizeof(piece) - 1] = 0;
    appendPiece(buffer, capacity, &length, piece);
  }
  if (memory != 0) {
    _snprintf(piece, sizeof(piece), ", %u MB RAM", uint32_t(memory / 1048576u));
    piece[sizeof(piece) - 1] = 0;
    appendPiece(buffer, capacity, &length, piece);
  }
  return length;
}

// ---------------------------------------------------------------------------

CZSystemInfoImp::CZSystemInfoImp()
    : version{0, 0, 0},
      secondVersion{0, 0, 0},
      osName{},
      totalMemory(0),
      cpuCount(1),
      description{} {}

// An index other than 0 or 1 gives three zeros. collect fills version but not secondVersion.
void CZSystemInfoImp::getVersion(uint32_t* triple, uint32_t index) const {
  const uint32_t* source = index == 0 ? version : index == 1 ? secondVersion : nullptr;
  for (int i = 0; i < 3; ++i) triple[i] = source != nullptr ? source[i] : 0;
}

CZSystemInfoWin32::CZSystemInfoWin32() { collect(realSystemQueries()); }

// The table must provide osInfo, getSystemInfo and readProcessorValue, which are called without a
// check. Both memory functions may be null; the total is then 0.
CZSystemInfoWin32::CZSystemInfoWin32(const SystemQueries& queries) { collect(queries); }

void CZSystemInfoWin32::collect(const SystemQueries& queries) {
  const OsInfo& os = queries.osInfo();
  // wcsncpy leaves a name of 255 or more characters unterminated, so the next line ends it.
  wcsncpy(osName, os.displayName, 255);
  osName[255] = 0;
  version[0] = os.major;
  version[1] = os.minor;
  version[2] = os.servicePackMajor;

  SYSTEM_INFO system;
  memset(&system, 0, sizeof(system));
  queries.getSystemInfo(&system);
  cpuCount = system.dwNumberOfProcessors;

  totalMemory = queryTotalMemory(queries);

  ProcessorFacts processor;
  readProcessorFacts(queries, &processor);

  char text[256];
  size_t length = describeSystem(cpuCount, processor.name, processor.clockMhz, totalMemory, text,
                                 sizeof(text));
  // The length excludes the terminator and the limit of 255 leaves a place for it, which the next
  // line writes. A result of 0, a negative one or one above 255 leaves an empty description.
  int32_t units = textToWide(text, int32_t(length), description, 255, textConvAnsi);
  description[units > 0 && units <= 255 ? units : 0] = 0;
}

const CZSystemInfo* getSystemInfoWin32() {
  // In static storage and never destroyed: the crash path may ask for it
  // while the process ends.
  alignas(CZSystemInfoWin32) static unsigned char storage[sizeof(CZSystemInfoWin32)];
  // The first call runs collect, registry reads included; later calls merely return the pointer.
  static const CZSystemInfoWin32* instance = new (storage) CZSystemInfoWin32();
  return instance;
}
