// Minidumps of the crashing process and their text form in the report.
//
// On a crash the filter writes up to two dumps through dbghelp's
// MiniDumpWriteDump: one kept in the crash folder below the user's
// documents folder, and a temporary one whose gzip member is appended to
// the report in a 5-bit character code, so that a report pasted into any
// mail carries the dump. Nothing here allocates from the process heap: the
// gzip writer and the buffers are the crash record's, made at install.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <stdint.h>

#include "base/datetime.h"
#include "platform/dllapi.h"

// The signature of MiniDumpWriteDump.
using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// dbghelp.dll's MiniDumpWriteDump, bound at run time.
class CZMiniDumpApi : public CADllApi {
 public:
  CZMiniDumpApi();
  MiniDumpWriteDumpFunction MiniDumpWriteDump = nullptr;
};

// The process-wide instance, built on first use and destroyed at exit.
const CZMiniDumpApi& getMiniDumpApi();
// Builds the instance if needed (at install, so that dbghelp is not loaded
// at crash time); true when MiniDumpWriteDump is bound.
bool preloadMiniDumpApi();

// The function the dumps are written with: dbghelp's, unless a test put
// its own in place. Tests only; null restores dbghelp's. Returns the one in
// force before.
MiniDumpWriteDumpFunction setMiniDumpWriteFunction(MiniDumpWriteDumpFunction function);

// Dump kinds (tempDumpKind, keptDumpKind) and the MINIDUMP_TYPE each asks
// for: 2 scans memory with indirectly referenced memory (0x50), 4 data
// segments, handles, unloaded modules and private read-write memory
// (0x225), 8 full memory, handles and unloaded modules (0x26); any other
// kind a normal dump (0).
MINIDUMP_TYPE minidumpTypeOfKind(uint32_t kind);
// Whether dumps of the kind go through minidumpCallback: all but kind 8.
bool minidumpKindUsesCallback(uint32_t kind);

// What minidumpCallback is given.
struct MinidumpCallbackParam {
  uint32_t kind;
  const wchar_t* programPath;  // the program's full path
};

// The dump callback. Kind 2 leaves out modules that no memory refers to;
// kind 4 keeps data segments only of the program's own module and of
// ntdll.dll. Threads and the include questions are answered yes (for the
// include questions: with a kind of 2 or more); FALSE for anything else and
// when any pointer is null.
BOOL CALLBACK minidumpCallback(void* param, const PMINIDUMP_CALLBACK_INPUT input,
                               PMINIDUMP_CALLBACK_OUTPUT output);

// Whether the module's file name is the program's (compared without case)
// or "ntdll.dll"; false when either is null.
bool isOwnOrNtdllModule(const wchar_t* modulePath, const wchar_t* programPath);
// The text after the last '\\' or '/', the whole text when it has neither;
// null for null.
const wchar_t* fileNamePart(const wchar_t* path);

// Writes a dump of the process pid (with GetCurrentProcess for this one,
// else opened for query and read) into a new file at path. Exception
// pointers are used only for this process. A failed dump deletes its file.
// A fault inside the writing is caught here: the file is closed and deleted,
// so no part of the process's memory is left on disk, and the answer is
// false.
bool writeMinidump(const char* path, uint32_t kind, DWORD pid, const wchar_t* programPath,
                   EXCEPTION_POINTERS* pointers);

// How many kept dumps the crash folder holds at most: after a new one the
// oldest (by the date and time in their names) are deleted.
inline constexpr uint32_t kKeptMinidumpLimit = 10;

// Writes a dump of this process for the crash described by pointers, of
// the given kind, and puts its path into path (capacity bytes):
//  - kept: in the crash folder (crashSettings.crashFolder) below the
//    documents folder of the crash record, every missing folder made, named
//    minidump_YYYYMMDD_HHMMSS.dmp by the local time; the folder keeps the
//    newest kKeptMinidumpLimit such dumps;
//  - temporary: under a free temporary name in the record's temporary folder.
// False, with an empty path, when there is no path buffer, no
// MiniDumpWriteDump, no pointers, no folder or the dump failed. A fault
// outside the writing itself answers true (the path names whatever exists).
bool createCrashMinidump(EXCEPTION_POINTERS* pointers, uint32_t kind, bool kept, char* path,
                         uint32_t capacity);

// Writes the kept dump's file name for a local time into name (capacity
// bytes): "minidump_%.4d%.2d%.2d_%.2d%.2d%.2d.dmp" with year, month, day,
// hour, minute and second. False when it does not fit.
bool formatKeptMinidumpName(const CADateTime& localTime, char* name, uint32_t capacity);

// Deletes the oldest minidump_YYYYMMDD_HHMMSS.dmp files of folder (ending
// with a separator) until at most limit are left; other files stay.
// Returns how many were deleted.
uint32_t pruneKeptMinidumps(const char* folder, uint32_t limit);

// Appends the temporary dump (crash record's tempDumpPath) to the report
// text at position, which has room bytes: the begin marker, the 5-bit code
// of its gzip member in lines, a line that counts the dump's bytes, the
// member's bytes and the code characters, and the end marker. True when the
// whole dump was appended; otherwise nothing stays (the text is terminated
// at position again). A fault inside closes the dump file first.
bool appendMinidumpText(char* position, uint32_t room);

// The 5-bit text code.

// Where the code characters go: the text, its capacity in bytes and the
// position of the next character.
struct FiveBitOutput {
  char* text;
  uint32_t capacity;
  uint32_t position;
};

// The 32 characters of the code, value 0 first: '1'-'4', '6'-'9', then the
// capital letters without 'O' and 'S'.
inline constexpr char kFiveBitAlphabet[] = "12346789ABCDEFGHIJKLMNPQRTUVWXYZ";

// Every 5 bytes (a 40-bit little-endian number) give 8 characters, the
// least significant 5 bits first; a final group of 1 to 4 bytes, padded with
// zeros, gives 2, 4, 5 or 7. Before each character the output must have a
// text and room beyond a reserve of 128 bytes (position + 128 < capacity),
// else the answer is false with the characters so far written; after each
// character whose position becomes a multiple of 80, a carriage return and
// a line feed follow when they fit. False also for null bytes or a count
// of 0.
bool encodeFiveBitText(const void* bytes, uint32_t count, FiveBitOutput& output);

// One character of the code: value 0-31 its character, 254 '=', any other
// value 255.
uint8_t fiveBitChar(uint32_t value);
// Appends one character with the stop and line-break rules of
// encodeFiveBitText.
bool appendFiveBitChar(FiveBitOutput& output, char character);
