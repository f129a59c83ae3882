/*
 * Checks the crash record: how it is created, filled, read, refilled and freed, and how its trace
 * ring and text slots behave at their limits. The record lives on a heap of its own and takes its
 * texts from two global sources, the crash settings and a registered text provider. The fixture
 * therefore registers the provider once, fills the settings, creates the record before each test
 * and destroys the heap after it. The expected texts are worked out here by a plain substitution
 * and compared in both the narrow and the wide form. The tests at the end create and destroy the
 * record themselves, since they look at the states around its life.
 */
#include "crashreport/crashrecord.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/restext.h"

namespace {

// The crash texts this test hands the reporter, by string id. The mail
// subject names its arguments the other way round, so that positional
// formatting shows.
struct TestText {
  int32_t id;
  const char* text;
};
const TestText kTestTexts[] = {
    {1071, "Save-T"},
    {1072, "Copy-T"},
    {1073, "%1 / error title"},
    {1074, "Problem in %1. Sorry from %1."},
    {1075, "Mail this to <%1>."},
    {1076, "Compose-T"},
    {1077, "Close-T"},
    {1078, "No mail; send to %1 yourself."},
    {1079, "[%2] crash of %1"},
};

// A text long enough to be cut by the 512-unit format buffer, answered in a
// language of its own (the text service caches answers per language).
std::string longProblemText() { return std::string(600, 'p') + "%1"; }
// Only the long-text test selects this language. The short answer for string 1074 may already be
// cached under the usual language, so the long one needs a language that has not been asked for
// yet.
constexpr int32_t kLongTextLanguage = 77;

// Answers from the table in the same way for each language, except string 1074 in the long-text
// language. An id that is not in the table leaves the answer as the caller set it up.
ResourceTextAnswer* testTextProvider(ResourceTextAnswer* out, int32_t language, int32_t id) {
  // The answer holds a bare pointer into this string, so it has to be static to outlive the call.
  static std::string longText = longProblemText();
  if (id == 1074 && language == kLongTextLanguage) {
    *out = {1, false, const_cast<char*>(longText.c_str()), -1};
    return out;
  }
  for (const TestText& t : kTestTexts) {
    if (t.id == id) {
      *out = {1, false, const_cast<char*>(t.text), -1};
      return out;
    }
  }
  return out;
}

// Plain substitution of %1 and %2, the reference the positional formatter
// is judged against.
std::string substitute(const std::string& format, const std::string& first,
                       const std::string& second) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    // The test for a following character keeps a percent sign at the very end from reading past
    // the format. A percent sign followed by anything but 1 or 2 is copied as it stands.
    bool argument = format[i] == '%' && i + 1 < format.size() &&
                    (format[i + 1] == '1' || format[i + 1] == '2');
    if (argument) {
      // The inserted argument goes straight to the output and is not scanned again, so a %1 inside
      // an argument would stay. "[%2] crash of %1" with "Probe App" and "v9.4 Build 794" gives
      // "[v9.4 Build 794] crash of Probe App".
      out += format[i + 1] == '1' ? first : second;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Converts unit by unit without a code page, which is right for the plain ASCII used in these
// tests but not for other characters.
std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

void fillSettings() {
  // The settings are global and one test fills whole fields without a terminator, so they are
  // zeroed before the short texts go in.
  std::memset(&crashSettings, 0, sizeof crashSettings);
  std::strcpy(crashSettings.applicationName, "Probe App");
  std::strcpy(crashSettings.supportAddress, "crash@example.org");
  std::strcpy(crashSettings.versionText, "v9.4 Build 794");
}

class CrashRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(registerTextProvider(testTextProvider)); }
  void SetUp() override {
    // The settings come first because creating the record already builds the crash texts from
    // them.
    fillSettings();
    ASSERT_TRUE(createCrashRecord());
    ASSERT_NE(getCrashRecord(), nullptr);
  }
  // Creation keeps a record that already exists, so without this the next test would go on with
  // the traces and texts of the last one.
  void TearDown() override { destroyCrashHeap(); }
};

TEST_F(CrashRecordTest, FieldsLieInTheirOrder) {
  const size_t offsets[] = {
      offsetof(CrashRecord, reportText),
      offsetof(CrashRecord, tempDumpPath),
      offsetof(CrashRecord, scratch),
      offsetof(CrashRecord, heapSeeds),
      offsetof(CrashRecord, heapSeedCount),
      offsetof(CrashRecord, dumpInReport),
      offsetof(CrashRecord, psapiModule),
      offsetof(CrashRecord, processMemoryInfoEntry),
      offsetof(CrashRecord, memoryStatusExEntry),
      offsetof(CrashRecord, tempFolder),
      offsetof(CrashRecord, documentsFolder),
      offsetof(CrashRecord, programPathW),
      offsetof(CrashRecord, gzipWriter),
      offsetof(CrashRecord, allocFailureCount),
      offsetof(CrashRecord, allocFailureBytes),
      offsetof(CrashRecord, lastFailedSize),
      offsetof(CrashRecord, lastFailureTick),
      offsetof(CrashRecord, traceRing),
      offsetof(CrashRecord, traceStart),
      offsetof(CrashRecord, traceCount),
      offsetof(CrashRecord, noMail),
      offsetof(CrashRecord, templateBlock),
      offsetof(CrashRecord, textsW),
      offsetof(CrashRecord, texts),
      offsetof(CrashRecord, unicodeApi),
  };
  // Only the order is checked here, each field against the one before it, so padding or a changed
  // field size does not fail this loop.
  for (size_t i = 1; i < sizeof offsets / sizeof offsets[0]; ++i) {
    EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
  }
  // The dump reader's two buffers fill the scratch area exactly.
  EXPECT_EQ(21845u + 43691u, sizeof(CrashRecord::scratch));
  EXPECT_EQ(4096u * 16u, sizeof(CrashRecord::scratch));
  EXPECT_EQ(getTemplateBlockSize(), 10240u);
}

TEST_F(CrashRecordTest, RecordIsFilledAtCreation) {
  CrashRecord* record = getCrashRecord();
  ASSERT_NE(record->templateBlock, nullptr);
  // HeapSize returns the size that was asked for, so this also shows that the block was allocated
  // on the crash heap with exactly 10240 bytes.
  EXPECT_EQ(HeapSize(crashHeap, 0, record->templateBlock), SIZE_T(10240));

  // GetModuleHandleA loads nothing; a handle here means the library was already in the process
  // once the record had been made.
  HMODULE psapi = GetModuleHandleA("psapi.dll");
  EXPECT_EQ(record->psapiModule, psapi);
  ASSERT_NE(psapi, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(record->processMemoryInfoEntry),
            reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
  EXPECT_EQ(reinterpret_cast<void*>(record->memoryStatusExEntry),
            reinterpret_cast<void*>(
                GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalMemoryStatusEx")));

  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
  EXPECT_STREQ(record->tempFolder, temp);
  char documents[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, FALSE));
  EXPECT_STREQ(record->documentsFolder, documents);

  // The top bit of GetVersion is clear on the NT family of Windows, and there the record is
  // expected to use the wide API.
  EXPECT_EQ(record->unicodeApi, (GetVersion() & 0x80000000u) == 0);
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  EXPECT_STREQ(record->programPathW, path);

  EXPECT_EQ(record->noMail, 0u);
  EXPECT_EQ(record->allocFailureCount, 0u);
  EXPECT_EQ(record->traceCount, 0u);

  // The writer is ready: a member it makes starts with the gzip magic.
  CAGzipWriter* writer = record->gzipWriter.get();
  ASSERT_NE(writer, nullptr);
  uint8_t output[256];
  // Goes in as the room in the output buffer and is read afterwards as the size of the member.
  uint32_t size = sizeof output;
  ASSERT_EQ(writer->write(output, size, "abc", 3, true), 0);
  // A gzip member cannot be shorter than its 10-byte header and 8-byte trailer, hence 18.
  ASSERT_GE(size, 18u);
  EXPECT_EQ(output[0], 0x1F);
  EXPECT_EQ(output[1], 0x8B);
}

TEST_F(CrashRecordTest, CrashTextsComeFromTheStringTable) {
  const std::string app = crashSettings.applicationName;
  const std::string mail = crashSettings.supportAddress;
  const std::string version = crashSettings.versionText;
  struct Expected {
    uint32_t slot;
    std::string text;
  };
  const Expected expected[] = {
      {kCrashTextTitle, substitute("%1 / error title", app, "")},
      {kCrashTextProblem, substitute("Problem in %1. Sorry from %1.", app, "")},
      {kCrashTextComposeHint, substitute("Mail this to <%1>.", mail, "")},
      {kCrashTextCompose, "Compose-T"},
      {kCrashTextCopy, "Copy-T"},
      {kCrashTextSave, "Save-T"},
      {kCrashTextClose, "Close-T"},
      {kCrashTextMailFailure, substitute("No mail; send to %1 yourself.", mail, "")},
      {kCrashTextMailSubject, substitute("[%2] crash of %1", app, version)},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.slot);
    ASSERT_NE(getCrashText(e.slot), nullptr);
    EXPECT_EQ(std::string(getCrashText(e.slot)), e.text);
    ASSERT_NE(getCrashTextW(e.slot), nullptr);
    EXPECT_EQ(std::wstring(getCrashTextW(e.slot)), widen(e.text));
  }
  // The save command has no entry in the string table. It is the program's own path in quotes, so
  // that a path with spaces stays one argument, followed by the switch.
  char path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  std::string command = std::string("\"") + path + "\" -saveclipboard";
  ASSERT_NE(getCrashText(kCrashTextSaveCommand), nullptr);
  EXPECT_EQ(std::string(getCrashText(kCrashTextSaveCommand)), command);
  wchar_t pathW[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, pathW, MAX_PATH), 0u);
  ASSERT_NE(getCrashTextW(kCrashTextSaveCommand), nullptr);
  EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextSaveCommand)),
            std::wstring(L"\"") + pathW + L"\" -saveclipboard");
  // Slot 10 is the first past the last one, and reading it gives null.
  EXPECT_EQ(getCrashText(10), nullptr);
  EXPECT_EQ(getCrashTextW(10), nullptr);
}

TEST_F(CrashRecordTest, LongTextIsCutToTheFormatBuffer) {
  // Changing the language makes the rebuild ask the provider again instead of using a cached
  // answer. The old language is put back before the first assertion, so a failure cannot leave the
  // long text active for later tests.
  int32_t language = getTextLanguage();
  setTextLanguage(kLongTextLanguage);
  buildCrashTexts();
  buildCrashTextsW();
  setTextLanguage(language);
  // The full text is 600 letters and the 9 characters of "Probe App", 609 in all. The format
  // buffer keeps 511 of them and one unit for the terminator, so the name does not appear in the
  // result.
  std::string full = substitute(longProblemText(), crashSettings.applicationName, "");
  ASSERT_GT(full.size(), 511u);
  EXPECT_EQ(std::string(getCrashText(kCrashTextProblem)), full.substr(0, 511));
  EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextProblem)), widen(full.substr(0, 511)));
}

TEST_F(CrashRecordTest, SettingsTextsWithoutTerminatorAreReadToTheirEnd) {
  // Each field is filled to its last byte, so a reader that looks only for a terminator would run
  // on into whatever follows. The expected title holds exactly the 128 characters of the name
  // field.
  std::memset(crashSettings.applicationName, 'A', sizeof crashSettings.applicationName);
  std::memset(crashSettings.supportAddress, 'S', sizeof crashSettings.supportAddress);
  buildCrashTexts();
  EXPECT_EQ(std::string(getCrashText(kCrashTextTitle)),
            substitute("%1 / error title", std::string(128, 'A'), ""));
}

TEST_F(CrashRecordTest, SetCrashTextStoresAndResizes) {
  struct Step {
    const char* text;
    uint32_t length;
    const char* stored;
  };
  // The steps make the stored text grow from 5 to 30 units and then shrink, take only part of a
  // source, store an empty text, and pass a length that reaches beyond an embedded null.
  const Step steps[] = {
      {"short", 5, "short"},
      {"a much longer text than before", 30, "a much longer text than before"},
      {"abcdef", 3, "abc"},
      {"", 0, ""},
      {"with\0inside", 11, "with"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    setCrashText(kCrashTextCopy, s.text, s.length);
    ASSERT_NE(getCrashText(kCrashTextCopy), nullptr);
    EXPECT_STREQ(getCrashText(kCrashTextCopy), s.stored);
    // The block must have room for the whole given length and a terminator, even where the text
    // reads shorter: "with\0inside" takes at least 12 bytes but reads back as "with".
    EXPECT_GE(HeapSize(crashHeap, 0, getCrashRecord()->texts[kCrashTextCopy]),
              SIZE_T(s.length + 1));
    // Built with the explicit length so that the embedded null is kept, giving the wide overload
    // the same input as the narrow one.
    std::wstring wide = widen(std::string(s.text, s.length));
    setCrashText(kCrashTextCopy, wide.c_str(), s.length);
    EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextCopy)), widen(s.stored));
  }
  // Other slots are untouched, and slots past the last are ignored.
  EXPECT_STREQ(getCrashText(kCrashTextClose), "Close-T");
  setCrashText(10, "nowhere", 7);
  setCrashText(0xFFFFFFFFu, L"nowhere", 7);
  EXPECT_EQ(getCrashText(10), nullptr);
}

TEST_F(CrashRecordTest, SetCrashTextKeepsTheOldBlockWhenItCannotGrow) {
  setCrashText(kCrashTextSave, "keep", 4);
  const char* before = getCrashText(kCrashTextSave);
  // A length whose block cannot exist: the old block takes what fits.
  const char* huge = "0123456789";
  // With its terminator the text would need 0xFFFFFFF1 bytes, which a 32-bit process cannot
  // allocate. The source itself has ten characters, so the copy ends at its terminator at the
  // latest.
  setCrashText(kCrashTextSave, huge, 0xFFFFFFF0u);
  ASSERT_EQ(getCrashText(kCrashTextSave), before);
  SIZE_T units = HeapSize(crashHeap, 0, getCrashRecord()->texts[kCrashTextSave]);
  ASSERT_GE(units, 5u);
  // One unit of the old block stays for the terminator. A block of 5 units would hold "0123", and
  // one of 11 or more would hold all ten digits.
  EXPECT_EQ(std::string(getCrashText(kCrashTextSave)),
            std::string(huge, units - 1 < 10 ? units - 1 : 10));
}

TEST(CopyTextLimitedTest, Table) {
  struct Case {
    const char* source;
    int32_t capacity;
    uint32_t count;
    const char* result;  // destination afterwards, '#' for an untouched unit
  };
  // The destination starts as ten '#'.
  const Case cases[] = {
      {"hello", 10, 100, "hello\0####"},  // terminator copied
      {"hello", 10, 3, "hel\0######"},    // count ran out, room left: terminated
      {"hello", 4, 3, "hel\0######"},     // count ran out with one unit left
      {"hello", 3, 3, "hel#######"},      // capacity and count used up together
      {"hello", 3, 100, "hel#######"},    // capacity used up: not terminated
      {"hello", 5, 5, "hello#####"},
      {"hello", 6, 5, "hello\0####"},
      {"", 10, 5, "\0#########"},
      {"hello", 10, 0, "\0#########"},   // nothing taken, terminated
      {"hello", 0, 5, "##########"},     // no capacity: untouched
      {"hello", -3, 5, "##########"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " cap " + std::to_string(c.capacity) + " count " +
                 std::to_string(c.count));
    char destination[10];
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(copyTextLimited(destination, c.source, c.capacity, c.count), destination);
    // Compares all ten units by length, because the destination may have no terminator and the
    // units after one must still be '#'.
    EXPECT_EQ(std::string(destination, 10), std::string(c.result, 10));

    wchar_t wideDestination[10];
    for (wchar_t& unit : wideDestination) unit = L'#';
    std::wstring wideSource = widen(c.source);
    EXPECT_EQ(copyTextLimited(wideDestination, wideSource.c_str(), c.capacity, c.count),
              wideDestination);
    EXPECT_EQ(std::wstring(wideDestination, 10), widen(std::string(c.result, 10)));
  }
  char destination[4] = "abc";
  // A null source or destination gives null back, and the destination keeps its old text.
  EXPECT_EQ(copyTextLimited(destination, nullptr, 4, 4), nullptr);
  EXPECT_EQ(copyTextLimited(static_cast<char*>(nullptr), "x", 4, 4), nullptr);
  EXPECT_STREQ(destination, "abc");
}

TEST_F(CrashRecordTest, TraceRingDropsTheOldest) {
  CrashRecord* record = getCrashRecord();
  const uint32_t total = 2048 + 5;
  for (uint32_t i = 0; i < total; ++i) {
    TraceRecord trace = {};
    trace.values[0] = i;
    // The last value is set although the count says 2, and it uses bits above the lower 32. Both
    // must come back, so the ring has to keep the whole record and not just the counted values.
    trace.values[15] = uint64_t(i) << 40;
    trace.count = 2;
    // A wrong id on purpose: recording replaces it with the id of the calling thread, as the check
    // below shows.
    trace.threadId = 0xDEAD;
    trace.text = "probe";
    recordTrace(trace);
    if (i == 9) {
      EXPECT_EQ(record->traceCount, 10u);
      EXPECT_EQ(record->traceStart, 0u);
    }
  }
  // After 2053 records the count stays at 2048 and the start has moved on by the 5 that were
  // overwritten.
  EXPECT_EQ(record->traceCount, 2048u);
  EXPECT_EQ(record->traceStart, 5u);
  // The oldest kept record is number 5, the newest overwrote slot 4.
  for (uint32_t k = 0; k < 2048; ++k) {
    // Reads from the oldest on, around the end of the ring: k = 0 is slot 5 with number 5, k =
    // 2043 is slot 0 with number 2048, and k = 2047 is slot 4 with number 2052.
    const TraceRecord& t = record->traceRing[(record->traceStart + k) % 2048];
    ASSERT_EQ(t.values[0], uint64_t(5 + k)) << k;
    ASSERT_EQ(t.values[15], uint64_t(5 + k) << 40);
    ASSERT_EQ(t.threadId, GetCurrentThreadId());
    ASSERT_STREQ(t.text, "probe");
  }
}

// Marks its 500 records with the tag behind the context pointer, so the test can tell which thread
// wrote which record.
DWORD WINAPI traceFromThread(void* context) {
  for (int i = 0; i < 500; ++i) {
    TraceRecord trace = {};
    trace.values[0] = *static_cast<uint32_t*>(context);
    trace.count = 1;
    recordTrace(trace);
  }
  return 0;
}

TEST_F(CrashRecordTest, TracesFromSeveralThreadsAreAllKept) {
  uint32_t tags[4] = {1, 2, 3, 4};
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = CreateThread(nullptr, 0, traceFromThread, &tags[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, 20000), WAIT_OBJECT_0);
  std::vector<DWORD> ids;
  for (HANDLE thread : threads) {
    // The id is read while the handle is still open, which works for a thread that has ended and
    // keeps the id from being given to another thread meanwhile.
    ids.push_back(GetThreadId(thread));
    CloseHandle(thread);
  }
  CrashRecord* record = getCrashRecord();
  // Four times 500 records stay below the 2048 slots, so nothing is dropped and record k lies in
  // slot k. A smaller count would mean that two threads had taken the same slot.
  ASSERT_EQ(record->traceCount, 2000u);
  uint32_t perTag[5] = {};
  for (uint32_t k = 0; k < 2000; ++k) {
    const TraceRecord& t = record->traceRing[k];
    ASSERT_GE(t.values[0], 1u);
    ASSERT_LE(t.values[0], 4u);
    ++perTag[t.values[0]];
    EXPECT_EQ(t.threadId, ids[t.values[0] - 1]);
  }
  for (int tag = 1; tag <= 4; ++tag) EXPECT_EQ(perTag[tag], 500u);
}

TEST(CrashRecordLifeTest, WithoutARecordNothingHappens) {
  // Nothing is left to destroy here, so the call also shows that destroying without a heap does no
  // harm.
  destroyCrashHeap();
  EXPECT_EQ(getCrashRecord(), nullptr);
  EXPECT_EQ(crashHeap, nullptr);
  TraceRecord trace = {};
  recordTrace(trace);
  setCrashText(kCrashTextCopy, "x", 1);
  EXPECT_EQ(getCrashText(kCrashTextCopy), nullptr);
  EXPECT_EQ(getCrashTextW(kCrashTextCopy), nullptr);
  // The settings and the thread list do not live on the crash heap, so both can be reached without
  // a record.
  EXPECT_EQ(getCrashSettings(), &crashSettings);
  EXPECT_EQ(&crashThreadList(), &crashThreadList());
}

TEST(CrashRecordLifeTest, CreateKeepsAnExistingRecordAndDestroyFreesIt) {
  fillSettings();
  ASSERT_TRUE(createCrashRecord());
  CrashRecord* first = getCrashRecord();
  HANDLE heap = crashHeap;
  // A mark that a second filling would reset to 0; it survives the second create, which therefore
  // leaves the existing record alone.
  first->noMail = 7;
  ASSERT_TRUE(createCrashRecord());
  EXPECT_EQ(getCrashRecord(), first);
  EXPECT_EQ(crashHeap, heap);
  EXPECT_EQ(first->noMail, 7u);
  // Filling it again keeps the template block and makes fresh texts.
  void* templateBlock = first->templateBlock;
  // The texts hold the name as it was when they were built, so the new name shows only after the
  // record is filled again.
  std::strcpy(crashSettings.applicationName, "Second");
  initCrashRecord(first);
  EXPECT_EQ(first->templateBlock, templateBlock);
  EXPECT_EQ(first->noMail, 0u);
  EXPECT_EQ(std::string(getCrashText(kCrashTextTitle)), "Second / error title");
  // Freeing the heap takes the record and its texts with it, so the pointer kept in this test must
  // not be used from here on.
  destroyCrashHeap();
  EXPECT_EQ(getCrashRecord(), nullptr);
  EXPECT_EQ(crashHeap, nullptr);
  EXPECT_EQ(getCrashText(kCrashTextTitle), nullptr);
}

TEST(SyntheticCodesTest, CodesAreDistinctAndInTheReporterRange) {
  // The order of this list matters, since each code is compared with its position. The last, at
  // index 11, must be 0x1210120C, and a run without gaps also makes the codes distinct.
  const uint32_t codes[] = {kCrashPureVirtualCall,       kCrashAllocationFailure,
                            kCrashInvalidArgument,       kCrashBufferOverrun,
                            kCrashAbortSignal,           kCrashInterruptSignal,
                            kCrashTerminationSignal,     kCrashFloatingPointSignal,
                            kCrashIllegalInstructionSignal, kCrashIllegalStorageAccess,
                            kCrashTerminate,             kCrashUnexpected};
  // One run of consecutive codes from 0x12101201.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(codes[i], 0x12101201u + i);
}

}  // namespace
