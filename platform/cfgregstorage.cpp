#include "platform/cfgregstorage.h"

#include <cstring>

#include "base/allocation.h"
#include "base/textconv.h"
#include "platform/osinfo.h"

namespace {

// Closes a key opened for one value when the value is done.
class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  HKEY key = nullptr;
};

// An ANSI value name as UTF-16 for the wide functions; null when it cannot
// be converted. Freed with free().
wchar_t* wideName(const char* name) {
  return textToWideAlloc(name, -1, textConvAnsi, nullptr, 0, -1);
}

}  // namespace

CACfgStorageWin32Reg::CACfgStorageWin32Reg(CfgMap* table, CfgFlags flags,
                                           const CfgStorageParams& params)
    : CACfgStorage(table, flags), unicodeApi_(getOsInfo().unicodeApi) {
  if (params.path == nullptr || params.path[0] == 0) return;
  pathText_ = wideToTextAlloc(params.path, -1, textConvAnsi, nullptr, 0, -1);
  if (pathText_ == nullptr) return;
  const char* p = pathText_;
  size_t left = strlen(p);
  if (left >= 3 && (memcmp(p, "32:", 3) == 0 || memcmp(p, "64:", 3) == 0)) {
    // A 32-bit process sees the 32-bit view by itself; only the 64-bit
    // view needs asking for, and only WOW64 has one.
    if (p[0] == '6') {
      const OsInfo& os = getOsInfo();
      if (os.isNt && os.isWow64) view_ = KEY_WOW64_64KEY;
    }
    p += 3;
    left -= 3;
  }
  HKEY root = nullptr;
  if (left >= 5 && memcmp(p, "HKLM", 4) == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else if (left >= 5 && memcmp(p, "HKCU", 4) == 0) {
    root = HKEY_CURRENT_USER;
  }
  if (root == nullptr) return;
  p += 5;
  if (*p == 0) return;
  if (params.machine != nullptr && params.machine[0] != 0) {
    HKEY remote = nullptr;
    if (RegConnectRegistryA(params.machine, root, &remote) != ERROR_SUCCESS || remote == nullptr) {
      return;
    }
    root = remote;
    remote_ = true;
  }
  root_ = root;
  basePath_ = p;
}

CACfgStorageWin32Reg::~CACfgStorageWin32Reg() {
  if (remote_ && root_ != nullptr) RegCloseKey(root_);
  free(pathText_);
}

bool CACfgStorageWin32Reg::splitKey(const char* key, uint32_t keyLength,
                                    RegistryPathPair& out) const {
  out.keyPath[0] = 0;
  out.valueName[0] = 0;
  if (basePath_ == nullptr || key == nullptr) return false;
  const size_t baseLength = strlen(basePath_);
  if (baseLength == 0 || baseLength > 255) return false;
  uint32_t nameStart = 0;
  for (uint32_t i = keyLength; i-- > 0;) {
    if (key[i] == '\\' || key[i] == '/') {
      nameStart = i + 1;
      break;
    }
  }
  memcpy(out.keyPath, basePath_, baseLength);
  size_t pathLength = baseLength;
  if (nameStart != 0) {
    const size_t partLength = nameStart - 1;
    if (pathLength + 1 + partLength + 1 > sizeof out.keyPath) return false;
    out.keyPath[pathLength++] = '\\';
    memcpy(out.keyPath + pathLength, key, partLength);
    pathLength += partLength;
  }
  out.keyPath[pathLength] = 0;
  const uint32_t nameLength = keyLength - nameStart;
  if (nameLength == 0 || nameLength + 1 > sizeof out.valueName) return false;
  memcpy(out.valueName, key + nameStart, nameLength);
  out.valueName[nameLength] = 0;
  return true;
}

bool CACfgStorageWin32Reg::load(const char* key, uint32_t keyLength) {
  if (root_ == nullptr) return false;
  if (key == nullptr || keyLength == 0) return true;
  RegistryPathPair where;
  if (!splitKey(key, keyLength, where)) return false;
  OpenedKey opened;
  if (RegOpenKeyExA(root_, where.keyPath, 0, KEY_READ | view_, &opened.key) != ERROR_SUCCESS) {
    opened.key = nullptr;
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(opened.key, where.valueName, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    return false;
  }
  const CfgFlags itemFlags = flags_ & 0xFFFFFE;
  if (type == REG_SZ && unicodeApi_) {
    wchar_t* name = wideName(where.valueName);
    if (name == nullptr) return false;
    // The ANSI size bounds the UTF-16 one at twice as many bytes.
    DWORD wideSize = size * 2;
    uint8_t* data = static_cast<uint8_t*>(memAlloc(size_t(wideSize) + 2));
    bool ok = data != nullptr &&
              RegQueryValueExW(opened.key, name, nullptr, &type, data, &wideSize) ==
                  ERROR_SUCCESS &&
              type == REG_SZ;
    if (ok) ok = table_->set(key, keyLength, data, wideSize, kCfgWideText, itemFlags);
    memFree(data);
    free(name);
    return ok;
  }
  uint8_t* data = static_cast<uint8_t*>(memAlloc(size_t(size) + 1));
  if (data == nullptr) return false;
  DWORD got = size;
  bool ok = RegQueryValueExA(opened.key, where.valueName, nullptr, &type, data, &got) ==
            ERROR_SUCCESS;
  // Without the wide functions text is the ANSI bytes; counted as 8-bit
  // text it leaves its terminator behind like every other text.
  if (ok) {
    ok = table_->set(key, keyLength, data, got, type == REG_SZ ? kCfgText : kCfgBinary,
                     itemFlags);
  }
  memFree(data);
  return ok;
}

bool CACfgStorageWin32Reg::saveItem(const CfgKey& key, const CfgItem& item) {
  RegistryPathPair where;
  if (!splitKey(key.bytes, key.length, where)) return false;
  OpenedKey opened;
  if (RegCreateKeyExA(root_, where.keyPath, 0, nullptr, 0, KEY_WRITE | view_, nullptr,
                      &opened.key, nullptr) != ERROR_SUCCESS) {
    opened.key = nullptr;
    return false;
  }
  const CfgBlock& value = item.currentValue;
  if ((item.flags & kCfgDeleted) || value.equals(item.defaultValue)) {
    RegDeleteValueA(opened.key, where.valueName);  // a missing value is no failure
    return true;
  }
  // An empty text still goes out as a text of its terminator alone.
  static const uint8_t kEmptyText[2] = {0, 0};
  if (value.empty() && (item.type == kCfgText || item.type == kCfgWideText)) {
    return RegSetValueExA(opened.key, where.valueName, 0, REG_SZ, kEmptyText, 1) == ERROR_SUCCESS;
  }
  LONG status;
  switch (item.type) {
    case kCfgBinary:
      status = RegSetValueExA(opened.key, where.valueName, 0, REG_BINARY, value.data, value.length);
      break;
    case kCfgUnsigned:
    case kCfgSigned: {
      if (value.length > 8) return false;
      uint64_t number = 0;
      for (uint32_t i = 0; i < value.length; ++i) number |= uint64_t(value.data[i]) << (8 * i);
      if (item.type == kCfgSigned && value.length != 0 && value.length < 8 &&
          (value.data[value.length - 1] & 0x80)) {
        number |= ~uint64_t(0) << (8 * value.length);
      }
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(number >> (8 * i));
      const bool narrow = value.length <= 4;
      status = RegSetValueExA(opened.key, where.valueName, 0, narrow ? REG_DWORD : REG_QWORD,
                              bytes, narrow ? 4 : 8);
      break;
    }
    case kCfgText:
      // The block holds zero bytes behind the text: the terminator goes along.
      status = RegSetValueExA(opened.key, where.valueName, 0, REG_SZ, value.data, value.length + 1);
      break;
    case kCfgWideText:
      if (unicodeApi_) {
        wchar_t* name = wideName(where.valueName);
        if (name == nullptr) return false;
        status = RegSetValueExW(opened.key, name, 0, REG_SZ, value.data, value.length + 2);
        free(name);
      } else {
        int32_t length = 0;
        char* text = wideToTextAlloc(reinterpret_cast<const wchar_t*>(value.data),
                                     int32_t(value.length / 2), textConvAnsi, &length, 0, -1);
        if (text == nullptr) return false;
        status = RegSetValueExA(opened.key, where.valueName, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text), DWORD(length));
        free(text);
      }
      break;
    default:
      status = RegSetValueExA(opened.key, where.valueName, 0, REG_NONE, value.data, value.length);
      break;
  }
  return status == ERROR_SUCCESS;
}

bool CACfgStorageWin32Reg::save() {
  if (root_ == nullptr) return false;
  if (flags_ & kCfgReadOnly) return true;
  bool ok = true;
  for (CfgMap::Node* node = table_->walkFirst(); node != nullptr;
       node = table_->walkNext(node)) {
    const CfgItem& item = node->value;
    const CfgFlags common = item.flags & flags_;
    if (!(item.flags & kCfgModified) || (common & 0xFE) == 0 || (common & kCfgScopeMask) == 0) {
      continue;
    }
    if (!saveItem(node->key, item)) ok = false;
  }
  table_->walkEnd();
  return ok;
}
