// The job's data source, component keys, shared sectors and the payload
// resources.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "mediacreator/components.h"
#include "support/test_files.h"

namespace {

// Follows components from a list to the answers a file system builder asks for. A
// ComponentSourceState is set up over a list, and serveComponentRequest answers one coded request
// at a time from it, keeping the open source file, the image position and the last error between
// calls. Later tests cover how files are matched for sharing: a key from size and base name finds
// a candidate, and a digest of the bytes confirms it. The last test compares embedded resources
// with the files they were built from.
const std::string kData = SV_TESTDATA_DIR;

// Owns the memory behind the components added with addMemory: blocks keeps each buffer and the
// destructor frees it. A state over the list must therefore be gone, or no longer asked, by then;
// the tests declare the state after the list, so it is destroyed first.
struct ComponentList {
  std::vector<ComponentBuffer> blocks;
  CADynArray<MediaComponent> list;

  ~ComponentList() {
    for (ComponentBuffer& block : blocks) freeComponentBuffer(block);
  }
  void addMemory(const char* name, uint32_t kind, const std::string& bytes) {
    ComponentBuffer block;
    // The extra byte keeps the allocation above zero for empty content; size and capacity do not
    // count it.
    block.data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    memcpy(block.data, bytes.data(), bytes.size());
    block.size = uint32_t(bytes.size());
    block.capacity = block.size;
    blocks.push_back(block);
    ASSERT_TRUE(list.append(MediaComponent(block, name, kind)));
  }
  // The size is what the caller claims and is not checked against the disk, which lets tests list
  // files that do not exist.
  void addFile(const wchar_t* source, const wchar_t* name, uint32_t size) {
    ASSERT_TRUE(list.append(MediaComponent(source, name, size, kComponentPlain)));
  }
};

SimpleFsDataRequest makeRequest(ComponentSourceState* state, uint32_t code, int32_t index,
                                void* buffer, uint32_t size, uint64_t offset = 0) {
  SimpleFsDataRequest request;
  // Clears the whole request first, so fields not set below are zero rather than stack leftovers.
  memset(&request, 0, sizeof(request));
  request.context.context = state;
  request.code = code;
  request.index = index;
  request.buffer = buffer;
  request.bufferSize = size;
  request.offset = offset;
  return request;
}

// Sends one request and returns whether it was answered. The answer itself lands in buffer, whose
// size has to suit the value asked for: 4 bytes for a count or kind, 8 for a size or position.
bool ask(ComponentSourceState& state, uint32_t code, int32_t index, void* buffer, uint32_t size,
         uint64_t offset = 0) {
  SimpleFsDataRequest request = makeRequest(&state, code, index, buffer, size, offset);
  return serveComponentRequest(&request);
}

TEST(ComponentSource, AnswersAboutMemoryComponents) {
  ComponentList c;
  c.addMemory("isolinux.bin", kComponentBiosImage, patternBytes(5000, 1));
  c.addMemory("ldlinux.sys", kComponentSyslinuxExtended, patternBytes(3000, 2));
  c.addMemory("efi/boot/bootx64.efi", kComponentPlain, patternBytes(10, 3));
  c.addMemory("stage", kComponentExtentLoader, "x");
  ComponentSourceState state(&c.list);

  uint32_t count = 0;
  // The count concerns the whole list, so it is asked with index -1; the same index is refused
  // below for a request about a single item.
  EXPECT_TRUE(ask(state, kRequestItemCount, -1, &count, 4));
  EXPECT_EQ(count, 4u);
  uint32_t kind = 0;
  EXPECT_TRUE(ask(state, kRequestItemKind, 1, &kind, 4));
  EXPECT_EQ(kind, uint32_t(kComponentSyslinuxExtended));
  uint64_t size = 0;
  EXPECT_TRUE(ask(state, kRequestItemSize, 0, &size, 8));
  EXPECT_EQ(size, 5000u);

  // Loader files of the SYSLINUX family are read-only, hidden and system.
  const uint32_t attributes[] = {0, 0x780, 0, 0};
  for (int32_t i = 0; i < 4; ++i) {
    // Starts at 99 so that an expected 0 proves the value was written and not merely left alone.
    uint32_t value = 99;
    EXPECT_TRUE(ask(state, kRequestItemAttributes, i, &value, 4));
    EXPECT_EQ(value, attributes[i]) << i;
  }

  wchar_t name[64];
  EXPECT_TRUE(ask(state, kRequestItemName, 2, name, sizeof(name)));
  EXPECT_STREQ(name, L"efi/boot/bootx64.efi");
  // A buffer without room for the whole name and its terminator is not
  // answered with a cut name.
  EXPECT_FALSE(ask(state, kRequestItemName, 2, name, 20 * sizeof(wchar_t)));
  // The name has 20 characters, so 21 wide characters is the smallest buffer that also holds the
  // terminator.
  EXPECT_TRUE(ask(state, kRequestItemName, 2, name, 21 * sizeof(wchar_t)));

  std::string bytes(100, '\0');
  // 4900 + 100 ends exactly at the component's 5000 bytes and is answered; starting one byte later
  // is not.
  EXPECT_TRUE(ask(state, kRequestReadBytes, 0, bytes.data(), 100, 4900));
  EXPECT_EQ(bytes, patternBytes(5000, 1).substr(4900));
  EXPECT_FALSE(ask(state, kRequestReadBytes, 0, bytes.data(), 100, 4901));
  // This offset plus 100 wraps round to 89 in 64 bits, so a bounds check that simply adds the two
  // would let the read through.
  EXPECT_FALSE(ask(state, kRequestReadBytes, 0, bytes.data(), 100, ~0ull - 10));

  // Unknown codes, the time, indexes past the list and a missing context.
  uint64_t time = 0;
  EXPECT_FALSE(ask(state, kRequestItemTime, 0, &time, 8));
  EXPECT_FALSE(ask(state, 77, 0, &time, 8));
  EXPECT_FALSE(ask(state, kRequestItemKind, 4, &kind, 4));
  EXPECT_FALSE(ask(state, kRequestItemKind, -1, &kind, 4));
  // Two bytes cannot hold the 32-bit kind, so the request is refused instead of writing past the
  // buffer.
  EXPECT_FALSE(ask(state, kRequestItemKind, 0, &kind, 2));
  SimpleFsDataRequest orphan = makeRequest(nullptr, kRequestItemCount, -1, &count, 4);
  EXPECT_FALSE(serveComponentRequest(&orphan));
  EXPECT_FALSE(serveComponentRequest(nullptr));
}

// The state keeps the last source file open between reads and openIndex tells which one it is.
// Asking for another component replaces it, so at most one file is open.
TEST(ComponentSource, ReadsFileComponentsOneOpenFileAtATime) {
  const std::wstring folder = std::wstring(kData.begin(), kData.end()) + L"/components";
  const std::wstring a = folder + L"/a.bin";
  const std::wstring b = folder + L"/b.bin";
  ASSERT_TRUE(writeTestFile(a, patternBytes(70000, 4), 0));
  ASSERT_TRUE(writeTestFile(b, patternBytes(100, 5), 0));
  ComponentList c;
  c.addFile(a.c_str(), L"a.bin", 70000);
  c.addFile(b.c_str(), L"dir/b.bin", 100);
  c.addFile((folder + L"/missing.bin").c_str(), L"missing.bin", 10);
  ComponentSourceState state(&c.list);

  std::string bytes(1000, '\0');
  ASSERT_TRUE(ask(state, kRequestReadBytes, 0, bytes.data(), 1000, 69000));
  EXPECT_EQ(bytes, patternBytes(70000, 4).substr(69000));
  EXPECT_EQ(state.openIndex, 0);
  // Reading past the end of the file is a failure, not a short answer.
  EXPECT_FALSE(ask(state, kRequestReadBytes, 0, bytes.data(), 1000, 69500));
  std::string small(100, '\0');
  ASSERT_TRUE(ask(state, kRequestReadBytes, 1, small.data(), 100, 0));
  EXPECT_EQ(small, patternBytes(100, 5));
  EXPECT_EQ(state.openIndex, 1);
  EXPECT_FALSE(ask(state, kRequestReadBytes, 2, small.data(), 10, 0));
  // The earlier file was already let go when opening the missing one failed, so no index may
  // remain that claims an open file.
  EXPECT_EQ(state.openIndex, -1);
  ASSERT_TRUE(ask(state, kRequestReadBytes, 1, small.data(), 100, 0));
  // A read with index -1 and no buffer is the request to close whatever file is open.
  EXPECT_TRUE(ask(state, kRequestReadBytes, -1, nullptr, 0));
  EXPECT_EQ(state.openIndex, -1);
  EXPECT_FALSE(state.file.isOpen());
}

// A source file that cannot be opened or read leaves the system's reason in
// the state, so the job can report it; memory components have none to give.
TEST(ComponentSource, FileFailuresKeepTheSystemsError) {
  const std::wstring folder = std::wstring(kData.begin(), kData.end()) + L"/components";
  const std::wstring kept = folder + L"/kept.bin";
  const std::wstring locked = folder + L"/locked.bin";
  ASSERT_TRUE(writeTestFile(kept, patternBytes(3000, 9), 0));
  ASSERT_TRUE(writeTestFile(locked, patternBytes(3000, 10), 0));
  // Share mode 0 makes every other open of the file fail with a sharing violation until the handle
  // is closed, so it is held until the table has run.
  HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ComponentList c;
  c.addFile(kept.c_str(), L"kept.bin", 3000);
  c.addFile((folder + L"/gone.bin").c_str(), L"gone.bin", 10);
  c.addFile((folder + L"/no folder/gone.bin").c_str(), L"gone2.bin", 10);
  c.addFile(locked.c_str(), L"locked.bin", 3000);
  c.addMemory("memory", kComponentPlain, patternBytes(10, 11));
  struct Case {
    int32_t index;
    uint64_t offset;
    uint32_t length;
    bool answered;
    uint32_t error;  // lastError afterwards; 0: none
  };
  // Row five reads to 3010 in a file of 3000 bytes and reports a read fault. The last row overruns
  // a 10-byte memory component and fails as well, but no system call is behind it, so the error
  // stays 0.
  const Case cases[] = {
      {0, 0, 3000, true, 0},
      {1, 0, 10, false, ERROR_FILE_NOT_FOUND},
      {2, 0, 10, false, ERROR_PATH_NOT_FOUND},
      {3, 0, 10, false, ERROR_SHARING_VIOLATION},
      {0, 2990, 20, false, ERROR_READ_FAULT},  // the file ends first
      {4, 5, 10, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.index << " at " << k.offset);
    // A new state for each row keeps an error from an earlier row out of the comparison.
    ComponentSourceState state(&c.list);
    std::string bytes(k.length, '\0');
    EXPECT_EQ(ask(state, kRequestReadBytes, k.index, bytes.data(), k.length, k.offset),
              k.answered);
    EXPECT_EQ(state.lastError, k.error);
  }
  CloseHandle(holder);
}

// Files with a shared sector get a fixed position relative to the EFI image, so that position has
// to be reported first. In these calls a report returns true only when it changes the state: the
// first position and the move do, a repeat or a report after sharing was given up does not.
TEST(ComponentSource, EfiImagePositionAndSharedFiles) {
  ComponentList c;
  c.addMemory("kernel64", kComponentPlain, patternBytes(4096, 6));
  c.addMemory(nullptr, kComponentEfiImage, patternBytes(8192, 7));
  c.addMemory("zfstui", kComponentPlain, patternBytes(100, 8));
  // Counted in sectors of 2048 bytes from the start of the image. 0 means not shared, which is why
  // component 2 never gets a fixed position.
  c.list.at(0)->sharedSector = 7;
  ComponentSourceState state(&c.list);

  uint64_t position = 0;
  // Before the image has a position nothing has a fixed one.
  EXPECT_FALSE(ask(state, kRequestFixedPosition, 0, &position, 8));
  // Only the EFI image's position is taken.
  position = 4096;
  EXPECT_FALSE(ask(state, kRequestReportPosition, 0, &position, 8));
  position = 0x10000;
  EXPECT_TRUE(ask(state, kRequestReportPosition, 1, &position, 8));
  EXPECT_EQ(state.basePosition, 0x10000);
  EXPECT_FALSE(ask(state, kRequestReportPosition, 1, &position, 8));
  uint64_t fixed = 0;
  EXPECT_TRUE(ask(state, kRequestFixedPosition, 0, &fixed, 8));
  // 65536 + 7 * 2048 = 79872.
  EXPECT_EQ(fixed, 0x10000u + 7 * 2048);
  EXPECT_FALSE(ask(state, kRequestFixedPosition, 2, &fixed, 8));
  // The image moved: sharing is given up for good.
  position = 0x20000;
  EXPECT_TRUE(ask(state, kRequestReportPosition, 1, &position, 8));
  // -1 marks sharing as given up. Positions already handed out were based on the old place, so a
  // later report must not bring it back.
  EXPECT_EQ(state.basePosition, -1);
  EXPECT_FALSE(ask(state, kRequestFixedPosition, 0, &fixed, 8));
  position = 0x30000;
  EXPECT_FALSE(ask(state, kRequestReportPosition, 1, &position, 8));
  EXPECT_EQ(state.basePosition, -1);
}

// Keys against a bitwise CRC-64 written in Python (tools/gen-component-key-reference.py).
TEST(ComponentKey, MatchesIndependentCrc) {
  std::string reference = readTestFile(kData + "/component_keys.txt");
  ASSERT_FALSE(reference.empty());
  size_t at = 0;
  int checked = 0;
  while (at < reference.size()) {
    size_t end = reference.find('\n', at);
    // Without a final newline end is npos, and the length then simply takes in the rest of the
    // text.
    std::string line = reference.substr(at, end - at);
    at = end == std::string::npos ? reference.size() : end + 1;
    if (line.empty()) continue;
    unsigned size = 0;
    unsigned long long key = 0;
    char name[256] = {0};
    // Each line holds a decimal size, a hexadecimal key and a name. The width 255 leaves room for
    // the terminator in name, and a name ends at the first blank.
    int fields = sscanf(line.c_str(), "%u %llx %255s", &size, &key, name);
    // Two fields are enough: a line without a name leaves the zeroed buffer as an empty string,
    // which is a case of its own.
    ASSERT_GE(fields, 2) << line;
    std::wstring wide(name, name + strlen(name));
    EXPECT_EQ(componentKey(size, wide.c_str(), -1), key) << line;
    ++checked;
  }
  // Guards against a reference file cut short, with which the loop would pass after checking next
  // to nothing.
  EXPECT_GE(checked, 8);
}

// The key depends on the size and on the text after the last slash or backslash, with case kept. A
// key of 0 stands for no name at all, as for a path that ends in a separator.
TEST(ComponentKey, BaseNameDecides) {
  EXPECT_EQ(componentKey(10, L"libutil.c32", -1), componentKey(10, L"efi/boot/libutil.c32", -1));
  EXPECT_EQ(componentKey(10, L"a\\b\\libutil.c32", -1), componentKey(10, L"libutil.c32", -1));
  EXPECT_NE(componentKey(10, L"libutil.c32", -1), componentKey(11, L"libutil.c32", -1));
  EXPECT_NE(componentKey(10, L"LIBUTIL.C32", -1), componentKey(10, L"libutil.c32", -1));
  // The third argument limits the name to 11 characters, just "libutil.c32"; -1 reads up to the
  // terminator.
  EXPECT_EQ(componentKey(10, L"libutil.c32xyz", 11), componentKey(10, L"libutil.c32", -1));
  EXPECT_EQ(componentKey(10, L"efi/boot/", -1), 0u);
  EXPECT_EQ(componentKey(10, L"", -1), 0u);
  EXPECT_EQ(componentKey(10, nullptr, -1), 0u);
}

// Stands for a file placed in the EFI image. It is cleared before the fields are set, so nothing
// undefined reaches the code under test.
SimpleFsEntry fatEntry(const wchar_t* path, uint32_t size) {
  SimpleFsEntry entry;
  entry.clear();
  entry.kind = kExtentFile;
  entry.path.assign(path);
  entry.size = size;
  return entry;
}

// Sectors are recorded for the files of one list and then applied to the components of another.
// Key and digest must both agree, because two files can have the same name and size but different
// bytes.
TEST(SharedSectors, OnlyEqualBytesShare) {
  const std::string kernel = patternBytes(6000, 9);
  const std::string efiUtil = patternBytes(3000, 10);
  const std::string biosUtil = patternBytes(3000, 11);  // same size, other bytes
  ComponentList efi;
  efi.addMemory("kernel64", kComponentPlain, kernel);
  efi.addMemory("efi/boot/libutil.c32", kComponentPlain, efiUtil);
  SharedSectorMap map;
  uint8_t digest[32];
  ASSERT_TRUE(componentDigest(*efi.list.at(0), digest));
  SimpleFsEntry kernelEntry = fatEntry(L"kernel64", 6000);
  ASSERT_TRUE(recordSharedSector(map, &kernelEntry, 40, digest));
  // The digest buffer is reused, so it has to be refilled for each file before that file is
  // recorded.
  ASSERT_TRUE(componentDigest(*efi.list.at(1), digest));
  SimpleFsEntry utilEntry = fatEntry(L"efi/boot/libutil.c32", 3000);
  ASSERT_TRUE(recordSharedSector(map, &utilEntry, 90, digest));
  SimpleFsEntry unnamed = fatEntry(L"", 3000);
  // An entry without a name has no key: the call succeeds but stores nothing, so the count stays
  // at 2.
  EXPECT_TRUE(recordSharedSector(map, &unnamed, 91, digest));
  EXPECT_EQ(map.itemCount(), 2u);

  ComponentList iso;
  iso.addMemory("kernel64", kComponentPlain, kernel);
  iso.addMemory("libutil.c32", kComponentPlain, biosUtil);
  iso.addMemory("copy/libutil.c32", kComponentPlain, efiUtil);
  iso.addMemory("kernel64", kComponentBiosImage, kernel);
  iso.addFile(L"Z:\\nowhere\\kernel64", L"kernel64", 6000);
  for (uint32_t i = 0; i < iso.list.getCount(); ++i) applySharedSector(map, iso.list.at(i));
  // The second item has the key of the file at sector 90 but other bytes; the third lies in
  // another folder, yet its base name, size and bytes agree. The fourth equals the kernel but is a
  // BIOS image, not a plain component. The last names a source file that is not there, so there
  // are no bytes to compare.
  const uint32_t expected[] = {40, 0, 90, 0, 0};
  for (uint32_t i = 0; i < iso.list.getCount(); ++i) {
    EXPECT_EQ(iso.list.at(i)->sharedSector, expected[i]) << i;
  }
}

std::string payloadFile(const char* path) { return readTestFile(path); }

TEST(PayloadResources, CarriedAsTheyAre) {
  struct Case {
    uint32_t id;
    const char* file;
  };
  const Case cases[] = {{118, SV_PAYLOAD32_PATH}, {164, SV_PAYLOAD64_PATH}};
  for (const Case& c : cases) {
    std::string expected = payloadFile(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    uint32_t size = 0;
    const void* bytes = findBinaryResource(nullptr, c.id, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), expected);
    ComponentBuffer copy;
    ASSERT_TRUE(loadBinaryResource(nullptr, c.id, &copy, 512));
    EXPECT_EQ(copy.size, expected.size());
    EXPECT_EQ(copy.capacity % 512, 0u);
    // With the check above this pins capacity to the next multiple of 512: 1000 bytes would give
    // 1024, and exactly 1024 would stay 1024.
    EXPECT_LT(copy.capacity - copy.size, 512u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data), copy.size), expected);
    // The padding up to capacity must be zero, so that whole sectors can be written without stray
    // bytes.
    for (uint32_t i = copy.size; i < copy.capacity; ++i) ASSERT_EQ(copy.data[i], 0) << i;
    freeComponentBuffer(copy);
  }
  // Starts at 5 to show that a failed search sets the size to 0 instead of leaving it.
  uint32_t size = 5;
  EXPECT_EQ(findBinaryResource(nullptr, 999, &size), nullptr);
  EXPECT_EQ(size, 0u);
  ComponentBuffer none;
  EXPECT_FALSE(loadBinaryResource(nullptr, 999, &none, 512));
  // After a failed load the buffer is still empty, so there is nothing for the caller to free.
  EXPECT_EQ(none.data, nullptr);
}

}  // namespace
