/*
 * Prepares, before a crash can happen, the buffers, entry points and finished texts that the crash
 * path uses, and takes them down again. createCrashRecord makes the private heap, puts the work
 * record on it and has initCrashRecord fill it; destroyCrashHeap undoes both. The crash texts are
 * formatted from string resources and crashSettings, so the settings must be in place before the
 * record is filled. The functions share the global record and heap pointers, and while there is no
 * record the text setters, text getters and recordTrace do nothing.
 */
#include "crashreport/crashrecord.h"

#include <new>

#include "base/format.h"
#include "base/restext.h"
#include "base/text.h"
#include "base/textconv.h"
#include "crashreport/minidump.h"
#include "crashreport/processlists.h"
#include "platform/dllapi.h"
#include "platform/file.h"
#include "platform/paths.h"

CrashReporterSettings crashSettings;
CrashRecord* crashRecord = nullptr;
HANDLE crashHeap = nullptr;
volatile uint32_t crashState = 0;
bool crashReporterInstalled = false;
ImportHook* exceptionFilterHook = nullptr;
SyntheticException syntheticPointers;
SpinLock traceSpinLock;

CrashThreadList& crashThreadList() {
  static CrashThreadList list;
  return list;
}

CrashRecord* getCrashRecord() { return crashRecord; }

CrashReporterSettings* getCrashSettings() { return &crashSettings; }

const wchar_t* getCrashTextW(uint32_t slot) {
  if (slot >= kCrashTextCount || crashRecord == nullptr) return nullptr;
  return crashRecord->textsW[slot];
}

const char* getCrashText(uint32_t slot) {
  if (slot >= kCrashTextCount || crashRecord == nullptr) return nullptr;
  return crashRecord->texts[slot];
}

namespace {

template <typename CharT>
CharT* copyLimited(CharT* destination, const CharT* source, int32_t capacity, uint32_t count) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (capacity <= 0) return destination;
  uint32_t room = uint32_t(capacity);
  uint32_t copied = 0;
  while (copied < room && copied < count) {
    CharT unit = source[copied];
    destination[copied++] = unit;
    if (unit == 0) return destination;
  }
  // Only a copy ended by count is terminated here, and only with room left: "abcdef" with capacity
  // 4 and count 2 gives "ab" and a terminator, with count 4 it gives "abcd" and none.
  if (copied == count && copied < room) destination[copied] = 0;
  return destination;
}

// The unused last parameter only selects the overload, so that storeCrashText can reach the 8-bit
// or the UTF-16 slot from its character type.
char*& slotOf(CrashRecord* record, uint32_t slot, char*) { return record->texts[slot]; }
wchar_t*& slotOf(CrashRecord* record, uint32_t slot, wchar_t*) { return record->textsW[slot]; }

template <typename CharT>
void storeCrashText(uint32_t slot, const CharT* text, uint32_t length) {
  if (slot >= kCrashTextCount || crashRecord == nullptr || crashHeap == nullptr) return;
  CharT*& block = slotOf(crashRecord, slot, static_cast<CharT*>(nullptr));
  // The size is computed wide so that a huge length fails the allocation
  // instead of wrapping round to a small block.
  uint64_t bytes = (uint64_t(length) + 1) * sizeof(CharT);
  // Above the limit no allocation is tried, and the slot's old block is used as if growing had
  // failed. The limit also keeps the unit count below within the int32_t that copyLimited takes.
  if (bytes <= 0x7FFFFFFF) {
    void* grown = block == nullptr ? HeapAlloc(crashHeap, 0, SIZE_T(bytes))
                                   : HeapReAlloc(crashHeap, 0, block, SIZE_T(bytes));
    if (grown != nullptr) block = static_cast<CharT*>(grown);
  }
  if (block == nullptr) return;
  SIZE_T blockBytes = HeapSize(crashHeap, 0, block);
  if (blockBytes == SIZE_T(-1) || blockBytes < sizeof(CharT)) return;
  // The room is taken from the block itself, because it may still be the old, smaller one: a block
  // of 10 units asked to take 20 gets 9 and the terminator.
  uint32_t units = uint32_t(blockBytes / sizeof(CharT));
  uint32_t taken = length < units - 1 ? length : units - 1;
  copyLimited(block, text, int32_t(units), taken);
  // Needed when text is null: copyLimited then writes nothing, and for length 0 this line alone
  // makes the slot an empty string.
  block[taken] = 0;
}

}  // namespace

char* copyTextLimited(char* destination, const char* source, int32_t capacity, uint32_t count) {
  return copyLimited(destination, source, capacity, count);
}

wchar_t* copyTextLimited(wchar_t* destination, const wchar_t* source, int32_t capacity,
                         uint32_t count) {
  return copyLimited(destination, source, capacity, count);
}

void setCrashText(uint32_t slot, const char* text, uint32_t length) {
  storeCrashText(slot, text, length);
}

void setCrashText(uint32_t slot, const wchar_t* text, uint32_t length) {
  storeCrashText(slot, text, length);
}

void recordTrace(const TraceRecord& record) {
  CrashRecord* target = crashRecord;
  if (target == nullptr) return;
  ScopedSpinLock hold(traceSpinLock);
  // The mask wraps the index, which needs a power of two as ring size. With traceStart 5 and a
  // full ring, (5 + 2048) & 2047 is 5, the oldest record's place; it is overwritten and traceStart
  // then moves to 6.
  TraceRecord& slot = target->traceRing[(target->traceStart + target->traceCount) &
                                        (kTraceRingSize - 1)];
  // The text is copied as a pointer only, so it must stay readable for as long as the record can
  // be printed. The thread id is set after this copy, which would overwrite it.
  slot = record;
  slot.threadId = GetCurrentThreadId();
  if (target->traceCount < kTraceRingSize) {
    ++target->traceCount;
  } else {
    target->traceStart = (target->traceStart + 1) & (kTraceRingSize - 1);
  }
}

uint32_t getTemplateBlockSize() { return kCrashTemplateBlockSize; }

bool createCrashRecord() {
  if (crashHeap == nullptr) {
    crashHeap = HeapCreate(0, 0, 0);
    if (crashHeap == nullptr) return false;
  }
  if (crashRecord == nullptr) {
    void* block = HeapAlloc(crashHeap, HEAP_ZERO_MEMORY, sizeof(CrashRecord));
    if (block == nullptr) return false;
    // The pointer is published before the record is filled, because initCrashRecord stores the
    // crash texts through setCrashText, which ignores calls while crashRecord is null.
    crashRecord = static_cast<CrashRecord*>(block);
    initCrashRecord(crashRecord);
  }
  return true;
}

void destroyCrashHeap() {
  if (crashRecord != nullptr) {
    // The writer was constructed in place and HeapDestroy runs no destructors, so it is ended by
    // hand while its memory still exists.
    if (CAGzipWriter* writer = crashRecord->gzipWriter.get()) writer->~CAGzipWriter();
    crashRecord->gzipWriter.constructed = 0;
    freeLibraryIfLoaded(crashRecord->psapiModule);
    crashRecord->psapiModule = nullptr;
  }
  crashRecord = nullptr;
  if (crashHeap != nullptr) HeapDestroy(crashHeap);
  crashHeap = nullptr;
}

// ---------------------------------------------------------------------------
// Crash texts.

namespace {

constexpr uint32_t kCrashTextUnits = 512;

// Which string-table text each crash text comes from.
constexpr int32_t kCrashTextStringIds[kCrashTextSaveCommand] = {1073, 1074, 1075, 1076, 1072,
                                                                 1071, 1077, 1078, 1079};

// The settings texts a crash text is formatted with: %1 and %2 (null when
// unused). Texts 3-6 take none and are stored as they stand.
void crashTextArguments(uint32_t slot, const char** first, const char** second) {
  *first = nullptr;
  *second = nullptr;
  switch (slot) {
    case kCrashTextTitle:
    case kCrashTextProblem:
      *first = crashSettings.applicationName;
      break;
    case kCrashTextComposeHint:
    case kCrashTextMailFailure:
      *first = crashSettings.supportAddress;
      break;
    case kCrashTextMailSubject:
      *first = crashSettings.applicationName;
      *second = crashSettings.versionText;
      break;
    default:
      break;
  }
}

// Settings texts are filled by the caller and need not be terminated: at
// most the field's length is read.
int32_t settingsTextLength(const char* text) { return int32_t(textLengthBounded(text, 128)); }

const char* resourceText(int32_t id, uint32_t* length, char*) {
  return getResourceString(id, length);
}
const wchar_t* resourceText(int32_t id, uint32_t* length, wchar_t*) {
  return getResourceStringW(id, length);
}

// "\"<path>\" -saveclipboard" into buffer (kCrashTextUnits units), cut to
// fit; 0 when the program path cannot be had.
template <typename CharT>
uint32_t buildSaveCommand(CharT* buffer) {
  CharT path[kCrashTextUnits];
  if (!getModulePath(path, kCrashTextUnits)) return 0;
  static const char kTail[] = "\" -saveclipboard";
  uint32_t length = 0;
  // Both loops stop at 511 units so that the terminator fits. For the path C:\a.exe the result is
  // 1 + 8 + 16 = 25 units.
  const uint32_t limit = kCrashTextUnits - 1;
  buffer[length++] = CharT('"');
  for (uint32_t i = 0; path[i] != 0 && length < limit; ++i) buffer[length++] = path[i];
  for (uint32_t i = 0; kTail[i] != 0 && length < limit; ++i) buffer[length++] = CharT(kTail[i]);
  buffer[length] = 0;
  return length;
}

template <typename CharT>
void buildCrashTextsOf() {
  CharT buffer[kCrashTextUnits];
  // The table is indexed by crash text, so slot 0 takes string 1073 and slot 4 string 1072. The
  // save command, slot 9, has no string and is built after the loop.
  for (uint32_t slot = 0; slot < kCrashTextSaveCommand; ++slot) {
    uint32_t length = 0;
    const CharT* text = resourceText(kCrashTextStringIds[slot], &length,
                                     static_cast<CharT*>(nullptr));
    const char* first;
    const char* second;
    crashTextArguments(slot, &first, &second);
    if (first == nullptr) {
      // A text without arguments skips the formatter, so percent signs in it are kept as they are.
      setCrashText(slot, text, uint32_t(textLength(text)));
      continue;
    }
    FormatArg firstArg(first, settingsTextLength(first));
    FormatArg secondArg(second != nullptr ? second : "",
                        second != nullptr ? settingsTextLength(second) : 0);
    const FormatArg* args[2] = {&firstArg, &secondArg};
    int32_t written = formatPositional(buffer, int32_t(kCrashTextUnits), false,
                                       kFormatDefaultCode, text, args, second ? 2 : 1);
    // When formatting fails the slot becomes an empty text instead of taking leftovers of the
    // previous slot's formatting.
    if (written <= 0) buffer[0] = 0;
    setCrashText(slot, buffer, uint32_t(textLength(buffer)));
  }
  uint32_t commandLength = buildSaveCommand(buffer);
  if (commandLength != 0) setCrashText(kCrashTextSaveCommand, buffer, commandLength);
}

}  // namespace

void buildCrashTexts() { buildCrashTextsOf<char>(); }

void buildCrashTextsW() { buildCrashTextsOf<wchar_t>(); }

void initCrashRecord(CrashRecord* record) {
  if (record == nullptr) return;
  if (record->templateBlock == nullptr && crashHeap != nullptr) {
    record->templateBlock = HeapAlloc(crashHeap, 0, kCrashTemplateBlockSize);
  }
  if (record->psapiModule == nullptr) record->psapiModule = loadLibraryQuiet("psapi.dll");
  record->processMemoryInfoEntry = nullptr;
  if (record->psapiModule != nullptr) {
    record->processMemoryInfoEntry = reinterpret_cast<ProcessMemoryInfoFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(record->psapiModule, "GetProcessMemoryInfo")));
  }
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // Looked up at run time; when the entry is missing, writeMemorySection falls back to
  // GlobalMemoryStatus.
  record->memoryStatusExEntry =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<MemoryStatusExFunction>(reinterpret_cast<void (*)()>(
                              GetProcAddress(kernel, "GlobalMemoryStatusEx")));
  if (getTempDir(record->tempFolder, kCrashPathCapacity) != 0) record->tempFolder[0] = 0;
  record->documentsFolder[0] = 0;
  {
    CWShellApiAnsi shell;
    if (shell.isOk() &&
        !shell.SHGetSpecialFolderPathA(nullptr, record->documentsFolder, 5, FALSE)) {
      record->documentsFolder[0] = 0;
    }
  }
  // The crash path loads no library: the enumeration and dump functions are
  // bound now.
  preloadProcessListApis();
  preloadMiniDumpApi();
  record->unicodeApi = (GetVersion() & 0x80000000u) == 0;
  // A writer from an earlier filling is destroyed first, since constructing over it would lose
  // what it owns.
  if (CAGzipWriter* old = record->gzipWriter.get()) old->~CAGzipWriter();
  new (record->gzipWriter.storage) CAGzipWriter(9);
  record->gzipWriter.constructed = 1;
  record->programPathW[0] = 0;
  if (record->unicodeApi) {
    DWORD length = GetModuleFileNameW(nullptr, record->programPathW, kCrashPathCapacity);
    // A result equal to the capacity means that the path was cut, so it is dropped: a cut path
    // would name the wrong file.
    if (length == 0 || length >= kCrashPathCapacity) record->programPathW[0] = 0;
  } else {
    char path[kCrashPathCapacity];
    DWORD length = GetModuleFileNameA(nullptr, path, kCrashPathCapacity);
    if (length != 0 && length < kCrashPathCapacity) {
      int32_t units = textToWide(path, int32_t(length), record->programPathW,
                                 kCrashPathCapacity - 1, textConvAnsi);
      record->programPathW[units > 0 ? units : 0] = 0;
    }
  }
  record->noMail = 0;
  record->allocFailureCount = 0;
  record->allocFailureBytes = 0;
  record->lastFailedSize = 0;
  record->lastFailureTick = 0;
  // These write through the global crashRecord, not the parameter, and read crashSettings, so both
  // must be set by now.
  buildCrashTexts();
  buildCrashTextsW();
}
