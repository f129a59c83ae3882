// The system description the crash report prints in its environment section:
// the Windows version and display name, the processor count, the physical
// memory and a one-line description of processors, clock and memory.
//
// Collected once per process by CZSystemInfoWin32 (getSystemInfoWin32). The
// system queries it makes go through a SystemQueries table so that the
// description can be built from injected values.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct OsInfo;

// The interface. Never destroyed through this type.
class CZSystemInfo {
 public:
  // Index 0: the Windows major version, minor version and service-pack major
  // number; index 1: a second triple, always zero; any other index: three
  // zeros. triple holds three values.
  virtual void getVersion(uint32_t* triple, uint32_t index) const = 0;
  // The OS display name, 256 units, terminated.
  virtual const wchar_t* getOsName() const = 0;
  // Bytes of physical memory; 0 when unknown.
  virtual uint64_t getTotalMemory() const = 0;
  virtual uint32_t getCpuCount() const = 0;
  // The one-line description, 256 units, terminated.
  virtual const wchar_t* getDescription() const = 0;

 protected:
  ~CZSystemInfo() = default;
};

// Holds the values: all zero or empty after construction except the
// processor count, which is 1.
class CZSystemInfoImp : public CZSystemInfo {
 public:
  CZSystemInfoImp();

  void getVersion(uint32_t* triple, uint32_t index) const override;
  const wchar_t* getOsName() const override { return osName; }
  uint64_t getTotalMemory() const override { return totalMemory; }
  uint32_t getCpuCount() const override { return cpuCount; }
  const wchar_t* getDescription() const override { return description; }

 protected:
  uint32_t version[3];
  uint32_t secondVersion[3];
  wchar_t osName[256];
  uint64_t totalMemory;
  uint32_t cpuCount;
  wchar_t description[256];
};

// The key whose values name the first processor and give its clock.
inline constexpr char kProcessorKeyPath[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The system queries the description makes. The defaults
// (realSystemQueries) are the real calls; a test swaps in its own.
struct SystemQueries {
  // The running Windows' version and display name.
  const OsInfo& (*osInfo)();
  void(WINAPI* getSystemInfo)(LPSYSTEM_INFO);
  // Null where kernel32 lacks it.
  BOOL(WINAPI* globalMemoryStatusEx)(LPMEMORYSTATUSEX);
  void(WINAPI* globalMemoryStatus)(LPMEMORYSTATUS);
  // Reads the value name of HKEY_LOCAL_MACHINE\kProcessorKeyPath into data
  // (*size bytes on the way in, the bytes stored on the way out) and its type
  // into *type. False when the key or the value cannot be read, or the value
  // does not fit.
  bool (*readProcessorValue)(const char* name, void* data, DWORD* size, DWORD* type);
};

const SystemQueries& realSystemQueries();

// The capacity of the processor name as it is read from the registry.
inline constexpr size_t kProcessorNameCapacity = 260;

// The processor's name and clock as the registry gives them.
struct ProcessorFacts {
  // Terminated; empty when no name could be read.
  char name[kProcessorNameCapacity];
  // MHz; 0 when unknown.
  uint32_t clockMhz;
};

// Reads "ProcessorNameString", and "VendorIdentifier" when that cannot be
// read or holds only blanks, and the 4-byte "~MHz". A text is accepted only
// as REG_SZ or REG_EXPAND_SZ; it ends at its first NUL or its last stored
// byte, and one that fills the buffer without a terminator loses its last
// byte to the terminator.
void readProcessorFacts(const SystemQueries& queries, ProcessorFacts* facts);

// The physical memory in bytes: GlobalMemoryStatusEx when present and
// successful, else GlobalMemoryStatus; 0 when neither answers.
uint64_t queryTotalMemory(const SystemQueries& queries);

// Writes the description (8-bit, terminated, at most capacity bytes with the
// terminator): "%u x " when cpuCount is not 0; the processor name without
// leading blanks, or "x86" when nothing but blanks is left; ", %u MHz" when
// clockMhz is not 0; ", %u MB RAM" (memory in MiB, low 32 bits) when memory
// is not 0. A piece that does not fit whole is cut. Returns the length.
size_t describeSystem(uint32_t cpuCount, const char* processorName, uint32_t clockMhz,
                      uint64_t memory, char* buffer, size_t capacity);

// Collects the values in its constructor.
class CZSystemInfoWin32 : public CZSystemInfoImp {
 public:
  CZSystemInfoWin32();
  explicit CZSystemInfoWin32(const SystemQueries& queries);

 private:
  void collect(const SystemQueries& queries);
};

// The process-wide description, built on the first call from the real
// queries and never destroyed.
const CZSystemInfo* getSystemInfoWin32();
