/*
 * Checks on the real loaded modules of this process that an ImportHook redirects the filter setter
 * and the loader functions, and that deleting it puts them back. The fixture reads the real
 * addresses first, installs a crash filter through the real setter and only then creates the hook,
 * because lookups made afterwards answer the replacements. The tests then look at import entries,
 * at the export table or at a probe library loaded under the hook. Both table walks are written
 * here independently, so an error in the hook's own walk would show. Table entries are handled as
 * 32-bit values and 32-bit headers.
 */
#include "crashreport/importhook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The replacement the crash reporter uses: the filter stays as it is.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI refuseFilterChange(LPTOP_LEVEL_EXCEPTION_FILTER) {
  // Null marks a refused call: with crashFilter in place, the real function would answer its
  // address instead.
  return nullptr;
}

// Only its address matters to the tests; should an exception reach it, the search simply goes on.
LONG WINAPI crashFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

using FilterSetter = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

// Gives the real function only while no hook exists. Under a hook, both the GetProcAddress import
// and the export lead to refuseFilterChange.
FilterSetter realFilterSetter() {
  return reinterpret_cast<FilterSetter>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetUnhandledExceptionFilter")));
}

// The filter in place, read through the real function (which sets it back).
void* currentFilter(FilterSetter real) {
  // The system has no call that just reads the filter, so it is taken out and put back. Between
  // the two calls the process has no filter of its own.
  LPTOP_LEVEL_EXCEPTION_FILTER current = real(nullptr);
  real(current);
  return reinterpret_cast<void*>(current);
}

// The import address table entry of module for dll!function, found by this
// test's own walk of the headers: the descriptor's name table gives the
// index into the address table. Null when the module does not import it.
uint32_t* importEntry(HMODULE module, const char* dll, const char* function) {
  // A module handle is the address the image is mapped at; every offset in the headers is relative
  // to it.
  unsigned char* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Without this check a module that imports nothing would have its DOS header read as import
  // descriptors.
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    // Library names are spelled in differing case from table to table, so case is ignored here;
    // function names are matched exactly below.
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
    // Once the loader has filled in FirstThunk it holds addresses, so the names must come from
    // OriginalFirstThunk where there is one.
    uint32_t names = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
    auto* lookup = reinterpret_cast<uint32_t*>(base + names);
    for (uint32_t i = 0; lookup[i] != 0; ++i) {
      // The top bit marks an import by ordinal: the rest is a number, not an offset to a name, and
      // must not be followed.
      if (lookup[i] & 0x80000000u) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + lookup[i]);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0) {
        // Both tables run in parallel: the name at index 3 has its address in slot 3, 12 bytes
        // past FirstThunk. The caller gets the live slot, so reading it again shows later patches.
        return reinterpret_cast<uint32_t*>(base + d->FirstThunk) + i;
      }
    }
  }
  return nullptr;
}

// Brings a pointer to the width of a table slot; nothing is lost in a 32-bit process.
uint32_t addressOf(const void* p) { return uint32_t(uintptr_t(p)); }

// The cast to F is unchecked, so F must match the signature the probe exports. A missing name
// gives null. In fixture tests the lookup itself passes through the hooked GetProcAddress.
template <class F>
F probeFunction(HMODULE probe, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(probe, name)));
}

// The hooked functions as kernel32 exports them, read before any hook.
const char* const kHookedNames[] = {"SetUnhandledExceptionFilter", "GetProcAddress",
                                    "LoadLibraryExW", "LoadLibraryExA", "LoadLibraryW",
                                    "LoadLibraryA"};

// Tests may delete hook_ early to look at the restored state, but must then set it to null, since
// TearDown deletes it again.
class ImportHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = realFilterSetter();
    ASSERT_NE(real_, nullptr);
    // The index is shared with kHookedNames, and tests use it by number: reals_[4] is
    // LoadLibraryW, reals_[5] is LoadLibraryA.
    for (int i = 0; i < 6; ++i) {
      reals_[i] = reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), kHookedNames[i]));
    }
    // Installed before the hook exists, so that a refused change has a known filter to leave in
    // place.
    real_(crashFilter);
    // A hook left over from an earlier test would make the addresses just read replacements
    // instead of real ones.
    ASSERT_EQ(importHookListHead(), nullptr);
    hook_ = new ImportHook("Kernel32.dll", "SetUnhandledExceptionFilter",
                           reinterpret_cast<void*>(&refuseFilterChange), 1);
  }
  void TearDown() override {
    delete hook_;
    // An expectation and not an assertion, so the filter is taken out below even when the list is
    // not empty.
    EXPECT_EQ(importHookListHead(), nullptr);
    real_(nullptr);
  }
  FilterSetter real_ = nullptr;
  void* reals_[6] = {};
  ImportHook* hook_ = nullptr;
};

TEST_F(ImportHookTest, FirstHookBringsTheLoaderHooks) {
  int count = 0;
  for (ImportHook* h = importHookListHead(); h != nullptr; h = h->next, ++count) {
    // Keeps a longer list from reading past kHookedNames and reals_.
    ASSERT_LT(count, 6);
    EXPECT_STREQ(h->functionName, kHookedNames[count]);
    // Only the head, the hook the fixture made, is not owned; the five loader hooks behind it came
    // along with it.
    EXPECT_EQ(h->owned, count != 0);
    EXPECT_EQ(h->realAddress, reals_[count]) << kHookedNames[count];
  }
  EXPECT_EQ(count, 6);
  EXPECT_EQ(importHookListHead(), hook_);
}

TEST_F(ImportHookTest, OwnModuleIsPatchedAndRestored) {
  HMODULE own = GetModuleHandleA(nullptr);
  uint32_t* entry = importEntry(own, "kernel32.dll", "SetUnhandledExceptionFilter");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(&refuseFilterChange)));
  uint32_t* loader = importEntry(own, "kernel32.dll", "LoadLibraryA");
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(*loader, addressOf(reinterpret_cast<void*>(&hookedLoadLibraryA)));
  // The program's own calls go through the entry (read afresh here: the
  // compiler may keep an import's address across calls within a function).
  auto throughEntry = [entry](LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    // The volatile read fetches the slot on every call, so the same lambda reaches the replacement
    // now and the real function after the hook is deleted.
    return reinterpret_cast<void*>(
        reinterpret_cast<FilterSetter>(uintptr_t(*static_cast<volatile uint32_t*>(entry)))(
            filter));
  };
  EXPECT_EQ(throughEntry(nullptr), nullptr);
  EXPECT_EQ(currentFilter(real_), reinterpret_cast<void*>(&crashFilter));

  delete hook_;
  hook_ = nullptr;
  EXPECT_EQ(importHookListHead(), nullptr);
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(real_)));
  EXPECT_EQ(*loader, addressOf(reals_[5]));
  // The same call now reaches the real setter: it answers the filter that was in place and really
  // removes it, hence the null on the next line.
  EXPECT_EQ(throughEntry(nullptr), reinterpret_cast<void*>(&crashFilter));
  EXPECT_EQ(currentFilter(real_), nullptr);
}

// The library the program loads itself cannot take the filter afterwards,
// whichever loader function the program uses.
TEST_F(ImportHookTest, LibraryLoadedByTheProgramIsPatched) {
  // Joining an empty wide literal to the narrow path makes the whole literal wide.
  const wchar_t* widePath = L"" SV_PROBE_LIBRARY;
  for (int form = 0; form < 4; ++form) {
    SCOPED_TRACE(form);
    HMODULE probe = nullptr;
    switch (form) {
      case 0: probe = LoadLibraryA(SV_PROBE_LIBRARY); break;
      case 1: probe = LoadLibraryW(widePath); break;
      case 2: probe = LoadLibraryExA(SV_PROBE_LIBRARY, nullptr, 0); break;
      case 3: probe = LoadLibraryExW(widePath, nullptr, 0); break;
    }
    ASSERT_NE(probe, nullptr);
    // Its initialisation was refused already.
    auto attachAnswer = probeFunction<void* (*)()>(probe, "probeAttachAnswer");
    ASSERT_NE(attachAnswer, nullptr);
    // The probe starts this value at 1, so null proves both that DllMain ran and that its call was
    // refused.
    EXPECT_EQ(attachAnswer(), nullptr);
    EXPECT_EQ(currentFilter(real_), reinterpret_cast<void*>(&crashFilter));
    uint32_t* entry = importEntry(probe, "kernel32.dll", "SetUnhandledExceptionFilter");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(&refuseFilterChange)));
    auto setFilter = probeFunction<void* (*)(void*)>(probe, "probeSetFilter");
    auto ownFilter = probeFunction<void* (*)()>(probe, "probeOwnFilter");
    auto lookUp = probeFunction<void* (*)()>(probe, "probeLookUpSetFilter");
    ASSERT_NE(setFilter, nullptr);
    EXPECT_EQ(setFilter(ownFilter()), nullptr);
    EXPECT_EQ(currentFilter(real_), reinterpret_cast<void*>(&crashFilter));
    // Looked up at run time through its own (patched) import: the replacement.
    EXPECT_EQ(lookUp(), reinterpret_cast<void*>(&refuseFilterChange));
    // Unloading lets the next form load the probe afresh, with DllMain run and imports patched
    // again.
    FreeLibrary(probe);
  }
}

TEST_F(ImportHookTest, DataFileLoadsDoNotRepatch) {
  HMODULE probe = LoadLibraryA(SV_PROBE_LIBRARY);
  ASSERT_NE(probe, nullptr);
  real_(crashFilter);
  uint32_t* entry = importEntry(probe, "kernel32.dll", "SetUnhandledExceptionFilter");
  ASSERT_NE(entry, nullptr);
  // Undo the probe's patch by hand, then load in ways that must not and
  // must patch again.
  patchModuleImport("KERNEL32.DLL", reinterpret_cast<void*>(&refuseFilterChange),
                    reinterpret_cast<void*>(real_), probe);
  ASSERT_EQ(*entry, addressOf(reinterpret_cast<void*>(real_)));
  HMODULE data = LoadLibraryExW(L"" SV_PROBE_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  // Looks at the normally loaded probe: a load as a data file must not set off another pass over
  // its imports.
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(real_)));
  FreeLibrary(data);
  // kernel32 is loaded already and is not the probe, yet this ordinary load gets the probe's entry
  // patched again.
  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(&refuseFilterChange)));
  FreeLibrary(kernel);
  FreeLibrary(probe);
}

TEST_F(ImportHookTest, GetProcAddressAnswersReplacements) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // The program's own GetProcAddress import is hooked as well.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "SetUnhandledExceptionFilter")),
            reinterpret_cast<void*>(&refuseFilterChange));
  // A real address found (here with the export put back for the moment) is
  // answered with the hook's replacement.
  ASSERT_TRUE(patchModuleExport(kernel, "LoadLibraryW", reals_[4]));
  EXPECT_EQ(reinterpret_cast<void*>(hookedGetProcAddress(kernel, "LoadLibraryW")),
            reinterpret_cast<void*>(&hookedLoadLibraryW));
  ASSERT_TRUE(patchModuleExport(kernel, "LoadLibraryW",
                                reinterpret_cast<void*>(&hookedLoadLibraryW)));
  EXPECT_EQ(hookedGetProcAddress(kernel, "NoSuchFunction"), nullptr);
  // A function without a hook gets its own address through the replaced lookup.
  FARPROC sleep = hookedGetProcAddress(kernel, "Sleep");
  EXPECT_NE(sleep, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(sleep), reinterpret_cast<void*>(&refuseFilterChange));
}

TEST_F(ImportHookTest, ImportsUnderAnotherNameAreLeftAlone) {
  HMODULE own = GetModuleHandleA(nullptr);
  uint32_t* entry = importEntry(own, "kernel32.dll", "Sleep");
  ASSERT_NE(entry, nullptr);
  // Searching for the address the slot really holds leaves the wrong library name as the only
  // reason not to patch.
  const uint32_t before = *entry;
  patchModuleImport("kernel33.dll", reinterpret_cast<void*>(uintptr_t(before)),
                    reinterpret_cast<void*>(&refuseFilterChange), own);
  EXPECT_EQ(*entry, before);
  // An address the table does not hold changes nothing either.
  patchModuleImport("kernel32.dll", reinterpret_cast<void*>(uintptr_t(0x1234)),
                    reinterpret_cast<void*>(&refuseFilterChange), own);
  EXPECT_EQ(*entry, before);
}

// Reads the export of module for name from the export table, by this
// test's own walk: the address it points at.
void* exportedAddress(HMODULE module, const char* name) {
  unsigned char* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(
      base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  auto* names = reinterpret_cast<uint32_t*>(base + exports->AddressOfNames);
  // These entries index the address table directly: if names[5] matches and ordinals[5] is 9, the
  // function is functions[9].
  auto* ordinals = reinterpret_cast<uint16_t*>(base + exports->AddressOfNameOrdinals);
  auto* functions = reinterpret_cast<uint32_t*>(base + exports->AddressOfFunctions);
  for (uint32_t i = 0; i < exports->NumberOfNames; ++i) {
    if (std::strcmp(reinterpret_cast<char*>(base + names[i]), name) == 0) {
      // The sum must wrap at 32 bits, as a replacement may lie below the library. With base
      // 0x7B600000 and a replacement at 0x00401000 the table holds 0x84E01000, and the sum wraps
      // back to 0x00401000.
      return reinterpret_cast<void*>(uintptr_t(uint32_t(uintptr_t(base)) + functions[ordinals[i]]));
    }
  }
  return nullptr;
}

TEST_F(ImportHookTest, ExportPointsAtTheReplacementWhileHooked) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  EXPECT_EQ(exportedAddress(kernel, "SetUnhandledExceptionFilter"),
            reinterpret_cast<void*>(&refuseFilterChange));
  EXPECT_EQ(exportedAddress(kernel, "LoadLibraryW"),
            reinterpret_cast<void*>(&hookedLoadLibraryW));
  delete hook_;
  hook_ = nullptr;
  EXPECT_EQ(exportedAddress(kernel, "SetUnhandledExceptionFilter"),
            reinterpret_cast<void*>(real_));
  EXPECT_EQ(exportedAddress(kernel, "LoadLibraryW"), reals_[4]);
  EXPECT_EQ(reinterpret_cast<void*>(realFilterSetter()), reinterpret_cast<void*>(real_));
}

TEST(ImportHookPlainTest, ExportPatchWithinALibrary) {
  HMODULE probe = LoadLibraryA(SV_PROBE_LIBRARY);
  ASSERT_NE(probe, nullptr);
  auto other = probeFunction<int (*)()>(probe, "probeOtherValue");
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(patchModuleExport(probe, "probeValue", reinterpret_cast<void*>(other)));
  auto value = probeFunction<int (*)()>(probe, "probeValue");
  ASSERT_NE(value, nullptr);
  // probeValue itself returns 11, so 22 shows that the second lookup followed the changed export.
  EXPECT_EQ(value(), 22);
  EXPECT_FALSE(patchModuleExport(probe, "NoSuchExport", reinterpret_cast<void*>(other)));
  FreeLibrary(probe);
}

TEST(ImportHookPlainTest, AllocationBaseOfFindsTheModule) {
  HMODULE own = GetModuleHandleA(nullptr);
  EXPECT_EQ(allocationBaseOf(reinterpret_cast<const void*>(&refuseFilterChange)), own);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  EXPECT_EQ(allocationBaseOf(reinterpret_cast<const void*>(GetProcAddress(kernel, "Sleep"))),
            kernel);
  EXPECT_TRUE(getImageHlpApi().isOk());
}

TEST(ImportHookPlainTest, HookOfAMissingFunctionPatchesNothing) {
  ImportHook* hook = new ImportHook("Kernel32.dll", "NoSuchFunctionAnywhere",
                                    reinterpret_cast<void*>(&refuseFilterChange), 1);
  EXPECT_EQ(hook->realAddress, nullptr);
  EXPECT_EQ(importHookListHead(), hook);
  HMODULE own = GetModuleHandleA(nullptr);
  uint32_t* entry = importEntry(own, "kernel32.dll", "SetUnhandledExceptionFilter");
  ASSERT_NE(entry, nullptr);
  // The program does import the filter setter, so its slot shows whether a hook without a real
  // address patched something it should not.
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(realFilterSetter())));
  delete hook;
  EXPECT_EQ(*entry, addressOf(reinterpret_cast<void*>(realFilterSetter())));
  EXPECT_EQ(importHookListHead(), nullptr);
}

}  // namespace
