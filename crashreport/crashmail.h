// The crash mail: the report handed to the user's mail client, on a thread of
// its own, while the crash dialog stays open. Through Simple MAPI with the
// client's compose window, or, when the program runs fully elevated, through
// the mailer program "svm.exe" beside the program, started as a child of the
// shell's process so that the mail client runs in the user's normal,
// non-elevated context.
//
// The report never travels on the mailer's command line: a command line is
// cut at its limit and can be read by every other process. The mailer gets
// the body in a temporary file that only the user may open, and the file is
// deleted once the mailer has ended.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "base/dynarray.h"

// One attachment; a list ends with a record whose path or name is null.
struct MailAttachment {
  const char* path;
  const char* name;
};

// The name the temporary minidump travels under.
inline constexpr char kMailDumpName[] = "minidump.dmp";
// The mailer's file name, looked for beside the program.
inline constexpr wchar_t kMailerFileName[] = L"svm.exe";
// Simple MAPI takes at most this many attachments; the rest are left out.
inline constexpr uint32_t kMapiAttachmentLimit = 16;
// Units of formatMailerAttachment's buffer.
inline constexpr uint32_t kMailerArgumentCapacity = 512;

// Results of sendMailThroughMailer.
enum MailerResult : uint32_t {
  kMailerCannotStart = 0,  // no mailer to run: use Simple MAPI instead
  kMailerNotSent = 1,      // the mailer ran and did not hand the mail over
  kMailerSent = 2,
};

// The system calls the mail makes beside the mail itself, replaceable by
// tests: the failure box and the two facts that choose the mailer.
struct CrashMailCalls {
  int(WINAPI* messageBoxA)(HWND, LPCSTR, LPCSTR, UINT);
  int(WINAPI* messageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT);
  // 2 fully elevated, 1 limited, 0 default or unknown (the process token's).
  uint32_t (*elevationType)();
  // The process owning the shell window; 0 when there is none.
  DWORD (*shellProcessId)();
};
const CrashMailCalls& realCrashMailCalls();
const CrashMailCalls& crashMailCalls();
// Replaces the table; null restores the real one. Set it while no mail runs.
void setCrashMailCalls(const CrashMailCalls* calls);

// Starts mailReportThread on a thread of its own (the handle is not kept).
// The thread counts as running from this call on, for waitForCrashMail.
// False when no thread could be made.
bool startMailReportThread();

// The mail of the installed crash reporter: when a mail is already being
// prepared, the failure box and nothing else. Otherwise the report goes to
// the support address with crash text 8 as subject, the temporary minidump
// attached as "minidump.dmp" when it is not in the report as text; the
// failure box when it could not be handed over. The test "is a mail
// running" and the claim of the mail are one interlocked step, so two
// starts at once give one mail. The parameter is ignored; returns 0.
DWORD WINAPI mailReportThread(void* parameter);

// Waits until no mail thread runs and no mail is being prepared; false when
// milliseconds (INFINITE: no limit) ran out first. Whoever deletes the
// temporary minidump calls this first: the mail thread reads and attaches
// that file until it ends.
bool waitForCrashMail(uint32_t milliseconds);

// The mail through the mailer when the process runs fully elevated and there
// is a shell process, else (or when there is no mailer to run) through
// Simple MAPI. Texts are 8-bit; any may be null; attachments may be null.
// True when the mail was handed over.
bool sendCrashMail(const char* recipient, const char* subject, const char* body,
                   const MailAttachment* attachments);

// The mailer beside the program (its folder followed by "svm.exe"), started
// as a child of shellProcessId (0: of this process) and waited for; see
// sendMailThroughMailerAt. All four inputs null: kMailerNotSent.
uint32_t sendMailThroughMailer(const char* recipient, const char* subject, const char* body,
                               const MailAttachment* attachments, DWORD shellProcessId);
// The same with the mailer's full path given. kMailerCannotStart when the
// mailer does not exist or the body file cannot be made; kMailerNotSent when
// it could not be started (a command line over the start's limit included)
// or ended with an exit code other than 0; kMailerSent for exit code 0.
// The body goes into a new file in the temporary folder that only the user
// may open, deleted again when the mailer has ended.
uint32_t sendMailThroughMailerAt(const wchar_t* mailerPath, const char* recipient,
                                 const char* subject, const char* body,
                                 const MailAttachment* attachments, DWORD parentProcessId);

// The mailer's command line, terminated, into line (emptied first):
// the mailer path (in double quotes when it holds a character of code 32 or
// less); " t=" and the URL-safe, padded Base64 of the recipient's bytes;
// " s=" and that of the subject; the body file's path as one argument
// " \"f=PATH\""; per attachment " \"a:NAME=PATH\"". A part whose text is
// null is left out; an attachment that comes out empty or does not fit is
// skipped. False when memory runs out or the Base64 text fails.
bool buildMailerCommandLine(const wchar_t* mailerPath, const char* recipient, const char* subject,
                            const wchar_t* bodyFilePath, const MailAttachment* attachments,
                            CADynArray<wchar_t>& line);

// Formats one mailer argument from format with %1 = name and %2 = path
// (8-bit texts, converted from the system code page) into buffer, which
// holds kMailerArgumentCapacity units, terminated. The units written; 0 when
// either text is null, holds a double quote, or the whole argument does not
// fit (never a cut path).
uint32_t formatMailerAttachment(wchar_t* buffer, const wchar_t* format, const char* name,
                                const char* path);

// MAPI32.DLL's MAPISendMail, loaded for the call and freed after it, with the
// client's logon and compose window: recipient as the one MAPI_TO
// recipient's name, the first kMapiAttachmentLimit attachments. True when
// MAPISendMail answered SUCCESS_SUCCESS.
bool sendMapiMail(const char* recipient, const char* subject, const char* body,
                  const MailAttachment* attachments);

// Room for buildUserOnlyAcl's list.
inline constexpr uint32_t kUserOnlyAclSize =
    sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;
// An access list in block (size bytes, 4-aligned) with one entry: full
// access for the user of this process's token. It is what the mailer's body
// file gets, so that only the user's own processes, elevated or not, can read
// the report. False when the token's user cannot be had or the list does
// not fit.
bool buildUserOnlyAcl(void* block, uint32_t size);

// The failure box: crash text 7 with the application name as caption, icon
// MB_ICONERROR, no owner; the UTF-16 forms when the system takes them.
void showMailFailure();
