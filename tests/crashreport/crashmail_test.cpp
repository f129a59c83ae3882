#include "crashreport/crashmail.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/crashrecord.h"
#include "support/own_paths.h"

namespace {

using Record = std::map<std::string, std::string>;

// A length of -1 makes both calls count the terminator, which is cut off again at the end: L"ab"
// gives n = 3 and a string of 2 characters, and an empty text gives n = 1 and an empty string.
std::string narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps the line feeds in a sample report from growing into CR LF, which would upset
// the size checks. The stream closes on return, so the file is complete before a mail picks it up.
void writeFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << bytes;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The records of a stand-in's log: "key=value" lines from a line "run" or
// "call" to a line "end".
std::vector<Record> readRecords(const std::wstring& path) {
  // A record counts as soon as its opening line is there, whether or not "end" has followed, so a
  // test that polls the log may see a record that is still being written. Lines must end in a bare
  // line feed, because "run\r" would not match.
  std::vector<Record> records;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "run" || line == "call") {
      records.emplace_back();
    } else if (line != "end" && !records.empty()) {
      // Only the first equals sign splits the line, since values hold more of them: "arg1=t=YQ=="
      // gives the key "arg1" and the value "t=YQ==".
      size_t equals = line.find('=');
      if (equals != std::string::npos) {
        records.back()[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
  }
  return records;
}

// The URL-safe, padded Base64 text of bytes, from the system's own encoder
// (crypt32), its standard alphabet mapped over.
std::string referenceBase64(const std::string& bytes) {
  // The first call, without a buffer, only asks for the size, terminator included; the second
  // fills the text. On failure "?" is returned, which is not in the Base64 alphabet and so cannot
  // match a real argument.
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  if (!CryptBinaryToStringA(data, bytes.size(), flags, nullptr, &size)) return "?";
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(data, bytes.size(), flags, &text[0], &size)) return "?";
  std::string out;
  // The system encoder breaks its output into lines and leaves a terminator in the buffer; both
  // are dropped. The bytes FB FF BE split into the 6-bit values 62, 63, 62, 62, so "+/++" becomes
  // "-_--".
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == 0) continue;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

// Ends in a backslash so that file names can be appended directly. It must stay above the three
// paths below, which are built from it during static initialisation in order of definition.
const std::wstring kFolder = ownFolder() + L"\\";
const std::wstring kMapiLog = kFolder + L"mapi_log.txt";
const std::wstring kSvmLog = kFolder + L"svm_log.txt";
const std::wstring kSvmExit = kFolder + L"svm_exit.txt";

// GetTempPathW returns a path that ends in a backslash, so callers append a file name without
// adding one.
std::wstring tempFolder() {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  return path;
}

// What the failure box was asked to show.
struct ShownBox {
  // Tells which of the two box functions was called. Text and caption are stored narrow in both
  // cases, so one expected constant serves for both.
  bool wide;
  std::string text;
  std::string caption;
  UINT type;
  HWND owner;
};
// Boxes can be recorded on a mail thread while the test's own thread polls boxCount. Tests touch
// the vector without this lock only where no mail is under way.
std::mutex boxLock;
std::vector<ShownBox> shownBoxes;

// Returns at once, so a failure box never blocks the test run. A null text is stored as "(null)",
// because a std::string must not be built from a null pointer.
int WINAPI recordBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::lock_guard<std::mutex> hold(boxLock);
  shownBoxes.push_back({false, text ? text : "(null)", caption ? caption : "(null)", type, owner});
  return IDOK;
}
int WINAPI recordBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::lock_guard<std::mutex> hold(boxLock);
  shownBoxes.push_back(
      {true, text ? narrow(text) : "(null)", caption ? narrow(caption) : "(null)", type, owner});
  return IDOK;
}
size_t boxCount() {
  std::lock_guard<std::mutex> hold(boxLock);
  return shownBoxes.size();
}

// What the two fakes below report. The mailer route needs elevation 2 together with a nonzero
// shell process id; the other combinations tested go to MAPI.
uint32_t testElevation = 0;
DWORD testShell = 0;
uint32_t fakeElevation() { return testElevation; }
DWORD fakeShell() { return testShell; }
// Filled by position, so the order has to follow the members of CrashMailCalls. The fixture hands
// over its address, and static lifetime keeps that address valid for the whole run.
const CrashMailCalls kFakeCalls = {&recordBoxA, &recordBoxW, &fakeElevation, &fakeShell};

const char kSupport[] = "crash@example.org";
const char kSubject[] = "Probe App v9.4 Build 794 crash report";
const char kFailure[] = "Can't mail; send it to crash@example.org.";

// Every file the stand-ins leave, removed before and after each test.
void removeStandInFiles() {
  // The exit code file matters as much as the logs: left behind, it would make the mailer fail in
  // the next test.
  for (const wchar_t* name :
       {L"mapi_log.txt", L"mapi_body.bin", L"svm_log.txt", L"svm_body.bin", L"svm_exit.txt"}) {
    DeleteFileW((kFolder + name).c_str());
  }
  // Twenty covers the largest attachment count used, 17. Deleting a file that does not exist
  // merely fails, and the result is ignored.
  for (int i = 0; i < 20; ++i) {
    DeleteFileW((kFolder + L"mapi_attachment_" + std::to_wstring(i) + L".bin").c_str());
    DeleteFileW((kFolder + L"svm_attachment_" + std::to_wstring(i) + L".bin").c_str());
  }
}

// A report long enough to matter and with every byte value but NUL.
std::string sampleReport(size_t length) {
  // The remainder lies in 0 to 254, so adding 1 keeps NUL out and the text can pass as a C string.
  // Index 0 gives 1, index 1 gives 8 and index 37 gives 1 + 259 % 255 = 5. The i / 251 term shifts
  // the pattern so that it does not simply repeat after 255 bytes. A shorter sample is a prefix of
  // a longer one, so samples differ only through their lengths.
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(1 + (i * 7 + i / 251) % 255);
  return text;
}

// Gives each test a fresh crash record with a report, a dump file and known texts. A test that
// starts a mail on another thread has to wait for its end before it returns, because teardown
// destroys the crash heap and deletes the dump.
class CrashMail : public ::testing::Test {
 protected:
  void SetUp() override {
    removeStandInFiles();
    SetEnvironmentVariableA("SV_FAKE_MAPI_RESULT", nullptr);
    SetEnvironmentVariableA("SV_FAKE_MAPI_HOLD", nullptr);
    shownBoxes.clear();
    testElevation = 0;
    testShell = 0;
    // Must come before any mail, or a failing send would open a real message box and wait for a
    // click.
    setCrashMailCalls(&kFakeCalls);
    std::memset(&crashSettings, 0, sizeof crashSettings);
    std::strcpy(crashSettings.supportAddress, kSupport);
    std::strcpy(crashSettings.applicationName, "Probe App");
    // The record has to exist before it is fetched and filled; the assertion ends the setup here
    // if it could not be created.
    ASSERT_TRUE(createCrashRecord());
    record = getCrashRecord();
    setCrashText(kCrashTextMailSubject, kSubject, sizeof kSubject - 1);
    // Set in both widths because the failure box is tested through the narrow and the wide
    // function. The lengths passed leave out the terminator.
    setCrashText(kCrashTextMailFailure, kFailure, sizeof kFailure - 1);
    std::wstring wide = widen(kFailure);
    setCrashText(kCrashTextMailFailure, wide.c_str(), static_cast<uint32_t>(wide.size()));
    report = sampleReport(5000);
    // One byte more than the size, so that the terminator is copied too.
    std::memcpy(record->reportText, report.c_str(), report.size() + 1);
    // The blanks in the name are deliberate: an attachment argument that lost its quotes would be
    // torn apart on the mailer's command line.
    dumpPath = narrow(tempFolder()) + "mail test dump.tmp";
    dumpBytes = sampleReport(3000);
    writeFile(widen(dumpPath), dumpBytes);
    std::strcpy(record->tempDumpPath, dumpPath.c_str());
    record->dumpInReport = 0;
    // 2 is the state in which a mail may start and to which a finished one returns. In state 3 or
    // 4 a start yields only the failure box.
    crashState = 2;
  }
  void TearDown() override {
    setCrashMailCalls(nullptr);
    destroyCrashHeap();
    DeleteFileA(dumpPath.c_str());
    removeStandInFiles();
  }

  // Borrowed from the crash heap: valid until destroyCrashHeap in TearDown, and not to be freed by
  // a test.
  CrashRecord* record = nullptr;
  std::string report;
  std::string dumpPath;
  std::string dumpBytes;
};

// ---------------------------------------------------------------------------
// Simple MAPI.

TEST_F(CrashMail, MapiGetsEveryFieldWithAndWithoutAttachments) {
  struct Case {
    const char* recipient;
    int attachments;  // written to files of their own
    // Differs from the number offered only in the last case, where 17 attachments are cut to 16.
    int expectedFiles;
  };
  // The null recipient checks that no recipient entry is made up. 16 and 17 stand on either side
  // of the attachment limit.
  const Case cases[] = {{"someone@example.org", 0, 0},
                        {"someone@example.org", 1, 1},
                        {nullptr, 3, 3},
                        {"x@y", 16, 16},
                        {"x@y", 17, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attachments " << c.attachments);
    removeStandInFiles();
    std::vector<std::string> paths, names, contents;
    for (int i = 0; i < c.attachments; ++i) {
      paths.push_back(narrow(tempFolder()) + "mail attachment " + std::to_string(i) + ".bin");
      names.push_back("name" + std::to_string(i) + ".dmp");
      // Lengths of 100, 137, 174 and so on give each attachment a size of its own, so a swapped
      // pair shows up in the size check.
      contents.push_back(sampleReport(100 + i * 37));
      writeFile(widen(paths.back()), contents.back());
    }
    std::vector<MailAttachment> list;
    // Built only after the vectors above have stopped growing. The list keeps raw pointers into
    // their strings, and a reallocation would move short strings and leave those pointers
    // dangling.
    for (int i = 0; i < c.attachments; ++i) list.push_back({paths[i].c_str(), names[i].c_str()});
    // The list carries no count; a pair of null pointers ends it.
    list.push_back({nullptr, nullptr});
    ASSERT_TRUE(sendMapiMail(c.recipient, "the subject", report.c_str(), list.data()));
    std::vector<Record> calls = readRecords(kMapiLog);
    ASSERT_EQ(calls.size(), 1u);
    // Looking up a missing key with [] yields an empty string, so a line absent from the log fails
    // its comparison instead of throwing.
    Record& m = calls[0];
    EXPECT_EQ(m["session"], "0");
    EXPECT_EQ(m["uiparam"], "0");
    EXPECT_EQ(m["flags"], "9");  // MAPI_LOGON_UI | MAPI_DIALOG
    EXPECT_EQ(m["reserved"], "0");
    EXPECT_EQ(m["message.reserved"], "0");
    EXPECT_EQ(m["subject"], "the subject");
    // The log holds only the length of the body. The bytes, which include line feeds and equals
    // signs, are compared through a separate file.
    EXPECT_EQ(m["body"], std::to_string(report.size()));
    EXPECT_EQ(readFile(kFolder + L"mapi_body.bin"), report);
    EXPECT_EQ(m["messagetype"], "(null)");
    EXPECT_EQ(m["date"], "(null)");
    EXPECT_EQ(m["conversation"], "(null)");
    EXPECT_EQ(m["message.flags"], "0");
    EXPECT_EQ(m["originator"], "(null)");
    if (c.recipient) {
      EXPECT_EQ(m["recips"], "1");
      EXPECT_EQ(m["recip0.reserved"], "0");
      EXPECT_EQ(m["recip0.class"], "1");  // MAPI_TO
      EXPECT_EQ(m["recip0.name"], c.recipient);
      EXPECT_EQ(m["recip0.address"], "(null)");
      EXPECT_EQ(m["recip0.eidsize"], "0");
      EXPECT_EQ(m["recip0.eid"], "(null)");
    } else {
      EXPECT_EQ(m["recips"], "0");
      EXPECT_EQ(m["recips.pointer"], "(null)");
    }
    EXPECT_EQ(m["files"], std::to_string(c.expectedFiles));
    // With no attachments the pointer has to be null as well, not just the count zero.
    EXPECT_EQ(m["files.pointer"], c.expectedFiles ? "set" : "(null)");
    for (int i = 0; i < c.expectedFiles; ++i) {
      std::string k = "file" + std::to_string(i);
      EXPECT_EQ(m[k + ".reserved"], "0");
      EXPECT_EQ(m[k + ".flags"], "0");
      // This is -1 as an unsigned 32-bit number, the MAPI value for an attachment with no given
      // position in the body.
      EXPECT_EQ(m[k + ".position"], "4294967295");
      EXPECT_EQ(m[k + ".path"], paths[i]);
      EXPECT_EQ(m[k + ".name"], names[i]);
      EXPECT_EQ(m[k + ".type"], "(null)");
      EXPECT_EQ(m[k + ".content"], std::to_string(contents[i].size()));
    }
    for (const std::string& p : paths) DeleteFileA(p.c_str());
  }
}

TEST_F(CrashMail, MapiRefusalIsFailure) {
  for (const char* result : {"1", "2", "11", "26"}) {  // user abort, failure, attachment, ...
    SCOPED_TRACE(result);
    SetEnvironmentVariableA("SV_FAKE_MAPI_RESULT", result);
    // A null attachment list is allowed and means no attachments.
    EXPECT_FALSE(sendMapiMail(kSupport, "s", "b", nullptr));
  }
  SetEnvironmentVariableA("SV_FAKE_MAPI_RESULT", "0");
  EXPECT_TRUE(sendMapiMail(kSupport, "s", "b", nullptr));
  // Four refused calls and one accepted: refused calls are logged too, and the log grows across
  // calls.
  EXPECT_EQ(readRecords(kMapiLog).size(), 5u);
}

// The mail thread: recipient, subject, body from the record; the temporary
// dump attached only when it is not in the report already.
TEST_F(CrashMail, ThreadMailsTheReportAndAttachesTheDumpOnlyWhenNeeded) {
  struct Case {
    uint32_t dumpInReport;
    bool dumpPathSet;
    bool attached;
  };
  for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{0, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.dumpInReport << " " << c.dumpPathSet);
    removeStandInFiles();
    record->dumpInReport = c.dumpInReport;
    if (!c.dumpPathSet) record->tempDumpPath[0] = 0;
    crashState = 2;
    // Called directly instead of on a new thread, so the mail is over when it returns and the logs
    // can be read without waiting.
    EXPECT_EQ(mailReportThread(nullptr), 0u);
    EXPECT_EQ(crashState, 2u);
    EXPECT_EQ(boxCount(), 0u);
    std::vector<Record> calls = readRecords(kMapiLog);
    ASSERT_EQ(calls.size(), 1u);
    Record& m = calls[0];
    EXPECT_EQ(m["recip0.name"], kSupport);
    EXPECT_EQ(m["subject"], kSubject);
    EXPECT_EQ(readFile(kFolder + L"mapi_body.bin"), report);
    if (c.attached) {
      EXPECT_EQ(m["files"], "1");
      // The name is fixed and does not follow the temporary file, which is called "mail test
      // dump.tmp" here.
      EXPECT_EQ(m["file0.name"], "minidump.dmp");
      EXPECT_EQ(m["file0.path"], dumpPath);
      EXPECT_EQ(readFile(kFolder + L"mapi_attachment_0.bin"), dumpBytes);
    } else {
      EXPECT_EQ(m["files"], "0");
      EXPECT_EQ(m["files.pointer"], "(null)");
    }
    // Puts back the path that the last case blanks, so that the cases do not depend on their
    // order.
    std::strcpy(record->tempDumpPath, dumpPath.c_str());
  }
}

TEST_F(CrashMail, FailureBoxShowsTextSevenWithTheApplicationName) {
  SetEnvironmentVariableA("SV_FAKE_MAPI_RESULT", "1");
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    shownBoxes.clear();
    // Selects which of the two box functions is called, and with it which width of the failure
    // text is shown.
    record->unicodeApi = wide;
    crashState = 2;
    mailReportThread(nullptr);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].wide, wide);
    EXPECT_EQ(shownBoxes[0].text, kFailure);
    EXPECT_EQ(shownBoxes[0].caption, "Probe App");
    EXPECT_EQ(shownBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(shownBoxes[0].owner, nullptr);
    EXPECT_EQ(crashState, 2u);
  }
}

TEST_F(CrashMail, MailWhileAMailRunsGivesOnlyTheFailureBox) {
  for (uint32_t state : {3u, 4u}) {
    crashState = state;
    shownBoxes.clear();
    mailReportThread(nullptr);
    EXPECT_EQ(boxCount(), 1u);
    // The state belongs to the mail that is running. A rejected start that reset it to 2 would let
    // a third one in beside the first.
    EXPECT_EQ(crashState, state);
    EXPECT_FALSE(exists(kMapiLog));
  }
}

// Two starts at the same moment: one mail and one failure box, round after
// round. The first mail is held inside MAPISendMail until the second start
// has shown its box, so the two always overlap.
TEST_F(CrashMail, TwoStartsAtOnceGiveOneMail) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "SvCrashMailTestRelease");
  ASSERT_NE(release, nullptr);
  SetEnvironmentVariableA("SV_FAKE_MAPI_HOLD", "SvCrashMailTestRelease");
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ResetEvent(release);
    shownBoxes.clear();
    crashState = 2;
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both have arrived, so the two starts fall as
    // close together as possible.
    auto start = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      // Odd rounds run the mail on the starting threads themselves, even rounds let
      // startMailReportThread create the thread, so both ways in are raced 20 times each.
      if (round % 2) {
        mailReportThread(nullptr);
      } else {
        startMailReportThread();
      }
    };
    std::thread first(start), second(start);
    // Limits the wait to 5 seconds. The unsigned subtraction stays right when the tick count
    // wraps: from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
    DWORD begin = GetTickCount();
    while (boxCount() == 0 && GetTickCount() - begin < 5000) Sleep(5);
    EXPECT_FALSE(waitForCrashMail(0));
    // Noted while the first mail is still held but asserted only after the joins. A failed
    // assertion leaves the function, and destroying a thread that was not joined would end the
    // whole program.
    const bool boxWhileHeld = boxCount() == 1;
    SetEvent(release);
    first.join();
    second.join();
    ASSERT_TRUE(boxWhileHeld);
    // In even rounds the joins cover only the two starters; the mail runs on a thread of its own
    // and needs this wait.
    ASSERT_TRUE(waitForCrashMail(10000));
    EXPECT_EQ(boxCount(), 1u);
    // The log is not cleared between rounds, so exactly one mail per round makes the count round +
    // 1.
    EXPECT_EQ(readRecords(kMapiLog).size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(crashState, 2u);
  }
  CloseHandle(release);
}

// The temporary dump is still there while the mail runs, and the wait for
// the mail ends only when the mail thread is done with it.
TEST_F(CrashMail, DumpLivesUntilTheMailIsDone) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "SvCrashMailTestHold");
  ASSERT_NE(release, nullptr);
  SetEnvironmentVariableA("SV_FAKE_MAPI_HOLD", "SvCrashMailTestHold");
  // With no mail started, a wait of zero succeeds at once. This baseline gives the failing wait
  // after the start its meaning.
  ASSERT_TRUE(waitForCrashMail(0));
  ASSERT_TRUE(startMailReportThread());
  // Counted from the start on, before the thread has even claimed the mail.
  EXPECT_FALSE(waitForCrashMail(0));
  DWORD begin = GetTickCount();
  while (readRecords(kMapiLog).empty() && GetTickCount() - begin < 10000) Sleep(5);
  ASSERT_EQ(readRecords(kMapiLog).size(), 1u);
  EXPECT_FALSE(waitForCrashMail(300));
  EXPECT_TRUE(exists(widen(dumpPath)));
  SetEvent(release);
  EXPECT_TRUE(waitForCrashMail(10000));
  EXPECT_EQ(readFile(kFolder + L"mapi_attachment_0.bin"), dumpBytes);
  EXPECT_EQ(crashState, 2u);
  CloseHandle(release);
}

// ---------------------------------------------------------------------------
// The mailer.

struct MailerCase {
  const char* recipient;
  // Empty stands for no subject; the caller then passes null, and no "s=" argument is expected.
  std::string subject;
  size_t bodyLength;  // 0: no body
  bool attachDump;
};

// Judges one mailer run against what it was handed.
void checkMailerRun(Record& run, const std::wstring& mailerPath, const std::wstring& logFolder,
                    const MailerCase& c, const std::string& body, const std::string& dumpPath,
                    const std::string& dumpBytes) {
  const std::string line = run["line"];
  // The two quotes lengthen the compared start of the line by 2: a path of 14 characters with a
  // blank in it is checked over 16.
  bool blank = mailerPath.find(L' ') != std::wstring::npos;
  EXPECT_EQ(line.substr(0, narrow(mailerPath).size() + (blank ? 2 : 0)),
            blank ? "\"" + narrow(mailerPath) + "\"" : narrow(mailerPath));
  EXPECT_EQ(run["arg0"], narrow(mailerPath));
  // Moves on only for arguments the case really has, so an omitted one must leave no gap: without
  // a recipient the subject has to be arg1.
  int next = 1;
  if (c.recipient) {
    EXPECT_EQ(run["arg" + std::to_string(next++)], "t=" + referenceBase64(c.recipient));
  }
  if (!c.subject.empty()) {
    EXPECT_EQ(run["arg" + std::to_string(next++)], "s=" + referenceBase64(c.subject));
  }
  if (c.bodyLength) {
    std::string argument = run["arg" + std::to_string(next++)];
    // An assertion, because substr(2) further down would throw on a shorter argument. The file
    // name itself is chosen by the sender, so only the prefix can be predicted.
    ASSERT_EQ(argument.substr(0, 2), "f=");
    EXPECT_EQ(run["body"], std::to_string(body.size()));
    EXPECT_EQ(readFile(logFolder + L"svm_body.bin"), body);
    // Deleted when the mailer had ended.
    EXPECT_FALSE(exists(widen(argument.substr(2))));
    // The report itself is nowhere on the command line.
    EXPECT_EQ(line.find(body.substr(0, 40)), std::string::npos);
  }
  if (c.attachDump) {
    EXPECT_EQ(run["arg" + std::to_string(next++)], "a:minidump.dmp=" + dumpPath);
    EXPECT_EQ(run["attachment0"], std::to_string(dumpBytes.size()));
    EXPECT_EQ(readFile(logFolder + L"svm_attachment_0.bin"), dumpBytes);
  }
  // Uses count instead of [] to show that no further argument follows the expected ones.
  EXPECT_EQ(run.count("arg" + std::to_string(next)), 0u) << line;
}

TEST_F(CrashMail, MailerGetsItsArgumentsAndTheBodyInAFile) {
  const MailerCase cases[] = {
      {kSupport, kSubject, 5000, true},
      // 62 and 63 in the 6-bit fields; one byte ends with "==", two with "=".
      {"a", "\xfb\xff\xbe", 1, false},
      {"ab", "", 0, true},
      {nullptr, "s", 0, false},
      // Far beyond any command-line limit: it travels in the file.
      {kSupport, kSubject, 100 * 1024, true},
  };
  for (const MailerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subject << " " << c.bodyLength);
    removeStandInFiles();
    std::string body = sampleReport(c.bodyLength);
    MailAttachment list[] = {{dumpPath.c_str(), "minidump.dmp"}, {nullptr, nullptr}};
    // The final 0 names no parent process, so the mailer starts as a child of the test itself.
    uint32_t result = sendMailThroughMailer(
        c.recipient, c.subject.empty() ? nullptr : c.subject.c_str(),
        c.bodyLength ? body.c_str() : nullptr, c.attachDump ? list : nullptr, 0);
    EXPECT_EQ(result, static_cast<uint32_t>(kMailerSent));
    std::vector<Record> runs = readRecords(kSvmLog);
    ASSERT_EQ(runs.size(), 1u);
    checkMailerRun(runs[0], kFolder + L"svm.exe", kFolder, c, body, dumpPath, dumpBytes);
  }
}

TEST_F(CrashMail, MailerPathsWithBlanksAreQuoted) {
  std::wstring folder = tempFolder() + L"mail folder with blanks\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring mailer = folder + L"svm.exe";
  ASSERT_TRUE(CopyFileW((kFolder + L"svm.exe").c_str(), mailer.c_str(), FALSE));
  MailAttachment list[] = {{dumpPath.c_str(), "minidump.dmp"}, {nullptr, nullptr}};
  // Guards the premise of the test: the dump path must hold a blank too, or its quoting would go
  // unchecked.
  ASSERT_NE(dumpPath.find(' '), std::string::npos);
  EXPECT_EQ(sendMailThroughMailerAt(mailer.c_str(), kSupport, kSubject, report.c_str(), list,
                                    GetCurrentProcessId()),
            static_cast<uint32_t>(kMailerSent));
  std::vector<Record> runs = readRecords(folder + L"svm_log.txt");
  ASSERT_EQ(runs.size(), 1u);
  MailerCase c{kSupport, kSubject, report.size(), true};
  checkMailerRun(runs[0], mailer, folder, c, report, dumpPath, dumpBytes);
  for (const wchar_t* name :
       {L"svm.exe", L"svm_log.txt", L"svm_body.bin", L"svm_attachment_0.bin"}) {
    DeleteFileW((folder + name).c_str());
  }
  // Removes only an empty folder, hence the deletions first.
  RemoveDirectoryW(folder.c_str());
}

TEST_F(CrashMail, MailerResults) {
  MailAttachment list[] = {{dumpPath.c_str(), "minidump.dmp"}, {nullptr, nullptr}};
  // Nothing to send: not sent, and nothing started.
  EXPECT_EQ(sendMailThroughMailer(nullptr, nullptr, nullptr, nullptr, 0),
            static_cast<uint32_t>(kMailerNotSent));
  EXPECT_FALSE(exists(kSvmLog));
  // No mailer there: cannot start.
  std::wstring missing = kFolder + L"no-such-mailer.exe";
  EXPECT_EQ(sendMailThroughMailerAt(missing.c_str(), kSupport, "s", "b", list, 0),
            static_cast<uint32_t>(kMailerCannotStart));
  // A mailer that fails: not sent, and its body file gone all the same.
  writeFile(kSvmExit, "5");
  // The exit code file now holds 5, and any body file must still be cleaned up on this path.
  EXPECT_EQ(sendMailThroughMailer(kSupport, "s", report.c_str(), list, 0),
            static_cast<uint32_t>(kMailerNotSent));
  std::vector<Record> runs = readRecords(kSvmLog);
  ASSERT_EQ(runs.size(), 1u);
  // Recipient and subject take arg1 and arg2, so the body file is arg3; substr(2) strips its "f=".
  EXPECT_FALSE(exists(widen(runs[0]["arg3"].substr(2))));
}

// Elevated with a shell: the mailer, and MAPI only when there is no mailer
// to run. Not elevated or no shell: MAPI.
TEST_F(CrashMail, ElevationChoosesTheMailer) {
  struct Case {
    uint32_t elevation;
    bool shell;
    const char* mailerExit;  // null: mailer exits 0
    bool expectMailer;
    bool expectMapi;
    bool expectBox;
  };
  // The second case is the telling one: a mailer that ran and failed leads to the failure box, not
  // to a second attempt through MAPI.
  const Case cases[] = {
      {2, true, nullptr, true, false, false},  {2, true, "1", true, false, true},
      {2, false, nullptr, false, true, false}, {1, true, nullptr, false, true, false},
      {0, true, nullptr, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elevation << " " << c.shell);
    removeStandInFiles();
    shownBoxes.clear();
    if (c.mailerExit) writeFile(kSvmExit, c.mailerExit);
    testElevation = c.elevation;
    // This process stands in for the shell, since its id is certain to belong to a live process.
    testShell = c.shell ? GetCurrentProcessId() : 0;
    crashState = 2;
    mailReportThread(nullptr);
    EXPECT_EQ(readRecords(kSvmLog).size(), c.expectMailer ? 1u : 0u);
    EXPECT_EQ(readRecords(kMapiLog).size(), c.expectMapi ? 1u : 0u);
    EXPECT_EQ(boxCount(), c.expectBox ? 1u : 0u);
    if (c.expectMailer) {
      Record run = readRecords(kSvmLog)[0];
      EXPECT_EQ(run["arg1"], "t=" + referenceBase64(kSupport));
      EXPECT_EQ(run["arg2"], "s=" + referenceBase64(kSubject));
      EXPECT_EQ(readFile(kFolder + L"svm_body.bin"), report);
      EXPECT_EQ(run["arg4"], "a:minidump.dmp=" + dumpPath);
    }
  }
}

// Elevated, but no mailer beside the program: the mail goes through MAPI.
TEST_F(CrashMail, ElevatedWithoutMailerFallsBackToMapi) {
  const std::wstring mailer = kFolder + L"svm.exe";
  const std::wstring away = kFolder + L"svm.exe.away";
  ASSERT_TRUE(MoveFileW(mailer.c_str(), away.c_str()));
  testElevation = 2;
  testShell = GetCurrentProcessId();
  crashState = 2;
  mailReportThread(nullptr);
  // Moved back before the first assertion that could leave the test, because later tests need the
  // mailer in its place.
  EXPECT_TRUE(MoveFileW(away.c_str(), mailer.c_str()));
  std::vector<Record> calls = readRecords(kMapiLog);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["recip0.name"], kSupport);
  EXPECT_EQ(calls[0]["file0.name"], "minidump.dmp");
  EXPECT_EQ(boxCount(), 0u);
}

// The mailer runs as a child of the shell's process, not of the crashed
// one. A suspended process of its own stands for the shell.
TEST_F(CrashMail, MailerIsAChildOfTheShellProcess) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shell = {};
  // CreateProcessW may write into its command line, so it gets a string of its own and not a
  // literal.
  std::wstring line = L"\"" + kFolder + L"svm.exe\" standing-in-for-the-shell";
  // Suspended, the process has an id and can serve as a parent but never runs, so it adds no
  // record of its own to the mailer's log.
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &shell));
  testElevation = 2;
  testShell = shell.dwProcessId;
  crashState = 2;
  mailReportThread(nullptr);
  TerminateProcess(shell.hProcess, 0);
  WaitForSingleObject(shell.hProcess, 5000);
  CloseHandle(shell.hThread);
  CloseHandle(shell.hProcess);
  std::vector<Record> runs = readRecords(kSvmLog);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["parent"], std::to_string(shell.dwProcessId));
  EXPECT_EQ(boxCount(), 0u);
  EXPECT_FALSE(exists(kMapiLog));
  // Without a parent given, the mailer is this process's own child.
  removeStandInFiles();
  EXPECT_EQ(sendMailThroughMailer(kSupport, "s", "b", nullptr, 0),
            static_cast<uint32_t>(kMailerSent));
  runs = readRecords(kSvmLog);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["parent"], std::to_string(GetCurrentProcessId()));
}

TEST_F(CrashMail, AttachmentArguments) {
  wchar_t buffer[kMailerArgumentCapacity];
  // 3 + 600 + 4 = 607 characters, a length the formatter has to refuse instead of cutting it
  // short.
  const std::string longPath = "C:\\" + std::string(600, 'x') + ".dmp";
  struct Case {
    const char* name;
    const char* path;
    const wchar_t* expected;  // null: refused
  };
  // A quote in the name or the path is refused because it would end the quoted argument early and
  // let the rest pass as further arguments.
  const Case cases[] = {
      {"minidump.dmp", "C:\\a b\\c.tmp", L" \"a:minidump.dmp=C:\\a b\\c.tmp\""},
      {"n", "p", L" \"a:n=p\""},
      {"quote\".dmp", "C:\\x", nullptr},
      {"n", "C:\\x\"y", nullptr},
      {nullptr, "C:\\x", nullptr},
      {"n", nullptr, nullptr},
      {"n", longPath.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    // %1 takes the name and %2 the path, and the leading blank separates the argument from the one
    // before. "n" and "p" give 8 characters, and the returned count leaves out the terminator.
    uint32_t n = formatMailerAttachment(buffer, L" \"a:%1=%2\"", c.name, c.path);
    if (c.expected) {
      EXPECT_EQ(std::wstring(buffer), c.expected);
      EXPECT_EQ(n, wcslen(c.expected));
    } else {
      EXPECT_EQ(n, 0u);
      // A refusal also leaves an empty string in the buffer, so appending it anyway would add
      // nothing.
      EXPECT_EQ(buffer[0], 0);
    }
  }
  // A refused attachment is left off the line; the others stay.
  MailAttachment list[] = {
      {longPath.c_str(), "big.dmp"}, {"C:\\d.tmp", "d.dmp"}, {nullptr, nullptr}};
  CADynArray<wchar_t> line;
  ASSERT_TRUE(buildMailerCommandLine(L"C:\\p\\svm.exe", nullptr, nullptr, nullptr, list, line));
  EXPECT_EQ(std::wstring(line.getData()), L"C:\\p\\svm.exe \"a:d.dmp=C:\\d.tmp\"");
}

// The line as it is built (Wine's CreateProcess puts quotes around a
// program path it found by searching an unquoted line, so the mailer's own
// view cannot show a missing quote).
TEST(CrashMailLine, MailerPathIsQuotedWhenItHoldsABlankOrControlCharacter) {
  // In the second path the single backslash before "there" makes a tab character, which is the
  // control character under test.
  const std::wstring paths[] = {L"C:\\Program Files\\App\\svm.exe", L"C:\\tab\there\\svm.exe",
                                L"C:\\App\\svm.exe", L"\\\\server\\share\\svm.exe"};
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(narrow(path));
    bool needsQuotes = false;
    // Covers the blank and the control characters below it, as any of them could split an unquoted
    // program path.
    for (wchar_t c : path) needsQuotes = needsQuotes || c <= L' ';
    // The Base64 argument stays unquoted, since its alphabet has neither blanks nor quotes, while
    // the file argument is quoted even though this path has no blank.
    const std::wstring expected = (needsQuotes ? L"\"" + path + L"\"" : path) + L" t=" +
                                  widen(referenceBase64("x@y")) + L" \"f=C:\\t\\b.tmp\"";
    CADynArray<wchar_t> line;
    ASSERT_TRUE(
        buildMailerCommandLine(path.c_str(), "x@y", nullptr, L"C:\\t\\b.tmp", nullptr, line));
    EXPECT_EQ(std::wstring(line.getData()), expected);
    EXPECT_EQ(line.getCount(), expected.size() + 1);  // terminated
  }
}

// The body file's access list, read back entry by entry against the token
// user that the system itself reports.
TEST(CrashMailAcl, OnlyTheUserMayOpenTheBodyFile) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // Receives the TOKEN_USER structure followed by the SID it points to, so user below stays valid
  // only as long as this block. The alignment suits the pointer inside.
  alignas(8) unsigned char userBlock[512];
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBlock, sizeof userBlock, &length));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBlock)->User.Sid;

  alignas(4) unsigned char block[kUserOnlyAclSize];
  ASSERT_TRUE(buildUserOnlyAcl(block, sizeof block));
  ACL* acl = reinterpret_cast<ACL*>(block);
  EXPECT_TRUE(IsValidAcl(acl));
  ASSERT_EQ(acl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &entry));
  ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // No inheritance flags, so the entry holds for the file itself and was not passed down from a
  // folder.
  EXPECT_EQ(allowed->Header.AceFlags, 0);
  EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  // SidStart is only the first field of the SID, which runs on past the end of the structure; its
  // address serves as the SID pointer.
  EXPECT_TRUE(EqualSid(&allowed->SidStart, user));
  // Too little room for the list: refused, never a list without the entry.
  EXPECT_FALSE(buildUserOnlyAcl(block, sizeof(ACL) + 4));
  EXPECT_FALSE(buildUserOnlyAcl(nullptr, sizeof block));
}

}  // namespace
