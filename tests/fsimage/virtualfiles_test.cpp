// Component virtual files driven by the table-driven fake data source: the
// files a list of items turns into, their bytes at every offset, masks and
// patches, the boot-loader cache, positions, source failures and locking.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fsimage/virtualfiles.h"
#include "fsimage/virtualfiles_internal.h"
#include "support/fake_datasource.h"
#include "support/test_files.h"
#include "support/virtualfile_bytes.h"

namespace {

// Time and attributes are derived from the seed along with the bytes: seed 3 gives attributes
// 0x403. Items with different seeds therefore differ in all three, and a file that took its data
// from the wrong item is noticed.
FakeItem item(const wchar_t* name, uint32_t kind, size_t size, unsigned seed = 0) {
  FakeItem made;
  made.name = name;
  made.kind = kind;
  made.bytes = patternBytes(size, seed);
  made.time = 0x01D9000000000000ull + seed;
  made.attributes = 0x400 + seed;
  return made;
}

smart_ptr<CZComponentVirtualFiles> makeSet(FakeDataSource& source, uint32_t fsType = 0,
                                           uint32_t blockSize = 0, uint64_t volume = 0) {
  smart_ptr<CZComponentVirtualFiles> set;
  // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(createComponentVirtualFiles(set, 0, &FakeDataSource::callback,
                                          source.context(fsType), blockSize, volume));
  return set;
}

// Reaches the members that the public interface does not offer, such as addPatch, file and
// blockSize. The cast is unchecked, so it holds only for sets made by createComponentVirtualFiles.
// The reference does not keep the set alive; the smart pointer passed in must outlive it.
CZComponentVirtualFilesImp& imp(smart_ptr<CZComponentVirtualFiles>& set) {
  return *static_cast<CZComponentVirtualFilesImp*>(set.get());
}

// --- Loading -------------------------------------------------------------

struct ExpectedFile {
  uint32_t kind;
  uint32_t pending;
  // The size reported for the file is checked against the length of this string too, so padding
  // has to be spelled out here.
  std::string bytes;
  uint32_t attributes;
  // 0 for the generated boot-code file, although that file does take over the attributes of its
  // loader.
  uint64_t time;
};

struct LoadCase {
  const char* name;
  std::vector<FakeItem> items;
  // Separates a failed load from an empty list that loaded well: both give zero files, but the
  // load states differ.
  bool loads;
  std::vector<ExpectedFile> files;
};

// Builds the table shared by the loading test and the read test. The expected files stand in index
// order: items in the order of the source, less the 0x6xxxx ones, then the one boot-code file if
// there is a loader to supply it.
std::vector<LoadCase> loadCases() {
  std::vector<LoadCase> cases;
  auto plainA = item(L"a.txt", 0, 100, 1);
  auto plainB = item(L"b.bin", 0, 0, 2);
  auto efi = item(L"efi.img", 0x20005, 4096, 3);
  auto bios = item(L"isolinux.bin", 0x30000, 2100, 4);
  cases.push_back({"no items", {}, true, {}});
  cases.push_back({"plain files and boot images",
                   {plainA, plainB, efi, bios},
                   true,
                   {{0, 0, plainA.bytes, plainA.attributes, plainA.time},
                    {0, 0, "", plainB.attributes, plainB.time},
                    {0x20005, 0, efi.bytes, efi.attributes, efi.time},
                    {0x30000, 0x30000, bios.bytes, bios.attributes, bios.time}}});
  auto bios2 = item(L"other.bin", 0x30002, 10, 5);
  cases.push_back({"every BIOS image awaits its patch",
                   {bios2},
                   true,
                   {{0x30002, 0x30002, bios2.bytes, bios2.attributes, bios2.time}}});

  // 513 bytes is the smallest classic loader that loads: 512 bytes go to the boot-code file and a
  // single byte is left for the loader file. The next case takes that byte away, and the whole
  // load fails rather than giving an empty file.
  auto classic = item(L"ldlinux.sys", 0x40003, 513, 6);
  cases.push_back({"classic loader: file after the boot sector, boot code from it",
                   {plainA, classic},
                   true,
                   {{0, 0, plainA.bytes, plainA.attributes, plainA.time},
                    {0x40003, 0x40003, classic.bytes.substr(512), classic.attributes,
                     classic.time},
                    {0x10000, 0x40003, classic.bytes.substr(0, 512), classic.attributes, 0}}});
  cases.push_back({"classic loader of exactly 512 bytes", {item(L"l", 0x40003, 512)}, false, {}});

  // Of the 1500 bytes, 476 follow offset 1024. They are padded by 36 to 512, and the ADV room of
  // 1024 brings the file to 1536. The boot code is bytes 0 to 511, so the second sector, bytes 512
  // to 1023, appears in neither file.
  auto extended = item(L"ldlinux.sys", 0x40006, 1500, 7);
  cases.push_back(
      {"extended loader: padded to sectors and two ADV sectors",
       {extended},
       true,
       {{0x40006, 0x40006, extended.bytes.substr(1024) + std::string(36 + 1024, '\0'),
         extended.attributes, extended.time},
        {0x10000, 0x40006, extended.bytes.substr(0, 512), extended.attributes, 0}}});
  // Here 1024 bytes follow offset 1024, already two full sectors. No padding is added, only the
  // 1024 bytes of ADV room, so the file is 2048 bytes long. Rounding up must not add a sector to a
  // size that already fits.
  auto extendedWhole = item(L"ldlinux.sys", 0x40006, 1024 + 1024, 8);
  cases.push_back(
      {"extended loader of whole sectors gets only the ADV room",
       {extendedWhole},
       true,
       {{0x40006, 0x40006, extendedWhole.bytes.substr(1024) + std::string(1024, '\0'),
         extendedWhole.attributes, extendedWhole.time},
        {0x10000, 0x40006, extendedWhole.bytes.substr(0, 512), extendedWhole.attributes,
         0}}});
  cases.push_back({"extended loader of exactly 1024 bytes", {item(L"l", 0x40006, 1024)}, false, {}});

  // The stage gives 700 - 512 = 188 bytes, padded by 324 to one sector, and the loader's 300 bytes
  // follow for a total of 812. The boot code comes from the stage, while attributes and time are
  // the loader's. The stage is listed after the loader here, so it has to be found wherever it
  // stands.
  auto stage = item(L"stage", 0x60000, 700, 9);
  auto own = item(L"loader.sys", 0x50000, 300, 10);
  cases.push_back({"extent loader: stage after its boot sector, padded, then the loader",
                   {own, stage},
                   true,
                   {{0x50000, 0x50000,
                     stage.bytes.substr(512) + std::string(324, '\0') + own.bytes,
                     own.attributes, own.time},
                    {0x10000, 0x50000, stage.bytes.substr(0, 512), own.attributes, 0}}});
  // The same pair with the stage listed first and 512 bytes left after its boot sector, so the
  // loader's bytes follow without padding.
  auto stageWhole = item(L"stage", 0x60000, 1024, 11);
  cases.push_back({"extent loader with a stage of whole sectors",
                   {stageWhole, own},
                   true,
                   {{0x50000, 0x50000, stageWhole.bytes.substr(512) + own.bytes,
                     own.attributes, own.time},
                    {0x10000, 0x50000, stageWhole.bytes.substr(0, 512), own.attributes, 0}}});
  cases.push_back({"extent loader without its stage", {own}, false, {}});
  cases.push_back({"extent loader with a stage of 512 bytes",
                   {own, item(L"stage", 0x60000, 512)}, false, {}});
  // Unlike a loader without its stage, such an item does not fail the load; it is skipped, and the
  // plain file behind it moves up to index 0.
  cases.push_back({"other 0x6xxxx items are never files",
                   {item(L"hidden", 0x60001, 50), plainA},
                   true,
                   {{0, 0, plainA.bytes, plainA.attributes, plainA.time}}});

  // Both loaders keep a file of their own, of 388 and 688 bytes, but there is one boot-code file
  // for the whole set. A later loader replaces the boot code of an earlier one, including its
  // attributes.
  auto first = item(L"first.sys", 0x40003, 900, 12);
  auto second = item(L"second.sys", 0x40003, 1200, 13);
  cases.push_back({"two classic loaders: boot code from the last",
                   {first, second},
                   true,
                   {{0x40003, 0x40003, first.bytes.substr(512), first.attributes, first.time},
                    {0x40003, 0x40003, second.bytes.substr(512), second.attributes,
                     second.time},
                    {0x10000, 0x40003, second.bytes.substr(0, 512), second.attributes, 0}}});
  // The last loader leaves 2000 - 1024 = 976 bytes, padded by 48 to 1024 and extended by 1024 of
  // ADV room. The boot code's pending patch has to follow the same loader as its bytes, or boot
  // code of one kind would be patched as if it were the other.
  auto classicThenExtended = item(L"ext.sys", 0x40006, 2000, 14);
  cases.push_back(
      {"mixed loaders: the last one's kind is the boot code's pending patch",
       {first, classicThenExtended},
       true,
       {{0x40003, 0x40003, first.bytes.substr(512), first.attributes, first.time},
        {0x40006, 0x40006,
         classicThenExtended.bytes.substr(1024) + std::string(48 + 1024, '\0'),
         classicThenExtended.attributes, classicThenExtended.time},
        {0x10000, 0x40006, classicThenExtended.bytes.substr(0, 512),
         classicThenExtended.attributes, 0}}});
  return cases;
}

TEST(VirtualFilesLoad, ItemsBecomeFiles) {
  for (const LoadCase& c : loadCases()) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    source.items = c.items;
    auto set = makeSet(source);
    // Creating the set asks the source for nothing yet. The getFileCount call below triggers the
    // load, so the state has to be read before it.
    EXPECT_EQ(set->getLoadState(), uint32_t(kLoadNotLoaded));
    ASSERT_EQ(set->getFileCount(), uint32_t(c.files.size()));
    EXPECT_EQ(set->getLoadState(), c.loads ? uint32_t(kLoadLoaded) : uint32_t(kLoadLoadingOrFailed));
    for (size_t i = 0; i < c.files.size(); ++i) {
      SCOPED_TRACE(i);
      VirtualFileInfo info;
      ASSERT_TRUE(set->getFileInfo(uint32_t(i), info));
      EXPECT_EQ(info.kind, c.files[i].kind);
      EXPECT_EQ(info.pendingPatch, c.files[i].pending);
      EXPECT_EQ(info.size, c.files[i].bytes.size());
      EXPECT_EQ(info.attributes, c.files[i].attributes);
      EXPECT_EQ(info.time, c.files[i].time);
      // No position was reported for an EFI image, so no fixed position can be honoured, whatever
      // the items say.
      EXPECT_EQ(info.fixedPosition, -1);
      EXPECT_TRUE(readAll(*set, uint32_t(i)) == c.files[i].bytes);
    }
    VirtualFileInfo info;
    // The index one past the end is refused, which for a failed or empty load means index 0.
    EXPECT_FALSE(set->getFileInfo(uint32_t(c.files.size()), info));
    // The list is loaded once; a failed load is not retried.
    unsigned counts = source.count(kRequestItemCount);
    set->getFileCount();
    EXPECT_EQ(source.count(kRequestItemCount), counts);
    EXPECT_LE(counts, 1u);
  }
}

TEST(VirtualFilesLoad, FailedLoadStaysFailedUntilReset) {
  FakeDataSource source;
  // The first item alone would load. The 512-byte loader behind it makes the load fail as a whole,
  // so the count is 0 and not 1.
  source.items = {item(L"a", 0, 10), item(L"l", 0x40003, 512)};
  auto set = makeSet(source);
  EXPECT_EQ(set->getFileCount(), 0u);
  EXPECT_EQ(set->getLoadState(), uint32_t(kLoadLoadingOrFailed));
  char buffer[4];
  VirtualFileInfo info;
  // These calls need a loaded list, yet none of them starts another load: the source has been
  // asked for its item count once in all. Without that rule each call on a broken source would
  // repeat the full round of requests.
  EXPECT_FALSE(set->getFileInfo(0, info));
  EXPECT_FALSE(set->readFile(0, buffer, 0, 4, kMaskEverything));
  EXPECT_FALSE(set->setFilePosition(0, 0));
  EXPECT_EQ(source.count(kRequestItemCount), 1u);

  // The loader is now one byte longer and acceptable, but the set notices only after the reset.
  // The three files are the plain one, the loader and its boot code.
  source.items[1] = item(L"l", 0x40003, 513);
  set->reset();
  EXPECT_EQ(set->getLoadState(), uint32_t(kLoadNotLoaded));
  EXPECT_EQ(set->getFileCount(), 3u);
  EXPECT_EQ(set->getLoadState(), uint32_t(kLoadLoaded));
  EXPECT_EQ(source.count(kRequestItemCount), 2u);
}

TEST(VirtualFilesLoad, NoCallbackFails) {
  FakeDataSource source;
  smart_ptr<CZComponentVirtualFiles> set;
  // A null callback is accepted at creation and surfaces at the first load, as the same failed
  // state that a refusing source gives.
  ASSERT_TRUE(createComponentVirtualFiles(set, 0, nullptr, source.context(), 0, 0));
  EXPECT_EQ(set->getFileCount(), 0u);
  EXPECT_EQ(set->getLoadState(), uint32_t(kLoadLoadingOrFailed));
}

TEST(VirtualFilesLoad, ResetReloadsAndClearsTheLabel) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 10)};
  auto set = makeSet(source);
  set->setLabel("boot/syslinux");
  ASSERT_NE(imp(set).label(), nullptr);
  EXPECT_STREQ(imp(set).label(), "boot/syslinux");
  // An empty label is the same as none: label() gives a null pointer and not an empty string.
  set->setLabel("");
  EXPECT_EQ(imp(set).label(), nullptr);
  set->setLabel("x");
  EXPECT_EQ(set->getFileCount(), 1u);
  source.items.push_back(item(L"b", 0, 20));
  // The item added to the source stays unseen, because the loaded list is kept until a reset. The
  // reset also drops the label, so a caller that wants one has to set it again.
  EXPECT_EQ(set->getFileCount(), 1u);
  set->reset();
  EXPECT_EQ(imp(set).label(), nullptr);
  EXPECT_EQ(set->getFileCount(), 2u);
}

// --- Requests the set sends -------------------------------------------------

TEST(VirtualFilesRequests, CarryTheContextAndItem) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 10), item(L"stage", 0x60000, 600), item(L"l", 0x50000, 20)};
  std::vector<SimpleFsDataRequest> seen;
  // Records each request as the source receives it, so the checks below cover the load and the
  // reads together.
  source.onRequest = [&](const SimpleFsDataRequest& r) { seen.push_back(r); };
  smart_ptr<CZComponentVirtualFiles> set;
  SimpleFsDataContext context = source.context(0x22, kOriginComponentsWriter);
  // Created directly rather than through makeSet, because the test passes a context with an origin
  // of its own.
  ASSERT_TRUE(createComponentVirtualFiles(set, 0, &FakeDataSource::callback, context, 0, 0));
  ASSERT_EQ(set->getFileCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) readAll(*set, i);
  ASSERT_FALSE(seen.empty());
  for (const SimpleFsDataRequest& r : seen) {
    // The context is compared byte for byte with the one given at creation: the set hands it
    // through unchanged with every request recorded.
    EXPECT_EQ(memcmp(&r.context, &context, sizeof context), 0);
    // Only the count is about no item; the boot-code file reads the stage.
    EXPECT_EQ(r.index < 0, r.code == kRequestItemCount) << r.code;
  }
  // Every item's kind is asked; the stage item gets no file requests of its own.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(source.count(kRequestItemKind, i), 1u);
  // The stage becomes part of the loader's file, so its own time and fixed position are never
  // requested.
  EXPECT_EQ(source.count(kRequestItemTime, 1), 0u);
  EXPECT_EQ(source.count(kRequestFixedPosition, 1), 0u);
}

// --- Reading -----------------------------------------------------------------

// Every offset, with lengths around sector edges and up to the end; every
// length for short files. Compared with the bytes the loading table expects.
TEST(VirtualFilesRead, EveryOffsetAndLength) {
  for (const LoadCase& c : loadCases()) {
    if (!c.loads) continue;
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    source.items = c.items;
    auto set = makeSet(source);
    for (size_t f = 0; f < c.files.size(); ++f) {
      const std::string& expected = c.files[f].bytes;
      const size_t size = expected.size();
      // On boot-loader files the first mask lets reads be cached and served from the cache, while
      // the second goes to the source alone. Both have to give the same bytes, so a cached range
      // placed at the wrong offset shows here.
      for (uint32_t mask : {kMaskEverything, uint32_t(kPatchSource)}) {
        for (size_t offset = 0; offset <= size; ++offset) {
          // The last length runs exactly to the end of the file. Lengths that would pass the end
          // are skipped below, so at offset equal to size only the empty read is left.
          std::vector<size_t> lengths = {0, 1, 2, 7, 511, 512, 513, size - offset};
          if (size <= 64)
            for (size_t n = 0; n <= size; ++n) lengths.push_back(n);
          for (size_t length : lengths) {
            if (length > size - offset) continue;
            std::string got(length, '\x77');
            ASSERT_TRUE(set->readFile(uint32_t(f), got.data(), offset, uint32_t(length), mask))
                << "file " << f << " at " << offset << " length " << length;
            ASSERT_TRUE(got == expected.substr(offset, length))
                << "file " << f << " at " << offset << " length " << length;
          }
        }
        char byte;
        EXPECT_FALSE(set->readFile(uint32_t(f), &byte, size, 1, mask));
        // With this offset, offset plus length wraps around to 0. A range check that compared only
        // the sum with the size would let the read through.
        EXPECT_FALSE(set->readFile(uint32_t(f), &byte, uint64_t(-1), 1, mask));
      }
    }
  }
}

TEST(VirtualFilesRead, ArgumentChecks) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 100)};
  auto set = makeSet(source);
  char buffer[8];
  // A read of no bytes succeeds before buffer and offset matter: a null buffer is accepted, and so
  // is offset 500 in a file of 100 bytes.
  EXPECT_TRUE(set->readFile(0, nullptr, 0, 0, kMaskEverything));
  EXPECT_TRUE(set->readFile(0, buffer, 500, 0, kMaskEverything));
  EXPECT_FALSE(set->readFile(0, nullptr, 0, 1, kMaskEverything));
  // A mask of 0 names no place to take bytes from and is refused, rather than succeeding with an
  // unfilled buffer.
  EXPECT_FALSE(set->readFile(0, buffer, 0, 8, 0));
  // 96 + 8 passes the end at 100. The read fails as a whole and is not cut to the four bytes that
  // exist.
  EXPECT_FALSE(set->readFile(0, buffer, 96, 8, kMaskEverything));
  EXPECT_FALSE(set->readFile(1, buffer, 0, 1, kMaskEverything));
}

// A plain 16-byte file with patches of every kind, added out of kind order.
struct MaskCase {
  uint32_t mask;
  uint64_t offset;
  uint32_t length;
  // A dot stands for a byte that the read left alone, since the buffer is filled with dots
  // beforehand.
  const char* expected;
  bool readsSource;
};

TEST(VirtualFilesRead, MasksLayPatchesOverSourceBytes) {
  // Patches lie at 2 to 5 (XXXX), 3 to 4 (VV), 4 to 6 (YYY) and 14 to 15 (ZZ). Offset 4 is covered
  // by three of them: the boot-sector patch beats both loader patches, and of those two the later
  // one wins. So it reads Y with every kind in the mask and V with the loader kind alone.
  const MaskCase cases[] = {
      {kMaskEverything, 0, 16, "abXVYYYhijklmnZZ", true},
      {kMaskLoaderPatches, 0, 16, "..XVYYY.......ZZ", false},
      {kPatchSource, 0, 16, "abcdefghijklmnop", true},
      {kPatchLoader, 0, 16, "..XVVX..........", false},
      {kPatchBootSector, 0, 16, "....YYY.........", false},
      {kPatchExtentList, 0, 16, "..............ZZ", false},
      {kPatchSource | kPatchExtentList, 0, 16, "abcdefghijklmnZZ", true},
      {kPatchSource | kPatchLoader, 0, 16, "abXVVXghijklmnop", true},
      {kPatchSource | kPatchCache, 0, 16, "abcdefghijklmnop", true},
      // Ranges wholly under patches of the mask's kinds skip the source.
      {kMaskEverything, 2, 5, "XVYYY", false},
      {kMaskEverything, 3, 2, "VY", false},
      {kMaskEverything, 14, 2, "ZZ", false},
      {kMaskEverything, 1, 6, "bXVYYY", true},
      {kMaskEverything, 2, 6, "XVYYYh", true},
      // Patches of other kinds do not make the source unnecessary.
      {kPatchSource | kPatchLoader, 4, 3, "VXg", true},
      {kPatchSource | kPatchLoader, 2, 4, "XVVX", false},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask << " at " << std::dec
                                    << c.offset << "+" << c.length);
    FakeDataSource source;
    FakeItem plain;
    plain.name = L"plain";
    plain.bytes = "abcdefghijklmnop";
    source.items = {plain};
    auto set = makeSet(source);
    auto& files = imp(set);
    ASSERT_EQ(set->getFileCount(), 1u);
    VirtualFile& file = *files.file(0);
    // The extent-list patch goes in first and the loader patches last, the reverse of how they are
    // laid over each other. If patches were applied in the order of adding, the X and V bytes
    // would cover the Y bytes. Between the two loader patches the order does count, so XXXX has to
    // precede VV.
    ASSERT_TRUE(files.addPatch(file, kPatchExtentList, "ZZ", 14, 2));
    ASSERT_TRUE(files.addPatch(file, kPatchBootSector, "YYY", 4, 3));
    ASSERT_TRUE(files.addPatch(file, kPatchLoader, "XXXX", 2, 4));
    ASSERT_TRUE(files.addPatch(file, kPatchLoader, "VV", 3, 2));
    std::string got(c.length, '.');
    unsigned reads = source.count(kRequestReadBytes);
    ASSERT_TRUE(set->readFile(0, got.data(), c.offset, c.length, c.mask));
    EXPECT_EQ(got, c.expected);
    // Compares whether the source was read at all, not how many requests it took.
    EXPECT_EQ(source.count(kRequestReadBytes) > reads, c.readsSource);
  }
}

TEST(VirtualFilesRead, BootSectorMaskOnTheBootCodeFile) {
  FakeDataSource source;
  source.items = {item(L"ldlinux.sys", 0x40003, 2048, 3)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 2u);
  auto& files = imp(set);
  VirtualFile* boot = files.firstFileOfKind(kComponentBootCode);
  ASSERT_NE(boot, nullptr);
  std::string code = source.items[0].bytes.substr(0, 512);
  // The patches carry the same bytes the source holds, so the test is about where they are
  // written. They cover 0 to 2 and 90 to 509.
  ASSERT_TRUE(files.addPatch(*boot, kPatchBootSector, code.data(), 0, 3));
  ASSERT_TRUE(files.addPatch(*boot, kPatchBootSector, code.data() + 90, 90, 420));
  std::string got(512, '\x55');
  ASSERT_TRUE(set->readFile(1, got.data(), 0, 512, kPatchBootSector));
  // With the source left out of the mask, the 87 bytes from 3 to 89 and the last two, 510 and 511,
  // must keep the fill of the buffer. A caller can thus lay the patches over a sector it already
  // holds without losing what lies between them.
  std::string expected = code.substr(0, 3) + std::string(87, '\x55') + code.substr(90, 420) +
                         std::string(2, '\x55');
  EXPECT_TRUE(got == expected);
  // The boot-code file's source is the loader item's first sector.
  EXPECT_TRUE(readAll(*set, 1, kPatchSource) == code);
}

// --- Cache of boot-loader files ---------------------------------------------

TEST(VirtualFilesCache, BootLoaderFilesKeepWhatTheyRead) {
  const size_t size = 0x100000;
  FakeDataSource source;
  source.items = {item(L"isolinux.bin", 0x30000, size, 1), item(L"plain", 0, size, 2)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 2u);
  const std::string& loader = source.items[0].bytes;
  CADynArray<ByteRange> extents;
  // Reads a range, compares it with the item's bytes and returns the total of source reads so far.
  // Two calls with equal results mean that the second was served from the cache; one more means
  // that it went to the source.
  auto readBack = [&](uint32_t file, uint64_t offset, uint32_t length, uint32_t mask) {
    std::string got(length, '\0');
    EXPECT_TRUE(set->readFile(file, got.data(), offset, length, mask));
    EXPECT_TRUE(got == source.items[file].bytes.substr(size_t(offset), length))
        << "file " << file << " at " << offset << " length " << length;
    return source.count(kRequestReadBytes);
  };

  unsigned reads = readBack(0, 0x1000, 0x2000, kMaskEverything);
  EXPECT_EQ(readBack(0, 0x1000, 0x2000, kMaskEverything), reads);  // from the cache
  EXPECT_EQ(readBack(0, 0x1800, 0x100, kMaskEverything), reads);
  // Without the cache bit the source is read again.
  reads = readBack(0, 0x1000, 0x2000, kPatchSource);
  EXPECT_EQ(readBack(0, 0x1000, 0x2000, kPatchSource), reads + 1);
  // A read just past the cached range goes to the source and is cached too;
  // one that only partly lies in the cache as well.
  reads = readBack(0, 0x3000, 0x1000, kMaskEverything);
  EXPECT_EQ(readBack(0, 0x3000, 0x1000, kMaskEverything), reads);
  reads = readBack(0, 0x3800, 0x1800, kMaskEverything);
  EXPECT_EQ(reads, readBack(0, 0x3800, 0x1800, kMaskEverything));
  ASSERT_TRUE(set->getFileExtents(0, extents, kPatchCache));
  // The three kept ranges are 0x1000 to 0x3000, 0x3000 to 0x4000 and 0x3800 to 0x5000. Extents are
  // merged, so they are reported as one range of 0x4000 bytes, though 0x4800 bytes are held.
  ASSERT_EQ(extents.getCount(), 1u);
  EXPECT_EQ(extents.at(0)->start, 0x1000u);
  EXPECT_EQ(extents.at(0)->length, 0x4000u);

  // A read above 512 KiB is not kept.
  reads = readBack(0, 0x7FFFF, 0x80001, kMaskEverything);
  EXPECT_EQ(readBack(0, 0x7FFFF, 0x80001, kMaskEverything), reads + 1);
  // Up to 512 KiB of patches in all, overlaps counted: 0x2000 + 0x1000 +
  // 0x1800 are kept, so 0x7B800 more fit, then nothing.
  reads = readBack(0, 0x10001, 0x7B801, kMaskEverything);
  EXPECT_EQ(readBack(0, 0x10001, 0x7B801, kMaskEverything), reads + 1);
  reads = readBack(0, 0x10000, 0x7B800, kMaskEverything);
  EXPECT_EQ(readBack(0, 0x10000, 0x7B800, kMaskEverything), reads);
  // Even 16 bytes find no room now. The extents cover just 0x7F800 bytes; the missing 0x800 is the
  // overlap from 0x3800 to 0x4000, which was counted twice.
  reads = readBack(0, 0xF0000, 0x10, kMaskEverything);
  EXPECT_EQ(readBack(0, 0xF0000, 0x10, kMaskEverything), reads + 1);
  ASSERT_TRUE(set->getFileExtents(0, extents, kPatchCache));
  ASSERT_EQ(extents.getCount(), 2u);
  EXPECT_EQ(extents.at(0)->length, 0x4000u);
  EXPECT_EQ(extents.at(1)->start, 0x10000u);
  EXPECT_EQ(extents.at(1)->length, 0x7B800u);

  // Plain files keep nothing.
  reads = readBack(1, 0, 0x100, kMaskEverything);
  EXPECT_EQ(readBack(1, 0, 0x100, kMaskEverything), reads + 1);
  ASSERT_TRUE(set->getFileExtents(1, extents, kMaskEverything));
  EXPECT_EQ(extents.getCount(), 0u);

  // Bytes read under a loader patch are not source bytes: not kept.
  auto& files = imp(set);
  ASSERT_TRUE(files.addPatch(*files.file(0), kPatchLoader, "PATCH", 0xF8000, 5));
  // Emptying the cache frees its whole budget, so a full cache cannot be the reason why the next
  // read is not kept.
  files.removePatches(*files.file(0), kPatchCache);
  std::string got(0x20, '\0');
  ASSERT_TRUE(set->readFile(0, got.data(), 0xF7FF0, 0x20, kMaskEverything));
  // The read starts 0x10 bytes before the patch and ends 0xB bytes after it: 0x10 + 5 + 0xB =
  // 0x20. No part of it is cached, not even the stretches outside the patch. Cached as if it were
  // source data, the patched text would outlive the removal of the loader patch.
  EXPECT_TRUE(got == loader.substr(0xF7FF0, 0x10) + "PATCH" + loader.substr(0xF8005, 0xB));
  ASSERT_TRUE(set->getFileExtents(0, extents, kPatchCache));
  EXPECT_EQ(extents.getCount(), 0u);
}

// --- Patches and extents -------------------------------------------------------

struct PatchSpec {
  // One kind bit, given as a plain number in the table below; the rows with a single-kind mask
  // show that 2 is kPatchCache and 8 is kPatchBootSector.
  uint32_t kind;
  uint64_t offset;
  uint64_t length;
};

struct ExtentCase {
  const char* name;
  std::vector<PatchSpec> patches;
  uint32_t mask;
  std::vector<ByteRange> expected;
};

TEST(VirtualFilesPatches, ExtentsAreMergedAndSorted) {
  // Ranges join when one starts no later than the other ends, whatever their kinds. In the
  // bridging case 4 to 10 overlaps 0 to 4 and touches or overlaps 10 to 14, which gives 0 to 14,
  // length 15. In the gap case byte 5 is uncovered, so two ranges stay. Kinds outside the mask are
  // left out before joining.
  const ExtentCase cases[] = {
      {"touching ranges join", {{4, 0, 3}, {4, 3, 7}, {4, 20, 10}}, kMaskEverything,
       {{0, 10}, {20, 10}}},
      {"out of order", {{4, 20, 10}, {4, 3, 7}, {4, 0, 3}}, kMaskEverything, {{0, 10}, {20, 10}}},
      {"a range bridging two", {{4, 0, 5}, {8, 10, 5}, {16, 4, 7}}, kMaskEverything, {{0, 15}}},
      {"contained", {{4, 10, 40}, {8, 20, 5}}, kMaskEverything, {{10, 40}}},
      {"gap of one byte stays", {{4, 0, 5}, {4, 6, 5}}, kMaskEverything, {{0, 5}, {6, 5}}},
      {"mask picks kinds", {{4, 0, 5}, {8, 5, 5}, {16, 10, 5}}, kPatchBootSector, {{5, 5}}},
      {"loader mask leaves out the cache", {{2, 0, 8}, {4, 30, 2}}, kMaskLoaderPatches,
       {{30, 2}}},
      {"cache mask", {{2, 0, 8}, {4, 30, 2}}, kPatchCache, {{0, 8}}},
      {"before every range", {{4, 50, 5}, {4, 60, 5}, {4, 10, 5}}, kMaskEverything,
       {{10, 5}, {50, 5}, {60, 5}}},
      {"none", {}, kMaskEverything, {}},
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    source.items = {item(L"f", 0x30000, 100)};
    auto set = makeSet(source);
    auto& files = imp(set);
    ASSERT_EQ(set->getFileCount(), 1u);
    for (const PatchSpec& p : c.patches) {
      std::string bytes(size_t(p.length), 'p');
      ASSERT_TRUE(files.addPatch(*files.file(0), p.kind, bytes.data(), p.offset, p.length));
    }
    CADynArray<ByteRange> out;
    // A leftover entry that has to be gone afterwards; otherwise a caller reusing one array would
    // collect the extents of several files.
    out.append({999, 1});  // emptied first
    ASSERT_TRUE(set->getFileExtents(0, out, c.mask));
    ASSERT_EQ(out.getCount(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out.at(unsigned(i))->start, c.expected[i].start) << i;
      EXPECT_EQ(out.at(unsigned(i))->length, c.expected[i].length) << i;
    }
  }
  FakeDataSource source;
  auto set = makeSet(source);
  CADynArray<ByteRange> out;
  // The source has no items, so file 0 does not exist. That is reported as a failure, unlike a
  // file without patches, which succeeds with an empty list.
  EXPECT_FALSE(set->getFileExtents(0, out, kMaskEverything));
}

TEST(VirtualFilesPatches, AddingAndRemoving) {
  FakeDataSource source;
  source.items = {item(L"loader", 0x30000, 0x100000)};
  auto set = makeSet(source);
  auto& files = imp(set);
  ASSERT_EQ(set->getFileCount(), 1u);
  VirtualFile& file = *files.file(0);
  std::string big(0x80001, 'c');
  const char* data = big.data();
  // Patches that have to be turned down: a kind that is zero, the source, two bits at once or an
  // unknown bit; null bytes; no length; a start at the end of the file; 0xFFFFF + 2, one byte past
  // the end; and a cache patch one byte over 512 KiB.
  struct Refused {
    uint32_t kind;
    const char* bytes;
    uint64_t offset;
    uint64_t length;
  } refused[] = {
      {0, data, 0, 4},       {1, data, 0, 4},        {3, data, 0, 4},
      {32, data, 0, 4},      {4, nullptr, 0, 4},     {4, data, 0, 0},
      {4, data, 0x100000, 1}, {4, data, 0xFFFFF, 2}, {2, data, 0, 0x80001},
  };
  for (const Refused& r : refused)
    EXPECT_FALSE(files.addPatch(file, r.kind, r.bytes, r.offset, r.length))
        << r.kind << " " << r.offset << " " << r.length;
  // A refused patch leaves no trace in the list.
  EXPECT_EQ(file.patches.getCount(), 0u);

  EXPECT_TRUE(files.addPatch(file, kPatchCache, data, 0, 0x40000));
  EXPECT_TRUE(files.addPatch(file, kPatchCache, data, 0x100, 0x10));  // covered: unchanged
  EXPECT_EQ(file.patches.getCount(), 1u);
  // 0x40000 are already held, so this would make 0x80001, one byte too many. The next call brings
  // the total to exactly 0x80000 and is accepted: the limit is inclusive.
  EXPECT_FALSE(files.addPatch(file, kPatchCache, data, 0x40000, 0x40001));
  EXPECT_TRUE(files.addPatch(file, kPatchCache, data, 0x40000, 0x40000));
  EXPECT_FALSE(files.addPatch(file, kPatchCache, data, 0x90000, 1));
  // The cache is full, yet patches of the other kinds still go in at the very offset where a cache
  // patch was refused. The limit counts cached bytes alone, so a well-used cache cannot keep a
  // loader from being patched.
  EXPECT_TRUE(files.addPatch(file, kPatchLoader, data, 0x90000, 1));
  EXPECT_TRUE(files.addPatch(file, kPatchBootSector, data, 0x90000, 1));
  EXPECT_TRUE(files.addPatch(file, kPatchExtentList, data, 0x90000, 1));
  // Two cache patches and one of each other kind; the covered one from above added no entry. The
  // sorting checked below is what lets a read lay patches over one another in kind order by
  // walking the list.
  EXPECT_EQ(file.patches.getCount(), 5u);
  // Sorted by kind whatever the order of adding.
  for (unsigned i = 1; i < file.patches.getCount(); ++i)
    EXPECT_LE(file.patches.at(i - 1)->kind, file.patches.at(i)->kind);

  // The mask takes out the loader, boot-sector and extent-list patches together and leaves both
  // cached ranges in place.
  files.removePatches(file, kMaskLoaderPatches);
  ASSERT_EQ(file.patches.getCount(), 2u);
  EXPECT_EQ(file.patches.at(0)->kind, uint32_t(kPatchCache));
  files.removePatches(file, kMaskEverything);
  EXPECT_EQ(file.patches.getCount(), 0u);
}

TEST(VirtualFilesPatches, WholeFileIntoABlock) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 3000, 1), item(L"empty", 0, 0), item(L"big", 0, 0x100001),
                  item(L"max", 0, 0x100000, 2)};
  auto set = makeSet(source);
  auto& files = imp(set);
  ASSERT_EQ(set->getFileCount(), 4u);
  CADynArray<uint8_t> block;
  // The block size is the file size rounded up to the granularity: 3000 becomes 4096 by 2048 and
  // 3072 by 512, and stays 3000 by 4, being a multiple already. Granularity 0 means no rounding.
  // An empty file and one above 1 MiB are refused, while exactly 1 MiB is accepted.
  struct Case {
    uint32_t file;
    uint32_t granularity;
    bool ok;
    size_t blockSize;
  } cases[] = {{0, 2048, true, 4096}, {0, 4, true, 3000}, {0, 0, true, 3000},
               {0, 512, true, 3072},  {1, 512, false, 0}, {2, 512, false, 0},
               {3, 2048, true, 0x100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " by " << c.granularity);
    ASSERT_EQ(files.readWhole(*files.file(c.file), c.granularity, kPatchSource | kPatchCache,
                              block),
              c.ok);
    // The block is shared by the cases and still holds 3072 bytes when the empty file is tried, so
    // a count of 0 shows that a failure empties it.
    ASSERT_EQ(block.getCount(), c.blockSize);
    if (!c.ok) continue;
    const std::string& bytes = source.items[c.file].bytes;
    std::string got(reinterpret_cast<const char*>(block.getData()), block.getCount());
    EXPECT_TRUE(got == bytes + std::string(c.blockSize - bytes.size(), '\0'));
  }
}

TEST(VirtualFilesPatches, BlockSizeFollowsTheTarget) {
  // An explicit size wins over everything, then the type from the context, and the default type
  // counts only when that type is 0. Type 0x60 gives 2048 and the others tried give 512. So {0,
  // 0x22, 0x60} yields 512: the context's type hides the default.
  struct Case {
    uint32_t explicitSize;
    uint32_t fsType;
    uint32_t defaultType;
    uint32_t expected;
  } cases[] = {{0, 0x60, 0x22, 2048}, {0, 0x22, 0x60, 512}, {0, 0x20, 0x60, 512},
               {0, 0, 0x60, 2048},    {0, 0, 0x22, 512},    {4096, 0x60, 0x60, 4096},
               {1024, 0, 0x22, 1024}, {0, 0x70, 0x60, 512}};
  for (const Case& c : cases) {
    FakeDataSource source;
    auto set = makeSet(source, c.fsType, c.explicitSize);
    EXPECT_EQ(imp(set).blockSize(c.defaultType), c.expected)
        << c.explicitSize << " " << c.fsType << " " << c.defaultType;
  }
}

// --- Names, positions and patching entry points ---------------------------------

TEST(VirtualFilesNames, FromTheItemAndTerminated) {
  FakeDataSource source;
  source.items = {item(L"boot\\isolinux.bin", 0, 10), item(L"ldlinux.sys", 0x40003, 1000)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 3u);
  wchar_t name[64];
  ASSERT_TRUE(set->getFileName(0, name, 64));
  EXPECT_STREQ(name, L"boot\\isolinux.bin");
  ASSERT_TRUE(set->getFileName(1, name, 64));
  EXPECT_STREQ(name, L"ldlinux.sys");
  // A name that does not end inside the buffer is refused, never cut: the
  // file would land under another name.
  wmemset(name, L'#', 64);
  // Five characters cannot hold the name. The buffer is left as an empty string, so a caller that
  // ignores the result does not use a cut name, and name[5] shows that nothing was written past
  // the stated size.
  EXPECT_FALSE(set->getFileName(0, name, 5));
  EXPECT_EQ(name[0], L'\0');
  EXPECT_EQ(name[5], L'#');
  // The name has 17 characters, so with its terminator it needs exactly 18; one less is refused
  // two lines below.
  ASSERT_TRUE(set->getFileName(0, name, 18));
  EXPECT_STREQ(name, L"boot\\isolinux.bin");
  EXPECT_FALSE(set->getFileName(0, name, 17));
  // The generated boot-code file has no item and therefore no name.
  unsigned asked = source.count(kRequestItemName);
  EXPECT_FALSE(set->getFileName(2, name, 64));
  EXPECT_FALSE(set->getFileName(0, name, 0));
  EXPECT_FALSE(set->getFileName(0, nullptr, 64));
  EXPECT_FALSE(set->getFileName(3, name, 64));
  EXPECT_EQ(source.count(kRequestItemName), asked);
  // Makes just the next name request fail. The second call succeeds, so a refused name is not
  // remembered.
  source.failRequests(kRequestItemName, 0, 1);
  EXPECT_FALSE(set->getFileName(0, name, 64));
  EXPECT_TRUE(set->getFileName(0, name, 64));
}

TEST(VirtualFilesPositions, ReportedToTheSource) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 10), item(L"l", 0x40003, 1000)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 3u);
  // The position needs more than 32 bits, so cutting it down anywhere on the way to the source
  // would show in the value read back.
  EXPECT_TRUE(set->setFilePosition(0, 0x12345678900ull));  // first report: changed
  EXPECT_EQ(source.reportedPosition(0), 0x12345678900ll);
  EXPECT_FALSE(set->setFilePosition(0, 0x12345678900ull));  // same again
  EXPECT_TRUE(set->setFilePosition(0, 2048));
  EXPECT_EQ(source.reportedPosition(0), 2048);
  // File 1 is the classic loader and reports for item 1. Files and items share an index here, but
  // an item that gives no file would shift the two apart.
  EXPECT_TRUE(set->setFilePosition(1, 4096));
  EXPECT_EQ(source.reportedPosition(1), 4096);
  // The set passes the source's answer on as it stands.
  source.positionsAlwaysChange = true;
  EXPECT_TRUE(set->setFilePosition(1, 4096));
  source.positionsAlwaysChange = false;
  EXPECT_FALSE(set->setFilePosition(1, 4096));
  // The boot-code file has no item to report for.
  unsigned reports = source.count(kRequestReportPosition);
  // False here means refused, and it is the same answer as for an unchanged position. The request
  // count tells them apart: neither call reaches the source.
  EXPECT_FALSE(set->setFilePosition(2, 0));
  EXPECT_FALSE(set->setFilePosition(3, 0));
  EXPECT_EQ(source.count(kRequestReportPosition), reports);
}

struct FixedCase {
  const char* name;
  int64_t efiReported;  // -1: never reported
  size_t efiSize;
  // The position the source gives for the shared file; -1 means that it gives none.
  int64_t fixed;
  size_t fileSize;
  int64_t expected;
};

// The image covers 0x40000 up to 0x50000. A fixed position counts if it lies at or after the
// start, before the end, and the file ends no later than the image: 0x4F000 + 0x1000 = 0x50000
// passes, 0x4F800 + 0x1000 = 0x50800 does not. An empty file at 0x50000 is refused as well, since
// its start is already outside.
TEST(VirtualFilesPositions, FixedPositionsOnlyInsideTheEfiImage) {
  const int64_t base = 0x40000;
  const FixedCase cases[] = {
      {"inside", base, 0x10000, base + 0x800, 0x1000, base + 0x800},
      {"at the image's start", base, 0x10000, base, 0x1000, base},
      {"ending at the image's end", base, 0x10000, base + 0xF000, 0x1000, base + 0xF000},
      {"empty file inside", base, 0x10000, base + 0x800, 0, base + 0x800},
      {"passing the image's end", base, 0x10000, base + 0xF800, 0x1000, -1},
      {"at the image's end", base, 0x10000, base + 0x10000, 0, -1},
      {"before the image", base, 0x10000, base - 0x800, 0x100, -1},
      {"elsewhere on the medium", base, 0x10000, 0x200000, 0x100, -1},
      {"no image reported", -1, 0x10000, base + 0x800, 0x100, -1},
      {"no fixed position", base, 0x10000, -1, 0x100, -1},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    FakeItem efi = item(L"efiboot.img", 0x20005, c.efiSize, 1);
    efi.fixedPosition = base;  // the image's own answer is never honoured
    FakeItem shared = item(L"vmlinuz", 0, c.fileSize, 2);
    shared.fixedPosition = c.fixed;
    source.items = {efi, shared};
    auto set = makeSet(source);
    ASSERT_EQ(set->getFileCount(), 2u);
    VirtualFileInfo info;
    if (c.efiReported >= 0) {
      ASSERT_TRUE(set->getFileInfo(1, info));
      EXPECT_EQ(info.fixedPosition, -1) << "before the image's position is known";
      // The report comes after the load, and the next getFileInfo already shows the fixed position
      // without a reload. The answer is therefore worked out against the image's current position,
      // not settled when the list is built.
      EXPECT_TRUE(set->setFilePosition(0, uint64_t(c.efiReported)));
    }
    ASSERT_TRUE(set->getFileInfo(1, info));
    EXPECT_EQ(info.fixedPosition, c.expected);
    ASSERT_TRUE(set->getFileInfo(0, info));
    EXPECT_EQ(info.fixedPosition, -1);
    // The reload after a reset (the next layout pass) still knows the image.
    set->reset();
    ASSERT_TRUE(set->getFileInfo(1, info));
    EXPECT_EQ(info.fixedPosition, c.expected);
    // One count request for the first load and one for the reload; reporting a position does not
    // cause a load.
    EXPECT_EQ(source.count(kRequestItemCount), 2u);
  }
}

TEST(VirtualFilesPositions, MovedEfiImageDropsItsFiles) {
  FakeDataSource source;
  FakeItem efi = item(L"efiboot.img", 0x20005, 0x10000, 1);
  FakeItem shared = item(L"vmlinuz", 0, 0x100, 2);
  shared.fixedPosition = 0x40800;
  source.items = {efi, shared};
  auto set = makeSet(source);
  VirtualFileInfo info;
  set->setFilePosition(0, 0x40000);
  ASSERT_TRUE(set->getFileInfo(1, info));
  EXPECT_EQ(info.fixedPosition, 0x40800);
  // The image now covers 0x80000 to 0x90000. The shared file's 0x40800 lies outside it, so the
  // file loses its fixed position at once, without a reset.
  set->setFilePosition(0, 0x80000);
  ASSERT_TRUE(set->getFileInfo(1, info));
  EXPECT_EQ(info.fixedPosition, -1);
}

TEST(VirtualFilesPatching, EntryPoints) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 10), item(L"stage", 0x60000, 600), item(L"l", 0x50000, 20)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 3u);
  // A well-formed range of one sector, so the refusals below are due to the file and not to the
  // argument.
  ByteRange place = {0, 512};
  // A file that awaits no patch is never patched; one past the list neither.
  EXPECT_FALSE(set->patchFile(0, &place, 1));
  EXPECT_FALSE(set->patchFile(3, &place, 1));
  // A plain file verifies; a loader or boot code still awaiting its patch
  // does not, nor does one past the list.
  EXPECT_TRUE(set->verifyFile(0, nullptr));
  EXPECT_FALSE(set->verifyFile(1, nullptr));
  EXPECT_FALSE(set->verifyFile(2, nullptr));
  EXPECT_FALSE(set->verifyFile(3, nullptr));
}

// --- Source failures ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  // 0 stands for no failure at all; that row gives the values the others are measured against.
  uint32_t code;
  int32_t index;
  uint32_t files;      // file count after loading
  bool loaded;
  uint64_t size1;      // file 1 (item 1) size
  uint64_t time1;
  uint32_t attributes1;
};

// The four items give four files: a, b, the loader and its boot code. Items 0 and 1 have the same
// index as their files, so a failure set for item 1 shows in file 1. The stage is item 2 and the
// loader item 3.
TEST(VirtualFilesFailures, OfEachRequestDuringLoading) {
  FakeItem a = item(L"a", 0, 10, 1);
  FakeItem b = item(L"b", 0, 20, 2);
  b.fixedPosition = 0x1000;
  FakeItem stage = item(L"stage", 0x60000, 600, 3);
  FakeItem loader = item(L"l", 0x50000, 30, 4);
  // A refused count, kind or size would drop or empty files without a trace:
  // the load fails. Time, attributes and fixed position have defaults.
  const FailureCase cases[] = {
      {"none", 0, FakeDataSource::kAnyItem, 4, true, 20, b.time, b.attributes},
      {"count", kRequestItemCount, -1, 0, false, 0, 0, 0},
      {"kind of a plain item", kRequestItemKind, 0, 0, false, 0, 0, 0},
      {"kind of the stage fails the loader", kRequestItemKind, 2, 0, false, 0, 0, 0},
      {"size of a plain item", kRequestItemSize, 1, 0, false, 0, 0, 0},
      {"size of a loader", kRequestItemSize, 3, 0, false, 0, 0, 0},
      {"time counts as 0", kRequestItemTime, 1, 4, true, 20, 0, b.attributes},
      {"attributes count as 0", kRequestItemAttributes, 1, 4, true, 20, b.time, 0},
      {"fixed position counts as none", kRequestFixedPosition, 1, 4, true, 20, b.time,
       b.attributes},
      {"size of the stage fails the loader", kRequestItemSize, 2, 0, false, 0, 0, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataSource source;
    source.items = {a, b, stage, loader};
    if (c.code) source.failRequests(c.code, c.index);
    auto set = makeSet(source);
    // The EFI extent is unknown, so fixed positions never show; the request
    // is still made for each file.
    EXPECT_EQ(set->getFileCount(), c.files);
    EXPECT_EQ(set->getLoadState(), c.loaded ? uint32_t(kLoadLoaded) : uint32_t(kLoadLoadingOrFailed));
    // After a failed load there is no file 1 to look at.
    if (c.files < 2) continue;
    VirtualFileInfo info;
    ASSERT_TRUE(set->getFileInfo(1, info));
    EXPECT_EQ(info.size, c.size1);
    EXPECT_EQ(info.time, c.time1);
    EXPECT_EQ(info.attributes, c.attributes1);
    EXPECT_EQ(info.fixedPosition, -1);
  }
}

TEST(VirtualFilesFailures, OfReadsAndReports) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 3000, 1), item(L"stage", 0x60000, 600, 2),
                  item(L"l", 0x50000, 30, 3)};
  auto set = makeSet(source);
  ASSERT_EQ(set->getFileCount(), 3u);
  std::string got(3000, '\0');
  source.failRequests(kRequestReadBytes, 0, 1);
  EXPECT_FALSE(set->readFile(0, got.data(), 0, 3000, kMaskEverything));
  ASSERT_TRUE(set->readFile(0, got.data(), 0, 3000, kMaskEverything));
  EXPECT_TRUE(got == source.items[0].bytes);
  // A failing piece fails the whole read of a file made of several items,
  // and nothing is cached from the failed read.
  source.failRequests(kRequestReadBytes, 2, 1);
  // The loader file is 600 - 512 = 88 bytes of the stage, 424 of padding and 30 of its own, 542 in
  // all. The request set to fail is for item 2, the loader's own part at the end, so the stage's
  // part comes from a different item.
  std::string loader(600 - 512 + 424 + 30, '\0');
  EXPECT_FALSE(set->readFile(1, loader.data(), 0, uint32_t(loader.size()), kMaskEverything));
  CADynArray<ByteRange> cached;
  ASSERT_TRUE(set->getFileExtents(1, cached, kPatchCache));
  EXPECT_EQ(cached.getCount(), 0u);
  // The failure was set for one request only. The same read now works, so the failed one left
  // nothing behind that blocks a retry.
  EXPECT_TRUE(set->readFile(1, loader.data(), 0, uint32_t(loader.size()), kMaskEverything));
  source.failRequests(kRequestReportPosition, 0);
  // A report that the source refuses gives false, which a caller cannot tell from an unchanged
  // position.
  EXPECT_FALSE(set->setFilePosition(0, 512));
}

// --- Locking ----------------------------------------------------------------------

DWORD WINAPI runOperation(LPVOID parameter) {
  (*static_cast<std::function<void()>*>(parameter))();
  return 0;
}

// Runs operation on a thread of its own; a self-deadlock becomes a failure.
bool finishesInTime(const std::function<void()>& operation, DWORD milliseconds = 20000) {
  // The thread works on a heap copy because it may outlive the wait. The copy is deleted only when
  // the thread has finished; after a timeout it is left alone. What the operation captured by
  // reference still belongs to the caller.
  auto* copy = new std::function<void()>(operation);
  HANDLE thread = CreateThread(nullptr, 0, runOperation, copy, 0, nullptr);
  if (!thread) return false;
  bool finished = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
  if (!finished) TerminateThread(thread, 1);  // the set stays locked: leak it
  else delete copy;
  CloseHandle(thread);
  return finished;
}

TEST(VirtualFilesLocking, EveryOperationTakesTheLockOnce) {
  FakeDataSource source;
  source.items = {item(L"efi.img", 0x20005, 0x10000, 1), item(L"iso.bin", 0x30000, 5000, 2),
                  item(L"ldlinux.sys", 0x40006, 3000, 3), item(L"stage", 0x60000, 700, 4),
                  item(L"own.sys", 0x50000, 100, 5)};
  source.items[1].fixedPosition = 0x800;
  std::vector<std::pair<const char*, std::function<void(CZComponentVirtualFiles&)>>> operations = {
      {"getLoadState", [](CZComponentVirtualFiles& s) { s.getLoadState(); }},
      {"reset", [](CZComponentVirtualFiles& s) { s.reset(); }},
      {"setLabel", [](CZComponentVirtualFiles& s) { s.setLabel("x"); }},
      {"getFileCount", [](CZComponentVirtualFiles& s) { s.getFileCount(); }},
      {"getFileInfo", [](CZComponentVirtualFiles& s) { VirtualFileInfo i; s.getFileInfo(1, i); }},
      {"getFileName", [](CZComponentVirtualFiles& s) { wchar_t n[8]; s.getFileName(1, n, 8); }},
      {"getFileExtents",
       [](CZComponentVirtualFiles& s) { CADynArray<ByteRange> r; s.getFileExtents(1, r, 2); }},
      {"readFile", [](CZComponentVirtualFiles& s) {
         std::string b(5000, 0);
         s.readFile(1, b.data(), 0, 5000, kMaskEverything);
       }},
      {"setFilePosition", [](CZComponentVirtualFiles& s) { s.setFilePosition(0, 0); }},
      {"patchFile", [](CZComponentVirtualFiles& s) {
         // Offset and length are multiples of both 512 and 2048, so the range fits either block
         // size. What the calls return does not matter here; the test asks only whether they come
         // back.
         ByteRange place = {0x8000, 6144};
         for (uint32_t i = 0; i < 5; ++i) s.patchFile(i, &place, 1);
       }},
      {"verifyFile", [](CZComponentVirtualFiles& s) {
         for (uint32_t i = 0; i < 5; ++i) s.verifyFile(i, nullptr);
       }},
  };
  for (auto& [name, operation] : operations) {
    // On a set that still has to load, and on a loaded one.
    for (bool preload : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (preload ? " loaded" : " unloaded"));
      // Held through a raw pointer on purpose. When an assertion below fails, the test returns
      // without running the destructor, which might wait forever for a lock that is still held. In
      // the good case the last step deletes it, under the same time limit.
      auto* set = new smart_ptr<CZComponentVirtualFiles>(makeSet(source));
      if (preload) {
        // Five items and five files, by coincidence: the stage gives none and the boot code adds
        // one.
        ASSERT_EQ((*set)->getFileCount(), 5u);
      }
      CZComponentVirtualFiles& files = **set;
      ASSERT_TRUE(finishesInTime([&] { operation(files); })) << "deadlocked";
      // Twice in a row: the lock was released.
      ASSERT_TRUE(finishesInTime([&] { operation(files); })) << "left locked";
      ASSERT_TRUE(finishesInTime([&] { delete set; })) << "destructor deadlocked";
    }
  }
}

TEST(VirtualFilesLocking, SourceMaySeeTheLoadState) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 100, 1)};
  auto set = makeSet(source);
  std::vector<uint32_t> states;
  // The callback runs in the middle of an operation and asks for the load state. That has to work
  // without waiting for the operation to end, or the source could never look at the set that is
  // calling it.
  source.onRequest = [&](const SimpleFsDataRequest&) { states.push_back(set->getLoadState()); };
  ASSERT_TRUE(finishesInTime([&] { set->getFileCount(); }));
  ASSERT_FALSE(states.empty());
  // Loading and failed share one value, so a source asking during the load sees the same state as
  // a caller after a failure.
  for (uint32_t state : states) EXPECT_EQ(state, uint32_t(kLoadLoadingOrFailed));
  states.clear();
  std::string got(100, '\0');
  ASSERT_TRUE(finishesInTime([&] { set->readFile(0, got.data(), 0, 100, kPatchSource); }));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], uint32_t(kLoadLoaded));
  // The callback refers to set and states, which are destroyed before source because they were
  // declared after it.
  source.onRequest = nullptr;
}

TEST(VirtualFilesLocking, EightThreadsShareOneSet) {
  FakeDataSource source;
  source.items = {item(L"a", 0, 70000, 1), item(L"iso.bin", 0x30000, 9000, 2),
                  item(L"ldlinux.sys", 0x40003, 6000, 3), item(L"efi.img", 0x20005, 40000, 4)};
  // In file order: the three items that are not the classic loader whole, the loader without its
  // first sector, and that sector last as the boot-code file.
  std::vector<std::string> expected = {source.items[0].bytes, source.items[1].bytes,
                                       source.items[2].bytes.substr(512),
                                       source.items[3].bytes,
                                       source.items[2].bytes.substr(0, 512)};
  auto set = makeSet(source);
  std::atomic<unsigned> mismatches{0}, failures{0}, operations{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread gets its own fixed starting value, so its choices are the same in every run.
      // The value must not be 0, because the shifts and exclusive ors below would then give 0
      // forever.
      uint32_t x = 2463534242u + t;
      for (unsigned round = 0; round < 400; ++round) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        uint32_t index = x % 5;
        const std::string& bytes = expected[index];
        // One thread resets the set in every 50th round, eight times in its 400, while the others
        // keep reading.
        if (t == 7 && round % 50 == 49) {
          set->reset();  // the others reload on their next operation
          continue;
        }
        if (round % 7 == 3) {
          VirtualFileInfo info;
          if (!set->getFileInfo(index, info) || info.size != bytes.size()) ++mismatches;
          // The result is ignored, since it depends on what the other threads reported last, and
          // the boot-code file at index 4 always refuses.
          set->setFilePosition(index, uint64_t(t) << 20);
          ++operations;
          continue;
        }
        // The offset is always inside the file and the length runs from 1 to what is left: at
        // offset 500 of the 512-byte file that is 1 to 12. Every read is therefore valid, and any
        // failure counts as an error.
        uint64_t offset = (x >> 8) % bytes.size();
        uint32_t length = uint32_t(1 + (x >> 3) % (bytes.size() - offset));
        std::string got(length, '\0');
        if (!set->readFile(index, got.data(), offset, length, kMaskEverything))
          ++failures;
        else if (got != bytes.substr(size_t(offset), length))
          ++mismatches;
        ++operations;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // There are 8 * 400 rounds less the 8 resets, 3192 operations in all, so the bound of 2400 shows
  // that the threads did their work.
  EXPECT_GT(operations.load(), 8u * 300u);
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(mismatches.load(), 0u);
  // One operation at a time, data-source calls included.
  EXPECT_EQ(source.maxConcurrentCalls(), 1u);
  // More than one load took place, so the resets did make other operations reload the list in
  // between.
  EXPECT_GT(source.count(kRequestItemCount), 1u);
}

}  // namespace
