// CAHashMap, HashSizingPolicy and CAFixedHashMap: bucket sizes against the
// table that tools/gen-prime-cases.py computes at test time, growth, the
// instances' behaviour against std::unordered_map, and allocation failures
// (support/failing_heap.h).
#include "base/hashmap.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include "reference_cases.h"
#include "support/failing_heap.h"

namespace {

using failing_heap::FailingAllocations;
using Map64 = CAHashMap<uint64_t, uint32_t>;
using Map32 = CAHashMap<uint32_t, uint32_t>;
using PairMap = CAHashMap<uint32_t, CAIndexPair>;
using Set32 = CAHashMap<uint32_t, CAHashNoValue>;
using FixedMap64 = CAFixedHashMap<uint64_t, uint32_t>;
using TextCache = CAFixedHashMap<CATextCacheKey, CATextCacheValue>;

// `op` picks the kind of row. The fields are decimal text and their meaning depends on the kind: a
// "rehash" row holds the requested count, the exact flag and the expected buckets.
const std::vector<ReferenceCase>& casesOf(const char* op) {
  return referenceCasesOf(SV_TESTDATA_DIR "/prime_cases.txt", op);
}

// The cast drops the upper half without notice, so this is for fields known to fit 32 bits.
uint32_t u32(const std::string& text) { return uint32_t(decimalToU64(text)); }

// Allocating calls since the last resetCounts; frees are left out. Take the number before any
// assertion, as the test framework may allocate too.
int heapCalls() {
  const failing_heap::HeapStats c = failing_heap::counts();
  return c.mallocCalls + c.callocCalls + c.reallocCalls;
}

// Spreads keys over all 64 bits so that the 64-bit modulus matters.
uint64_t key64(uint32_t i) { return uint64_t(i) * 0x9E3779B97F4A7C15ull; }

// Inserts new keys until count items are in use.
void fillTo(Map64& map, uint32_t count) {
  // Counting from itemCount() lets repeated calls continue one key series, which holds as long as
  // the map contains exactly key64(0) up to key64(itemCount() - 1). A failed ASSERT leaves this
  // helper but not the calling test.
  for (uint32_t i = map.itemCount(); i < count; ++i) {
    ASSERT_TRUE(map.set(key64(i), i)) << i;
  }
}

TEST(HashMap, DefaultMapStartsWith1229Buckets) {
  Map64 map;
  EXPECT_EQ(map.bucketCount(), 1229u);
  EXPECT_EQ(map.itemCount(), 0u);
  // 4104 is 171 nodes of 24 bytes, so a block holds whole nodes and need not be a round 4096.
  EXPECT_EQ(map.pool().blockBytes(), 4104u);
  // The threshold is twice the bucket count: 1229 * 2 = 2458.
  EXPECT_EQ(map.policy().threshold, 2458u);
  EXPECT_EQ(map.find(5), nullptr);
  Set32 set;
  EXPECT_EQ(set.bucketCount(), 1229u);
  EXPECT_EQ(set.pool().blockBytes(), 4096u);
}

TEST(HashMap, RehashSizesMatchReference) {
  for (const ReferenceCase& c : casesOf("rehash")) {
    const uint32_t n = u32(c[0]), want = u32(c[2]);
    const bool exact = c[1] == "1";
    Map32 empty;
    EXPECT_TRUE(empty.rehash(n, exact));
    EXPECT_EQ(empty.bucketCount(), want) << "rehash(" << n << ", " << exact << ")";
    // The threshold is twice the buckets but at least 17: 8 buckets would give 16 and are raised
    // to 17, while 9 give 18.
    EXPECT_EQ(empty.policy().threshold, want * 2 < 17 ? 17 : want * 2);
  }
}

TEST(HashMap, ConstructorSizesForExpectedItems) {
  for (const ReferenceCase& c : casesOf("rehash")) {
    // The constructor takes no exact flag, so the rows for exact sizes do not apply to it.
    if (c[1] != "0") continue;
    const int32_t n = int32_t(u32(c[0]));
    Map32 map(n);
    EXPECT_EQ(map.bucketCount(), u32(c[2])) << "expected items " << n;
  }
  // -1 stands for no expectation and gives the same size as the default constructor.
  Map32 minusOne(-1);
  EXPECT_EQ(minusOne.bucketCount(), 1229u);
}

TEST(HashMap, RehashWithItemsKeepsEveryEntry) {
  Map64 map;
  fillTo(map, 3000);
  // 3000 items have already grown the map to 2213 buckets. The list then shrinks it to 17, with
  // long chains, grows it twice and shrinks it again, so nodes are moved in both directions.
  for (uint32_t buckets : {17u, 1021u, 50021u, 2213u}) {
    ASSERT_TRUE(map.rehash(buckets, true));
    ASSERT_EQ(map.bucketCount(), buckets);
    uint32_t chained = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
      for (auto* node = map.buckets()[b]; node != nullptr; node = node->next) {
        EXPECT_EQ(node->key % buckets, b);
        ++chained;
      }
    }
    // Together with the bucket check above, the count catches nodes that were lost or linked twice
    // while moving.
    EXPECT_EQ(chained, 3000u);
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint32_t* value = map.find(key64(i));
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(*value, i);
    }
  }
}

TEST(HashMap, GrowsAtTheReferenceItemCounts) {
  const std::vector<ReferenceCase>& growth = casesOf("growth");
  // The first steps as the sizing rule states them.
  const uint32_t documented[][2] = {{2459, 2213}, {4427, 3989}, {7979, 7187}, {14375, 12941}};
  // Fatal, because the loop below indexes the reference rows by position.
  ASSERT_GE(growth.size(), std::size(documented));
  for (size_t i = 0; i < std::size(documented); ++i) {
    EXPECT_EQ(u32(growth[i][0]), documented[i][0]);
    EXPECT_EQ(u32(growth[i][1]), documented[i][1]);
  }
  Map64 map;
  uint32_t buckets = map.bucketCount();
  for (const ReferenceCase& c : growth) {
    const uint32_t inUse = u32(c[0]), grown = u32(c[1]);
    // Growth comes with the first insert made while the items in use exceed the threshold. After
    // growing to 2213 buckets the threshold is 4426, so the next row is 4427; 3989 buckets give
    // 7978 and then 7979. Filling up to inUse must therefore leave the size alone.
    fillTo(map, inUse);
    ASSERT_EQ(map.bucketCount(), buckets) << "before the insert at " << inUse;
    // An existing key neither grows the map nor allocates.
    failing_heap::resetCounts();
    bool inserted = true;
    auto* node = map.set(key64(0), 77, false, inserted);
    // Saved before the assertions, which may allocate memory themselves.
    const int calls = heapCalls();
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(map.bucketCount(), buckets);
    EXPECT_EQ(map.itemCount(), inUse);
    // A new key does.
    ASSERT_TRUE(map.set(key64(inUse), inUse));
    EXPECT_EQ(map.bucketCount(), grown) << "insert while " << inUse << " in use";
    buckets = grown;
  }
  // Starts at 1 because the loop above overwrote the value of key64(0) with 77.
  for (uint32_t i = 1; i < map.itemCount(); ++i) {
    const uint32_t* value = map.find(key64(i));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, i);
  }
}

TEST(HashMap, NoGrowInsertsWithoutGrowing) {
  Map64 map;
  fillTo(map, 2459);
  uint32_t bucketIndex;
  bool inserted;
  // 2459 items are already above the threshold of 2458, so the `true` argument alone keeps the map
  // at 1229 buckets. The next call passes false and catches up on the growth.
  ASSERT_NE(map.findOrInsert(key64(2459), true, bucketIndex, inserted), nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(map.bucketCount(), 1229u);
  EXPECT_EQ(bucketIndex, key64(2459) % 1229);
  ASSERT_NE(map.findOrInsert(key64(2460), false, bucketIndex, inserted), nullptr);
  EXPECT_GT(map.bucketCount(), 1229u);
  EXPECT_EQ(bucketIndex, key64(2460) % map.bucketCount()) << "recomputed after growing";
}

TEST(HashMap, SetKeepsOrOverwrites) {
  Map32 map;
  bool inserted = false;
  auto* node = map.set(42, 5, true, inserted);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(node->value, 5u);
  auto* again = map.set(42, 7, true, inserted);
  // Updating a key reuses its node, so a node pointer stays valid across the update.
  EXPECT_EQ(again, node);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(node->value, 5u) << "keepExisting keeps the old value";
  // The two-argument set returns whether the key was new, not whether the value was stored: it
  // returns false here, yet 9 replaces 5.
  EXPECT_FALSE(map.set(42, 9));
  EXPECT_EQ(*map.find(42), 9u);
  EXPECT_TRUE(map.set(43, 1));
  EXPECT_EQ(map.itemCount(), 2u);
  EXPECT_EQ(map.find(44), nullptr);
}

TEST(HashMap, FindOrInsertPlacesNewKeysAtTheHead) {
  Map32 map;
  uint32_t index;
  bool inserted;
  auto* first = map.findOrInsert(5, false, index, inserted);
  // 5 + 1229 leaves the same remainder as 5, so both keys land in bucket 5 and their order in the
  // chain can be seen.
  auto* second = map.findOrInsert(5 + 1229, false, index, inserted);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(map.buckets()[5], second);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(first->value, 0u) << "new entries start at the default value";
}

TEST(HashMap, PairValuesStartAsZeroAndMinusOne) {
  PairMap map;
  uint32_t index;
  bool inserted;
  auto* node = map.findOrInsert(9, false, index, inserted);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value.first, 0u);
  // findOrInsert stores no value of its own, so what shows here is the type's starting value,
  // which is not all zero bits.
  EXPECT_EQ(node->value.second, -1);
  EXPECT_TRUE(map.set(10, CAIndexPair{3, 4}));
  EXPECT_EQ(map.find(10)->first, 3u);
  EXPECT_EQ(map.find(10)->second, 4);
}

TEST(HashMap, SetInstance) {
  Set32 set;
  EXPECT_FALSE(set.contains(7));
  EXPECT_TRUE(set.set(7));
  EXPECT_FALSE(set.set(7));
  // Starts out true so that the false below must have been written by the call.
  bool inserted = true;
  EXPECT_NE(set.set(7, inserted), nullptr);
  EXPECT_FALSE(inserted);
  EXPECT_TRUE(set.contains(7));
  // This key falls into the bucket of 7, so contains must compare keys and not just find an
  // occupied bucket.
  EXPECT_FALSE(set.contains(7 + 1229));
  EXPECT_EQ(set.itemCount(), 1u);
}

// Runs the same random operations on the map and on std::unordered_map and compares them after
// each step, then compares the whole contents. The seed is fixed, so a failure repeats at the same
// step.
template <class Map, class Key>
void checkAgainstModel(Map& map, uint32_t seed, Key keyRange) {
  std::mt19937 rng(seed);
  std::unordered_map<Key, uint32_t> model;
  for (int step = 0; step < 60000; ++step) {
    // With a range of 40000 the 60000 steps must repeat keys, which exercises updates. A range of
    // 2^40 is above any 32-bit draw and leaves it unchanged. The odd multiplier spreads the keys
    // and keeps distinct ones distinct, even where the 32-bit product wraps.
    const Key key = Key(rng()) % keyRange * Key(2654435761u);
    const uint32_t value = rng();
    const bool keep = rng() % 3 == 0;
    bool inserted;
    auto* node = map.set(key, value, keep, inserted);
    ASSERT_NE(node, nullptr);
    // emplace leaves an existing value alone, which already matches keepExisting; the next line
    // adds the overwriting case.
    auto [it, isNew] = model.emplace(key, value);
    if (!isNew && !keep) it->second = value;
    ASSERT_EQ(inserted, isNew) << step;
    ASSERT_EQ(node->value, it->second) << step;
  }
  EXPECT_EQ(map.itemCount(), model.size());
  for (const auto& [key, value] : model) {
    const uint32_t* found = map.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, value);
  }
  for (int i = 0; i < 2000; ++i) {
    const Key other = Key(rng());
    // A random key may be present by chance, so such draws are skipped and the rest must not be
    // found.
    if (model.count(other) == 0) {
      EXPECT_EQ(map.find(other), nullptr);
    }
  }
}

TEST(HashMap, MatchesUnorderedMapOnRandomKeys) {
  Map64 map64;
  checkAgainstModel(map64, 1, uint64_t(1) << 40);
  Map32 map32;
  checkAgainstModel(map32, 2, uint32_t(40000));
  EXPECT_GT(map32.bucketCount(), 1229u) << "the model run should have grown the map";
}

TEST(HashMap, ResetEmptiesAndResizes) {
  Map64 map;
  fillTo(map, 3000);
  ASSERT_EQ(map.bucketCount(), 2213u);
  const uint32_t grownBlock = map.pool().blockBytes();
  // The blocks have to have grown, or keeping the block size could not be told from returning to
  // 4104.
  ASSERT_GT(grownBlock, 4104u);

  // With -1 for the sizes, reset drops the items and the pool's blocks but keeps the bucket count
  // and the block size reached so far.
  EXPECT_TRUE(map.reset(-1, {-1, -1, true}, false));
  EXPECT_EQ(map.bucketCount(), 2213u);
  EXPECT_EQ(map.itemCount(), 0u);
  EXPECT_EQ(map.pool().blockCount(), 0u);
  EXPECT_EQ(map.pool().blockBytes(), grownBlock);
  EXPECT_EQ(map.find(key64(5)), nullptr);
  for (uint32_t b = 0; b < map.bucketCount(); ++b) ASSERT_EQ(map.buckets()[b], nullptr);

  fillTo(map, 100);
  // An expected count of 0 with default pool options discards the grown sizes: 1021 buckets,
  // unlike the 1229 of a default-constructed map, and the starting block size.
  EXPECT_TRUE(map.reset(0, PoolOptions(), false));
  EXPECT_EQ(map.bucketCount(), 1021u);
  EXPECT_EQ(map.pool().blockBytes(), 4104u);
  EXPECT_EQ(map.find(key64(5)), nullptr);

  EXPECT_TRUE(map.reset(5000, PoolOptions(), false));
  // The expected items are enlarged by a fifth and raised to a prime: 5000 becomes 6000, then the
  // next prime.
  EXPECT_EQ(map.bucketCount(), nextPrime(uint32_t(6000)));
  EXPECT_TRUE(map.reset(5000, PoolOptions(), true));
  // The exact flag takes the number as the bucket count itself, even though 5000 is not prime.
  EXPECT_EQ(map.bucketCount(), 5000u);
  fillTo(map, 10);
  EXPECT_EQ(*map.find(key64(3)), 3u);
}

TEST(HashMap, GrowReportsWhetherItResized) {
  Map32 map;
  EXPECT_FALSE(map.grow());
  // 2458 equals the threshold and is still allowed; 2459 is the first count above it. The argument
  // stands in for an item count, so the map can be resized while empty.
  EXPECT_FALSE(map.grow(2458));
  EXPECT_TRUE(map.grow(2459));
  EXPECT_EQ(map.bucketCount(), 2213u);
}

TEST(HashMap, WalkVisitsEveryNodeOnceInBucketOrder) {
  Map64 empty;
  EXPECT_EQ(empty.first(), nullptr);
  for (uint32_t count : {1u, 2u, 17u, 3000u}) {
    Map64 map;
    std::unordered_map<uint64_t, uint32_t> expected;
    // Keys 1229 apart share a bucket, so chains of several nodes are walked too.
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t key = i % 3 == 0 ? uint64_t(i) * 1229 : key64(i);
      map.set(key, i);
      // Assigning by index keeps the last value, just as set does, should two of the generated
      // keys be equal.
      expected[key] = i;
    }
    std::unordered_map<uint64_t, uint32_t> seen;
    uint32_t lastBucket = 0;
    for (const Map64::Node* node = map.first(); node != nullptr; node = map.next(node)) {
      const uint32_t bucket = uint32_t(node->key % map.bucketCount());
      // The bucket number may repeat within a chain but must not go back, which fixes the order of
      // the walk.
      EXPECT_GE(bucket, lastBucket);
      lastBucket = bucket;
      // emplace reports false for a key seen before, so a node visited twice fails here; the
      // comparison after the loop finds nodes left out.
      EXPECT_TRUE(seen.emplace(node->key, node->value).second) << node->key;
    }
    EXPECT_EQ(seen, expected) << count;
  }
}

TEST(HashMapFailures, MapWithoutBucketsFindsAndInsertsNothing) {
  // std::optional lets the constructor run while allocations fail and the map live on after the
  // heap works again.
  std::optional<Map64> map;
  {
    FailingAllocations failing;
    map.emplace();
  }
  EXPECT_EQ(map->bucketCount(), 0u);
  EXPECT_EQ(map->buckets(), nullptr);
  EXPECT_EQ(map->find(1), nullptr);
  bool inserted = true;
  EXPECT_EQ(map->set(1, 2, false, inserted), nullptr);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(map->itemCount(), 0u);
  // A reset with a working heap makes it usable.
  EXPECT_TRUE(map->reset(0, PoolOptions(), false));
  EXPECT_EQ(map->bucketCount(), 1021u);
  EXPECT_TRUE(map->set(1, 2));
  EXPECT_EQ(*map->find(1), 2u);
}

TEST(HashMapFailures, FailedRehashLeavesTheMapUnchanged) {
  Map64 map;
  // Without items the bucket array is resized in place (realloc).
  failing_heap::resetCounts();
  // Declared outside the scope so that the assertions run once allocations succeed again.
  bool resized;
  {
    FailingAllocations failing;
    resized = map.rehash(3001, true);
  }
  EXPECT_FALSE(resized);
  EXPECT_EQ(failing_heap::counts().reallocCalls, 1);
  EXPECT_EQ(map.bucketCount(), 1229u);
  EXPECT_EQ(map.policy().threshold, 2458u);
  // With items a new array is filled.
  fillTo(map, 500);
  {
    FailingAllocations failing;
    resized = map.rehash(3001, true);
  }
  EXPECT_FALSE(resized);
  EXPECT_EQ(map.bucketCount(), 1229u);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_NE(map.find(key64(i)), nullptr);
}

TEST(HashMapFailures, FailedGrowthStillInserts) {
  Map64 map;
  fillTo(map, 2459);
  // Nodes take 24 bytes, so this compares the nodes the pool has room for with those in use. A
  // free one must remain, or the insert would fail for want of a node and not show the failed
  // growth.
  ASSERT_GT(map.pool().totalBytes() / 24, map.itemCount())
      << "the insert below must not need a new block";
  bool inserted;
  void* node;
  {
    FailingAllocations failing;
    node = map.set(key64(2459), 2459, false, inserted);
  }
  // A failed growth is not reported: the node goes into the old buckets and the chains just get
  // longer.
  EXPECT_NE(node, nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(map.bucketCount(), 1229u);
  // The next insert retries the growth.
  EXPECT_TRUE(map.set(key64(2460), 2460));
  EXPECT_GT(map.bucketCount(), 1229u);
  for (uint32_t i = 0; i <= 2460; ++i) ASSERT_NE(map.find(key64(i)), nullptr);
}

TEST(HashMapFailures, FailedNodeInsertsNothing) {
  Map32 map;
  bool inserted = true;
  void* node;
  {
    FailingAllocations failing;
    // The map has its buckets but has not yet stored a node, so this first insert needs a pool
    // block and cannot get one.
    node = map.set(5, 6, false, inserted);
  }
  EXPECT_EQ(node, nullptr);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(map.itemCount(), 0u);
  EXPECT_EQ(map.find(5), nullptr);
  // No bucket may point to a node that was never completed.
  for (uint32_t b = 0; b < map.bucketCount(); ++b) ASSERT_EQ(map.buckets()[b], nullptr);
  EXPECT_TRUE(map.set(5, 6));
  EXPECT_EQ(*map.find(5), 6u);
}

TEST(HashSizingPolicy, NeededBucketsMatchReference) {
  for (const ReferenceCase& c : casesOf("policy")) {
    // The policy is tested without a map: setBucketCount derives the threshold, and neededBuckets
    // answers from it and the item count.
    HashSizingPolicy policy;
    const uint32_t buckets = u32(c[0]), items = u32(c[1]);
    policy.setBucketCount(buckets);
    EXPECT_EQ(policy.threshold, buckets * 2 < 17 ? 17 : buckets * 2);
    EXPECT_EQ(policy.neededBuckets(items), u32(c[2])) << "buckets " << buckets << ", items " << items;
  }
}

TEST(HashSizingPolicy, Ratios) {
  HashSizingPolicy defaults;
  EXPECT_EQ(defaults.loadNumerator, 3u);
  EXPECT_EQ(defaults.loadDenominator, 4u);
  EXPECT_EQ(defaults.growNumerator, 2u);
  EXPECT_EQ(defaults.growDenominator, 1u);
  EXPECT_EQ(defaults.threshold, 0u);
  // A zero denominator makes the ratio 0xFFFFFFFF/1: every threshold
  // overflows and stays where it was.
  HashSizingPolicy zero(3, 0, 2, 0);
  EXPECT_EQ(zero.loadNumerator, 0xFFFFFFFFu);
  EXPECT_EQ(zero.loadDenominator, 1u);
  EXPECT_EQ(zero.growNumerator, 0xFFFFFFFFu);
  EXPECT_EQ(zero.growDenominator, 1u);
  // Even one bucket counts as an overflow, although 1 * 0xFFFFFFFF would just fit 32 bits, so the
  // threshold stays 0.
  zero.setBucketCount(1);
  EXPECT_EQ(zero.threshold, 0u);
  zero.setBucketCount(1000);
  EXPECT_EQ(zero.threshold, 0u);
  EXPECT_EQ(zero.neededBuckets(0), 0u);
  EXPECT_EQ(zero.neededBuckets(10000000), 0u) << "no 32-bit bucket count";
}

TEST(FixedHashMap, SizesMatchReference) {
  for (const ReferenceCase& c : casesOf("fixed")) {
    FixedMap64 map(u32(c[0]), 10);
    EXPECT_EQ(map.bucketCount(), u32(c[1])) << "init(" << c[0] << ")";
    // A request for 0 items is treated as one for 17.
    EXPECT_EQ(map.requestedItems(), c[0] == "0" ? 17u : u32(c[0]));
  }
  // The sizes agree with six fifths of the items raised to a prime: 117 gives 140 and then 149, 17
  // gives 20 and then 23, 1097 gives 1316 and then 1319.
  FixedMap64 shortNames(117, 10);
  EXPECT_EQ(shortNames.bucketCount(), 149u);
  TextCache cache(0, 10);
  EXPECT_EQ(cache.bucketCount(), 23u);
  EXPECT_TRUE(cache.init(1097));
  EXPECT_EQ(cache.bucketCount(), 1319u);
}

TEST(FixedHashMap, SetFindAndClear) {
  FixedMap64 map(117, 10);
  std::unordered_map<uint64_t, uint32_t> model;
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    // The multiplier puts the same number below 1500 into both halves of the key. 3000 calls on at
    // most 1500 keys must overwrite some, and 149 buckets force long chains.
    const uint64_t key = (uint64_t(rng()) << 32 | rng()) % 1500 * 0x100000001ull;
    const uint32_t value = rng();
    ASSERT_TRUE(map.set(key, value));
    model[key] = value;
  }
  EXPECT_EQ(map.itemCount(), model.size());
  for (const auto& [key, value] : model) {
    ASSERT_NE(map.find(key), nullptr);
    EXPECT_EQ(*map.find(key), value);
  }
  // Keys in one bucket that differ only in their upper word.
  const uint64_t low = 0x12345, high = low + 149ull * 0x100000000ull;
  ASSERT_EQ(low % 149, high % 149);
  ASSERT_TRUE(map.set(low, 1));
  EXPECT_EQ(map.find(high), nullptr);
  ASSERT_TRUE(map.set(high, 2));
  EXPECT_EQ(*map.find(low), 1u);
  EXPECT_EQ(*map.find(high), 2u);
  model[low] = 1;
  model[high] = 2;
  map.clear();
  EXPECT_EQ(map.itemCount(), 0u);
  // clear removes the items but keeps the buckets, so the map can be filled again without init.
  EXPECT_EQ(map.bucketCount(), 149u);
  EXPECT_EQ(map.find(model.begin()->first), nullptr);
  EXPECT_TRUE(map.set(1, 2));
  EXPECT_EQ(*map.find(1), 2u);
}

TEST(FixedHashMap, TextCacheKeys) {
  TextCache cache(1097, 10);
  static const char texts[] = "abcdef";
  // {1, 2} and {2, 1} share a bucket; negative words must hash into range.
  const CATextCacheKey keys[] = {{1, 2}, {2, 1}, {-1, 5}, {5, -1}, {INT32_MIN, -1}, {0, 0}};
  for (int i = 0; i < int(std::size(keys)); ++i) {
    ASSERT_TRUE(cache.set(keys[i], {texts + i, i}));
  }
  EXPECT_EQ(cache.itemCount(), std::size(keys));
  for (int i = 0; i < int(std::size(keys)); ++i) {
    const CATextCacheValue* value = cache.find(keys[i]);
    ASSERT_NE(value, nullptr) << i;
    // Pointers are compared, not characters: the cache hands back the very pointer it was given,
    // so the text must outlive the entry.
    EXPECT_EQ(value->text, texts + i);
    EXPECT_EQ(value->length, i);
  }
  EXPECT_EQ(cache.find({1, 3}), nullptr);
  ASSERT_TRUE(cache.set({2, 1}, {texts, 99}));
  EXPECT_EQ(cache.find({2, 1})->length, 99);
  EXPECT_EQ(cache.itemCount(), std::size(keys));
}

TEST(FixedHashMap, NodesComeInChunks) {
  // The second argument is the number of nodes per chunk: ten keys take one allocation, the
  // eleventh starts a second chunk, and setting an existing key takes none.
  FixedMap64 map(117, 10);
  failing_heap::resetCounts();
  for (uint64_t k = 0; k < 10; ++k) map.set(k, 1);
  const int forTen = heapCalls();
  map.set(10, 1);
  const int forEleven = heapCalls();
  map.set(10, 2);
  const int forExisting = heapCalls();
  EXPECT_EQ(forTen, 1);
  EXPECT_EQ(forEleven, 2);
  EXPECT_EQ(forExisting, 2);
}

TEST(FixedHashMapFailures, NoBucketsOrNoChunk) {
  bool sized;
  FixedMap64 map(117, 10);
  {
    FailingAllocations failing;
    sized = map.init(500);
  }
  EXPECT_FALSE(sized);
  // A failed init does not fall back to the earlier 149 buckets; the map stays without any until
  // an init succeeds.
  EXPECT_EQ(map.bucketCount(), 0u);
  EXPECT_FALSE(map.set(1, 2));
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_EQ(map.itemCount(), 0u);

  ASSERT_TRUE(map.init(500));
  bool stored;
  {
    FailingAllocations failing;
    // The buckets exist this time, so it is the first chunk of nodes that cannot be had. The map
    // must stay empty and accept the same key once memory is available.
    stored = map.set(1, 2);
  }
  EXPECT_FALSE(stored);
  EXPECT_EQ(map.itemCount(), 0u);
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_TRUE(map.set(1, 2));
  EXPECT_EQ(*map.find(1), 2u);
}

}  // namespace
