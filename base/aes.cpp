/*
 * Encrypts and decrypts 16-byte blocks through two interchangeable paths, one on the processor's
 * AES instructions and one on lookup tables built at compile time. An AesKey picks its path at
 * construction and expands the key in the byte order that path reads, so a schedule must not be
 * handed to the other path. The ECB and XTS entry points check their arguments first and then
 * branch on key.hardware(), while key wrap and unwrap build a key of their own and feed it one
 * block at a time. The state shared between calls is the cached answer about the processor.
 */
#include "base/aes.h"

#include <atomic>
#include <cstring>

#include "base/aes_internal.h"
#include "base/allocation.h"
#include "base/sha.h"

namespace {

constexpr size_t kMaxRoundKeyWords = 60;  // 14 rounds + 1, four words each

// -1 until first asked, then 0 or 1. Two threads asking at once only repeat
// the same test.
std::atomic<int> aesInstructionsState{-1};

// The S-box and its inverse, and the round tables that fold SubBytes,
// ShiftRows and MixColumns (or their inverses) into one lookup per byte.
// Words are big-endian columns: the most significant byte is row 0.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  // Table k serves the byte in row k and equals table 0 rotated right by 8 * k bits, so four
  // lookups XORed together give a whole output column.
  uint32_t encrypt[4][256];
  uint32_t decrypt[4][256];
};

// Multiplies by x in GF(2^8): when the top bit falls out, the polynomial is reduced by XORing
// 0x1B. 0x57 becomes 0xAE, and 0xAE becomes 0x5C ^ 0x1B = 0x47.
constexpr uint8_t xtime(uint8_t v) {
  return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1B : 0));
}

constexpr uint8_t rotl8(uint8_t v, int n) {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

// n must lie in 1 to 31: for 0 the left shift would be by 32, which is undefined.
constexpr uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Shift-and-add multiplication where adding is XOR: a doubles at each step and is added for each
// set bit of b. For 0x57 times 3 that is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = xtime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

constexpr uint32_t column(uint8_t row0, uint8_t row1, uint8_t row2, uint8_t row3) {
  return (static_cast<uint32_t>(row0) << 24) | (static_cast<uint32_t>(row1) << 16) |
         (static_cast<uint32_t>(row2) << 8) | row3;
}

// FIPS 197 section 5.1.1: the multiplicative inverse in GF(2^8) followed by
// the affine transformation. Powers of the generator 3 give the inverses.
constexpr AesTables makeAesTables() {
  AesTables t{};
  uint8_t power[255] = {};
  uint8_t logarithm[256] = {};
  uint8_t x = 1;
  // x ^ xtime(x) is x times 3, and the 255 powers of 3 visit each nonzero byte once. Zero has no
  // logarithm, so the next loop handles it apart.
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ xtime(x));
  }
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^n is 3^(255 - n). The remainder matters for v = 1, whose logarithm 0 would
    // otherwise index power[255], past the end. For v = 3 the logarithm is 1 and power[254] is
    // 0xF6, the inverse of 3.
    const uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
    const uint8_t s = static_cast<uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^
                                           rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63);
    t.sbox[v] = s;
    t.inverseSbox[s] = static_cast<uint8_t>(v);
  }
  // This needs a second loop because inverseSbox is filled in the order of the S-box values and is
  // complete only once the first loop has ended.
  for (int v = 0; v < 256; ++v) {
    const uint8_t s = t.sbox[v];
    const uint8_t i = t.inverseSbox[v];
    // The column that MixColumns makes of a byte in row 0. For v = 0, s is 0x63 and the word is
    // 0xC66363A5.
    const uint32_t e = column(gfMultiply(s, 2), s, s, gfMultiply(s, 3));
    const uint32_t d =
        column(gfMultiply(i, 14), gfMultiply(i, 9), gfMultiply(i, 13), gfMultiply(i, 11));
    for (int k = 0; k < 4; ++k) {
      t.encrypt[k][v] = k == 0 ? e : rotr32(e, 8 * k);
      t.decrypt[k][v] = k == 0 ? d : rotr32(d, 8 * k);
    }
  }
  return t;
}

// Being constexpr, the tables exist before any code runs, so keys may be built during static
// initialization as well.
constexpr AesTables kTables = makeAesTables();

inline uint32_t load32be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t byteOf(uint32_t word, int row) { return (word >> (24 - 8 * row)) & 0xFF; }

inline uint32_t subWord(uint32_t w) {
  return column(kTables.sbox[byteOf(w, 0)], kTables.sbox[byteOf(w, 1)], kTables.sbox[byteOf(w, 2)],
                kTables.sbox[byteOf(w, 3)]);
}

inline uint32_t inverseMixColumn(uint32_t w) {
  // The decryption tables apply InvMixColumns after the inverse S-box; the
  // S-box in front cancels it.
  return kTables.decrypt[0][kTables.sbox[byteOf(w, 0)]] ^
         kTables.decrypt[1][kTables.sbox[byteOf(w, 1)]] ^
         kTables.decrypt[2][kTables.sbox[byteOf(w, 2)]] ^
         kTables.decrypt[3][kTables.sbox[byteOf(w, 3)]];
}

// The table-driven cipher (the round keys as big-endian words). Row k of
// output column i comes from column i + k (ShiftRows) or i - k (its inverse).
template <AesDirection kDirection>
void processBlockTables(const uint32_t* rk, int32_t rounds, uint8_t* output, const uint8_t* input) {
  constexpr bool kEncrypt = kDirection == AesDirection::Encrypt;
  const auto& table = kEncrypt ? kTables.encrypt : kTables.decrypt;
  const uint8_t* box = kEncrypt ? kTables.sbox : kTables.inverseSbox;
  // Stepping by 3 modulo 4 is stepping back by 1, which turns ShiftRows into its inverse. For
  // output column 0, row 1 comes from column 1 when encrypting and from column 3 when decrypting.
  constexpr int kStep = kEncrypt ? 1 : 3;
  uint32_t s[4];
  uint32_t t[4];
#pragma GCC unroll 4
  // The whole input is read into s before anything is written, so output may be the input block.
  for (int i = 0; i < 4; ++i) s[i] = load32be(input + 4 * i) ^ rk[i];
  for (int32_t r = 1; r < rounds; ++r) {
    rk += 4;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      // Each new column needs a byte from all four old ones, so the results gather in t and
      // replace s only after the loop.
      t[i] = table[0][s[i] >> 24] ^ table[1][(s[(i + kStep) % 4] >> 16) & 0xFF] ^
             table[2][(s[(i + 2 * kStep) % 4] >> 8) & 0xFF] ^
             table[3][s[(i + 3 * kStep) % 4] & 0xFF] ^ rk[i];
    }
    std::memcpy(s, t, sizeof(s));
  }
  rk += 4;
#pragma GCC unroll 4
  // The last round has no MixColumns, so it looks bytes up in the plain S-box instead of the round
  // tables.
  for (int i = 0; i < 4; ++i) {
    const uint32_t w =
        column(box[s[i] >> 24], box[(s[(i + kStep) % 4] >> 16) & 0xFF],
               box[(s[(i + 2 * kStep) % 4] >> 8) & 0xFF], box[s[(i + 3 * kStep) % 4] & 0xFF]);
    store32be(output + 4 * i, w ^ rk[i]);
  }
}

// The key must be usable and have hardware() false, because the tables expect round key words read
// big-endian.
inline void processBlockPortable(const AesKey& key, uint8_t* output, const uint8_t* input) {
  if (key.direction() == AesDirection::Encrypt) {
    processBlockTables<AesDirection::Encrypt>(key.roundKeys(), key.rounds(), output, input);
  } else {
    processBlockTables<AesDirection::Decrypt>(key.roundKeys(), key.rounds(), output, input);
  }
}

// The instruction paths: the templates of aes_internal.h over the
// processor's own instructions. Only these functions are compiled for the AES
// instructions, so the rest of the program runs on any processor.
SV_AES_FUNCTION
void processBlockInstructions(const AesKey& key, uint8_t* output, const uint8_t* input) {
  // The round keys are read with aligned loads, which fault on an address that is not a multiple
  // of 16; the AesKey constructor provides that alignment. The data block may lie anywhere.
  const __m128i* keys = reinterpret_cast<const __m128i*>(key.roundKeys());
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  const __m128i result =
      key.direction() == AesDirection::Encrypt
          ? aesBlockWith<AesInstructions, AesDirection::Encrypt>(keys, key.rounds(), block)
          : aesBlockWith<AesInstructions, AesDirection::Decrypt>(keys, key.rounds(), block);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), result);
}

// Turns the run-time direction into a template argument once per call, so the round loops carry no
// direction test that depends on the key.
SV_AES_FUNCTION
void ecbInstructions(const AesKey& key, uint8_t* output, const uint8_t* input, size_t length) {
  if (key.direction() == AesDirection::Encrypt) {
    aesEcbWith<AesInstructions, AesDirection::Encrypt>(key.roundKeys(), key.rounds(), output, input,
                                                       length);
  } else {
    aesEcbWith<AesInstructions, AesDirection::Decrypt>(key.roundKeys(), key.rounds(), output, input,
                                                       length);
  }
}

// firstTweak must already be encrypted, since this function sees the data key alone.
SV_AES_FUNCTION
void xtsInstructions(const AesKey& key, const uint8_t firstTweak[16], uint8_t* output,
                     const uint8_t* input, size_t length) {
  if (key.direction() == AesDirection::Encrypt) {
    aesXtsBlocks(
        AesInstructionBlocks<AesInstructions, AesDirection::Encrypt>{key.roundKeys(), key.rounds()},
        firstTweak, output, input, length);
  } else {
    aesXtsBlocks(
        AesInstructionBlocks<AesInstructions, AesDirection::Decrypt>{key.roundKeys(), key.rounds()},
        firstTweak, output, input, length);
  }
}

bool ecb(const AesKey& key, AesDirection direction, void* output, const void* input,
         size_t length) {
  // An empty request succeeds before the key or the pointers are looked at.
  if (length == 0) return true;
  if (!output || !input || !key.usable() || key.direction() != direction || length % 16 != 0) {
    return false;
  }
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (key.hardware()) {
    ecbInstructions(key, out, in, length);
    return true;
  }
  for (; length != 0; length -= 16, in += 16, out += 16) processBlockPortable(key, out, in);
  return true;
}

bool xts(const AesKey& dataKey, const AesKey& tweakKey, AesDirection direction,
         const uint8_t unitTweak[16], void* output, const void* input, size_t length) {
  // The tweak key must be an encryption key in both directions: decryption has to reproduce the
  // same tweaks that encryption used.
  if (!dataKey.usable() || !tweakKey.usable() || dataKey.direction() != direction ||
      tweakKey.direction() != AesDirection::Encrypt || !unitTweak || length % 16 != 0) {
    return false;
  }
  // Unlike in ecb(), keys, tweak pointer and length are checked before an empty request succeeds;
  // the data pointers may then be null.
  if (length == 0) return true;
  if (!output || !input) return false;
  uint8_t firstTweak[16];
  // The result needs no check, as the key and both pointers were tested above. The tweak key
  // follows its own hardware() choice, which may differ from that of the data key.
  tweakKey.processBlock(firstTweak, unitTweak);
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (dataKey.hardware()) {
    xtsInstructions(dataKey, firstTweak, out, in, length);
  } else {
    // The portable cipher takes the place of the instruction blocks as a callable that works in
    // place on count blocks.
    aesXtsBlocks(
        [&dataKey](uint8_t* blocks, size_t count) {
          for (; count != 0; --count, blocks += 16) processBlockPortable(dataKey, blocks, blocks);
        },
        firstTweak, out, in, length);
  }
  return true;
}

// The starting value of A when wrapping. Unwrapping runs the steps backwards and must arrive at it
// again, which serves as the integrity check.
constexpr uint8_t kKeyWrapInitialValue[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

bool keyWrapKeyLength(size_t keyLength) {
  return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

// XORs the step counter t into A, as a big-endian 64-bit number.
void xorStep(uint8_t a[8], uint64_t t) {
  // The lowest byte of t goes into a[7]: t = 0x0102 changes a[7] by 0x02 and a[6] by 0x01.
  for (int i = 7; i >= 0; --i, t >>= 8) a[i] ^= static_cast<uint8_t>(t);
}

}  // namespace

void setAesInstructionsOverride(int value) { aesInstructionsState.store(value); }

int hasAesInstructions() {
  // Relaxed order is enough because the number stands alone: no other data is published through
  // it.
  const int known = aesInstructionsState.load(std::memory_order_relaxed);
  if (known >= 0) return known;
  int answer = 0;
  // Leaf 0 returns the highest basic leaf in EAX, so leaf 1 is asked only where it exists.
  if (readCpuid(0, 0).eax != 0) answer = (readCpuid(1, 0).ecx >> 25) & 1;
  aesInstructionsState.store(answer, std::memory_order_relaxed);
  return answer;
}

int32_t expandAesKey(const uint8_t* key, uint32_t keyBits, AesDirection direction,
                     bool instructionOrder, uint32_t* roundKeys) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return 0;
  // A 128-bit key gives 4 key words, 10 rounds and 44 schedule words; a 256-bit key gives 8, 14
  // and 60, which fills the largest buffer exactly.
  const int32_t keyWords = static_cast<int32_t>(keyBits / 32);
  const int32_t rounds = keyWords + 6;
  const int32_t words = 4 * (rounds + 1);
  uint32_t* w = roundKeys;
  for (int32_t i = 0; i < keyWords; ++i) w[i] = load32be(key + 4 * i);
  // Doubling in GF(2^8) yields the round constants 1, 2, 4 up to 0x80, then 0x1B and 0x36, the ten
  // that a 128-bit key uses.
  uint8_t roundConstant = 1;
  for (int32_t i = keyWords; i < words; ++i) {
    uint32_t temp = w[i - 1];
    // The first word of each key-sized group is rotated left by one byte, substituted and XORed
    // with the round constant in its top byte.
    if (i % keyWords == 0) {
      temp = subWord((temp << 8) | (temp >> 24)) ^ (static_cast<uint32_t>(roundConstant) << 24);
      roundConstant = xtime(roundConstant);
    } else if (keyWords > 6 && i % keyWords == 4) {
      // Only 256-bit keys come here, for the middle word of each group of eight, such as words 12
      // and 20.
      temp = subWord(temp);
    }
    w[i] = w[i - keyWords] ^ temp;
  }
  if (direction == AesDirection::Decrypt) {
    // The equivalent inverse cipher: round keys in reverse order, those
    // between the first and the last through InvMixColumns.
    for (int32_t lo = 0, hi = rounds; lo < hi; ++lo, --hi) {
      // The number of rounds is even, so the middle round key stays where it is: with 10 rounds,
      // key 0 trades places with 10, up to 4 with 6.
      for (int k = 0; k < 4; ++k) {
        const uint32_t t = w[4 * lo + k];
        w[4 * lo + k] = w[4 * hi + k];
        w[4 * hi + k] = t;
      }
    }
    // For 10 rounds this covers words 4 to 39. It must come before the byte swap below, because
    // inverseMixColumn takes big-endian words.
    for (int32_t i = 4; i < 4 * rounds; ++i) w[i] = inverseMixColumn(w[i]);
  }
  if (instructionOrder) {
    // On this little-endian processor the word 0x00010203 lies in memory as 03 02 01 00; swapped,
    // it lies as 00 01 02 03, the order of the key bytes.
    for (int32_t i = 0; i < words; ++i) w[i] = __builtin_bswap32(w[i]);
  }
  return rounds;
}

AesKey::AesKey(const void* key, size_t keyLength, uint32_t keyBits, AesDirection direction)
    : direction_(direction) {
  // Leaving early keeps rounds_ at 0, which is what usable() tests. A buffer longer than the key
  // size is accepted and its extra bytes are ignored.
  if (!key || (keyBits != 128 && keyBits != 192 && keyBits != 256) || keyLength < keyBits / 8)
    return;
  // The 15 spare bytes let the start be rounded up to a multiple of 16: a block at an address
  // ending in hex 8 has its round keys 8 bytes in.
  block_ = memAlloc(kMaxRoundKeyWords * sizeof(uint32_t) + 15);
  if (!block_) return;
  roundKeys_ =
      reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(block_) + 15) & ~uintptr_t{15});
  // This must be settled before the expansion, which lays out the words for the chosen path. A
  // later override does not affect this key.
  hardware_ = hasAesInstructions() == 1;
  rounds_ =
      expandAesKey(static_cast<const uint8_t*>(key), keyBits, direction, hardware_, roundKeys_);
}

AesKey::~AesKey() {
  // Key material is not left behind in freed memory.
  if (roundKeys_) {
    // Writes through a volatile pointer may not be dropped by the compiler, although the memory is
    // freed right after.
    volatile uint32_t* p = roundKeys_;
    for (size_t i = 0; i < kMaxRoundKeyWords; ++i) p[i] = 0;
  }
  // The block is freed by its original address, as roundKeys_ may point inside it. After a failed
  // construction it is null, which free ignores.
  memFree(block_);
}

bool AesKey::processBlock(uint8_t* output, const uint8_t* input) const {
  if (!usable() || !output || !input) return false;
  if (hardware_) {
    processBlockInstructions(*this, output, input);
  } else {
    processBlockPortable(*this, output, input);
  }
  return true;
}

bool aesEcbEncrypt(const AesKey& key, void* output, const void* input, size_t length) {
  return ecb(key, AesDirection::Encrypt, output, input, length);
}

bool aesEcbDecrypt(const AesKey& key, void* output, const void* input, size_t length) {
  return ecb(key, AesDirection::Decrypt, output, input, length);
}

bool aesKeyWrap(const void* key, size_t keyLength, const void* input, size_t inputLength,
                void* output, size_t outputLength) {
  if (!key || !input || !output || !keyWrapKeyLength(keyLength)) return false;
  // Fewer than two blocks is no key wrap: RFC 3394 defines none.
  if (inputLength < 16 || inputLength % 8 != 0 || outputLength != inputLength + 8) return false;
  const AesKey kek(key, keyLength, static_cast<uint32_t>(keyLength * 8), AesDirection::Encrypt);
  if (!kek.usable()) return false;
  uint8_t* out = static_cast<uint8_t*>(output);
  const size_t n = inputLength / 8;
  // Data block i sits at out + 8 * i from here on, leaving the first 8 bytes for A. With output
  // equal to input the two ranges overlap, hence memmove.
  std::memmove(out + 8, input, inputLength);
  uint8_t a[8];
  std::memcpy(a, kKeyWrapInitialValue, 8);
  for (uint64_t j = 0; j < 6; ++j) {
    for (size_t i = 1; i <= n; ++i) {
      uint8_t b[16];
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, out + 8 * i, 8);
      kek.processBlock(b, b);
      std::memcpy(a, b, 8);
      // The counter runs on across the six passes: with n = 2 it goes from 1 to 12. It enters
      // after the encryption, so unwrapping has to remove it before decrypting.
      xorStep(a, n * j + i);
      std::memcpy(out + 8 * i, b + 8, 8);
    }
  }
  std::memcpy(out, a, 8);
  return true;
}

bool aesKeyUnwrap(const void* key, size_t keyLength, const void* input, size_t inputLength,
                  void* output, size_t outputLength) {
  if (!key || !input || !output || !keyWrapKeyLength(keyLength)) return false;
  if (inputLength < 24 || inputLength % 8 != 0 || outputLength != inputLength - 8) return false;
  const AesKey kek(key, keyLength, static_cast<uint32_t>(keyLength * 8), AesDirection::Decrypt);
  if (!kek.usable()) return false;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  // The first 8 bytes are the wrapped check value, not data: 24 input bytes give n = 2.
  const size_t n = inputLength / 8 - 1;
  uint8_t a[8];
  // A is saved before the move below, which overwrites these bytes when output is the input
  // buffer.
  std::memcpy(a, in, 8);
  // R[1..n] live in the output: R[i] at out + 8 * (i - 1).
  std::memmove(out, in + 8, outputLength);
  // The decrement inside the test lets the unsigned j run from 5 down to 0 without wrapping. With
  // n = 2 the counter goes from 12 back to 1.
  for (uint64_t j = 6; j-- > 0;) {
    for (size_t i = n; i >= 1; --i) {
      uint8_t b[16];
      xorStep(a, n * j + i);
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, out + 8 * (i - 1), 8);
      kek.processBlock(b, b);
      std::memcpy(a, b, 8);
      std::memcpy(out + 8 * (i - 1), b + 8, 8);
    }
  }
  uint8_t difference = 0;
  // Differences from all eight bytes are gathered before the decision, so the loop does not stop
  // at the first mismatch.
  for (int i = 0; i < 8; ++i) difference |= static_cast<uint8_t>(a[i] ^ kKeyWrapInitialValue[i]);
  if (difference != 0) {
    std::memset(out, 0, outputLength);
    return false;
  }
  return true;
}

void aesXtsTweaks(const uint8_t first[16], uint8_t (*tweaks)[16], size_t count) {
  if (!first || !tweaks || count == 0) return;
  std::memmove(tweaks[0], first, 16);
  for (size_t k = 1; k < count; ++k) {
    const uint8_t* previous = tweaks[k - 1];
    uint8_t* t = tweaks[k];
    // The top bit of byte 15 is the coefficient of x^127; doubling pushes it out, and it returns
    // through the reduction below.
    const uint8_t carry = previous[15] >> 7;
    for (int i = 15; i > 0; --i)
      t[i] = static_cast<uint8_t>((previous[i] << 1) | (previous[i - 1] >> 7));
    // A tweak of zeros with 0x80 in byte 15 is followed by one with 0x87 in byte 0 and zeros
    // elsewhere.
    t[0] = static_cast<uint8_t>((previous[0] << 1) ^ (carry ? 0x87 : 0));
  }
}

bool aesXtsEncrypt(const AesKey& dataKey, const AesKey& tweakKey, const uint8_t unitTweak[16],
                   void* output, const void* input, size_t length) {
  return xts(dataKey, tweakKey, AesDirection::Encrypt, unitTweak, output, input, length);
}

bool aesXtsDecrypt(const AesKey& dataKey, const AesKey& tweakKey, const uint8_t unitTweak[16],
                   void* output, const void* input, size_t length) {
  return xts(dataKey, tweakKey, AesDirection::Decrypt, unitTweak, output, input, length);
}
