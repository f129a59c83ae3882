/*
 * Answers who a process runs as and what it may do, and switches privileges on. A ProcessToken
 * opens the token once; its group and user queries go through getInformation, which fills a
 * TokenInfoBuffer local to each query. The SIDs found there point into that buffer, so they must
 * be compared or looked up before it is released. An open that is refused calls on the debug
 * privilege, which stays enabled for the whole process. Failures come back as false, 0 or null, so
 * a failed query looks the same as a negative answer.
 */
#include "platform/security.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/textconv.h"
#include "platform/osinfo.h"

namespace {

// TOKEN_DUPLICATE is there for duplicate(); a token opened with the smaller set below answers
// queries but cannot be duplicated.
constexpr DWORD kTokenQueryDuplicateRead = TOKEN_QUERY | TOKEN_DUPLICATE | READ_CONTROL;
constexpr DWORD kTokenQueryRead = TOKEN_QUERY | READ_CONTROL;

// S-1-5-32-544 and S-1-5-18 as static SIDs, so the comparisons need no
// allocation.
struct TwoAuthoritySid {
  // The fields follow the layout of the Windows SID structure, whose length comes from the count:
  // 8 + 4 * 2 = 16 bytes for Administrators, 8 + 4 * 1 = 12 for LocalSystem, where the second slot
  // is ignored.
  BYTE revision;
  BYTE subAuthorityCount;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD subAuthority[2];
};
const TwoAuthoritySid kAdministratorsSid = {
    SID_REVISION, 2, {SECURITY_NT_AUTHORITY}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
const TwoAuthoritySid kLocalSystemSid = {
    SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID, 0}};

// The SID functions take a non-const PSID, though EqualSid and LookupAccountSidW only read it.
PSID asSid(const TwoAuthoritySid& sid) { return const_cast<TwoAuthoritySid*>(&sid); }

bool lookupAccount(PSID sid, wchar_t* name, DWORD nameCapacity, wchar_t* domain,
                   DWORD domainCapacity) {
  if (sid == nullptr || name == nullptr || domain == nullptr || nameCapacity == 0 ||
      domainCapacity == 0) {
    return false;
  }
  // The call overwrites both lengths, so it gets copies; a capacity too small for the name or the
  // domain makes it fail.
  DWORD nameLength = nameCapacity;
  DWORD domainLength = domainCapacity;
  SID_NAME_USE use;
  return LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use) != FALSE;
}

bool lookupPrivilege(const char* privilege, LUID* luid) {
  return privilege != nullptr && LookupPrivilegeValueA(nullptr, privilege, luid) != FALSE;
}

}  // namespace

// Clearing both fields lets getInformation start over with the same record and makes a second
// release harmless.
void TokenInfoBuffer::release() {
  std::free(data);
  data = nullptr;
  size = 0;
}

ProcessToken::ProcessToken(DWORD processId) {
  // This is a pseudo handle that needs no closing; opened records whether a real handle must be
  // closed at the end.
  HANDLE process = GetCurrentProcess();
  bool opened = false;
  if (processId != 0) {
    process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) {
      enableDebugPrivilege();
      process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    }
    if (process == nullptr) return;
    opened = true;
  }
  HANDLE handle = nullptr;
  if (!OpenProcessToken(process, kTokenQueryDuplicateRead, &handle)) {
    enableDebugPrivilege();
    // The second attempt profits from the debug privilege, the third also gives up
    // TOKEN_DUPLICATE.
    if (!OpenProcessToken(process, kTokenQueryDuplicateRead, &handle) &&
        !OpenProcessToken(process, kTokenQueryRead, &handle)) {
      handle = nullptr;
    }
  }
  token = handle;
  if (opened) CloseHandle(process);
}

void ProcessToken::close() {
  if (token != nullptr) CloseHandle(token);
  token = nullptr;
}

HANDLE ProcessToken::duplicate() const {
  if (token == nullptr) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateToken(token, SecurityIdentification, &copy)) return nullptr;
  return copy;
}

// Windows numbers the types 1 default, 2 full and 3 limited, so the result is not the raw value: 3
// becomes 1, and 1 becomes 0.
uint32_t ProcessToken::getElevationType() const {
  if (token == nullptr) return 0;
  DWORD type = 0;
  DWORD length = 0;
  if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length) ||
      length < sizeof type) {
    return 0;
  }
  if (type == TokenElevationTypeFull) return 2;
  if (type == TokenElevationTypeLimited) return 1;
  return 0;
}

bool ProcessToken::getInformation(TOKEN_INFORMATION_CLASS infoClass,
                                  TokenInfoBuffer* buffer) const {
  if (buffer == nullptr) return false;
  buffer->release();
  if (token == nullptr) return false;
  // The first round passes no block and size 0, so the system reports the size it needs; the block
  // grows and the call repeats, once more if the data grew in between. A reported size that would
  // not enlarge the block ends the loop, so it cannot spin. When realloc fails, the old block
  // still belongs to buffer and is freed with it.
  for (;;) {
    DWORD needed = 0;
    if (GetTokenInformation(token, infoClass, buffer->data, buffer->size, &needed)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer->size) return false;
    void* grown = std::realloc(buffer->data, needed);
    if (grown == nullptr) return false;
    buffer->data = grown;
    buffer->size = needed;
  }
}

bool ProcessToken::isAdminGroupMember() const {
  TokenInfoBuffer buffer;
  if (!getInformation(TokenGroups, &buffer)) return false;
  const auto* groups = static_cast<const TOKEN_GROUPS*>(buffer.data);
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (!EqualSid(groups->Groups[i].Sid, asSid(kAdministratorsSid))) continue;
    // Listed is not enough: a deny-only group (the filtered token of an
    // administrator under User Account Control) or a disabled one grants
    // nothing, as CheckTokenMembership decides.
    const DWORD attributes = groups->Groups[i].Attributes;
    return (attributes & SE_GROUP_ENABLED) && !(attributes & SE_GROUP_USE_FOR_DENY_ONLY);
  }
  return false;
}

bool ProcessToken::isLocalSystem() const {
  TokenInfoBuffer buffer;
  if (!getInformation(TokenUser, &buffer)) return false;
  const auto* user = static_cast<const TOKEN_USER*>(buffer.data);
  return EqualSid(user->User.Sid, asSid(kLocalSystemSid)) != FALSE;
}

bool ProcessToken::getUserAccountName(wchar_t* name, DWORD nameCapacity, wchar_t* domain,
                                      DWORD domainCapacity) const {
  TokenInfoBuffer buffer;
  if (!getInformation(TokenUser, &buffer)) return false;
  const auto* user = static_cast<const TOKEN_USER*>(buffer.data);
  return lookupAccount(user->User.Sid, name, nameCapacity, domain, domainCapacity);
}

bool isCurrentProcessAdmin() { return ProcessToken(0).isAdminGroupMember(); }

DWORD getShellProcessId() {
  HWND shell = GetShellWindow();
  if (shell == nullptr) return 0;
  DWORD processId = 0;
  GetWindowThreadProcessId(shell, &processId);
  return processId;
}

DWORD getLsassProcessId() {
  // 0 doubles as "not found yet". Relaxed order is enough because the number stands alone; threads
  // that race here merely search twice.
  static std::atomic<DWORD> cached{0};
  DWORD found = cached.load(std::memory_order_relaxed);
  if (found != 0) return found;
  using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using WalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  // The functions are looked up at run time, so a kernel32 without them yields 0 here instead of a
  // program that does not load.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return 0;
  auto snapshot = reinterpret_cast<SnapshotFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
  auto first =
      reinterpret_cast<WalkFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "Process32First")));
  auto next =
      reinterpret_cast<WalkFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "Process32Next")));
  if (snapshot == nullptr || first == nullptr || next == nullptr) return 0;
  HANDLE list = snapshot(TH32CS_SNAPPROCESS, 0);
  if (list == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  std::memset(&entry, 0, sizeof entry);
  // Process32First fails unless dwSize holds the size of the record.
  entry.dwSize = sizeof entry;
  for (BOOL more = first(list, &entry); more; more = next(list, &entry)) {
    entry.szExeFile[sizeof entry.szExeFile - 1] = 0;
    if (compareTextNoCase(entry.szExeFile, "lsass.exe") == 0) {
      found = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(list);
  cached.store(found, std::memory_order_relaxed);
  return found;
}

bool enablePrivilege(const char* privilege) {
  LUID luid;
  if (!lookupPrivilege(privilege, &luid)) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // FALSE means that privileges not listed keep their state.
  BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
  return adjusted != FALSE;
}

bool enableBackupPrivilege() {
  static const bool enabled = enablePrivilege("SeBackupPrivilege");
  return enabled;
}

bool enableRestorePrivilege() {
  static const bool enabled = enablePrivilege("SeRestorePrivilege");
  return enabled;
}

bool enableDebugPrivilege() {
  static const bool enabled = enablePrivilege("SeDebugPrivilege");
  return enabled;
}

bool enableSystemEnvironmentPrivilege() {
  static const bool enabled = enablePrivilege("SeSystemEnvironmentPrivilege");
  return enabled;
}

bool isPrivilegeEnabled(const char* privilege) {
  LUID luid;
  if (!lookupPrivilege(privilege, &luid)) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  PRIVILEGE_SET set;
  set.PrivilegeCount = 1;
  set.Control = PRIVILEGE_SET_ALL_NECESSARY;
  set.Privilege[0].Luid = luid;
  set.Privilege[0].Attributes = SE_PRIVILEGE_ENABLED;
  BOOL held = FALSE;
  BOOL checked = PrivilegeCheck(token, &set, &held);
  CloseHandle(token);
  // checked tells only that the call worked, held is the answer, so both must be true.
  return checked && held;
}

bool getLocalSystemAccountName(wchar_t* name, DWORD nameCapacity, wchar_t* domain,
                               DWORD domainCapacity) {
  return lookupAccount(asSid(kLocalSystemSid), name, nameCapacity, domain, domainCapacity);
}

bool getUserName(char* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr || *size == 0) return false;
  return GetUserNameA(buffer, size) != FALSE;
}

bool getUserName(wchar_t* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr || *size == 0) return false;
  // Without the wide API the ANSI name is fetched and converted; a failed conversion leaves an
  // empty string and size untouched.
  if (getOsInfo().unicodeApi) return GetUserNameW(buffer, size) != FALSE;
  char name[256];
  DWORD nameSize = sizeof name;
  if (!GetUserNameA(name, &nameSize)) return false;
  int32_t units = textToWide(name, -1, buffer, static_cast<int32_t>(*size), textConvAnsi);
  if (units <= 0) {
    buffer[0] = 0;
    return false;
  }
  *size = static_cast<DWORD>(units);
  return true;
}

SharedMemory::SharedMemory(const char* name, uint32_t size) {
  if (name == nullptr || size == 0) return;
  mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  if (mapping == nullptr) return;
  // The last error must be read before another API call replaces it: an existing mapping is opened
  // successfully too, and only this value tells the two cases apart.
  created = GetLastError() != ERROR_ALREADY_EXISTS;
  // An existing mapping keeps its own size, so this fails when that is too small. mapping is then
  // set while view is null, so view is the field to test before use.
  view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

SharedMemory::~SharedMemory() {
  if (view != nullptr) UnmapViewOfFile(view);
  if (mapping != nullptr) CloseHandle(mapping);
}
