// The program's string table as the loader gives it: every text of the
// resource script, read back with LoadStringW and LoadStringA, against the
// texts that a separate reader of the script (Python) decoded from it.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Entry {
  unsigned id;
  std::string utf8;
};

std::vector<Entry> readReference() {
  std::vector<Entry> entries;
  FILE* file = fopen(SV_TESTDATA_DIR "/stringtable_reference.txt", "r");
  if (file == nullptr) return entries;
  unsigned id;
  char hex[8192];
  while (fscanf(file, "%u %8191s", &id, hex) == 2) {
    Entry entry{id, {}};
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
      unsigned byte;
      sscanf(hex + i, "%2x", &byte);
      entry.utf8 += char(byte);
    }
    entries.push_back(entry);
  }
  fclose(file);
  return entries;
}

std::wstring fromUtf8(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                   &wide[0], int(wide.size()));
  wide.resize(length > 0 ? size_t(length) : 0);
  return wide;
}

bool isAscii(const std::string& text) {
  for (char c : text) {
    if ((unsigned char)c >= 0x80) return false;
  }
  return true;
}

TEST(StringTable, EveryTextOfTheScriptLoads) {
  std::vector<Entry> entries = readReference();
  ASSERT_GT(entries.size(), 20u) << "reference missing: " SV_TESTDATA_DIR;
  HMODULE program = GetModuleHandleW(nullptr);
  for (const Entry& entry : entries) {
    std::wstring expected = fromUtf8(entry.utf8);
    ASSERT_EQ(expected.empty(), entry.utf8.empty()) << "id " << entry.id << ": not UTF-8";
    wchar_t wide[4096];
    int length = LoadStringW(program, entry.id, wide, 4096);
    EXPECT_EQ(std::wstring(wide, length > 0 ? length : 0), expected) << "id " << entry.id;
    if (isAscii(entry.utf8)) {
      char narrow[4096];
      int narrowLength = LoadStringA(program, entry.id, narrow, sizeof narrow);
      EXPECT_EQ(std::string(narrow, narrowLength > 0 ? narrowLength : 0), entry.utf8)
          << "id " << entry.id;
    }
  }
}

// Ids around the table's texts that the script does not give load nothing,
// so the reference above really is the whole table and not one that any
// id would pass.
TEST(StringTable, IdsOutsideTheScriptLoadNothing) {
  std::vector<Entry> entries = readReference();
  ASSERT_FALSE(entries.empty());
  std::vector<bool> known(65536, false);
  for (const Entry& entry : entries) known[entry.id] = true;
  HMODULE program = GetModuleHandleW(nullptr);
  unsigned checked = 0;
  for (unsigned id = 0; id < 2048; ++id) {
    if (known[id]) continue;
    wchar_t text[16];
    EXPECT_EQ(LoadStringW(program, id, text, 16), 0) << "id " << id;
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
