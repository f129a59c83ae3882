// Growable arrays and owned buffers: the capacity rule, the edge cases of
// every operation, copies from the array's own block, 32-bit limits, and
// failing heaps. The program is linked with the failing heap, which sees the
// library's own heap calls.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/dynarray.h"
#include "support/failing_heap.h"

using failing_heap::HeapFaults;
using failing_heap::HeapStats;
using failing_heap::underHeap;

namespace {

// Holds nothing but unsigned char, so it has no padding and sizeof(Rec<N>) is exactly N. The block
// sizes and thresholds worked out from N depend on that.
template <size_t N>
struct Rec {
  unsigned char bytes[N];
};

// Element i of the test arrays: its index in the first word (or the low
// bytes) and a check byte at the end.
template <size_t N>
Rec<N> makeRec(uint32_t i) {
  Rec<N> r;
  memset(r.bytes, 0, N);
  // For N below 4 this copies just the first N bytes of i, so on a little-endian machine a
  // one-byte record holds i modulo 256.
  memcpy(r.bytes, &i, N < 4 ? N : 4);
  // XOR instead of assignment, because for N up to 4 the last byte already carries part of the
  // index. For N = 8 and i = 1 that byte was zero and becomes 0x5A + 3 = 0x5D.
  r.bytes[N - 1] ^= static_cast<unsigned char>(0x5A + i * 3);
  return r;
}

// An empty array without a block gives the range [nullptr, nullptr), which makes an empty vector,
// so callers need no special case.
template <class T>
std::vector<T> contents(const CADynArray<T>& a) {
  return std::vector<T>(a.getData(), a.getData() + a.getCount());
}

// The observable state of an array, to show that a failed call left it alone.
struct Snapshot {
  // Compared as an address, so an operation that moved the same elements to a new block counts as
  // a change.
  const void* data;
  unsigned count;
  unsigned capacity;
  std::vector<unsigned char> bytes;
  bool operator==(const Snapshot&) const = default;
};

// Copies the bytes out, so the result can still be compared after the array has changed or is
// gone. Just the used elements are copied; whatever lies in the spare capacity does not affect the
// comparison.
template <class T>
Snapshot snapshot(const CADynArray<T>& a) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.getData());
  return {a.getData(), a.getCount(), a.getCapacity(),
          std::vector<unsigned char>(p, p + a.getCount() * sizeof(T))};
}

// Reserves count + spare elements first, so the appends fit without growing and the capacity stays
// exactly count + spare. Tests use spare = 0 to get a full array whose next insertion must grow.
// The values run 1, 8, 15, 22 and are nonzero for the counts used here, which lets a model use 0
// as a marker.
CADynArray<uint32_t> makeWords(unsigned count, unsigned spare = 0) {
  CADynArray<uint32_t> a(count + spare);
  for (unsigned i = 0; i < count; ++i) EXPECT_TRUE(a.append(i * 7 + 1));
  return a;
}

// Must produce the same sequence as makeWords, since tests apply an operation to both and compare
// the results.
std::vector<uint32_t> wordsModel(unsigned count) {
  std::vector<uint32_t> v;
  for (unsigned i = 0; i < count; ++i) v.push_back(i * 7 + 1);
  return v;
}

// The thresholds of the capacity rule, as listed for each element size in
// the array's design (1 MiB and 1 GiB of block, in whole elements).
struct RuleRow {
  size_t size;
  // The block limit divided by the element size, rounded down: for 12 bytes, 1048576 / 12 gives
  // 87381.
  uint64_t t1;
  uint64_t t2;
  uint64_t (*next)(uint64_t, uint64_t);
};

// Wraps the static member of one array type in a plain function, so that a table row can carry the
// rule for its own element size as a pointer.
template <size_t N>
uint64_t nextOf(uint64_t capacity, uint64_t needed) {
  return CADynArray<Rec<N>>::nextCapacity(capacity, needed);
}

const RuleRow kRuleRows[] = {
    {1, 1048576, 1073741824, nextOf<1>},   {2, 524288, 536870912, nextOf<2>},
    {4, 262144, 268435456, nextOf<4>},     {8, 131072, 134217728, nextOf<8>},
    {12, 87381, 89478485, nextOf<12>},     {16, 65536, 67108864, nextOf<16>},
    {32, 32768, 33554432, nextOf<32>},     {136, 7710, 7895160, nextOf<136>},
    {256, 4096, 4194304, nextOf<256>},     {264, 3971, 4067203, nextOf<264>},
    {560, 1872, 1917396, nextOf<560>},     {1040, 1008, 1032444, nextOf<1040>},
    {1044, 1004, 1028488, nextOf<1044>},   {3108, 337, 345476, nextOf<3108>},
};

// Independent model of the growth rule, working in elements. With 12-byte elements, capacity 87380
// is below t1 and doubles to 174760, while 87381 is at t1 and grows by 43690 to 131071.
uint64_t expectedNext(const RuleRow& row, uint64_t capacity, uint64_t needed) {
  uint64_t grown;
  if (capacity < row.t1)
    grown = capacity * 2;  // block under 1 MiB: double
  else if (capacity < row.t2)
    grown = capacity + capacity / 2;  // under 1 GiB: half again
  else
    grown = capacity + capacity / 4;  // beyond: a quarter
  // The request wins where growth falls short. That includes capacity 0, whose double is still 0:
  // the first append gets 1 from here.
  return std::max(grown, needed);
}

TEST(DynArrayCapacity, RuleAtAndAroundThresholds) {
  for (const RuleRow& row : kRuleRows) {
    SCOPED_TRACE(row.size);
    // Both sides of each threshold are probed, so an off-by-one in a comparison shows up. The
    // arithmetic is 64-bit, so even three times t2 for one-byte elements does not wrap.
    const uint64_t points[] = {0,          1,          2,          3,
                               row.t1 - 1, row.t1,     row.t1 + 1, row.t2 - 1,
                               row.t2,     row.t2 + 1, row.t2 * 3};
    for (uint64_t capacity : points) {
      // Needed 0 shows the bare growth step, capacity + 1 is what an append asks for, and capacity
      // * 3 + 7 exceeds even a doubling, so the request decides.
      for (uint64_t needed : {uint64_t(0), capacity + 1, capacity * 3 + 7}) {
        EXPECT_EQ(row.next(capacity, needed), expectedNext(row, capacity, needed))
            << "capacity " << capacity << " needed " << needed;
      }
    }
  }
}

// Appends one element at a time until the block has passed 1 MiB a few
// times, recording every capacity change, then checks every element.
template <size_t N>
void checkGrowthByAppending(const RuleRow& row) {
  SCOPED_TRACE(N);
  // Also catches a size with no row of its own, because ruleRow then hands back the first row.
  ASSERT_EQ(row.size, N);
  // Lets the sequence go past the switch from doubling to half again. For 4-byte elements it runs
  // 1, 2, 4 up to 262144, then 393216, 589824 and 884736, the first value not below 786432.
  const uint64_t stopCapacity = row.t1 * 3;
  CADynArray<Rec<N>> a;
  std::vector<unsigned> seen, expected;
  uint64_t model = 0;
  for (uint32_t i = 0; a.getCapacity() < stopCapacity; ++i) {
    // The model grows just when the i + 1 elements no longer fit, so it predicts both the new
    // capacity and the append at which it appears.
    if (i + 1 > model) {
      model = expectedNext(row, model, i + 1);
      expected.push_back(unsigned(model));
    }
    ASSERT_TRUE(a.append(makeRec<N>(i)));
    if (seen.empty() || seen.back() != a.getCapacity()) seen.push_back(a.getCapacity());
  }
  EXPECT_EQ(seen, expected);
  // makeRec can rebuild element i from its index alone, so this finds data lost or shifted in the
  // moves from block to block without keeping a second copy.
  for (uint32_t i = 0; i < a.getCount(); ++i)
    ASSERT_EQ(memcmp(a.at(i), makeRec<N>(i).bytes, N), 0) << "element " << i;
}

// An unknown size falls back to the first row instead of failing here; checkGrowthByAppending
// compares the row's size with N and stops on a mismatch.
const RuleRow& ruleRow(size_t size) {
  for (const RuleRow& row : kRuleRows)
    if (row.size == size) return row;
  return kRuleRows[0];
}

TEST(DynArrayCapacity, GrowthSequencesAcrossFirstThreshold) {
  checkGrowthByAppending<1>(ruleRow(1));
  checkGrowthByAppending<2>(ruleRow(2));
  checkGrowthByAppending<4>(ruleRow(4));
  checkGrowthByAppending<8>(ruleRow(8));
  checkGrowthByAppending<12>(ruleRow(12));
  checkGrowthByAppending<16>(ruleRow(16));
  checkGrowthByAppending<560>(ruleRow(560));
  checkGrowthByAppending<1044>(ruleRow(1044));
  checkGrowthByAppending<3108>(ruleRow(3108));
}

TEST(DynArrayCapacity, FirstAppendsGiveOneTwoFourFourEight) {
  CADynArray<uint32_t> a;
  std::vector<unsigned> capacities;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.append(i));
    capacities.push_back(a.getCapacity());
  }
  // The third append doubles 2 to 4, the fourth still fits, and the fifth doubles 4 to 8.
  EXPECT_EQ(capacities, (std::vector<unsigned>{1, 2, 4, 4, 8}));
}

// Which heap call a growth uses: realloc only for a gap at the end when the
// new capacity is above 256 elements.
TEST(DynArrayCapacity, ReallocOnlyForLargeGrowthAtTheEnd) {
  struct Case {
    unsigned count;      // filled to exactly this capacity
    unsigned position;   // where one element goes
    unsigned reallocs;
    unsigned mallocs;
  } cases[] = {
      {128, 128, 0, 1},  // grows to 256: not above 256
      {129, 129, 1, 0},  // grows to 258
      {256, 256, 1, 0},  // grows to 512
      {256, 0, 0, 1},    // gap at the front
      {256, 255, 0, 1},  // gap just before the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " at " << c.position);
    CADynArray<uint32_t> a = makeWords(c.count);
    // The array has to be full: with spare room the insert would make no heap call and the
    // expected counts would mean nothing.
    ASSERT_EQ(a.getCapacity(), c.count);
    const uint32_t value = 0xC0FFEE;
    bool ok = false;
    // The array is filled before this call, so the statistics cover the insert alone.
    HeapStats stats = underHeap({}, [&] { ok = a.insert(&value, c.position, 1); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(stats.reallocCalls, c.reallocs);
    EXPECT_EQ(stats.mallocCalls, c.mallocs);
    std::vector<uint32_t> model = wordsModel(c.count);
    model.insert(model.begin() + c.position, value);
    EXPECT_EQ(contents(a), model);
  }
}

TEST(DynArray, ReserveOnlyOnAnEmptyArray) {
  CADynArray<uint32_t> a;
  // With the third argument true, the call sets aside capacity and leaves the count at 0 instead
  // of opening a gap.
  EXPECT_TRUE(a.insertGap(0, 10, true));
  EXPECT_EQ(a.getCapacity(), 10u);
  EXPECT_EQ(a.getCount(), 0u);

  CADynArray<uint32_t> one = makeWords(1);
  Snapshot before = snapshot(one);
  // An array holding elements refuses a reservation both at the front and at its end, and keeps
  // its block.
  EXPECT_FALSE(one.insertGap(0, 10, true));
  EXPECT_FALSE(one.insertGap(1, 10, true));
  EXPECT_EQ(snapshot(one), before);

  // The constructor reserves the exact number asked for, 7 and not a rounded 8. makeWords and the
  // tests that need a full array depend on this.
  CADynArray<Rec<560>> reserved(7);
  EXPECT_EQ(reserved.getCapacity(), 7u);
  EXPECT_EQ(reserved.getCount(), 0u);
}

TEST(DynArray, InsertGapPositionsAndCounts) {
  CADynArray<uint32_t> a = makeWords(4);
  Snapshot before = snapshot(a);
  // A gap of zero elements succeeds without changing anything. Position 5 is past the count of 4
  // and is refused; position 4 would be the end and is valid.
  EXPECT_TRUE(a.insertGap(2, 0));
  EXPECT_FALSE(a.insertGap(5, 1));
  EXPECT_EQ(snapshot(a), before);

  ASSERT_TRUE(a.insertGap(1, 3));
  ASSERT_EQ(a.getCount(), 7u);
  std::vector<uint32_t> model = wordsModel(4);
  EXPECT_EQ(*a.at(0), model[0]);
  // Three slots opened at 1 push elements 1 to 3 up to 4 to 6. The slots themselves are not
  // checked, because an opened gap is uninitialised.
  for (unsigned i = 1; i < 4; ++i) EXPECT_EQ(*a.at(i + 3), model[i]);
}

TEST(DynArray, InsertNullSource) {
  CADynArray<uint32_t> a = makeWords(2);
  Snapshot before = snapshot(a);
  // A null source is accepted when no element is to be read and refused as soon as one is.
  EXPECT_TRUE(a.insert(nullptr, 0, 0));
  EXPECT_FALSE(a.insert(nullptr, 0, 1));
  EXPECT_EQ(snapshot(a), before);
}

TEST(DynArray, RemoveRanges) {
  struct Case {
    // The range must lie wholly inside the array: removing 3 from position 2 of 4 is refused
    // outright, not cut to 2. An empty range at the very end is accepted.
    unsigned position, n;
    bool ok;
    std::vector<uint32_t> expected;  // of [1, 8, 15, 22]
  } cases[] = {
      {2, 3, false, {1, 8, 15, 22}}, {1, 2, true, {1, 22}},
      {0, 4, true, {}},              {3, 1, true, {1, 8, 15}},
      {4, 0, true, {1, 8, 15, 22}},  {4, 1, false, {1, 8, 15, 22}},
      {0, 0xFFFFFFFF, false, {1, 8, 15, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remove " << c.position << "," << c.n);
    CADynArray<uint32_t> a = makeWords(4);
    const unsigned capacity = a.getCapacity();
    EXPECT_EQ(a.remove(c.position, c.n), c.ok);
    EXPECT_EQ(contents(a), c.expected);
    // Removing elements, even the whole contents, does not give capacity back.
    EXPECT_EQ(a.getCapacity(), capacity);
  }
}

TEST(DynArray, MoveRangeOverlapping) {
  struct Case {
    // Both ranges have to fit in the six elements. Moving 4 to position 3 fails since the target
    // would end at 7, and moving 4 from position 3 fails since the source would.
    unsigned to, from, n;
    bool ok;
  } cases[] = {
      {0, 2, 4, true}, {2, 0, 4, true}, {1, 1, 3, true}, {3, 0, 0, true},
      {0, 5, 1, true}, {3, 0, 4, false}, {0, 3, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to << "<-" << c.from << " n " << c.n);
    CADynArray<uint32_t> a = makeWords(6);
    std::vector<uint32_t> model = wordsModel(6);
    if (c.ok) {
      // The source is copied aside first, so the model is right for overlaps in either direction.
      // For {2, 0, 4} the result is 1, 8, 1, 8, 15, 22; a plain forward copy in place would end in
      // 1, 8 again.
      std::vector<uint32_t> moved(model.begin() + c.from, model.begin() + c.from + c.n);
      std::copy(moved.begin(), moved.end(), model.begin() + c.to);
    }
    EXPECT_EQ(a.moveRange(c.to, c.from, c.n), c.ok);
    EXPECT_EQ(contents(a), model);
  }
}

TEST(DynArray, ClearKeepsBlock) {
  CADynArray<uint32_t> a = makeWords(5);
  const uint32_t* block = a.getData();
  const unsigned capacity = a.getCapacity();
  a.clear();
  EXPECT_EQ(a.getCount(), 0u);
  EXPECT_EQ(a.getData(), block);
  EXPECT_EQ(a.getCapacity(), capacity);
  // An append after clear reuses the retained block, as the unchanged address below shows.
  EXPECT_TRUE(a.append(9));
  EXPECT_EQ(a.getData(), block);
}

TEST(DynArray, MoveHandsTheBlockOver) {
  CADynArray<uint32_t> a = makeWords(3);
  const uint32_t* block = a.getData();
  CADynArray<uint32_t> b(std::move(a));
  // The same address shows that ownership passed over without copying elements. The source is left
  // as an empty array with no block, and can be assigned to again.
  EXPECT_EQ(b.getData(), block);
  EXPECT_EQ(contents(b), wordsModel(3));
  EXPECT_EQ(a.getData(), nullptr);
  EXPECT_EQ(a.getCount(), 0u);
  EXPECT_EQ(a.getCapacity(), 0u);
  a = std::move(b);
  EXPECT_EQ(contents(a), wordsModel(3));
  EXPECT_EQ(b.getCount(), 0u);
}

TEST(DynArray, WordSearches) {
  CADynArray<uint32_t> a;
  for (uint32_t v : {5u, 7u, 5u, 9u}) ASSERT_TRUE(a.append(v));
  struct Case {
    uint32_t value;
    // A value that is not found gives the count, here 4, and so does a start beyond the end. A
    // caller tests for failure by comparing with the count.
    unsigned start, index;
  } cases[] = {{5, 0, 0}, {5, 1, 2}, {5, 3, 4}, {9, 0, 3},
               {9, 4, 4}, {9, 10, 4}, {8, 0, 4}, {7, 2, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(a.indexOf(&c.value, c.start), c.index) << c.value << " from " << c.start;
    // Searches from the beginning whatever the start of the case is, so the result depends on the
    // value alone.
    EXPECT_EQ(a.contains(&c.value), c.value != 8);
  }
  EXPECT_EQ(a.indexOf(nullptr, 0), 4u);

  const uint32_t present = 7, absent = 8;
  // False here means the value was already present. A failed allocation also returns false, so the
  // result alone does not tell the two apart.
  EXPECT_FALSE(a.addUnique(&present));
  EXPECT_TRUE(a.addUnique(&absent));
  EXPECT_FALSE(a.addUnique(&absent));
  EXPECT_EQ(contents(a), (std::vector<uint32_t>{5, 7, 5, 9, 8}));
}

TEST(DynArray, InsertFilledBytes) {
  CADynArray<unsigned char> a;
  ASSERT_TRUE(a.insert(reinterpret_cast<const unsigned char*>("abc"), 0, 3));
  const unsigned char x = 'x';
  // A null fill value is refused when bytes are wanted, while a count of zero succeeds and changes
  // nothing.
  EXPECT_FALSE(a.insertFilled(nullptr, 1, 2));
  EXPECT_TRUE(a.insertFilled(&x, 1, 0));
  ASSERT_TRUE(a.insertFilled(&x, 1, 3));
  EXPECT_EQ(std::string(a.getData(), a.getData() + a.getCount()), "axxxbc");
  // The fill value may be one of the array's own bytes, also when the block moves.
  ASSERT_TRUE(a.insertFilled(a.at(5), 6, 40));
  EXPECT_EQ(std::string(a.getData(), a.getData() + a.getCount()),
            "axxxbc" + std::string(40, 'c'));
}

TEST(DynArray, ByteSinkAppendsLowByte) {
  CADynArray<unsigned char> a;
  // Values outside a byte are reduced to their low eight bits: 0x142 is stored as 0x42 and -1 as
  // 0xFF.
  for (int value : {0x41, 0x142, -1, 0}) EXPECT_TRUE(appendByteSink(&a, value));
  EXPECT_EQ(contents(a), (std::vector<unsigned char>{0x41, 0x42, 0xFF, 0x00}));
}

TEST(DynArray, TypedAllocation) {
  using Base = CAPlainDynArrayBase<Rec<12>>;
  auto isByte = [](int value) { return [value](unsigned char b) { return b == value; }; };
  Rec<12>* zeroed = Base::allocZeroedElements(5);
  ASSERT_NE(zeroed, nullptr);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(zeroed);
  EXPECT_TRUE(std::all_of(bytes, bytes + 60, isByte(0)));
  // A nonzero pattern separates bytes carried over by the reallocation from the tail that must
  // come back zeroed.
  memset(zeroed, 0x33, 60);
  // The old count of 5 tells the function where the new part starts: bytes 60 to 107 of the
  // 108-byte block have to be zero.
  Rec<12>* grown = Base::reallocElements(zeroed, 5, 9);
  ASSERT_NE(grown, nullptr);
  bytes = reinterpret_cast<const unsigned char*>(grown);
  EXPECT_TRUE(std::all_of(bytes, bytes + 60, isByte(0x33)));
  EXPECT_TRUE(std::all_of(bytes + 60, bytes + 108, isByte(0)));
  // Null is the normal result when the new count is 0, so there it does not signal failure, and
  // the old pointer must not be used again.
  EXPECT_EQ(Base::reallocElements(grown, 9, 0), nullptr);  // frees

  EXPECT_EQ(Base::allocElements(0), nullptr);
  Rec<12> marker;
  // Starts out non-null, so the null check below passes just when the call really returned null.
  Rec<12>* huge = &marker;
  HeapStats stats = underHeap({}, [&] {
    // The product is 2^32 + 8, which would wrap to a request for 8 bytes. The zero malloc count
    // shows it is turned down before the heap is asked.
    huge = Base::allocElements(0x15555556);  // 12 x that passes 32 bits
  });
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(stats.mallocCalls, 0u);

  Rec<12>* plain = Base::allocElements(2);
  ASSERT_NE(plain, nullptr);
  memset(plain, 0x44, 24);
  Rec<12>* failed = plain;
  // The result goes into a separate variable because a failed reallocation leaves the old block
  // with the caller, who still has to free it.
  underHeap({.failReallocs = 1}, [&] { failed = Base::reallocElements(plain, 2, 4); });
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(plain)[23], 0x44);  // old block stays valid
  free(plain);
}

// Keys that compare by their first word only; the second tells equal keys
// apart.
struct Keyed {
  uint32_t key;
  uint32_t tag;
  // Compares both fields, unlike the ordering below. That is how the tests notice equal keys that
  // ended up in the wrong order.
  bool operator==(const Keyed&) const = default;
};

}  // namespace

// A specialisation has to be declared in the namespace of its primary template, so the unnamed
// namespace is closed before it and reopened after. It also has to come before the first use that
// would instantiate the general template for Keyed.
template <>
struct CADynArrayOrder<Keyed> {
  static bool less(const Keyed& a, const Keyed& b) { return a.key < b.key; }
};

namespace {

TEST(DynArraySorted, UpperBound) {
  CADynArray<uint32_t> a;
  for (uint32_t v : {1u, 2u, 2u, 3u}) ASSERT_TRUE(a.append(v));
  struct Case {
    uint32_t key;
    // Both bounds are inclusive. The result is the position after the last element in the range
    // that is not greater than the key: key 2 in [0, 1] gives 2. When low is above high, the range
    // is empty and low comes back.
    int low, high, position;
  } cases[] = {
      {2, 0, 3, 3}, {0, 0, 3, 0}, {1, 0, 3, 1}, {3, 0, 3, 4}, {4, 0, 3, 4},
      {2, 0, 1, 2}, {2, 2, 3, 3}, {0, 2, 3, 2}, {2, 3, 2, 3}, {9, 2, 1, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(a.upperBound(c.key, c.low, c.high), c.position)
        << "key " << c.key << " in [" << c.low << ", " << c.high << "]";
  // Without bounds the whole array is searched; an empty array gives 0.
  EXPECT_EQ(a.upperBound(2u), 3);

  CADynArray<uint32_t> empty;
  EXPECT_EQ(empty.upperBound(5u), 0);
}

TEST(DynArraySorted, InsertSortedKeepsInsertionOrderOfEqualKeys) {
  CADynArray<uint32_t> words;
  for (uint32_t v : {1u, 2u, 2u, 3u}) ASSERT_TRUE(words.append(v));
  const uint32_t two = 2;
  // Equal keys go after those already there: 2 into 1, 2, 2, 3 lands at 3. A null element yields
  // -1 and adds nothing, so the count below is 5.
  EXPECT_EQ(words.insertSorted(&two, two), 3);
  EXPECT_EQ(words.insertSorted(nullptr, two), -1);
  EXPECT_EQ(words.getCount(), 5u);

  // Against a stable sort of the same sequence.
  std::vector<Keyed> inserted;
  CADynArray<Keyed> a;
  for (uint32_t i = 0; i < 200; ++i) {
    // The 200 elements share 11 keys, so there are long runs of equal keys, and the tag records
    // the order of insertion within a run.
    Keyed k{(i * 37) % 11, i};
    int at = a.insertSorted(&k, k);
    ASSERT_GE(at, 0);
    EXPECT_EQ(*a.at(unsigned(at)), k);
    inserted.push_back(k);
  }
  // Placing each new element after its equals must give exactly what a stable sort of the
  // insertion sequence gives.
  std::stable_sort(inserted.begin(), inserted.end(),
                   [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
  EXPECT_EQ(contents(a), inserted);
}

TEST(DynArraySorted, InsertSortedCutsTheRange) {
  struct Case {
    uint32_t key;
    int low, high, position;
  } cases[] = {
      {9, 0, 100, 4},   // high cut to count - 1
      {0, 3, 100, 3},   // search starts at low
      {9, 7, 2, 3},     // low cut to high, which is then searched
      {0, -5, -1, 0},   // an empty range below the array
      {2, 0, 3, 3},
  };
  for (const Case& c : cases) {
    CADynArray<uint32_t> a;
    for (uint32_t v : {1u, 2u, 2u, 3u}) ASSERT_TRUE(a.append(v));
    // The range limits where the element may go, even if that breaks the order of the whole array.
    // Key 9 with bounds 7 and 2 searches just index 2 and is put at 3, leaving 1, 2, 2, 9, 3.
    EXPECT_EQ(a.insertSorted(&c.key, c.key, c.low, c.high), c.position)
        << "key " << c.key << " in [" << c.low << ", " << c.high << "]";
    EXPECT_EQ(*a.at(unsigned(c.position)), c.key);
  }
  CADynArray<uint32_t> empty;
  const uint32_t v = 4;
  // With no elements the bounds are irrelevant and the position is 0.
  EXPECT_EQ(empty.insertSorted(&v, v, 3, 8), 0);
}

// insert whose source lies among the array's own elements, with the block
// staying put, moving by malloc, and moving by a realloc that never grows in
// place (the wrapped heap overwrites freed blocks, so stale reads show).
TEST(DynArraySelfSource, InsertFromOwnElements) {
  enum Path { kStays, kMalloc, kRealloc };
  struct Case {
    Path path;
    // For source 3, n 4 and position 5, opening the gap splits the source: elements 3 and 4 stay
    // put while 5 and 6 move up to 9 and 10. A copy taken from one contiguous run would pick up
    // gap slots.
    unsigned count, source, n, position;
  } cases[] = {
      {kStays, 10, 0, 3, 5},    // source before the gap
      {kStays, 10, 6, 3, 2},    // source after the gap
      {kStays, 10, 3, 4, 5},    // source across the gap
      {kStays, 10, 4, 3, 4},    // source starts at the gap
      {kStays, 10, 7, 3, 10},   // source ends at the end
      {kMalloc, 10, 0, 3, 5},
      {kMalloc, 10, 6, 3, 2},
      {kMalloc, 10, 3, 4, 5},
      {kMalloc, 10, 4, 3, 4},
      {kMalloc, 10, 0, 10, 0},  // the whole array before itself
      {kRealloc, 300, 0, 5, 300},
      {kRealloc, 300, 295, 5, 300},
      {kRealloc, 300, 0, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << c.path << " source " << c.source
                                    << " n " << c.n << " at " << c.position);
    // Spare room for exactly n elements keeps the block in place; without it the insertion must
    // grow. From 10 elements the new capacity is 20 and takes the malloc path, from 300 it is at
    // least 450 and takes realloc.
    CADynArray<uint32_t> a = makeWords(c.count, c.path == kStays ? c.n : 0);
    const uint32_t* block = a.getData();
    std::vector<uint32_t> model = wordsModel(c.count);
    // The model needs its own copy first, because std::vector does not allow inserting a range of
    // its own elements.
    std::vector<uint32_t> copied(model.begin() + c.source, model.begin() + c.source + c.n);
    model.insert(model.begin() + c.position, copied.begin(), copied.end());

    bool ok = false;
    HeapStats stats = underHeap({.moveOnRealloc = true},
                                [&] { ok = a.insert(a.at(c.source), c.position, c.n); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(contents(a), model);
    // Confirms that the case took the intended path; otherwise the contents could match without
    // testing a moved block.
    EXPECT_EQ(a.getData() == block, c.path == kStays);
    EXPECT_EQ(stats.reallocCalls, c.path == kRealloc ? 1u : 0u);
  }
}

TEST(DynArraySelfSource, AppendOwnElement) {
  // Counts up to 8 grow by malloc. 300 and 512 grow past 256 elements and take realloc.
  for (unsigned count : {1u, 4u, 8u, 300u, 512u}) {
    SCOPED_TRACE(count);
    CADynArray<Rec<16>> a(count);
    for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(a.append(makeRec<16>(i)));
    ASSERT_EQ(a.getCapacity(), count);  // the next append moves the block
    bool first = false, last = false;
    underHeap({.moveOnRealloc = true}, [&] {
      // append gets a reference into the block that it is about to replace, so the value must
      // survive the move. For count 1 the second append moves the block again, since a capacity of
      // 2 is full by then.
      first = a.append(*a.at(0));
      last = a.append(*a.at(count));  // the copy just appended
    });
    ASSERT_TRUE(first && last);
    EXPECT_EQ(memcmp(a.at(count), makeRec<16>(0).bytes, 16), 0);
    EXPECT_EQ(memcmp(a.at(count + 1), makeRec<16>(0).bytes, 16), 0);
    EXPECT_EQ(memcmp(a.at(count - 1), makeRec<16>(count - 1).bytes, 16), 0);
  }
}

TEST(DynArraySelfSource, InsertSortedOwnElement) {
  CADynArray<uint32_t> a;
  for (uint32_t v : {1u, 2u, 3u, 4u}) ASSERT_TRUE(a.append(v));
  ASSERT_EQ(a.getCapacity(), 4u);
  // Both the element and the key refer to the array's own storage, and the full array has to move
  // its block to take the fifth element.
  EXPECT_EQ(a.insertSorted(a.at(1), *a.at(1)), 2);
  EXPECT_EQ(contents(a), (std::vector<uint32_t>{1, 2, 2, 3, 4}));
}

TEST(DynArraySelfSource, SourceRunningPastTheElementsIsRefused) {
  // Four elements in a block of eight, so the refused ranges are still inside the allocation: the
  // limit tested is the count, not the capacity.
  CADynArray<uint32_t> a = makeWords(4, 4);
  Snapshot before = snapshot(a);
  EXPECT_FALSE(a.insert(a.at(3), 0, 2));  // reads one unused slot
  EXPECT_FALSE(a.insert(a.at(5), 0, 1));  // entirely in the unused part
  EXPECT_EQ(snapshot(a), before);
}

// Requests whose count or block size would pass 32 bits fail before the heap
// is asked and leave the array alone; the largest that fits reaches the heap.
TEST(DynArrayLimits, CountsAndSizesBeyond32Bits) {
  struct Case {
    unsigned count;     // elements already present (16 bytes each)
    unsigned n;         // elements asked for
    bool reserve;
    bool reachesHeap;
  } cases[] = {
      {1, 0xFFFFFFFF, false, false},   // count + n passes 32 bits
      {0, 0x10000000, false, false},   // 16 x n is exactly 2^32
      {0, 0x10000000, true, false},
      {3, 0x0FFFFFFE, false, false},   // count + n is 2^28 + 1
      {0, 0x0FFFFFFF, false, true},    // 0xFFFFFFF0 bytes: fits
      {0, 0x0FFFFFFF, true, true},
      {3, 0x0FFFFFFC, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " + " << c.n);
    CADynArray<Rec<16>> a;
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_TRUE(a.append(makeRec<16>(i)));
    Snapshot before = snapshot(a);
    bool ok = true;
    // Requests over 1 MiB are made to fail, so the huge sizes are not really allocated. Hence no
    // case succeeds, and what separates them is whether the heap was called.
    HeapStats stats = underHeap({.failAbove = 1u << 20}, [&] {
      ok = a.insertGap(c.count, c.n, c.reserve);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(snapshot(a), before);
    EXPECT_EQ(stats.mallocCalls + stats.reallocCalls > 0, c.reachesHeap);
    if (c.reachesHeap) {
      // The needed size outweighs the growth step here: 3 + 0x0FFFFFFC is 0x0FFFFFFF elements, a
      // request of 0xFFFFFFF0 bytes.
      EXPECT_EQ(stats.lastRequest, size_t(c.count + c.n) * 16);
    }
  }

  CADynArray<uint32_t> one = makeWords(1);
  const uint32_t value = 3;
  // 1 + 0xFFFFFFFF would wrap to 0 in 32 bits. The refusal must come before the source is read, as
  // there is just one element behind the pointer.
  EXPECT_FALSE(one.insert(&value, 0, 0xFFFFFFFF));
  EXPECT_EQ(contents(one), wordsModel(1));
}

// Growth that the rule would take past 32 bits of block stops at the largest
// block a 32-bit size describes.
TEST(DynArrayLimits, GrowthStopsAtTheLargestBlock) {
  // Derives from the array to set block, count and capacity directly, so a huge capacity can be
  // claimed without allocating it.
  struct Poked : CADynArray<Rec<16>> {
    void setFields(Rec<16>* block, unsigned used, unsigned room) {
      install({block, used, room});
    }
  } a;
  // The real block holds one element. That suffices because the count stays 0, so there are no
  // elements to carry over, and the growth request fails.
  Rec<16>* block = static_cast<Rec<16>*>(malloc(16));
  ASSERT_NE(block, nullptr);
  // At 16 bytes this is past the 1 GiB threshold, so a quarter is added: 0x0E000000 + 0x03800000 =
  // 0x11800000 elements, whose size does not fit in 32 bits.
  const unsigned claimed = 0x0E000000;  // the rule would give 0x11800000
  a.setFields(block, 0, claimed);
  bool ok = true;
  HeapStats stats = underHeap({.failAbove = 0}, [&] { ok = a.insertGap(0, claimed + 1); });
  EXPECT_FALSE(ok);
  // 0xFFFFFFFF / 16 is 0x0FFFFFFF whole elements, so the largest request is 0xFFFFFFF0 bytes.
  EXPECT_EQ(stats.lastRequest, size_t(0xFFFFFFFFu / 16 * 16));
  EXPECT_EQ(a.getData(), block);
  EXPECT_EQ(a.getCapacity(), claimed);
  EXPECT_EQ(a.getCount(), 0u);
  // Brings the capacity back to what the 16-byte block really holds before the array is destroyed.
  a.setFields(block, 0, 1);
}

// The other failure tests depend on this: if the library's malloc calls bypassed the wrapper,
// their injected faults would have no effect. The last append shows the array is still usable
// after a failure.
TEST(DynArrayHeap, WrapperSeesLibraryAllocations) {
  CADynArray<uint32_t> a;
  bool ok = true;
  HeapStats stats = underHeap({.failMallocs = 1}, [&] { ok = a.append(1); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(stats.mallocCalls, 1u);
  EXPECT_TRUE(a.append(1));
}

// Every growing operation under a heap that fails: a failed one changes
// nothing, one that needs no new block does not ask the heap.
TEST(DynArrayHeap, FailedOperationsLeaveTheArrayAlone) {
  struct Case {
    const char* what;
    unsigned count, spare;
    HeapFaults faults;
    std::function<bool(CADynArray<uint32_t>&)> operation;
    bool ok;
    // Exact call counts also pin the fallback. Growing from 300 at the end tries realloc first
    // and, if that fails, malloc, so both counts are 1. An insertion into spare room expects 0 and
    // 0.
    unsigned mallocs, reallocs;
    std::function<void(std::vector<uint32_t>&)> model;  // what success does
  };
  const uint32_t v = 0xABCD;
  // More failures than a case can use up, since no case here expects more than one call of each
  // kind.
  const HeapFaults all = {.failMallocs = 9, .failReallocs = 9};
  const Case cases[] = {
      {"gap in existing block", 6, 2, all,
       [](CADynArray<uint32_t>& a) { return a.insertGap(2, 2); }, true, 0, 0,
       [](std::vector<uint32_t>& m) { m.insert(m.begin() + 2, 2, 0); }},
      {"gap needing a block", 6, 0, all,
       [](CADynArray<uint32_t>& a) { return a.insertGap(2, 2); }, false, 1, 0, nullptr},
      {"gap at the end, malloc fails", 6, 0, all,
       [](CADynArray<uint32_t>& a) { return a.insertGap(6, 1); }, false, 1, 0, nullptr},
      {"append", 8, 0, all,
       [&](CADynArray<uint32_t>& a) { return a.append(v); }, false, 1, 0, nullptr},
      {"append, realloc fails, malloc works", 300, 0, {.failReallocs = 1},
       [&](CADynArray<uint32_t>& a) { return a.append(v); }, true, 1, 1,
       [&](std::vector<uint32_t>& m) { m.push_back(v); }},
      {"append, both fail", 300, 0, all,
       [&](CADynArray<uint32_t>& a) { return a.append(v); }, false, 1, 1, nullptr},
      {"append of own element", 300, 0, all,
       [](CADynArray<uint32_t>& a) { return a.append(*a.at(3)); }, false, 1, 1, nullptr},
      {"insert", 5, 0, all,
       [&](CADynArray<uint32_t>& a) { return a.insert(&v, 1, 1); }, false, 1, 0, nullptr},
      {"insertSorted", 5, 0, all,
       [&](CADynArray<uint32_t>& a) { return a.insertSorted(&v, v) >= 0; }, false, 1, 0,
       nullptr},
      {"addUnique", 4, 0, all,
       [&](CADynArray<uint32_t>& a) { return a.addUnique(&v); }, false, 1, 0, nullptr},
      {"reserve", 0, 0, all,
       [](CADynArray<uint32_t>& a) { return a.insertGap(0, 1000, true); }, false, 1, 1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CADynArray<uint32_t> a = makeWords(c.count, c.spare);
    Snapshot before = snapshot(a);
    // Starts as the opposite of the expected result, so the check below cannot pass unless the
    // operation stored its own.
    bool ok = !c.ok;
    HeapStats stats = underHeap(c.faults, [&] { ok = c.operation(a); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(stats.mallocCalls, c.mallocs);
    EXPECT_EQ(stats.reallocCalls, c.reallocs);
    if (!c.ok) {
      EXPECT_EQ(snapshot(a), before);
    } else if (c.model) {
      // Zeros in the model stand for gap slots and are skipped in the comparison; that works
      // because the values from makeWords are nonzero.
      std::vector<uint32_t> model = wordsModel(c.count);
      c.model(model);
      std::vector<uint32_t> got = contents(a);
      // Opened gaps are uninitialised: compare only what the model defines.
      for (size_t i = 0; i < model.size(); ++i)
        if (model[i] != 0) {
          EXPECT_EQ(got[i], model[i]) << "element " << i;
        }
      EXPECT_EQ(got.size(), model.size());
    }
  }
}

TEST(DynArrayHeap, FailedBytesAndConstruction) {
  CADynArray<unsigned char> bytes;
  ASSERT_TRUE(bytes.insert(reinterpret_cast<const unsigned char*>("abcd"), 0, 4));
  Snapshot before = snapshot(bytes);
  const unsigned char x = 'x';
  bool ok = true;
  // The array is expected to be full at four bytes, so three more need a new block and the failing
  // heap is reached.
  underHeap({.failMallocs = 9, .failReallocs = 9},
            [&] { ok = bytes.insertFilled(&x, 2, 3); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(snapshot(bytes), before);

  // Declared outside the lambda so the state can be checked after the array is destroyed and the
  // faults are over.
  Snapshot reserved;
  underHeap({.failMallocs = 9, .failReallocs = 9}, [&] {
    // A constructor has no result to return, so a failed reservation shows only as capacity 0 with
    // no block.
    CADynArray<uint32_t> array(50);
    reserved = snapshot(array);
  });
  EXPECT_EQ(reserved, (Snapshot{nullptr, 0, 0, {}}));
}

TEST(Buffer, ConstructAndAllocate) {
  CABuffer empty(0);
  EXPECT_EQ(empty.getData(), nullptr);
  EXPECT_EQ(empty.getSize(), 0u);

  CABuffer b(16);
  ASSERT_NE(b.getData(), nullptr);
  EXPECT_EQ(b.getSize(), 16u);
  // A size of zero succeeds and leaves no block, so null data does not by itself mean that an
  // allocation failed.
  EXPECT_TRUE(b.allocate(0));
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_TRUE(b.allocate(100));
  EXPECT_EQ(b.getSize(), 100u);

  bool ok = true;
  // Unlike resize, a failed allocate does not keep the previous 100 bytes: the buffer ends up
  // empty.
  underHeap({.failMallocs = 1}, [&] { ok = b.allocate(200); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_EQ(b.getSize(), 0u);

  // Non-null and nonzero to begin with, so the checks below prove that the values came from the
  // failed buffer.
  const void* failedData = &ok;
  unsigned failedSize = 1;
  underHeap({.failMallocs = 1}, [&] {
    CABuffer failed(32);
    failedData = failed.getData();
    failedSize = failed.getSize();
  });
  EXPECT_EQ(failedData, nullptr);
  EXPECT_EQ(failedSize, 0u);

  b.free();
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_EQ(b.getSize(), 0u);
}

TEST(Buffer, ResizeKeepsContent) {
  CABuffer b(8);
  ASSERT_EQ(b.getSize(), 8u);
  memcpy(b.getData(), "12345678", 8);
  ASSERT_TRUE(b.resize(4096));
  EXPECT_EQ(b.getSize(), 4096u);
  EXPECT_EQ(memcmp(b.getData(), "12345678", 8), 0);
  // Shrinking keeps the leading bytes that still fit.
  ASSERT_TRUE(b.resize(3));
  EXPECT_EQ(b.getSize(), 3u);
  EXPECT_EQ(memcmp(b.getData(), "123", 3), 0);

  unsigned char* block = b.getData();
  bool ok = true;
  // A failed resize leaves block, size and content as they were, so the caller can carry on with
  // the old buffer.
  underHeap({.failReallocs = 1}, [&] { ok = b.resize(1 << 20); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(b.getData(), block);
  EXPECT_EQ(b.getSize(), 3u);
  EXPECT_EQ(memcmp(b.getData(), "123", 3), 0);

  EXPECT_TRUE(b.resize(0));
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_EQ(b.getSize(), 0u);

  CABuffer grownFromEmpty;
  // With no block to start from, resize acts as a first allocation.
  EXPECT_TRUE(grownFromEmpty.resize(10));
  EXPECT_EQ(grownFromEmpty.getSize(), 10u);
}

}  // namespace
