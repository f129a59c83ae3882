// Stand-in for the run-time bound library helpers until they are merged.
#pragma once
#include <windows.h>
#include <cstdint>
namespace osinfo_standin {
inline HMODULE loadLibraryQuiet(const char* name) {
  if (name == nullptr) return nullptr;
  UINT previous = SetErrorMode(0x8000);
  HMODULE module = LoadLibraryA(name);
  SetErrorMode(previous);
  return module;
}
inline void freeLibraryIfLoaded(HMODULE module) {
  if (module != nullptr) FreeLibrary(module);
}
inline bool queryNtSymbolicLink(const wchar_t*, wchar_t* buffer, uint32_t) {
  buffer[0] = 0;
  return false;
}
}  // namespace osinfo_standin
using namespace osinfo_standin;
