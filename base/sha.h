// SHA-1 and the SHA-2 family of FIPS 180-4, with the x86 SHA instructions
// used for SHA-1 and SHA-256 where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

// After final, the first digestBits / 8 bytes of h (as bytes) are the digest.
struct Sha1State {
  uint32_t h[5];
  uint32_t digestBits;
  bool finished;
  uint8_t block[64];
  uint32_t blockLength;
  uint64_t totalBytes;
};

// SHA-224 and SHA-256.
struct Sha256State {
  uint32_t h[8];
  uint32_t digestBits;
  bool finished;
  uint8_t block[64];
  uint32_t blockLength;
  uint64_t totalBytes;
};

// SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
struct Sha512State {
  uint64_t h[8];
  uint32_t digestBits;
  bool finished;
  uint8_t block[128];
  uint32_t blockLength;
  uint64_t totalBytes;
};

void sha1Init(Sha1State& state);
void sha224Init(Sha256State& state);
void sha256Init(Sha256State& state);
void sha384Init(Sha512State& state);
void sha512Init(Sha512State& state);
void sha512_224Init(Sha512State& state);
void sha512_256Init(Sha512State& state);

// Adds bytes to the message. Ignored once the state is finished, and for null
// data with a non-zero count.
void sha1Update(Sha1State& state, const void* data, size_t count);
void sha256Update(Sha256State& state, const void* data, size_t count);
void sha512Update(Sha512State& state, const void* data, size_t count);

// Pads and finishes the message; returns the digest (digestBits / 8 bytes,
// inside the state). A second call returns the same digest.
const uint8_t* sha1Final(Sha1State& state);
const uint8_t* sha256Final(Sha256State& state);
const uint8_t* sha512Final(Sha512State& state);

// Compress whole blocks (64 bytes, 128 for SHA-512) into the hash words; a
// trailing partial block is ignored. SHA-1 and SHA-256 take the instruction
// path when hasShaExtensions() says so.
void sha1CompressBlocks(uint32_t h[5], const uint8_t* data, size_t byteCount);
void sha256CompressBlocks(uint32_t h[8], const uint8_t* data, size_t byteCount);
void sha512CompressBlocks(uint64_t h[8], const uint8_t* data, size_t byteCount);

// The portable one-block compressions.
void sha1CompressBlock(uint32_t h[5], const uint8_t* block);
void sha256CompressBlock(uint32_t h[8], const uint8_t* block);
void sha512CompressBlock(uint64_t h[8], const uint8_t* block);

// The same compressions with the SHA instructions. Only to be called when
// hasShaExtensions() returns 1.
void sha1CompressBlocksShaExt(uint32_t h[5], const uint8_t* data, size_t byteCount);
void sha256CompressBlocksShaExt(uint32_t h[8], const uint8_t* data, size_t byteCount);

// 1 when CPUID leaf 7 reports the SHA instructions (EBX bit 29), else 0.
// Asked once per process.
int hasShaExtensions();

struct CpuidRegisters {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

CpuidRegisters readCpuid(uint32_t leaf, uint32_t subLeaf);
