/*
 * Writes crash dumps through dbghelp and turns a temporary dump into printable text for the
 * report. createCrashMinidump takes folders from the crash record, builds a path, passes it to
 * writeMinidump and, for a kept dump, then prunes the folder. appendMinidumpText works on the dump
 * named in the record's tempDumpPath: it reads blocks into the record's scratch buffer, compresses
 * them with the record's gzip writer and passes the result to the five-bit encoder. Steps that may
 * fault run under guardedCall, with their handles in a structure of the caller, so that cleanup
 * still finds them after a fault.
 */
#include "crashreport/minidump.h"

#include "base/datetime.h"
#include "base/format.h"
#include "base/portable.h"
#include "base/text.h"
#include "crashreport/crashrecord.h"
#include "crashreport/guard.h"
#include "platform/devicecalls.h"
#include "platform/file.h"
#include "platform/paths.h"

// --- dbghelp -----------------------------------------------------------------------------

CZMiniDumpApi::CZMiniDumpApi() : CADllApi("dbghelp.dll") {
  ok = bindInOrder(entry(MiniDumpWriteDump, "MiniDumpWriteDump"));
}

const CZMiniDumpApi& getMiniDumpApi() {
  static const CZMiniDumpApi api;
  return api;
}

bool preloadMiniDumpApi() { return getMiniDumpApi().MiniDumpWriteDump != nullptr; }

namespace {

// The setter and the reader share this one variable through the returned reference; null means
// that no override is set.
MiniDumpWriteDumpFunction& writeFunctionOverride() {
  static MiniDumpWriteDumpFunction function = nullptr;
  return function;
}

// An override is used without touching the dbghelp instance, so this call does not load the
// library in that case.
MiniDumpWriteDumpFunction miniDumpWriteFunction() {
  MiniDumpWriteDumpFunction function = writeFunctionOverride();
  return function != nullptr ? function : getMiniDumpApi().MiniDumpWriteDump;
}

}  // namespace

MiniDumpWriteDumpFunction setMiniDumpWriteFunction(MiniDumpWriteDumpFunction function) {
  MiniDumpWriteDumpFunction previous = writeFunctionOverride();
  writeFunctionOverride() = function;
  return previous;
}

// --- Kinds and the callback --------------------------------------------------------------

MINIDUMP_TYPE minidumpTypeOfKind(uint32_t kind) {
  switch (kind) {
    case 2:
      return MINIDUMP_TYPE(MiniDumpScanMemory | MiniDumpWithIndirectlyReferencedMemory);
    case 4:
      return MINIDUMP_TYPE(MiniDumpWithDataSegs | MiniDumpWithHandleData |
                           MiniDumpWithUnloadedModules | MiniDumpWithPrivateReadWriteMemory);
    case 8:
      return MINIDUMP_TYPE(MiniDumpWithFullMemory | MiniDumpWithHandleData |
                           MiniDumpWithUnloadedModules);
    default:
      return MiniDumpNormal;
  }
}

bool minidumpKindUsesCallback(uint32_t kind) { return kind != 8; }

const wchar_t* fileNamePart(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  const wchar_t* name = path;
  // The name restarts after each separator, so "C:\a/b.exe" gives "b.exe" and a path that ends
  // with a separator gives an empty text.
  for (const wchar_t* p = path; *p != 0; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return name;
}

bool isOwnOrNtdllModule(const wchar_t* modulePath, const wchar_t* programPath) {
  // Checked here because fileNamePart passes a null on, and the comparison below would then
  // receive it.
  if (modulePath == nullptr || programPath == nullptr) return false;
  const wchar_t* module = fileNamePart(modulePath);
  // Only file names are compared: a module of the same name in another folder counts as a match
  // too.
  return compareTextNoCase(module, fileNamePart(programPath)) == 0 ||
         compareTextNoCase(module, L"ntdll.dll") == 0;
}

BOOL CALLBACK minidumpCallback(void* param, const PMINIDUMP_CALLBACK_INPUT input,
                               PMINIDUMP_CALLBACK_OUTPUT output) {
  if (param == nullptr || input == nullptr || output == nullptr) return FALSE;
  const MinidumpCallbackParam& own = *static_cast<const MinidumpCallbackParam*>(param);
  switch (input->CallbackType) {
    case ModuleCallback:
      if (own.kind == 2) {
        // Kind 2 asks for MiniDumpScanMemory, which lets dbghelp mark the modules that the scanned
        // memory points into. Clearing ModuleWriteModule drops an unmarked module from the dump.
        if ((output->ModuleWriteFlags & ModuleReferencedByMemory) == 0) {
          output->ModuleWriteFlags &= ~ULONG(ModuleWriteModule);
        }
      } else if (own.kind == 4) {
        // MiniDumpWithDataSegs turns this flag on for modules in general; clearing it for the
        // others keeps their global data out, while the module itself stays listed.
        if ((output->ModuleWriteFlags & ModuleWriteDataSeg) != 0 &&
            !isOwnOrNtdllModule(input->Module.FullPath, own.programPath)) {
          output->ModuleWriteFlags &= ~ULONG(ModuleWriteDataSeg);
        }
      }
      return TRUE;
    case ThreadCallback:
    case ThreadExCallback:
      return TRUE;
    case IncludeThreadCallback:
    case IncludeModuleCallback:
      return own.kind >= 2 ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

// --- Writing a dump ----------------------------------------------------------------------

namespace {

// One dump being written. The handles live here, outside the guarded call,
// so that a fault inside MiniDumpWriteDump still lets the caller close the
// file and delete what it holds.
struct MinidumpWriting {
  const char* path;
  uint32_t kind;
  DWORD pid;
  const wchar_t* programPath;
  EXCEPTION_POINTERS* pointers;
  MiniDumpWriteDumpFunction write;
  HANDLE file;
  HANDLE process;
  // Tells a handle from OpenProcess, which must be closed, from the pseudo handle of
  // GetCurrentProcess, which needs no closing.
  bool processOpened;
};

// Each handle is reset after closing, so a second call finds nothing to close. It works at
// whatever point the writing stopped, since unset handles are skipped.
void closeWritingHandles(MinidumpWriting& w) {
  if (w.file != INVALID_HANDLE_VALUE) CloseHandle(w.file);
  w.file = INVALID_HANDLE_VALUE;
  if (w.processOpened && w.process != nullptr) CloseHandle(w.process);
  w.process = nullptr;
  w.processOpened = false;
}

// Runs inside guardedCall and answers 1 for a written dump, 0 otherwise. The process handle is
// stored in the context at once, so that writeMinidump can close it even when the write faults.
intptr_t runMinidumpWriting(void* context) {
  MinidumpWriting& w = *static_cast<MinidumpWriting*>(context);
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  bool own = w.pid == GetCurrentProcessId();
  // The pointers are addresses in this process and mean nothing in another one. The current thread
  // is named as the faulting one, so a crash dump must be written on the thread that crashed.
  if (w.pointers != nullptr && own) {
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = w.pointers;
    exception.ClientPointers = FALSE;
  }
  MinidumpCallbackParam param = {w.kind, w.programPath};
  MINIDUMP_CALLBACK_INFORMATION callback = {minidumpCallback, &param};
  if (own) {
    w.process = GetCurrentProcess();
  } else {
    w.process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, w.pid);
    // The empty file that already exists at this point is deleted by writeMinidump.
    if (w.process == nullptr) return 0;
    w.processOpened = true;
  }
  BOOL written = w.write(w.process, w.pid, w.file, minidumpTypeOfKind(w.kind),
                         exception.ExceptionPointers != nullptr ? &exception : nullptr, nullptr,
                         minidumpKindUsesCallback(w.kind) ? &callback : nullptr);
  return written ? 1 : 0;
}

}  // namespace

bool writeMinidump(const char* path, uint32_t kind, DWORD pid, const wchar_t* programPath,
                   EXCEPTION_POINTERS* pointers) {
  MiniDumpWriteDumpFunction write = miniDumpWriteFunction();
  if (path == nullptr || path[0] == 0 || programPath == nullptr || write == nullptr) return false;
  MinidumpWriting w = {path, kind, pid, programPath, pointers, write, INVALID_HANDLE_VALUE,
                       nullptr, false};
  // Share mode 0 keeps others from opening the half-written dump, and CREATE_ALWAYS replaces a
  // file already at the path.
  w.file = deviceCalls().CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (w.file == INVALID_HANDLE_VALUE) return false;
  GuardResult result = guardedCall(runMinidumpWriting, &w);
  // Must come before DeleteFileA: the file was opened without delete sharing, so it could not be
  // deleted while the handle is open.
  closeWritingHandles(w);
  if (result.faulted || result.value == 0) {
    DeleteFileA(path);
    return false;
  }
  return true;
}

// --- Kept and temporary dumps ------------------------------------------------------------

namespace {

constexpr char kKeptPrefix[] = "minidump_";
constexpr uint32_t kKeptNameLength = 28;  // minidump_YYYYMMDD_HHMMSS.dmp

// A name that createCrashMinidump gives kept dumps.
bool isKeptMinidumpName(const char* name) {
  if (textLength(name) != kKeptNameLength) return false;
  for (uint32_t i = 0; i < kKeptNameLength; ++i) {
    char c = name[i];
    bool ok;
    // The positions are 0-8 prefix, 9-16 date, 17 underscore, 18-23 time and 24-27 extension, 28
    // in all. Letters must match in case, and digits are not checked for being a real date.
    if (i < 9) {
      ok = c == kKeptPrefix[i];
    } else if (i == 17) {
      ok = c == '_';
    } else if (i >= 24) {
      ok = c == ".dmp"[i - 24];
    } else {
      ok = c >= '0' && c <= '9';
    }
    if (!ok) return false;
  }
  return true;
}

// The path is the caller's buffer. Each failing step after a name was put there empties it again,
// so the caller is not left with the name of a deleted file.
struct CrashMinidumpRequest {
  EXCEPTION_POINTERS* pointers;
  uint32_t kind;
  bool kept;
  char* path;
  uint32_t capacity;
};

// Builds the kept dump's path: documents folder, crash folder with every
// level made, file name by the local time. False when a part is missing or
// the whole does not fit.
bool buildKeptPath(const CrashRecord& record, char* path, uint32_t capacity) {
  const char* folder = crashSettings.crashFolder;
  if (record.documentsFolder[0] == 0 || folder[0] == 0) return false;
  uint32_t documents = uint32_t(textLengthBounded(record.documentsFolder, kCrashPathCapacity));
  uint32_t crash = uint32_t(textLengthBounded(folder, sizeof crashSettings.crashFolder));
  // The 1 is for the terminating zero: with 30 characters of documents folder and 12 of crash
  // folder, 30 + 12 + 28 + 1 = 71 bytes are needed. The 64-bit sum cannot wrap.
  if (uint64_t(documents) + crash + kKeptNameLength + 1 > capacity) return false;
  copyTextLimited(path, record.documentsFolder, int32_t(capacity), documents);
  copyTextLimited(path + documents, folder, int32_t(capacity - documents), crash);
  path[documents + crash] = 0;
  // Cuts the path at each separator of the crash folder in turn, so parents are made before
  // children: "/a/b/" makes the documents folder, then a, then b. The last level is made only when
  // the setting ends with a separator, and the file name is appended without adding one.
  for (uint32_t i = documents; i < documents + crash; ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      path[i] = 0;
      // An existing level answers with an error, which is fine.
      createDirectory(path);
      // Puts the separator back so that the next level sees the longer path; a backslash becomes a
      // slash here.
      path[i] = '/';
    }
  }
  uint32_t at = documents + crash;
  return formatKeptMinidumpName(CADateTime(localNowTicks()), path + at, capacity - at);
}

intptr_t runCreateCrashMinidump(void* context) {
  CrashMinidumpRequest& r = *static_cast<CrashMinidumpRequest*>(context);
  CrashRecord* record = getCrashRecord();
  if (record == nullptr) return 0;
  if (r.kept) {
    if (!buildKeptPath(*record, r.path, r.capacity)) {
      r.path[0] = 0;
      return 0;
    }
  } else {
    if (record->tempFolder[0] == 0) return 0;
    if (!findFreeTempName(record->tempFolder, r.path, r.capacity)) {
      r.path[0] = 0;
      return 0;
    }
  }
  if (!writeMinidump(r.path, r.kind, GetCurrentProcessId(), record->programPathW, r.pointers)) {
    r.path[0] = 0;
    return 0;
  }
  if (r.kept) {
    // The folder part of the path, up to and including its last separator.
    char folder[kCrashPathCapacity];
    uint32_t length = uint32_t(textLengthBounded(r.path, r.capacity));
    uint32_t cut = length;
    while (cut > 0 && r.path[cut - 1] != '/' && r.path[cut - 1] != '\\') --cut;
    // A folder part too long for the buffer only skips the pruning; the dump still counts as made.
    if (cut > 0 && cut < sizeof folder) {
      copyTextLimited(folder, r.path, sizeof folder, cut);
      folder[cut] = 0;
      // Reached only after the new dump was written, so a failed dump costs no older one.
      pruneKeptMinidumps(folder, kKeptMinidumpLimit);
    }
  }
  return 1;
}

}  // namespace

bool formatKeptMinidumpName(const CADateTime& t, char* name, uint32_t capacity) {
  if (name == nullptr || capacity == 0) return false;
  // Zero padding gives each field a fixed width, so names with four-digit years sort by text in
  // order of time, which pruneKeptMinidumps relies on. For example, 7 March 2024, 09:05:02 gives
  // minidump_20240307_090502.dmp.
  int32_t n = safeFormat(name, capacity, "minidump_%.4d%.2d%.2d_%.2d%.2d%.2d.dmp", t.year, t.month,
                         t.day, t.hour, t.minute, t.second);
  return n > 0 && uint32_t(n) < capacity;
}

uint32_t pruneKeptMinidumps(const char* folder, uint32_t limit) {
  if (folder == nullptr || folder[0] == 0) return 0;
  char pattern[kCrashPathCapacity];
  int32_t n = safeFormat(pattern, sizeof pattern, "%sminidump_*.dmp", folder);
  if (n <= 0 || uint32_t(n) >= sizeof pattern) return 0;
  uint32_t deleted = 0;
  // One oldest name per pass: no list to keep, and the folder holds only a
  // few dumps since every crash prunes it.
  for (;;) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return deleted;
    uint32_t count = 0;
    char oldest[MAX_PATH] = {};
    do {
      // In a do-while loop, continue goes to the condition, so the search still moves on to the
      // next file.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      // The wildcard also matches names such as minidump_old.dmp; these are neither counted nor
      // deleted.
      if (!isKeptMinidumpName(found.cFileName)) continue;
      ++count;
      if (oldest[0] == 0 || compareText(found.cFileName, oldest) < 0) {
        copyTextLimited(oldest, found.cFileName, sizeof oldest, kKeptNameLength + 1);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // Past this line count is at least 1, so oldest holds a name. With 12 dumps and a limit of 10,
    // two passes delete one each and the third returns 2.
    if (count <= limit) return deleted;
    char victim[kCrashPathCapacity];
    n = safeFormat(victim, sizeof victim, "%s%s", folder, oldest);
    // A failed deletion has to end the loop, because the next pass would choose the same file
    // again.
    if (n <= 0 || uint32_t(n) >= sizeof victim || !DeleteFileA(victim)) return deleted;
    ++deleted;
  }
}

bool createCrashMinidump(EXCEPTION_POINTERS* pointers, uint32_t kind, bool kept, char* path,
                         uint32_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  path[0] = 0;
  // An override is enough on its own, so dumps can be written where dbghelp offers no
  // MiniDumpWriteDump.
  if (!preloadMiniDumpApi() && writeFunctionOverride() == nullptr) return false;
  if (pointers == nullptr) return false;
  CrashMinidumpRequest request = {pointers, kind, kept, path, capacity};
  GuardResult result = guardedCall(runCreateCrashMinidump, &request);
  if (result.faulted) return true;
  return result.value != 0;
}

// --- The 5-bit code ----------------------------------------------------------------------

uint8_t fiveBitChar(uint32_t value) {
  if (value < 32) return uint8_t(kFiveBitAlphabet[value]);
  if (value == 254) return '=';
  return 255;
}

bool appendFiveBitChar(FiveBitOutput& output, char character) {
  // After this check at least 126 bytes remain even when the character and a line break are added.
  // The closing line of the dump text needs at most 116 with its terminator, so the reserve holds
  // it.
  if (output.text == nullptr || uint64_t(output.position) + 128 >= output.capacity) return false;
  output.text[output.position++] = character;
  // The position counts the line breaks as well: the first line has 80 characters, and later ones
  // 78, since the break moves the position from 80 to 82 and the next comes at 160.
  if (output.position % 80 == 0 && uint64_t(output.position) + 2 < output.capacity) {
    output.text[output.position++] = '\r';
    output.text[output.position++] = '\n';
  }
  return true;
}

bool encodeFiveBitText(const void* bytes, uint32_t count, FiveBitOutput& output) {
  if (bytes == nullptr || count == 0) return false;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  for (uint32_t at = 0; at < count; at += 5) {
    uint32_t n = count - at < 5 ? count - at : 5;
    uint64_t group = 0;
    for (uint32_t i = 0; i < n; ++i) group |= uint64_t(in[at + i]) << (8 * i);
    // Rounds the bits up to whole characters: one byte needs (8 + 4) / 5 = 2. The byte 0xFF gives
    // 31 and then 7, which is "Z9".
    uint32_t characters = (8 * n + 4) / 5;
    for (uint32_t c = 0; c < characters; ++c) {
      if (!appendFiveBitChar(output, char(fiveBitChar(uint32_t(group >> (5 * c)) & 31)))) {
        return false;
      }
    }
  }
  return true;
}

// --- The dump text -----------------------------------------------------------------------

namespace {

constexpr char kBeginMarker[] = "\r\n[Begin of crash minidump]\r\n";
constexpr char kEndMarker[] = "\r\n[End of crash minidump]\r\n";
constexpr uint32_t kReadSize = 21845;
// Twice the read size plus one; together the two areas take 65536 bytes of the record's scratch
// buffer.
constexpr uint32_t kCompressedSize = 43691;
static_assert(kReadSize + kCompressedSize <= kCrashScratchSize);

struct DumpTextJob {
  char* position;
  uint32_t room;
  HANDLE file;
  // Set once every block is read, compressed and encoded, and cleared again when the closing line
  // does not fit.
  bool complete;
};

void closeDumpFile(DumpTextJob& job) {
  if (job.file != INVALID_HANDLE_VALUE) CloseHandle(job.file);
  job.file = INVALID_HANDLE_VALUE;
}

intptr_t runAppendMinidumpText(void* context) {
  DumpTextJob& job = *static_cast<DumpTextJob*>(context);
  CrashRecord* record = getCrashRecord();
  if (record == nullptr || record->tempDumpPath[0] == 0) return 0;
  CAGzipWriter* gzip = record->gzipWriter.get();
  if (gzip == nullptr) return 0;
  job.file = deviceCalls().CreateFileA(record->tempDumpPath, FILE_READ_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       0, nullptr);
  if (job.file == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(job.file, nullptr);
  // A missing dump ends here too, since OPEN_ALWAYS creates an empty file for it.
  if (size == 0 || size == INVALID_FILE_SIZE) {
    closeDumpFile(job);
    return 0;
  }
  // At least 257 bytes leave 228 after the 29-character begin marker, of which the encoder holds
  // 128 in reserve.
  if (job.position == nullptr || job.room <= 256) {
    closeDumpFile(job);
    return 0;
  }
  job.position[0] = 0;
  int32_t marker = safeFormat(job.position, job.room, "%s", kBeginMarker);
  if (marker <= 0 || uint32_t(marker) >= job.room) {
    job.position[0] = 0;
    closeDumpFile(job);
    return 0;
  }

  FiveBitOutput out = {job.position + marker, job.room - uint32_t(marker), 0};
  uint8_t* readBuffer = record->scratch;
  uint8_t* compressed = record->scratch + kReadSize;
  uint32_t remaining = size;
  // Compressed bytes carried over to the next block, at most 4, kept at the front of the
  // compressed area.
  uint32_t pending = 0;
  uint32_t memberBytes = 0;
  uint32_t characters = 0;
  while (remaining > 0) {
    uint32_t want = remaining < kReadSize ? remaining : kReadSize;
    DWORD got = 0;
    // The size was taken once at the start, so a short read means that the dump cannot be
    // completed.
    if (!ReadFile(job.file, readBuffer, want, &got, nullptr) || got != want) break;
    bool finish = want == remaining;
    // Goes in as the free room behind the carried bytes and comes back as the number of bytes
    // written; no output counts as a failure.
    uint32_t produced = kCompressedSize - pending;
    if (gzip->write(compressed + pending, produced, readBuffer, want, finish) != 0 ||
        produced == 0) {
      break;
    }
    memberBytes += produced;
    pending += produced;
    // Only whole groups of 5 are encoded before the last block, because a short group is padded
    // and would break the code in mid-stream. With 1003 bytes pending, 1000 give 1600 characters
    // and 3 wait; in the last block those 3 give 5 more.
    uint32_t n = finish ? pending : pending - pending % 5;
    // The encoder answers false for a count of 0, so a block that leaves fewer than 5 bytes must
    // not reach it.
    if (n != 0 && !encodeFiveBitText(compressed, n, out)) break;
    // Same rounding as in encodeFiveBitText; line breaks are not counted.
    characters += (n / 5) * 8 + (8 * (n % 5) + 4) / 5;
    for (uint32_t i = n; i < pending; ++i) compressed[i - n] = compressed[i];
    pending -= n;
    remaining -= want;
  }
  // Each break leaves the loop before remaining is reduced, so zero proves that the last block was
  // encoded as well.
  job.complete = remaining == 0;
  closeDumpFile(job);
  if (out.position >= out.capacity) out.position = out.capacity - 1;
  out.text[out.position] = 0;
  if (job.complete) {
    // What the text carries, so that a reader can tell the dump's size from
    // the member's and from the text's.
    uint32_t left = out.capacity - out.position;
    int32_t n = safeFormat(out.text + out.position, left,
                           "\r\nMinidump: %u bytes, gzip member: %u bytes, code: %u characters%s",
                           unsigned(size), unsigned(memberBytes), unsigned(characters),
                           kEndMarker);
    if (n <= 0 || uint32_t(n) >= left) job.complete = false;
  }
  // Cuts the text back to where the report ended before, begin marker included, so no partial dump
  // stays in it.
  if (!job.complete) job.position[0] = 0;
  return job.complete ? 1 : 0;
}

// Terminates the text at the job's position, under a guard of its own: the
// fault that brought us here may have been the text itself.
intptr_t removeDumpText(void* context) {
  DumpTextJob& job = *static_cast<DumpTextJob*>(context);
  if (job.position != nullptr && job.room > 0) job.position[0] = 0;
  return 0;
}

}  // namespace

bool appendMinidumpText(char* position, uint32_t room) {
  DumpTextJob job = {position, room, INVALID_HANDLE_VALUE, false};
  GuardResult result = guardedCall(runAppendMinidumpText, &job);
  if (result.faulted) {
    // Closes the file only if the fault came before the guarded function did so itself; otherwise
    // the handle is already reset.
    closeDumpFile(job);
    if (!job.complete) guardedCall(removeDumpText, &job);
    return job.complete;
  }
  return result.value != 0;
}
