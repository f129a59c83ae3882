// The registry storage: its path and key rules, a round trip of every value
// type checked through the system's own registry calls, the default and
// deletion rules, open handles counted around saves and loads, values that
// `wine reg import` put there (read here), and values saved here for the
// host step that reads them with `wine reg query` and `wine reg export`.
#include "platform/cfgregstorage.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cfgcommon_test.h"
#include "platform/cfgstore.h"
#include "platform/scratch_key.h"

namespace {

constexpr CfgFlags kUser = 0x100;
// The flags most tests here use both to attach a storage and to set values. The two must agree in
// kind and scope, or a set succeeds without reaching the registry.
constexpr CfgFlags kReg = kCfgRegistry | kUser;

// Widens char by char without decoding, so it is right for ASCII text only. Text with other
// characters is written as wide literals in this file.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool processIsWow64() {
  BOOL wow64 = FALSE;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up at run time, so the program does not depend on the export to start. The cast through
  // void (*)() avoids the compiler's warning about unlike function types.
  auto fn = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  // A missing function or a failed call counts as "no", the same answer a 64-bit process gets.
  return fn != nullptr && fn(GetCurrentProcess(), &wow64) && wow64;
}

TEST(CfgRegistryPath, RootsViewsAndBasePaths) {
  struct Case {
    const wchar_t* path;
    HKEY root;
    const char* base;
    bool wide;
  };
  // After an optional "32:" or "64:" come four letters for the root, one separator of whatever
  // kind ("x" works too) and a base path that may not be empty. The root letters are
  // case-sensitive: "hkcu" is refused.
  const Case cases[] = {
      {L"HKCU\\SOFTWARE\\Example", HKEY_CURRENT_USER, "SOFTWARE\\Example", false},
      {L"32:HKLM\\SOFTWARE\\Example", HKEY_LOCAL_MACHINE, "SOFTWARE\\Example", false},
      {L"64:HKLM\\SOFTWARE\\X", HKEY_LOCAL_MACHINE, "SOFTWARE\\X", true},
      {L"HKCUxSOFTWARE", HKEY_CURRENT_USER, "SOFTWARE", false},
      {L"hkcu\\SOFTWARE", nullptr, nullptr, false},
      {L"HKCU\\", nullptr, nullptr, false},
      {L"HKCU", nullptr, nullptr, false},
      {L"32:", nullptr, nullptr, false},
      {L"HKCR\\SOFTWARE", nullptr, nullptr, false},
      {L"", nullptr, nullptr, false},
  };
  CfgMap map;
  for (const Case& c : cases) {
    CfgStorageParams params;
    params.path = c.path;
    CACfgStorageWin32Reg storage(&map, kReg, params);
    EXPECT_EQ(storage.root(), c.root) << c.path;
    // A refused path still constructs an object. It has no root and no base path, and both load
    // and save must report failure instead of touching a key.
    if (c.base == nullptr) {
      EXPECT_EQ(storage.basePath(), nullptr);
      EXPECT_FALSE(storage.load("k", 1));
      EXPECT_FALSE(storage.save());
      continue;
    }
    ASSERT_NE(storage.basePath(), nullptr);
    EXPECT_STREQ(storage.basePath(), c.base);
    // The 64-bit view only exists for a 32-bit process on 64-bit Windows.
    EXPECT_EQ(storage.view(), REGSAM(c.wide && processIsWow64() ? KEY_WOW64_64KEY : 0)) << c.path;
  }
}

TEST(CfgRegistryPath, KeysSplitIntoKeyPathAndValueName) {
  CfgMap map;
  CfgStorageParams params;
  params.path = L"HKCU\\SOFTWARE\\X";
  CACfgStorageWin32Reg storage(&map, kReg, params);
  struct Case {
    std::string key;
    bool ok;
    std::string keyPath;
    std::string valueName;
  };
  const std::string base = "SOFTWARE\\X";
  // The last separator of either kind ends the key path, and earlier slashes stay as they are.
  // Both parts may have 255 characters: the base has 10, so 244 letters plus one backslash make
  // exactly 255, and one letter more is refused. An empty value name is refused too.
  const Case cases[] = {
      {"name", true, base, "name"},
      {"a\\b/c", true, base + "\\a\\b", "c"},
      {"a/b\\c", true, base + "\\a/b", "c"},
      {"dir\\", false, "", ""},
      {"\\name", true, base + "\\", "name"},
      {std::string(255, 'v'), true, base, std::string(255, 'v')},
      {std::string(256, 'v'), false, "", ""},
      {std::string(255 - base.size() - 1, 'k') + "\\v", true,
       base + "\\" + std::string(255 - base.size() - 1, 'k'), "v"},
      {std::string(255 - base.size(), 'k') + "\\v", false, "", ""},
  };
  for (const Case& c : cases) {
    RegistryPathPair pair;
    EXPECT_EQ(storage.splitKey(c.key.data(), uint32_t(c.key.size()), pair), c.ok) << c.key;
    // After a refusal the contents of the pair are not defined by this test, so they are not
    // looked at.
    if (!c.ok) continue;
    EXPECT_EQ(std::string(pair.keyPath), c.keyPath);
    EXPECT_EQ(std::string(pair.valueName), c.valueName);
  }
}

bool attachKey(Store& store, const std::string& path, CfgFlags flags = kReg) {
  // params.path points into this local string, so the pointer is good only until the function
  // returns.
  const std::wstring wide = L"HKCU\\" + widen(path);
  CfgStorageParams params;
  params.path = wide.c_str();
  return store->attachStorage(flags, params);
}

// A value as the system reads it: its type and bytes; type REG_NONE with
// "<missing>" when it is not there.
std::pair<DWORD, std::string> systemValue(const std::string& keyPath, const wchar_t* name) {
  HKEY key = nullptr;
  // A key that cannot be opened gives the same answer as a missing value, so tests need not know
  // whether a deletion also removed the key.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(keyPath).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return {REG_NONE, "<missing>"};
  }
  DWORD type = 0, size = 0;
  std::string data;
  // The first query asks for the size alone, the second fetches the bytes. The terminator of a
  // text counts as part of the data and is kept, which is why expected texts end in two zero
  // bytes.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    data.resize(size);
  } else {
    type = REG_NONE;
    data = "<missing>";
  }
  RegCloseKey(key);
  return {type, data};
}

std::string valueAs(Store& store, const std::string& key, CfgValueType type) {
  uint32_t length = 0;
  const uint8_t* value = store->getValue(key.c_str(), &length, type, kReg);
  // A null pointer means no value; an empty value comes back as "" and stays distinct from it.
  return value == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(value), length);
}

// Gives the lowest bytes of a number, low byte first: le(0x0504030201, 5) is 01 02 03 04 05. At
// most 8 bytes may be asked for, since a shift by 64 is undefined.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
  return out;
}

TEST(CfgRegistryStorage, EveryTypeRoundTrips) {
  ScratchKey scratch("cfgreg-types");
  const std::string wideText = wideBytes(L"Grüße 日本 \"q\"");
  // value and type go into the store, regType and regData are what the system must then hold, and
  // readType and readBack are what a second store must return.
  struct Case {
    std::string key;
    CfgValueType type;
    std::string value;
    DWORD regType;
    std::string regData;
    CfgValueType readType;
    std::string readBack;
  };
  // Integers grow to the four or eight bytes the registry has. Unsigned ones are filled with
  // zeros, so five bytes become eight; signed ones repeat the sign, so the single byte 80 becomes
  // 80 ff ff ff. A type the store does not know is written as REG_NONE and read back as binary.
  const Case cases[] = {
      {"binary", kCfgBinary, std::string("\0\1\2\xff", 4), REG_BINARY,
       std::string("\0\1\2\xff", 4), kCfgBinary, std::string("\0\1\2\xff", 4)},
      {"u4", kCfgUnsigned, le(0xDEADBEEF, 4), REG_DWORD, le(0xDEADBEEF, 4), kCfgUnsigned,
       le(0xDEADBEEF, 4)},
      {"u5", kCfgUnsigned, le(0x0504030201, 5), REG_QWORD, le(0x0504030201, 8), kCfgUnsigned,
       le(0x0504030201, 8)},
      {"s1", kCfgSigned, "\x80", REG_DWORD, le(uint32_t(-128), 4), kCfgSigned,
       le(uint32_t(-128), 4)},
      {"s6", kCfgSigned, le(0x800000000001, 6), REG_QWORD, le(0xFFFF800000000001, 8), kCfgSigned,
       le(0xFFFF800000000001, 8)},
      {"ansi", kCfgText, "plain", REG_SZ, wideBytes(L"plain") + std::string(2, '\0'), kCfgText,
       "plain"},
      {"wide", kCfgWideText, wideText, REG_SZ, wideText + std::string(2, '\0'), kCfgWideText,
       wideText},
      {"sub\\deeper/leaf", kCfgText, "deep", REG_SZ, wideBytes(L"deep") + std::string(2, '\0'),
       kCfgText, "deep"},
      {"other", 77, "xyz", REG_NONE, "xyz", kCfgBinary, "xyz"},
  };
  {
    // This store ends with the block. The values read further down therefore come from the
    // registry and not from its item table.
    Store store;
    ASSERT_TRUE(attachKey(store, scratch.path()));
    for (const Case& c : cases) {
      ASSERT_TRUE(store->setValue(c.key.c_str(), c.value.data(), uint32_t(c.value.size()), c.type,
                                  kReg))
          << c.key;
    }
    // Too wide for an integer: this one value fails, the others stand.
    EXPECT_FALSE(store->setValue("u9", "123456789", 9, kCfgUnsigned, kReg));
  }
  for (const Case& c : cases) {
    // Splits the key the way the storage does, at the last separator of either kind:
    // "sub\\deeper/leaf" is the value "leaf" in the key "sub\\deeper".
    const size_t cut = c.key.find_last_of("\\/");
    const std::string keyPath =
        cut == std::string::npos ? scratch.path() : scratch.path() + "\\" + c.key.substr(0, cut);
    const std::wstring name = widen(cut == std::string::npos ? c.key : c.key.substr(cut + 1));
    const auto found = systemValue(keyPath, name.c_str());
    EXPECT_EQ(found.first, c.regType) << c.key;
    EXPECT_EQ(found.second, c.regData) << c.key;
  }
  EXPECT_EQ(systemValue(scratch.path(), L"u9").second, "<missing>");
  Store store;
  ASSERT_TRUE(attachKey(store, scratch.path()));
  for (const Case& c : cases) EXPECT_EQ(valueAs(store, c.key, c.readType), c.readBack) << c.key;
  EXPECT_EQ(valueAs(store, "missing", kCfgText), "<none>");
}

TEST(CfgRegistryStorage, DefaultsDeletionsAndUnchangedValues) {
  ScratchKey scratch("cfgreg-rules");
  Store store;
  ASSERT_TRUE(attachKey(store, scratch.path()));
  // A default alone is not a stored value: it stays in the store and nothing reaches the registry.
  ASSERT_TRUE(store->setValue("k", "d", 1, kCfgText, kReg | kCfgDefault));
  EXPECT_EQ(systemValue(scratch.path(), L"k").second, "<missing>");
  ASSERT_TRUE(store->setValue("k", "x", 1, kCfgText, kReg));
  EXPECT_EQ(systemValue(scratch.path(), L"k").second, wideBytes(L"x") + std::string(2, '\0'));
  // Back to the default: the value leaves the registry.
  ASSERT_TRUE(store->setValue("k", "d", 1, kCfgText, kReg));
  EXPECT_EQ(systemValue(scratch.path(), L"k").second, "<missing>");
  // An unchanged value is not written again.
  ASSERT_TRUE(store->setValue("same", "v", 1, kCfgText, kReg));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, scratch.path().c_str(), 0, KEY_WRITE, &key), 0);
  // Changes the value behind the store's back. The size of 8 counts the seven letters and the
  // terminator. If the equal set below wrote anything, "outside" would be gone.
  ASSERT_EQ(RegSetValueExA(key, "same", 0, REG_SZ, reinterpret_cast<const BYTE*>("outside"), 8),
            0);
  RegCloseKey(key);
  ASSERT_TRUE(store->setValue("same", "v", 1, kCfgText, kReg));
  EXPECT_EQ(systemValue(scratch.path(), L"same").second, wideBytes(L"outside") + std::string(2, '\0'));
  // Emptied while its default is not empty: an empty text, not a deletion.
  ASSERT_TRUE(store->setValue("k", nullptr, 0, kCfgText, kReg));
  EXPECT_EQ(systemValue(scratch.path(), L"k").second, std::string(2, '\0'));
  // Deleted.
  ASSERT_TRUE(store->setValue("same", nullptr, 0, kCfgText, kReg | kCfgDeleted));
  EXPECT_EQ(systemValue(scratch.path(), L"same").second, "<missing>");
  // Another scope and a read-only storage write nothing.
  ASSERT_TRUE(store->setValue("elsewhere", "v", 1, kCfgText, kCfgRegistry | 0x200));
  EXPECT_EQ(systemValue(scratch.path(), L"elsewhere").second, "<missing>");
  Store readOnly;
  ASSERT_TRUE(attachKey(readOnly, scratch.path(), kReg | kCfgReadOnly));
  // The set succeeds because the item itself is stored; the read-only flag just keeps it from
  // being written out.
  ASSERT_TRUE(readOnly->setValue("ro", "v", 1, kCfgText, kReg));
  EXPECT_EQ(systemValue(scratch.path(), L"ro").second, "<missing>");
}

// Open handles of the process, counted by asking the system about every
// handle value in a range generous for a test program.
int openHandles() {
  int count = 0;
  // Handle values on Windows are multiples of four, and the query fails for a value that is not an
  // open handle, so counting its successes counts the handles.
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

TEST(CfgRegistryStorage, SavesAndLoadsLeaveNoKeyOpen) {
  ScratchKey scratch("cfgreg-handles");
  Store store;
  ASSERT_TRUE(attachKey(store, scratch.path()));
  // The first registry calls open the user's root key once for the process.
  ASSERT_TRUE(store->setValue("warm\\up", "1", 1, kCfgText, kReg));
  Store reader;
  ASSERT_TRUE(attachKey(reader, scratch.path()));
  // Reading once through the second store warms up the load path too, so whatever it opens for
  // good is already in the count taken next.
  ASSERT_EQ(valueAs(reader, "warm\\up", kCfgText), "1");
  const int before = openHandles();
  ASSERT_GT(before, 0);
  // While saving is deferred the sixty values gather in the store, spread over three subkeys with
  // twenty values each, so one save has to deal with several keys.
  store->setDeferredSave(true);
  for (int i = 0; i < 60; ++i) {
    const std::string key = "group" + std::to_string(i % 3) + "\\value" + std::to_string(i);
    ASSERT_TRUE(store->setValue(key.c_str(), "v", 1, kCfgText, kReg));
  }
  store->setDeferredSave(false);
  // The call has no key and so sets no value. It comes after deferral is lifted, so that the
  // gathered values are in the registry before handles are counted and the other store looks for
  // them.
  ASSERT_TRUE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
  EXPECT_EQ(openHandles(), before);
  for (int i = 0; i < 60; ++i) {
    const std::string key = "group" + std::to_string(i % 3) + "\\value" + std::to_string(i);
    // The reader was attached before these values existed, so finding them shows that a key it
    // does not hold yet is looked up in the registry on request.
    ASSERT_EQ(valueAs(reader, key, kCfgText), "v");
  }
  // The subkey exists and the value does not, so this takes the failing way out of a load, which
  // must close the key as well.
  EXPECT_EQ(valueAs(reader, "group0\\absent", kCfgText), "<none>");
  EXPECT_EQ(openHandles(), before);
}

TEST(CfgRegistryStorage, UnreachableComputerLeavesNoRoot) {
  CfgMap map;
  CfgStorageParams params;
  params.path = L"HKLM\\SOFTWARE\\X";
  // The machine name makes the storage look for its root on another computer. The path itself is
  // valid, so the missing root comes from the failed connection.
  params.machine = "\\\\sv-no-such-computer";
  CACfgStorageWin32Reg storage(&map, kReg, params);
  EXPECT_EQ(storage.root(), nullptr);
  EXPECT_FALSE(storage.load("k", 1));
  EXPECT_FALSE(storage.save());
}

// Lines of a file the host step wrote, split at blanks.
std::vector<std::vector<std::string>> hostRecords(const char* name) {
  const char* folder = getenv("SV_CFG_REGISTRY");
  // EXPECT again because the function returns a value; the check for null below ends it before the
  // folder is used.
  EXPECT_NE(folder, nullptr);
  std::vector<std::vector<std::string>> records;
  if (folder == nullptr) return records;
  std::ifstream file(std::string(folder) + "\\" + name);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::vector<std::string> record;
    // Extraction skips runs of blanks, so a field can neither hold a blank nor be empty. Keys and
    // data therefore travel as hex.
    for (std::string field; fields >> field;) record.push_back(field);
    if (!record.empty()) records.push_back(record);
  }
  // Fails when the file is missing or has no records; otherwise the callers' loops would run zero
  // times and pass.
  EXPECT_FALSE(records.empty()) << name;
  return records;
}

TEST(CfgRegistryHost, LoadsWhatRegImportWrote) {
  Store store;
  ASSERT_TRUE(attachKey(store, "Software\\svmediacreator-tests\\cfgstore-import"));
  // An import record holds the key in hex, the registry type by name and the data in hex.
  for (const auto& r : hostRecords("import.txt")) {
    const std::string key = unhex(r[0]);
    const std::string data = unhex(r[2]);
    if (r[1] == "REG_SZ") {
      // The data includes the two zero bytes of the UTF-16 terminator, which the store does not
      // count in a text's length.
      EXPECT_EQ(valueAs(store, key, kCfgWideText), data.substr(0, data.size() - 2)) << key;
    } else if (r[1] == "REG_DWORD" || r[1] == "REG_QWORD") {
      // Both widths are compared as raw bytes, so a REG_DWORD must come back as four bytes and a
      // REG_QWORD as eight.
      EXPECT_EQ(valueAs(store, key, kCfgUnsigned), data) << key;
    } else {
      EXPECT_EQ(valueAs(store, key, kCfgBinary), data) << key;
    }
  }
}

TEST(CfgRegistryHost, SavesWhatTheHostStepChecks) {
  Store store;
  ASSERT_TRUE(attachKey(store, "Software\\svmediacreator-tests\\cfgstore-export"));
  // Here the second field is the store's own type as a decimal number, not a registry type name as
  // in the import records. The key is not removed afterwards, since the host step still has to
  // read it.
  for (const auto& r : hostRecords("export.txt")) {
    const std::string key = unhex(r[0]);
    const std::string value = unhex(r[2]);
    // EXPECT lets the loop go on after a refused value, so the remaining ones are still written
    // for the host step.
    EXPECT_TRUE(store->setValue(key.c_str(), value.data(), uint32_t(value.size()),
                                CfgValueType(std::stoul(r[1])), kReg))
        << key;
  }
}

}  // namespace
