// Registry round trips under a key of HKCU that each test creates and deletes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/registry.h"
#include "scratch_key.h"

namespace {

// Fixture that gives each test its own scratch key path in 8-bit and wide form. The constructor
// only records the paths; the first test expects ERROR_FILE_NOT_FOUND, so a test has to create the
// key before it can read from it.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : scratch_("registry"), path_(scratch_.path()), widePath_(scratch_.widePath()) {}

  // Stores a value behind the record's back, with exactly these bytes.
  void storeRaw(const char* name, DWORD type, const void* data, DWORD size) {
    // RegCreateKeyExA opens the key or creates it if absent, so this works as a test's first step.
    // A failed ASSERT here returns only from storeRaw; the calling test carries on.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are read from scratch_.
  ScratchKey scratch_;
  std::string path_;
  std::wstring widePath_;
};

TEST_F(RegistryTest, OpenFailsWithoutCreateFlagAndCreatesWithIt) {
  RegKey key;
  EXPECT_FALSE(key.open(HKEY_CURRENT_USER, path_.c_str(), 0));
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key.key, nullptr);
  // Creating for reading only: the key exists afterwards but cannot be written.
  ASSERT_TRUE(key.open(HKEY_CURRENT_USER, path_.c_str(), kRegCreate));
  DWORD one = 1;
  // The handle came from an open without kRegReadWrite, so the write is refused even though the
  // same user has just created the key.
  EXPECT_FALSE(key.setValue("v", &one, sizeof one, REG_DWORD));
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(key.open(HKEY_CURRENT_USER, path_.c_str(), 0));
  EXPECT_EQ(key.lastError, 0u);
  // Passing true as the last argument asks for write access, which lets the same setValue succeed.
  EXPECT_TRUE(key.openKey(HKEY_CURRENT_USER, path_.c_str(), true));
  EXPECT_TRUE(key.setValue("v", &one, sizeof one, REG_DWORD));
}

TEST_F(RegistryTest, MissingArgumentsAreRefused) {
  RegKey key;
  EXPECT_FALSE(key.open(nullptr, path_.c_str(), kRegCreate));
  EXPECT_FALSE(key.open(HKEY_CURRENT_USER, nullptr, kRegCreate));
  char data[4] = {};
  RegValueBuffer buffer{data, sizeof data};
  EXPECT_FALSE(key.queryValue("v", &buffer));  // no key held
  ASSERT_TRUE(key.createKey(HKEY_CURRENT_USER, path_.c_str(), true));
  EXPECT_FALSE(key.queryValue(nullptr, &buffer));
  EXPECT_FALSE(key.queryValue("v", nullptr));
  // A buffer that claims 4 bytes but has no storage must be refused, just like a null buffer
  // pointer.
  RegValueBuffer noData{nullptr, 4};
  EXPECT_FALSE(key.queryValue("v", &noData));
  EXPECT_FALSE(key.setValue(nullptr, data, 4, REG_BINARY));
  EXPECT_FALSE(key.setValue("v", nullptr, 4, REG_BINARY));
  // Null data is accepted when the size is 0, which stores an empty value; the line above shows it
  // refused with a size of 4.
  EXPECT_TRUE(key.setValue("empty", nullptr, 0, REG_BINARY));
  EXPECT_FALSE(key.deleteValue(nullptr));
  EXPECT_EQ(key.getValueSize(nullptr), 0u);
}

TEST_F(RegistryTest, ValuesRoundTripWithTypes) {
  // kRegReadWrite without kRegCreate must also create the key, since nothing has made it yet in
  // this test.
  RegKey key(HKEY_CURRENT_USER, path_.c_str(), kRegReadWrite);
  ASSERT_NE(key.key, nullptr);
  DWORD number = 0x12345678;
  const unsigned char bytes[5] = {1, 2, 0, 4, 5};
  ASSERT_TRUE(key.setValue("number", &number, sizeof number, REG_DWORD));
  ASSERT_TRUE(key.setValue("bytes", bytes, sizeof bytes, REG_BINARY));
  // The size counts the terminator, so "abc" is stored as 4 bytes and the rows below expect 4.
  ASSERT_TRUE(key.setValue("text", "abc", 4, REG_SZ));

  // Each row reads one value under an expected type. On a mismatch, such as "number" read as
  // REG_SZ, the query fails but still reports the real type and size. A size of 0 marks the absent
  // value, for which those outputs are not checked.
  struct {
    const char* name;
    uint32_t expectedType;
    bool ok;
    uint32_t type;
    uint32_t size;
  } cases[] = {
      {"number", kRegAnyType, true, REG_DWORD, 4},
      {"number", REG_DWORD, true, REG_DWORD, 4},
      {"number", REG_SZ, false, REG_DWORD, 4},
      {"bytes", REG_BINARY, true, REG_BINARY, 5},
      {"text", REG_SZ, true, REG_SZ, 4},
      {"text", REG_EXPAND_SZ, false, REG_SZ, 4},
      {"absent", kRegAnyType, false, REG_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char data[16];
    std::memset(data, 0xEE, sizeof data);
    RegValueBuffer buffer{data, sizeof data};
    // 99 differs from each type in the table, so a query that leaves the output untouched is
    // caught.
    uint32_t type = 99;
    EXPECT_EQ(key.queryValue(c.name, &buffer, c.expectedType, &type), c.ok);
    if (c.size != 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(buffer.size, c.size);
      EXPECT_EQ(key.getValueSize(c.name, kRegAnyType), c.size);
    }
    // Unlike queryValue, getValueSize reports a type mismatch as 0, the same result as for an
    // absent value.
    EXPECT_EQ(key.getValueSize(c.name, c.expectedType), c.ok ? c.size : 0u);
  }
  unsigned char data[8] = {};
  RegValueBuffer buffer{data, sizeof data};
  ASSERT_TRUE(key.queryValue("bytes", &buffer, REG_BINARY));
  // Compared with memcmp because the third byte is 0, where a string comparison would stop.
  EXPECT_EQ(std::memcmp(data, bytes, sizeof bytes), 0);
  // A buffer that is too small reports ERROR_MORE_DATA; the size still comes out.
  RegValueBuffer small{data, 2};
  EXPECT_FALSE(key.queryValue("bytes", &small));
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(key.getValueSize("absent"), 0u);
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(key.deleteValue("bytes"));
  EXPECT_FALSE(key.deleteValue("bytes"));
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(key.flush());
  EXPECT_TRUE(key.close());
  EXPECT_EQ(key.key, nullptr);
  // Closing again with no key held still counts as success.
  EXPECT_TRUE(key.close());
}

// Text values as stored, with and without the terminator, read into buffers of
// several sizes. Expected: the text when it and a terminator fit, else failure.
TEST_F(RegistryTest, TextIsTerminatedWhateverWasStored) {
  storeRaw("terminated", REG_SZ, "12345", 6);
  storeRaw("bare", REG_SZ, "12345", 5);
  storeRaw("expand", REG_EXPAND_SZ, "%x%", 3);
  storeRaw("empty", REG_SZ, "", 0);
  DWORD number = 7;
  storeRaw("number", REG_DWORD, &number, sizeof number);

  // Capacity includes the terminator. "12345" needs 6 bytes whether it was stored with 6 or 5, so
  // capacity 5 fails for both. "%x%" needs 4 and comes back unexpanded. A REG_DWORD is not
  // accepted as text.
  struct {
    const char* name;
    size_t capacity;
    bool ok;
    const char* text;
  } cases[] = {
      {"terminated", 16, true, "12345"}, {"terminated", 6, true, "12345"},
      {"terminated", 5, false, ""},      {"bare", 16, true, "12345"},
      {"bare", 6, true, "12345"},        {"bare", 5, false, ""},
      {"expand", 4, true, "%x%"},        {"empty", 1, true, ""},
      {"number", 16, false, ""},         {"absent", 16, false, ""},
  };
  // Flags of 0 do not create the key, so this open depends on the storeRaw calls above having made
  // it.
  RegKey key(HKEY_CURRENT_USER, path_.c_str(), 0);
  ASSERT_NE(key.key, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.capacity));
    // One byte more than the largest capacity, 16, so that buffer[c.capacity] is a valid guard
    // byte in each row.
    char buffer[17];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(key.queryText(c.name, buffer, c.capacity), c.ok);
    // The buffer starts full of 'z', so a failing call must also write a terminator to match.
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.capacity], 'z');  // nothing written beyond the capacity
  }
}

TEST_F(RegistryTest, WideTextIsTerminatedWhateverWasStored) {
  RegKeyW key(HKEY_CURRENT_USER, widePath_.c_str(), kRegReadWrite);
  ASSERT_NE(key.key, nullptr);
  // setValue takes bytes while queryText takes units: three 2-byte units make 6 bytes, or 8 with
  // the terminator, and reading them back needs a capacity of 4.
  ASSERT_TRUE(key.setValue(L"bare", L"\u00e9t\u00e9", 6, REG_SZ));
  ASSERT_TRUE(key.setValue(L"terminated", L"\u00e9t\u00e9", 8, REG_SZ));
  // Three bytes hold 'a' and half of 'b'; the incomplete unit must be dropped, leaving "a".
  ASSERT_TRUE(key.setValue(L"odd", L"ab", 3, REG_SZ));  // a stray byte after 'a'
  struct {
    const wchar_t* name;
    size_t capacity;
    bool ok;
    const wchar_t* text;
  } cases[] = {
      {L"bare", 4, true, L"\u00e9t\u00e9"}, {L"bare", 3, false, L""},
      {L"terminated", 4, true, L"\u00e9t\u00e9"}, {L"terminated", 3, false, L""},
      {L"odd", 4, true, L"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    wchar_t buffer[9];
    for (wchar_t& u : buffer) u = L'z';
    EXPECT_EQ(key.queryText(c.name, buffer, c.capacity), c.ok);
    EXPECT_EQ(std::wstring(buffer), std::wstring(c.text));
    EXPECT_EQ(buffer[c.capacity], L'z');
  }
  // A value stored through the 8-bit functions reads as UTF-16.
  storeRaw("ascii", REG_SZ, "xyz", 3);
  wchar_t wide[8];
  EXPECT_TRUE(key.queryText(L"ascii", wide, 8));
  EXPECT_EQ(std::wstring(wide), L"xyz");
}

TEST_F(RegistryTest, EnumeratesNamesWithinTheirCapacity) {
  RegKeyW key;
  ASSERT_TRUE(key.createKey(HKEY_CURRENT_USER, widePath_.c_str(), true));
  RegKeyW child;
  ASSERT_TRUE(child.createKey(key.key, L"child-key", false));
  DWORD one = 1;
  ASSERT_TRUE(key.setValue(L"value-name", &one, sizeof one, REG_DWORD));

  wchar_t name[16];
  uint32_t type = 0;
  EXPECT_TRUE(key.enumSubKey(0, name, 16));
  EXPECT_EQ(std::wstring(name), L"child-key");
  EXPECT_TRUE(key.enumSubKey(0, name, 10));  // 9 units and the terminator
  // "child-key" has 9 units, so a capacity of 9 leaves no room for the terminator.
  EXPECT_FALSE(key.enumSubKey(0, name, 9));
  EXPECT_FALSE(key.enumSubKey(1, name, 16));
  EXPECT_EQ(key.lastError, static_cast<uint32_t>(ERROR_NO_MORE_ITEMS));

  // "value-name" has 10 units, so 11 is the smallest capacity that works.
  EXPECT_TRUE(key.enumValueName(0, name, 11, &type));
  EXPECT_EQ(std::wstring(name), L"value-name");
  EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
  EXPECT_FALSE(key.enumValueName(0, name, 10, &type));
  // name still held "value-name" from the call before, so this shows that a failure clears the
  // buffer.
  EXPECT_EQ(name[0], 0);

  RegKey narrow(HKEY_CURRENT_USER, path_.c_str(), 0);
  char narrowName[16];
  EXPECT_TRUE(narrow.enumSubKey(0, narrowName, 16));
  EXPECT_STREQ(narrowName, "child-key");
  EXPECT_FALSE(narrow.enumValueName(0, narrowName, 10));
}

// In this 32-bit prefix there is no WOW64: both view flags open the one view.
TEST_F(RegistryTest, ViewFlagsOpenTheOrdinaryViewWithoutWow64) {
  {
    RegKey key(HKEY_CURRENT_USER, path_.c_str(), kRegReadWrite);
    DWORD marker = 42;
    ASSERT_TRUE(key.setValue("marker", &marker, sizeof marker, REG_DWORD));
  }
  for (RegOpenFlags flags : {kReg64BitView, kReg32BitView, kReg64BitView | kRegReadWrite}) {
    RegKey key;
    ASSERT_TRUE(key.open(HKEY_CURRENT_USER, path_.c_str(), flags)) << flags;
    DWORD value = 0;
    RegValueBuffer buffer{&value, sizeof value};
    EXPECT_TRUE(key.queryValue("marker", &buffer, REG_DWORD));
    // Reading 42 back shows that the flags reached the same key that was written without a view
    // flag.
    EXPECT_EQ(value, 42u);
  }
}

TEST_F(RegistryTest, OpensThroughTheLocalComputerName) {
  {
    RegKey key(HKEY_CURRENT_USER, path_.c_str(), kRegReadWrite);
    DWORD marker = 7;
    ASSERT_TRUE(key.setValue("marker", &marker, sizeof marker, REG_DWORD));
  }
  char computer[MAX_COMPUTERNAME_LENGTH + 1];
  // In: the buffer size in characters, terminator included. Out: the length without it.
  DWORD length = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &length));
  // The machine name is passed with two leading backslashes, each escaped in the literal.
  const std::string machine = std::string("\\\\") + computer;
  RegKey key;
  ASSERT_TRUE(key.open(HKEY_CURRENT_USER, path_.c_str(), 0, machine.c_str()));
  DWORD value = 0;
  RegValueBuffer buffer{&value, sizeof value};
  EXPECT_TRUE(key.queryValue("marker", &buffer, REG_DWORD));
  EXPECT_EQ(value, 7u);
  // A name that is not this computer's is not connected to under Wine.
  SetLastError(0);
  EXPECT_FALSE(key.open(HKEY_CURRENT_USER, path_.c_str(), 0, "\\\\svmc-no-such-host"));
  EXPECT_NE(key.lastError, 0u);
  // The key opened through the local name is gone too: a failed open leaves none held.
  EXPECT_EQ(key.key, nullptr);
}

TEST_F(RegistryTest, OpenReplacesTheKeyHeldBefore) {
  RegKey key(HKEY_CURRENT_USER, path_.c_str(), kRegCreate | kRegReadWrite);
  ASSERT_NE(key.key, nullptr);
  ASSERT_TRUE(key.open(HKEY_CURRENT_USER, path_.c_str(), 0));
  // A read-only open replaced the read-write key.
  DWORD one = 1;
  EXPECT_FALSE(key.setValue("v", &one, sizeof one, REG_DWORD));
  EXPECT_FALSE(key.open(HKEY_CURRENT_USER, (path_ + "\\missing").c_str(), 0));
  // The failed open has also dropped the read-only key that was held until then.
  EXPECT_EQ(key.key, nullptr);
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS);
  // attach takes over a handle opened elsewhere; the test does not close raw itself but leaves
  // that to key.close().
  key.attach(raw);
  EXPECT_EQ(key.key, raw);
  EXPECT_TRUE(key.close());
}

}  // namespace
