// A key under HKCU\Software\svmediacreator-tests that a test owns: removed
// with everything below it before and after the test.
#pragma once

#include <windows.h>

#include <string>

// Gives a test its own registry key, named by purpose and process id, and clears it on
// construction and destruction. Deletion goes depth first, because RegDeleteKeyA refuses a key
// that still has subkeys.
inline void deleteKeyTree(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
  char child[256];
  for (;;) {
    // RegEnumKeyExA overwrites length with the name's length, so it is reset in each round.
    DWORD length = sizeof child;
    // Index 0 again each time, because deleting a subkey moves the next one into its place.
    if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    deleteKeyTree(key, child);
  }
  RegCloseKey(key);
  RegDeleteKeyA(root, path.c_str());
}

class ScratchKey {
 public:
  explicit ScratchKey(const char* purpose)
      : path_(std::string("Software\\svmediacreator-tests\\") + purpose + "-" +
              std::to_string(GetCurrentProcessId())) {
    deleteKeyTree(HKEY_CURRENT_USER, path_);
  }
  ~ScratchKey() { deleteKeyTree(HKEY_CURRENT_USER, path_); }
  const std::string& path() const { return path_; }
  std::wstring widePath() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};
