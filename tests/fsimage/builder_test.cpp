// The builder base: entry table, replacement, placement and the directory tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsimage/builder.h"
#include "fsimage/fstree.h"

namespace {

// The smallest concrete builder: 2048-byte blocks, files placed from block
// firstBlock with the given alignment.
class PlacingBuilder : public CZSimpleFsBuilderStd {
 public:
  PlacingBuilder(uint32_t firstBlock, uint32_t alignment, uint32_t origin)
      : firstBlock_(firstBlock), alignment_(alignment), origin_(origin) {}
  uint32_t getFsType() const override { return kFsNone; }
  // The block size is the one selector with a real answer, and the others get 0. The placement
  // tests below therefore count in blocks of 2048 bytes.
  uint64_t getGeometry(uint32_t selector) const override {
    return selector == kGeometryBlockSize ? 2048 : 0;
  }
  // The old placement is cleared before files are placed again. The built flag is set last, and
  // getNextExtent() reads it.
  bool build() override {
    clearPlacement();
    placeFiles(firstBlock_, alignment_, origin_);
    built_ = true;
    return true;
  }
  // This builder hands out no extents. The result shows just the state: -1 is the end of a built
  // layout, and -2 means there is no built layout to walk.
  int64_t getNextExtent(uint64_t, SimpleFsEntry&) override { return built_ ? -1 : -2; }
  bool isBuilt() const { return built_; }
  uint32_t cursor() const { return cursor_; }

 private:
  uint32_t firstBlock_;
  uint32_t alignment_;
  uint32_t origin_;
};

// The return type stays PlacingBuilder, not the base, because the tests also need isBuilt() and
// cursor().
smart_ptr<PlacingBuilder> makeBuilder(uint32_t firstBlock = 0, uint32_t alignment = 1,
                                      uint32_t origin = 0) {
  smart_ptr<PlacingBuilder> builder;
  builder.adopt(new PlacingBuilder(firstBlock, alignment, origin));
  return builder;
}

// Returns the index of the entry, or a negative value on failure. The last kNone asks for a new
// entry, where an index would replace that one. A fixedStart of kNone leaves the position to
// placeFiles().
int32_t addFile(CZSimpleFsBuilder& builder, const wchar_t* name, uint32_t size = 0,
                uint32_t fixedStart = CZSimpleFsBuilder::kNone) {
  return builder.addEntry(name, size, 0, 0, 0, nullptr, fixedStart, CZSimpleFsBuilder::kNone);
}

std::wstring pathText(const SimpleFsPath& path) {
  // A negative length is taken as 0, since converted to an unsigned count it would ask for a huge
  // string.
  return std::wstring(path.text, path.pathLength < 0 ? 0 : path.pathLength);
}

// The names of a node's children in their stored order.
std::vector<std::wstring> childNames(const FsTree& tree, int32_t node) {
  std::vector<std::wstring> names;
  // Node -1 is the root. For an index without a node the pointer is null, the loop does not start
  // and the list stays empty.
  const FsTreeNode* n = tree.getNode(node);
  for (uint32_t i = 0; n && i < n->children->getCount(); ++i) {
    const SimpleFsPath* p = tree.resolveChild(*n->children->at(i));
    // A child that cannot be resolved shows up as "?", so a broken reference fails the comparison
    // with the expected names instead of crashing the test.
    names.push_back(p ? std::wstring(p->name(), p->nameLength) : L"?");
  }
  return names;
}

}  // namespace

TEST(SimpleFsPath, LengthsAndParents) {
  struct Case {
    const wchar_t* path;
    int32_t pathLength;
    int32_t nameLength;
    const wchar_t* parent;
  };
  // The name is what follows the last separator of either kind, and the parent drops the name and
  // that separator: "dir\\file.txt" has 12 units, less 8 for the name and 1 for the separator
  // leaves the 3 of "dir". After a trailing separator the name is empty, so "a/b\\" has the parent
  // "a/b".
  const Case cases[] = {
      {L"a/b/c", 5, 1, L"a/b"},   {L"c", 1, 1, L""},          {L"/c", 2, 1, L""},
      {L"dir\\file.txt", 12, 8, L"dir"}, {L"a/b\\", 4, 0, L"a/b"}, {L"", 0, 0, L""},
      {L"x/yy/zzz", 8, 3, L"x/yy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << std::string(c.path, c.path + wcslen(c.path)));
    SimpleFsPath path;
    path.assign(c.path);
    EXPECT_EQ(path.pathLength, c.pathLength);
    EXPECT_EQ(path.nameLength, c.nameLength);
    SimpleFsPath parent;
    // A path without a folder part still succeeds and gives an empty parent; failure is kept for
    // inconsistent lengths, as in the next test.
    ASSERT_TRUE(path.getParent(parent));
    EXPECT_EQ(pathText(parent), c.parent);
    EXPECT_EQ(parent.text[parent.pathLength], L'\0');
  }
}

TEST(SimpleFsPath, NullNameIsEmptyAndInvalidLengthsHaveNoParent) {
  SimpleFsPath path;
  path.assign(nullptr);
  EXPECT_EQ(path.pathLength, 0);
  EXPECT_EQ(path.nameLength, 0);
  // With a path length of 0, a name of 7 units would have to begin before the text, so getParent()
  // must refuse instead of computing a negative length.
  path.nameLength = 7;  // longer than the path
  SimpleFsPath parent;
  EXPECT_FALSE(path.getParent(parent));
}

TEST(SimpleFsPath, NameOrder) {
  struct Case {
    const wchar_t* existing;
    const wchar_t* added;
    bool encoded;
    bool before;
  };
  // "before" is true when the added name belongs in front of the existing one. Just the last path
  // component counts, so "x/B" against "y/a" compares "B" with "a". Equal names give false, which
  // is what lets a sorted tree keep equal names in insertion order.
  const Case cases[] = {
      {L"b", L"a", false, true},        {L"a", L"b", false, false},
      {L"a", L"a", false, false},       {L"x/B", L"y/a", false, false},  // 'a' > 'B' as units
      {L"x/B", L"y/a", true, true},     // upper-cased: 'A' < 'B'
      {L"a", L"A", true, false},        // equal after upper-casing
      {L"ab", L"a", false, true},       // "a " vs "ab": ' ' < 'b'
      {L"a", L"a!", false, false},      // "a!" vs "a ": '!' > ' '
      {L"a", L"a\x1f", false, true},    // below the space padding
      {L"\x00e9", L"z", true, true},    // OEM 0x82 sorts after 'Z'
  };
  for (const Case& c : cases) {
    SimpleFsPath existing;
    SimpleFsPath added;
    existing.assign(c.existing);
    added.assign(c.added);
    // The shorter name is compared as if padded with spaces (0x20). That is why "a\x1f" goes in
    // front of "a" although it is longer, while "a!" goes behind it.
    EXPECT_EQ(existing.nameSortsBefore(added, c.encoded, 0x200), c.before)
        << int(c.existing[0]) << " vs " << int(c.added[0]) << " encoded " << c.encoded;
  }
}

TEST(BuilderBase, LongNamesAreCut) {
  auto builder = makeBuilder();
  std::wstring name(300, L'n');
  ASSERT_EQ(addFile(*builder, name.c_str()), 0);
  SimpleFsEntry entry;
  ASSERT_TRUE(builder->getEntry(0, entry));
  EXPECT_EQ(entry.path.pathLength, 255);
  EXPECT_EQ(entry.path.nameLength, 255);
  // The terminator sits in unit 255, so 255 is the longest path that still leaves room for it.
  EXPECT_EQ(entry.path.text[255], L'\0');
  EXPECT_FALSE(builder->getEntry(1, entry));
}

TEST(BuilderBase, EntryFieldsAndDataCopy) {
  auto builder = makeBuilder();
  const char bytes[] = "boot!";
  // The length is 5, not sizeof bytes, which would include the terminating zero.
  SimpleFsBytes data = {bytes, 5};
  // The two time halves are passed low part first: 0x11 and 0x22 come back from time() as
  // 0x2200000011. The start block 40 also marks the entry as fixed. The file size of 77 is
  // independent of the 5 bytes of attached data.
  ASSERT_EQ(builder->addEntry(L"d/f", 77, 0x11, 0x22, kAttrHidden, &data, 40,
                              CZSimpleFsBuilder::kNone), 0);
  SimpleFsEntry entry;
  ASSERT_TRUE(builder->getEntry(0, entry));
  EXPECT_EQ(entry.kind, uint32_t(kExtentFile));
  EXPECT_EQ(entry.size, 77u);
  EXPECT_EQ(entry.time(), 0x2200000011ull);
  EXPECT_EQ(entry.attributes, uint32_t(kAttrHidden));
  EXPECT_EQ(entry.startBlock, 40u);
  EXPECT_EQ(entry.fixedPlacement, 1);
  ASSERT_EQ(entry.dataLength, 5u);
  ASSERT_NE(entry.data, (const uint8_t*)bytes);  // a copy, not the caller's bytes
  EXPECT_EQ(std::string((const char*)entry.data, 5), "boot!");
}

TEST(BuilderBase, ReplaceOverwritesAndRejectsMissingIndex) {
  auto builder = makeBuilder();
  const char first[] = "first";
  const char second[] = "second";
  SimpleFsBytes a = {first, 5};
  SimpleFsBytes b = {second, 6};
  ASSERT_EQ(builder->addEntry(L"x", 1, 0, 0, 0, &a, CZSimpleFsBuilder::kNone,
                              CZSimpleFsBuilder::kNone), 0);
  ASSERT_EQ(addFile(*builder, L"y"), 1);

  // Index 0 as the last argument replaces that entry and returns the same index. The new data is
  // one byte longer than the old, so a length kept from the first call would show.
  EXPECT_EQ(builder->addEntry(L"x2", 2, 0, 0, 0, &b, CZSimpleFsBuilder::kNone, 0), 0);
  SimpleFsEntry entry;
  ASSERT_TRUE(builder->getEntry(0, entry));
  EXPECT_EQ(pathText(entry.path), L"x2");
  ASSERT_EQ(entry.dataLength, 6u);
  EXPECT_EQ(std::string((const char*)entry.data, 6), "second");

  // Replacing without data leaves the entry without data (and no stale pointer).
  EXPECT_EQ(builder->addEntry(L"x3", 3, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone, 0), 0);
  ASSERT_TRUE(builder->getEntry(0, entry));
  EXPECT_EQ(entry.data, nullptr);
  EXPECT_EQ(entry.dataLength, 0u);

  // With two entries, index 2 is one past the end. It is refused with -1 and is not taken as a
  // request to append.
  EXPECT_EQ(builder->addEntry(L"z", 0, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone, 2), -1);
  EXPECT_EQ(builder->getEntryCount(), 2u);
}

TEST(BuilderBase, PlacementWithAlignmentEmptyFilesAndFixedEntries) {
  auto builder = makeBuilder(20, 4);
  addFile(*builder, L"a", 2048 * 3 + 1);  // 4 blocks
  addFile(*builder, L"empty", 0);         // takes no block
  addFile(*builder, L"b", 10);
  addFile(*builder, L"fixed", 5000, 7);   // keeps block 7, does not move the cursor
  addFile(*builder, L"c", 2048);
  ASSERT_TRUE(builder->build());
  // From block 20, "a" takes 20 to 23 and moves the cursor to 24. "empty" gets 24 without using
  // it, so "b" starts there too and moves the cursor to 25. "fixed" keeps 7. For "c", 25 is
  // rounded up to 28.
  const uint32_t expected[] = {20, 24, 24, 7, 28};
  for (uint32_t i = 0; i < 5; ++i) {
    SimpleFsEntry entry;
    ASSERT_TRUE(builder->getEntry(i, entry));
    EXPECT_EQ(entry.startBlock, expected[i]) << "entry " << i;
  }
  // The cursor stops right after the last file, 28 + 1, and is not rounded up until another file
  // needs a start.
  EXPECT_EQ(builder->cursor(), 29u);
}

// Alignment counted from an origin block: starts land on origin + k x alignment.
TEST(BuilderBase, PlacementAlignedFromAnOrigin) {
  struct Case {
    uint32_t firstBlock, alignment, origin;
    uint32_t expected[3];
  };
  // Each file takes two blocks. In the first case block 3 is 1 past the origin 2, which rounds up
  // to 4 and gives 6. The cursor is then 8, which is 6 past the origin, rounds to 8 and gives 10;
  // the third file gets 14 in the same way.
  const Case cases[] = {
      {3, 4, 2, {6, 10, 14}},  // 6 - 2, 10 - 2 ... multiples of 4
      {2, 4, 2, {2, 6, 10}},
      {3, 4, 0, {4, 8, 12}},   // the plain rounding
      {5, 1, 2, {5, 7, 9}},    // alignment 1: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstBlock << " " << c.alignment << " " << c.origin);
    auto builder = makeBuilder(c.firstBlock, c.alignment, c.origin);
    // The three entries share one path, which the table accepts; placement goes by entry and not
    // by name.
    for (int i = 0; i < 3; ++i) addFile(*builder, L"f", 2048 * 2);
    ASSERT_TRUE(builder->build());
    for (uint32_t i = 0; i < 3; ++i) {
      SimpleFsEntry entry;
      ASSERT_TRUE(builder->getEntry(i, entry));
      EXPECT_EQ(entry.startBlock, c.expected[i]) << "entry " << i;
    }
  }
}

TEST(BuilderBase, AddEntryAfterBuildUnbuildsAndResetEmpties) {
  auto builder = makeBuilder();
  addFile(*builder, L"a", 1);
  ASSERT_TRUE(builder->build());
  SimpleFsEntry extent;
  EXPECT_EQ(builder->getNextExtent(0, extent), -1);
  // A new entry makes the placement stale, so addEntry() has to withdraw the built state.
  // Otherwise a caller could go on reading a layout that lacks the file.
  addFile(*builder, L"b", 1);
  EXPECT_FALSE(builder->isBuilt());
  EXPECT_EQ(builder->getNextExtent(0, extent), -2);
  builder->reset();
  EXPECT_EQ(builder->getEntryCount(), 0u);
}

TEST(FsTree, SortedAndInsertionOrderTrees) {
  auto builder = makeBuilder();
  addFile(*builder, L"b/y");
  addFile(*builder, L"a/x");
  // The three trees read one entry table and differ just in the order of children. The builder is
  // declared before them and so outlives them.
  FsTree sorted(builder->entries(), FsTree::kSortByUnits);
  FsTree encoded(builder->entries(), FsTree::kSortByEncoded, 0x200);
  FsTree plain(builder->entries(), FsTree::kInsertionOrder);
  ASSERT_TRUE(sorted.rebuild());
  ASSERT_TRUE(encoded.rebuild());
  ASSERT_TRUE(plain.rebuild());
  // "b" is met first, but both sorted trees put "a" in front. The insertion-order tree keeps
  // directories in the order in which entries first mention them.
  EXPECT_EQ(childNames(sorted, -1), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(childNames(encoded, -1), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(childNames(plain, -1), (std::vector<std::wstring>{L"b", L"a"}));
}

TEST(FsTree, EqualNamesKeepTheirOrder) {
  auto builder = makeBuilder();
  addFile(*builder, L"n");
  addFile(*builder, L"m");
  addFile(*builder, L"n");  // duplicate paths are not checked
  FsTree tree(builder->entries(), FsTree::kSortByUnits);
  ASSERT_TRUE(tree.rebuild());
  const FsTreeNode* root = tree.getNode(-1);
  ASSERT_EQ(root->children->getCount(), 3u);
  // The index of a file child is its position in the entry table: "m" (1) comes first, then the
  // two "n" entries, 0 before 2.
  EXPECT_EQ(root->children->at(0)->index, 1u);
  EXPECT_EQ(root->children->at(1)->index, 0u);
  EXPECT_EQ(root->children->at(2)->index, 2u);
}

TEST(FsTree, CountsAndSkippedEntries) {
  auto builder = makeBuilder();
  addFile(*builder, L"a/b/c");
  addFile(*builder, L"a/f");
  addFile(*builder, L"top");
  addFile(*builder, L"a/dir/");  // name length 0: not in the tree
  FsTree tree(builder->entries(), FsTree::kInsertionOrder);
  ASSERT_TRUE(tree.rebuild());
  ASSERT_EQ(tree.getNodeCount(), 3u);  // root, a, a/b

  const FsTreeNode* root = tree.getNode(-1);
  // findOrAddDirectory() would create a directory it does not find, so the node count is checked
  // again afterwards to prove that both were there.
  int32_t a = tree.findOrAddDirectory([] { SimpleFsPath p; p.assign(L"a"); return p; }());
  int32_t ab = tree.findOrAddDirectory([] { SimpleFsPath p; p.assign(L"a/b"); return p; }());
  EXPECT_EQ(tree.getNodeCount(), 3u);  // found, not created
  const FsTreeNode* na = tree.getNode(a);
  const FsTreeNode* nab = tree.getNode(ab);

  struct Row {
    const FsTreeNode* node;
    int32_t dirs, files, nested;
  };
  // nested: directories anywhere below, plus files inside subdirectories.
  const Row rows[] = {{root, 1, 1, 4}, {na, 1, 1, 2}, {nab, 0, 1, 0}};
  // For the root, nested counts a, a/b, a/f and a/b/c, which makes 4; "top" lies directly in the
  // root and is left out. For "a" it counts a/b and a/b/c.
  for (const Row& r : rows) {
    // The length of the path tells the rows apart in a failure message: 0, 1 and 3.
    EXPECT_EQ(r.node->directoryCount, r.dirs) << pathText(r.node->path).size();
    EXPECT_EQ(r.node->fileCount, r.files);
    EXPECT_EQ(r.node->fileCount2, r.files);
    EXPECT_EQ(r.node->nestedCount, r.nested);
  }
  EXPECT_EQ(nab->parent, a);
  // -1 stands for the root in getNode() but means "no parent" here, so a walk up the tree must
  // stop at the root itself.
  EXPECT_EQ(root->parent, -1);
  EXPECT_EQ(tree.getNode(99), nullptr);
  // An entry index past the table and, on the next line, an unknown kind of reference both resolve
  // to null, so callers have to check the result.
  EXPECT_EQ(tree.resolveChild({FsTreeChildRef::kEntry, 99}), nullptr);
  EXPECT_EQ(tree.resolveChild({7, 0}), nullptr);
}

TEST(FsTree, EmptyBuilderHasRootAlone) {
  auto builder = makeBuilder();
  FsTree tree(builder->entries(), FsTree::kSortByUnits);
  ASSERT_TRUE(tree.rebuild());
  EXPECT_EQ(tree.getNodeCount(), 1u);
  ASSERT_NE(tree.getNode(-1), nullptr);
  EXPECT_EQ(tree.getNode(-1)->children->getCount(), 0u);
}

TEST(FsTree, DirectoriesAreCaseSensitive) {
  auto builder = makeBuilder();
  addFile(*builder, L"Dir/a");
  addFile(*builder, L"dir/b");
  FsTree tree(builder->entries(), FsTree::kSortByUnits);
  ASSERT_TRUE(tree.rebuild());
  // Under unit order 'D' (0x44) comes before 'd' (0x64), so the two directories stand in this
  // order.
  EXPECT_EQ(childNames(tree, -1), (std::vector<std::wstring>{L"Dir", L"dir"}));
}

// A tree for a file system that ignores case: such paths name one directory,
// the first spelling wins, and '\\' matches '/'.
TEST(FsTree, CaseInsensitiveDirectories) {
  auto builder = makeBuilder();
  addFile(*builder, L"Dir/a");
  addFile(*builder, L"dir/b");
  addFile(*builder, L"DIR\\Sub/c");
  addFile(*builder, L"dir/SUB/d");
  addFile(*builder, L"other/e");
  FsTree tree(builder->entries(), FsTree::kInsertionOrder);
  // The setting comes before rebuild(), because that is where directory paths are matched and
  // merged.
  tree.setCaseInsensitive(true);
  ASSERT_TRUE(tree.rebuild());
  EXPECT_EQ(childNames(tree, -1), (std::vector<std::wstring>{L"Dir", L"other"}));
  // The four nodes are the root, Dir, Dir/Sub and other. Nodes are numbered as they are created,
  // so 1 below is Dir and 2 is Sub.
  ASSERT_EQ(tree.getNodeCount(), 4u);
  EXPECT_EQ(childNames(tree, 1), (std::vector<std::wstring>{L"a", L"b", L"Sub"}));
  EXPECT_EQ(childNames(tree, 2), (std::vector<std::wstring>{L"c", L"d"}));
}

namespace {

// Keys for the name checks: the name itself, or the name upper-cased in
// ASCII; a name starting with '!' cannot be stored.
int32_t exactKey(const wchar_t* name, int32_t length, wchar_t* key, int32_t capacity, void*) {
  // A negative result means the name has no key, which checkNames() reports as kNameNotStorable.
  // The length is tested before name[0] is read, since an empty name need not have a first unit.
  if (length > capacity || (length && name[0] == L'!')) return -1;
  for (int32_t i = 0; i < length; ++i) key[i] = name[i];
  return length;
}

int32_t asciiUpperKey(const wchar_t* name, int32_t length, wchar_t* key, int32_t capacity,
                      void* context) {
  int32_t n = exactKey(name, length, key, capacity, context);
  // If exactKey() refused the name, n is -1, the loop does not run and the refusal is passed on.
  for (int32_t i = 0; i < n; ++i)
    if (key[i] >= L'a' && key[i] <= L'z') key[i] = wchar_t(key[i] - 32);
  return n;
}

}  // namespace

// Children of one directory, files and subdirectories alike, with equal keys
// are found wherever they stand; the clash names the directory and the two
// children in their order.
TEST(FsTree, CheckNamesFindsEqualKeysInOneDirectory) {
  struct Case {
    std::vector<const wchar_t*> paths;
    FsNameKey key;
    FsNameCheck result;
    std::wstring directory;    // of the clash
    std::wstring first, second;
  };
  const Case cases[] = {
      {{L"a", L"b", L"c"}, &exactKey, kNamesDistinct, L"", L"", L""},
      {{L"a", L"b", L"a"}, &exactKey, kNamesEqual, L"", L"a", L"a"},
      {{L"Read.me", L"READ.ME"}, &exactKey, kNamesDistinct, L"", L"", L""},
      {{L"Read.me", L"x", L"READ.ME"}, &asciiUpperKey, kNamesEqual, L"", L"Read.me", L"READ.ME"},
      {{L"d/x", L"d/y", L"D", L"e/d"}, &asciiUpperKey, kNamesEqual, L"", L"d", L"D"},
      {{L"q/file", L"q/FILE/inner"}, &asciiUpperKey, kNamesEqual, L"q", L"file", L"FILE"},
      {{L"one/same", L"two/same"}, &exactKey, kNamesDistinct, L"", L"", L""},
      {{L"ab", L"abc", L"a"}, &exactKey, kNamesDistinct, L"", L"", L""},
      {{L"ok", L"dir/!bad"}, &exactKey, kNameNotStorable, L"dir", L"!bad", L"!bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.paths.size() << " paths, first "
                                    << std::string(c.paths[0], c.paths[0] + wcslen(c.paths[0])));
    auto builder = makeBuilder();
    for (const wchar_t* path : c.paths) addFile(*builder, path);
    FsTree tree(builder->entries(), FsTree::kInsertionOrder);
    ASSERT_TRUE(tree.rebuild());
    // The clash starts with values that no result here uses. In particular -2 is not the root's
    // -1, so a clash in the root that was never written would be noticed.
    FsNameClash clash = {-2, {9, 9}, {9, 9}};
    EXPECT_EQ(tree.checkNames(c.key, nullptr, &clash), c.result);
    // The clash is optional: a caller that needs just the verdict passes null and must get the
    // same one.
    EXPECT_EQ(tree.checkNames(c.key, nullptr, nullptr), c.result);
    if (c.result == kNamesDistinct) continue;
    const FsTreeNode* node = tree.getNode(clash.node);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(pathText(node->path) == c.directory);
    // For a name that cannot be stored there is no second child, so both references name the same
    // one; the table lists "!bad" twice for that reason.
    const SimpleFsPath* first = tree.resolveChild(clash.first);
    const SimpleFsPath* second = tree.resolveChild(clash.second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(std::wstring(first->name(), first->nameLength) == c.first);
    EXPECT_TRUE(std::wstring(second->name(), second->nameLength) == c.second);
  }
}

// Large folders are checked in n log n: every pair among thousands of
// distinct names, and one clash between the first and the last.
TEST(FsTree, CheckNamesInALargeFolder) {
  auto builder = makeBuilder();
  std::vector<std::wstring> names;
  // 7919 has no factor in common with 5000, so the products modulo 5000 run through each number
  // from 0 to 4999 once, in scattered order: f0, f2919, f838 and so on. The names are distinct
  // without arriving sorted.
  for (int i = 0; i < 5000; ++i) names.push_back(L"f" + std::to_wstring((i * 7919) % 5000));
  for (const std::wstring& name : names) addFile(*builder, name.c_str());
  FsTree tree(builder->entries(), FsTree::kInsertionOrder);
  ASSERT_TRUE(tree.rebuild());
  EXPECT_EQ(tree.checkNames(&exactKey, nullptr, nullptr), kNamesDistinct);
  addFile(*builder, names.front().c_str());
  // The added entry is not part of the tree until it is rebuilt.
  ASSERT_TRUE(tree.rebuild());
  FsNameClash clash;
  ASSERT_EQ(tree.checkNames(&exactKey, nullptr, &clash), kNamesEqual);
  // Both children are files, so their indexes are entry indexes: the first "f0" is entry 0, and
  // its repeat follows the 5000 others as entry 5000.
  EXPECT_EQ(clash.first.index, 0u);
  EXPECT_EQ(clash.second.index, 5000u);
}
