// Test helper for programs that run beside a sample core image: the folder
// of the running program and the image's files as osirrox extracted them.
#pragma once

#include <windows.h>

#include <string>

#include "support/test_files.h"

// The folder of the running program, with '/' separators.
inline std::string variantFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

// A file of the core image as extracted beside it; empty when missing.
inline std::string readTreeFile(const std::string& path) {
  return readTestFile(variantFolder() + "/tree/" + path);
}
