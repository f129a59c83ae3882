// The random generator: its output is the SHA-256 of the state it reports
// (caller tag included), it keeps working without a system seed, and threads
// drawing at once get distinct blocks.
#include "base/random.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/portable.h"
#include "base/random_internal.h"
#include "base/sha.h"

namespace {

// Hashes the object's raw bytes, all sizeof(state) of them, so the result matches the generator
// only if it hashes the same layout. The length 32 is given explicitly because a digest may
// contain zero bytes.
std::string sha256Of(const RandomState& state) {
  Sha256State sha;
  sha256Init(sha);
  sha256Update(sha, &state, sizeof(state));
  return std::string(reinterpret_cast<const char*>(sha256Final(sha)), 32);
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

class RandomTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a stub source set by one test doesn't reach the next.
  void TearDown() override { setRandomSeedSourceForTest(nullptr); }
};

TEST_F(RandomTest, SystemRandomBytes) {
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_FALSE(getSystemRandomBytes(nullptr, 32));
  EXPECT_FALSE(getSystemRandomBytes(a, 0));
  ASSERT_TRUE(getSystemRandomBytes(a, sizeof(a)));
  ASSERT_TRUE(getSystemRandomBytes(b, sizeof(b)));
  EXPECT_FALSE(allZero(a, sizeof(a)));
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST_F(RandomTest, RepeatedCallsDiffer) {
  // The tag is the same in each pair, so the difference has to come from the generator's own
  // state.
  const uint32_t tag = 0x20090603;
  EXPECT_NE(random32(tag), random32(tag));
  EXPECT_NE(random64(tag), random64(tag));
  uint8_t block[64];
  generateRandomBytes(block, sizeof(block), tag);
  EXPECT_NE(std::memcmp(block, block + 32, 32), 0) << "each 32 bytes advance the counter";
}

// The last block of a draw is the SHA-256 of the state left behind, which
// holds the caller's tag, the advanced counter, the process id and the clock.
TEST_F(RandomTest, OutputIsTheHashOfTheStateWithTheTag) {
  random32(1);  // make sure the generator is seeded
  struct Draw {
    uint32_t count;
    uint32_t tag;
    uint32_t blocks;
  };
  // blocks is count divided by 32, rounded up: 32 bytes need one block, 33 need two and 70 need
  // three.
  for (const Draw d : {Draw{4, 0x20130808u, 1}, Draw{32, 7, 1}, Draw{33, 0xFFFFFFFFu, 2}, Draw{70, 0, 3}}) {
    const RandomState before = readRandomStateForTest();
    std::vector<uint8_t> out(d.count);
    generateRandomBytes(out.data(), d.count, d.tag);
    const RandomState after = readRandomStateForTest();
    EXPECT_EQ(after.counter, before.counter + d.blocks) << d.count;
    EXPECT_EQ(after.tag, d.tag);
    // For 70 bytes the last block starts at 64, so only the first 6 characters of its hash are
    // compared with the output.
    const uint32_t lastStart = (d.blocks - 1) * 32;
    EXPECT_EQ(sha256Of(after).substr(0, d.count - lastStart),
              std::string(reinterpret_cast<const char*>(out.data()) + lastStart, d.count - lastStart))
        << d.count;
    RandomState otherTag = after;
    otherTag.tag ^= 1;
    EXPECT_NE(sha256Of(otherTag).substr(0, 4), std::string(reinterpret_cast<const char*>(out.data()) + lastStart, 4));
    EXPECT_EQ(after.processId, GetCurrentProcessId());
    const uint64_t now = utcNowTicks();
    EXPECT_LE(after.time, now);
    // Ticks are 100 ns, so this allows the clock reading to be at most 600 seconds old.
    EXPECT_GT(after.time, now - 600ull * 10000000ull) << "the clock was read during this run";
  }
}

TEST_F(RandomTest, NullOutputOrNoCountDrawsNothing) {
  random32(1);
  const RandomState before = readRandomStateForTest();
  uint8_t b[4];
  generateRandomBytes(nullptr, 4, 9);
  generateRandomBytes(b, 0, 9);
  EXPECT_EQ(readRandomStateForTest().counter, before.counter);
}

// seedCalls is shared by both stub sources, so a test that checks it must set it to zero after its
// own preparatory draws.
int seedCalls = 0;
uint32_t seedCallCount = 0;

// Reports failure without touching the buffer, so zeros seen in the seed afterwards were not
// written here.
bool failingSource(void*, uint32_t count) {
  ++seedCalls;
  seedCallCount = count;
  return false;
}

// Fills the buffer with a recognisable run, 0xA0 up to 0xAF for 16 bytes.
bool fixedSource(void* buffer, uint32_t count) {
  ++seedCalls;
  for (uint32_t i = 0; i < count; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(0xA0 + i);
  return true;
}

TEST_F(RandomTest, WorksWithAnAllZeroSeed) {
  // A seed left from an earlier draw must not survive the failed one.
  setRandomSeedSourceForTest(fixedSource);
  random32(1);
  seedCalls = 0;
  setRandomSeedSourceForTest(failingSource);
  const uint32_t first = random32(5);
  const uint32_t second = random32(5);
  // A failed attempt counts as taken: the second draw doesn't ask the source again.
  EXPECT_EQ(seedCalls, 1) << "the seed is taken once, on the first draw";
  EXPECT_EQ(seedCallCount, 16u);
  const RandomState state = readRandomStateForTest();
  EXPECT_TRUE(allZero(state.seed, sizeof(state.seed)));
  // Changing the source also restarts the counter. The draw made with fixedSource isn't included,
  // only the two that followed.
  EXPECT_EQ(state.counter, 2u);
  // With a seed of zeros the advancing counter still changes the hashed state from draw to draw.
  EXPECT_NE(first, second);
  // Compares the bytes of second as they lie in memory, so the test doesn't depend on byte order.
  EXPECT_EQ(sha256Of(state).substr(0, 4), std::string(reinterpret_cast<const char*>(&second), 4));
}

TEST_F(RandomTest, SeedComesFromTheSource) {
  setRandomSeedSourceForTest(fixedSource);
  random32(3);
  const RandomState state = readRandomStateForTest();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(state.seed[i], 0xA0 + i);

  setRandomSeedSourceForTest(nullptr);
  random32(3);
  EXPECT_FALSE(allZero(readRandomStateForTest().seed, 16)) << "the system seed";
}

TEST_F(RandomTest, ConcurrentDrawsGiveDistinctBlocks) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 2000;
  // Sized before the threads start, so the outer vector never moves and each thread appends only
  // to its own entry. That is why no lock is needed here.
  std::vector<std::vector<std::string>> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&blocks, t] {
      for (int i = 0; i < kDraws; ++i) {
        char block[32];
        generateRandomBytes(block, sizeof(block), static_cast<uint32_t>(t));
        blocks[t].emplace_back(block, sizeof(block));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> unique;
  for (const auto& list : blocks) unique.insert(list.begin(), list.end());
  // The set merges equal blocks, so a single repeat among the 16000 draws would make it smaller.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kDraws));
}

}  // namespace
