// MD5 against Python's hashlib (reference file): every length 0-300 at every
// split of the update calls, the RFC 1321 test-suite messages and a long
// input.
#include "base/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_reference.h"

namespace {

struct Md5Reference {
  std::vector<uint8_t> data;
  std::vector<std::string> prefix;  // digest of data[0, n)
  std::vector<std::pair<std::vector<uint8_t>, std::string>> texts;
  std::string longInput;
};

const Md5Reference& reference() {
  static Md5Reference ref = [] {
    Md5Reference r;
    for (const auto& rec : codec_reference::readRecords("md5_reference.txt")) {
      if (rec[0] == "data") {
        r.data = codec_reference::hexBytes(rec[1]);
      } else if (rec[0] == "prefix") {
        r.prefix.push_back(rec[2]);
      } else if (rec[0] == "text") {
        r.texts.emplace_back(codec_reference::hexBytes(rec[1]), rec[2]);
      } else if (rec[0] == "long") {
        r.longInput = rec[1];
      }
    }
    return r;
  }();
  return ref;
}

// Same pattern as in gen-md5-reference.py.
std::vector<uint8_t> longPattern() {
  std::vector<uint8_t> out(200003);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>((i * 31 + (i >> 9)) & 0xFF);
  }
  return out;
}

std::string finalHex(const Md5State& state) {
  uint8_t digest[16];
  md5Final(state, digest);
  return codec_reference::toHex(digest, sizeof(digest));
}

// Digest of data[0, n) handed over in pieces that end at the given cuts
// (cuts out of order or past n are passed over).
std::string digestInPieces(const uint8_t* data, size_t n, const std::vector<size_t>& cuts) {
  Md5State state;
  md5Init(state);
  codec_reference::feedInPieces(data, n, cuts,
                                [&](const uint8_t* bytes, size_t count) { md5Update(state, bytes, count); });
  return finalHex(state);
}

class Md5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(reference().data.size(), 300u) << "reference file missing or damaged";
    ASSERT_EQ(reference().prefix.size(), 301u);
  }
};

TEST_F(Md5Test, EveryLengthAtEverySplit) {
  const auto& ref = reference();
  const uint8_t* data = ref.data.data();
  for (size_t n = 0; n <= 300; ++n) {
    const std::string& want = ref.prefix[n];
    ASSERT_EQ(digestInPieces(data, n, {}), want) << "length " << n;
    for (size_t cut = 0; cut <= n; ++cut) {
      ASSERT_EQ(digestInPieces(data, n, {cut}), want) << "length " << n << " cut " << cut;
    }
    ASSERT_EQ(digestInPieces(data, n, {n / 3, n / 3 + 1, 2 * n / 3}), want) << "length " << n;
  }
}

TEST_F(Md5Test, ByteByByte) {
  const auto& ref = reference();
  for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < n; ++i) everyByte.push_back(i);
    EXPECT_EQ(digestInPieces(ref.data.data(), n, everyByte), ref.prefix[n]) << "length " << n;
  }
}

TEST_F(Md5Test, TestSuiteMessagesAndLongInput) {
  const auto& ref = reference();
  ASSERT_EQ(ref.texts.size(), 7u);
  for (const auto& [text, want] : ref.texts) {
    EXPECT_EQ(digestInPieces(text.data(), text.size(), {}), want) << text.size() << " bytes";
  }
  const std::vector<uint8_t> pattern = longPattern();
  EXPECT_EQ(digestInPieces(pattern.data(), pattern.size(), {}), ref.longInput);
  EXPECT_EQ(digestInPieces(pattern.data(), pattern.size(), {1, 70001, 70002, 150000}),
            ref.longInput);
}

// Final leaves the state as it was: a second final gives the same digest,
// and bytes added afterwards extend the same message.
TEST_F(Md5Test, FinalLeavesTheStateUsable) {
  const auto& ref = reference();
  Md5State state;
  md5Init(state);
  md5Update(state, ref.data.data(), 100);
  const Md5State before = state;
  EXPECT_EQ(finalHex(state), ref.prefix[100]);
  EXPECT_EQ(finalHex(state), ref.prefix[100]);
  EXPECT_EQ(std::memcmp(&before, &state, sizeof(state)), 0);
  md5Update(state, ref.data.data() + 100, 150);
  EXPECT_EQ(finalHex(state), ref.prefix[250]);
}

TEST_F(Md5Test, NullDataAndEmptyUpdatesChangeNothing) {
  const auto& ref = reference();
  Md5State state;
  md5Init(state);
  md5Update(state, ref.data.data(), 10);
  md5Update(state, nullptr, 5);
  md5Update(state, ref.data.data() + 10, 0);
  md5Update(state, nullptr, 0);
  md5Update(state, ref.data.data() + 10, 20);
  EXPECT_EQ(state.bitCount[0], 30u * 8);
  EXPECT_EQ(state.bitCount[1], 0u);
  EXPECT_EQ(finalHex(state), ref.prefix[30]);
}

// The bit count carries into its high word.
TEST_F(Md5Test, BitCountCarriesIntoTheHighWord) {
  Md5State state;
  md5Init(state);
  state.bitCount[0] = 0xFFFFFFF8u;  // 2^29 - 1 bytes so far, one short of a block boundary
  md5Update(state, "x", 1);
  EXPECT_EQ(state.bitCount[0], 0u);
  EXPECT_EQ(state.bitCount[1], 1u);
}

}  // namespace
