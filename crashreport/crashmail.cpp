/*
 * Mails the crash report from a thread of its own, either through a separate mailer program or
 * through MAPI. startMailReportThread counts the thread, and mailReportThread claims crashState,
 * gathers recipient, subject, body and dump from the settings and the record, and calls
 * sendCrashMail. That picks the mailer for elevation type 2 when a shell process is found, and
 * falls back to MAPI if the mailer cannot be started. The claim also guards the record's scratch
 * space, which holds the attachment list, so it must be held until sending is over.
 * waitForCrashMail watches both the thread count and crashState.
 */
#include "crashreport/crashmail.h"

#include <aclapi.h>
#include <mapi.h>

#include <string.h>

#include "base/format.h"
#include "base/textcodings.h"
#include "crashreport/crashrecord.h"
#include "platform/childprocess.h"
#include "platform/devicecalls.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/security.h"

namespace {

uint32_t realElevationType() {
  ProcessToken token;
  return token.getElevationType();
}

// The system calls that decide the route and show the failure box, kept in a table so that
// setCrashMailCalls can replace them.
const CrashMailCalls kRealCalls = {&MessageBoxA, &MessageBoxW, &realElevationType,
                                   &getShellProcessId};
const CrashMailCalls* activeCalls = &kRealCalls;

// Mail threads started and not yet ended: between CreateThread and the
// thread's claim of the mail, crashState does not show the mail yet.
volatile LONG mailThreadsRunning = 0;

// Turns crashState into 3 when no mail is being prepared, as one step: two
// mail threads can never both see "no mail yet" and both go on.
bool claimMail() {
  volatile LONG* word = reinterpret_cast<volatile LONG*>(&crashState);
  for (;;) {
    // If another thread changes crashState between this read and the exchange, the exchange does
    // nothing and the loop looks again. With 2 seen by two threads, one stores 3 and returns true;
    // the other reads 3 on its next pass and returns false.
    LONG seen = *word;
    if (static_cast<uint32_t>(seen) >= 3) return false;
    if (InterlockedCompareExchange(word, 3, seen) == seen) return true;
  }
}

// Sets 2 whatever value the claim replaced, so only the thread whose claimMail succeeded may call
// it.
void releaseMail() { InterlockedExchange(reinterpret_cast<volatile LONG*>(&crashState), 2); }

// The count drops only after mailReportThread has returned, so it also covers a thread that was
// refused the claim and is still showing its failure box.
DWORD WINAPI countedMailThread(void* parameter) {
  mailReportThread(parameter);
  InterlockedDecrement(&mailThreadsRunning);
  return 0;
}

bool hasText(const char* text) { return text != nullptr && text[0] != 0; }

// Appends without the terminating zero, so that pieces can follow one another;
// buildMailerCommandLine adds a single zero at the end.
bool appendUnits(CADynArray<wchar_t>& line, const wchar_t* units) {
  uint32_t n = static_cast<uint32_t>(wcslen(units));
  return n == 0 || line.insert(units, line.getCount(), n);
}

bool appendBase64Argument(CADynArray<wchar_t>& line, const wchar_t* key, const char* text) {
  // A missing or empty text leaves the argument out and still counts as success.
  if (!hasText(text)) return true;
  // Flags 2: the URL-safe alphabet with '=' padding, so no character of the
  // argument means anything to a command-line parser.
  return appendUnits(line, key) && appendBase64(text, static_cast<uint32_t>(strlen(text)), line, 2);
}

// Lets only the user's own account open the file, whatever the folder would
// pass on. Windows 9x and file systems without security have nothing to
// set; the file then stays as the temporary folder makes it.
void restrictToUser(const wchar_t* path) {
  // The top bit of GetVersion is set on Windows 9x.
  if (GetVersion() & 0x80000000u) return;
  alignas(4) unsigned char aclBlock[kUserOnlyAclSize];
  if (!buildUserOnlyAcl(aclBlock, sizeof aclBlock)) return;
  // The PROTECTED flag is what cuts off the entries inherited from the folder; without it they
  // would be merged with the single entry built here.
  SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, reinterpret_cast<ACL*>(aclBlock), nullptr);
}

// A new file in the temporary folder holding the body's bytes; its path in
// path. False (no file left) when it cannot be made whole.
bool writeBodyFile(const char* body, wchar_t* path, uint32_t capacity) {
  wchar_t folder[kCrashPathCapacity];
  if (getTempDir(folder, kCrashPathCapacity) != 0) return false;
  if (!findFreeTempName(folder, path, capacity)) return false;
  // Restricted while still empty, so that the report's bytes are never in the file under the
  // folder's wider permissions where the system supports them.
  restrictToUser(path);
  // No sharing while the body is written: a handle that someone opened on
  // the empty file before it was restricted makes this open fail.
  HANDLE handle = deviceCalls().CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  OsFile file;
  bool written = handle != INVALID_HANDLE_VALUE && file.adopt(handle);
  if (written) {
    uint32_t length = static_cast<uint32_t>(strlen(body));
    written = file.write(body, length) == length;
    // close comes first so that it runs even after a short write; a failing close makes the whole
    // file count as not written.
    written = file.close() && written;
  }
  if (!written) {
    deleteFile(path);
    path[0] = 0;
  }
  return written;
}

}  // namespace

// Fills block with an access list of one entry, full access for the user of the process token;
// accounts without an entry get no access. AddAccessAllowedAce copies the SID into the block, so
// the list stays valid after the token buffer is gone. A block that is too small makes one of the
// two calls fail.
bool buildUserOnlyAcl(void* block, uint32_t size) {
  ProcessToken token;
  TokenInfoBuffer user;
  if (block == nullptr || !token.getInformation(TokenUser, &user) || user.data == nullptr) {
    return false;
  }
  PSID sid = static_cast<TOKEN_USER*>(user.data)->User.Sid;
  if (sid == nullptr || !IsValidSid(sid)) return false;
  ACL* acl = static_cast<ACL*>(block);
  return InitializeAcl(acl, size, ACL_REVISION) &&
         AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid);
}

const CrashMailCalls& realCrashMailCalls() { return kRealCalls; }
const CrashMailCalls& crashMailCalls() { return *activeCalls; }
void setCrashMailCalls(const CrashMailCalls* calls) {
  // Null brings back the real calls, so activeCalls is never null and its users need no check.
  activeCalls = calls != nullptr ? calls : &kRealCalls;
}

bool startMailReportThread() {
  // Counted before the thread exists: if the thread did this itself, waitForCrashMail could run in
  // between, see 0 and report that all mail is finished.
  InterlockedIncrement(&mailThreadsRunning);
  HANDLE thread = CreateThread(nullptr, 0, &countedMailThread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    InterlockedDecrement(&mailThreadsRunning);
    return false;
  }
  // This gives up only the handle; the thread runs on and is tracked through the counter.
  CloseHandle(thread);
  return true;
}

DWORD WINAPI mailReportThread(void*) {
  if (!claimMail()) {
    // A second request during a running mail is not queued; the user gets the failure box at once.
    showMailFailure();
    return 0;
  }
  CrashRecord* record = getCrashRecord();
  const MailAttachment* attachments = nullptr;
  // The dump is attached only if there is a temporary file and the report does not already contain
  // it. The list lives in the record's scratch space, which the claim reserves for this thread,
  // and an entry of nulls ends it.
  if (record != nullptr && record->tempDumpPath[0] != 0 && record->dumpInReport == 0) {
    MailAttachment* list = reinterpret_cast<MailAttachment*>(record->scratch);
    list[0] = {record->tempDumpPath, kMailDumpName};
    list[1] = {nullptr, nullptr};
    attachments = list;
  }
  const char* body = record != nullptr ? record->reportText : nullptr;
  if (!sendCrashMail(crashSettings.supportAddress, getCrashText(kCrashTextMailSubject), body,
                     attachments)) {
    // Shown before the release, so crashState stays at 3 until the user has closed the box.
    showMailFailure();
  }
  releaseMail();
  return 0;
}

// Polls every 10 milliseconds. A limit of 0 makes one check and returns without sleeping; INFINITE
// never gives up.
bool waitForCrashMail(uint32_t milliseconds) {
  DWORD start = GetTickCount();
  for (;;) {
    if (mailThreadsRunning == 0 && crashState < 3) return true;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32 milliseconds.
    if (milliseconds != INFINITE && GetTickCount() - start >= milliseconds) return false;
    Sleep(10);
  }
}

bool sendCrashMail(const char* recipient, const char* subject, const char* body,
                   const MailAttachment* attachments) {
  const CrashMailCalls& calls = crashMailCalls();
  // The mailer is started with the shell as its parent process, so without a shell process the
  // mail goes through MAPI.
  if (calls.elevationType() == 2) {
    DWORD shell = calls.shellProcessId();
    if (shell != 0) {
      uint32_t result = sendMailThroughMailer(recipient, subject, body, attachments, shell);
      if (result == kMailerSent) return true;
      // A mailer that ran but did not send ends the attempt, so the user is not offered the same
      // mail again through MAPI. Only kMailerCannotStart falls through.
      if (result == kMailerNotSent) return false;
    }
  }
  return sendMapiMail(recipient, subject, body, attachments);
}

// Looks for the mailer beside the running module by replacing the file name in the module's path:
// everything up to the last slash or backslash is kept and kMailerFileName follows it.
uint32_t sendMailThroughMailer(const char* recipient, const char* subject, const char* body,
                               const MailAttachment* attachments, DWORD shellProcessId) {
  if (!recipient && !subject && !body && !attachments) return kMailerNotSent;
  wchar_t path[kCrashPathCapacity];
  if (!getModulePath(path, kCrashPathCapacity)) return kMailerCannotStart;
  int32_t slash = -1;
  for (int32_t i = 1; path[i] != 0; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') slash = i;
  }
  if (slash < 0) return kMailerCannotStart;
  const uint32_t nameLength = static_cast<uint32_t>(wcslen(kMailerFileName));
  // The sum counts the folder with its separator, the name and the zero. With the separator at
  // index 6 and a name of 10 characters, 18 units are needed.
  if (slash + 1 + nameLength + 1 > kCrashPathCapacity) return kMailerCannotStart;
  memcpy(path + slash + 1, kMailerFileName, (nameLength + 1) * sizeof(wchar_t));
  return sendMailThroughMailerAt(path, recipient, subject, body, attachments, shellProcessId);
}

uint32_t sendMailThroughMailerAt(const wchar_t* mailerPath, const char* recipient,
                                 const char* subject, const char* body,
                                 const MailAttachment* attachments, DWORD parentProcessId) {
  // With nothing to send the answer is kMailerNotSent, which also keeps sendCrashMail from trying
  // MAPI.
  if (!recipient && !subject && !body && !attachments) return kMailerNotSent;
  if (mailerPath == nullptr || statPath(mailerPath) != 0) return kMailerCannotStart;
  wchar_t bodyPath[kCrashPathCapacity] = {};
  // The body travels in a file because a command line is limited in length. If the file cannot be
  // written, the mailer counts as not startable and MAPI gets its turn.
  if (hasText(body) && !writeBodyFile(body, bodyPath, kCrashPathCapacity)) {
    return kMailerCannotStart;
  }
  uint32_t result = kMailerCannotStart;
  CADynArray<wchar_t> line;
  if (buildMailerCommandLine(mailerPath, recipient, subject, bodyPath[0] ? bodyPath : nullptr,
                             attachments, line)) {
    uint32_t exitCode = runProcessAndWait(line.getData(), nullptr, parentProcessId);
    // Exit code 0 is the only sign of success; any other value counts as not sent.
    result = exitCode == 0 ? kMailerSent : kMailerNotSent;
  }
  // The mailer has read the body before it ended; nobody needs it any more.
  if (bodyPath[0] != 0) deleteFile(bodyPath);
  return result;
}

// Builds the path, then t= and s= in Base64, then the body file and the attachments as quoted
// arguments, for instance "C:\My App\m.exe" t=... s=... "f=C:\T\b.tmp" "a:x.dmp=C:\T\x.dmp". The
// result is false if the mailer path is null or the line cannot grow; its content is then
// incomplete.
bool buildMailerCommandLine(const wchar_t* mailerPath, const char* recipient, const char* subject,
                            const wchar_t* bodyFilePath, const MailAttachment* attachments,
                            CADynArray<wchar_t>& line) {
  line.clear();
  if (mailerPath == nullptr) return false;
  bool quote = false;
  for (const wchar_t* p = mailerPath; *p != 0; ++p) {
    // A space or control character would split the path into several arguments, so such a path is
    // quoted.
    if (*p <= 32) quote = true;
  }
  if (quote && !appendUnits(line, L"\"")) return false;
  if (!appendUnits(line, mailerPath)) return false;
  if (quote && !appendUnits(line, L"\"")) return false;
  if (!appendBase64Argument(line, L" t=", recipient)) return false;
  if (!appendBase64Argument(line, L" s=", subject)) return false;
  if (bodyFilePath != nullptr && bodyFilePath[0] != 0) {
    if (!appendUnits(line, L" \"f=") || !appendUnits(line, bodyFilePath) ||
        !appendUnits(line, L"\"")) {
      return false;
    }
  }
  for (const MailAttachment* a = attachments; a != nullptr && a->path && a->name; ++a) {
    wchar_t argument[kMailerArgumentCapacity];
    // An attachment that cannot be formatted is left out, and the mail goes on without it.
    if (formatMailerAttachment(argument, L" \"a:%1=%2\"", a->name, a->path) == 0) continue;
    if (!appendUnits(line, argument)) return false;
  }
  return line.append(L'\0');
}

// Formats twice, first without a buffer to learn the length and then for real, so an argument is
// never cut short. The buffer must hold kMailerArgumentCapacity units, since no size is passed. On
// failure the result is 0 and the buffer, if there is one, holds an empty string.
uint32_t formatMailerAttachment(wchar_t* buffer, const wchar_t* format, const char* name,
                                const char* path) {
  if (buffer == nullptr) return 0;
  buffer[0] = 0;
  if (format == nullptr || name == nullptr || path == nullptr) return 0;
  // A quote would end the argument early and let the rest of the path stand
  // as arguments of their own; no file name holds one.
  if (strchr(name, '"') != nullptr || strchr(path, '"') != nullptr) return 0;
  FormatArg nameArg(name);
  FormatArg pathArg(path);
  const FormatArg* args[] = {&nameArg, &pathArg};
  int32_t needed = formatPositional(static_cast<wchar_t*>(nullptr), 0, false, kFormatDefaultCode,
                                    format, args, 2);
  // A length equal to the capacity is refused too, because the terminating zero needs a unit.
  if (needed <= 0 || needed >= static_cast<int32_t>(kMailerArgumentCapacity)) return 0;
  int32_t written =
      formatPositional(buffer, kMailerArgumentCapacity, false, kFormatDefaultCode, format, args, 2);
  if (written != needed) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<uint32_t>(written);
}

bool sendMapiMail(const char* recipient, const char* subject, const char* body,
                  const MailAttachment* attachments) {
  // Loaded at run time, so that a system without MAPI only makes the mail fail.
  HMODULE mapi = LoadLibraryA("MAPI32.DLL");
  if (mapi == nullptr) return false;
  LPMAPISENDMAIL send = reinterpret_cast<LPMAPISENDMAIL>(
      reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMail")));
  if (send == nullptr) {
    FreeLibrary(mapi);
    return false;
  }
  MapiMessage message;
  memset(&message, 0, sizeof message);
  message.lpszSubject = const_cast<char*>(subject);
  message.lpszNoteText = const_cast<char*>(body);
  MapiRecipDesc to;
  memset(&to, 0, sizeof to);
  if (recipient != nullptr) {
    to.ulRecipClass = MAPI_TO;
    to.lpszName = const_cast<char*>(recipient);
    message.nRecipCount = 1;
    message.lpRecips = &to;
  }
  // Declared outside the branch that uses it, because message points into this array and into to
  // until the send call returns. Attachments beyond the limit are dropped.
  MapiFileDesc files[kMapiAttachmentLimit];
  uint32_t fileCount = 0;
  for (const MailAttachment* a = attachments;
       a != nullptr && a->path && a->name && fileCount < kMapiAttachmentLimit; ++a) {
    MapiFileDesc& file = files[fileCount++];
    memset(&file, 0, sizeof file);
    // In MAPI this value means that the attachment has no position within the text.
    file.nPosition = 0xFFFFFFFFu;
    file.lpszPathName = const_cast<char*>(a->path);
    file.lpszFileName = const_cast<char*>(a->name);
  }
  if (fileCount > 0) {
    message.nFileCount = fileCount;
    message.lpFiles = files;
  }
  // MAPI_DIALOG shows the message to the user before it goes out; cancelling there gives a result
  // other than SUCCESS_SUCCESS, so it counts as not sent. The call is synchronous, so the library
  // can be released right after it.
  ULONG result = send(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
  FreeLibrary(mapi);
  return result == SUCCESS_SUCCESS;
}

void showMailFailure() {
  const CrashMailCalls& calls = crashMailCalls();
  CrashRecord* record = getCrashRecord();
  // Without a record the system version decides between the wide and the 8-bit message box.
  bool wide = record != nullptr ? record->unicodeApi : (GetVersion() & 0x80000000u) == 0;
  if (wide) {
    // One unit longer than the name field and filled with zeros: the name may occupy the whole
    // field with no zero of its own, and a conversion with an explicit length adds none.
    wchar_t caption[sizeof crashSettings.applicationName + 1] = {};
    MultiByteToWideChar(CP_ACP, 0, crashSettings.applicationName,
                        static_cast<int>(strnlen(crashSettings.applicationName,
                                                 sizeof crashSettings.applicationName)),
                        caption, sizeof crashSettings.applicationName);
    const wchar_t* text = getCrashTextW(kCrashTextMailFailure);
    calls.messageBoxW(nullptr, text != nullptr ? text : L"", caption, MB_ICONERROR);
  } else {
    char caption[sizeof crashSettings.applicationName + 1] = {};
    // Copies the whole field; the extra zero byte after it ends a name that fills the field.
    memcpy(caption, crashSettings.applicationName, sizeof crashSettings.applicationName);
    const char* text = getCrashText(kCrashTextMailFailure);
    calls.messageBoxA(nullptr, text != nullptr ? text : "", caption, MB_ICONERROR);
  }
}
