// Tokens, privileges and accounts of the test process, checked against the
// system's own answers through other functions.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/security.h"

namespace {

// BUILTIN\Administrators, built by the system apart from the code under test.
struct AdministratorsSid {
  // Stays null when the allocation fails, so a caller has to test it before passing it on.
  PSID sid = nullptr;
  AdministratorsSid() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Two sub-authorities are in use, the built-in domain (32) and the Administrators alias (544),
    // which gives S-1-5-32-544. The six zeros after them lie beyond the count and are ignored.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                  0, 0, 0, 0, 0, 0, &sid)) {
      sid = nullptr;
    }
  }
  ~AdministratorsSid() {
    if (sid != nullptr) FreeSid(sid);
  }
};

// What CheckTokenMembership decides for a token (null: the caller's own),
// through an impersonation copy as it wants one.
bool referenceIsAdmin(HANDLE token = nullptr) {
  AdministratorsSid admins;
  if (admins.sid == nullptr) return false;
  using CheckFn = BOOL(WINAPI*)(HANDLE, PSID, BOOL*);
  // Resolved at run time, so a missing export shows up as a null pointer and is answered with
  // false below.
  auto check = reinterpret_cast<CheckFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "CheckTokenMembership")));
  if (check == nullptr) return false;
  HANDLE impersonation = nullptr;
  // A process token is a primary token, but CheckTokenMembership takes only an impersonation
  // token, hence the duplicate. With a null token no copy is made and the null handle makes the
  // system use the caller's own token.
  if (token != nullptr && !DuplicateToken(token, SecurityIdentification, &impersonation)) {
    return false;
  }
  BOOL member = FALSE;
  const bool ok = check(impersonation, admins.sid, &member) != FALSE;
  if (impersonation != nullptr) CloseHandle(impersonation);
  // The call can succeed and still report no membership, so both results count. A failed call
  // reads as not being an administrator.
  return ok && member;
}

// The attributes of the Administrators group in a token; 0 with found false
// when the token does not list it.
DWORD administratorsAttributes(HANDLE token, bool* found) {
  *found = false;
  AdministratorsSid admins;
  DWORD needed = 0;
  // This call passes no buffer and is expected to fail; it is made for the size it stores in
  // needed. If that stays 0, even the size query failed.
  GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (needed == 0 ||
      !GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed)) {
    return 0;
  }
  // The SID pointers in this list point into the same buffer, so they are good only while the
  // buffer lives. The attributes are returned by value.
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (EqualSid(groups->Groups[i].Sid, admins.sid)) {
      *found = true;
      return groups->Groups[i].Attributes;
    }
  }
  return 0;
}

TEST(SecurityTest, AdministratorTestAgreesWithTokenMembership) {
  EXPECT_EQ(isCurrentProcessAdmin(), referenceIsAdmin());
  ProcessToken own(GetCurrentProcessId());
  ASSERT_NE(own.token, nullptr);
  EXPECT_EQ(own.isAdminGroupMember(), referenceIsAdmin());
  // Holds only while the tests run under an ordinary or administrator account, not as the system
  // itself.
  EXPECT_FALSE(own.isLocalSystem());
}

// A token whose Administrators group is deny-only (as in the filtered token
// of an administrator under User Account Control) lists the group but is no
// administrator's.
TEST(SecurityTest, DenyOnlyAdministratorsGroupDoesNotCount) {
  ProcessToken own;
  ASSERT_NE(own.token, nullptr);
  bool listed = false;
  const DWORD ownAttributes = administratorsAttributes(own.token, &listed);
  // The test needs an enabled group to start from: if it were absent or already deny-only,
  // restricting the token would show no change.
  if (!listed || !(ownAttributes & SE_GROUP_ENABLED)) {
    GTEST_SKIP() << "the test's own token holds no enabled Administrators group";
  }
  EXPECT_TRUE(own.isAdminGroupMember());

  AdministratorsSid admins;
  ASSERT_NE(admins.sid, nullptr);
  SID_AND_ATTRIBUTES denyOnly = {admins.sid, 0};
  HANDLE restricted = nullptr;
  // The count of 1 and denyOnly form the list of SIDs to disable. No privilege is deleted and no
  // restricting SID is added, so the new token differs from the original in this one group.
  ASSERT_TRUE(CreateRestrictedToken(own.token, 0, 1, &denyOnly, 0, nullptr, 0, nullptr,
                                    &restricted))
      << GetLastError();
  const DWORD attributes = administratorsAttributes(restricted, &listed);
  // The group has to remain in the list, or the test would prove nothing: a check that merely
  // looks for the SID would still find it here and answer true.
  ASSERT_TRUE(listed);
  EXPECT_TRUE(attributes & SE_GROUP_USE_FOR_DENY_ONLY) << std::hex << attributes;
  EXPECT_FALSE(referenceIsAdmin(restricted));

  ProcessToken filtered;
  // The constructor already opened a token. It is closed first, because overwriting the member
  // would lose that handle.
  filtered.close();
  filtered.token = restricted;  // closed with the record
  EXPECT_FALSE(filtered.isAdminGroupMember());
  EXPECT_EQ(filtered.isAdminGroupMember(), referenceIsAdmin(restricted));
}

TEST(SecurityTest, TokenUserIsTheLoggedOnUser) {
  ProcessToken token;
  ASSERT_NE(token.token, nullptr);
  wchar_t name[128];
  wchar_t domain[128];
  // The lengths count characters, not bytes: each array holds 128 wchar_t, the terminator
  // included.
  ASSERT_TRUE(token.getUserAccountName(name, 128, domain, 128));
  wchar_t reference[128];
  DWORD size = 128;
  ASSERT_TRUE(GetUserNameW(reference, &size));
  EXPECT_EQ(std::wstring(name), std::wstring(reference));
  EXPECT_FALSE(token.getUserAccountName(name, 0, domain, 128));
  EXPECT_FALSE(token.getUserAccountName(nullptr, 128, domain, 128));
}

TEST(SecurityTest, TokenInformationBufferGrowsToTheAskedSize) {
  ProcessToken token;
  TokenInfoBuffer buffer;
  // Start from a block that is too small: it is released and regrown.
  buffer.data = std::malloc(1);
  // Has to agree with the single byte allocated above, since the size is what tells getInformation
  // how much room the block has.
  buffer.size = 1;
  ASSERT_TRUE(token.getInformation(TokenGroups, &buffer));
  ASSERT_NE(buffer.data, nullptr);
  const auto* groups = static_cast<const TOKEN_GROUPS*>(buffer.data);
  EXPECT_GT(groups->GroupCount, 0u);
  EXPECT_GE(buffer.size, sizeof(TOKEN_GROUPS));
  ProcessToken none(0xFFFFFFF0u);  // no such process
  EXPECT_EQ(none.token, nullptr);
  // The buffer still holds the groups from the successful query. A failed one has to empty it, so
  // that a caller cannot read the old answer as a new one.
  EXPECT_FALSE(none.getInformation(TokenGroups, &buffer));
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_FALSE(none.isAdminGroupMember());
  EXPECT_EQ(none.getElevationType(), 0u);
  EXPECT_EQ(none.duplicate(), nullptr);
}

TEST(SecurityTest, DuplicateIsAnIdentificationToken) {
  ProcessToken token;
  HANDLE copy = token.duplicate();
  ASSERT_NE(copy, nullptr);
  // Starts at a level other than the expected one, so a value that was never written fails the
  // comparison. The query itself works only on impersonation tokens, so its success also shows
  // that the copy is not a primary token.
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(copy, TokenImpersonationLevel, &level, sizeof level, &length));
  EXPECT_EQ(level, SecurityIdentification);
  CloseHandle(copy);
  uint32_t elevation = token.getElevationType();
  // Only the range is checked, because the value depends on the account and on how the tests were
  // started.
  EXPECT_LE(elevation, 2u);
}

TEST(SecurityTest, LocalSystemAccount) {
  wchar_t name[64];
  wchar_t domain[64];
  ASSERT_TRUE(getLocalSystemAccountName(name, 64, domain, 64));
  // These are the English account names; a localised Windows can report others.
  EXPECT_EQ(std::wstring(name), L"SYSTEM");
  EXPECT_EQ(std::wstring(domain), L"NT AUTHORITY");
  EXPECT_FALSE(getLocalSystemAccountName(nullptr, 64, domain, 64));
  EXPECT_FALSE(getLocalSystemAccountName(name, 64, nullptr, 64));
  EXPECT_FALSE(getLocalSystemAccountName(name, 0, domain, 64));
  EXPECT_FALSE(getLocalSystemAccountName(name, 64, domain, 0));
  EXPECT_FALSE(getLocalSystemAccountName(name, 3, domain, 64));  // "SYSTEM" does not fit
}

TEST(SecurityTest, PrivilegesAreEnabledOnTheProcessToken) {
  // Enabling switches on a privilege the token already holds and cannot add one, so this test
  // needs an account that has the debug, backup, restore and system environment privileges.
  EXPECT_TRUE(enablePrivilege("SeDebugPrivilege"));
  EXPECT_TRUE(isPrivilegeEnabled("SeDebugPrivilege"));
  EXPECT_FALSE(enablePrivilege("SeNoSuchPrivilege"));
  EXPECT_FALSE(isPrivilegeEnabled("SeNoSuchPrivilege"));
  EXPECT_FALSE(enablePrivilege(nullptr));
  // The cached forms give the same answer on every call and leave the
  // privilege enabled.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(enableBackupPrivilege());
    EXPECT_TRUE(enableRestorePrivilege());
    EXPECT_TRUE(enableDebugPrivilege());
    EXPECT_TRUE(enableSystemEnvironmentPrivilege());
  }
  EXPECT_TRUE(isPrivilegeEnabled("SeBackupPrivilege"));
  EXPECT_TRUE(isPrivilegeEnabled("SeRestorePrivilege"));
}

TEST(SecurityTest, UserNameInBothWidths) {
  char reference[128];
  DWORD referenceSize = sizeof reference;
  ASSERT_TRUE(GetUserNameA(reference, &referenceSize));
  const size_t length = std::strlen(reference);

  char narrow[128];
  DWORD size = sizeof narrow;
  ASSERT_TRUE(getUserName(narrow, &size));
  EXPECT_STREQ(narrow, reference);
  wchar_t wide[128];
  // The size is both input and output, so it is set again before each call. Here it counts
  // characters; sizeof wide would claim twice the room there is.
  size = 128;
  ASSERT_TRUE(getUserName(wide, &size));
  EXPECT_EQ(std::wstring(wide), std::wstring(reference, reference + length));

  // No room for the terminator.
  size = static_cast<DWORD>(length);
  EXPECT_FALSE(getUserName(narrow, &size));
  size = static_cast<DWORD>(length);
  EXPECT_FALSE(getUserName(wide, &size));
  size = 0;
  EXPECT_FALSE(getUserName(narrow, &size));
  // The cast selects the narrow overload; a bare nullptr would fit both widths and not compile.
  EXPECT_FALSE(getUserName(static_cast<char*>(nullptr), &size));
  EXPECT_FALSE(getUserName(wide, nullptr));
}

TEST(SecurityTest, SharedMemoryIsSeenUnderItsName) {
  // The process id keeps test runs at the same time from opening each other's memory.
  const std::string name = "svmediacreator-test-" + std::to_string(GetCurrentProcessId());
  SharedMemory first(name.c_str(), 8192);
  ASSERT_NE(first.view, nullptr);
  EXPECT_TRUE(first.created);
  // Offset 5000 lies in the second 4096-byte page, so the marker also shows that more than the
  // first page is mapped. The 7 bytes are six letters and the terminator.
  std::memcpy(static_cast<char*>(first.view) + 5000, "marker", 7);
  SharedMemory second(name.c_str(), 8192);
  ASSERT_NE(second.view, nullptr);
  EXPECT_FALSE(second.created);
  EXPECT_STREQ(static_cast<const char*>(second.view) + 5000, "marker");

  SharedMemory unnamed(nullptr, 4096);
  EXPECT_EQ(unnamed.mapping, nullptr);
  EXPECT_EQ(unnamed.view, nullptr);
  // The name exists at this point, as first and second are still open, so the refusal comes from
  // the zero size alone.
  SharedMemory empty(name.c_str(), 0);
  EXPECT_EQ(empty.mapping, nullptr);
}

TEST(SecurityTest, ShellLsassAndOtherProcesses) {
  HWND shell = GetShellWindow();
  DWORD shellProcess = getShellProcessId();
  if (shell == nullptr) {
    EXPECT_EQ(shellProcess, 0u);
  } else {
    EXPECT_NE(shellProcess, 0u);
    EXPECT_NE(shellProcess, GetCurrentProcessId());
  }
  // Wine runs no lsass.exe: nothing is found, and nothing is kept.
  EXPECT_EQ(getLsassProcessId(), 0u);
  // Asked twice because a miss must not be remembered; otherwise the process started below would
  // never be found.
  EXPECT_EQ(getLsassProcessId(), 0u);

  // A suspended copy of this program under that name (case differs) is found,
  // and its id is kept after it has gone.
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string copy =
      std::string(folder) + "LSASS-" + std::to_string(GetCurrentProcessId()) + ".EXE";
  const std::string target = std::string(folder) + "LSASS.EXE";
  ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE));
  // MoveFileA does not replace an existing file, so a leftover of an earlier run has to go first.
  // The result is ignored because usually there is none.
  DeleteFileA(target.c_str());
  ASSERT_TRUE(MoveFileA(copy.c_str(), target.c_str()));
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  // The quotes keep a path with spaces together as one argument. Should the child ever run, the
  // option makes it list its tests and exit instead of running them again.
  std::string commandLine = "\"" + target + "\" --gtest_list_tests";
  ASSERT_TRUE(CreateProcessA(target.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &child));
  const DWORD found = getLsassProcessId();
  {
    // Another process's token, opened by its id.
    ProcessToken other(child.dwProcessId);
    EXPECT_NE(other.token, nullptr);
    // The child was created with this process's token, so the reference answer for the caller
    // applies to it as well.
    EXPECT_EQ(other.isAdminGroupMember(), referenceIsAdmin());
  }
  TerminateProcess(child.hProcess, 0);
  // Termination is asynchronous and a running program's file cannot be deleted, so the wait has to
  // come before DeleteFileA.
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  DeleteFileA(target.c_str());
  EXPECT_EQ(found, child.dwProcessId);
  EXPECT_EQ(getLsassProcessId(), child.dwProcessId);
}

}  // namespace
