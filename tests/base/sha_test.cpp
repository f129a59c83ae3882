// SHA hashes against Python's hashlib (reference file), on the portable block
// functions and on the SHA-instruction path. Where the processor lacks the
// instructions, the instruction sequence runs on a software model of them
// written here from the instruction descriptions in Intel's manual.
#include "base/sha.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/sha_internal.h"
#include "codec_reference.h"

namespace {

// Holds the parsed reference file. In prefix, the index into a variant's vector is the length
// hashed, so prefix["sha1"][55] is the digest of the first 55 bytes of data; abc and longInput map
// a variant's name to one digest each.
struct ShaReference {
  bool cpuSha = false;
  std::string cpuVendor;
  std::vector<uint8_t> data;
  std::map<std::string, std::vector<std::string>> prefix;  // variant -> digest of data[0, n)
  std::map<std::string, std::string> abc;
  std::map<std::string, std::string> longInput;
};

// Parses the file on the first call and keeps the result for the rest of the program, so the tests
// share one copy and must not change it.
const ShaReference& reference() {
  static ShaReference ref = [] {
    ShaReference r;
    for (const auto& rec : codec_reference::readRecords("sha_reference.txt")) {
      if (rec[0] == "cpu_sha") {
        r.cpuSha = rec[1] == "1";
      } else if (rec[0] == "cpu_vendor") {
        r.cpuVendor = rec[1];
      } else if (rec[0] == "data") {
        r.data = codec_reference::hexBytes(rec[1]);
      } else if (rec[0] == "abc") {
        r.abc[rec[1]] = rec[2];
      } else if (rec[0] == "long") {
        r.longInput[rec[1]] = rec[2];
      } else {
        // Any other first field is taken as a variant's name. The second field is not read:
        // digests are appended in file order, so the file has to list the lengths of each variant
        // upwards from 0 for the index to equal the length.
        r.prefix[rec[0]].push_back(rec[2]);
      }
    }
    return r;
  }();
  return ref;
}

// Same pattern as in gen-sha-reference.py.
std::vector<uint8_t> longPattern() {
  // 200003 bytes leave a partial block at the end for both block sizes: 3 bytes after 64-byte
  // blocks, 67 after 128-byte ones.
  std::vector<uint8_t> out(200003);
  // i * 31 alone repeats every 256 bytes; adding i >> 9 shifts the values every 512 bytes, so
  // blocks further on differ. Byte 0 is 0, while byte 512 is (15872 + 1) & 0xFF = 1.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((i * 31 + (i >> 9)) & 0xFF);
  return out;
}

// Hashes data[0, n) handed over in pieces that end at the given cuts.
using DigestFunction = std::string (*)(const uint8_t* data, size_t n, const std::vector<size_t>& cuts);

// The three functions are template arguments rather than parameters, so each instantiation is a
// plain function that fits DigestFunction and can stand in a table, whatever its state type.
template <class State, void (*Init)(State&), void (*Update)(State&, const void*, size_t),
          const uint8_t* (*Final)(State&)>
std::string digestInPieces(const uint8_t* data, size_t n, const std::vector<size_t>& cuts) {
  State state;
  Init(state);
  codec_reference::feedInPieces(data, n, cuts,
                                [&](const uint8_t* bytes, size_t count) { Update(state, bytes, count); });
  // The length comes from the state, because variants share a final function: sha224 and sha256
  // both end in sha256Final but give 28 and 32 bytes. The hex text is made here, while the state
  // still exists.
  return codec_reference::toHex(Final(state), state.digestBits / 8);
}

struct Variant {
  const char* name;
  DigestFunction digest;
};

// Truncated variants differ from their full-length relatives in the init function alone. The names
// are also the keys into the reference maps, where at() throws for a name that the file lacks.
const Variant kVariants[] = {
    {"sha1", digestInPieces<Sha1State, sha1Init, sha1Update, sha1Final>},
    {"sha224", digestInPieces<Sha256State, sha224Init, sha256Update, sha256Final>},
    {"sha256", digestInPieces<Sha256State, sha256Init, sha256Update, sha256Final>},
    {"sha384", digestInPieces<Sha512State, sha384Init, sha512Update, sha512Final>},
    {"sha512", digestInPieces<Sha512State, sha512Init, sha512Update, sha512Final>},
    {"sha512_224", digestInPieces<Sha512State, sha512_224Init, sha512Update, sha512Final>},
    {"sha512_256", digestInPieces<Sha512State, sha512_256Init, sha512Update, sha512Final>},
};

enum class BlockPath { Portable, Instructions };

// Runs each test body once per block path. The path is chosen through the override before the body
// starts, so the bodies themselves do not know which one they test.
class ShaDigestTest : public ::testing::TestWithParam<BlockPath> {
 protected:
  void SetUp() override {
    // The tests index data up to byte 299, so a wrong size has to stop the test before its body
    // runs.
    ASSERT_EQ(reference().data.size(), 300u) << "reference file missing or damaged";
    if (GetParam() == BlockPath::Portable) {
      setShaExtensionsOverride(0);
      ASSERT_EQ(hasShaExtensions(), 0);
    } else {
      // -1 hands the decision back to the processor check, whereas 0 above forces the portable
      // functions even where the instructions exist.
      setShaExtensionsOverride(-1);
      if (!hasShaExtensions()) {
        GTEST_SKIP() << "the processor has no SHA instructions; "
                        "ShaInstructionPath checks the instruction sequence on a model";
      }
    }
  }
  // Runs after a skip or a failed SetUp as well, so a forced portable path does not carry over
  // into later tests.
  void TearDown() override { setShaExtensionsOverride(-1); }
};

// Every length 0-300 (one, two and more blocks, the 55/56 and 111/112
// padding limits) in one piece, in two pieces at several cuts, and for some
// lengths byte by byte.
TEST_P(ShaDigestTest, EveryLengthAndSplitMatchesHashlib) {
  const auto& ref = reference();
  // The cuts lie on both sides of the 64- and 128-byte block ends and of the padding limits.
  // Padding takes one byte plus a length field of 8 or 16 bytes: 55 + 1 + 8 = 64 still fits one
  // block and 56 needs a second; likewise 111 + 1 + 16 = 128.
  const size_t cuts[] = {1, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 200};
  for (const Variant& v : kVariants) {
    // 301 digests for the lengths 0 to 300 inclusive; the assertion keeps the index n below within
    // the vector.
    ASSERT_EQ(ref.prefix.at(v.name).size(), 301u) << v.name;
    for (size_t n = 0; n <= 300; ++n) {
      const std::string& want = ref.prefix.at(v.name)[n];
      ASSERT_EQ(v.digest(ref.data.data(), n, {}), want) << v.name << " length " << n;
      for (size_t cut : cuts) {
        if (cut >= n) continue;
        ASSERT_EQ(v.digest(ref.data.data(), n, {cut}), want) << v.name << " length " << n << " cut " << cut;
      }
      // Four pieces with a single byte in the second: n = 100 is cut at 33, 34 and 66. For very
      // short inputs the cuts are neither ascending nor all inside the data (n = 0 gives 0, 1, 0),
      // so feedInPieces has to cope with that.
      ASSERT_EQ(v.digest(ref.data.data(), n, {n / 3, n / 3 + 1, 2 * n / 3}), want) << v.name << " " << n;
    }
    for (size_t n : {0u, 1u, 55u, 56u, 64u, 111u, 112u, 129u, 300u}) {
      std::vector<size_t> everyByte;
      // Cuts at 1 to n - 1 give n pieces of one byte; for n of 0 or 1 the list stays empty.
      for (size_t i = 1; i < n; ++i) everyByte.push_back(i);
      EXPECT_EQ(v.digest(ref.data.data(), n, everyByte), ref.prefix.at(v.name)[n]) << v.name << " bytewise " << n;
    }
  }
}

TEST_P(ShaDigestTest, AbcAndLongInput) {
  const auto& ref = reference();
  const std::vector<uint8_t> pattern = longPattern();
  for (const Variant& v : kVariants) {
    EXPECT_EQ(v.digest(reinterpret_cast<const uint8_t*>("abc"), 3, {}), ref.abc.at(v.name)) << v.name;
    EXPECT_EQ(v.digest(pattern.data(), pattern.size(), {}), ref.longInput.at(v.name)) << v.name;
    // None of these cuts is a multiple of 64 or 128, so each later piece starts with a partly
    // filled block that must be completed before whole blocks can be taken straight from the
    // input.
    EXPECT_EQ(v.digest(pattern.data(), pattern.size(), {1, 70001, 70002, 150000}), ref.longInput.at(v.name))
        << v.name;
  }
}

// After final, updates change nothing and a second final gives the same
// digest; null data with a count is ignored.
template <class State>
void expectFinishedStateIsFrozen(void (*init)(State&), void (*update)(State&, const void*, size_t),
                                 const uint8_t* (*finish)(State&), const std::string& wantAbc) {
  State state;
  init(state);
  update(state, "ab", 2);
  update(state, nullptr, 5);
  update(state, "c", 1);
  const uint8_t* digest = finish(state);
  const size_t size = state.digestBits / 8;
  EXPECT_EQ(codec_reference::toHex(digest, size), wantAbc);
  update(state, "more", 4);
  // Only "ab" and "c" count: neither the 5 bytes announced with null data nor the 4 after the
  // final may reach the total, which also goes into the padding.
  EXPECT_EQ(state.totalBytes, 3u);
  const uint8_t* again = finish(state);
  EXPECT_EQ(again, digest);
  // The pointer is the same as before, so the contents are compared again: a second final that
  // padded and compressed once more would have overwritten the digest in place.
  EXPECT_EQ(codec_reference::toHex(again, size), wantAbc);
}

// Covers the three state types, each with its own update and final function, and includes
// truncated variants of the two larger ones.
TEST_P(ShaDigestTest, FinishedStateIgnoresUpdates) {
  const auto& abc = reference().abc;
  expectFinishedStateIsFrozen<Sha1State>(sha1Init, sha1Update, sha1Final, abc.at("sha1"));
  expectFinishedStateIsFrozen<Sha256State>(sha224Init, sha256Update, sha256Final, abc.at("sha224"));
  expectFinishedStateIsFrozen<Sha256State>(sha256Init, sha256Update, sha256Final, abc.at("sha256"));
  expectFinishedStateIsFrozen<Sha512State>(sha384Init, sha512Update, sha512Final, abc.at("sha384"));
  expectFinishedStateIsFrozen<Sha512State>(sha512_256Init, sha512Update, sha512Final, abc.at("sha512_256"));
}

INSTANTIATE_TEST_SUITE_P(BlockPaths, ShaDigestTest,
                         ::testing::Values(BlockPath::Portable, BlockPath::Instructions),
                         [](const auto& info) {
                           // Gives the instances readable names in test output and filters;
                           // without it googletest would number them. Such names may hold only
                           // letters, digits and underscores.
                           return info.param == BlockPath::Portable ? "Portable" : "Instructions";
                         });

// Compares the processor detection with what the reference file recorded, so the file has to come
// from the machine that runs the test.
TEST(ShaProcessorTest, AnswersMatchTheHost) {
  const auto& ref = reference();
  ASSERT_FALSE(ref.cpuVendor.empty()) << "reference file missing";
  setShaExtensionsOverride(-1);
  EXPECT_EQ(hasShaExtensions(), ref.cpuSha ? 1 : 0) << "/proc/cpuinfo says sha_ni=" << ref.cpuSha;
  const CpuidRegisters leaf0 = readCpuid(0, 0);
  // Twelve characters and a terminating zero. CPUID leaf 0 returns the vendor text in the order
  // EBX, EDX, ECX, which is why ecx is copied last.
  char vendor[13] = {};
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  EXPECT_EQ(std::string(vendor), ref.cpuVendor);
}

// A model of the SHA instructions, lane 0 being the lowest 32 bits, after
// the operation descriptions of the Intel 64 and IA-32 Architectures Software
// Developer's Manual (SHA1RNDS4, SHA1NEXTE, SHA1MSG1, SHA1MSG2, SHA256RNDS2,
// SHA256MSG1, SHA256MSG2).
#define SV_MODEL_FUNCTION __attribute__((target("sse4.1,ssse3")))

// Passed as the template argument of the block functions in place of the real instructions, so
// names, operand order and lane layout must match what that shared sequence expects.
struct ShaInstructionModel {
  struct Lanes {
    uint32_t v[4];
  };
  SV_MODEL_FUNCTION static Lanes get(__m128i x) {
    Lanes l;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l.v), x);
    return l;
  }
  // Takes the highest lane first, as _mm_set_epi32 does; get() indexes from the lowest, so
  // put(l.v[3], l.v[2], l.v[1], l.v[0]) gives back the same register.
  SV_MODEL_FUNCTION static __m128i put(uint32_t lane3, uint32_t lane2, uint32_t lane1, uint32_t lane0) {
    return _mm_set_epi32(static_cast<int>(lane3), static_cast<int>(lane2), static_cast<int>(lane1),
                         static_cast<int>(lane0));
  }
  // n must be from 1 to 31: 0 would shift a 32-bit value by 32, which is undefined.
  static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
  static uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Four SHA-1 rounds. kFunction, 0 to 3, selects both the round function and the constant; 1 and
  // 3 share the exclusive-or function and differ only in the constant.
  template <int kFunction>
  SV_MODEL_FUNCTION static __m128i sha1rnds4(__m128i src1, __m128i src2) {
    const Lanes s = get(src1), w = get(src2);
    // a sits in the highest lane. e starts at 0 because it was already added to the first message
    // word, and adding it again would count it twice.
    uint32_t a = s.v[3], b = s.v[2], c = s.v[1], d = s.v[0], e = 0;
    const uint32_t words[4] = {w.v[3], w.v[2], w.v[1], w.v[0]};  // the first already holds e
    static const uint32_t kConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    for (int i = 0; i < 4; ++i) {
      uint32_t f;
      if (kFunction == 0) {
        f = (b & c) ^ (~b & d);
      } else if (kFunction == 2) {
        f = (b & c) ^ (b & d) ^ (c & d);
      } else {
        f = b ^ c ^ d;
      }
      const uint32_t next = f + rol(a, 5) + words[i] + e + kConstants[kFunction];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = next;
    }
    // e is not returned and need not be: after four rounds it equals the a from before them
    // rotated left by 30, which sha1nexte works out from the old register.
    return put(a, b, c, d);
  }
  SV_MODEL_FUNCTION static __m128i sha1nexte(__m128i src1, __m128i src2) {
    Lanes r = get(src2);
    // Lane 3 of src1 is a from four rounds earlier; rotated by 30 it is the current e, and it is
    // added to the first of the next four words. The other three words pass through unchanged.
    r.v[3] += rol(get(src1).v[3], 30);
    return put(r.v[3], r.v[2], r.v[1], r.v[0]);
  }
  // First part of the SHA-1 schedule, w[t] = rol(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1): this
  // combines the terms t-16 and t-14, giving w0 ^ w2 for w16. The t-8 term has to be mixed in
  // before sha1msg2.
  SV_MODEL_FUNCTION static __m128i sha1msg1(__m128i src1, __m128i src2) {
    const Lanes a = get(src1), b = get(src2);
    const uint32_t w0 = a.v[3], w1 = a.v[2], w2 = a.v[1], w3 = a.v[0], w4 = b.v[3], w5 = b.v[2];
    return put(w2 ^ w0, w3 ^ w1, w4 ^ w2, w5 ^ w3);
  }
  SV_MODEL_FUNCTION static __m128i sha1msg2(__m128i src1, __m128i src2) {
    const Lanes a = get(src1), b = get(src2);
    const uint32_t w13 = b.v[2], w14 = b.v[1], w15 = b.v[0];
    const uint32_t w16 = rol(a.v[3] ^ w13, 1);
    const uint32_t w17 = rol(a.v[2] ^ w14, 1);
    const uint32_t w18 = rol(a.v[1] ^ w15, 1);
    // w19 depends on w16, which is one of the four words being made here, so w16 must be finished
    // first.
    const uint32_t w19 = rol(a.v[0] ^ w16, 1);
    return put(w16, w17, w18, w19);
  }
  static uint32_t sigma0(uint32_t x) { return ror(x, 7) ^ ror(x, 18) ^ (x >> 3); }
  static uint32_t sigma1(uint32_t x) { return ror(x, 17) ^ ror(x, 19) ^ (x >> 10); }
  // Two SHA-256 rounds with the state split over two registers: src2 holds a, b, e, f and src1
  // holds c, d, g, h, from the highest lane down.
  SV_MODEL_FUNCTION static __m128i sha256rnds2(__m128i src1, __m128i src2, __m128i xmm0) {
    const Lanes s1 = get(src1), s2 = get(src2), k = get(xmm0);
    uint32_t a = s2.v[3], b = s2.v[2], c = s1.v[3], d = s1.v[2];
    uint32_t e = s2.v[1], f = s2.v[0], g = s1.v[1], h = s1.v[0];
    for (int i = 0; i < 2; ++i) {
      const uint32_t ch = (e & f) ^ (~e & g);
      const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t bigSigma1 = ror(e, 6) ^ ror(e, 11) ^ ror(e, 25);
      const uint32_t bigSigma0 = ror(a, 2) ^ ror(a, 13) ^ ror(a, 22);
      // k.v[i] is message word plus round constant, already summed by the caller. Only lanes 0 and
      // 1 are used, so four prepared sums need two calls with the upper pair moved down in
      // between.
      const uint32_t t = ch + bigSigma1 + k.v[i] + h;
      h = g;
      g = f;
      f = e;
      e = t + d;
      d = c;
      c = b;
      b = a;
      a = t + maj + bigSigma0;
    }
    // Only the new a, b, e, f are returned. After two rounds the new c, d, g, h are the old a, b,
    // e, f, so the caller's old src2 serves as the next src1.
    return put(a, b, e, f);
  }
  SV_MODEL_FUNCTION static __m128i sha256msg1(__m128i src1, __m128i src2) {
    const Lanes a = get(src1), b = get(src2);
    // Each lane becomes w[t-16] + sigma0(w[t-15]). The highest lane needs the word after src1's
    // four, which is lane 0 of src2.
    return put(a.v[3] + sigma0(b.v[0]), a.v[2] + sigma0(a.v[3]), a.v[1] + sigma0(a.v[2]),
               a.v[0] + sigma0(a.v[1]));
  }
  SV_MODEL_FUNCTION static __m128i sha256msg2(__m128i src1, __m128i src2) {
    const Lanes a = get(src1), b = get(src2);
    const uint32_t w14 = b.v[2], w15 = b.v[3];
    const uint32_t w16 = a.v[0] + sigma1(w14);
    const uint32_t w17 = a.v[1] + sigma1(w15);
    // w18 and w19 need w16 and w17 from the two lines above, so the lanes cannot be computed
    // independently. src1 must already contain the sha256msg1 result plus the w[t-7] terms.
    const uint32_t w18 = a.v[2] + sigma1(w16);
    const uint32_t w19 = a.v[3] + sigma1(w17);
    return put(w19, w18, w17, w16);
  }
};

// Calls fn(arg) with the stack pointer at `offset` (0, 4, 8 or 12) past a
// 16-byte boundary at the call, as a 32-bit Windows thread may have it.
__attribute__((noinline)) void callWithStackOffset(void (*fn)(void*), void* arg, uint32_t offset) {
  // ecx carries the offset in and is declared as an output too, because the called function may
  // overwrite it.
  uint32_t scratch = offset;
  // The old stack pointer is kept in esi, which the callee must preserve, and restoring it also
  // drops the argument. Rounding down and then reserving 32 bytes leaves room for any offset: with
  // 4, the argument lies 28 bytes below the boundary A, at A - 28, which is 4 past a multiple of
  // 16, and nothing above A is touched.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $32, %%esp\n\t"
      "addl %%ecx, %%esp\n\t"
      "movl %%edi, (%%esp)\n\t"
      "call *%%ebx\n\t"
      "movl %%esi, %%esp\n\t"
      : "+c"(scratch)
      : "b"(fn), "D"(arg)
      // No SSE registers are live here: this function is built without SSE.
      : "eax", "edx", "esi", "memory", "cc");
}

// Bundles the arguments of a block function, since callWithStackOffset can pass only one pointer;
// runBlockJob unpacks them on the shifted stack.
struct BlockJob {
  void (*blocks)(uint32_t* h, const uint8_t* data, size_t byteCount);
  uint32_t* h;
  const uint8_t* data;
  size_t byteCount;
};

void runBlockJob(void* arg) {
  auto* job = static_cast<BlockJob*>(arg);
  job->blocks(job->h, job->data, job->byteCount);
}

void sha1OnModel(uint32_t* h, const uint8_t* data, size_t n) {
  sha1CompressBlocksWith<ShaInstructionModel>(h, data, n);
}
void sha256OnModel(uint32_t* h, const uint8_t* data, size_t n) {
  sha256CompressBlocksWith<ShaInstructionModel>(h, data, n);
}
void sha1OnProcessor(uint32_t* h, const uint8_t* data, size_t n) { sha1CompressBlocksShaExt(h, data, n); }
void sha256OnProcessor(uint32_t* h, const uint8_t* data, size_t n) { sha256CompressBlocksShaExt(h, data, n); }

using BlocksFunction = void (*)(uint32_t* h, const uint8_t* data, size_t byteCount);

// words is the number of 32-bit hash words the algorithm uses, 5 or 8, and limits the final
// comparison. The portable function takes one block per call, the other two a byte count.
struct InstructionPathHash {
  const char* name;
  size_t words;
  void (*portableBlock)(uint32_t* h, const uint8_t* block);
  BlocksFunction onModel;
  BlocksFunction onProcessor;
};

// The instruction sequence gives the portable compression's result for any
// state, any block count (a partial block is left alone), unaligned data and
// hash words, and every stack alignment.
TEST(ShaInstructionPath, MatchesPortableCompression) {
  const InstructionPathHash hashes[] = {
      {"SHA-1", 5, sha1CompressBlock, sha1OnModel, sha1OnProcessor},
      {"SHA-256", 8, sha256CompressBlock, sha256OnModel, sha256OnProcessor},
  };
  // The fixed seed gives the same data and starting states in every run, so a failure can be
  // repeated.
  std::mt19937 gen(20240611);
  // The largest byte count, 5 * 64 + 100 = 420, plus one byte for the shifted start.
  std::vector<uint8_t> buffer(5 * 64 + 100 + 1);
  for (auto& b : buffer) b = static_cast<uint8_t>(gen());
  const uint8_t* data = buffer.data() + 1;  // deliberately unaligned
  setShaExtensionsOverride(-1);
  for (bool onProcessor : {false, true}) {
    if (onProcessor && !hasShaExtensions()) {
      std::printf("note: no SHA instructions on this processor; checked on the model only\n");
      continue;
    }
    for (const InstructionPathHash& hash : hashes) {
      // 0 and 63 hold no whole block and must leave the hash as it was; 65 is one block and a
      // spare byte; 420 is six blocks with 36 bytes over.
      for (size_t byteCount : {0u, 63u, 64u, 65u, 128u, 5u * 64u + 100u}) {
        for (uint32_t offset : {0u, 4u, 8u, 12u}) {
          SCOPED_TRACE(std::string(hash.name) + (onProcessor ? " processor" : " model") + " bytes " +
                       std::to_string(byteCount) + " stack offset " + std::to_string(offset));
          uint32_t want[8];
          for (auto& w : want) w = static_cast<uint32_t>(gen());
          // Hash words 4 bytes past a 16-byte boundary, as any caller may pass.
          alignas(16) uint32_t words[12];
          uint32_t* got = words + 1;
          std::memcpy(got, want, sizeof(want));
          // The copy in got was taken before this loop, so both sides start from the same random
          // state. The loop condition stops before a partial block, which is the behaviour
          // demanded of the instruction path.
          for (size_t i = 0; i + 64 <= byteCount; i += 64) hash.portableBlock(want, data + i);
          BlockJob job{onProcessor ? hash.onProcessor : hash.onModel, got, data, byteCount};
          callWithStackOffset(runBlockJob, &job, offset);
          // Compares 20 bytes for SHA-1 and 32 for SHA-256; the last three words of want are mere
          // filler for SHA-1.
          EXPECT_EQ(std::memcmp(got, want, hash.words * 4), 0);
        }
      }
    }
  }
}

}  // namespace
