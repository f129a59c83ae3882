// The records the whole crash reporter shares: the settings the program hands
// over, the one work record that holds every buffer the crash path needs, the
// crash texts, the synthetic exception codes and the process-wide state.
//
// The work record lives on a private heap made at installation, so that a
// damaged process heap does not stop the report; nothing on the crash path
// allocates from the process heap.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <stddef.h>
#include <stdint.h>

#include "base/atomic.h"
#include "base/dynarray.h"
#include "base/gzip.h"

class ImportHook;

// What the program fills and installCrashReporter copies whole. Texts are
// 8-bit and zero-terminated; fields not set stay zero.
struct CrashReporterSettings {
  // Called once on the crashing thread after the report is written; returns
  // when the user has closed the crash dialog. Without it the reporter
  // writes nothing and only ends the process.
  void (*dialogLauncher)();
  // Receives crash mail; %1 of crash texts 2 and 7.
  char supportAddress[128];
  // %1 of crash texts 0, 1 and 8; caption of the mail-failure box.
  char applicationName[128];
  // %2 of crash text 8.
  char versionText[128];
  // Printed in the report.
  char osName[128];
  // Processor and memory description, printed in the report.
  char systemDescription[128];
  // Printed as " Exception State: 0x%.8x" in the report.
  uint32_t exceptionState;
  // Dump kinds (2, 4 or 8; 0 = none) of the temporary minidump appended to
  // the report and of the one kept in the crash folder.
  uint32_t tempDumpKind;
  uint32_t keptDumpKind;
  // Folder below the user's documents folder for kept minidumps, with '/'
  // separators and a trailing '/'.
  char crashFolder[128];
};

// One entry of the trace ring.
struct TraceRecord {
  uint64_t values[16];
  uint32_t count;     // values used, at most 16
  uint32_t threadId;  // set by recordTrace
  const char* text;
  uint32_t reserved;
};

// A memory range the heap-reference dump starts from.
struct HeapReferenceSeed {
  uint64_t address;
  uint64_t length;
};

// Room for the gzip writer inside the zero-filled record: it is constructed
// in place at installation (its zlib state is set up then, not at crash time)
// and destroyed with the crash heap.
struct CrashGzipWriterSlot {
  alignas(CAGzipWriter) unsigned char storage[sizeof(CAGzipWriter)];
  uint32_t constructed;
  CAGzipWriter* get() { return constructed ? reinterpret_cast<CAGzipWriter*>(storage) : nullptr; }
};

using ProcessMemoryInfoFunction = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
using MemoryStatusExFunction = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

inline constexpr uint32_t kCrashReportCapacity = 0x40000;  // what the report writer gets
inline constexpr uint32_t kCrashReportBlockSize = 0x80000;  // report plus dump text
inline constexpr uint32_t kCrashScratchSize = 65536;
inline constexpr uint32_t kCrashPathCapacity = 512;
inline constexpr uint32_t kHeapSeedCapacity = 256;
inline constexpr uint32_t kTraceRingSize = 2048;
inline constexpr uint32_t kCrashTextCount = 10;

// The one work record on the crash heap, zero-filled when made.
struct CrashRecord {
  // The report text: the writer gets the first kCrashReportCapacity bytes,
  // the dump text may fill the rest.
  char reportText[kCrashReportBlockSize];
  // Path of the temporary minidump; empty when there is none.
  char tempDumpPath[kCrashPathCapacity];
  // Used by one operation at a time: mail attachments, thread snapshots,
  // the module list, the heap block list, the dump reader's buffers.
  alignas(8) unsigned char scratch[kCrashScratchSize];
  HeapReferenceSeed heapSeeds[kHeapSeedCapacity];
  uint32_t heapSeedCount;
  // 1 when the temporary minidump was appended to the report as text.
  uint32_t dumpInReport;
  HMODULE psapiModule;
  ProcessMemoryInfoFunction processMemoryInfoEntry;
  MemoryStatusExFunction memoryStatusExEntry;
  char tempFolder[kCrashPathCapacity];
  char documentsFolder[kCrashPathCapacity];
  wchar_t programPathW[kCrashPathCapacity];
  CrashGzipWriterSlot gzipWriter;
  // Failed allocations counted by the new handler.
  uint32_t allocFailureCount;
  uint64_t allocFailureBytes;
  uint64_t lastFailedSize;
  uint32_t lastFailureTick;
  TraceRecord traceRing[kTraceRingSize];
  uint32_t traceStart;  // index of the oldest record
  uint32_t traceCount;  // at most kTraceRingSize
  // 1: the dialog offers no mail.
  uint32_t noMail;
  // kCrashTemplateBlockSize bytes on the crash heap for the crash dialog's
  // template.
  void* templateBlock;
  // The crash texts by CrashText, on the crash heap; null when missing.
  wchar_t* textsW[kCrashTextCount];
  char* texts[kCrashTextCount];
  // UTF-16 system interfaces are used (GetVersion's high bit clear).
  bool unicodeApi;
};

static_assert(sizeof(TraceRecord) == 144);
static_assert(sizeof(HeapReferenceSeed) == 16);
static_assert(sizeof(CrashRecord::reportText) == 524288);
static_assert(sizeof(CrashRecord::tempDumpPath) == 512);
static_assert(sizeof(CrashRecord::scratch) == 65536);
static_assert(sizeof(CrashRecord::heapSeeds) == 4096);
static_assert(sizeof(CrashRecord::programPathW) == 1024);
static_assert(sizeof(CrashRecord::traceRing) == 2048 * 144);
static_assert(offsetof(CrashRecord, reportText) == 0);
static_assert(offsetof(CrashRecord, tempDumpPath) == 524288);
static_assert(offsetof(CrashRecord, scratch) == 524288 + 512);
static_assert(offsetof(CrashRecord, heapSeeds) == 524288 + 512 + 65536);

// Index of CrashRecord::texts and textsW.
enum CrashText : uint32_t {
  kCrashTextTitle = 0,        // string 1073, %1 application name
  kCrashTextProblem = 1,      // string 1074, %1 application name
  kCrashTextComposeHint = 2,  // string 1075, %1 support address
  kCrashTextCompose = 3,      // string 1076
  kCrashTextCopy = 4,         // string 1072
  kCrashTextSave = 5,         // string 1071
  kCrashTextClose = 6,        // string 1077
  kCrashTextMailFailure = 7,  // string 1078, %1 support address
  kCrashTextMailSubject = 8,  // string 1079, %1 application name, %2 version text
  kCrashTextSaveCommand = 9,  // "\"<program path>\" -saveclipboard"
};

// Codes of exceptions the reporter raises for itself.
inline constexpr uint32_t kCrashPureVirtualCall = 0x12101201;
inline constexpr uint32_t kCrashAllocationFailure = 0x12101202;
inline constexpr uint32_t kCrashInvalidArgument = 0x12101203;
inline constexpr uint32_t kCrashBufferOverrun = 0x12101204;
inline constexpr uint32_t kCrashAbortSignal = 0x12101205;
inline constexpr uint32_t kCrashInterruptSignal = 0x12101206;
inline constexpr uint32_t kCrashTerminationSignal = 0x12101207;
inline constexpr uint32_t kCrashFloatingPointSignal = 0x12101208;
inline constexpr uint32_t kCrashIllegalInstructionSignal = 0x12101209;
inline constexpr uint32_t kCrashIllegalStorageAccess = 0x1210120A;
inline constexpr uint32_t kCrashTerminate = 0x1210120B;
inline constexpr uint32_t kCrashUnexpected = 0x1210120C;

// Size of the crash dialog's template block.
inline constexpr uint32_t kCrashTemplateBlockSize = 10240;

// ---------------------------------------------------------------------------
// Process-wide state. Plain variables: the crash path reaches them without
// any allocation or construction.

// The settings as installCrashReporter copied them.
extern CrashReporterSettings crashSettings;
// The work record; null when the reporter is not installed.
extern CrashRecord* crashRecord;
// The private heap of the record and the crash texts.
extern HANDLE crashHeap;
// 0 idle, 1 report written, 2 dialog shown, 3 mail running. Read and written
// without a lock.
extern volatile uint32_t crashState;
// Set once by the first installation, never cleared.
extern bool crashReporterInstalled;
// The hook that keeps the crash filter in place.
extern ImportHook* exceptionFilterHook;

// Exception pointers made up by the handlers that have none of their own.
struct SyntheticException {
  EXCEPTION_POINTERS pointers;
  EXCEPTION_RECORD record;
  CONTEXT context;
};
extern SyntheticException syntheticPointers;

// Threads that got their crash handlers, with the lock that guards the list.
struct CrashThreadList {
  SpinLock lock;
  CADynArray<uint32_t> threadIds;
};
// Made on first use, destroyed at exit.
CrashThreadList& crashThreadList();

// Held while a trace record is added.
extern SpinLock traceSpinLock;

// ---------------------------------------------------------------------------
// Accessors.

CrashRecord* getCrashRecord();
CrashReporterSettings* getCrashSettings();
// The crash text of slot; null above 9, without a record, or when the text
// could not be made.
const wchar_t* getCrashTextW(uint32_t slot);
const char* getCrashText(uint32_t slot);

// Stores length units of text as the crash text of slot, in a block of the
// crash heap (a new one, or the slot's block grown; when growing fails the
// old block stays and takes what fits). The stored text is always
// terminated. Slots above 9 are ignored, and so is everything without a
// record or without the crash heap.
void setCrashText(uint32_t slot, const char* text, uint32_t length);
void setCrashText(uint32_t slot, const wchar_t* text, uint32_t length);

// Copies units of source to destination until the terminator has been
// copied, capacity units are written or count units are taken. When count
// ran out first and room is left, the destination is terminated there; a
// copy that fills the capacity is not terminated. Returns destination, or
// null when either pointer is null; a capacity of 0 or less changes
// nothing.
char* copyTextLimited(char* destination, const char* source, int32_t capacity, uint32_t count);
wchar_t* copyTextLimited(wchar_t* destination, const wchar_t* source, int32_t capacity,
                         uint32_t count);

// Appends a copy of record to the trace ring, stamped with the calling
// thread's id; when the ring is full the oldest record is dropped. Nothing
// happens without a record.
void recordTrace(const TraceRecord& record);

// Makes the crash heap and the zero-filled record where they are missing;
// a newly made record is filled with initCrashRecord. False when the heap
// or the record cannot be made.
bool createCrashRecord();

// Ends the record (its gzip writer and the psapi reference it holds) and
// destroys the crash heap with everything on it; the heap and record
// pointers become null.
void destroyCrashHeap();

// kCrashTemplateBlockSize.
uint32_t getTemplateBlockSize();

// Fills a record on the crash heap with what the crash path needs: the
// template block, psapi and GlobalMemoryStatusEx, the temporary and
// documents folders, the system's text width, the gzip writer (level 9),
// the program path, cleared failure counters and both forms of the crash
// texts. Filling a record again keeps its template block, its psapi
// reference and its texts' blocks, and makes a fresh gzip writer.
void initCrashRecord(CrashRecord* record);

// Builds the crash texts of one width from the string table (texts
// 1071-1079) and crashSettings, and the save command from the program path.
void buildCrashTexts();
void buildCrashTextsW();
