// The store over real storages in memory: which storage serves a lookup,
// what a set saves and keeps, failed saves, deferred saving, defaults, the
// key list (LEB128 lengths from Python) and the integer helper.
#include "platform/cfgstore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/reference_cases.h"
#include "platform/cfgcommon_test.h"

namespace {

// The tests attach byte arrays, a small buffer or a file path to a store, then set and read values
// and compare both the answers and the bytes that end up in the storage. A set normally saves at
// once to the storages its flags select. With deferral the change stays in the store's table until
// a call that names no key flushes it. To check saved content without depending on entry order or
// quoting, a second store loads a copy of the array and its exported key list is walked.
constexpr CfgFlags kMemText = kCfgMemory | kCfgPlain | kCfgTextFormat;
constexpr CfgFlags kUser = 0x100;
constexpr CfgFlags kMachine = 0x200;

// The storage works directly on the caller's array, so the array must outlive the store. The tests
// declare their arrays before the store because ending a store can still write to them.
bool attachArray(Store& store, CfgFlags flags, CADynArray<uint8_t>& array) {
  CfgStorageParams params = standardCfgSyntax();
  params.array = &array;
  return store->attachStorage(flags, params);
}

std::string text(Store& store, const char* key, CfgFlags flags) {
  uint32_t length = 0;
  const uint8_t* value = store->getValue(key, &length, kCfgText, flags);
  return value == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(value), length);
}

bool setText(Store& store, const char* key, const std::string& value, CfgFlags flags) {
  return store->setValue(key, value.data(), uint32_t(value.size()), kCfgText, flags);
}

// The values a fresh store reads from the text in array.
std::map<std::string, std::string> valuesIn(const CADynArray<uint8_t>& array) {
  // Reading from a copy keeps the second store from changing the array under test.
  CADynArray<uint8_t> copy;
  assignBytes(copy, bytesOf(array));
  Store store;
  // Loading at attach is needed here: exportKeys(0) lists only what is already in memory and would
  // otherwise find nothing.
  EXPECT_TRUE(attachArray(store, kMemText | kUser | kMachine | kCfgLoadOnAttach, copy));
  std::map<std::string, std::string> values;
  CADynArray<uint8_t>* list = store->exportKeys(0);
  CfgKeyListReader reader{list->getData(), list->getCount(), 0};
  for (bool more = reader.start(); more && reader.hasEntry(); more = reader.next()) {
    values[reader.key()] = text(store, reader.key(), kMemText | kUser);
  }
  // The caller owns the exported list. The reader points into it, so it is deleted only after the
  // walk.
  delete list;
  return values;
}

// The key "k" is in both arrays. Asking with the machine scope alone must give the second
// storage's value although the user storage was attached first.
TEST(CfgStore, StoragesAreAskedInAttachOrderByScope) {
  CADynArray<uint8_t> user, machine;
  assignBytes(user, "k=from user\nonly-user=u\n");
  assignBytes(machine, "k=from machine\nonly-machine=m\n");
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, user));
  ASSERT_TRUE(attachArray(store, kMemText | kMachine, machine));
  EXPECT_EQ(store->getStorageFlags(), kMemText | kUser | kMachine);
  EXPECT_EQ(text(store, "k", kMemText | kMachine), "from machine");
  EXPECT_EQ(text(store, "only-user", kMemText | kUser), "u");
  EXPECT_EQ(text(store, "missing", kMemText | kUser | kMachine), "<none>");
  // What a load put into memory is found whatever the request's flags.
  EXPECT_EQ(text(store, "only-machine", kCfgRegistry | kMachine), "m");
  EXPECT_EQ(text(store, "missing", kCfgRegistry | kMachine), "<none>");
}

TEST(CfgStore, SavingOneKeyKeepsTheStorageOthers) {
  CADynArray<uint8_t> array;
  assignBytes(array, "a=1\r\nb=two words\r\n# comment=x\r\n");
  Store store;
  // Not loaded at attach and never read: the save must load it first.
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  ASSERT_TRUE(setText(store, "c", "3", kMemText | kUser));
  const std::map<std::string, std::string> expected = {
      {"a", "1"}, {"b", "two words"}, {"c", "3"}};
  // Comparing parsed values rather than bytes leaves line ends and order open. The line starting
  // with "#" must not turn up as a key even though it contains "=".
  EXPECT_EQ(valuesIn(array), expected);
}

TEST(CfgStore, FailedSaveKeepsTheChangesForTheNextSave) {
  CADynArray<uint8_t> array;
  uint8_t small[8];
  // The fill pattern would reveal a partial write by the failed save.
  memset(small, 0xAA, sizeof small);
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  CfgStorageParams params = standardCfgSyntax();
  params.buffer = small;
  params.bufferSize = sizeof small;
  // Two storages now match the same flags. The array can grow but the 8-byte buffer cannot hold
  // the text, and one failing storage is enough to make the whole set report failure.
  ASSERT_TRUE(store->attachStorage(kMemText | kUser, params));
  EXPECT_FALSE(setText(store, "key", "a value longer than the buffer", kMemText | kUser));
  // The buffer that could not take the content stays as it was.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 8), std::string(8, '\xAA'));
  CfgItem* item = store->table().find("key", 3);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->flags & kCfgModified);
  // A deletion is kept as well until a save succeeds (the other value still
  // does not fit).
  EXPECT_FALSE(setText(store, "other", "another value too long", kMemText | kUser));
  EXPECT_FALSE(store->setValue("key", nullptr, 0, kCfgText, kMemText | kUser | kCfgDeleted));
  EXPECT_NE(store->table().find("key", 3), nullptr);
  // A flush reports the failure too.
  EXPECT_FALSE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
  store->detachAll();
  EXPECT_EQ(store->getStorageFlags(), 0u);
  // With only the growing array attached, the flush can succeed, and after it the entry marked
  // deleted is gone from the table.
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  EXPECT_TRUE(store->setValue(nullptr, nullptr, 0, kCfgText, 0));
  EXPECT_EQ(store->table().find("key", 3), nullptr);
}

TEST(CfgStore, DeferredSaveWaitsForTheFlush) {
  CADynArray<uint8_t> array;
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  store->setDeferredSave(true);
  EXPECT_TRUE(store->getDeferredSave());
  // A deferred set reports success although nothing has been written yet.
  ASSERT_TRUE(setText(store, "k", "v", kMemText | kUser));
  EXPECT_EQ(array.getCount(), 0u);
  store->setDeferredSave(false);
  // The modified bit defers one save by itself.
  ASSERT_TRUE(setText(store, "k2", "v2", kMemText | kUser | kCfgModified));
  // Still empty, so switching deferral off did not write "k" either. The flush below saves both
  // pending values together.
  EXPECT_EQ(array.getCount(), 0u);
  ASSERT_TRUE(store->setValue("", nullptr, 0, kCfgText, 0));
  const std::map<std::string, std::string> expected = {{"k", "v"}, {"k2", "v2"}};
  EXPECT_EQ(valuesIn(array), expected);
}

// In the first block only the one save is deferred, so release() writes it. In the second the
// store's own deferral is still on at release(), and the unsaved value is dropped.
TEST(CfgStore, DestroyFlushesUnlessSavesAreDeferred) {
  CADynArray<uint8_t> flushed, dropped;
  {
    Store store;
    ASSERT_TRUE(attachArray(store, kMemText | kUser, flushed));
    ASSERT_TRUE(setText(store, "k", "v", kMemText | kUser | kCfgModified));
    EXPECT_EQ(flushed.getCount(), 0u);
    store.release();
  }
  EXPECT_EQ(bytesOf(flushed), "k=v\n");
  {
    Store store;
    ASSERT_TRUE(attachArray(store, kMemText | kUser, dropped));
    store->setDeferredSave(true);
    ASSERT_TRUE(setText(store, "k", "v", kMemText | kUser));
    store.release();
  }
  EXPECT_EQ(dropped.getCount(), 0u);
}

TEST(CfgStore, ValueEqualToItsDefaultIsLeftOut) {
  CADynArray<uint8_t> array;
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  // This sets both the value and the default it is later compared with.
  ASSERT_TRUE(setText(store, "k", "d", kMemText | kUser | kCfgDefault));
  EXPECT_EQ(array.getCount(), 0u);  // a default set does not save
  EXPECT_FALSE(store->table().find("k", 1)->flags & kCfgModified);
  ASSERT_TRUE(setText(store, "k", "other", kMemText | kUser));
  EXPECT_EQ(bytesOf(array), "k=other\n");
  // Returning to the default has to remove "k=other" from the storage. If the save were merely
  // skipped, the next load would bring the old value back.
  ASSERT_TRUE(setText(store, "k", "d", kMemText | kUser));
  // Equal to the default now: the earlier content is cleared.
  EXPECT_EQ(array.getCount(), 0u);
}

TEST(CfgStore, TypedReadFixesTheType) {
  CADynArray<uint8_t> array;
  // The first two numbers sit on either side of a size limit: 4294967294 is held in four bytes,
  // while 4294967295, all ones in four bytes, is widened to eight.
  assignBytes(array, "big=4294967295\nsmall=4294967294\nneg=-1\n");
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  uint32_t length = 0;
  const uint8_t* value = store->getValue("big", &length, kCfgUnsigned, kMemText | kUser);
  ASSERT_NE(value, nullptr);
  // The explicit length 8 is needed because the expected bytes, lowest first, end in four zeros
  // that would otherwise cut the string short.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length),
            std::string("\xff\xff\xff\xff\0\0\0\0", 8));
  value = store->getValue("small", &length, kCfgUnsigned, kMemText | kUser);
  EXPECT_EQ(length, 4u);
  // Read as text afterwards: the integer bytes as they are.
  value = store->getValue("big", &length, kCfgText, kMemText | kUser);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(getCfgInt(store.get(), "neg", 7), -1);
  EXPECT_EQ(getCfgInt(store.get(), "big", 7), -1);  // the low four bytes
  EXPECT_EQ(getCfgInt(store.get(), "absent", 7), 7);
  // Saved again as text, the integer comes out in decimal.
  ASSERT_TRUE(setText(store, "new", "x", kMemText | kUser));
  // Saving "new" rewrites the other keys too, so "big", by now held as eight integer bytes, has to
  // be turned back into text.
  EXPECT_EQ(valuesIn(array).at("big"), "4294967295");
}

TEST(CfgStore, AttachRefusals) {
  Store store;
  CfgStorageParams params;
  // These flags name no kind of storage, neither memory, file nor registry, so there is nothing to
  // attach.
  EXPECT_FALSE(store->attachStorage(kUser | kCfgPlain, params));
  params.path = L"C:\\no such folder\\no such file.cfg";
  // The load is part of this attach, so a file that cannot be read makes it fail, and no
  // half-attached storage may remain.
  EXPECT_FALSE(store->attachStorage(kCfgDiskFile | kCfgPlain | kCfgTextFormat | kUser |
                                        kCfgLoadOnAttach,
                                    params));
  EXPECT_EQ(store->storageCount(), 0u);
  EXPECT_EQ(store->getStorageFlags(), 0u);
  // Attached without loading it stays, and its loads fail quietly.
  EXPECT_TRUE(store->attachStorage(kCfgDiskFile | kCfgPlain | kCfgTextFormat | kUser, params));
  EXPECT_EQ(store->storageCount(), 1u);
  EXPECT_EQ(text(store, "k", kCfgDiskFile | kCfgPlain | kCfgTextFormat | kUser), "<none>");
}

TEST(CfgStoreKeyList, LengthsAreLeb128AsPythonWritesThem) {
  const auto& cases = referenceCasesOf(SV_TESTDATA_DIR "/cfg/cfg_cases.txt", "leb128");
  ASSERT_GT(cases.size(), 10u);
  for (const ReferenceCase& c : cases) {
    const uint32_t length = uint32_t(std::stoul(c[0]));
    // Leaves out the reference lengths that would need very large values.
    if (length > 300000) continue;
    Store one;
    const std::string value(length, 'v');
    // No storage is attached, so the value lives only in the store's memory.
    ASSERT_TRUE(one->setValue("key", value.data(), length, kCfgBinary, kCfgModified));
    CADynArray<uint8_t>* list = one->exportKeys(0);
    ASSERT_NE(list, nullptr);
    // Type 0, the length, the key and its zero byte.
    const std::string expected = std::string(1, '\0') + unhex(c[1]) + "key" + '\0';
    EXPECT_EQ(bytesOf(*list), expected) << length;
    delete list;
  }
}

TEST(CfgStoreKeyList, ReaderWalksEveryEntry) {
  Store store;
  std::map<std::string, uint32_t> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string key = "key" + std::to_string(i);
    // Lengths run from 0 to 49 * 37 = 1813. They pass 127 between i = 3 (111) and i = 4 (148), so
    // the walk meets both one-byte and two-byte lengths.
    const std::string value(size_t(i * 37), 'x');
    ASSERT_TRUE(store->setValue(key.c_str(), value.data(), uint32_t(value.size()),
                                i % 2 ? kCfgText : kCfgWideText, kCfgModified));
    expected[key] = uint32_t(value.size());
  }
  CADynArray<uint8_t>* list = store->exportKeys(0);
  ASSERT_NE(list, nullptr);
  CfgKeyListReader reader{list->getData(), list->getCount(), 0};
  std::map<std::string, uint32_t> seen;
  for (bool more = reader.start(); more && reader.hasEntry(); more = reader.next()) {
    ASSERT_NE(reader.key(), nullptr);
    // The number in the key tells which type was stored, so the check does not depend on the order
    // of the list.
    const int index = std::stoi(std::string(reader.key()).substr(3));
    EXPECT_EQ(reader.type(), index % 2 ? kCfgText : kCfgWideText);
    seen[reader.key()] = reader.length();
  }
  EXPECT_EQ(seen, expected);
  // A list cut anywhere never leads the reader past its end.
  for (uint32_t cut = 0; cut < list->getCount(); ++cut) {
    CfgKeyListReader part{list->getData(), cut, 0};
    int entries = 0;
    // The limit of 100 ends the loop if a cut list ever made the reader stop advancing.
    for (bool more = part.start(); more && part.hasEntry() && entries < 100; more = part.next()) {
      const char* key = part.key();
      const char* end = reinterpret_cast<const char*>(list->getData()) + cut;
      if (key != nullptr) {
        // The strict comparison means that the key's zero byte also lies before the cut.
        EXPECT_LT(key + strlen(key), end);
      }
      ++entries;
    }
    EXPECT_LE(entries, 50);
  }
  delete list;
}

TEST(CfgStoreKeyList, BulkStoragesAreLoadedFirst) {
  CADynArray<uint8_t> array;
  assignBytes(array, "one=1\ntwo=2\n");
  Store store;
  ASSERT_TRUE(attachArray(store, kMemText | kUser, array));
  // Flags of 0 select no storage, so nothing is loaded and the list is empty. Naming the storage's
  // flags below makes the export load it first.
  CADynArray<uint8_t>* unloaded = store->exportKeys(0);
  EXPECT_EQ(unloaded->getCount(), 0u);
  delete unloaded;
  CADynArray<uint8_t>* list = store->exportKeys(kMemText | kUser);
  // Two entries of type 32 with one-byte values.
  EXPECT_EQ(list->getCount(), 2u * (1 + 1 + 4));
  delete list;
}

}  // namespace
