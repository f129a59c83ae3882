// The crash report: a plain 8-bit text with CR LF line ends, written on the
// crashing thread into the crash record's report text. It tells the
// environment, memory, the exception, registers and stack of the crashing
// thread, the loaded modules, every other thread, heap blocks referenced
// from the stacks and the execution trace.
//
// Every writer appends at the end of the text that starts at `position`,
// with `room` bytes from there to the end of the buffer. A writer refuses
// (false) a null text or a room of 256 bytes or less, terminates the text at
// its position first and adds its lines one by one; a line that does not
// fit ends it with false, and what fitted of that line stays, always
// terminated within the room. Nothing here allocates from a heap; the
// lists use the crash record's scratch area.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "crashreport/processlists.h"

// The name of an exception code for the report, null for a code without
// one (a language exception, say).
const char* exceptionCodeName(uint32_t code);

// Writes the whole report from the start of text (size bytes). Each section
// runs when the one before it succeeded; a fault while writing ends the
// report with true, keeping what was written. False when a section ran out
// of room. Needs the crash record for its lists; without one only the
// sections that need none are written.
bool writeCrashReport(const EXCEPTION_POINTERS* pointers, char* text, uint32_t size);

// "[Environment information]": application, system and OS from the settings.
bool writeEnvironmentSection(char* position, uint32_t room);
// "[Memory usage information]": system memory, the process's virtual size
// against its address space, and allocation failures when there were any.
bool writeMemorySection(char* position, uint32_t room);
// "[Exception information]": code with its name, address, the access of an
// access violation and the settings' exception state.
bool writeExceptionSection(const EXCEPTION_RECORD* record, char* position, uint32_t room);
// "[Thread context information, TID=n]": the stack range when known; with a
// context, the registers, 64 bytes around EIP and the stack bytes from ESP
// (at most stackLimit, 128 when the stack is unknown).
bool writeThreadContextSection(uint32_t threadId, const CONTEXT* context,
                               const StackInfo& stack, uint32_t stackLimit, char* position,
                               uint32_t room);
// "[Loaded modules]": one line per module; left out when none is found.
bool writeLoadedModulesSection(char* position, uint32_t room);
// A thread context section for every thread but crashingThreadId; threads
// with registers add their stacks as heap-reference seeds.
bool writeOtherThreadsSection(uint32_t crashingThreadId, char* position, uint32_t room);
// "[Heap references]": heap blocks that values on the seeded stacks point
// into, two levels deep; left out when no heap block is found. True unless
// the header does not fit.
bool writeHeapReferencesSection(char* position, uint32_t room);
// "[Execution information]": the trace ring, newest first; left out when it
// is empty.
bool writeExecutionSection(char* position, uint32_t room);

// Rows of 16 bytes from bytes: indent blanks, the address, the bytes in
// hexadecimal and as characters (33-122, '?' for the rest). Stops with
// false before a row when less than 256 bytes of room are left. A fault
// while reading ends the dump with true; a row cut by it ends with what was
// read and its line end.
bool appendHexDump(const void* bytes, uint32_t length, uint32_t indent, char* position,
                   uint32_t room);

// The stack bytes to dump: the low 32 bits of bytesAboveEsp, at most limit;
// 128 when bytesAboveEsp is 0.
uint32_t stackBytesLimited(const StackInfo& stack, uint32_t limit);
