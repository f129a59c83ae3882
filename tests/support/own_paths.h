// Test helper: ANSI text widened as the system does it, and the folder of
// the running test program.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring widen(const std::string& text) {
  wchar_t buffer[4096];
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer, 4096);
  return n > 0 ? std::wstring(buffer) : std::wstring();
}

inline std::wstring ownFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}
