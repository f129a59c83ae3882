// Registry key records over advapi32: RegKey with 8-bit names and RegKeyW with
// UTF-16 names. Each keeps the Win32 code of its last operation and closes its
// key when destroyed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Open flags; combine with | and test with &.
using RegOpenFlags = uint32_t;
// Read-write access (KEY_READ | KEY_WRITE); the key is created when missing.
inline constexpr RegOpenFlags kRegReadWrite = 0x1;
// Create the key when missing; access stays KEY_READ unless kRegReadWrite.
inline constexpr RegOpenFlags kRegCreate = 0x10;
// The 32-bit or the 64-bit registry view; they take effect only for a 32-bit
// process on 64-bit Windows, elsewhere the ordinary view is opened.
inline constexpr RegOpenFlags kReg32BitView = 0x100;
inline constexpr RegOpenFlags kReg64BitView = 0x200;

// The access mask that open uses for these flags, given whether the process
// runs under WOW64.
REGSAM registryAccessForFlags(RegOpenFlags flags, bool underWow64);

// A value buffer: size in bytes on the way in, the size returned on the way out.
struct RegValueBuffer {
  void* data;
  DWORD size;
};

// Type parameter for "any value type".
inline constexpr uint32_t kRegAnyType = 0xFFFFFFFFu;

template <class CharT>
class RegKeyT {
 public:
  uint32_t lastError = 0;
  HKEY key = nullptr;

  RegKeyT() = default;
  RegKeyT(HKEY root, const CharT* subKey, RegOpenFlags flags, const CharT* machine = nullptr);
  ~RegKeyT();
  RegKeyT(const RegKeyT&) = delete;
  RegKeyT& operator=(const RegKeyT&) = delete;

  // Opens or creates root\subKey (on another computer when machine is not
  // null). A key already held is closed first. False for a missing root or
  // sub-key; otherwise true when a key is held. A failure stores its Win32
  // code, and 1011 (ERROR_CANTOPEN) when no key came back without a code.
  bool open(HKEY root, const CharT* subKey, RegOpenFlags flags, const CharT* machine = nullptr);
  bool openKey(HKEY root, const CharT* subKey, bool readWrite);
  bool createKey(HKEY root, const CharT* subKey, bool readWrite);

  // Reads a value into buffer (size updated). False when the buffer pointer,
  // key or name is missing, on an error, or when the type is not expectedType
  // (kRegAnyType accepts every type). typeOut may be null.
  bool queryValue(const CharT* name, RegValueBuffer* buffer, uint32_t expectedType = kRegAnyType,
                  uint32_t* typeOut = nullptr);
  // The value's size in bytes; 0 when it cannot be read or its type differs.
  uint32_t getValueSize(const CharT* name, uint32_t expectedType = kRegAnyType,
                        uint32_t* typeOut = nullptr);
  // Reads a REG_SZ or REG_EXPAND_SZ value as text into capacity units and
  // terminates it after its data, since the registry does not guarantee a
  // stored terminator. False when the text and its terminator do not fit.
  bool queryText(const CharT* name, CharT* buffer, size_t capacity);

  // False when data is null with a non-zero size or the key or name is missing.
  bool setValue(const CharT* name, const void* data, uint32_t size, uint32_t type);
  bool deleteValue(const CharT* name);
  bool flush();

  // Names of sub-keys and values by index, terminated in capacity units; false
  // on an error or when the name does not fit.
  bool enumSubKey(uint32_t index, CharT* buffer, uint32_t capacity);
  bool enumValueName(uint32_t index, CharT* buffer, uint32_t capacity, uint32_t* typeOut = nullptr);

  // True when no key was held or it closed; the key is cleared either way.
  bool close();
  // Takes over a key handle (a held key is not closed).
  void attach(HKEY handle) { key = handle; }
};

using RegKey = RegKeyT<char>;
using RegKeyW = RegKeyT<wchar_t>;

// One-to-one forwarders to the A and W registry functions.
inline LONG regConnectRegistry(const char* machine, HKEY root, HKEY* result) {
  return RegConnectRegistryA(machine, root, result);
}
inline LONG regConnectRegistry(const wchar_t* machine, HKEY root, HKEY* result) {
  return RegConnectRegistryW(machine, root, result);
}
inline LONG regCreateKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access,
                           HKEY* result, DWORD* disposition) {
  return RegCreateKeyExA(root, subKey, 0, nullptr, options, access, nullptr, result, disposition);
}
inline LONG regCreateKeyEx(HKEY root, const wchar_t* subKey, DWORD options, REGSAM access,
                           HKEY* result, DWORD* disposition) {
  return RegCreateKeyExW(root, subKey, 0, nullptr, options, access, nullptr, result, disposition);
}
inline LONG regOpenKeyEx(HKEY root, const char* subKey, REGSAM access, HKEY* result) {
  return RegOpenKeyExA(root, subKey, 0, access, result);
}
inline LONG regOpenKeyEx(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result) {
  return RegOpenKeyExW(root, subKey, 0, access, result);
}
inline LONG regEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* length) {
  return RegEnumKeyExA(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
}
inline LONG regEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* length) {
  return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
}
inline LONG regEnumValue(HKEY key, DWORD index, char* name, DWORD* length, DWORD* type) {
  return RegEnumValueA(key, index, name, length, nullptr, type, nullptr, nullptr);
}
inline LONG regEnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* length, DWORD* type) {
  return RegEnumValueW(key, index, name, length, nullptr, type, nullptr, nullptr);
}
inline LONG regQueryValueEx(HKEY key, const char* name, DWORD* type, void* data, DWORD* size) {
  return RegQueryValueExA(key, name, nullptr, type, static_cast<BYTE*>(data), size);
}
inline LONG regQueryValueEx(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* size) {
  return RegQueryValueExW(key, name, nullptr, type, static_cast<BYTE*>(data), size);
}
inline LONG regSetValueEx(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
}
inline LONG regSetValueEx(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
}
inline LONG regDeleteValue(HKEY key, const char* name) { return RegDeleteValueA(key, name); }
inline LONG regDeleteValue(HKEY key, const wchar_t* name) { return RegDeleteValueW(key, name); }
