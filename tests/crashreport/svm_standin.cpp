// Stands in for the mailer in the crash mail's tests: it writes down what it
// was given and exits, so a test can judge the command line and the files
// behind it. Beside itself it appends to svm_log.txt: the whole command line,
// each argument as the system's own parser splits it (CommandLineToArgvW),
// and for the body file ("f=PATH") and each attachment ("a:NAME=PATH") their
// size or "missing"; their bytes are copied to svm_body.bin and
// svm_attachment_N.bin. The exit code is the number in svm_exit.txt beside
// it, 0 without that file. The log also names the parent process.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

std::wstring ownFolder() {
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

bool readWhole(const std::wstring& path, std::vector<char>& bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  char block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
  fclose(file);
  return true;
}

void writeWhole(const std::wstring& path, const std::vector<char>& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// Copies the named file beside the log and writes its size (or "missing").
void recordFile(FILE* log, const char* key, const std::wstring& path, const std::wstring& copy) {
  std::vector<char> bytes;
  if (readWhole(path, bytes)) {
    fprintf(log, "%s=%u\n", key, static_cast<unsigned>(bytes.size()));
    writeWhole(copy, bytes);
  } else {
    fprintf(log, "%s=missing\n", key);
  }
}

// The process this one was started as a child of, as the system keeps it.
unsigned long parentProcessId() {
  struct BasicInformation {
    LONG exitStatus;
    void* pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
  } information = {};
  using QueryFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  QueryFunction query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr ||
      query(GetCurrentProcess(), 0, &information, sizeof information, nullptr) != 0) {
    return 0;
  }
  return static_cast<unsigned long>(information.inheritedFromUniqueProcessId);
}

}  // namespace

int main() {
  const std::wstring folder = ownFolder();
  FILE* log = _wfopen((folder + L"svm_log.txt").c_str(), L"ab");
  if (log == nullptr) return 3;
  fprintf(log, "run\nline=%s\nparent=%lu\n", utf8(GetCommandLineW()).c_str(), parentProcessId());
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  int attachment = 0;
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    std::wstring argument = arguments[i];
    fprintf(log, "arg%d=%s\n", i, utf8(argument).c_str());
    if (argument.compare(0, 2, L"f=") == 0) {
      recordFile(log, "body", argument.substr(2), folder + L"svm_body.bin");
    } else if (argument.compare(0, 2, L"a:") == 0) {
      size_t equals = argument.find(L'=');
      if (equals == std::wstring::npos) continue;
      char key[32];
      snprintf(key, sizeof key, "attachment%d", attachment);
      wchar_t copy[32];
      swprintf(copy, 32, L"svm_attachment_%d.bin", attachment);
      recordFile(log, key, argument.substr(equals + 1), folder + copy);
      ++attachment;
    }
  }
  fprintf(log, "end\n");
  fclose(log);
  std::vector<char> exitText;
  if (readWhole(folder + L"svm_exit.txt", exitText)) {
    exitText.push_back(0);
    return atoi(exitText.data());
  }
  return 0;
}
