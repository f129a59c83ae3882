/*
 * Opens, reads, writes and enumerates registry keys for 8-bit and UTF-16 names through one set of
 * templates. The constructor, openKey and createKey all lead to open, which fills key; the value
 * and enumeration methods then work on that handle, and close or the destructor releases it. Their
 * shared state is key and lastError, with no locking around either. Calls refused for a missing
 * argument or key return before lastError is written, so it still describes an earlier operation.
 */
#include "platform/registry.h"

#include "platform/osinfo.h"

namespace {

// Asked directly, not through getOsInfo: the OS record opens registry keys
// while it is being built, and asking it here would re-enter its first use.
bool processRunsUnderWow64() {
  // Initialised on the first call only; later opens reuse the answer.
  static const bool underWow64 = isWow64Process();
  return underWow64;
}

// Terminates an enumerated name; a name that filled the whole buffer did not
// fit with its terminator.
template <class CharT>
bool terminateEnumeratedName(LONG status, DWORD length, CharT* buffer, uint32_t capacity) {
  if (status != ERROR_SUCCESS || length >= capacity) {
    // Both callers have already refused a capacity of 0, so this unit exists.
    buffer[0] = 0;
    return false;
  }
  buffer[length] = 0;
  return true;
}

}  // namespace

REGSAM registryAccessForFlags(RegOpenFlags flags, bool underWow64) {
  REGSAM access = (flags & kRegReadWrite) ? (KEY_READ | KEY_WRITE) : KEY_READ;
  if (underWow64) {
    if (flags & kReg32BitView) access |= KEY_WOW64_32KEY;
    if (flags & kReg64BitView) access |= KEY_WOW64_64KEY;
  }
  return access;
}

template <class CharT>
RegKeyT<CharT>::RegKeyT(HKEY root, const CharT* subKey, RegOpenFlags flags, const CharT* machine) {
  // The result of open is dropped here, so callers test key. Null arguments leave lastError at 0.
  open(root, subKey, flags, machine);
}

template <class CharT>
RegKeyT<CharT>::~RegKeyT() {
  close();
}

template <class CharT>
bool RegKeyT<CharT>::open(HKEY root, const CharT* subKey, RegOpenFlags flags,
                          const CharT* machine) {
  // Checked before close, so a call with a missing argument leaves a held key open.
  if (root == nullptr || subKey == nullptr) return false;
  close();
  HKEY remoteRoot = nullptr;
  if (machine != nullptr) {
    LONG status = regConnectRegistry(machine, root, &remoteRoot);
    if (status != ERROR_SUCCESS) {
      // The registry functions return their error; the thread's last error
      // may be left over from an earlier call.
      lastError = static_cast<uint32_t>(status);
      return false;
    }
    root = remoteRoot;
  }
  REGSAM access = registryAccessForFlags(flags, processRunsUnderWow64());
  HKEY opened = nullptr;
  LONG status;
  // kRegReadWrite alone also takes the creating branch: openKey with readWrite true makes a
  // missing key, while createKey with readWrite false creates it but holds it with KEY_READ.
  if (flags & (kRegReadWrite | kRegCreate)) {
    status = regCreateKeyEx(root, subKey, REG_OPTION_NON_VOLATILE, access, &opened, nullptr);
  } else {
    status = regOpenKeyEx(root, subKey, access, &opened);
  }
  lastError = static_cast<uint32_t>(status);
  if (status != ERROR_SUCCESS) opened = nullptr;
  if (opened == nullptr && lastError == 0) lastError = ERROR_CANTOPEN;
  key = opened;
  // The opened key is a handle of its own, so the remote root can go once the call above has used
  // it, whether that call succeeded or not.
  if (remoteRoot != nullptr) RegCloseKey(remoteRoot);
  return key != nullptr;
}

template <class CharT>
bool RegKeyT<CharT>::openKey(HKEY root, const CharT* subKey, bool readWrite) {
  return open(root, subKey, readWrite ? kRegReadWrite : 0);
}

template <class CharT>
bool RegKeyT<CharT>::createKey(HKEY root, const CharT* subKey, bool readWrite) {
  return open(root, subKey, kRegCreate | (readWrite ? kRegReadWrite : 0));
}

template <class CharT>
bool RegKeyT<CharT>::queryValue(const CharT* name, RegValueBuffer* buffer, uint32_t expectedType,
                                uint32_t* typeOut) {
  if (buffer == nullptr || buffer->data == nullptr || key == nullptr || name == nullptr) {
    return false;
  }
  DWORD type = 0;
  // The size field is overwritten with the value's size, so a buffer used for several reads needs
  // its capacity set again before each one.
  LONG status = regQueryValueEx(key, name, &type, buffer->data, &buffer->size);
  lastError = static_cast<uint32_t>(status);
  if (typeOut != nullptr) *typeOut = type;
  if (status != ERROR_SUCCESS) return false;
  // A type mismatch returns false with lastError 0, and the data is already in the buffer.
  return expectedType == kRegAnyType || type == expectedType;
}

template <class CharT>
uint32_t RegKeyT<CharT>::getValueSize(const CharT* name, uint32_t expectedType,
                                      uint32_t* typeOut) {
  if (key == nullptr || name == nullptr) return 0;
  DWORD type = 0;
  DWORD size = 0;
  // With no data pointer the call reports only type and size. An empty value therefore also yields
  // 0.
  LONG status = regQueryValueEx(key, name, &type, nullptr, &size);
  lastError = static_cast<uint32_t>(status);
  if (typeOut != nullptr) *typeOut = type;
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return 0;
  if (expectedType != kRegAnyType && type != expectedType) return 0;
  return size;
}

template <class CharT>
bool RegKeyT<CharT>::queryText(const CharT* name, CharT* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  buffer[0] = 0;
  // Keeps the byte count within a DWORD: for wchar_t the limit is 0x3FFFFFFF units.
  if (capacity > 0x7FFFFFFFu / sizeof(CharT)) capacity = 0x7FFFFFFFu / sizeof(CharT);
  RegValueBuffer value{buffer, static_cast<DWORD>(capacity * sizeof(CharT))};
  uint32_t type = 0;
  if (!queryValue(name, &value, kRegAnyType, &type)) {
    buffer[0] = 0;
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    buffer[0] = 0;
    return false;
  }
  // Wide "abc" stored without a terminator is 6 bytes, so 3 units: capacity 4 gets its zero at
  // index 3, capacity 3 fails. Stored with one it is 4 units, and capacity 4 is enough.
  size_t units = value.size / sizeof(CharT);
  if (units > 0 && buffer[units - 1] == 0) return true;
  if (units >= capacity) {
    buffer[0] = 0;
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  buffer[units] = 0;
  return true;
}

template <class CharT>
bool RegKeyT<CharT>::setValue(const CharT* name, const void* data, uint32_t size, uint32_t type) {
  if ((data == nullptr && size != 0) || key == nullptr || name == nullptr) return false;
  LONG status = regSetValueEx(key, name, type, data, size);
  lastError = static_cast<uint32_t>(status);
  return status == ERROR_SUCCESS;
}

template <class CharT>
bool RegKeyT<CharT>::deleteValue(const CharT* name) {
  if (key == nullptr || name == nullptr) return false;
  LONG status = regDeleteValue(key, name);
  lastError = static_cast<uint32_t>(status);
  return status == ERROR_SUCCESS;
}

template <class CharT>
bool RegKeyT<CharT>::flush() {
  if (key == nullptr) return false;
  LONG status = RegFlushKey(key);
  lastError = static_cast<uint32_t>(status);
  return status == ERROR_SUCCESS;
}

template <class CharT>
bool RegKeyT<CharT>::enumSubKey(uint32_t index, CharT* buffer, uint32_t capacity) {
  if (key == nullptr || buffer == nullptr || capacity == 0) return false;
  DWORD length = capacity;
  // On input length counts the terminator's place, on success it does not. Past the last index
  // lastError is ERROR_NO_MORE_ITEMS, which tells the end from a name that is too long.
  LONG status = regEnumKeyEx(key, index, buffer, &length);
  lastError = static_cast<uint32_t>(status);
  return terminateEnumeratedName(status, length, buffer, capacity);
}

template <class CharT>
bool RegKeyT<CharT>::enumValueName(uint32_t index, CharT* buffer, uint32_t capacity,
                                   uint32_t* typeOut) {
  if (key == nullptr || buffer == nullptr || capacity == 0) return false;
  DWORD length = capacity;
  DWORD type = 0;
  LONG status = regEnumValue(key, index, buffer, &length, &type);
  lastError = static_cast<uint32_t>(status);
  if (typeOut != nullptr) *typeOut = type;
  return terminateEnumeratedName(status, length, buffer, capacity);
}

template <class CharT>
bool RegKeyT<CharT>::close() {
  if (key == nullptr) return true;
  LONG status = RegCloseKey(key);
  // Cleared even on failure, so the destructor cannot close the handle twice. The status goes only
  // to the caller, not to lastError.
  key = nullptr;
  return status == ERROR_SUCCESS;
}

// The method bodies are visible only here, so other sources link to these two instantiations.
template class RegKeyT<char>;
template class RegKeyT<wchar_t>;
