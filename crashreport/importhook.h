// Import-table hooks: every loaded module's import of one system function is
// redirected to a replacement by rewriting the modules' import address
// tables in memory.
//
// The crash reporter hooks kernel32's SetUnhandledExceptionFilter this way,
// so that no library in the process can take its filter away. To reach
// modules loaded later and addresses looked up at run time, the first hook
// also hooks LoadLibraryA/W, LoadLibraryExA/W and GetProcAddress, in every
// module the program's own included: libraries the program loads itself
// (dbghelp, psapi, the mail library, the help control) are patched as they
// load, like those any other module loads.
//
// Hooks are made on the main thread during start-up, before other threads
// exist; other threads may run the replacements at any time and only read
// the list.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "platform/dllapi.h"

// dbghelp ImageDirectoryEntryToData; one process-wide instance, built on
// first use and destroyed at exit.
class CAImageHlpApi : public CADllApi {
 public:
  CAImageHlpApi();
  PVOID(WINAPI* ImageDirectoryEntryToData)(PVOID, BOOLEAN, USHORT, PULONG) = nullptr;
};
const CAImageHlpApi& getImageHlpApi();

// One hook, a node of the process-wide list (newest first). The names must
// stay valid as long as the hook exists.
class ImportHook {
 public:
  // Installs the hook; the first hook of the process first installs the
  // five owned hooks of the loader functions (see above).
  ImportHook(const char* moduleName, const char* functionName, void* replacement,
             uint32_t patchOwnModule);
  // Removes the hook (see remove).
  virtual ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  // Links the node at the list head, looks the function up in its module and,
  // when found, patches every module's import of it (the module holding the
  // hook code only with patchOwnModule) and points the module's export at the
  // replacement, so that a library loaded later is bound to the replacement
  // before its initialisation runs. A function that is not found leaves the
  // node in the list without a real address.
  void install(const char* moduleName, const char* functionName, void* replacement,
               uint32_t patchOwnModule);

  // Patches every module and the export back to the real function and
  // unlinks the node;
  // then removes and deletes the owned hooks while one heads the list. A
  // second call does nothing.
  void remove();

  ImportHook* next = nullptr;
  bool owned = false;
  const char* moduleName = nullptr;
  const char* functionName = nullptr;
  void* realAddress = nullptr;
  void* replacement = nullptr;
  uint32_t patchOwnModule = 0;

 private:
  struct OwnedHook {};
  // An owned hook of a "Kernel32.dll" function, made by the list itself.
  ImportHook(OwnedHook, const char* functionName, void* replacement);

  bool removed_ = false;
};

// The newest hook; null when there is none.
ImportHook* importHookListHead();

// Replaces from by to in the import tables of every loaded module (at most
// 468) that import from dll, the module holding the hook code only with
// patchOwnModule.
void patchImportsInAllModules(const char* dll, void* from, void* to, uint32_t patchOwnModule);

// Replaces the first entry equal to from in module's import address table
// for dll (name compared without regard to case) by to. Nothing happens
// without dbghelp or an import directory; a fault while reading the tables
// ends the operation.
void patchModuleImport(const char* dll, void* from, void* to, HMODULE module);

// The replacements of the loader functions: each calls the real function and
// patches every module for every hook when a module (not the own one, and
// not as a data file or resource image) was loaded.
HMODULE WINAPI hookedLoadLibraryA(LPCSTR name);
HMODULE WINAPI hookedLoadLibraryW(LPCWSTR name);
HMODULE WINAPI hookedLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
HMODULE WINAPI hookedLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// The real GetProcAddress, except that a hooked function's address is
// answered with its replacement.
FARPROC WINAPI hookedGetProcAddress(HMODULE module, LPCSTR name);

// Points module's export of functionName at newAddress: GetProcAddress and
// the loader, resolving the imports of a module loaded afterwards (before
// its initialisation runs), then answer newAddress. False when the name is
// not exported or the export directory cannot be read.
bool patchModuleExport(HMODULE module, const char* functionName, void* newAddress);

// The allocation base of the region holding address; null when unknown.
HMODULE allocationBaseOf(const void* address);
