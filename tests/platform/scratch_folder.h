// A fresh folder under the system's temporary folder for one test, removed
// with everything in it afterwards. Built on the system's functions alone,
// so that the code under test never cleans up after itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline void removeTreeW(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // In a do-while loop, continue still runs FindNextFileW. Without this skip, "." would make
      // the function call itself on the same folder endlessly.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // DeleteFileW refuses read-only files, so the attributes are cleared first. The directory
      // test below uses the attributes found by the search, which this call does not change.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTreeW(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const wchar_t* tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[64];
    // The process id keeps test programs that run at the same time apart.
    swprintf(name, 64, L"sv_%ls_%lu_%lu", tag, GetCurrentProcessId(), GetTickCount());
    path_ = std::wstring(temp) + name;
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { removeTreeW(L"\\\\?\\" + path_); }
  const std::wstring& path() const { return path_; }
  std::wstring child(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::string narrow() const { return toNarrow(path_); }
  std::string narrowChild(const std::string& name) const { return narrow() + "\\" + name; }

  static std::string toNarrow(const std::wstring& text) {
    char buffer[4096];
    // Length -1 converts the terminator too, so buffer is a complete C string. Text that needs
    // more than 4096 bytes makes the call return 0, which becomes an empty string.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof(buffer),
                                      nullptr, nullptr);
    return n > 0 ? std::string(buffer) : std::string();
  }

 private:
  std::wstring path_;
};

// Writes bytes into a new file through the system's own functions.
inline bool writeFileW(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure too.
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

inline std::string readFileW(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // Tells an absent file from an empty one, which gives "".
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

inline bool existsW(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
