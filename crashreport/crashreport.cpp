/*
 * Writes the crash report as plain text into a buffer the caller owns, one section after another.
 * writeCrashReport prepares the floating-point unit and runs writeSections under a guard; each
 * section starts at the terminator of the text so far, and one that returns false for want of room
 * ends the report. The module list, the thread snapshots and the heap blocks overwrite each other
 * in the work record's scratch buffer, so one must be finished before the next begins. The
 * crashing thread's stack and then the other threads' stacks are noted as the ranges the
 * heap-reference section later starts from, so the order matters.
 */
#include "crashreport/crashreport.h"

#include <string.h>

#include "base/format.h"
#include "crashreport/crashrecord.h"
#include "crashreport/guard.h"

namespace {

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// Searched in this order; the first equal code gives the name.
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005, "Access violation"},
    {0xC00000FD, "Stack overflow"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000096, "Privileged instruction"},
    {0x80000002, "Datatype misalignment"},
    {0xC0000006, "In page IO error"},
    {0x80000004, "Single step exception"},
    {0x80000003, "Hardcoded breakpoint"},
    {0xC000008C, "Array bounds exceeded"},
    {0xC0000026, "Invalid disposition"},
    {0xC0000025, "Noncontinuable exception"},
    {0xC0000094, "Integer divide by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC000008D, "Floating-point denormal operand"},
    {0xC000008E, "Floating-point divide by zero"},
    {0xC000008F, "Floating-point inexact result"},
    {0xC0000090, "Floating-point invalid operation"},
    {0xC0000092, "Floating-point stack check"},
    {0xC0000091, "Floating-point overflow"},
    {0xC0000093, "Floating-point underflow"},
    {0x80000001, "Guard Page Exception"},
    {0xC0000008, "Invalid Handle Exception"},
    {kCrashPureVirtualCall, "Pure virtual function call"},
    {kCrashAllocationFailure, "New operator fails to allocate memory"},
    {kCrashInvalidArgument, "CRT detects an invalid argument"},
    {kCrashBufferOverrun, "CRT calls when buffer overrun is detected"},
    {kCrashAbortSignal, "Abnormal termination"},
    {kCrashInterruptSignal, "CTRL+C signal"},
    {kCrashTerminationSignal, "Termination request"},
    {kCrashFloatingPointSignal, "Floating-point error"},
    {kCrashIllegalInstructionSignal, "Illegal instruction"},
    {kCrashIllegalStorageAccess, "Illegal storage access"},
    {kCrashTerminate, "Unhandled C++ typed exception"},
    {kCrashUnexpected, "Unexpected exception"},
};

// A section needs more room than this to start, and appendHexDump needs at least this much for
// each row; its longest row takes 140 bytes with the terminator.
constexpr uint32_t kMinimumRoom = 256;

// The text a section appends to: its start, the room from there and the
// length written so far (the text is terminated at that length).
struct ReportText {
  char* start;
  uint32_t room;
  uint32_t length;
};

bool beginText(char* position, uint32_t room, ReportText* text) {
  // A refused section has written nothing, so the terminator of the text before it stays where it
  // was.
  if (position == nullptr || room <= kMinimumRoom) return false;
  position[0] = 0;
  *text = ReportText{position, room, 0};
  return true;
}

// One piece of a line through safeFormat at the end of the text. A piece
// that does not fit whole fails; safeFormat has then stored what fitted,
// terminated within the room.
template <typename... Args>
bool appendFormatted(ReportText& text, const char* format, Args... args) {
  uint32_t left = text.room - text.length;
  if (left == 0) return false;
  int32_t result = safeFormat(text.start + text.length, left, format, args...);
  // A piece fits only if its terminator fits too: with 10 bytes left, 9 characters pass and 10
  // fail. A result of 0 also fails, so pieces must not be empty. After a failure length stays, but
  // the cut piece remains in the buffer.
  if (result <= 0 || uint32_t(result) >= left) return false;
  text.length += uint32_t(result);
  return true;
}

bool appendText(ReportText& text, const char* piece) {
  return appendFormatted(text, "%s", piece);
}

// Where the next writer appends: the end of what is in text.
char* endOf(char* text) { return text + strlen(text); }

uint32_t low32(uint64_t value) { return uint32_t(value); }
uint32_t high32(uint64_t value) { return uint32_t(value >> 32); }

const char kHexDigits[] = "0123456789ABCDEF";

// Writes exactly the given number of digits, highest first, drops the bits above them and adds no
// terminator: 0x1234ABCD with 2 digits gives CD. Returns the place after the last digit.
char* putHex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

}  // namespace

const char* exceptionCodeName(uint32_t code) {
  for (const ExceptionName& entry : kExceptionNames) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The part of a stack to dump from ESP upwards: 300 known bytes under a limit of 512 give 300, and
// 5000 give 512. With no known extent, as in a zero-filled StackInfo, 128 is returned whatever the
// limit; the guarded reads then stop at memory that cannot be read.
uint32_t stackBytesLimited(const StackInfo& stack, uint32_t limit) {
  if (stack.bytesAboveEsp == 0) return 128;
  uint32_t bytes = low32(stack.bytesAboveEsp);
  return bytes < limit ? bytes : limit;
}

// ---------------------------------------------------------------------------
// Hex dump.

bool appendHexDump(const void* bytes, uint32_t length, uint32_t indent, char* position,
                   uint32_t room) {
  ReportText text;
  if (!beginText(position, room, &text)) return false;
  const uintptr_t start = uintptr_t(bytes);
  // Rounds up, so 40 bytes take 3 rows with 8 bytes in the last; a length of 0 gives no rows and
  // succeeds.
  const uint32_t rows = (length + 15) / 16;
  // The row buffer below reserves 64 places for the indent, so a larger one would overrun it.
  if (indent > 64) indent = 64;
  for (uint32_t row = 0; row < rows; ++row) {
    if (text.room - text.length < kMinimumRoom) return false;
    const uintptr_t address = start + row * 16;
    const uint32_t inRow = length - row * 16 < 16 ? length - row * 16 : 16;
    unsigned char data[16];
    const uint32_t read = copyMemoryGuarded(data, reinterpret_cast<const void*>(address), inRow);
    // indent, address, 16 groups, 16 characters, line end.
    char line[64 + 9 + 48 + 16 + 3];
    char* out = line;
    for (uint32_t i = 0; i < indent; ++i) *out++ = ' ';
    out = putHex(out, uint32_t(address), 8);
    *out++ = ' ';
    // A fully read row is padded to 16 columns so that the characters line up, even when it is the
    // short last one. A partly read row shows just the bytes it got and no characters.
    const uint32_t shown = read < inRow ? read : 16;
    for (uint32_t column = 0; column < shown; ++column) {
      if (column < inRow) {
        out = putHex(out, data[column], 2);
        *out++ = ' ';
      } else {
        for (int i = 0; i < 3; ++i) *out++ = ' ';
      }
    }
    if (read == inRow) {
      for (uint32_t column = 0; column < 16; ++column) {
        if (column >= inRow) {
          *out++ = ' ';
        } else {
          // Codes outside 0x21 to 0x7A, the space included, appear as a question mark, so that
          // control bytes cannot break the line.
          unsigned char byte = data[column];
          *out++ = byte >= 0x21 && byte <= 0x7A ? char(byte) : '?';
        }
      }
    }
    *out++ = '\r';
    *out++ = '\n';
    *out = 0;
    if (!appendText(text, line)) return false;
    // Memory that cannot be read ends the dump, not the report.
    if (read < inRow) return true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sections.

bool writeEnvironmentSection(char* position, uint32_t room) {
  ReportText text;
  if (!beginText(position, room, &text)) return false;
  // The settings' texts need not be terminated: at most their field is read.
  return appendText(text, "[Environment information]\r\n") &&
         appendFormatted(text, " Application: %.128s %.128s\r\n", crashSettings.applicationName,
                         crashSettings.versionText) &&
         appendFormatted(text, " System:      %.128s\r\n", crashSettings.systemDescription) &&
         appendFormatted(text, " OS:          %.128s\r\n", crashSettings.osName);
}

namespace {

// The process's virtual size: every region of its address space that is
// reserved or committed.
uint64_t processVirtualSize() {
  uint64_t total = 0;
  uintptr_t address = 0;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != 0) {
    if (region.State != MEM_FREE) total += region.RegionSize;
    uintptr_t next = uintptr_t(region.BaseAddress) + region.RegionSize;
    // Stops when the next address does not grow, as when the end of the topmost region wraps to 0;
    // the walk would otherwise start over.
    if (next <= address) break;
    address = next;
  }
  return total;
}

}  // namespace

bool writeMemorySection(char* position, uint32_t room) {
  ReportText text;
  if (!beginText(position, room, &text)) return false;
  if (!appendText(text, "[Memory usage information]\r\n")) return false;
  uint64_t totalPhys, availPhys, totalPageFile, availPageFile, totalVirtual;
  MEMORYSTATUSEX statusEx;
  memset(&statusEx, 0, sizeof statusEx);
  statusEx.dwLength = sizeof statusEx;
  CrashRecord* record = crashRecord;
  if (record != nullptr && record->memoryStatusExEntry != nullptr &&
      record->memoryStatusExEntry(&statusEx)) {
    totalPhys = statusEx.ullTotalPhys;
    availPhys = statusEx.ullAvailPhys;
    totalPageFile = statusEx.ullTotalPageFile;
    availPageFile = statusEx.ullAvailPageFile;
    totalVirtual = statusEx.ullTotalVirtual;
  } else {
    MEMORYSTATUS status;
    memset(&status, 0, sizeof status);
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    totalPhys = status.dwTotalPhys;
    availPhys = status.dwAvailPhys;
    totalPageFile = status.dwTotalPageFile;
    availPageFile = status.dwAvailPageFile;
    totalVirtual = status.dwTotalVirtual;
  }
  // The division comes before the cut to 32 bits: 8 GB is 8388608 KB and fits, while the byte
  // count would not.
  if (!appendFormatted(text, " System physical memory: Used: %dKB, Total %dKB\r\n",
                       low32((totalPhys - availPhys) / 1024), low32(totalPhys / 1024)) ||
      !appendFormatted(text, " System virtual memory:  Used: %dKB, Total %dKB\r\n",
                       low32((totalPageFile - availPageFile) / 1024),
                       low32(totalPageFile / 1024))) {
    return false;
  }
  // The process's own address space: what it has reserved or committed
  // against what it can have. (The working set would only tell what happens
  // to be in memory.)
  if (!appendFormatted(text, " Process virtual memory: Current %dKB, Maximum: %dKB\r\n",
                       low32(processVirtualSize() / 1024), low32(totalVirtual / 1024))) {
    return false;
  }
  if (record == nullptr || record->allocFailureCount == 0) return true;
  // The unsigned subtraction stays right when the tick count wraps: a failure at 0xFFFFFF00 seen
  // at 0x100 is 0x200, that is 512, ms old.
  return appendText(text, "[Memory allocation failures]\r\n") &&
         appendFormatted(text, " Total malloc failures: %d times, %dKB\r\n",
                         record->allocFailureCount, low32(record->allocFailureBytes / 1024)) &&
         appendFormatted(text, " Last failed malloc: %dKB, %d ms ago\r\n",
                         low32(record->lastFailedSize / 1024),
                         uint32_t(GetTickCount() - record->lastFailureTick));
}

bool writeExceptionSection(const EXCEPTION_RECORD* record, char* position, uint32_t room) {
  ReportText text;
  if (!beginText(position, room, &text)) return false;
  if (!appendText(text, "[Exception information]\r\n")) return false;
  if (record != nullptr) {
    const uint32_t code = record->ExceptionCode;
    if (!appendFormatted(text, " Exception Code:      0x%.8x", code)) return false;
    if (const char* name = exceptionCodeName(code)) {
      if (!appendFormatted(text, " (%s)", name)) return false;
    }
    if (!appendText(text, "\r\n") ||
        !appendFormatted(text, " Exception Address:   0x%.8x\r\n",
                         uint32_t(uintptr_t(record->ExceptionAddress)))) {
      return false;
    }
    // The two parameters hold the kind of access and the address; entries beyond NumberParameters
    // have no meaning.
    if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
      // 0 read, 8 execution (data execution prevention), anything else write.
      ULONG_PTR access = record->ExceptionInformation[0];
      const char* operation = access == 0 ? "Read from" : access == 8 ? "Execute at" : "Write to";
      if (!appendFormatted(text, " Exception Operation: %s address 0x%.8x\r\n", operation,
                           uint32_t(record->ExceptionInformation[1]))) {
        return false;
      }
    }
  }
  return appendFormatted(text, " Exception State: 0x%.8x\r\n", crashSettings.exceptionState);
}

// Writes the block of one thread, the crashing one or another. Without a context just the heading
// and, when known, the stack bounds are written, and that counts as success.
bool writeThreadContextSection(uint32_t threadId, const CONTEXT* context,
                               const StackInfo& stack, uint32_t stackLimit, char* position,
                               uint32_t room) {
  ReportText text;
  if (!beginText(position, room, &text)) return false;
  if (!appendFormatted(text, "[Thread context information, TID=%d]\r\n", threadId)) return false;
  if (stack.stackBase != 0 &&
      !appendFormatted(text, " Stack Base=%.8x  Stack Limit=%.8x\r\n", low32(stack.stackBase),
                       low32(stack.stackLimit))) {
    return false;
  }
  if (context == nullptr) return true;
  const CONTEXT& c = *context;
  if (!appendText(text, " [Registers]\r\n") ||
      !appendFormatted(text, "  EAX=%.8x EBX=%.8x ECX=%.8x EDX=%.8x ESI=%.8x EDI=%.8x\r\n",
                       c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi) ||
      !appendFormatted(text, "  EIP=%.8x ESP=%.8x EBP=%.8x EFlags=%.8x\r\n", c.Eip, c.Esp,
                       c.Ebp, c.EFlags) ||
      !appendFormatted(text, "  CS=%.8x  SS=%.8x  DS=%.8x  ES=%.8x  FS=%.8x  GS=%.8x\r\n",
                       c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs) ||
      !appendText(text, " [Bytes at CS:EIP]\r\n")) {
    return false;
  }
  // Starts 32 bytes before EIP, so the third row begins at the instruction itself. After a call
  // through a null pointer EIP is 0 and the start wraps to 0xFFFFFFE0; when that row cannot be
  // read, the dump ends there and the section goes on.
  if (!appendHexDump(reinterpret_cast<const void*>(uintptr_t(c.Eip - 32)), 64, 2,
                     text.start + text.length, text.room - text.length)) {
    return false;
  }
  // The dump counts its own length, so this one is caught up by measuring what was added;
  // otherwise the next line would overwrite the dump.
  text.length += uint32_t(strlen(text.start + text.length));
  if (!appendText(text, " [Bytes at SS:ESP]\r\n")) return false;
  return appendHexDump(reinterpret_cast<const void*>(uintptr_t(c.Esp)),
                       stackBytesLimited(stack, stackLimit), 2, text.start + text.length,
                       text.room - text.length);
}

namespace {

// The sections that read lists run under a guard of their own: a fault
// inside ends the section with true.
struct SectionCall {
  char* position;
  uint32_t room;
  uint32_t crashingThreadId;
};

// Returns 0 only when room runs out; a missing record or an empty list is success without a module
// line, so the report goes on.
intptr_t loadedModulesSection(void* context) {
  SectionCall* call = static_cast<SectionCall*>(context);
  ReportText text;
  if (!beginText(call->position, call->room, &text)) return 0;
  CrashRecord* record = crashRecord;
  if (record == nullptr) return 1;
  ModuleListEntry* modules = reinterpret_cast<ModuleListEntry*>(record->scratch);
  const uint32_t count = listModules(modules, kCrashScratchSize / sizeof(ModuleListEntry));
  if (count == 0) return 1;
  if (!appendText(text, "[Loaded modules]\r\n")) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ModuleListEntry& m = modules[i];
    // The end is printed inclusive: base 0x400000 with size 0x1000 gives 0x400FFF.
    const uint64_t last = m.base + m.size - 1;
    if (!appendFormatted(text, "  %.8x%.8x - %.8x%.8x %s\r\n", high32(m.base), low32(m.base),
                         high32(last), low32(last), m.path)) {
      return 0;
    }
  }
  return 1;
}

intptr_t otherThreadsSection(void* context) {
  SectionCall* call = static_cast<SectionCall*>(context);
  ReportText text;
  if (!beginText(call->position, call->room, &text)) return 0;
  CrashRecord* record = crashRecord;
  if (record == nullptr) return 1;
  const uint32_t used = snapshotOtherThreads(record->scratch, kCrashScratchSize);
  uint32_t offset = 0;
  while (offset + sizeof(ThreadSnapshot) <= used) {
    const ThreadSnapshot* snapshot =
        reinterpret_cast<const ThreadSnapshot*>(record->scratch + offset);
    const uint32_t size = snapshot->size;
    // A size below the record's own cannot lead to a next record, and 0 would keep the loop here
    // for ever.
    if (size < sizeof(ThreadSnapshot)) break;
    offset += size;
    if (snapshot->threadId == call->crashingThreadId) continue;
    // The records are packed: copy context and stack out before use.
    CONTEXT threadContext;
    StackInfo stack;
    memcpy(&threadContext, &snapshot->context, sizeof threadContext);
    memcpy(&stack, &snapshot->stack, sizeof stack);
    const bool hasContext = snapshot->hasContext != 0;
    // writeThreadContextSection keeps its own length and text.length stays 0 here, so both the
    // place and the room are measured afresh from the buffer.
    if (!writeThreadContextSection(snapshot->threadId, hasContext ? &threadContext : nullptr,
                                   stack, 512, endOf(text.start),
                                   text.room - uint32_t(strlen(text.start)))) {
      return 0;
    }
    // Added behind the seed writeSections may have put first. The range has to be copied out now,
    // since the heap-reference section reuses scratch for its block list.
    if (hasContext && record->heapSeedCount < kHeapSeedCapacity) {
      record->heapSeeds[record->heapSeedCount++] =
          HeapReferenceSeed{threadContext.Esp, stackBytesLimited(stack, 512)};
    }
  }
  return 1;
}

// The heap block list of the references dump.
struct HeapBlocks {
  HeapBlockEntry* entries;
  uint32_t count;
  uint32_t capacity;
};

constexpr uint32_t kHeapBlockCapacity = kCrashScratchSize / sizeof(HeapBlockEntry);

// Reads the range as 32-bit words and treats each that points into a listed heap block as a
// pointer: up to 128 bytes from there are dumped and then searched the same way. depth runs from 0
// to 2, so the dump follows at most three pointers in a row from a seed. Returns false only when
// the room runs out.
bool dumpHeapReferences(ReportText& text, HeapBlocks& blocks, uintptr_t from, uint32_t length,
                        uint32_t depth) {
  // Rounded up to a multiple of 4: 0x1002 starts at 0x1004. The loop's second test stops a range
  // that wraps round the end of the address space.
  uintptr_t cursor = (from + 3) & ~uintptr_t(3);
  const uintptr_t end = from + length;
  for (; cursor + 4 <= end && cursor >= from; cursor += 4) {
    uint32_t value;
    if (copyMemoryGuarded(&value, reinterpret_cast<const void*>(cursor), 4) != 4) return true;
    HeapBlockEntry* block = nullptr;
    for (uint32_t i = 0; i < blocks.count; ++i) {
      HeapBlockEntry& candidate = blocks.entries[i];
      // Used-up entries are passed over, and so are blocks from 4 GB up, which no 32-bit word can
      // point to.
      if (candidate.size == 0 || candidate.address >= 0x100000000ull) continue;
      if (candidate.address <= value && value < candidate.address + candidate.size) {
        block = &candidate;
        break;
      }
    }
    if (block == nullptr) continue;
    const uint64_t blockEnd = block->address + block->size;
    const uint32_t n = blockEnd - value < 128 ? uint32_t(blockEnd - value) : 128;
    if (!appendFormatted(text, "  [Heap@%.8x%.8x]\r\n", 0u, value)) return false;
    if (!appendHexDump(reinterpret_cast<const void*>(uintptr_t(value)), n, 4,
                       text.start + text.length, text.room - text.length)) {
      return false;
    }
    text.length += uint32_t(strlen(text.start + text.length));
    // No byte is dumped twice: [value, value + n) leaves the block.
    const uint64_t afterStart = uint64_t(value) + n;
    const uint64_t afterSize = blockEnd - afterStart;
    // Taking out what was dumped also ends cycles of pointers. In a block at 0x1000 of 0x200
    // bytes, value 0x1100 dumps 0x80 bytes: the entry keeps 0x1000 to 0x1100 and a new one covers
    // 0x1180 to 0x1200. With the list full the tail is dropped and is not found again.
    if (value > block->address) {
      block->size = value - block->address;
      if (afterSize != 0 && blocks.count < blocks.capacity) {
        blocks.entries[blocks.count++] = HeapBlockEntry{afterStart, afterSize};
      }
    } else if (afterSize != 0) {
      *block = HeapBlockEntry{afterStart, afterSize};
    } else {
      *block = HeapBlockEntry{0, 0};
    }
    if (depth < 2 && !dumpHeapReferences(text, blocks, value, n, depth + 1)) return false;
  }
  return true;
}

intptr_t heapReferencesSection(void* context) {
  SectionCall* call = static_cast<SectionCall*>(context);
  // Capped at 128 KB so that a heap full of pointers does not use up the whole buffer before the
  // execution section.
  const uint32_t room = call->room < 0x20000 ? call->room : 0x20000;
  ReportText text;
  if (!beginText(call->position, room, &text)) return 0;
  CrashRecord* record = crashRecord;
  if (record == nullptr) return 1;
  HeapBlocks blocks = {reinterpret_cast<HeapBlockEntry*>(record->scratch), 0, kHeapBlockCapacity};
  blocks.count = listHeapBlocks(blocks.entries, kHeapBlockCapacity);
  if (blocks.count == 0) return 1;
  if (!appendText(text, "[Heap references]\r\n")) return 0;
  for (uint32_t i = 0; i < record->heapSeedCount && i < kHeapSeedCapacity; ++i) {
    const HeapReferenceSeed seed = record->heapSeeds[i];
    // Running out of room ends just this section, not the report, so the result is still 1.
    if (!dumpHeapReferences(text, blocks, uintptr_t(seed.address), low32(seed.length), 0)) break;
  }
  return 1;
}

intptr_t executionSection(void* context) {
  SectionCall* call = static_cast<SectionCall*>(context);
  ReportText text;
  if (!beginText(call->position, call->room, &text)) return 0;
  CrashRecord* record = crashRecord;
  if (record == nullptr || record->traceCount == 0) return 1;
  if (!appendText(text, "[Execution information]\r\n")) return 0;
  const uint32_t traces = record->traceCount < kTraceRingSize ? record->traceCount
                                                              : kTraceRingSize;
  // Newest first: with traceStart 5 and a full ring, k starts at 2047 and (5 + 2047) & 2047 is 4,
  // the slot written last.
  for (uint32_t k = traces; k-- > 0;) {
    const TraceRecord& trace = record->traceRing[(record->traceStart + k) & (kTraceRingSize - 1)];
    if (!appendFormatted(text, " TID%d: %s", trace.threadId,
                         trace.text != nullptr ? trace.text : "")) {
      return 0;
    }
    const uint32_t count = trace.count < 16 ? trace.count : 16;
    for (uint32_t v = 0; v < count; ++v) {
      const char separator = v == 0 ? '(' : ',';
      const uint64_t value = trace.values[v];
      // Behind a high half the low half is padded to 8 digits: 0x100000002 prints as 100000002,
      // where unpadded halves would read 12.
      bool ok = high32(value) != 0
                    ? appendFormatted(text, "%c%X%.8X", separator, high32(value), low32(value))
                    : appendFormatted(text, "%c%X", separator, low32(value));
      if (!ok) return 0;
    }
    if (!appendText(text, count != 0 ? ")\r\n" : "\r\n")) return 0;
  }
  return 1;
}

// A fault counts as success: what the section wrote before it stays, and the following sections
// append after it. Only a section that returned 0 stops the report.
bool runGuardedSection(GuardedFunction section, char* position, uint32_t room,
                       uint32_t crashingThreadId) {
  SectionCall call = {position, room, crashingThreadId};
  GuardResult result = guardedCall(section, &call);
  return result.faulted || result.value != 0;
}

}  // namespace

bool writeLoadedModulesSection(char* position, uint32_t room) {
  return runGuardedSection(loadedModulesSection, position, room, 0);
}

bool writeOtherThreadsSection(uint32_t crashingThreadId, char* position, uint32_t room) {
  return runGuardedSection(otherThreadsSection, position, room, crashingThreadId);
}

bool writeHeapReferencesSection(char* position, uint32_t room) {
  return runGuardedSection(heapReferencesSection, position, room, 0);
}

bool writeExecutionSection(char* position, uint32_t room) {
  return runGuardedSection(executionSection, position, room, 0);
}

// ---------------------------------------------------------------------------
// The whole report.

namespace {

struct ReportCall {
  const EXCEPTION_POINTERS* pointers;
  char* text;
  uint32_t size;
};

// Measured from the text itself, because the sections report no length. The terminator's byte
// counts as room, since the next section begins by overwriting it.
uint32_t roomAfter(const ReportCall& call) { return call.size - uint32_t(strlen(call.text)); }

intptr_t writeSections(void* context) {
  ReportCall& call = *static_cast<ReportCall*>(context);
  const EXCEPTION_POINTERS* pointers = call.pointers;
  const EXCEPTION_RECORD* exception = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  const CONTEXT* threadContext = pointers != nullptr ? pointers->ContextRecord : nullptr;
  if (!writeEnvironmentSection(call.text, call.size)) return 0;
  if (!writeMemorySection(endOf(call.text), roomAfter(call))) return 0;
  if (!writeExceptionSection(exception, endOf(call.text), roomAfter(call))) return 0;
  StackInfo stack = {};
  if (threadContext != nullptr) readThreadStackInfo(*threadContext, GetCurrentThread(), &stack);
  CrashRecord* record = crashRecord;
  if (record != nullptr && threadContext != nullptr) {
    // Sets the count afresh, so seeds of an earlier report are dropped; it must come before
    // writeOtherThreadsSection, which appends its own.
    record->heapSeeds[0] = HeapReferenceSeed{threadContext->Esp, stackBytesLimited(stack, 1024)};
    record->heapSeedCount = 1;
  }
  if (!writeThreadContextSection(GetCurrentThreadId(), threadContext, stack, 1024,
                                 endOf(call.text), roomAfter(call)) ||
      !writeLoadedModulesSection(endOf(call.text), roomAfter(call)) ||
      !writeOtherThreadsSection(GetCurrentThreadId(), endOf(call.text), roomAfter(call)) ||
      !writeHeapReferencesSection(endOf(call.text), roomAfter(call)) ||
      !writeExecutionSection(endOf(call.text), roomAfter(call))) {
    return 0;
  }
  return 1;
}

}  // namespace

// True also when a fault cut the report short; false for a null buffer or when a section ran out
// of room.
bool writeCrashReport(const EXCEPTION_POINTERS* pointers, char* text, uint32_t size) {
  if (text == nullptr) return false;
  // After an unmasked x87 fault the exception is still pending and the next
  // waiting floating-point instruction (the runtime's formatting has some)
  // would raise it again inside the report. The fault's state is in the
  // context already: clear it and mask every x87 exception while writing.
  uint16_t control;
  asm volatile("fnstcw %0" : "=m"(control));
  // The low six bits are the exception masks: 0x0272 becomes 0x027F, while precision and rounding
  // stay as they were.
  const uint16_t masked = control | 0x3F;
  // The pending exception is cleared first, with the non-waiting fnclex, because fldcw itself
  // waits and would raise it.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
  ReportCall call = {pointers, text, size};
  GuardResult result = guardedCall(writeSections, &call);
  asm volatile("fldcw %0" : : "m"(control));
  return result.faulted || result.value != 0;
}
