// What the crash report lists about the own process: threads with their
// registers and stacks, loaded modules and heap blocks, and the system
// functions, bound at run time, that enumerate them.
//
// Every list is written into a caller's buffer (the crash record's scratch
// area on the crash path); nothing here allocates from a heap.
#pragma once

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdint.h>

#include "platform/dllapi.h"

// A thread's stack: base (highest address), limit (lowest committed
// address) and the bytes from ESP up to the base. All zero when unknown.
struct StackInfo {
  uint64_t stackBase;
  uint64_t stackLimit;
  uint64_t bytesAboveEsp;
};

// One thread as snapshotOtherThreads records it; the records lie one after
// another without gaps, so their fields are not aligned: copy the context
// out before using it.
#pragma pack(push, 1)
struct ThreadSnapshot {
  uint32_t size;  // always sizeof(ThreadSnapshot)
  uint32_t threadId;
  StackInfo stack;
  uint8_t hasContext;
  CONTEXT context;
};
#pragma pack(pop)
static_assert(sizeof(CONTEXT) == 716);
static_assert(sizeof(ThreadSnapshot) == 749);

struct ModuleListEntry {
  uint64_t base;
  uint64_t size;
  uint32_t handle;
  char path[260];
};
static_assert(sizeof(ModuleListEntry) == 280);

// A busy heap block; an all-zero entry separates the blocks of two heaps.
struct HeapBlockEntry {
  uint64_t address;
  uint64_t size;
};

// kernel32 toolhelp functions; usable with all eleven.
class CToolHelpApi : public CADllApi {
 public:
  CToolHelpApi();
  HANDLE(WINAPI* CreateToolhelp32Snapshot)(DWORD, DWORD) = nullptr;
  BOOL(WINAPI* Heap32ListFirst)(HANDLE, LPHEAPLIST32) = nullptr;
  BOOL(WINAPI* Heap32ListNext)(HANDLE, LPHEAPLIST32) = nullptr;
  BOOL(WINAPI* Heap32First)(LPHEAPENTRY32, DWORD, ULONG_PTR) = nullptr;
  BOOL(WINAPI* Heap32Next)(LPHEAPENTRY32) = nullptr;
  BOOL(WINAPI* Thread32First)(HANDLE, LPTHREADENTRY32) = nullptr;
  BOOL(WINAPI* Thread32Next)(HANDLE, LPTHREADENTRY32) = nullptr;
  BOOL(WINAPI* Module32First)(HANDLE, LPMODULEENTRY32) = nullptr;
  BOOL(WINAPI* Module32Next)(HANDLE, LPMODULEENTRY32) = nullptr;
  BOOL(WINAPI* Process32First)(HANDLE, LPPROCESSENTRY32) = nullptr;
  BOOL(WINAPI* Process32Next)(HANDLE, LPPROCESSENTRY32) = nullptr;
};

// kernel32 heap walking of the NT line; usable with all four.
class CNTProcessApi : public CADllApi {
 public:
  CNTProcessApi();
  DWORD(WINAPI* GetProcessHeaps)(DWORD, PHANDLE) = nullptr;
  BOOL(WINAPI* HeapLock)(HANDLE) = nullptr;
  BOOL(WINAPI* HeapUnlock)(HANDLE) = nullptr;
  BOOL(WINAPI* HeapWalk)(HANDLE, LPPROCESS_HEAP_ENTRY) = nullptr;
};

// kernel32 OpenThread.
class CThreadApi : public CADllApi {
 public:
  CThreadApi();
  HANDLE(WINAPI* OpenThread)(DWORD, BOOL, DWORD) = nullptr;
};

// psapi module functions; usable with all five.
class CPSApi : public CADllApi {
 public:
  CPSApi();
  BOOL(WINAPI* EnumProcessModules)(HANDLE, HMODULE*, DWORD, LPDWORD) = nullptr;
  DWORD(WINAPI* GetModuleBaseNameA)(HANDLE, HMODULE, LPSTR, DWORD) = nullptr;
  DWORD(WINAPI* GetModuleFileNameExA)(HANDLE, HMODULE, LPSTR, DWORD) = nullptr;
  DWORD(WINAPI* GetModuleFileNameExW)(HANDLE, HMODULE, LPWSTR, DWORD) = nullptr;
  BOOL(WINAPI* GetModuleInformation)(HANDLE, HMODULE, LPMODULEINFO, DWORD) = nullptr;
};

// ntdll NtQueryInformationThread, for the information block of a thread.
class CNTThreadInfoApi : public CADllApi {
 public:
  CNTThreadInfoApi();
  NTSTATUS(NTAPI* NtQueryInformationThread)(HANDLE, THREADINFOCLASS, PVOID, ULONG,
                                            PULONG) = nullptr;
};

// Process-wide instances, built on first use and destroyed at exit. The
// crash reporter builds them at installation (preloadProcessListApis), so
// that the crash path loads no library.
const CToolHelpApi& getToolHelpApi();
const CNTProcessApi& getNtProcessApi();
const CThreadApi& getThreadApi();
const CPSApi& getPsApi();
const CNTThreadInfoApi& getNtThreadInfoApi();
void preloadProcessListApis();

// The stack of thread from its information block; ESP of context gives
// bytesAboveEsp. The block is found through the thread's basic information
// where ntdll offers it, else through the fs selector of context (Wine
// answers the selector of any thread with the calling thread's block).
// False, with *out all zero, when the block cannot be found or read.
bool readThreadStackInfo(const CONTEXT& context, HANDLE thread, StackInfo* out);

// One ThreadSnapshot per thread of the process, as many as fit size bytes;
// every thread but the calling one has its registers and stack read while
// it is suspended for that moment. Returns the bytes used (records × 749);
// 0 without the toolhelp functions or a snapshot.
uint32_t snapshotOtherThreads(void* buffer, uint32_t size);

// The loaded modules, at most count: from a toolhelp snapshot, else from
// psapi (a module whose information or name cannot be read is left out).
// Returns the entries filled.
uint32_t listModules(ModuleListEntry* entries, uint32_t count);

// The busy blocks of every heap of the process but the crash heap, heaps separated by an
// all-zero entry, at most count entries: walked with HeapWalk, else from a
// toolhelp heap list (which the NT line builds in quadratic time and Wine
// does not offer). HeapWalk keeps the heap handles in the buffer's tail
// while it walks, so up to one entry per four heaps is given up to them.
// Returns the entries filled.
uint32_t listHeapBlocks(HeapBlockEntry* entries, uint32_t count);

// Fields of a mapped image's headers.
struct ImageHeaderInfo {
  uint32_t timeDateStamp;
  bool hasVersion;  // the optional header holds the image version
  uint16_t majorImageVersion;
  uint16_t minorImageVersion;
};

// Reads the headers of the image mapped at base with mappedSize bytes.
// False when the range is under 64 bytes, the NT headers do not lie in it or
// their signature is not "PE\0\0".
bool readImageHeaderInfo(const void* base, uint32_t mappedSize, ImageHeaderInfo* out);
