/*
 * Redirects calls to a DLL function by swapping its address in the import tables of loaded modules
 * and in the export table of the DLL itself, and puts the addresses back on removal. Live hooks
 * form one global list. The first hook on an empty list also installs hooks on the loader
 * functions, so that modules loaded later are patched and GetProcAddress hands out replacements.
 * The table walks run under guardedCall, so a fault in one module's headers ends only that walk.
 * When the last ordinary hook is removed, the loader hooks are withdrawn and deleted with it.
 */
#include "crashreport/importhook.h"

#include "crashreport/guard.h"
#include "crashreport/processlists.h"

CAImageHlpApi::CAImageHlpApi() : CADllApi("dbghelp.dll") {
  ok = bindInOrder(entry(ImageDirectoryEntryToData, "ImageDirectoryEntryToData"));
}

const CAImageHlpApi& getImageHlpApi() {
  // Constructed at the first call; the outcome of the binding, good or bad, then holds for the
  // rest of the process.
  static const CAImageHlpApi api;
  return api;
}

namespace {

// Newest first. The loader hooks are linked before the first ordinary hook and so stay at the
// tail; remove() relies on this.
ImportHook* hookListHead = nullptr;

constexpr uint32_t kModuleListBytes = 0x20000;
// With 468 entries in 131072 bytes, an entry may take up to 280 bytes (468 * 280 = 131040); a
// larger one fails the assertion.
constexpr uint32_t kModuleListEntries = 468;
static_assert(kModuleListEntries * sizeof(ModuleListEntry) <= kModuleListBytes);

// The loader functions as kernel32 exports them. The replacements call
// these, never their own module's imports, which point back at them.
struct RealLoaderFunctions {
  HMODULE(WINAPI* loadLibraryA)(LPCSTR);
  HMODULE(WINAPI* loadLibraryW)(LPCWSTR);
  HMODULE(WINAPI* loadLibraryExA)(LPCSTR, HANDLE, DWORD);
  HMODULE(WINAPI* loadLibraryExW)(LPCWSTR, HANDLE, DWORD);
  FARPROC(WINAPI* getProcAddress)(HMODULE, LPCSTR);
};
// All null until the first hook binds them, which realGetProcAddress tests for.
RealLoaderFunctions realLoader;

template <class F>
void bindReal(F& slot, HMODULE kernel, const char* name) {
  // The step through void (*)() keeps gcc from warning about a cast between unlike function types.
  slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

// Bound while no hook exists, when the program's own GetProcAddress import
// is still the real one.
void bindRealLoaderFunctions() {
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");
  bindReal(realLoader.loadLibraryA, kernel, "LoadLibraryA");
  bindReal(realLoader.loadLibraryW, kernel, "LoadLibraryW");
  bindReal(realLoader.loadLibraryExA, kernel, "LoadLibraryExA");
  bindReal(realLoader.loadLibraryExW, kernel, "LoadLibraryExW");
  bindReal(realLoader.getProcAddress, kernel, "GetProcAddress");
}

FARPROC realGetProcAddress(HMODULE module, const char* name) {
  if (realLoader.getProcAddress != nullptr) return realLoader.getProcAddress(module, name);
  return GetProcAddress(module, name);
}

// The address of any function compiled into this module identifies it, whether it is the program
// or a DLL.
HMODULE ownModule() { return allocationBaseOf(reinterpret_cast<const void*>(&patchModuleImport)); }

// Writes one 32-bit table entry of a loaded image; a page the write is
// refused on is made copy-on-write for the moment. A write that still fails
// is given up.
void writeTableEntry(void* entry, uint32_t value) {
  HANDLE self = GetCurrentProcess();
  if (WriteProcessMemory(self, entry, &value, sizeof value, nullptr)) return;
  if (GetLastError() != ERROR_NOACCESS) return;
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof value, PAGE_WRITECOPY, &old)) return;
  WriteProcessMemory(self, entry, &value, sizeof value, nullptr);
  // VirtualProtect fails when its last argument is null, so old serves as input and output. This
  // runs whether or not the second write succeeded.
  VirtualProtect(entry, sizeof value, old, &old);
}

void repatchAllHooks(HMODULE loaded) {
  if (loaded == nullptr || loaded == ownModule()) return;
  // One load can bring in further modules it depends on, so all modules are searched again, not
  // just the loaded one. Modules patched earlier no longer hold realAddress and stay as they are.
  // The final 0 leaves this module as install() set it up.
  for (ImportHook* hook = hookListHead; hook != nullptr; hook = hook->next) {
    if (hook->realAddress == nullptr) continue;
    patchImportsInAllModules(hook->moduleName, hook->realAddress, hook->replacement, 0);
  }
}

// Data files and resource images are mapped, not loaded: nothing to patch.
constexpr DWORD kMappedOnlyFlags =
    LOAD_LIBRARY_AS_DATAFILE | 0x20 /* AS_IMAGE_RESOURCE */ | 0x40 /* AS_DATAFILE_EXCLUSIVE */;

// Travels through guardedCall's single context pointer. The addresses are 32 bits wide, like the
// table entries they are compared with.
struct ImportPatch {
  const char* dll;
  uint32_t from;
  uint32_t to;
  HMODULE module;
  PVOID(WINAPI* directoryEntry)(PVOID, BOOLEAN, USHORT, PULONG);
};

intptr_t patchImportTables(void* context) {
  const ImportPatch& patch = *static_cast<const ImportPatch*>(context);
  unsigned char* base = reinterpret_cast<unsigned char*>(patch.module);
  ULONG size = 0;
  // TRUE says the module is mapped as an image, so the directory is found at its loaded position
  // and not at its file offset.
  auto* descriptor = static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
      patch.directoryEntry(patch.module, TRUE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
  if (descriptor == nullptr) return 0;
  for (; descriptor->Name != 0; ++descriptor) {
    const char* name = reinterpret_cast<const char*>(base + descriptor->Name);
    // The descriptor's library name must match, ignoring case; the same function imported under
    // another library name is left alone.
    if (lstrcmpiA(name, patch.dll) != 0 || descriptor->FirstThunk == 0) continue;
    // A table of the right name without the address lets the search go on:
    // a module may import one library through several descriptors.
    for (uint32_t* entry = reinterpret_cast<uint32_t*>(base + descriptor->FirstThunk);
         *entry != 0; ++entry) {
      // After loading, these entries hold absolute addresses, so comparing them also finds
      // functions imported by ordinal.
      if (*entry == patch.from) {
        writeTableEntry(entry, patch.to);
        return 1;
      }
    }
  }
  return 0;
}

struct ExportPatch {
  const char* functionName;
  HMODULE module;
  // Absolute; the table receives its distance from the module base. For base 0x77000000 and
  // address 0x00401000 that is 0x89401000, and adding the base wraps back to 0x00401000.
  uint32_t newAddress;
  PVOID(WINAPI* directoryEntry)(PVOID, BOOLEAN, USHORT, PULONG);
};

intptr_t patchExportTable(void* context) {
  const ExportPatch& patch = *static_cast<const ExportPatch*>(context);
  unsigned char* base = reinterpret_cast<unsigned char*>(patch.module);
  ULONG size = 0;
  auto* directory = static_cast<const IMAGE_EXPORT_DIRECTORY*>(
      patch.directoryEntry(patch.module, TRUE, IMAGE_DIRECTORY_ENTRY_EXPORT, &size));
  if (directory == nullptr) return 0;
  const uint32_t* names = reinterpret_cast<const uint32_t*>(base + directory->AddressOfNames);
  const uint16_t* ordinals =
      reinterpret_cast<const uint16_t*>(base + directory->AddressOfNameOrdinals);
  uint32_t* functions = reinterpret_cast<uint32_t*>(base + directory->AddressOfFunctions);
  for (uint32_t i = 0; i < directory->NumberOfNames; ++i) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + names[i]), patch.functionName) != 0) {
      continue;
    }
    // The name and ordinal tables run in parallel, but the function table has its own order:
    // ordinals[i], not i, is the index into it.
    const uint16_t index = ordinals[i];
    if (index >= directory->NumberOfFunctions) return 0;
    // The loader adds the entry to the base modulo 2^32, so an address below
    // the base is stored as the wrapped difference.
    writeTableEntry(&functions[index], patch.newAddress - uint32_t(uintptr_t(base)));
    return 1;
  }
  return 0;
}

}  // namespace

ImportHook* importHookListHead() { return hookListHead; }

// For an address inside a loaded image this is the module handle. Other memory yields the base of
// its own allocation, which is no module.
HMODULE allocationBaseOf(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0) return nullptr;
  return static_cast<HMODULE>(region.AllocationBase);
}

void patchModuleImport(const char* dll, void* from, void* to, HMODULE module) {
  const CAImageHlpApi& imageHlp = getImageHlpApi();
  if (!imageHlp.isOk() || dll == nullptr || module == nullptr) return;
  ImportPatch patch = {dll, uint32_t(uintptr_t(from)), uint32_t(uintptr_t(to)), module,
                       imageHlp.ImageDirectoryEntryToData};
  // The result is dropped because many modules simply lack the import. A module unloaded since it
  // was listed may fault here; the caller's loop then goes on with the next one.
  guardedCall(patchImportTables, &patch);
}

void patchImportsInAllModules(const char* dll, void* from, void* to, uint32_t patchOwnModule) {
  const HMODULE own = ownModule();
  // This also runs inside LoadLibrary calls on arbitrary threads, so the 128 KB list goes on the
  // heap and not on their stacks. Without the block nothing is patched.
  void* block = HeapAlloc(GetProcessHeap(), 0, kModuleListBytes);
  if (block == nullptr) return;
  ModuleListEntry* modules = static_cast<ModuleListEntry*>(block);
  const uint32_t count = listModules(modules, kModuleListEntries);
  for (uint32_t i = 0; i < count; ++i) {
    HMODULE module = reinterpret_cast<HMODULE>(uintptr_t(modules[i].handle));
    if (module != own || patchOwnModule) patchModuleImport(dll, from, to, module);
  }
  HeapFree(GetProcessHeap(), 0, block);
}

bool patchModuleExport(HMODULE module, const char* functionName, void* newAddress) {
  const CAImageHlpApi& imageHlp = getImageHlpApi();
  if (!imageHlp.isOk() || module == nullptr || functionName == nullptr) return false;
  ExportPatch patch = {functionName, module, uint32_t(uintptr_t(newAddress)),
                       imageHlp.ImageDirectoryEntryToData};
  GuardResult result = guardedCall(patchExportTable, &patch);
  // True means the export was found; writeTableEntry does not report whether the write took
  // effect.
  return !result.faulted && result.value != 0;
}

// ---------------------------------------------------------------------------
// Replacements.

HMODULE WINAPI hookedLoadLibraryA(LPCSTR name) {
  HMODULE loaded = realLoader.loadLibraryA(name);
  // After a failed load this returns at once, without a system call, so the caller still sees the
  // loader's GetLastError value.
  repatchAllHooks(loaded);
  return loaded;
}

HMODULE WINAPI hookedLoadLibraryW(LPCWSTR name) {
  HMODULE loaded = realLoader.loadLibraryW(name);
  repatchAllHooks(loaded);
  return loaded;
}

HMODULE WINAPI hookedLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  HMODULE loaded = realLoader.loadLibraryExA(name, file, flags);
  if (!(flags & kMappedOnlyFlags)) repatchAllHooks(loaded);
  return loaded;
}

HMODULE WINAPI hookedLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  HMODULE loaded = realLoader.loadLibraryExW(name, file, flags);
  if (!(flags & kMappedOnlyFlags)) repatchAllHooks(loaded);
  return loaded;
}

FARPROC WINAPI hookedGetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC found = realGetProcAddress(module, name);
  if (found == nullptr) return nullptr;
  for (ImportHook* hook = hookListHead; hook != nullptr; hook = hook->next) {
    // Comparing addresses also covers lookups by ordinal, where name carries a number and must not
    // be read as a string.
    if (hook->realAddress != nullptr && hook->realAddress == reinterpret_cast<void*>(found)) {
      return reinterpret_cast<FARPROC>(hook->replacement);
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// Hooks.

ImportHook::ImportHook(const char* moduleName, const char* functionName, void* replacement,
                       uint32_t patchOwnModule) {
  // An empty list marks the first hook, and does so again after all hooks have been removed. The
  // loader hooks made here are reachable only through the list, and remove() deletes them.
  if (hookListHead == nullptr) {
    bindRealLoaderFunctions();
    // The loader hooks patch the program's own module too: its loads (of
    // dbghelp, psapi, the mail library, the help control) must patch what
    // they load like any other module's.
    new ImportHook(OwnedHook{}, "LoadLibraryA", reinterpret_cast<void*>(&hookedLoadLibraryA));
    new ImportHook(OwnedHook{}, "LoadLibraryW", reinterpret_cast<void*>(&hookedLoadLibraryW));
    new ImportHook(OwnedHook{}, "LoadLibraryExA",
                   reinterpret_cast<void*>(&hookedLoadLibraryExA));
    new ImportHook(OwnedHook{}, "LoadLibraryExW",
                   reinterpret_cast<void*>(&hookedLoadLibraryExW));
    new ImportHook(OwnedHook{}, "GetProcAddress",
                   reinterpret_cast<void*>(&hookedGetProcAddress));
  }
  install(moduleName, functionName, replacement, patchOwnModule);
}

ImportHook::ImportHook(OwnedHook, const char* functionName, void* replacement) {
  owned = true;
  install("Kernel32.dll", functionName, replacement, 1);
}

ImportHook::~ImportHook() { remove(); }

void ImportHook::install(const char* module, const char* function, void* newAddress,
                         uint32_t patchOwn) {
  next = hookListHead;
  hookListHead = this;
  moduleName = module;
  functionName = function;
  replacement = newAddress;
  patchOwnModule = patchOwn;
  // This does not load the module. If it is absent, the hook is still linked but has a null
  // realAddress and patches nothing.
  HMODULE handle = GetModuleHandleA(module);
  // Must be read before the export is rewritten below, or it would return the replacement itself.
  // If an earlier hook already redirected this export, its replacement is found here and the new
  // hook sits on top of it.
  realAddress = handle != nullptr
                    ? reinterpret_cast<void*>(realGetProcAddress(handle, function))
                    : nullptr;
  if (realAddress != nullptr) {
    patchImportsInAllModules(moduleName, realAddress, replacement, patchOwnModule);
    // A module loaded later runs its initialisation inside the real loader
    // call, before the hooked one can patch it; with the export pointed at
    // the replacement, the loader binds its import to the replacement at once.
    patchModuleExport(handle, function, replacement);
  }
}

namespace {

// Patches back and unlinks one hook.
void withdrawHook(ImportHook* hook) {
  if (hook->realAddress != nullptr) {
    HMODULE module = GetModuleHandleA(hook->moduleName);
    // The export goes back first, so that a module loaded from now on binds to the real function
    // while the existing imports are being restored.
    if (module != nullptr) patchModuleExport(module, hook->functionName, hook->realAddress);
    // Passing 1 includes this module whatever patchOwnModule was; where the replacement was never
    // written, nothing matches.
    patchImportsInAllModules(hook->moduleName, hook->replacement, hook->realAddress, 1);
  }
  // Walking the links and not the hooks lets the head be unlinked like any other element.
  for (ImportHook** link = &hookListHead; *link != nullptr; link = &(*link)->next) {
    if (*link == hook) {
      *link = hook->next;
      break;
    }
  }
  hook->next = nullptr;
}

}  // namespace

void ImportHook::remove() {
  // The destructor calls this again after an explicit remove(), so the second call must do
  // nothing.
  if (removed_) return;
  removed_ = true;
  withdrawHook(this);
  // An owned hook at the head means no ordinary hook is left, as those are always linked in front.
  while (hookListHead != nullptr && hookListHead->owned) {
    ImportHook* ownedHook = hookListHead;
    // Set before the delete, whose destructor would otherwise withdraw the hook a second time and
    // enter this loop again.
    ownedHook->removed_ = true;
    withdrawHook(ownedHook);
    delete ownedHook;
  }
}
