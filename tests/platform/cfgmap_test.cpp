// The store's item table: key hashes and integer texts against Python's
// values, the conversions between value types (UTF-8 and UTF-16 from the
// compiler's own literals), the set rules, read brackets and walks. Linked
// with the failing heap, which overwrites freed blocks: bytes read through a
// stale pointer would show.
#include "platform/cfgmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/reference_cases.h"
#include "platform/cfgcommon_test.h"
#include "platform/cfgstore.h"
#include "support/failing_heap.h"

namespace {

// SV_TESTDATA_DIR must be a string literal, because the compiler joins it with the path that
// follows. The op name selects which group of cases comes back.
const std::vector<ReferenceCase>& casesOf(const char* op) {
  return referenceCasesOf(SV_TESTDATA_DIR "/cfg/cfg_cases.txt", op);
}

// Converts bytes of type from into type to; "<failed>" when refused.
std::string converted(const std::string& bytes, CfgValueType from, CfgValueType to) {
  CfgBlock in;
  // EXPECT rather than ASSERT: this function returns a value, and a fatal assertion would need a
  // plain return.
  EXPECT_TRUE(cfgMakeBlock(bytes.data(), uint32_t(bytes.size()), in));
  CfgBlock out;
  const bool ok = cfgConvertBlock(in, from, to, out);
  // The bytes are copied into a string here because both blocks are freed before the function
  // returns. A conversion that succeeds with an empty block gives "", which callers can tell from
  // the refusal mark.
  std::string result = ok ? bytesOf(out) : "<failed>";
  if (ok && out.data != nullptr) {
    // The two zero bytes behind every block.
    EXPECT_EQ(out.data[out.length], 0);
    EXPECT_EQ(out.data[out.length + 1], 0);
  }
  cfgFreeBlock(in);
  cfgFreeBlock(out);
  return result;
}

// Leaves out kCfgTyped and kCfgModified. Those two bits are the whole difference from kSetFlags,
// so a test that needs to tell a load from a set does it by choosing between the two constants.
constexpr CfgFlags kLoadFlags = kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100;
constexpr CfgFlags kSetFlags = kLoadFlags | kCfgTyped | kCfgModified;

// Key and value go in with explicit lengths, so no terminator is needed or counted. The type
// describes the bytes of the value as given; the stored item may already have a type of its own.
bool setText(CfgMap& map, const std::string& key, const std::string& value, CfgFlags flags,
             CfgValueType type = kCfgText) {
  return map.set(key.data(), uint32_t(key.size()), value.data(), uint32_t(value.size()), type,
                 flags);
}

std::string currentOf(CfgMap& map, const std::string& key) {
  CfgItem* item = map.find(key.data(), uint32_t(key.size()));
  return item == nullptr ? "<none>" : bytesOf(item->currentValue);
}

TEST(CfgKeyHash, MatchesPython) {
  const auto& cases = casesOf("hash");
  // Without a minimum count, an empty or misread case list would let the loop run zero times and
  // the test pass.
  ASSERT_GT(cases.size(), 100u);
  for (const ReferenceCase& c : cases) {
    // A case holds the key in hex, the bucket count in decimal and the expected bucket.
    const std::string key = unhex(c[0]);
    const uint32_t buckets = uint32_t(std::stoul(c[1]));
    EXPECT_EQ(cfgKeyHash(CfgKey{key.data(), uint32_t(key.size())}, buckets), std::stoul(c[2]))
        << c[0] << " % " << buckets;
  }
}

// All seven keys hash to 0 for 1229 buckets, so a lookup among them has to compare the key bytes
// themselves: "ab" and "ba" must not answer for each other.
TEST(CfgKeyHash, ShortKeysShareBucketZeroAndAreStillFound) {
  CfgMap map;
  const std::vector<std::string> keys = {"a", "b", "ab", "ba", "abc", "cba", "zz"};
  for (const std::string& key : keys) {
    EXPECT_EQ(cfgKeyHash(CfgKey{key.data(), uint32_t(key.size())}, 1229), 0u) << key;
    ASSERT_TRUE(setText(map, key, "value of " + key, kSetFlags));
  }
  // Read back in a second loop, after all inserts, so that a later key that hid or replaced an
  // earlier one would be noticed.
  for (const std::string& key : keys) EXPECT_EQ(currentOf(map, key), "value of " + key);
  // "abcd" begins with the stored key "abc"; a comparison that ignored the key length would find
  // it.
  EXPECT_EQ(currentOf(map, "abcd"), "<none>");
  EXPECT_EQ(map.itemCount(), keys.size());
}

TEST(CfgConvert, DecimalTextToIntegersMatchesPython) {
  for (const char* op : {"unsigned", "signed"}) {
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses and not the letters.
    const CfgValueType type = std::string(op) == "unsigned" ? kCfgUnsigned : kCfgSigned;
    const auto& cases = casesOf(op);
    ASSERT_GT(cases.size(), 40u) << op;
    for (const ReferenceCase& c : cases) {
      // The expected bytes are in hex and include the width: a right number stored in eight bytes
      // instead of four would fail as well.
      EXPECT_EQ(converted(c[0], kCfgText, type), unhex(c[1])) << op << " " << c[0];
    }
  }
}

TEST(CfgConvert, TextBordersOfTheIntegerWidths) {
  // The unsigned width changes one step early: 4294967295 would fit in four bytes but takes eight,
  // and 4294967294 is the largest that takes four.
  EXPECT_EQ(converted("4294967295", kCfgText, kCfgUnsigned).size(), 8u);
  EXPECT_EQ(converted("4294967294", kCfgText, kCfgUnsigned).size(), 4u);
  // For signed numbers four 0xff bytes are an ordinary result. The change to eight bytes comes at
  // 2147483648, one past the largest signed 32-bit value.
  EXPECT_EQ(converted("-1", kCfgText, kCfgSigned), std::string(4, '\xff'));
  EXPECT_EQ(converted("2147483648", kCfgText, kCfgSigned).size(), 8u);
  // The text is read up to its first zero byte.
  EXPECT_EQ(converted(std::string("12\0" "99", 5), kCfgText, kCfgUnsigned),
            std::string("\x0c\0\0\0", 4));
}

TEST(CfgConvert, TextTypesUseUtf8BothWays) {
  // The characters cover several encoded lengths: "ü" takes two bytes in UTF-8, "日" three and
  // U+1F600 four. In UTF-16 the last one is a surrogate pair, so code that treats 16-bit units as
  // whole characters fails here. The cast accepts u8 literals both as char and as char8_t.
  const std::string utf8 = reinterpret_cast<const char*>(u8"Grüße 日本 \U0001F600");
  const std::string utf16 = wideBytes(L"Grüße 日本 \U0001F600");
  EXPECT_EQ(converted(utf8, kCfgText, kCfgWideText), utf16);
  EXPECT_EQ(converted(utf16, kCfgWideText, kCfgText), utf8);
  // A terminator given with the text is not counted in either direction.
  EXPECT_EQ(converted(utf16 + std::string(2, '\0'), kCfgWideText, kCfgText), utf8);
  // UTF-16 text read as an integer goes through its 8-bit text.
  EXPECT_EQ(converted(wideBytes(L"300"), kCfgWideText, kCfgUnsigned),
            std::string("\x2c\x01\0\0", 4));
}

TEST(CfgConvert, BinaryAndOtherTypes) {
  // Text becomes binary by Base64 decoding: Q, U, J, D stand for 16, 20, 9, 3, which join to
  // 0x414243, the bytes of "ABC". In the other direction binary is taken as the text's own bytes,
  // without encoding.
  EXPECT_EQ(converted("QUJD", kCfgText, kCfgBinary), "ABC");
  const std::string raw("\x01\x02\x03\x04", 4);
  EXPECT_EQ(converted(raw, kCfgBinary, kCfgUnsigned), raw);
  EXPECT_EQ(converted(std::string("abc\0", 4), kCfgBinary, kCfgText), "abc");
  // Integers convert to neither text nor binary. Together with the text cases above, this makes
  // the step from text to integer a one-way one.
  EXPECT_EQ(converted(raw, kCfgUnsigned, kCfgText), "<failed>");
  EXPECT_EQ(converted(raw, kCfgSigned, kCfgBinary), "<failed>");
  EXPECT_EQ(converted(raw, 99, kCfgText), "<failed>");
  // An unknown target type is not a refusal: the conversion reports success and gives an empty
  // block. An unknown source type, one line up, is refused.
  EXPECT_EQ(converted("abc", kCfgText, 99), "");
  EXPECT_EQ(converted(raw, kCfgUnsigned, kCfgUnsigned), raw);
}

TEST(CfgMapSet, EqualValueMarksNothingModified) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "k", "v", kSetFlags));
  // finishSave clears the modified mark the first set left, so a mark seen later must come from a
  // later set.
  map.finishSave();
  CfgItem* item = map.find("k", 1);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->flags & kCfgModified);
  // The flags passed in contain kCfgModified, yet the item stays unmarked: the mark depends on the
  // values being different, not on the caller's flags.
  ASSERT_TRUE(setText(map, "k", "v", kSetFlags));
  EXPECT_FALSE(item->flags & kCfgModified);
  ASSERT_TRUE(setText(map, "k", "w", kSetFlags));
  EXPECT_TRUE(item->flags & kCfgModified);
}

TEST(CfgMapSet, DefaultSetKeepsPendingChange) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "k", "changed", kSetFlags));
  // A set with kCfgDefault goes to defaultValue and leaves currentValue and its pending mark
  // alone; losing the mark would lose the unsaved change.
  ASSERT_TRUE(setText(map, "k", "default", kSetFlags | kCfgDefault));
  CfgItem* item = map.find("k", 1);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->flags & kCfgModified);
  EXPECT_EQ(bytesOf(item->currentValue), "changed");
  EXPECT_EQ(bytesOf(item->defaultValue), "default");
  // A default given to a saved value does not mark it.
  map.finishSave();
  ASSERT_TRUE(setText(map, "k", "default 2", kSetFlags | kCfgDefault));
  EXPECT_FALSE(item->flags & kCfgModified);
  EXPECT_EQ(bytesOf(item->defaultValue), "default 2");
}

TEST(CfgMapSet, LoadNeverUndoesAnUnsavedSet) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "k", "mine", kSetFlags));
  // The load returns true although its value is not taken. Success means that nothing went wrong,
  // so callers cannot learn from it which value won.
  ASSERT_TRUE(setText(map, "k", "from file", kLoadFlags));
  EXPECT_EQ(currentOf(map, "k"), "mine");
  map.finishSave();
  ASSERT_TRUE(setText(map, "k", "from file", kLoadFlags));
  EXPECT_EQ(currentOf(map, "k"), "from file");
  // Later loads of one parse replace earlier ones.
  ASSERT_TRUE(setText(map, "k", "first line", kLoadFlags));
  EXPECT_EQ(currentOf(map, "k"), "first line");
}

TEST(CfgMapSet, LoadIntoTypedItemTakesItsType) {
  CfgMap map;
  const uint32_t seven = 7;
  // The integer is passed as its four raw bytes. This set gives the item its type, which the load
  // below then has to respect.
  ASSERT_TRUE(map.set("n", 1, &seven, 4, kCfgUnsigned, kSetFlags));
  map.finishSave();
  // The value arrives as text, without kCfgTyped, so the item's type wins: "42" is converted and
  // stored as 2a 00 00 00.
  ASSERT_TRUE(setText(map, "n", "42", kLoadFlags));
  CfgItem* item = map.find("n", 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->type, kCfgUnsigned);
  EXPECT_EQ(bytesOf(item->currentValue), std::string("\x2a\0\0\0", 4));
}

TEST(CfgMapSet, TypedSetConvertsTheStoredValueFirst) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "n", "42", kLoadFlags));
  // Typed set of the same number as an integer: equal after conversion.
  const uint32_t fortyTwo = 42;
  // The stored "42" is two bytes of text and the new value four bytes of integer. Compared
  // directly they would differ and mark the item for a needless save, so the stored value is
  // converted before the comparison.
  ASSERT_TRUE(map.set("n", 1, &fortyTwo, 4, kCfgUnsigned, kSetFlags));
  CfgItem* item = map.find("n", 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->type, kCfgUnsigned);
  EXPECT_FALSE(item->flags & kCfgModified);
}

TEST(CfgMapBrackets, ReplacedBlockStaysReadableUntilEndRead) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "k", "old bytes", kSetFlags));
  map.beginRead();
  // The pointer is taken inside the bracket. The set below gives the item a new block, and the old
  // one must survive until endRead; after that, held may not be read.
  const uint8_t* held = map.find("k", 1)->currentValue.data;
  ASSERT_TRUE(setText(map, "k", "new bytes", kSetFlags));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 9), "old bytes");
  EXPECT_EQ(currentOf(map, "k"), "new bytes");
  map.endRead();
  EXPECT_EQ(map.readers(), 0);
}

TEST(CfgMapBrackets, DeletedItemFreedOnlyAfterTheLastBracket) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "gone", "still here", kSetFlags));
  map.beginRead();
  // Brackets nest by count: the first endRead leaves one reader, and the held bytes must outlast
  // it.
  map.beginRead();
  const uint8_t* held = map.find("gone", 4)->currentValue.data;
  ASSERT_TRUE(setText(map, "gone", "", kSetFlags | kCfgDeleted));
  // With the deletion saved, the key is no longer found, but its memory is still held for the open
  // brackets.
  map.finishSave();
  EXPECT_EQ(map.find("gone", 4), nullptr);
  map.endRead();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 10), "still here");
  map.endRead();
  EXPECT_EQ(map.itemCount(), 0u);
  // The key comes back with a new value.
  ASSERT_TRUE(setText(map, "gone", "back", kSetFlags));
  EXPECT_EQ(currentOf(map, "gone"), "back");
  EXPECT_EQ(map.itemCount(), 1u);
}

TEST(CfgMapBrackets, ConversionLeavesTheReadBytesAlone) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "n", "123", kLoadFlags));
  CfgItem* item = map.find("n", 1);
  map.beginRead();
  const uint8_t* text = item->currentValue.data;
  // The conversion puts a new block in the item, 123 becoming 7b 00 00 00, while the three text
  // bytes stay readable under the bracket. It also fixes the type, which is why the later request
  // for text is refused.
  ASSERT_TRUE(map.convert(*item, kCfgUnsigned));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 3), "123");
  EXPECT_EQ(bytesOf(item->currentValue), std::string("\x7b\0\0\0", 4));
  map.endRead();
  // Typed now: another type is refused and the value stays.
  EXPECT_FALSE(map.convert(*item, kCfgText));
  EXPECT_TRUE(map.convert(*item, kCfgUnsigned));
  EXPECT_EQ(item->type, kCfgUnsigned);
}

TEST(CfgMapWalk, VisitsEveryLiveItemOnceAndInsertsDoNotGrowMeanwhile) {
  CfgMap map;
  std::set<std::string> keys;
  for (int i = 0; i < 500; ++i) {
    const std::string key = "key-" + std::to_string(i * 7919);
    keys.insert(key);
    ASSERT_TRUE(setText(map, key, "v", kSetFlags));
  }
  // Saved as deleted before the walk starts, so the walk must skip it and the final count must
  // leave it out.
  ASSERT_TRUE(setText(map, "deleted", "", kSetFlags | kCfgDeleted));
  map.finishSave();
  std::set<std::string> seen;
  int added = 0;
  for (CfgMap::Node* node = map.walkFirst(); node != nullptr; node = map.walkNext(node)) {
    // The insert reports false for a key already in the set, so a node visited twice fails here.
    EXPECT_TRUE(seen.insert(std::string(node->key.bytes, node->key.length)).second);
    // Enough inserts to pass the growth threshold several times over.
    for (int j = 0; j < 10 && added < 5000; ++j, ++added) {
      ASSERT_TRUE(setText(map, "added-" + std::to_string(added), "v", kSetFlags));
    }
  }
  // Closes the walk. Added items may or may not have been visited, so only the 500 original keys
  // are required in seen.
  map.walkEnd();
  for (const std::string& key : keys) EXPECT_TRUE(seen.count(key)) << key;
  EXPECT_FALSE(seen.count("deleted"));
  EXPECT_EQ(map.itemCount(), 500u + added);
}

TEST(CfgMapThreads, UnsavedSetsAndBracketedReadsFromSeveralThreads) {
  CACfgCore* cfg = createCfgCore();
  ASSERT_NE(cfg, nullptr);
  // A value is one letter repeated 64 times, so a mix of two writes shows up as two different
  // letters.
  const std::string first(64, 'a');
  ASSERT_TRUE(cfg->setValue("shared", first.data(), 64, kCfgText, kCfgModified));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string value(64, char('b' + (i + w) % 20));
        cfg->setValue("shared", value.data(), 64, kCfgText, kCfgModified);
        // Writer w uses numbers from w * 1000 to w * 1000 + 499, so the writers' own keys never
        // meet. They add new items to the table while the shared one is being read.
        const std::string own = "own" + std::to_string(w * 1000 + i % 500);
        cfg->setValue(own.c_str(), value.data(), 64, kCfgText, kCfgModified);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        // The bracket must open before getValue and close after the last look at held, because the
        // writers replace the value all the time.
        cfg->beginRead();
        uint32_t length = 0;
        const uint8_t* held = cfg->getValue("shared", &length, kCfgText, 0);
        const std::string seen(reinterpret_cast<const char*>(held), length);
        // The bytes under the pointer stay what they were while sets go on.
        for (int spin = 0; spin < 20; ++spin) {
          // The length is tested first, so 64 bytes are not read from a shorter value.
          if (length != 64 || std::string(reinterpret_cast<const char*>(held), 64) != seen ||
              seen.find_first_not_of(seen[0]) != std::string::npos) {
            ++torn;
          }
        }
        cfg->endRead();
      }
    });
  }
  // Threads 3 and 4 are the readers, which end by themselves after 3000 rounds. The writers run
  // until stop is set, so joining them first would wait forever.
  threads[3].join();
  threads[4].join();
  stop = true;
  for (int w = 0; w < 3; ++w) threads[w].join();
  EXPECT_EQ(torn.load(), 0);
  cfg->destroy();
}

TEST(CfgMapFailures, FailedAllocationLeavesTheItemAsItWas) {
  CfgMap map;
  ASSERT_TRUE(setText(map, "k", "kept", kSetFlags));
  map.finishSave();
  bool result = true;
  {
    // The inner scope holds the one call under test, so the checks after it can allocate normally.
    failing_heap::FailingAllocations failing(0);
    result = setText(map, "k", "lost", kSetFlags);
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(currentOf(map, "k"), "kept");
  // A failed set must not leave the mark behind either, or the old value would be saved again as
  // if it were a change.
  EXPECT_FALSE(map.find("k", 1)->flags & kCfgModified);
  {
    failing_heap::FailingAllocations failing(1);  // the value block, not the key copy
    result = setText(map, "new", "x", kSetFlags);
  }
  EXPECT_FALSE(result);
  // The key copy succeeded and the value block did not, so the half-built item must not stay in
  // the table.
  EXPECT_EQ(map.find("new", 3), nullptr);
}

TEST(CfgServes, NeedsKindScopeAndForFilesPlainAndFormat) {
  struct Case {
    CfgFlags storage;
    CfgFlags request;
    bool serves;
  };
  // A request has to agree with the storage in kind and scope. For a disk file it must also name
  // kCfgPlain and the same format: the fourth row fails for leaving both out, the sixth for the
  // other format.
  const Case cases[] = {
      {kCfgRegistry | 0x100, kCfgRegistry | 0x100, true},
      {kCfgRegistry | 0x100, kCfgRegistry | 0x200, false},
      {kCfgRegistry | 0x100, kCfgDiskFile | 0x100, false},
      {kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100, kCfgDiskFile | 0x100, false},
      {kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100,
       kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100, true},
      {kCfgDiskFile | kCfgPlain | kCfgTextFormat | 0x100,
       kCfgDiskFile | kCfgPlain | kCfgBinaryFormat | 0x100, false},
      {kCfgMemory | kCfgPlain | kCfgBinaryFormat | 0x8000, 0xFFFFFE, true},
      // Bit 0 and the bits above the scopes take no part.
      {kCfgReadOnly | 0x01000000, kCfgReadOnly | 0x01000000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cfgServes(c.storage, c.request), c.serves) << std::hex << c.storage << " "
                                                         << c.request;
  }
}

}  // namespace
