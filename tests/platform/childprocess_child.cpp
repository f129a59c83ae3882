// A console program that the child-process runner's tests start: the first
// argument names what it does, and what it finds is written to its standard
// output (or, where that is the null device, told by its exit code).
//
//   echo               copies standard input to standard output until its end
//   pump MIB           writes MIB MiB of output while reading MIB MiB of input,
//                      then "read=BYTES sum=HEX" (FNV-1a of the input)
//   env NAME...        "NAME=COUNT:VALUE" per name: how many entries carry the
//                      name (compared as the system does) and the first value
//   cmdline            its command line as the system gave it, then its length
//   path               its own file's path
//   exit CODE          ends with CODE (decimal or 0x hexadecimal)
//   eof                "eof" when its input ends before any byte, else "data"
//   sleep MS           sleeps, then ends with 0
//   handles            ends with the types of its input, output and error
//                      handles (GetFileType) as 0xIOE
//   poke HANDLE        writes "poked" to the handle value it is given; ends
//                      with 1 when that worked, else 0
//   silent             ends with 0 without writing
//   (anything else)    writes its own file's path and ends with 101
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

HANDLE input() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool writeAll(const void* bytes, DWORD count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(output(), at, count, &written, nullptr) || written == 0) return false;
    at += written;
    count -= written;
  }
  return true;
}

bool writeText(const char* text) { return writeAll(text, DWORD(strlen(text))); }

bool writeWide(const wchar_t* text) {
  char utf8[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
  return n > 0 && writeAll(utf8, DWORD(n - 1));
}

// Reads up to count bytes, fewer only at the end of the input.
DWORD readFully(void* buffer, DWORD count) {
  char* at = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(input(), at + total, count - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

int echo() {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input(), buffer, sizeof(buffer), &got, nullptr) || got == 0) return 0;
    if (!writeAll(buffer, got)) return 1;
  }
}

// The output byte at position i.
unsigned char patternByte(unsigned long long i) { return (unsigned char)((i * 7 + i / 251) & 0xff); }

int pump(unsigned mebibytes) {
  const unsigned long long total = (unsigned long long)mebibytes << 20;
  static char chunk[65536];
  unsigned long long written = 0, read = 0;
  unsigned hash = 2166136261u;
  // Each round writes a chunk before it reads one, so a parent that only
  // writes, and drains nothing meanwhile, finds both pipes full.
  while (written < total || read < total) {
    if (written < total) {
      for (unsigned i = 0; i < sizeof(chunk); ++i) chunk[i] = char(patternByte(written + i));
      if (!writeAll(chunk, sizeof(chunk))) return 2;
      written += sizeof(chunk);
    }
    if (read < total) {
      DWORD got = readFully(chunk, sizeof(chunk));
      for (DWORD i = 0; i < got; ++i) hash = (hash ^ (unsigned char)chunk[i]) * 16777619u;
      read += got;
      if (got < sizeof(chunk)) break;
    }
  }
  char line[64];
  snprintf(line, sizeof(line), "read=%lu sum=%08x\n", (unsigned long)read, hash);
  return writeText(line) ? 0 : 1;
}

int env(int count, wchar_t** names) {
  for (int n = 0; n < count; ++n) {
    const wchar_t* name = names[n];
    const size_t length = wcslen(name);
    wchar_t* block = GetEnvironmentStringsW();
    int found = 0;
    static const wchar_t kNone[1] = {0};
    const wchar_t* first = kNone;
    for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1) {
      if (_wcsnicmp(entry, name, length) == 0 && entry[length] == L'=') {
        if (found++ == 0) first = entry + length + 1;
      }
    }
    wchar_t line[2048];
    _snwprintf(line, 2047, L"%ls=%d:%ls\n", name, found, first);
    line[2047] = 0;
    writeWide(line);
    FreeEnvironmentStringsW(block);
  }
  return 0;
}

int commandLine() {
  const wchar_t* line = GetCommandLineW();
  wchar_t tail[32];
  _snwprintf(tail, 31, L"\n%u\n", unsigned(wcslen(line)));
  tail[31] = 0;
  return writeWide(line) && writeWide(tail) ? 0 : 1;
}

int path() {
  wchar_t file[MAX_PATH];
  if (GetModuleFileNameW(nullptr, file, MAX_PATH) == 0) return 1;
  return writeWide(file) ? 0 : 1;
}

int eof() {
  char byte = 0;
  return writeText(readFully(&byte, 1) == 0 ? "eof" : "data") ? 0 : 1;
}

int handles() {
  const DWORD in = GetFileType(input());
  const DWORD out = GetFileType(output());
  const DWORD error = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
  return int((in << 8) | (out << 4) | error);
}

int poke(const wchar_t* value) {
  HANDLE handle = (HANDLE)(ULONG_PTR)wcstoul(value, nullptr, 0);
  DWORD written = 0;
  return WriteFile(handle, "poked", 5, &written, nullptr) && written == 5 ? 1 : 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 100;
  const wchar_t* action = argv[1];
  if (wcscmp(action, L"echo") == 0) return echo();
  if (wcscmp(action, L"pump") == 0 && argc > 2) return pump(unsigned(wcstoul(argv[2], nullptr, 0)));
  if (wcscmp(action, L"env") == 0) return env(argc - 2, argv + 2);
  if (wcscmp(action, L"cmdline") == 0) return commandLine();
  if (wcscmp(action, L"path") == 0) return path();
  if (wcscmp(action, L"exit") == 0 && argc > 2) ExitProcess(UINT(wcstoul(argv[2], nullptr, 0)));
  if (wcscmp(action, L"eof") == 0) return eof();
  if (wcscmp(action, L"sleep") == 0 && argc > 2) {
    Sleep(DWORD(wcstoul(argv[2], nullptr, 0)));
    return 0;
  }
  if (wcscmp(action, L"handles") == 0) return handles();
  if (wcscmp(action, L"poke") == 0 && argc > 2) return poke(argv[2]);
  if (wcscmp(action, L"silent") == 0) return 0;
  path();
  return 101;
}
