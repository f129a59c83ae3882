// The standard names, the default folder and the standard opener: its
// registry rows (paths and scopes as the storages report them), its file
// mode, and a value saved through each.
#include "platform/cfgstandard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/cfgregstorage.h"
#include "platform/scratch_folder.h"
#include "platform/scratch_key.h"

namespace {

std::string nameOf(uint32_t item, uint32_t n1, uint32_t n2, const char* company,
                   const char* product, const char* stem, size_t size = 256) {
  char out[256];
  memset(out, 'x', sizeof out);
  const uint32_t length = formatCfgStorageName(item, n1, n2, out, size, company, product, stem);
  if (length == 0) return "<none>";
  EXPECT_EQ(strlen(out), length);
  return out;
}

// The two numbers become four upper-case hex digits each, joined without a separator: 0xAB and
// 0x1234 give "00AB" and "1234", hence the key "00AB1234". Items without a name must give length
// 0.
TEST(CfgStandardNames, EveryItem) {
  struct Case {
    uint32_t item;
    const char* name;
  };
  const Case cases[] = {
      {1, "SOFTWARE\\Acme\\Tool\\00AB1234"},
      {2, "SOFTWARE\\Acme\\Tool\\Default"},
      {3, "SOFTWARE\\Acme\\Tool"},
      {4, "SOFTWARE\\Acme"},
      {16, "settings.bin"},
      {17, "settings.cfg"},
      {20, "zportable.rec"},
      {21, "settings.wpe"},
      {24, "Tool Preferences"},
      {25, "settings.mrb"},
      {0, "<none>"},
      {5, "<none>"},
      {26, "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(c.item, 0xAB, 0x1234, "Acme", "Tool", "settings"), c.name) << c.item;
  }
}

TEST(CfgStandardNames, MissingArgumentsAndShortBuffers) {
  EXPECT_EQ(nameOf(21, 0, 0, "Acme", "Tool", ""), "<none>");
  EXPECT_EQ(nameOf(17, 0, 0, "Acme", "Tool", ""), ".cfg");
  EXPECT_EQ(nameOf(3, 0, 0, nullptr, "Tool", "s"), "<none>");
  EXPECT_EQ(nameOf(3, 0, 0, "Acme", nullptr, "s"), "<none>");
  EXPECT_EQ(nameOf(3, 0, 0, "Acme", "Tool", nullptr), "<none>");
  EXPECT_EQ(formatCfgStorageName(3, 0, 0, nullptr, 10, "A", "B", "C"), 0u);
  char out[8];
  EXPECT_EQ(formatCfgStorageName(3, 0, 0, out, 0, "A", "B", "C"), 0u);
  // "SOFTWARE\A" needs 11 bytes with its terminator.
  EXPECT_EQ(formatCfgStorageName(4, 0, 0, out, sizeof out, "A", "B", "C"), 0u);
  char fits[11];
  // An exact fit: "SOFTWARE", the backslash and "A" are 10 characters, and the terminator fills
  // the eleventh byte. The returned length leaves the terminator out.
  EXPECT_EQ(formatCfgStorageName(4, 0, 0, fits, sizeof fits, "A", "B", "C"), 10u);
  EXPECT_STREQ(fits, "SOFTWARE\\A");
}

TEST(CfgStandardNames, DefaultFolder) {
  char out[8];
  ASSERT_TRUE(getDefaultCfgFolder(out, sizeof out));
  EXPECT_STREQ(out, "C:\\");
  EXPECT_FALSE(getDefaultCfgFolder(nullptr, 8));
  EXPECT_FALSE(getDefaultCfgFolder(out, 0));
  EXPECT_TRUE(standardCfgKinds & 0x2);
  EXPECT_EQ(standardCfgKinds, 0xFEu);
}

struct Row {
  HKEY root;
  std::string path;
  CfgFlags scope;
};

// Both downcasts are unchecked. The second holds only for registry storages, which is why the flag
// is tested first. Paths are copied into strings, with a null base path shown as empty, so the
// rows do not depend on the storages afterwards.
std::vector<Row> rowsOf(CACfg* cfg) {
  std::vector<Row> rows;
  CACfgCore* core = static_cast<CACfgCore*>(cfg);
  for (uint32_t i = 0; i < core->storageCount(); ++i) {
    CACfgStorage* storage = core->storage(i);
    EXPECT_TRUE(storage->flags() & kCfgRegistry);
    auto* registry = static_cast<CACfgStorageWin32Reg*>(storage);
    rows.push_back({registry->root(), registry->basePath() ? registry->basePath() : "",
                    storage->flags() & kCfgScopeMask});
  }
  return rows;
}

TEST(CfgStandardOpen, RegistryRowsAndAUserValue) {
  // The process ID keeps test runs going on at the same time from sharing a key.
  const std::string product = "cfgstandard-" + std::to_string(GetCurrentProcessId());
  const std::string company = "svmediacreator-tests";
  const std::string base = "SOFTWARE\\" + company;
  for (const bool machineAsUser : {false, true}) {
    CACfg* cfg = openStandardCfg(machineAsUser ? kStandardCfgMachineAsUser : 0, company.c_str(),
                                 product.c_str(), 0x12, 0x3456, "stem");
    ASSERT_NE(cfg, nullptr);
    const std::vector<Row> rows = rowsOf(cfg);
    // Must stop the test on a mismatch, because the loop below indexes expected by the row count.
    ASSERT_EQ(rows.size(), 5u);
    // Rows are compared by position, so the attach order is part of what is checked. The flag
    // changes only the second row, whose scope goes from 0x200 to 0x100.
    const Row expected[] = {
        {HKEY_CURRENT_USER, base + "\\" + product, 0x100},
        {HKEY_LOCAL_MACHINE, base + "\\" + product, CfgFlags(machineAsUser ? 0x100 : 0x200)},
        {HKEY_LOCAL_MACHINE, base + "\\" + product + "\\Default", 0x200},
        {HKEY_LOCAL_MACHINE, base + "\\" + product + "\\00123456", 0x800},
        {HKEY_LOCAL_MACHINE, base, 0x1000},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].root, expected[i].root) << i;
      EXPECT_EQ(rows[i].path, expected[i].path) << i;
      EXPECT_EQ(rows[i].scope, expected[i].scope) << i;
    }
    // In the other pass the HKEY_LOCAL_MACHINE row has scope 0x100 too, so that scope would no
    // longer single out the current user's key.
    if (!machineAsUser) {
      ASSERT_TRUE(cfg->setValue("answer", "42", 2, kCfgText, kCfgRegistry | 0x100));
      char text[16] = {};
      DWORD size = sizeof text;
      DWORD type = 0;
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (base + "\\" + product).c_str(), 0, KEY_READ,
                              &key),
                ERROR_SUCCESS);
      EXPECT_EQ(RegQueryValueExA(key, "answer", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                 &size),
                ERROR_SUCCESS);
      // A deleted registry key lingers while a handle to it is open, so this one is closed before
      // the tree is removed.
      RegCloseKey(key);
      EXPECT_EQ(type, DWORD(REG_SZ));
      EXPECT_STREQ(text, "42");
    }
    cfg->destroy();
  }
  deleteKeyTree(HKEY_CURRENT_USER, base + "\\" + product);
}

TEST(CfgStandardOpen, FileModeWritesStemCfgInTheDefaultFolder) {
  const std::string stem = "sv-cfgstandard-" + std::to_string(GetCurrentProcessId());
  const std::wstring path = L"C:\\" + std::wstring(stem.begin(), stem.end()) + L".cfg";
  // A file left by an earlier process with the same ID could add its own content to the result.
  DeleteFileW(path.c_str());
  CACfg* cfg = openStandardCfg(kStandardCfgFiles, "Acme", "Tool", 0, 0, stem.c_str());
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->getStorageFlags(),
            CfgFlags(0x100 | 0x200 | kCfgDiskFile | kCfgPlain | kCfgTextFormat));
  // The length 9 counts the characters of "two words" without a terminator. The blank in the value
  // is what makes the expected file text quoted.
  ASSERT_TRUE(cfg->setValue("greeting", "two words", 9, kCfgText,
                            kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100));
  cfg->destroy();
  EXPECT_EQ(readFileW(path), "greeting=\"two words\"\n");
  DeleteFileW(path.c_str());
  // Files and no files at once: nothing serves the user, no store.
  EXPECT_EQ(openStandardCfg(kStandardCfgFiles | kStandardCfgNoFiles, "Acme", "Tool", 0, 0,
                            stem.c_str()),
            nullptr);
}

}  // namespace
