/*
 * Computes SHA-1 and SHA-2 digests over data that arrives in pieces. An init function loads a
 * variant's starting words into a state, the update functions feed whole blocks to the compression
 * and keep the remainder in the state's block buffer, and the final functions pad that remainder
 * and turn the hash words into digest bytes in place. The variants of one family share update and
 * final code and differ in their starting words and digest length. For SHA-1 and SHA-256 the block
 * functions choose between the portable loop and the processor's SHA instructions by a
 * process-wide cached CPUID answer.
 */
#include "base/sha.h"

#include <atomic>
#include <cstring>

#include <cpuid.h>

#include "base/sha_internal.h"

// FIPS 180-4 constants: round constants and initial hash values.
const uint32_t kSha256Rounds[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u,
    0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u,
    0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu,
    0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u,
    0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u,
    0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u,
    0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u,
    0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

namespace {

constexpr uint32_t kSha256Initial[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// SHA-224 runs the SHA-256 compression from these words, so its digest is not simply a shortened
// SHA-256 digest of the same message.
constexpr uint32_t kSha224Initial[8] = {
    0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
    0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u,
};

// The upper 32 bits of the first 64 entries equal kSha256Rounds, which gives a quick check after
// an edit to either table.
constexpr uint64_t kSha512Rounds[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull,
    0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull,
    0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull,
    0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull,
    0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull,
    0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull,
    0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull,
    0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull,
    0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull,
    0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull,
    0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull,
    0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull,
    0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull,
    0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull,
    0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull,
    0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull,
    0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull,
    0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull,
    0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull,
    0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull,
    0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

constexpr uint64_t kSha512Initial[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull,
    0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
    0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

constexpr uint64_t kSha384Initial[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull,
    0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
    0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull,
};

constexpr uint64_t kSha512_224Initial[8] = {
    0x8c3d37c819544da2ull, 0x73e1996689dcd4d6ull,
    0x1dfab7ae32ff9c82ull, 0x679dd514582f9fcfull,
    0x0f6d2b697bd44da8ull, 0x77e36f7304c48942ull,
    0x3f9d85a86a1d36c8ull, 0x1112e6ad91d692a1ull,
};

constexpr uint64_t kSha512_256Initial[8] = {
    0x22312194fc2bf72cull, 0x9f555fa3c84c64c2ull,
    0x2393b86b6f53b151ull, 0x963877195940eabdull,
    0x96283ee2a88effe3ull, 0xbe5e1e2553863992ull,
    0x2b0199fc2c85b8aaull, 0x0eb72ddc81c52ca2ull,
};

constexpr uint32_t kSha1Initial[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                      0xc3d2e1f0u};

// -1 until first asked, then 0 or 1. Two threads asking at once only repeat
// the same test.
std::atomic<int> shaExtensionsState{-1};

// n must be 1 to 31: with 0 the right shift would be by the full 32 bits, which is undefined. The
// callers here pass 1, 5 and 30.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads byte by byte, so p needs no alignment and the result doesn't depend on the host's byte
// order. The casts come before the shifts because a plain byte promotes to int, where a value of
// 0x80 or more shifted by 24 would not fit.
inline uint32_t load32be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint64_t load64be(const uint8_t* p) {
  return (static_cast<uint64_t>(load32be(p)) << 32) | load32be(p + 4);
}

inline void store32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void store64be(uint8_t* p, uint64_t v) {
  store32be(p, static_cast<uint32_t>(v >> 32));
  store32be(p + 4, static_cast<uint32_t>(v));
}

// kBlockSize must equal the size of state.block. Example with 64-byte blocks, 10 bytes buffered
// and 200 new ones: 54 fill the buffer, which is compressed; 128 are compressed from the caller's
// memory; the last 18 are buffered for the next call.
template <typename State, size_t kBlockSize, typename Compress>
void updateState(State& state, const void* data, size_t count, Compress compressBlocks) {
  // Once finished, h holds digest bytes rather than hash words, so further compression would
  // destroy the digest.
  if (state.finished || (!data && count != 0)) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count != 0) {
    // Buffered bytes come earlier in the message, so they must be completed to a block before
    // anything is compressed directly from p.
    if (state.blockLength != 0 || count < kBlockSize) {
      size_t take = kBlockSize - state.blockLength;
      if (take > count) take = count;
      std::memcpy(state.block + state.blockLength, p, take);
      state.blockLength += static_cast<uint32_t>(take);
      state.totalBytes += take;
      p += take;
      count -= take;
      // A full buffer is compressed at once, so blockLength is below kBlockSize whenever this
      // function returns. finishState relies on that for room for its padding byte.
      if (state.blockLength == kBlockSize) {
        compressBlocks(state.h, state.block, kBlockSize);
        state.blockLength = 0;
      }
    } else {
      // Whole blocks straight from the caller's buffer.
      const size_t whole = count - count % kBlockSize;
      compressBlocks(state.h, p, whole);
      state.totalBytes += whole;
      p += whole;
      count -= whole;
    }
  }
}

// kLengthField: the bytes the message length takes at the end of the last
// block (8, or 16 for the SHA-512 family, whose upper half stays zero).
template <typename State, size_t kBlockSize, size_t kLengthField, typename Compress>
const uint8_t* finishState(State& state, Compress compressBlocks) {
  // The digest overwrites the hash words, so the returned pointer lives only as long as the state
  // and its content changes when the state is initialised again.
  uint8_t* digest = reinterpret_cast<uint8_t*>(state.h);
  if (state.finished) return digest;
  state.finished = true;
  uint32_t used = state.blockLength;
  state.block[used++] = 0x80;
  // The length field must fit behind the 0x80 byte. With 64-byte blocks, 55 buffered bytes give
  // used = 56 and one block is enough; 56 give 57, so this block is zero-filled and compressed and
  // the length goes into a second one.
  if (used > kBlockSize - kLengthField) {
    std::memset(state.block + used, 0, kBlockSize - used);
    compressBlocks(state.h, state.block, kBlockSize);
    used = 0;
  }
  // Zeros run up to the last 8 bytes. For SHA-512 that includes the upper half of its 16-byte
  // length field, since used is at most 112 here and the zeros reach byte 119.
  std::memset(state.block + used, 0, kBlockSize - 8 - used);
  // The length is stored in bits and counts message bytes only, not padding: a 3-byte message
  // stores 24.
  store64be(state.block + kBlockSize - 8, state.totalBytes * 8);
  compressBlocks(state.h, state.block, kBlockSize);
  state.blockLength = 0;
  for (size_t i = 0; i < sizeof(state.h) / sizeof(state.h[0]); ++i) {
    // The word is copied before its own bytes are overwritten in big-endian order. Each store
    // covers exactly word i, so the words still to come are intact.
    const auto word = state.h[i];
    if constexpr (sizeof(word) == 4) {
      store32be(digest + 4 * i, word);
    } else {
      store64be(digest + 8 * i, word);
    }
  }
  return digest;
}

// SHA-256 and SHA-512 share one compression; they differ in word size,
// round count, constants and rotation amounts.
struct Sha256Words {
  using Word = uint32_t;
  // Also sets the size of the message schedule and how many entries of kConstants are read, so the
  // table must have at least this many.
  static constexpr int kRounds = 64;
  static constexpr const uint32_t* kConstants = kSha256Rounds;
  static constexpr int kBigSigma0[3] = {2, 13, 22};
  static constexpr int kBigSigma1[3] = {6, 11, 25};
  static constexpr int kSigma0[3] = {7, 18, 3};   // two rotations, then a shift
  static constexpr int kSigma1[3] = {17, 19, 10};
};

struct Sha512Words {
  using Word = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr const uint64_t* kConstants = kSha512Rounds;
  static constexpr int kBigSigma0[3] = {28, 34, 39};
  static constexpr int kBigSigma1[3] = {14, 18, 41};
  static constexpr int kSigma0[3] = {1, 8, 7};
  static constexpr int kSigma1[3] = {19, 61, 6};
};

// n must lie strictly between 0 and the word's width, as the amounts in the two Words structs do;
// either end would shift by the full width.
template <typename W>
inline W rotr(W x, int n) {
  return (x >> n) | (x << (8 * sizeof(W) - n));
}

template <typename W>
inline W bigSigma(W x, const int (&r)[3]) {
  return rotr(x, r[0]) ^ rotr(x, r[1]) ^ rotr(x, r[2]);
}

// The third term is a shift, not a rotation, so its low bits are dropped. That is why the third
// entry of kSigma0 and kSigma1 means something different from that of the big sigmas.
template <typename W>
inline W smallSigma(W x, const int (&r)[3]) {
  return rotr(x, r[0]) ^ rotr(x, r[1]) ^ (x >> r[2]);
}

// Expands the block into one schedule word per round, runs the rounds on a copy of the hash words
// and adds the outcome back to h. Additions wrap at the word size, as the algorithm requires.
template <class Words>
void sha2CompressBlock(typename Words::Word h[8], const uint8_t* block) {
  using W = typename Words::Word;
  W w[Words::kRounds];
  for (int t = 0; t < 16; ++t) {
    // Both branches compile for either word size, but only the matching one runs, so a 64-byte
    // block is never read past its end.
    w[t] = sizeof(W) == 4 ? static_cast<W>(load32be(block + 4 * t)) : static_cast<W>(load64be(block + 8 * t));
  }
  // Each word depends on earlier ones, so they are built in ascending order; w[16] comes from
  // w[0], w[1], w[9] and w[14].
  for (int t = 16; t < Words::kRounds; ++t) {
    w[t] = w[t - 16] + smallSigma(w[t - 15], Words::kSigma0) + w[t - 7] +
           smallSigma(w[t - 2], Words::kSigma1);
  }
  W a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int t = 0; t < Words::kRounds; ++t) {
    // The middle term takes each bit from f where e has a 1 and from g where it has a 0.
    const W t1 = hh + bigSigma(e, Words::kBigSigma1) + ((e & f) ^ (~e & g)) + Words::kConstants[t] + w[t];
    // The second term is the bitwise majority of a, b and c. Both sums must be taken before the
    // variables move along.
    const W t2 = bigSigma(a, Words::kBigSigma0) + ((a & b) ^ (a & c) ^ (b & c));
    // The moves run from the last variable back to the first, so each value is read before it is
    // replaced; e needs the old d, and a is set last.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

// Clearing the whole state also resets finished, blockLength and totalBytes, so a used state can
// start a new message.
template <typename State, size_t N, typename Word>
void initState(State& state, const Word (&initial)[N], uint32_t digestBits) {
  std::memset(&state, 0, sizeof(state));
  std::memcpy(state.h, initial, sizeof(state.h));
  // Only recorded here: the final functions convert the whole of h whatever its value. For SHA-224
  // they write 32 bytes, of which the first 28 are the digest.
  state.digestBits = digestBits;
}

}  // namespace

// A value of 0 forces the portable path and 1 the instruction path without asking the processor; a
// negative value makes the next hasShaExtensions() call test again.
void setShaExtensionsOverride(int value) { shaExtensionsState.store(value); }

CpuidRegisters readCpuid(uint32_t leaf, uint32_t subLeaf) {
  CpuidRegisters r{};
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

int hasShaExtensions() {
  // Relaxed order is enough because the number itself is all that threads share through it.
  int known = shaExtensionsState.load(std::memory_order_relaxed);
  if (known >= 0) return known;
  int answer = 0;
  // Leaf 0 returns the highest basic leaf in EAX, so leaf 7 is asked only where it exists.
  if (readCpuid(0, 0).eax >= 7) answer = (readCpuid(7, 0).ebx >> 29) & 1;
  shaExtensionsState.store(answer, std::memory_order_relaxed);
  return answer;
}

void sha1Init(Sha1State& state) { initState(state, kSha1Initial, 160); }
void sha224Init(Sha256State& state) { initState(state, kSha224Initial, 224); }
void sha256Init(Sha256State& state) { initState(state, kSha256Initial, 256); }
void sha384Init(Sha512State& state) { initState(state, kSha384Initial, 384); }
void sha512Init(Sha512State& state) { initState(state, kSha512Initial, 512); }
void sha512_224Init(Sha512State& state) { initState(state, kSha512_224Initial, 224); }
void sha512_256Init(Sha512State& state) { initState(state, kSha512_256Initial, 256); }

void sha1Update(Sha1State& state, const void* data, size_t count) {
  updateState<Sha1State, 64>(state, data, count, sha1CompressBlocks);
}

// Serves SHA-224 too, as the state already carries that variant's starting words.
void sha256Update(Sha256State& state, const void* data, size_t count) {
  updateState<Sha256State, 64>(state, data, count, sha256CompressBlocks);
}

void sha512Update(Sha512State& state, const void* data, size_t count) {
  updateState<Sha512State, 128>(state, data, count, sha512CompressBlocks);
}

const uint8_t* sha1Final(Sha1State& state) {
  return finishState<Sha1State, 64, 8>(state, sha1CompressBlocks);
}

const uint8_t* sha256Final(Sha256State& state) {
  return finishState<Sha256State, 64, 8>(state, sha256CompressBlocks);
}

// Blocks of 128 bytes with a 16-byte length field, so up to 111 buffered bytes still finish in one
// block.
const uint8_t* sha512Final(Sha512State& state) {
  return finishState<Sha512State, 128, 16>(state, sha512CompressBlocks);
}

void sha1CompressBlock(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load32be(block + 4 * t);
  // The rotation by 1 applies to the XOR of all four earlier words; w[16] uses w[13], w[8], w[2]
  // and w[0].
  for (int t = 16; t < 80; ++t) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    // The 80 rounds fall into four groups of 20, each with its own constant: bit choice by b,
    // parity, majority, then parity again.
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdcu;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6u;
    }
    // Must be computed before the moves below, which overwrite e first and a last.
    const uint32_t temp = rotl32(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl32(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void sha256CompressBlock(uint32_t h[8], const uint8_t* block) {
  sha2CompressBlock<Sha256Words>(h, block);
}

void sha512CompressBlock(uint64_t h[8], const uint8_t* block) {
  sha2CompressBlock<Sha512Words>(h, block);
}

void sha1CompressBlocks(uint32_t h[5], const uint8_t* data, size_t byteCount) {
  if (hasShaExtensions() == 1) {
    sha1CompressBlocksShaExt(h, data, byteCount);
    return;
  }
  // 130 bytes compress as two blocks, and the last 2 are not read.
  for (; byteCount >= 64; byteCount -= 64, data += 64) sha1CompressBlock(h, data);
}

void sha256CompressBlocks(uint32_t h[8], const uint8_t* data, size_t byteCount) {
  if (hasShaExtensions() == 1) {
    sha256CompressBlocksShaExt(h, data, byteCount);
    return;
  }
  for (; byteCount >= 64; byteCount -= 64, data += 64) sha256CompressBlock(h, data);
}

// There is no instruction path here, so the SHA-512 family runs the portable compression whatever
// hasShaExtensions() says.
void sha512CompressBlocks(uint64_t h[8], const uint8_t* data, size_t byteCount) {
  for (; byteCount >= 128; byteCount -= 128, data += 128) sha512CompressBlock(h, data);
}

// The instruction paths: the block functions of sha_internal.h over the
// processor's own instructions. Only these functions are compiled for the SHA
// and SSE4.1 instructions, so the rest of the program runs on any processor.
SV_SHA_EXT_FUNCTION
void sha1CompressBlocksShaExt(uint32_t h[5], const uint8_t* data, size_t byteCount) {
  sha1CompressBlocksWith<ShaInstructions>(h, data, byteCount);
}

SV_SHA_EXT_FUNCTION
void sha256CompressBlocksShaExt(uint32_t h[8], const uint8_t* data, size_t byteCount) {
  sha256CompressBlocksWith<ShaInstructions>(h, data, byteCount);
}
