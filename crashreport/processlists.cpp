/*
 * Takes stock of the running process for a crash report: its threads, modules and heap blocks,
 * plus a few header fields of a mapped image. System functions are reached through one shared
 * object per API group, bound when the object is built, and the code checks isOk before calling
 * through it. Modules and heap blocks have a preferred source and a second one tried when the
 * first yields no entry; results go straight into the caller's buffer. preloadProcessListApis has
 * to run before a crash, since these objects are otherwise built on first use, possibly while
 * another thread is suspended.
 */
#include "crashreport/processlists.h"

#include <string.h>

#include "base/endian.h"
#include "crashreport/crashrecord.h"
#include "crashreport/guard.h"

// Toolhelp exports without a W suffix are the ANSI variants, which is why listModules can copy
// szExePath as plain chars. A UNICODE build would map the header's names to the wide types and no
// longer match these strings.
CToolHelpApi::CToolHelpApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(CreateToolhelp32Snapshot, "CreateToolhelp32Snapshot"),
                   entry(Heap32ListFirst, "Heap32ListFirst"),
                   entry(Heap32ListNext, "Heap32ListNext"),
                   entry(Heap32First, "Heap32First"),
                   entry(Heap32Next, "Heap32Next"),
                   entry(Thread32First, "Thread32First"),
                   entry(Thread32Next, "Thread32Next"),
                   entry(Module32First, "Module32First"),
                   entry(Module32Next, "Module32Next"),
                   entry(Process32First, "Process32First"),
                   entry(Process32Next, "Process32Next"));
}

CNTProcessApi::CNTProcessApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(GetProcessHeaps, "GetProcessHeaps"), entry(HeapLock, "HeapLock"),
                   entry(HeapUnlock, "HeapUnlock"), entry(HeapWalk, "HeapWalk"));
}

// Bound apart from the toolhelp group, so that a system without OpenThread still gets its threads
// listed, with ids but without registers.
CThreadApi::CThreadApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(OpenThread, "OpenThread"));
}

CPSApi::CPSApi() : CADllApi("psapi.dll") {
  ok = bindInOrder(entry(EnumProcessModules, "EnumProcessModules"),
                   entry(GetModuleBaseNameA, "GetModuleBaseNameA"),
                   entry(GetModuleFileNameExA, "GetModuleFileNameExA"),
                   entry(GetModuleFileNameExW, "GetModuleFileNameExW"),
                   entry(GetModuleInformation, "GetModuleInformation"));
}

CNTThreadInfoApi::CNTThreadInfoApi() : CADllApi("ntdll.dll") {
  ok = bindInOrder(entry(NtQueryInformationThread, "NtQueryInformationThread"));
}

namespace {

// Each Api type instantiates its own static, so the binding in the constructor runs once per type
// and later calls return the same object.
template <class Api>
const Api& processWideInstance() {
  static const Api api;
  return api;
}

// Copies a path of at most 259 characters and terminates it.
void copyPath(char (&destination)[260], const char* source) {
  // The scan stops at 259 characters, so a longer or unterminated source is cut there and index
  // 259 remains for the terminator. Bytes of destination behind the terminator keep what the
  // buffer held before.
  size_t length = strnlen(source, 259);
  memcpy(destination, source, length);
  destination[length] = 0;
}

}  // namespace

const CToolHelpApi& getToolHelpApi() { return processWideInstance<CToolHelpApi>(); }
const CNTProcessApi& getNtProcessApi() { return processWideInstance<CNTProcessApi>(); }
const CThreadApi& getThreadApi() { return processWideInstance<CThreadApi>(); }
const CPSApi& getPsApi() { return processWideInstance<CPSApi>(); }
const CNTThreadInfoApi& getNtThreadInfoApi() { return processWideInstance<CNTThreadInfoApi>(); }

// snapshotOtherThreads reaches getNtThreadInfoApi while its target is suspended. Building the
// instance at that point could wait for a loader lock the suspended thread holds, so a getter
// added for the crash path belongs in this list too.
void preloadProcessListApis() {
  getToolHelpApi();
  getNtProcessApi();
  getThreadApi();
  getPsApi();
  getNtThreadInfoApi();
}

namespace {

// THREAD_BASIC_INFORMATION, which the system headers leave out.
struct ThreadBasicInfo {
  NTSTATUS exitStatus;
  void* tebBaseAddress;
  CLIENT_ID clientId;
  ULONG_PTR affinityMask;
  LONG priority;
  LONG basePriority;
};

// Base and size of the thread's information block.
bool findThreadInformationBlock(const CONTEXT& context, HANDLE thread, uint32_t* base,
                                uint32_t* limit) {
  const CNTThreadInfoApi& ntdll = getNtThreadInfoApi();
  if (ntdll.isOk()) {
    ThreadBasicInfo information = {};
    // Status 0 is success. The thread environment block begins with its NT_TIB, so the address
    // serves as base and the size of NT_TIB as limit.
    if (ntdll.NtQueryInformationThread(thread, ThreadBasicInformation, &information,
                                       sizeof information, nullptr) == 0 &&
        information.tebBaseAddress != nullptr) {
      *base = uint32_t(uintptr_t(information.tebBaseAddress));
      *limit = sizeof(NT_TIB);
      return true;
    }
  }
  // The descriptor scatters the base over three fields: BaseLow 0xE000, BaseMid 0xFD and BaseHi
  // 0x7F combine to 0x7FFDE000.
  LDT_ENTRY entry;
  if (!GetThreadSelectorEntry(thread, context.SegFs, &entry)) return false;
  *base = uint32_t(entry.BaseLow) | uint32_t(entry.HighWord.Bytes.BaseMid) << 16 |
          uint32_t(entry.HighWord.Bytes.BaseHi) << 24;
  // The 20-bit limit names the last valid unit. Counted in bytes, 0xFFF therefore means 4096
  // bytes; counted in pages, 0xFFFFF becomes 0xFFFFF000, whereas adding one before the shift would
  // wrap to 0 in 32 bits.
  const uint32_t raw = uint32_t(entry.HighWord.Bits.LimitHi) << 16 | entry.LimitLow;
  *limit = entry.HighWord.Bits.Granularity ? raw << 12 : raw + 1;
  return true;
}

}  // namespace

bool readThreadStackInfo(const CONTEXT& context, HANDLE thread, StackInfo* out) {
  *out = StackInfo{};
  uint32_t base = 0, limit = 0;
  if (!findThreadInformationBlock(context, thread, &base, &limit)) return false;
  NT_TIB tib = {};
  SIZE_T read = 0;
  // A segment shorter than NT_TIB is read only as far as it reaches; the fields behind that stay
  // zero from the initialisation above.
  SIZE_T wanted = limit < sizeof tib ? limit : sizeof tib;
  // Reading the own process through the system turns an unmapped block into a failed call instead
  // of a second access violation.
  if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(uintptr_t(base)), &tib,
                         wanted, &read)) {
    return false;
  }
  out->stackBase = uintptr_t(tib.StackBase);
  out->stackLimit = uintptr_t(tib.StackLimit);
  // The stack grows downwards: with a base of 0x130000 and ESP at 0x12FF00, 0x100 bytes are in use
  // above ESP.
  out->bytesAboveEsp = out->stackBase - uint64_t(context.Esp);
  return true;
}

uint32_t snapshotOtherThreads(void* buffer, uint32_t size) {
  const CToolHelpApi& toolHelp = getToolHelpApi();
  if (!toolHelp.isOk() || buffer == nullptr) return 0;
  HANDLE snapshot = toolHelp.CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const CThreadApi& threads = getThreadApi();
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  unsigned char* records = static_cast<unsigned char*>(buffer);
  // Rounds down to whole records: 3000 bytes hold four of 749, and the last 4 bytes stay
  // untouched.
  const uint32_t capacity = size / sizeof(ThreadSnapshot);
  uint32_t used = 0;
  THREADENTRY32 thread;
  thread.dwSize = sizeof thread;
  for (BOOL more = toolHelp.Thread32First(snapshot, &thread); more && used < capacity;
       more = toolHelp.Thread32Next(snapshot, &thread)) {
    // A toolhelp thread snapshot covers the whole system whatever process id is passed, so foreign
    // threads have to be filtered out here.
    if (thread.th32OwnerProcessID != process) continue;
    ThreadSnapshot* record =
        reinterpret_cast<ThreadSnapshot*>(records + used * sizeof(ThreadSnapshot));
    memset(record, 0, sizeof(ThreadSnapshot));
    record->size = sizeof(ThreadSnapshot);
    record->threadId = thread.th32ThreadID;
    // Counted before the registers are tried, so a thread that cannot be opened, suspended or read
    // still appears, with hasContext 0 and a zero stack.
    ++used;
    if (thread.th32ThreadID == self || !threads.isOk()) continue;
    HANDLE handle = threads.OpenThread(0x1F03FF, FALSE, thread.th32ThreadID);
    if (handle == nullptr) continue;
    // The record's context is not aligned; the system wants an aligned one.
    CONTEXT context;
    memset(&context, 0, sizeof context);
    // The control group supplies Esp and the segment group SegFs, both of which
    // readThreadStackInfo may use. Register groups not requested remain zero.
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    // From here to ResumeThread the target may hold the heap or loader lock, so nothing in between
    // may allocate or load a library; this thread would wait for ever. ResumeThread also runs when
    // the context could not be read, but not after a failed suspend, which keeps the suspend count
    // balanced.
    if (SuspendThread(handle) != DWORD(-1)) {
      if (GetThreadContext(handle, &context)) {
        StackInfo stack;
        readThreadStackInfo(context, handle, &stack);
        record->hasContext = 1;
        memcpy(&record->context, &context, sizeof context);
        memcpy(&record->stack, &stack, sizeof stack);
      }
      ResumeThread(handle);
    }
    CloseHandle(handle);
  }
  CloseHandle(snapshot);
  return used * sizeof(ThreadSnapshot);
}

uint32_t listModules(ModuleListEntry* entries, uint32_t count) {
  if (entries == nullptr || count == 0) return 0;
  uint32_t filled = 0;
  const DWORD process = GetCurrentProcessId();
  const CToolHelpApi& toolHelp = getToolHelpApi();
  if (toolHelp.isOk()) {
    HANDLE snapshot = toolHelp.CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      MODULEENTRY32 module;
      module.dwSize = sizeof module;
      for (BOOL more = toolHelp.Module32First(snapshot, &module); more && filled < count;
           more = toolHelp.Module32Next(snapshot, &module)) {
        if (module.th32ProcessID != process) continue;
        ModuleListEntry& entry = entries[filled++];
        entry.base = uintptr_t(module.modBaseAddr);
        entry.size = module.modBaseSize;
        entry.handle = uint32_t(uintptr_t(module.hModule));
        copyPath(entry.path, module.szExePath);
      }
      CloseHandle(snapshot);
    }
  }
  // psapi is consulted only when toolhelp gave no entry at all; the two sources are never mixed,
  // so no module is listed twice.
  if (filled != 0) return filled;
  const CPSApi& psapi = getPsApi();
  if (!psapi.isOk()) return 0;
  // The handle list lies on the stack, apart from the entries it fills.
  HMODULE handles[256];
  DWORD needed = 0;
  HANDLE self = GetCurrentProcess();
  if (!psapi.EnumProcessModules(self, handles, sizeof handles, &needed)) return 0;
  // needed is the size of the full list, not of what was stored. With 300 modules it is 1200
  // bytes, and the count must be cut to the 256 handles actually present.
  uint32_t listed = needed / sizeof(HMODULE);
  if (listed > 256) listed = 256;
  for (uint32_t i = 0; i < listed && filled < count; ++i) {
    MODULEINFO info;
    char path[260];
    if (!psapi.GetModuleInformation(self, handles[i], &info, sizeof info)) continue;
    if (psapi.GetModuleFileNameExA(self, handles[i], path, 260) == 0) continue;
    // A name cut to the buffer's size may come back without a terminator.
    path[259] = 0;
    ModuleListEntry& entry = entries[filled++];
    entry.base = uintptr_t(info.lpBaseOfDll);
    entry.size = info.SizeOfImage;
    entry.handle = uint32_t(uintptr_t(handles[i]));
    copyPath(entry.path, path);
  }
  return filled;
}

namespace {

uint32_t walkHeaps(HeapBlockEntry* entries, uint32_t count) {
  const CNTProcessApi& api = getNtProcessApi();
  if (!api.isOk()) return 0;
  // The heap handles go into the tail of the entry buffer; entries are
  // written from the front and never reach the handles not yet walked.
  HANDLE* handles = reinterpret_cast<HANDLE*>(entries);
  const uint32_t handleRoom = count * (sizeof(HeapBlockEntry) / sizeof(HANDLE));
  // When the room is too small, GetProcessHeaps returns the number it would need. That case yields
  // 0 here, which sends listHeapBlocks on to toolhelp.
  DWORD heaps = api.GetProcessHeaps(handleRoom, handles);
  if (heaps == 0 || heaps > handleRoom) return 0;
  const uint32_t tail = handleRoom - heaps;
  // Source and target overlap once the handles take more than half the room, hence memmove rather
  // than memcpy.
  memmove(handles + tail, handles, heaps * sizeof(HANDLE));
  uint32_t filled = 0;
  bool first = true;
  for (uint32_t h = 0; h < heaps; ++h) {
    HANDLE heap = handles[tail + h];
    // The reporter's own heap holds the report being written, not the
    // program's data.
    if (heap == crashHeap) continue;
    // Entries may use the room of every handle already taken.
    const uint32_t limit = uint32_t(((tail + h + 1) * sizeof(HANDLE)) / sizeof(HeapBlockEntry));
    // With 4-byte handles and 16-byte entries, 100 entries have room for 400 handles. Six heaps
    // start at handle 394, so the first heap may fill 395 * 4 / 16 = 98 entries and the last one
    // all 100.
    const uint32_t usable = limit < count ? limit : count;
    if (!first) {
      if (filled >= usable) break;
      entries[filled++] = HeapBlockEntry{0, 0};
    }
    first = false;
    // The lock keeps other threads from changing the heap during the walk, and every path from
    // here passes HeapUnlock. The loop must not leave the function early.
    if (!api.HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY walk;
    // A null lpData makes HeapWalk start at the heap's first element; afterwards walk carries the
    // position and must not be altered.
    walk.lpData = nullptr;
    while (filled < usable && api.HeapWalk(heap, &walk)) {
      if (walk.wFlags & PROCESS_HEAP_UNCOMMITTED_RANGE) continue;
      if (!(walk.wFlags & PROCESS_HEAP_ENTRY_BUSY)) continue;
      if (walk.lpData == nullptr || walk.cbData == 0) continue;
      entries[filled++] = HeapBlockEntry{uintptr_t(walk.lpData), walk.cbData};
    }
    api.HeapUnlock(heap);
  }
  return filled;
}

uint32_t toolHelpHeaps(HeapBlockEntry* entries, uint32_t count) {
  const CToolHelpApi& api = getToolHelpApi();
  if (!api.isOk()) return 0;
  HANDLE snapshot = api.CreateToolhelp32Snapshot(TH32CS_SNAPHEAPLIST, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  uint32_t filled = 0;
  bool first = true;
  HEAPLIST32 list;
  list.dwSize = sizeof list;
  for (BOOL more = api.Heap32ListFirst(snapshot, &list); more && filled < count;
       more = api.Heap32ListNext(snapshot, &list)) {
    // Toolhelp's heap id is compared with the crash heap's handle, which applies the same
    // exclusion as in walkHeaps.
    if (list.th32ProcessID != process || list.th32HeapID == ULONG_PTR(crashHeap)) continue;
    if (!first) entries[filled++] = HeapBlockEntry{0, 0};
    first = false;
    HEAPENTRY32 block;
    memset(&block, 0, sizeof block);
    block.dwSize = sizeof block;
    // Heap32First takes the process and heap id instead of the snapshot; the position is then kept
    // in block, so block has to survive unchanged between calls.
    for (BOOL next = api.Heap32First(&block, process, list.th32HeapID); next && filled < count;
         next = api.Heap32Next(&block)) {
      if (block.th32ProcessID != process || (block.dwFlags & LF32_FREE)) continue;
      if (block.dwAddress == 0 || block.dwBlockSize == 0) continue;
      entries[filled++] = HeapBlockEntry{block.dwAddress, block.dwBlockSize};
    }
  }
  CloseHandle(snapshot);
  return filled;
}

}  // namespace

uint32_t listHeapBlocks(HeapBlockEntry* entries, uint32_t count) {
  if (entries == nullptr || count == 0) return 0;
  uint32_t filled = walkHeaps(entries, count);
  // Zero also results when no heap had a busy block. The failed walk may leave handles in the
  // buffer, so entries beyond the returned count mean nothing.
  if (filled != 0) return filled;
  return toolHelpHeaps(entries, count);
}

bool readImageHeaderInfo(const void* base, uint32_t mappedSize, ImageHeaderInfo* out) {
  *out = ImageHeaderInfo{};
  if (base == nullptr || mappedSize < 64) return false;
  const uint8_t* image = static_cast<const uint8_t*>(base);
  uint8_t dos[64];
  // A copy count below the requested size means part of the range was unreadable, so a damaged
  // image gives false instead of a fault.
  if (copyMemoryGuarded(dos, image, 64) != 64) return false;
  uint32_t ntOffset = readLe32(dos + 0x3C);
  // Signature (4) and file header (20).
  if (ntOffset > mappedSize || mappedSize - ntOffset < 24) return false;
  // The 48 extra bytes reach just far enough into the optional header for the two version words at
  // offsets 44 and 46.
  uint8_t nt[24 + 48];
  if (copyMemoryGuarded(nt, image + ntOffset, 24) != 24) return false;
  if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return false;
  out->timeDateStamp = readLe32(nt + 8);
  uint16_t optionalSize = readLe16(nt + 20);
  // A short or unreadable optional header is no failure: the time stamp stands and hasVersion
  // stays false.
  if (optionalSize >= 48 && mappedSize - ntOffset - 24 >= 48 &&
      copyMemoryGuarded(nt + 24, image + ntOffset + 24, 48) == 48) {
    out->hasVersion = true;
    out->majorImageVersion = readLe16(nt + 24 + 44);
    out->minorImageVersion = readLe16(nt + 24 + 46);
  }
  return true;
}
