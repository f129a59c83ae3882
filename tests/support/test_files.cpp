/*
 * Generates repeatable byte strings and moves whole files to and from disk. Writing creates the
 * parent folders first, then replaces any existing file. Reading gives the same empty string for
 * an empty file as for one that cannot be opened.
 */
#include "support/test_files.h"

#include <stdio.h>
#include <windows.h>

std::string patternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so the top byte is taken.
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

bool makeDirectories(const std::wstring& path) {
  // Starting at 3 skips the drive root: C:\a\b creates C:\a at i = 4, then C:\a\b at i = 6.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    if (!CreateDirectoryW(path.substr(0, i).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return true;
}

bool writeTestFile(const std::wstring& path, const std::string& bytes, uint64_t time) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos && !makeDirectories(path.substr(0, slash))) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  if (time) {
    FILETIME ft = {DWORD(time), DWORD(time >> 32)};
    ok = SetFileTime(file, nullptr, nullptr, &ft) && ok;
  }
  // CloseHandle stands before ok so that a failed write still releases the handle.
  return CloseHandle(file) && ok;
}

std::string readTestFile(const std::string& path) {
  std::string bytes;
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
  fclose(in);
  return bytes;
}
