// AES against the FIPS 197 and RFC 3394 examples, `openssl enc` and the
// Python cryptography package (reference file), on the portable cipher and
// on the AES-instruction path. Where the processor lacks the instructions,
// the instruction path runs on a software model of them written here from
// the instruction descriptions in Intel's manual.
#include "base/aes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/aes_internal.h"
#include "codec_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A key with matching plain and cipher bytes, used both for the single published blocks and for
// longer ECB data. The key's length is the only record of the key size; bitsOf derives the bits
// from it.
struct CipherCase {
  Bytes key;
  Bytes plain;
  Bytes cipher;
};

// wrapped is 8 bytes longer than data, because RFC 3394 puts an integrity value in front.
struct WrapCase {
  Bytes kek;
  Bytes data;
  Bytes wrapped;
};

// unitTweak is the tweak before encryption. The tweak key turns it into the tweak of the first
// block, and later blocks take successive doublings of that.
struct XtsCase {
  Bytes dataKey;
  Bytes tweakKey;
  Bytes unitTweak;
  Bytes plain;
  Bytes cipher;
};

// The parsed reference file. cpuAes is the file's statement about the host processor, which
// AesProcessorTest compares with the library's own detection.
struct AesReference {
  bool cpuAes = false;
  bool loaded = false;
  std::vector<CipherCase> blocks;  // FIPS 197 appendix C
  std::vector<CipherCase> ecb;
  std::vector<WrapCase> wraps;
  // Each chain lists consecutive block tweaks, beginning with the starting tweak itself.
  std::vector<std::vector<Bytes>> tweakChains;
  std::vector<XtsCase> xts;
};

// Parses the file on the first call and keeps the result for the whole run, so the references
// handed to the tests stay valid. Records of an unknown kind are passed over; a known kind must
// have the fields indexed for it below.
const AesReference& reference() {
  static AesReference ref = [] {
    AesReference r;
    using codec_reference::hexBytes;
    for (const auto& rec : codec_reference::readRecords("aes_reference.txt")) {
      if (rec[0] == "cpu_aes") {
        // This record also serves as the sign that the file was found and read, hence the loaded
        // flag beside it.
        r.cpuAes = rec[1] == "1";
        r.loaded = true;
      } else if (rec[0] == "block" || rec[0] == "ecb") {
        (rec[0] == "block" ? r.blocks : r.ecb)
            .push_back({hexBytes(rec[1]), hexBytes(rec[2]), hexBytes(rec[3])});
      } else if (rec[0] == "wrap") {
        r.wraps.push_back({hexBytes(rec[1]), hexBytes(rec[2]), hexBytes(rec[3])});
      } else if (rec[0] == "tweaks") {
        std::vector<Bytes> chain;
        // Starts at 1 because field 0 is the record's kind. The chain may have any length here;
        // the test that uses it checks for 20.
        for (size_t i = 1; i < rec.size(); ++i) chain.push_back(hexBytes(rec[i]));
        r.tweakChains.push_back(chain);
      } else if (rec[0] == "xts") {
        r.xts.push_back({hexBytes(rec[1]), hexBytes(rec[2]), hexBytes(rec[3]), hexBytes(rec[4]),
                         hexBytes(rec[5])});
      }
    }
    return r;
  }();
  return ref;
}

// The exact counts keep a missing or shortened file from passing: the tests loop over these lists,
// and a loop over an empty list checks nothing. When cases are added to the reference file, the
// counts must follow.
void expectReferenceLoaded() {
  const auto& ref = reference();
  ASSERT_TRUE(ref.loaded) << "reference file missing";
  // One block for each key size, in the order 128, 192, 256. PublishedBlocks pairs them by
  // position with its list of round counts.
  ASSERT_EQ(ref.blocks.size(), 3u);
  ASSERT_EQ(ref.ecb.size(), 36u);
  ASSERT_EQ(ref.wraps.size(), 24u);
  ASSERT_EQ(ref.tweakChains.size(), 3u);
  ASSERT_EQ(ref.xts.size(), 20u);
}

// The tests compare hex strings instead of byte vectors, so a mismatch prints in the form in which
// test vectors are usually written.
std::string hex(const uint8_t* data, size_t size) { return codec_reference::toHex(data, size); }
std::string hex(const Bytes& data) { return hex(data.data(), data.size()); }

// 16, 24 and 32 bytes give 128, 192 and 256 bits.
uint32_t bitsOf(const Bytes& key) { return static_cast<uint32_t>(key.size() * 8); }

// Room for size bytes starting offset bytes past a 16-byte boundary; the
// bytes around them are filled with 0xEE and must stay so.
class PlacedBytes {
 public:
  // 64 spare bytes cover the alignment step (at most 15), the 16-byte front margin and the offset.
  // With the largest offset in kPlacements, 9, the data starts at 40 at the latest and at least 24
  // margin bytes remain behind it.
  PlacedBytes(size_t size, size_t offset) : storage_(size + 64, 0xEE), size_(size) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    // With a base address of 8 modulo 16 and offset 3 this gives 8 + 16 + 3 = 27, and 8 + 27 is 3
    // past a 16-byte boundary. The outer modulo turns 16 into 0 for a base that is already
    // aligned. The result fits this one allocation only: a copy's storage may lie at another
    // alignment.
    start_ = ((16 - base % 16) % 16) + 16 + offset;
  }
  uint8_t* data() { return storage_.data() + start_; }
  Bytes bytes() const {
    return Bytes(storage_.begin() + start_, storage_.begin() + start_ + size_);
  }
  // Copies from.size() bytes, so from must not be longer than the size given at construction.
  void fill(const Bytes& from) { std::memcpy(data(), from.data(), from.size()); }
  // Looks at both sides of the data, so a cipher that writes before its output is noticed as well
  // as one that runs past the end.
  bool marginsIntact() const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      if ((i < start_ || i >= start_ + size_) && storage_[i] != 0xEE) return false;
    }
    return true;
  }

 private:
  Bytes storage_;
  size_t size_;
  size_t start_;
};

// Offsets are counted from a 16-byte boundary. With inPlace set, runPlaced goes by inputOffset
// alone.
struct Placement {
  size_t inputOffset;
  size_t outputOffset;
  bool inPlace;
};

// In order: both buffers aligned, only the input off, only the output off, both off by different
// amounts, then one shared buffer aligned and one off. Code that uses an aligned load or store on
// caller data fails on one of these.
const Placement kPlacements[] = {
    {0, 0, false}, {1, 0, false}, {0, 4, false}, {3, 9, false}, {0, 0, true}, {5, 5, true},
};

std::string describe(const Placement& p) {
  return p.inPlace ? "in place at " + std::to_string(p.inputOffset)
                   : "input at " + std::to_string(p.inputOffset) + ", output at " +
                         std::to_string(p.outputOffset);
}

// Runs fn(output, input) with the input placed as told; returns the output.
template <class Fn>
Bytes runPlaced(const Placement& place, const Bytes& input, size_t outputSize, Fn fn) {
  PlacedBytes in(input.size(), place.inputOffset);
  in.fill(input);
  // In place, the one buffer has the size of the input and outputSize is not used, so this suits
  // only operations that keep the length, as ECB and XTS do.
  if (place.inPlace) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns bytes.
    EXPECT_TRUE(fn(in.data(), in.data()));
    EXPECT_TRUE(in.marginsIntact());
    return in.bytes();
  }
  PlacedBytes out(outputSize, place.outputOffset);
  EXPECT_TRUE(fn(out.data(), in.data()));
  EXPECT_TRUE(out.marginsIntact());
  EXPECT_EQ(in.bytes(), input) << "input changed";
  return out.bytes();
}

// The parameter of the AesCipherTest suite: whether its keys must run on the portable code or on
// the processor's AES instructions.
enum class CipherPath { Portable, Instructions };

// Runs the same checks once for each cipher path. The override is shared by the whole process and
// an AesKey takes its path when it is constructed, so SetUp has to choose the path before a test
// builds its first key. Test bodies therefore create their keys themselves and keep none in the
// fixture.
class AesCipherTest : public ::testing::TestWithParam<CipherPath> {
 protected:
  void SetUp() override {
    expectReferenceLoaded();
    if (GetParam() == CipherPath::Portable) {
      // 0 forces the portable cipher; -1 gives the decision back to the processor check.
      setAesInstructionsOverride(0);
      ASSERT_EQ(hasAesInstructions(), 0);
    } else {
      setAesInstructionsOverride(-1);
      // Skipping in SetUp also keeps the test body from running. A skip here does not leave the
      // instruction code unchecked, since AesInstructionPath drives it without AesKey.
      if (!hasAesInstructions()) {
        GTEST_SKIP() << "the processor has no AES instructions; "
                        "AesInstructionPath checks the instruction path on a model";
      }
    }
  }
  // gtest calls this after a failed or skipped test too, so a forced portable path does not carry
  // over into the next test.
  void TearDown() override { setAesInstructionsOverride(-1); }

  // An exact expectation, not a hope: SetUp has already skipped the Instructions case on a
  // processor without them, so hardware() must equal this in each test that runs.
  bool wantHardware() const { return GetParam() == CipherPath::Instructions; }
};

TEST_P(AesCipherTest, PublishedBlocks) {
  // The rounds are the key's 32-bit words plus 6: 4 + 6, 6 + 6 and 8 + 6.
  const int32_t wantRounds[] = {10, 12, 14};  // FIPS 197 figure 4
  int i = 0;
  for (const CipherCase& c : reference().blocks) {
    SCOPED_TRACE(std::to_string(c.key.size() * 8) + "-bit key");
    const AesKey encrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Encrypt);
    const AesKey decrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Decrypt);
    ASSERT_TRUE(encrypt.usable());
    ASSERT_TRUE(decrypt.usable());
    EXPECT_EQ(encrypt.rounds(), wantRounds[i]);
    EXPECT_EQ(decrypt.rounds(), wantRounds[i]);
    ++i;
    EXPECT_EQ(encrypt.hardware(), wantHardware());
    // The instruction code reads round keys through __m128i pointers, which require 16-byte
    // alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(encrypt.roundKeys()) % 16, 0u);
    uint8_t block[16];
    ASSERT_TRUE(encrypt.processBlock(block, c.plain.data()));
    EXPECT_EQ(hex(block, 16), hex(c.cipher));
    // Decrypts within the same buffer, so this also checks that input and output may be one block.
    ASSERT_TRUE(decrypt.processBlock(block, block));
    EXPECT_EQ(hex(block, 16), hex(c.plain));
  }
}

// Decryption starts from the reference cipher text and not from the bytes just produced, so an
// error made alike in both directions cannot cancel out. 36 cases at 6 placements in 2 directions
// make 432 runs per path.
TEST_P(AesCipherTest, EcbMatchesOpenssl) {
  for (const CipherCase& c : reference().ecb) {
    const AesKey encrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Encrypt);
    const AesKey decrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Decrypt);
    for (const Placement& place : kPlacements) {
      SCOPED_TRACE(std::to_string(c.key.size() * 8) + "-bit key, " +
                   std::to_string(c.plain.size()) + " bytes, " + describe(place));
      const Bytes cipher =
          runPlaced(place, c.plain, c.plain.size(), [&](uint8_t* out, uint8_t* in) {
            return aesEcbEncrypt(encrypt, out, in, c.plain.size());
          });
      // ASSERT ends the test at the first mismatch; a broken cipher would otherwise repeat it for
      // each placement and case.
      ASSERT_EQ(hex(cipher), hex(c.cipher));
      const Bytes plain =
          runPlaced(place, c.cipher, c.cipher.size(), [&](uint8_t* out, uint8_t* in) {
            return aesEcbDecrypt(decrypt, out, in, c.cipher.size());
          });
      ASSERT_EQ(hex(plain), hex(c.plain));
    }
  }
}

// Checks that a refused call returns false and writes nothing. The longest length that succeeds is
// 16 bytes, so the reference case serves only as a source of keys and buffers.
TEST_P(AesCipherTest, EcbRefusals) {
  const CipherCase& c = reference().ecb.back();
  const AesKey encrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Encrypt);
  const AesKey decrypt(c.key.data(), c.key.size(), bitsOf(c.key), AesDirection::Decrypt);
  // 100 bits is no AES key size, so this key is built but unusable, and the calls below must
  // refuse it instead of running on an empty schedule.
  const AesKey unusable(c.key.data(), c.key.size(), 100, AesDirection::Encrypt);
  enum class Buffers { Both, NoInput, NoOutput, Neither };
  struct Case {
    const char* what;
    // Held by reference, so the keys above must outlive the table.
    const AesKey& key;
    bool decrypting;
    size_t length;
    Buffers buffers;
    bool succeeds;
  };
  // 520 bytes are 32 whole blocks and 8 more, so the length has to be checked before the first
  // block is written. Zero bytes is a success, even without buffers, but does not excuse a misfit
  // between key direction and call, as no such row is listed as succeeding.
  const Case cases[] = {
      {"15 bytes", encrypt, false, 15, Buffers::Both, false},
      {"17 bytes", encrypt, false, 17, Buffers::Both, false},
      {"520 bytes", decrypt, true, 520, Buffers::Both, false},
      {"no input", encrypt, false, 16, Buffers::NoInput, false},
      {"no output", decrypt, true, 16, Buffers::NoOutput, false},
      {"decryption key to encrypt", decrypt, false, 16, Buffers::Both, false},
      {"encryption key to decrypt", encrypt, true, 16, Buffers::Both, false},
      {"unusable key", unusable, false, 16, Buffers::Both, false},
      {"0 bytes", encrypt, false, 0, Buffers::Both, true},
      {"0 bytes, no buffers", decrypt, true, 0, Buffers::Neither, true},
      {"16 bytes", encrypt, false, 16, Buffers::Both, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes output(c.plain.size(), 0xEE);
    const Bytes untouched = output;
    // Each flag names the missing buffer, so NoOutput still passes an input and NoInput still
    // passes an output.
    const bool withInput = k.buffers == Buffers::Both || k.buffers == Buffers::NoOutput;
    const bool withOutput = k.buffers == Buffers::Both || k.buffers == Buffers::NoInput;
    const void* in = withInput ? c.plain.data() : nullptr;
    void* out = withOutput ? output.data() : nullptr;
    const bool ok = k.decrypting ? aesEcbDecrypt(k.key, out, in, k.length)
                                 : aesEcbEncrypt(k.key, out, in, k.length);
    EXPECT_EQ(ok, k.succeeds);
    // The output must be unchanged after a refusal and after an empty request. The one successful
    // 16-byte call is left out because it does write; its bytes are covered by EcbMatchesOpenssl.
    if (!ok || k.length == 0) {
      EXPECT_EQ(output, untouched) << "written on failure";
    }
  }
  EXPECT_FALSE(unusable.usable());
  // The single-block call has its own checks, apart from those of the ECB functions: an unusable
  // key, then a missing output, then a missing input.
  uint8_t block[16] = {};
  EXPECT_FALSE(unusable.processBlock(block, block));
  EXPECT_FALSE(encrypt.processBlock(nullptr, block));
  EXPECT_FALSE(encrypt.processBlock(block, nullptr));
}

// The key must be at least as long as the size asked for; a longer one
// gives the key of its first bytes.
TEST_P(AesCipherTest, KeySizes) {
  uint8_t material[64];
  // 7 is odd, so the 64 values differ from one another. A key built from the wrong bytes of the
  // material therefore cannot match by chance of a repeated pattern.
  for (int i = 0; i < 64; ++i) material[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
  struct Case {
    uint32_t bits;
    size_t length;
    int32_t rounds;  // 0: unusable
  };
  // The first five rows are usable, two of them with more material than needed. The next four are
  // short by one byte or more, and the rest ask for sizes that AES lacks; 160 and 224 have a whole
  // number of words but are refused all the same.
  const Case cases[] = {
      {128, 16, 10}, {192, 24, 12}, {256, 32, 14}, {128, 64, 10}, {192, 40, 12},
      {128, 15, 0},  {192, 23, 0},  {256, 31, 0},  {256, 16, 0},  {64, 8, 0},
      {0, 32, 0},    {512, 64, 0},  {160, 20, 0},  {224, 28, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.bits) + " bits from " + std::to_string(k.length) + " bytes");
    for (AesDirection direction : {AesDirection::Encrypt, AesDirection::Decrypt}) {
      const AesKey key(material, k.length, k.bits, direction);
      EXPECT_EQ(key.rounds(), k.rounds);
      EXPECT_EQ(key.usable(), k.rounds != 0);
      // An unusable key has nothing more to compare; its round count of 0 was checked above.
      if (!key.usable()) continue;
      // Built from exactly the bytes the size calls for, 24 for the row with 192 bits from 40
      // bytes. If the longer material influenced the schedule, the two outputs below would differ.
      const AesKey exact(material, k.bits / 8, k.bits, direction);
      // Both blocks start with the same contents, so only the keys can make them differ.
      uint8_t viaLonger[16] = {1, 2, 3}, viaExact[16] = {1, 2, 3};
      ASSERT_TRUE(key.processBlock(viaLonger, viaLonger));
      ASSERT_TRUE(exact.processBlock(viaExact, viaExact));
      EXPECT_EQ(hex(viaLonger, 16), hex(viaExact, 16));
    }
  }
  EXPECT_FALSE(AesKey(nullptr, 16, 128, AesDirection::Encrypt).usable());
}

TEST_P(AesCipherTest, KeyWrapMatchesReference) {
  for (const WrapCase& c : reference().wraps) {
    SCOPED_TRACE(std::to_string(c.kek.size() * 8) + "-bit KEK, " + std::to_string(c.data.size()) +
                 " bytes");
    // The output must be exactly 8 bytes longer than the data; KeyWrapRefusals checks that other
    // sizes are turned down.
    Bytes wrapped(c.data.size() + 8, 0xEE);
    ASSERT_TRUE(aesKeyWrap(c.kek.data(), c.kek.size(), c.data.data(), c.data.size(), wrapped.data(),
                           wrapped.size()));
    EXPECT_EQ(hex(wrapped), hex(c.wrapped));
    // In place: the data at the start of a buffer that takes the result.
    Bytes inPlace = c.data;
    inPlace.resize(c.data.size() + 8);
    // The integrity value takes the first 8 bytes of the result, so the key data has to move up by
    // 8 within the shared buffer. An implementation that wrote front to back before saving its
    // input would fail here.
    ASSERT_TRUE(aesKeyWrap(c.kek.data(), c.kek.size(), inPlace.data(), c.data.size(),
                           inPlace.data(), inPlace.size()));
    EXPECT_EQ(hex(inPlace), hex(c.wrapped));

    Bytes unwrapped(c.data.size(), 0xEE);
    ASSERT_TRUE(aesKeyUnwrap(c.kek.data(), c.kek.size(), c.wrapped.data(), c.wrapped.size(),
                             unwrapped.data(), unwrapped.size()));
    EXPECT_EQ(hex(unwrapped), hex(c.data));
    Bytes unwrapInPlace = c.wrapped;
    // Here the data moves down by 8 bytes instead. The result takes the front of the buffer, and
    // the last 8 bytes are left over and not compared.
    ASSERT_TRUE(aesKeyUnwrap(c.kek.data(), c.kek.size(), unwrapInPlace.data(), c.wrapped.size(),
                             unwrapInPlace.data(), c.data.size()));
    EXPECT_EQ(hex(unwrapInPlace.data(), c.data.size()), hex(c.data));
  }
}

// Any changed byte of the wrapped key, or the wrong KEK, fails the integrity
// check, and the output is cleared.
TEST_P(AesCipherTest, KeyUnwrapDetectsChanges) {
  for (const WrapCase& c : reference().wraps) {
    // Each case costs one unwrap per wrapped byte, so the work grows with the square of the size;
    // cases above 64 bytes are left to KeyWrapMatchesReference.
    if (c.data.size() > 64) continue;
    SCOPED_TRACE(std::to_string(c.kek.size() * 8) + "-bit KEK, " + std::to_string(c.data.size()) +
                 " bytes");
    const Bytes zeros(c.data.size(), 0);
    // The loop starts at the integrity value in bytes 0 to 7 and goes on through the wrapped data,
    // so damage in either must be noticed.
    for (size_t i = 0; i < c.wrapped.size(); ++i) {
      Bytes changed = c.wrapped;
      // The flipped bit moves with the position: bit 0 in byte 0, bit 1 in byte 9. Over the loop
      // each of the eight bit positions is tried.
      changed[i] ^= static_cast<uint8_t>(1u << (i % 8));
      // Filled with 0xEE first, so the zeros expected below can only come from the unwrap clearing
      // its output.
      Bytes output(c.data.size(), 0xEE);
      EXPECT_FALSE(aesKeyUnwrap(c.kek.data(), c.kek.size(), changed.data(), changed.size(),
                                output.data(), output.size()))
          << "byte " << i;
      EXPECT_EQ(output, zeros) << "byte " << i;
    }
    // The wrapped bytes are intact this time; a single changed bit in the KEK must be enough to
    // fail the check.
    Bytes otherKek = c.kek;
    otherKek.back() ^= 0x01;
    Bytes output(c.data.size(), 0xEE);
    EXPECT_FALSE(aesKeyUnwrap(otherKek.data(), otherKek.size(), c.wrapped.data(), c.wrapped.size(),
                              output.data(), output.size()));
    EXPECT_EQ(output, zeros);
  }
}

TEST_P(AesCipherTest, KeyWrapRefusals) {
  // The index depends on the order of the records in the reference file. The two size checks below
  // stop the test if that order changes, since the table rows are written for these lengths.
  const WrapCase& c = reference().wraps[3];  // 192-bit KEK, 24 bytes of key data
  ASSERT_EQ(c.kek.size(), 24u);
  ASSERT_EQ(c.data.size(), 24u);
  Bytes longKek = c.kek;
  // The first 24 bytes remain the real KEK and 0x11 fills the rest. The rows can thus ask for KEK
  // lengths from 0 to 40 and stay inside this buffer.
  longKek.resize(40, 0x11);
  struct Case {
    const char* what;
    size_t kekLength;
    size_t dataLength;
    size_t outputLength;
    bool succeeds;
  };
  // Columns are KEK length, data length, output length and success. Wrapping accepts a KEK of 16,
  // 24 or 32 bytes, at least 16 bytes of data in multiples of 8, and an output of exactly the
  // data's size plus 8. So 24 bytes go with 32, while 31 and 40 are refused.
  const Case wrapCases[] = {
      {"one block", 24, 8, 16, false},         {"no data", 24, 0, 8, false},
      {"12 bytes", 24, 12, 20, false},         {"20 bytes", 24, 20, 28, false},
      {"output too short", 24, 24, 31, false}, {"output too long", 24, 24, 40, false},
      {"20-byte KEK", 20, 24, 32, false},      {"8-byte KEK", 8, 24, 32, false},
      {"40-byte KEK", 40, 24, 32, false},      {"0-byte KEK", 0, 24, 32, false},
      {"two blocks", 24, 16, 24, true},        {"three blocks", 24, 24, 32, true},
  };
  for (const Case& k : wrapCases) {
    SCOPED_TRACE(std::string("wrap, ") + k.what);
    Bytes output(40, 0xEE);
    const Bytes untouched = output;
    EXPECT_EQ(aesKeyWrap(longKek.data(), k.kekLength, c.data.data(), k.dataLength, output.data(),
                         k.outputLength),
              k.succeeds);
    // A successful wrap is judged by its return value alone here; its bytes are compared in
    // KeyWrapMatchesReference.
    if (!k.succeeds) {
      EXPECT_EQ(output, untouched);
    }
  }
  // The second column is now the wrapped length, and the output must be exactly 8 bytes shorter,
  // as in 32 and 24. The 16-byte KEK row is a different kind of failure: the lengths are valid,
  // but the first 16 bytes of the KEK form another key, so the integrity check fails.
  const Case unwrapCases[] = {
      {"one block of data", 24, 16, 8, false}, {"no data", 24, 8, 0, false},
      {"28 bytes", 24, 28, 20, false},         {"output too short", 24, 32, 23, false},
      {"output too long", 24, 32, 32, false},  {"16-byte KEK of the other size", 16, 32, 24, false},
      {"20-byte KEK", 20, 32, 24, false},      {"three blocks", 24, 32, 24, true},
  };
  for (const Case& k : unwrapCases) {
    SCOPED_TRACE(std::string("unwrap, ") + k.what);
    Bytes output(40, 0xEE);
    const Bytes untouched = output;
    const bool ok = aesKeyUnwrap(longKek.data(), k.kekLength, c.wrapped.data(), k.dataLength,
                                 output.data(), k.outputLength);
    EXPECT_EQ(ok, k.succeeds);
    if (ok) {
      // With a KEK length of 24 the padding in longKek is not used, so the original data must come
      // back.
      EXPECT_EQ(hex(output.data(), 24), hex(c.data));
    }
    // Refused shapes leave the output alone; a failed check clears it.
    if (!ok && k.kekLength != 16) {
      EXPECT_EQ(output, untouched);
    }
    // Only the row with the 16-byte KEK gets as far as the integrity check, which is why the KEK
    // length tells the two kinds of failure apart.
    if (!ok && k.kekLength == 16) {
      // Just the 24 bytes named as output length are looked at; the array itself is 40 bytes long.
      EXPECT_EQ(Bytes(output.begin(), output.begin() + 24), Bytes(24, 0));
    }
  }
  // The lengths are valid in these six calls, so the missing pointer is the only reason to refuse:
  // KEK, input and output in turn, for wrapping and then unwrapping.
  uint8_t buffer[40] = {};
  EXPECT_FALSE(aesKeyWrap(nullptr, 24, c.data.data(), 24, buffer, 32));
  EXPECT_FALSE(aesKeyWrap(c.kek.data(), 24, nullptr, 24, buffer, 32));
  EXPECT_FALSE(aesKeyWrap(c.kek.data(), 24, c.data.data(), 24, nullptr, 32));
  EXPECT_FALSE(aesKeyUnwrap(nullptr, 24, c.wrapped.data(), 32, buffer, 24));
  EXPECT_FALSE(aesKeyUnwrap(c.kek.data(), 24, nullptr, 32, buffer, 24));
  EXPECT_FALSE(aesKeyUnwrap(c.kek.data(), 24, c.wrapped.data(), 32, nullptr, 24));
}

TEST_P(AesCipherTest, XtsMatchesReference) {
  for (const XtsCase& c : reference().xts) {
    const AesKey dataEncrypt(c.dataKey.data(), c.dataKey.size(), bitsOf(c.dataKey),
                             AesDirection::Encrypt);
    const AesKey dataDecrypt(c.dataKey.data(), c.dataKey.size(), bitsOf(c.dataKey),
                             AesDirection::Decrypt);
    // The tweak key is an encryption key in both directions, because XTS encrypts the unit tweak
    // for decryption as well. Only the data key changes direction.
    const AesKey tweak(c.tweakKey.data(), c.tweakKey.size(), bitsOf(c.tweakKey),
                       AesDirection::Encrypt);
    // Makes sure that the intended path is the one being compared; both paths give the same bytes,
    // so the results alone would not show a wrong choice.
    ASSERT_EQ(dataEncrypt.hardware(), wantHardware());
    for (const Placement& place : kPlacements) {
      SCOPED_TRACE(std::to_string(c.dataKey.size() * 8) + "-bit keys, " +
                   std::to_string(c.plain.size()) + " bytes, " + describe(place));
      const Bytes cipher =
          runPlaced(place, c.plain, c.plain.size(), [&](uint8_t* out, uint8_t* in) {
            return aesXtsEncrypt(dataEncrypt, tweak, c.unitTweak.data(), out, in, c.plain.size());
          });
      ASSERT_EQ(hex(cipher), hex(c.cipher));
      const Bytes plain =
          runPlaced(place, c.cipher, c.cipher.size(), [&](uint8_t* out, uint8_t* in) {
            return aesXtsDecrypt(dataDecrypt, tweak, c.unitTweak.data(), out, in, c.cipher.size());
          });
      ASSERT_EQ(hex(plain), hex(c.plain));
    }
  }
}

TEST_P(AesCipherTest, XtsRefusals) {
  const XtsCase& c = reference().xts.back();
  const uint32_t bits = bitsOf(c.dataKey);
  const AesKey dataEncrypt(c.dataKey.data(), c.dataKey.size(), bits, AesDirection::Encrypt);
  const AesKey dataDecrypt(c.dataKey.data(), c.dataKey.size(), bits, AesDirection::Decrypt);
  const AesKey tweak(c.tweakKey.data(), c.tweakKey.size(), bits, AesDirection::Encrypt);
  // A usable key in the wrong direction. It has the right size, so only a check of the direction
  // can turn it down.
  const AesKey tweakDecrypt(c.tweakKey.data(), c.tweakKey.size(), bits, AesDirection::Decrypt);
  // 8 bytes are too few for any AES key size, so this key is unusable whatever bits is.
  const AesKey unusable(c.tweakKey.data(), 8, bits, AesDirection::Encrypt);
  struct Case {
    const char* what;
    bool decrypting;
    const AesKey& dataKey;
    const AesKey& tweakKey;
    bool withTweak;
    bool withBuffers;
    size_t length;
    bool succeeds;
  };
  // Columns follow the struct: direction, data key, tweak key, tweak given, buffers given, length,
  // success. 24 bytes, one block and a half, is refused: these functions take whole blocks only,
  // without the ciphertext stealing that XTS defines for a partial last block. Zero bytes
  // succeeds, as it does for ECB.
  const Case cases[] = {
      {"8 bytes", false, dataEncrypt, tweak, true, true, 8, false},
      {"24 bytes", true, dataDecrypt, tweak, true, true, 24, false},
      {"tweak key in decryption form", false, dataEncrypt, tweakDecrypt, true, true, 32, false},
      {"tweak key in decryption form, decrypting", true, dataDecrypt, tweakDecrypt, true, true, 32,
       false},
      {"decryption key to encrypt", false, dataDecrypt, tweak, true, true, 32, false},
      {"encryption key to decrypt", true, dataEncrypt, tweak, true, true, 32, false},
      {"unusable data key", false, unusable, tweak, true, true, 32, false},
      {"unusable tweak key", true, dataDecrypt, unusable, true, true, 32, false},
      {"no tweak", false, dataEncrypt, tweak, false, true, 32, false},
      {"no buffers", true, dataDecrypt, tweak, true, false, 32, false},
      {"0 bytes", false, dataEncrypt, tweak, true, true, 0, true},
      {"32 bytes", true, dataDecrypt, tweak, true, true, 32, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes output(c.plain.size(), 0xEE);
    const Bytes untouched = output;
    const uint8_t* unitTweak = k.withTweak ? c.unitTweak.data() : nullptr;
    void* out = k.withBuffers ? output.data() : nullptr;
    // The plain bytes are the input in both directions. That is enough here, since no output value
    // is compared, only whether the output was left alone.
    const void* in = k.withBuffers ? c.plain.data() : nullptr;
    const bool ok = k.decrypting
                        ? aesXtsDecrypt(k.dataKey, k.tweakKey, unitTweak, out, in, k.length)
                        : aesXtsEncrypt(k.dataKey, k.tweakKey, unitTweak, out, in, k.length);
    EXPECT_EQ(ok, k.succeeds);
    if (!ok || k.length == 0) {
      EXPECT_EQ(output, untouched);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CipherPaths, AesCipherTest,
                         ::testing::Values(CipherPath::Portable, CipherPath::Instructions),
                         [](const auto& info) {
                           // The returned text becomes the last part of the test's name, where
                           // gtest accepts only letters, digits and underscores.
                           return info.param == CipherPath::Portable ? "Portable" : "Instructions";
                         });

// A data key on one path and a tweak key on the other give the same units.
TEST(AesMixedPathsTest, XtsWithKeysOfBothPaths) {
  expectReferenceLoaded();
  // Must come before the question in the next line, because with the portable path forced
  // hasAesInstructions() answers 0 even on a processor that has them.
  setAesInstructionsOverride(-1);
  if (!hasAesInstructions()) GTEST_SKIP() << "the processor has no AES instructions";
  for (const XtsCase& c : reference().xts) {
    const uint32_t bits = bitsOf(c.dataKey);
    for (bool dataOnInstructions : {false, true}) {
      // The override counts at the moment a key is constructed, so changing it between the two
      // constructors puts the keys on different paths. The loop then tries both ways round.
      setAesInstructionsOverride(dataOnInstructions ? -1 : 0);
      const AesKey dataKey(c.dataKey.data(), c.dataKey.size(), bits, AesDirection::Encrypt);
      setAesInstructionsOverride(dataOnInstructions ? 0 : -1);
      const AesKey tweakKey(c.tweakKey.data(), c.tweakKey.size(), bits, AesDirection::Encrypt);
      // Without this check the test could pass with both keys on one path and prove nothing about
      // mixing.
      ASSERT_NE(dataKey.hardware(), tweakKey.hardware());
      Bytes cipher(c.plain.size());
      ASSERT_TRUE(aesXtsEncrypt(dataKey, tweakKey, c.unitTweak.data(), cipher.data(),
                                c.plain.data(), c.plain.size()));
      EXPECT_EQ(hex(cipher), hex(c.cipher)) << "data key on instructions " << dataOnInstructions;
    }
  }
  setAesInstructionsOverride(-1);
}

TEST(AesXtsTweaksTest, ChainsMatchPython) {
  expectReferenceLoaded();
  for (const auto& chain : reference().tweakChains) {
    SCOPED_TRACE("first " + hex(chain[0]));
    ASSERT_EQ(chain.size(), 20u);
    uint8_t tweaks[20][16];
    // The first output is the starting tweak itself, unchanged, and each later one is the doubling
    // of the one before it. That is why the comparison below begins at index 0.
    aesXtsTweaks(chain[0].data(), tweaks, 20);
    for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(hex(tweaks[i], 16), hex(chain[i])) << i;
    // Starting from the chain's own first entry.
    aesXtsTweaks(tweaks[5], tweaks + 5, 3);
    // The second call reads entry 5 and writes entries 5 to 7 over it. Entry 7 is two doublings on
    // and must be what it was, so the function may not lose its input when it writes the first
    // output.
    EXPECT_EQ(hex(tweaks[7], 16), hex(chain[7]));
  }
}

TEST(AesProcessorTest, AnswerMatchesTheHost) {
  expectReferenceLoaded();
  setAesInstructionsOverride(-1);
  // Compares the library's processor check with what the reference file recorded, so the file must
  // come from the machine that runs the test.
  EXPECT_EQ(hasAesInstructions(), reference().cpuAes ? 1 : 0)
      << "/proc/cpuinfo says aes=" << reference().cpuAes;
  setAesInstructionsOverride(0);
  const uint8_t key[16] = {};
  // The override has to reach newly built keys on any processor. After it is lifted, the last line
  // expects them to follow the processor again.
  EXPECT_FALSE(AesKey(key, 16, 128, AesDirection::Encrypt).hardware());
  setAesInstructionsOverride(-1);
  EXPECT_EQ(AesKey(key, 16, 128, AesDirection::Encrypt).hardware(), reference().cpuAes);
}

// A model of AESENC, AESENCLAST, AESDEC and AESDECLAST after the operation
// descriptions of the Intel 64 and IA-32 Architectures Software Developer's
// Manual: byte i of a register is row i % 4, column i / 4 of the state. The
// S-box comes from its definition in FIPS 197 section 5.1.1 (the inverse by
// search, then the affine map bit by bit).
#define SV_MODEL_FUNCTION __attribute__((target("sse2")))

// Stands in for AesInstructions as the Isa argument of the instruction-path templates, so their
// block order, tweak handling and tail code can run where AES instructions are lacking. It is
// written for clarity, not speed, and shares no tables with the cipher under test, so a wrong
// table there cannot hide here.
struct AesInstructionModel {
  struct State {
    uint8_t b[16];
  };
  struct Boxes {
    uint8_t forward[256];
    uint8_t inverse[256];
  };

  // Multiplies in the AES field: a is doubled at each step and added, by exclusive or, for each
  // set bit of b. When doubling pushes out the top bit, 0x1B is folded back in. For 0x80 times 3
  // the product starts as 0x80, a becomes 0x1B, and the result is 0x9B.
  static uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
      if (b & 1) product ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
      b >>= 1;
    }
    return product;
  }
  // Built once, on first use, since the search for inverses takes up to 255 multiplications for
  // each of 256 values.
  static const Boxes& boxes() {
    static const Boxes made = [] {
      Boxes t{};
      for (int v = 0; v < 256; ++v) {
        int inverse = 0;
        // Zero has no inverse and AES uses 0 for it; the v != 0 condition skips the search and
        // leaves that 0. For other values exactly one c matches, so running on after the match
        // changes nothing.
        for (int c = 1; c < 256 && v != 0; ++c) {
          if (multiply(static_cast<uint8_t>(v), static_cast<uint8_t>(c)) == 1) inverse = c;
        }
        int s = 0;
        for (int i = 0; i < 8; ++i) {
          // Output bit i combines bits i, i+4, i+5, i+6 and i+7 (modulo 8) of the inverse with bit
          // i of 0x63; the mask in the next statement drops the other shifted bits. For v = 1 the
          // inverse is 1, which sets bits 0 to 4, or 0x1F, and 0x1F ^ 0x63 is 0x7C.
          const int bit = (inverse >> i) ^ (inverse >> ((i + 4) % 8)) ^ (inverse >> ((i + 5) % 8)) ^
                          (inverse >> ((i + 6) % 8)) ^ (inverse >> ((i + 7) % 8)) ^ (0x63 >> i);
          s |= (bit & 1) << i;
        }
        t.forward[v] = static_cast<uint8_t>(s);
        // The forward box is a permutation, so this fills each entry of the inverse box exactly
        // once.
        t.inverse[s] = static_cast<uint8_t>(v);
      }
      return t;
    }();
    return made;
  }
  SV_MODEL_FUNCTION static State get(__m128i x) {
    State s;
    // The unaligned store is needed because State is a plain byte array with no alignment of its
    // own; put loads it back the same way.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.b), x);
    return s;
  }
  SV_MODEL_FUNCTION static __m128i put(const State& s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b));
  }
  static State shiftRows(const State& in, bool inverse) {
    State out;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Row r moves by r columns, to the left when encrypting and back when decrypting; the + 4
        // keeps the left side of the modulo from going negative. Encrypting, row 1 of column 3
        // comes from column 0, so out.b[13] takes in.b[1]; decrypting, out.b[1] takes in.b[13].
        const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
        out.b[r + 4 * c] = in.b[r + 4 * from];
      }
    }
    return out;
  }
  static void subBytes(State& s, bool inverse) {
    for (uint8_t& b : s.b) b = inverse ? boxes().inverse[b] : boxes().forward[b];
  }
  // Each row of the matrix is the row above rotated by one place, so the first row is enough and
  // the index (k - r + 4) % 4 finds the factor. For row 1 when encrypting, the factors come out as
  // 1, 2, 3, 1.
  static void mixColumns(State& s, bool inverse) {
    static const uint8_t kForward[4] = {2, 3, 1, 1};
    static const uint8_t kInverse[4] = {14, 11, 13, 9};
    const uint8_t* row = inverse ? kInverse : kForward;
    for (int c = 0; c < 4; ++c) {
      uint8_t a[4];
      // The column is copied first because its four bytes are overwritten while the later rows
      // still need the old values.
      std::memcpy(a, s.b + 4 * c, 4);
      for (int r = 0; r < 4; ++r) {
        uint8_t v = 0;
        for (int k = 0; k < 4; ++k) v ^= multiply(row[(k - r + 4) % 4], a[k]);
        s.b[4 * c + r] = v;
      }
    }
  }
  // One AES round as a single instruction performs it, with the round key added last. Moving bytes
  // and substituting them can be done in either order, so one sequence serves both directions.
  // When decrypting, the columns are mixed before the key is added, so the middle round keys must
  // already have gone through the inverse mixing; a schedule expanded for Decrypt is therefore
  // required.
  SV_MODEL_FUNCTION static __m128i round(__m128i state, __m128i roundKey, bool inverse, bool last) {
    State s = shiftRows(get(state), inverse);
    subBytes(s, inverse);
    if (!last) mixColumns(s, inverse);
    return _mm_xor_si128(put(s), roundKey);
  }
  // The four functions below differ only in their two flags: the direction, and whether this is
  // the final round, which leaves out the column mixing.
  SV_MODEL_FUNCTION static __m128i aesenc(__m128i s, __m128i k) {
    return round(s, k, false, false);
  }
  SV_MODEL_FUNCTION static __m128i aesenclast(__m128i s, __m128i k) {
    return round(s, k, false, true);
  }
  SV_MODEL_FUNCTION static __m128i aesdec(__m128i s, __m128i k) { return round(s, k, true, false); }
  SV_MODEL_FUNCTION static __m128i aesdeclast(__m128i s, __m128i k) {
    return round(s, k, true, true);
  }
};

// The instruction-path templates over one instruction set.
struct InstructionSet {
  const char* name;
  // Plain function pointers let one test body loop over the model and the processor. The
  // decrypting flag must agree with the direction for which roundKeys was expanded.
  void (*block)(const uint32_t* roundKeys, int32_t rounds, bool decrypting, uint8_t* out,
                const uint8_t* in);
  void (*ecb)(const uint32_t* roundKeys, int32_t rounds, bool decrypting, uint8_t* out,
              const uint8_t* in, size_t length);
  // firstTweak is already encrypted with the tweak key, unlike the unit tweak that aesXtsEncrypt
  // and aesXtsDecrypt take.
  void (*xts)(const uint32_t* roundKeys, int32_t rounds, bool decrypting, const uint8_t* firstTweak,
              uint8_t* out, const uint8_t* in, size_t length);
};

template <class Isa>
SV_AES_FUNCTION void blockWith(const uint32_t* roundKeys, int32_t rounds, bool decrypting,
                               uint8_t* out, const uint8_t* in) {
  // The cast requires roundKeys to be aligned to 16 bytes, which InstructionSchedule provides. The
  // data needs no alignment, since it goes through unaligned loads and stores.
  const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
  // The input is read completely before the output is written, so out may be the same block as in.
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   decrypting ? aesBlockWith<Isa, AesDirection::Decrypt>(keys, rounds, b)
                              : aesBlockWith<Isa, AesDirection::Encrypt>(keys, rounds, b));
}

template <class Isa>
SV_AES_FUNCTION void ecbWith(const uint32_t* roundKeys, int32_t rounds, bool decrypting,
                             uint8_t* out, const uint8_t* in, size_t length) {
  // The direction is a template argument in the code under test, so the runtime flag has to choose
  // between two instantiations.
  if (decrypting) {
    aesEcbWith<Isa, AesDirection::Decrypt>(roundKeys, rounds, out, in, length);
  } else {
    aesEcbWith<Isa, AesDirection::Encrypt>(roundKeys, rounds, out, in, length);
  }
}

template <class Isa>
void xtsWith(const uint32_t* roundKeys, int32_t rounds, bool decrypting, const uint8_t* firstTweak,
             uint8_t* out, const uint8_t* in, size_t length) {
  if (decrypting) {
    // aesXtsBlocks handles the tweaks and takes the block cipher as an object, here the schedule
    // and its round count bound to Isa and a direction.
    aesXtsBlocks(AesInstructionBlocks<Isa, AesDirection::Decrypt>{roundKeys, rounds}, firstTweak,
                 out, in, length);
  } else {
    aesXtsBlocks(AesInstructionBlocks<Isa, AesDirection::Encrypt>{roundKeys, rounds}, firstTweak,
                 out, in, length);
  }
}

const InstructionSet kModel = {"model", blockWith<AesInstructionModel>,
                               ecbWith<AesInstructionModel>, xtsWith<AesInstructionModel>};
// Setting up these pointers runs no AES instruction. instructionSets hands this entry out only
// when the processor has them; calling through it elsewhere would raise an illegal-instruction
// fault.
const InstructionSet kProcessor = {"processor", blockWith<AesInstructions>,
                                   ecbWith<AesInstructions>, xtsWith<AesInstructions>};

// A schedule in the instructions' byte order, as the instruction path takes it.
struct InstructionSchedule {
  // Room for the largest schedule: 4 words for each of 14 + 1 round keys, or 60. A 128-bit key
  // fills 44 words and a 192-bit key 52. The alignment is what blockWith's cast relies on.
  alignas(16) uint32_t words[60];
  int32_t rounds;
  InstructionSchedule(const Bytes& key, AesDirection direction) {
    // The true asks for the instructions' byte order; ScheduleOrders compares it with the portable
    // order. The direction is fixed here, so a test builds two schedules to go both ways.
    rounds = expandAesKey(key.data(), bitsOf(key), direction, true, words);
  }
};

// The model is in the list on any machine, so the tests that loop over it do real work even where
// the processor cannot take part.
std::vector<const InstructionSet*> instructionSets() {
  std::vector<const InstructionSet*> sets = {&kModel};
  // Lifts any forced path first, so the answer below is the processor's own.
  setAesInstructionsOverride(-1);
  if (hasAesInstructions()) {
    sets.push_back(&kProcessor);
  } else {
    // A note and not a skip, because the checks on the model still count.
    std::printf("note: no AES instructions on this processor; checked on the model only\n");
  }
  return sets;
}

// The instruction path on the model (and on the processor where it has the
// instructions) against the published blocks, openssl's ECB and the XTS
// references, with the data at every placement.
TEST(AesInstructionPath, BlocksMatchReference) {
  expectReferenceLoaded();
  for (const InstructionSet* isa : instructionSets()) {
    for (const CipherCase& c : reference().blocks) {
      SCOPED_TRACE(std::string(isa->name) + ", " + std::to_string(c.key.size() * 8) + "-bit key");
      const InstructionSchedule encrypt(c.key, AesDirection::Encrypt);
      const InstructionSchedule decrypt(c.key, AesDirection::Decrypt);
      // The key's words plus 6 again: 16 bytes give 4 + 6 = 10. A refused key size would give 0
      // rounds and stop the test before the schedule is used.
      ASSERT_EQ(encrypt.rounds, static_cast<int32_t>(c.key.size() / 4 + 6));
      uint8_t block[16];
      isa->block(encrypt.words, encrypt.rounds, false, block, c.plain.data());
      EXPECT_EQ(hex(block, 16), hex(c.cipher));
      // The block is both input and output, which blockWith allows because it loads before it
      // stores.
      isa->block(decrypt.words, decrypt.rounds, true, block, block);
      EXPECT_EQ(hex(block, 16), hex(c.plain));
    }
  }
}

TEST(AesInstructionPath, EcbMatchesOpenssl) {
  expectReferenceLoaded();
  for (const InstructionSet* isa : instructionSets()) {
    for (const CipherCase& c : reference().ecb) {
      const InstructionSchedule encrypt(c.key, AesDirection::Encrypt);
      const InstructionSchedule decrypt(c.key, AesDirection::Decrypt);
      for (const Placement& place : kPlacements) {
        SCOPED_TRACE(std::string(isa->name) + ", " + std::to_string(c.key.size() * 8) +
                     "-bit key, " + std::to_string(c.plain.size()) + " bytes, " + describe(place));
        const Bytes cipher =
            runPlaced(place, c.plain, c.plain.size(), [&](uint8_t* out, uint8_t* in) {
              isa->ecb(encrypt.words, encrypt.rounds, false, out, in, c.plain.size());
              // The templates return nothing and cannot refuse, while runPlaced expects a success
              // value, so the lambda supplies one. What is checked is the bytes and the margins.
              return true;
            });
        ASSERT_EQ(hex(cipher), hex(c.cipher));
        const Bytes plain =
            runPlaced(place, c.cipher, c.cipher.size(), [&](uint8_t* out, uint8_t* in) {
              isa->ecb(decrypt.words, decrypt.rounds, true, out, in, c.cipher.size());
              return true;
            });
        ASSERT_EQ(hex(plain), hex(c.plain));
      }
    }
  }
}

TEST(AesInstructionPath, XtsMatchesReference) {
  expectReferenceLoaded();
  for (const InstructionSet* isa : instructionSets()) {
    for (const XtsCase& c : reference().xts) {
      const InstructionSchedule encrypt(c.dataKey, AesDirection::Encrypt);
      const InstructionSchedule decrypt(c.dataKey, AesDirection::Decrypt);
      const InstructionSchedule tweak(c.tweakKey, AesDirection::Encrypt);
      uint8_t firstTweak[16];
      // Does by hand what aesXtsEncrypt does with its tweak key: encrypts the unit tweak once. The
      // result does not depend on placement or direction, so both calls in the loop below share
      // it.
      isa->block(tweak.words, tweak.rounds, false, firstTweak, c.unitTweak.data());
      for (const Placement& place : kPlacements) {
        SCOPED_TRACE(std::string(isa->name) + ", " + std::to_string(c.dataKey.size() * 8) +
                     "-bit keys, " + std::to_string(c.plain.size()) + " bytes, " + describe(place));
        const Bytes cipher =
            runPlaced(place, c.plain, c.plain.size(), [&](uint8_t* out, uint8_t* in) {
              isa->xts(encrypt.words, encrypt.rounds, false, firstTweak, out, in, c.plain.size());
              return true;
            });
        ASSERT_EQ(hex(cipher), hex(c.cipher));
        const Bytes plain =
            runPlaced(place, c.cipher, c.cipher.size(), [&](uint8_t* out, uint8_t* in) {
              // Uses the decryption schedule for the data but the same firstTweak as encryption.
              isa->xts(decrypt.words, decrypt.rounds, true, firstTweak, out, in, c.cipher.size());
              return true;
            });
        ASSERT_EQ(hex(plain), hex(c.plain));
      }
    }
  }
}

// The two schedules differ only in byte order within each word.
TEST(AesInstructionPath, ScheduleOrders) {
  expectReferenceLoaded();
  for (const CipherCase& c : reference().blocks) {
    for (AesDirection direction : {AesDirection::Encrypt, AesDirection::Decrypt}) {
      uint32_t portable[60], instructions[60];
      const int32_t rounds = expandAesKey(c.key.data(), bitsOf(c.key), direction, false, portable);
      ASSERT_EQ(expandAesKey(c.key.data(), bitsOf(c.key), direction, true, instructions), rounds);
      // Only the words in use are compared: 4 for each round key, one more round key than rounds,
      // so 44 of the 60 for a 128-bit key. The rest of both arrays is uninitialized.
      for (int32_t i = 0; i < 4 * (rounds + 1); ++i) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&instructions[i]);
        // Assembled byte by byte, so the expected value does not depend on the host's byte order:
        // bytes 01 02 03 04 must match the portable word 0x01020304.
        const uint32_t bigEndian = (static_cast<uint32_t>(b[0]) << 24) |
                                   (static_cast<uint32_t>(b[1]) << 16) |
                                   (static_cast<uint32_t>(b[2]) << 8) | b[3];
        EXPECT_EQ(bigEndian, portable[i]) << "word " << i;
      }
      // FIPS 197 appendix A: the first round key is the key itself.
      if (direction == AesDirection::Encrypt) {
        // Compares 16 bytes, the size of one round key, even when the key has 24 or 32; the rest
        // of such a key goes into the second round key.
        EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(instructions), 16), hex(c.key.data(), 16));
      }
    }
  }
  uint32_t words[60];
  // A size that AES lacks gives 0 rounds, the value that AesKey::rounds() also shows for an
  // unusable key.
  EXPECT_EQ(
      expandAesKey(reference().blocks[0].key.data(), 100, AesDirection::Encrypt, false, words), 0);
}

}  // namespace
