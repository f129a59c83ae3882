// Internals of the AES module shared with its tests: not for program code.
//
// The instruction path is written once over an instruction set: aes.cpp runs
// it on the processor's AES instructions, and the tests also run it on a
// software model of them, so the path is checked on processors that lack
// them.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/aes.h"

// Sets the cached answer of hasAesInstructions(): 0 makes keys constructed
// afterwards use the portable cipher, -1 asks the processor again on the
// next call.
void setAesInstructionsOverride(int value);

// Expands keyBits / 8 key bytes into (rounds + 1) * 4 words (room for 60)
// and returns the rounds, or 0 for a key size other than 128, 192 or 256.
// A decryption schedule is that of the equivalent inverse cipher. With
// instructionOrder the words hold the bytes in memory order, as the AES
// instructions read them; otherwise each word is read big-endian.
int32_t expandAesKey(const uint8_t* key, uint32_t keyBits, AesDirection direction,
                     bool instructionOrder, uint32_t* roundKeys);

// 32-bit Windows guarantees only 4-byte stack alignment: these functions
// realign their own frame. The caller's data may be unaligned; the round
// keys are 16-byte aligned.
#define SV_AES_FUNCTION __attribute__((target("aes,sse2"), force_align_arg_pointer))

// The processor's AES instructions.
struct AesInstructions {
  SV_AES_FUNCTION static __m128i aesenc(__m128i state, __m128i roundKey) {
    return _mm_aesenc_si128(state, roundKey);
  }
  SV_AES_FUNCTION static __m128i aesenclast(__m128i state, __m128i roundKey) {
    return _mm_aesenclast_si128(state, roundKey);
  }
  SV_AES_FUNCTION static __m128i aesdec(__m128i state, __m128i roundKey) {
    return _mm_aesdec_si128(state, roundKey);
  }
  SV_AES_FUNCTION static __m128i aesdeclast(__m128i state, __m128i roundKey) {
    return _mm_aesdeclast_si128(state, roundKey);
  }
};

// Blocks per run of the ECB instruction path.
constexpr size_t kAesRunBlocks = 32;

// One round with the instructions of Isa: the middle rounds mix columns,
// the last does not.
template <class Isa, AesDirection kDirection>
SV_AES_FUNCTION inline __m128i aesRoundWith(__m128i block, __m128i roundKey, bool last) {
  if (kDirection == AesDirection::Encrypt) {
    return last ? Isa::aesenclast(block, roundKey) : Isa::aesenc(block, roundKey);
  }
  return last ? Isa::aesdeclast(block, roundKey) : Isa::aesdec(block, roundKey);
}

// One block through the cipher with the instructions of Isa; the round keys
// are in instruction order.
template <class Isa, AesDirection kDirection>
SV_AES_FUNCTION inline __m128i aesBlockWith(const __m128i* roundKeys, int32_t rounds,
                                            __m128i block) {
  block = _mm_xor_si128(block, _mm_load_si128(roundKeys));
  for (int32_t r = 1; r <= rounds; ++r) {
    block = aesRoundWith<Isa, kDirection>(block, _mm_load_si128(roundKeys + r), r == rounds);
  }
  return block;
}

// count blocks of 16-byte aligned memory, in place, four at a time so the
// instructions of independent blocks overlap.
template <class Isa, AesDirection kDirection>
SV_AES_FUNCTION void aesAlignedBlocksWith(const uint32_t* roundKeys, int32_t rounds,
                                          uint8_t* blocks, size_t count) {
  const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
  __m128i* p = reinterpret_cast<__m128i*>(blocks);
  for (; count >= 4; count -= 4, p += 4) {
    __m128i b[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) b[j] = _mm_xor_si128(_mm_load_si128(p + j), _mm_load_si128(keys));
    for (int32_t r = 1; r <= rounds; ++r) {
      const __m128i k = _mm_load_si128(keys + r);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) b[j] = aesRoundWith<Isa, kDirection>(b[j], k, r == rounds);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) _mm_store_si128(p + j, b[j]);
  }
  for (; count != 0; --count, ++p) {
    _mm_store_si128(p, aesBlockWith<Isa, kDirection>(keys, rounds, _mm_load_si128(p)));
  }
}

// ECB over length bytes (a multiple of 16): runs of 32 blocks, through an
// aligned buffer when either side is unaligned, then block by block.
template <class Isa, AesDirection kDirection>
SV_AES_FUNCTION void aesEcbWith(const uint32_t* roundKeys, int32_t rounds, uint8_t* output,
                                const uint8_t* input, size_t length) {
  constexpr size_t kRunBytes = kAesRunBlocks * 16;
  const bool aligned =
      ((reinterpret_cast<uintptr_t>(output) | reinterpret_cast<uintptr_t>(input)) & 15) == 0;
  alignas(16) uint8_t run[kRunBytes];
  for (; length >= kRunBytes; length -= kRunBytes, input += kRunBytes, output += kRunBytes) {
    if (aligned) {
      if (output != input) std::memcpy(output, input, kRunBytes);
      aesAlignedBlocksWith<Isa, kDirection>(roundKeys, rounds, output, kAesRunBlocks);
    } else {
      std::memcpy(run, input, kRunBytes);
      aesAlignedBlocksWith<Isa, kDirection>(roundKeys, rounds, run, kAesRunBlocks);
      std::memcpy(output, run, kRunBytes);
    }
  }
  const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
  for (; length >= 16; length -= 16, input += 16, output += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output),
                     aesBlockWith<Isa, kDirection>(keys, rounds, block));
  }
}

// The instruction path as an XTS block cipher: whole aligned blocks in place.
template <class Isa, AesDirection kDirection>
struct AesInstructionBlocks {
  const uint32_t* roundKeys;
  int32_t rounds;
  SV_AES_FUNCTION void operator()(uint8_t* blocks, size_t count) const {
    aesAlignedBlocksWith<Isa, kDirection>(roundKeys, rounds, blocks, count);
  }
};

// XTS over length bytes (a multiple of 16) with the first tweak given,
// already encrypted: tweaks for up to 8 blocks at a time, each block XORed
// with its tweak, run through cipher(blocks, count) (in place, 16-byte
// aligned) and XORed again. Input and output may be the same buffer.
template <class BlockCipher>
void aesXtsBlocks(const BlockCipher& cipher, const uint8_t firstTweak[16], uint8_t* output,
                  const uint8_t* input, size_t length) {
  constexpr size_t kTweakBlocks = 8;
  // One tweak past the run: the first of the next run.
  uint8_t tweaks[kTweakBlocks + 1][16];
  alignas(16) uint8_t blocks[kTweakBlocks * 16];
  uint8_t next[16];
  std::memcpy(next, firstTweak, 16);
  while (length != 0) {
    const size_t count = length / 16 < kTweakBlocks ? length / 16 : kTweakBlocks;
    aesXtsTweaks(next, tweaks, count + 1);
    std::memcpy(next, tweaks[count], 16);
    for (size_t i = 0; i < 16 * count; ++i) {
      blocks[i] = static_cast<uint8_t>(input[i] ^ tweaks[i / 16][i % 16]);
    }
    cipher(blocks, count);
    for (size_t i = 0; i < 16 * count; ++i) {
      output[i] = static_cast<uint8_t>(blocks[i] ^ tweaks[i / 16][i % 16]);
    }
    input += 16 * count;
    output += 16 * count;
    length -= 16 * count;
  }
}
