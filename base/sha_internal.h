// Internals of the SHA module shared with its tests: not for program code.
//
// The SHA-1 and SHA-256 instruction paths are written once over an
// instruction set: sha.cpp runs them on the processor's SHA instructions, and
// the tests also run them on a software model of those instructions, so the
// paths are checked on processors that lack them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

// Sets the cached answer of hasShaExtensions(): 0 forces the portable block
// functions, -1 asks the processor again on the next call.
void setShaExtensionsOverride(int value);

extern const uint32_t kSha256Rounds[64];

// 32-bit Windows guarantees only 4-byte stack alignment: these functions
// realign their own frame, and every access to the caller's memory is an
// unaligned load or store.
#define SV_SHA_EXT_FUNCTION \
  __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))

// The processor's SHA instructions.
struct ShaInstructions {
  template <int kFunction>
  SV_SHA_EXT_FUNCTION static __m128i sha1rnds4(__m128i abcd, __m128i wePlus) {
    return _mm_sha1rnds4_epu32(abcd, wePlus, kFunction);
  }
  SV_SHA_EXT_FUNCTION static __m128i sha1nexte(__m128i abcd, __m128i w) {
    return _mm_sha1nexte_epu32(abcd, w);
  }
  SV_SHA_EXT_FUNCTION static __m128i sha1msg1(__m128i a, __m128i b) { return _mm_sha1msg1_epu32(a, b); }
  SV_SHA_EXT_FUNCTION static __m128i sha1msg2(__m128i a, __m128i b) { return _mm_sha1msg2_epu32(a, b); }
  SV_SHA_EXT_FUNCTION static __m128i sha256rnds2(__m128i cdgh, __m128i abef, __m128i wk) {
    return _mm_sha256rnds2_epu32(cdgh, abef, wk);
  }
  SV_SHA_EXT_FUNCTION static __m128i sha256msg1(__m128i a, __m128i b) {
    return _mm_sha256msg1_epu32(a, b);
  }
  SV_SHA_EXT_FUNCTION static __m128i sha256msg2(__m128i a, __m128i b) {
    return _mm_sha256msg2_epu32(a, b);
  }
};

// SHA-1 over whole 64-byte blocks with the instructions of Isa.
template <class Isa>
SV_SHA_EXT_FUNCTION void sha1CompressBlocksWith(uint32_t h[5], const uint8_t* data, size_t byteCount) {
  // The instructions keep word 0 in the highest lane: reverse all 16 bytes.
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; byteCount >= 64; byteCount -= 64, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                reverseBytes);
    }
    __m128i previous = abcd;  // a, b, c, d before the last group of four rounds
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      __m128i w;
      if (g < 4) {
        w = msg[g];
      } else {
        w = Isa::sha1msg2(
            _mm_xor_si128(Isa::sha1msg1(msg[g & 3], msg[(g + 1) & 3]), msg[(g + 2) & 3]),
            msg[(g + 3) & 3]);
        msg[g & 3] = w;
      }
      // The e of a group of rounds is the a of four rounds before, rotated.
      const __m128i e = g == 0 ? _mm_add_epi32(e0, w) : Isa::sha1nexte(previous, w);
      previous = abcd;
      switch (g / 5) {
        case 0: abcd = Isa::template sha1rnds4<0>(abcd, e); break;
        case 1: abcd = Isa::template sha1rnds4<1>(abcd, e); break;
        case 2: abcd = Isa::template sha1rnds4<2>(abcd, e); break;
        default: abcd = Isa::template sha1rnds4<3>(abcd, e); break;
      }
    }
    e0 = Isa::sha1nexte(previous, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// SHA-256 over whole 64-byte blocks with the instructions of Isa.
template <class Isa>
SV_SHA_EXT_FUNCTION void sha256CompressBlocksWith(uint32_t h[8], const uint8_t* data,
                                                  size_t byteCount) {
  const __m128i swapWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The round instruction wants the words as (a, b, e, f) and (c, d, g, h),
  // highest lane first. Helper names list the lanes from the lowest.
  const __m128i lanesBadc =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  const __m128i lanesHgfe =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(lanesBadc, lanesHgfe, 8);
  __m128i cdgh = _mm_blend_epi16(lanesHgfe, lanesBadc, 0xF0);
  for (; byteCount >= 64; byteCount -= 64, data += 64) {
    const __m128i abefSave = abef;
    const __m128i cdghSave = cdgh;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                swapWords);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i w;
      if (g < 4) {
        w = msg[g];
      } else {
        w = Isa::sha256msg2(_mm_add_epi32(Isa::sha256msg1(msg[g & 3], msg[(g + 1) & 3]),
                                          _mm_alignr_epi8(msg[(g + 3) & 3], msg[(g + 2) & 3], 4)),
                            msg[(g + 3) & 3]);
        msg[g & 3] = w;
      }
      const __m128i wk =
          _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * g)));
      // Two rounds each; the new (a, b, e, f) of the first pair is the
      // (c, d, g, h) of the second.
      cdgh = Isa::sha256rnds2(cdgh, abef, wk);
      abef = Isa::sha256rnds2(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefSave);
    cdgh = _mm_add_epi32(cdgh, cdghSave);
  }
  const __m128i lanesAbef = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i lanesGhcd = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(lanesAbef, lanesGhcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(lanesGhcd, lanesAbef, 8));
}
