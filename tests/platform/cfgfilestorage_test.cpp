// Text and binary storages over memory and disk files: the bytes of a save
// against golden files that Python wrote from the format's rules, loads of
// those files, hostile round trips, the line-reading rules, and the binary
// and text readers over truncated and mutated data placed right before a
// no-access page, so that any read past the data faults.
#include "platform/cfgfilestorage.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/reference_cases.h"
#include "platform/cfgcommon_test.h"
#include "platform/cfgstore.h"
#include "platform/scratch_folder.h"

namespace {

// Tests the storages at two levels. Many tests go through a Store: attachStorage binds an array,
// buffer or path, setValue changes values and saves, and a second store attached with
// kCfgLoadOnAttach reads the result back through valueAs. The others drive CACfgStorageFiles over
// a CfgMap directly, to see one written entry or to parse bytes that end at a no-access page. A
// flag set names the place, the format and kUser, and a test normally attaches, sets and gets with
// the same set. Memory handed to a store must outlive it, because destroying the store flushes it.
constexpr CfgFlags kUser = 0x100;
constexpr CfgFlags kMemText = kCfgMemory | kCfgPlain | kCfgTextFormat | kUser;
constexpr CfgFlags kMemBinary = kCfgMemory | kCfgPlain | kCfgBinaryFormat | kUser;
constexpr CfgFlags kDiskText = kCfgDiskFile | kCfgPlain | kCfgTextFormat | kUser;
constexpr CfgFlags kDiskBinary = kCfgDiskFile | kCfgPlain | kCfgBinaryFormat | kUser;

// Reads the whole file in binary mode, so line ends arrive untranslated and byte comparisons hold.
// A file that cannot be opened records a failure, and the caller goes on with an empty string.
std::string testdata(const char* name) {
  const std::string path = std::string(SV_TESTDATA_DIR "/cfg/") + name;
  FILE* file = fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  std::string bytes;
  if (file == nullptr) return bytes;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  fclose(file);
  return bytes;
}

// One entry of the reference file with its bytes already decoded. An empty defaultValue means that
// no default is set for the key.
struct GoldenEntry {
  std::string key;
  CfgValueType type;
  std::string value;
  std::string defaultValue;
};

// The fields are key, type, value and default in that order. The type is a decimal number; the
// others are hex, where "-" gives an empty string.
std::vector<GoldenEntry> goldenEntries() {
  std::vector<GoldenEntry> entries;
  for (const ReferenceCase& c : referenceCasesOf(SV_TESTDATA_DIR "/cfg/cfg_cases.txt", "golden")) {
    entries.push_back({unhex(c[0]), CfgValueType(std::stoul(c[1])), unhex(c[2]), unhex(c[3])});
  }
  return entries;
}

// Sets every golden entry (defaults first) without saving.
void setGolden(Store& store, CfgFlags flags) {
  // A failed ASSERT_TRUE leaves only this function, so the calling test still goes on to its save
  // and comparison.
  for (const GoldenEntry& e : goldenEntries()) {
    if (!e.defaultValue.empty()) {
      ASSERT_TRUE(store->setValue(e.key.c_str(), e.defaultValue.data(),
                                  uint32_t(e.defaultValue.size()), e.type, flags | kCfgDefault));
    }
    // Values set this way wait in the store until the caller passes a null key to setValue or
    // destroys the store.
    ASSERT_TRUE(store->setValue(e.key.c_str(), e.value.data(), uint32_t(e.value.size()), e.type,
                                flags | kCfgModified));
  }
}

std::string valueAs(Store& store, const std::string& key, CfgValueType type, CfgFlags flags) {
  uint32_t length = 0;
  const uint8_t* value = store->getValue(key.c_str(), &length, type, flags);
  return value == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(value), length);
}

// An integer's bytes widened to 64 bits as its type says.
uint64_t widened(const std::string& bytes, CfgValueType type) {
  // Bytes come lowest first. A signed single byte 0xFE gives 0xFE here, and its top bit then fills
  // the upper 56 bits, which makes -2 in 64 bits.
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t(uint8_t(bytes[i])) << (8 * i);
  // Requiring fewer than 8 bytes also keeps the shift below 64, where it would be undefined.
  if (type == kCfgSigned && !bytes.empty() && bytes.size() < 8 && (bytes.back() & 0x80)) {
    value |= ~uint64_t(0) << (8 * bytes.size());
  }
  return value;
}

// Every golden value read back from a store loaded from text (integers by
// value, since the text does not keep their width) or binary records.
void expectGoldenValues(Store& store, CfgFlags flags, bool fromText) {
  for (const GoldenEntry& e : goldenEntries()) {
    const std::string got = valueAs(store, e.key, e.type, flags);
    // An entry equal to its default is expected to be absent: the loading store was never given
    // the defaults, so it has nothing to answer with.
    if (e.value == e.defaultValue) {
      EXPECT_EQ(got, "<none>") << e.key;
    } else if (fromText && (e.type == kCfgUnsigned || e.type == kCfgSigned)) {
      EXPECT_EQ(widened(got, e.type), widened(e.value, e.type)) << e.key;
    } else {
      EXPECT_EQ(got, e.value) << e.key;
    }
  }
}

TEST(CfgFilesGolden, MemorySaveGivesTheBytesPythonWrote) {
  for (const bool binary : {false, true}) {
    // Declared before the store because locals are destroyed in reverse order, and the store's
    // last flush may still use the array.
    CADynArray<uint8_t> array;
    Store store;
    CfgStorageParams params = standardCfgSyntax();
    params.array = &array;
    const CfgFlags flags = binary ? kMemBinary : kMemText;
    ASSERT_TRUE(store->attachStorage(flags, params));
    setGolden(store, flags);
    // A null key sets nothing; the call writes out the values that setGolden left waiting.
    ASSERT_TRUE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
    EXPECT_EQ(bytesOf(array), testdata(binary ? "golden.bin" : "golden.cfg"));
  }
}

TEST(CfgFilesGolden, DiskFilesGiveTheSameBytesInANewFolder) {
  ScratchFolder folder(L"cfgfiles");
  for (const bool binary : {false, true}) {
    // The subfolder does not exist yet, so the save works only if kCfgCreateFolder has it made.
    const std::wstring path = folder.child(binary ? L"sub-bin\\values.bin" : L"sub-text\\v.cfg");
    Store store;
    CfgStorageParams params = standardCfgSyntax();
    params.path = path.c_str();
    const CfgFlags flags = binary ? kDiskBinary : kDiskText;
    ASSERT_TRUE(store->attachStorage(flags | kCfgCreateFolder, params));
    setGolden(store, flags);
    ASSERT_TRUE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
    EXPECT_EQ(readFileW(path), testdata(binary ? "golden.bin" : "golden.cfg"));
  }
  // Without the create-folder bit a missing folder fails the save.
  const std::wstring nowhere = folder.child(L"missing\\v.cfg");
  Store store;
  CfgStorageParams params = standardCfgSyntax();
  params.path = nowhere.c_str();
  // Attaching succeeds although the folder is missing. The failure shows in the setValue below,
  // which saves at once because it lacks kCfgModified.
  ASSERT_TRUE(store->attachStorage(kDiskText, params));
  EXPECT_FALSE(store->setValue("k", "v", 1, kCfgText, kDiskText));
}

TEST(CfgFilesGolden, PythonFilesLoadBackEveryValue) {
  ScratchFolder folder(L"cfgload");
  for (const bool binary : {false, true}) {
    const std::wstring path = folder.child(binary ? L"golden.bin" : L"golden.cfg");
    // The file has to exist before the attach, because kCfgLoadOnAttach reads it during that call.
    ASSERT_TRUE(writeFileW(path, testdata(binary ? "golden.bin" : "golden.cfg")));
    Store store;
    CfgStorageParams params = standardCfgSyntax();
    params.path = path.c_str();
    const CfgFlags flags = binary ? kDiskBinary : kDiskText;
    ASSERT_TRUE(store->attachStorage(flags | kCfgLoadOnAttach, params));
    expectGoldenValues(store, flags, !binary);
  }
}

TEST(CfgFilesGolden, NothingToWriteCreatesNoFile) {
  ScratchFolder folder(L"cfgnone");
  const std::wstring path = folder.child(L"none.cfg");
  Store store;
  CfgStorageParams params = standardCfgSyntax();
  params.path = path.c_str();
  ASSERT_TRUE(store->attachStorage(kDiskText, params));
  // A value that only another kind serves, and a flush.
  ASSERT_TRUE(store->setValue("k", "v", 1, kCfgText, kCfgRegistry | kUser));
  // Checked while the store is still attached: neither the attach nor the setValue may leave even
  // an empty file behind.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// One line read with the standard syntax: the value of key, or "<none>".
std::string readLine(const std::string& content, const std::string& key) {
  CADynArray<uint8_t> array;
  assignBytes(array, content);
  Store store;
  CfgStorageParams params = standardCfgSyntax();
  params.array = &array;
  // EXPECT_TRUE, because ASSERT_TRUE can only stand in a function that returns void.
  EXPECT_TRUE(store->attachStorage(kMemText | kCfgLoadOnAttach, params));
  return valueAs(store, key, kCfgText, kMemText);
}

TEST(CfgFilesText, LineReadingRules) {
  struct Case {
    std::string content;
    std::string key;
    std::string value;
  };
  // Blanks after the separator make the value trimmed at both ends, while "plain text  " directly
  // after it keeps its trailing blanks. Escapes count only inside quotes: \x41 gives A there but
  // stays as typed in c:\dir\x41, and an unknown or malformed escape just loses its backslash. In
  // "end\" the backslash escapes the last quote, so the value runs to the end of the line and
  // keeps that quote. Of two lines with the same key the first wins, and a key with nothing after
  // the separator counts as absent.
  const Case cases[] = {
      {"name = value\n", "name", "value"},
      {"name=plain text  \n", "name", "plain text  "},
      {"# note=1\n", "# note", "<none>"},
      {"  # note=1\n", "# note", "<none>"},
      {"; note=1\n", "; note", "<none>"},
      {"key=\n", "key", "<none>"},
      {"=value\n", "", "<none>"},
      {"no separator\n", "no separator", "<none>"},
      {"a=1\na=2\n", "a", "1"},
      {"k=a\x03" "b\n", "k", "a=b"},
      {"k=\"a\"\"b\\n\"\n", "k", "a\"b\n"},
      {"x=1\r\ny=2\r\n", "x", "1"},
      {"x=1\r\ny=2\r\n", "y", "2"},
      {"x=1\ry=2", "y", "2"},
      {"k= \"  lead\"\n", "k", "  lead"},
      {"k=\"abc\" rest ignored\n", "k", "abc"},
      {"k=\"unterminated\n", "k", "unterminated"},
      {"k=  spaced out  \n", "k", "spaced out"},
      {"k=\"\\x01\\x41\\q\\\\\"\n", "k", "\x01" "Aq\\"},
      {"k=\"\\xZZ\"\n", "k", "xZZ"},
      {"k=\"end\\\"\n", "k", "end\""},
      {"k=c:\\dir\\x41\n", "k", "c:\\dir\\x41"},
      {"\"#key\"=v\n", "#key", "v"},
      {"\" padded \"=v\n", " padded ", "v"},
      {"k\x03x=v\n", "k=x", "v"},
      {"  spaced key\t=v\n", "spaced key", "v"},
      {"multi=a=b\n", "multi", "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(readLine(c.content, c.key), c.value) << c.content;
}

// The text entry that a fresh storage writes for one item.
std::string entryFor(const std::string& key, CfgValueType type, const std::string& value) {
  CfgMap map;
  // The map stays empty, since writeTextEntry gets the key and the item as arguments.
  CACfgStorageFiles storage(&map, kMemText, standardCfgSyntax());
  CfgItem item;
  item.type = type;
  EXPECT_TRUE(cfgMakeBlock(value.data(), uint32_t(value.size()), item.currentValue));
  CADynArray<uint8_t> out;
  EXPECT_TRUE(storage.writeTextEntry(out, CfgKey{key.data(), uint32_t(key.size())}, item));
  // The item never enters the map, so its block has to be released here.
  cfgFreeBlock(item.currentValue);
  return bytesOf(out);
}

TEST(CfgFilesText, IntegerEntriesMatchPythonDecimals) {
  const auto& cases = referenceCasesOf(SV_TESTDATA_DIR "/cfg/cfg_cases.txt", "decimal");
  ASSERT_GT(cases.size(), 100u);
  // The fields are the type, the integer's bytes in hex and its decimal text.
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(entryFor("n", CfgValueType(std::stoul(c[0])), unhex(c[1])), "n=" + c[2] + "\n")
        << c[0] << " " << c[1];
  }
  // Wider than 8 bytes and unknown types give an empty text.
  EXPECT_EQ(entryFor("n", kCfgUnsigned, std::string(9, '\1')), "n=\n");
  EXPECT_EQ(entryFor("n", 77, "abc"), "n=\n");
}

TEST(CfgFilesText, WriterExamples) {
  // A raw line feed would end the entry, so the value is quoted; inside the quotes the quote is
  // doubled and the line feed becomes a backslash and an n.
  EXPECT_EQ(entryFor("k", kCfgText, "a\"b\n"), "k=\"a\"\"b\\n\"\n");
  // The separator becomes 0x03 and needs no quotes. The literal is split because \x03b would be
  // read as the single byte 0x3B.
  EXPECT_EQ(entryFor("k", kCfgText, "a=b"), "k=a\x03" "b\n");
  EXPECT_EQ(entryFor("k", kCfgText, "two words"), "k=\"two words\"\n");
  // The first of the three quotes opens the value; the other two are the doubled quote of the text
  // itself.
  EXPECT_EQ(entryFor("k", kCfgText, "\"q"), "k=\"\"\"q\"\n");
  EXPECT_EQ(entryFor("k", kCfgText, "c\x01"), "k=\"c\\x01\"\n");
  // The Base64 text is QUJDRA==, and each = is stored as 0x03 because it is also the separator.
  EXPECT_EQ(entryFor("k", kCfgBinary, "ABCD"), "k=QUJDRA\x03\x03\n");
  // Without quotes the leading # would turn the line into a comment when it is read back.
  EXPECT_EQ(entryFor("#k", kCfgText, "v"), "\"#k\"=v\n");
  EXPECT_EQ(entryFor("a=b", kCfgText, "v"), "a\x03" "b=v\n");
}

// Random bytes that a text value can hold: any but a trailing zero, which
// would read as a terminator.
std::string randomBytes(std::mt19937& rng, size_t length, int lowest) {
  // Draws int values and converts them, since the standard does not define this distribution for
  // character types.
  std::uniform_int_distribution<int> byte(lowest, 255);
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += char(byte(rng));
  if (!bytes.empty() && bytes.back() == 0) bytes.back() = 'z';
  return bytes;
}

TEST(CfgFilesText, HostileValuesAndKeysRoundTrip) {
  // The fixed seed repeats the same keys and values in each run, so a failure can be reproduced.
  std::mt19937 rng(115);
  std::map<std::string, std::pair<CfgValueType, std::string>> values;
  for (int i = 0; i < 400; ++i) {
    // Keys are passed with their terminator, so they hold no zero byte.
    std::string key = randomBytes(rng, 1 + rng() % 12, 1) + std::to_string(i);
    // These additions stack up. For i = 0 all three apply, and the key becomes a quote, a
    // semicolon and a space, then the random part with its number, then a space.
    if (i % 7 == 0) key = " " + key + " ";
    if (i % 11 == 0) key = (i % 2 ? "#" : ";") + key;
    if (i % 13 == 0) key = "\"" + key;
    // Eight of the 400 values are long, one for each i divisible by 50.
    const size_t length = i % 50 == 0 ? 20000 : 1 + rng() % 40;
    const CfgValueType type = i % 3 == 0 ? kCfgBinary : kCfgText;
    std::string value = randomBytes(rng, length, 0);
    if (i % 5 == 0) value = "  \"" + value + "\"  ";
    values[key] = {type, value};
  }
  // UTF-16 with characters of every length in UTF-8.
  values["wide"] = {kCfgWideText, wideBytes(L"a\u00e9\u20ac\U0001F600 \"q\" \\ \n=")};
  // Text with line feeds, text with carriage return and line feed pairs
  // (which read like line feeds alone), binary records.
  for (const int mode : {0, 1, 2}) {
    const CfgFlags flags = mode == 2 ? kMemBinary : kMemText;
    CADynArray<uint8_t> array;
    {
      // The inner scope destroys this store before the array is changed and loaded again, so no
      // late flush can overwrite it.
      Store store;
      CfgStorageParams params = standardCfgSyntax();
      params.array = &array;
      ASSERT_TRUE(store->attachStorage(flags, params));
      for (const auto& [key, typed] : values) {
        ASSERT_TRUE(store->setValue(key.c_str(), typed.second.data(),
                                    uint32_t(typed.second.size()), typed.first,
                                    flags | kCfgModified));
      }
      ASSERT_TRUE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
    }
    if (mode == 1) {
      std::string content;
      // Line feeds inside text values are written as escapes, so adding carriage returns here
      // changes the line ends and not the values.
      for (char c : bytesOf(array)) content += c == '\n' ? std::string("\r\n") : std::string(1, c);
      assignBytes(array, content);
    }
    Store store;
    CfgStorageParams params = standardCfgSyntax();
    params.array = &array;
    ASSERT_TRUE(store->attachStorage(flags | kCfgLoadOnAttach, params));
    for (const auto& [key, typed] : values) {
      EXPECT_EQ(valueAs(store, key, typed.first, flags), typed.second) << mode << " " << key;
    }
  }
}

TEST(CfgFilesText, OtherSyntaxWithoutQuotesKeepsValuesExactly) {
  // Apart from the separator and line end the syntax keeps the defaults of CfgStorageParams, under
  // which blanks, backslashes and a leading # must come back unchanged.
  CfgStorageParams params;
  params.separator = ':';
  params.lineEnd = ';';
  const std::map<std::string, std::string> values = {
      {"k1", "a:b;c"}, {"k2", "  leading and trailing  "}, {"k3", "#not;a:comment"},
      {"k=4", "x=y"}, {"k5", "\\n stays \\ as typed"}};
  CADynArray<uint8_t> array;
  params.array = &array;
  {
    // No save is asked for in this scope; its end destroys the store, and that flush fills the
    // array before it is read below.
    Store store;
    ASSERT_TRUE(store->attachStorage(kMemText, params));
    for (const auto& [key, value] : values) {
      ASSERT_TRUE(store->setValue(key.c_str(), value.data(), uint32_t(value.size()), kCfgText,
                                  kMemText | kCfgModified));
    }
  }
  // Separators and line ends inside values are stored as 0x03 and 0x01.
  const std::string content = bytesOf(array);
  EXPECT_NE(content.find("k1:a\x03" "b\x01" "c;"), std::string::npos);
  EXPECT_NE(content.find("k5:\\n stays \\ as typed;"), std::string::npos);
  Store store;
  ASSERT_TRUE(store->attachStorage(kMemText | kCfgLoadOnAttach, params));
  for (const auto& [key, value] : values) {
    EXPECT_EQ(valueAs(store, key, kCfgText, kMemText), value) << key;
  }
}

TEST(CfgFilesMemory, FixedBufferIsZeroFilledOrRefused) {
  uint8_t buffer[16];
  // A pattern other than zero proves that the six bytes after the record are really written.
  memset(buffer, 0xAA, sizeof buffer);
  Store store;
  CfgStorageParams params;
  params.buffer = buffer;
  params.bufferSize = sizeof buffer;
  ASSERT_TRUE(store->attachStorage(kMemBinary, params));
  // One record of 8 + 1 + 1 bytes: 10 bytes, then 6 zeros.
  ASSERT_TRUE(store->setValue("k", "v", 1, kCfgText, kMemBinary));
  // The two lengths are 32-bit numbers with the lowest byte first, the key's before the value's,
  // and the bytes k and v follow them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16),
            std::string("\x01\0\0\0\x01\0\0\0kv", 10) + std::string(6, '\0'));
  // 20 bytes of content do not fit: refused, the buffer as it was.
  EXPECT_FALSE(store->setValue("k", "0123456789a", 11, kCfgText, kMemBinary));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), std::string("\x01\0\0\0\x01\0\0\0kv", 10));
}

TEST(CfgFilesMemory, LoadsOnceAndShortBinaryCountsAsLoaded) {
  CfgMap map;
  CADynArray<uint8_t> array;
  // Six bytes and the literal's own terminator make seven, one short of the two lengths that start
  // a record. The load still succeeds, with no item.
  assignBytes(array, std::string("\x01\0\0\0\x01\0", 7));
  CfgStorageParams params;
  params.array = &array;
  CACfgStorageFiles storage(&map, kMemBinary, params);
  EXPECT_FALSE(storage.isLoaded());
  EXPECT_TRUE(storage.load(nullptr, 0));
  EXPECT_TRUE(storage.isLoaded());
  // Counts the bytes handed in, not those that made up records.
  EXPECT_EQ(storage.loadedSize(), 7u);
  EXPECT_EQ(map.itemCount(), 0u);
  // A second load is refused even though the first one found no record.
  EXPECT_FALSE(storage.load(nullptr, 0));
  // Without memory or path loads and saves fail.
  CACfgStorageFiles none(&map, kMemBinary, CfgStorageParams());
  EXPECT_FALSE(none.load(nullptr, 0));
  EXPECT_FALSE(none.save());
  // The disk counterpart of the case above: the flags ask for a file, but no path is given.
  CACfgStorageFiles noPath(&map, kDiskText, CfgStorageParams());
  EXPECT_FALSE(noPath.load(nullptr, 0));
  EXPECT_FALSE(noPath.save());
}

TEST(CfgFilesMemory, ReadOnlyStorageWritesNothing) {
  CADynArray<uint8_t> array;
  assignBytes(array, "k=old\n");
  Store store;
  CfgStorageParams params = standardCfgSyntax();
  params.array = &array;
  ASSERT_TRUE(store->attachStorage(kMemText | kCfgReadOnly, params));
  // The call reports success although the storage is read-only, so a true result does not mean
  // that anything was written.
  EXPECT_TRUE(store->setValue("k", "new", 3, kCfgText, kMemText));
  EXPECT_EQ(bytesOf(array), "k=old\n");
}

// Data copied to the end of a committed page range followed by a no-access
// page: a read past the end faults at once.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::string& bytes) {
    const size_t page = 4096;
    // Whole pages for the data and one more as the guard: 10 bytes take 2 pages, and empty data
    // takes the guard page alone.
    const size_t pages = (bytes.size() + page - 1) / page + 1;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
    // The data is pushed up against the guard page. With 10 bytes it starts at offset 4086, and
    // the byte after it, at 4096, is the first that faults.
    data_ = base_ + (pages - 1) * page - bytes.size();
    memcpy(data_, bytes.data(), bytes.size());
  }
  // MEM_RELEASE wants the address that VirtualAlloc returned and a size of 0, which is why base_
  // is kept beside data_.
  ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
};

// The records of a binary file by the format's rules, as the test reads them.
std::map<std::string, std::string> referenceRecords(const std::string& bytes) {
  std::map<std::string, std::string> records;
  // The loop below makes sure that eight bytes remain before this is used. The casts to uint8_t
  // keep bytes from 0x80 up from being sign-extended where char is signed.
  auto u32At = [&](uint64_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  uint64_t at = 0;
  // The bounds check in the loop keeps at from passing the size, so this subtraction cannot wrap.
  while (bytes.size() - at >= 8) {
    // Held in 64 bits so that the sum below cannot wrap: lengths 0xFFFFFFFF and 10 would add up to
    // 9 in 32 bits and seem to fit.
    const uint64_t k = u32At(at), v = u32At(at + 4);
    // An empty key or a record that reaches past the end stops the reading, and the records before
    // it stay. An empty value is allowed.
    if (k == 0 || at + 8 + k + v > bytes.size()) break;
    // A later record with the same key replaces the earlier one, unlike in text, where the first
    // line wins.
    records[bytes.substr(at + 8, k)] = bytes.substr(at + 8 + k, v);
    at += 8 + k + v;
  }
  return records;
}

std::map<std::string, std::string> tableRecords(CfgMap& map) {
  std::map<std::string, std::string> records;
  for (CfgMap::Node* node = map.walkFirst(); node != nullptr; node = map.walkNext(node)) {
    // Uses the key's stored length, so zero bytes inside mutated keys take part in the comparison.
    records[std::string(node->key.bytes, node->key.length)] = bytesOf(node->value.currentValue);
  }
  map.walkEnd();
  return records;
}

// Parses the bytes directly, without a load, so the storage needs no array or path. Comparing
// whole maps catches records that were lost as well as records that were made up from damaged
// data.
void parseGuardedBinary(const std::string& bytes) {
  GuardedBytes guarded(bytes);
  CfgMap map;
  CACfgStorageFiles storage(&map, kMemBinary, CfgStorageParams());
  storage.parseBinary(guarded.data(), uint32_t(bytes.size()));
  EXPECT_EQ(tableRecords(map), referenceRecords(bytes));
}

TEST(CfgFilesBinary, TruncatedAndMutatedFilesStayInsideTheData) {
  const std::string golden = testdata("golden.bin");
  ASSERT_GT(golden.size(), 1000u);
  // Tries each length up to 200, where cuts fall at every position of the first records, then goes
  // on in steps of 37 to save time.
  for (size_t cut = 0; cut <= golden.size(); cut += cut < 200 ? 1 : 37) {
    parseGuardedBinary(golden.substr(0, cut));
    // Stops at the first failure, so that one error is not repeated for thousands of inputs.
    if (HasFailure()) return;
  }
  std::mt19937 rng(2115);
  // Lengths that wrap a 32-bit sum, reach just past the end, or are huge.
  const uint32_t hostile[] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFFFu,
                              uint32_t(golden.size()), uint32_t(golden.size()) - 7, 1};
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = golden.substr(0, rng() % (golden.size() + 1));
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = rng() % bytes.size();
      // Half of the edits try to plant a whole 32-bit length, at any offset and not just where a
      // record starts. The rest, and those too near the end, change one byte.
      if (rng() % 2 && at + 4 <= bytes.size()) {
        const uint32_t value = hostile[rng() % (sizeof hostile / sizeof hostile[0])];
        for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
      } else {
        bytes[at] = char(rng());
      }
    }
    parseGuardedBinary(bytes);
    if (HasFailure()) return;
  }
}

TEST(CfgFilesText, TruncatedAndMutatedTextStaysInsideTheData) {
  const std::string golden = testdata("golden.cfg");
  std::mt19937 rng(2116);
  const char specials[] = {'"', '\\', '=', '\n', '\r', '\x01', '\x02', '\x03', ' ', '#', 'x'};
  for (int round = 0; round < 3000; ++round) {
    // substr throws when the start lies past the end, so the golden text must hold at least 63
    // bytes. A count that is too large is cut to what remains.
    std::string bytes = golden.substr(rng() % 64, rng() % (golden.size() + 1));
    for (int e = 0; e < 3 && !bytes.empty(); ++e) {
      bytes[rng() % bytes.size()] = specials[rng() % sizeof specials];
    }
    GuardedBytes guarded(bytes);
    CfgMap map;
    CACfgStorageFiles storage(&map, kMemText, standardCfgSyntax());
    storage.parseText(guarded.data(), uint32_t(bytes.size()));
    // Whatever was read lies within the line it came from.
    for (const auto& [key, value] : tableRecords(map)) {
      // Decoding an escape shortens the text, as \x41 takes four bytes and gives one, so a key and
      // its value together cannot outgrow the input.
      EXPECT_LE(key.size() + value.size(), bytes.size());
    }
    if (HasFailure()) return;
  }
}

}  // namespace
