// A library that tries to take the unhandled-exception filter, for the
// import-hook test: once when it is loaded and again on request.
#include <windows.h>

extern "C" {
__declspec(dllexport) void* probeAttachAnswer();
__declspec(dllexport) void* probeSetFilter(void* filter);
__declspec(dllexport) void* probeOwnFilter();
__declspec(dllexport) void* probeLookUpSetFilter();
__declspec(dllexport) int probeValue();
__declspec(dllexport) int probeOtherValue();
}
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

LONG WINAPI probeFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

void* attachAnswer = reinterpret_cast<void*>(1);

}  // namespace

extern "C" __declspec(dllexport) void* probeAttachAnswer() { return attachAnswer; }

// What this library's own SetUnhandledExceptionFilter import answers.
extern "C" __declspec(dllexport) void* probeSetFilter(void* filter) {
  return reinterpret_cast<void*>(
      SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(filter)));
}

extern "C" __declspec(dllexport) void* probeOwnFilter() {
  return reinterpret_cast<void*>(&probeFilter);
}

// What this library's own GetProcAddress import answers for the filter setter.
extern "C" __declspec(dllexport) void* probeLookUpSetFilter() {
  return reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetUnhandledExceptionFilter"));
}

extern "C" __declspec(dllexport) int probeValue() { return 11; }
extern "C" __declspec(dllexport) int probeOtherValue() { return 22; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    attachAnswer = reinterpret_cast<void*>(SetUnhandledExceptionFilter(probeFilter));
  }
  return TRUE;
}
