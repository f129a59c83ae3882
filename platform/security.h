// Process tokens, privileges and well-known accounts, user names and named
// shared memory.
#pragma once

#include <windows.h>

#include <cstdint>

// A heap block that GetTokenInformation fills; it grows to the size the
// system asks for and is freed with the record.
struct TokenInfoBuffer {
  void* data = nullptr;
  DWORD size = 0;

  TokenInfoBuffer() = default;
  ~TokenInfoBuffer() { release(); }
  TokenInfoBuffer(const TokenInfoBuffer&) = delete;
  TokenInfoBuffer& operator=(const TokenInfoBuffer&) = delete;
  void release();
};

// The access token of a process. When the process or its token cannot be
// opened, the debug privilege is enabled and the open tried again; when that
// fails too, token is null.
class ProcessToken {
 public:
  HANDLE token = nullptr;

  // 0 names the current process.
  explicit ProcessToken(DWORD processId = 0);
  ~ProcessToken() { close(); }
  ProcessToken(const ProcessToken&) = delete;
  ProcessToken& operator=(const ProcessToken&) = delete;

  void close();
  // An impersonation token (identification level) that the caller closes;
  // null on failure.
  HANDLE duplicate() const;
  // 2 full elevated token, 1 limited token, 0 default type or failure.
  uint32_t getElevationType() const;
  // The token information of one class into buffer, which is released first
  // and grown as the system asks. True on success.
  bool getInformation(TOKEN_INFORMATION_CLASS infoClass, TokenInfoBuffer* buffer) const;
  // The token's groups hold BUILTIN\Administrators (S-1-5-32-544) enabled
  // and not for deny only, so that it grants access (what
  // CheckTokenMembership decides); the filtered token of an administrator
  // under User Account Control lists the group deny-only and is no member.
  bool isAdminGroupMember() const;
  // The token's user is LocalSystem (S-1-5-18).
  bool isLocalSystem() const;
  // The token user's account name and domain; capacities in units.
  bool getUserAccountName(wchar_t* name, DWORD nameCapacity, wchar_t* domain,
                          DWORD domainCapacity) const;
};

bool isCurrentProcessAdmin();

// The process that owns the shell window; 0 when there is none.
DWORD getShellProcessId();
// The process running "lsass.exe"; 0 when not found (the next call searches
// again). A found id is kept for the process.
DWORD getLsassProcessId();

// Enables one privilege on the process token; what AdjustTokenPrivileges
// returned (a privilege the token does not hold still counts as success).
bool enablePrivilege(const char* privilege);
// Each enables its privilege once per process and afterwards returns the
// first result.
bool enableBackupPrivilege();
bool enableRestorePrivilege();
bool enableDebugPrivilege();
bool enableSystemEnvironmentPrivilege();
// The privilege is enabled on the process token.
bool isPrivilegeEnabled(const char* privilege);

// The name and domain of the LocalSystem account; capacities in units. False
// when an argument is missing or the lookup fails.
bool getLocalSystemAccountName(wchar_t* name, DWORD nameCapacity, wchar_t* domain,
                               DWORD domainCapacity);

// The user name of the calling thread. size holds the capacity in units and
// receives what GetUserName reports. False for a missing buffer or size and
// when the name with its terminator does not fit.
bool getUserName(char* buffer, DWORD* size);
bool getUserName(wchar_t* buffer, DWORD* size);

// A named page-file mapping of size bytes, mapped whole. created is false
// when a mapping of that name existed already.
class SharedMemory {
 public:
  HANDLE mapping = nullptr;
  void* view = nullptr;
  bool created = false;

  SharedMemory(const char* name, uint32_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
};
