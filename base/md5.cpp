/*
 * Computes an MD5 digest incrementally, in 64-byte blocks. A state must pass through md5Init
 * before md5Update or md5Final sees it. md5Update counts the message in bits, completes a partly
 * filled buffer first, hashes further whole blocks straight from the caller's memory and keeps the
 * tail in the buffer. md5Final pads a copy through the same md5Update, so padding and data share
 * one path into transform, which folds each block into the four chaining words.
 */
#include "base/md5.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the shifts in kShifts run from 4
// to 23.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// RFC 1321 section 3.4: the per-step shifts and the sine constants.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t kSines[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u,
};

void transform(Md5State& state, const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load32le(block + 4 * i);
  uint32_t a = state.a, b = state.b, c = state.c, d = state.d;
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all sixteen words once, in its own order: steps 16, 17 and 18 give 81,
        // 86 and 91, hence words 1, 6 and 11.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const uint32_t next = b + rotl32(a + f + x[word] + kSines[step], kShifts[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding the working values to the old state, modulo 2^32, chains this block to those before it.
  state.a += a;
  state.b += b;
  state.c += c;
  state.d += d;
}

}  // namespace

void md5Init(Md5State& state) {
  std::memset(&state, 0, sizeof(state));
  state.a = 0x67452301u;
  state.b = 0xefcdab89u;
  state.c = 0x98badcfeu;
  state.d = 0x10325476u;
}

void md5Update(Md5State& state, const void* data, size_t count) {
  if (!data || count == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The number of buffered bytes follows from the bit count: after 70 bytes it is 560, and (560 >>
  // 3) & 63 leaves 6.
  size_t used = (state.bitCount[0] >> 3) & 63;
  // 64-bit arithmetic: count * 8 does not fit 32 bits from 512 MiB on.
  const uint64_t bits = ((static_cast<uint64_t>(state.bitCount[1]) << 32) | state.bitCount[0]) +
                        static_cast<uint64_t>(count) * 8;
  state.bitCount[0] = static_cast<uint32_t>(bits);
  state.bitCount[1] = static_cast<uint32_t>(bits >> 32);
  if (used != 0) {
    const size_t take = count < 64 - used ? count : 64 - used;
    std::memcpy(state.buffer + used, p, take);
    used += take;
    p += take;
    count -= take;
    // The input is used up here; falling through would hash an incomplete block.
    if (used < 64) return;
    transform(state, state.buffer);
  }
  for (; count >= 64; count -= 64, p += 64) transform(state, p);
  std::memcpy(state.buffer, p, count);
}

void md5Final(const Md5State& state, uint8_t digest[16]) {
  Md5State copy = state;
  uint8_t lengthField[8];
  // The length must be saved before padding, because md5Update counts the padding as well.
  store32le(lengthField, copy.bitCount[0]);
  store32le(lengthField + 4, copy.bitCount[1]);
  // 0x80, then zeros up to 56 bytes modulo 64.
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = (copy.bitCount[0] >> 3) & 63;
  // Padding ends at byte 56 so that the 8-byte length fills the block: 55 used bytes take 1, while
  // 56 take 64 and spill into another block.
  md5Update(copy, kPadding, used < 56 ? 56 - used : 120 - used);
  md5Update(copy, lengthField, 8);
  store32le(digest, copy.a);
  store32le(digest + 4, copy.b);
  store32le(digest + 8, copy.c);
  store32le(digest + 12, copy.d);
}
