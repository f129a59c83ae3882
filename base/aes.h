// The AES block cipher of FIPS 197 with the RFC 3394 key wrap and XTS over
// whole blocks. The processor's AES instructions are used where it has them;
// elsewhere a table-driven portable cipher gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AesDirection { Encrypt, Decrypt };

// An expanded AES key for one direction. A decryption key holds the schedule
// of the equivalent inverse cipher. The key is unusable (rounds() == 0) when
// keyBits is not 128, 192 or 256, the key bytes are null or shorter than
// keyBits / 8, or memory runs short. Whether the AES instructions serve the
// key is decided once, at construction.
class AesKey {
 public:
  AesKey(const void* key, size_t keyLength, uint32_t keyBits, AesDirection direction);
  ~AesKey();
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;

  bool usable() const { return rounds_ != 0; }
  // 10, 12 or 14; 0 for an unusable key.
  int32_t rounds() const { return rounds_; }
  bool hardware() const { return hardware_; }
  AesDirection direction() const { return direction_; }
  // rounds() + 1 round keys of four words, 16-byte aligned. With hardware()
  // the words hold the key bytes in memory order, otherwise each word is
  // the big-endian reading of four key bytes.
  const uint32_t* roundKeys() const { return roundKeys_; }

  // One 16-byte block in the key's direction. False for an unusable key or
  // null buffers; input and output may be the same block.
  bool processBlock(uint8_t* output, const uint8_t* input) const;

 private:
  void* block_ = nullptr;  // the heap block roundKeys_ lies in
  uint32_t* roundKeys_ = nullptr;
  int32_t rounds_ = 0;
  bool hardware_ = false;
  AesDirection direction_;
};

// ECB over whole blocks. A length of 0 succeeds at once; null buffers, an
// unusable key, a key of the other direction or a length that is not a
// multiple of 16 fail and write nothing. Output may be the input itself but
// must not overlap it otherwise.
bool aesEcbEncrypt(const AesKey& key, void* output, const void* input, size_t length);
bool aesEcbDecrypt(const AesKey& key, void* output, const void* input, size_t length);

// RFC 3394 key wrap under a key-encryption key of 16, 24 or 32 bytes. The
// data is at least two 8-byte blocks and a multiple of 8 bytes; outputLength
// must be inputLength + 8. Output may be the input buffer itself.
bool aesKeyWrap(const void* key, size_t keyLength, const void* input, size_t inputLength,
                void* output, size_t outputLength);
// The inverse: inputLength is at least 24 and a multiple of 8, outputLength
// is inputLength - 8. Fails when the integrity check value does not come
// out; the output is then cleared, so no unverified key is left behind.
bool aesKeyUnwrap(const void* key, size_t keyLength, const void* input, size_t inputLength,
                  void* output, size_t outputLength);

// Fills tweaks[0, count) with first, first * x, first * x^2, ... in GF(2^128)
// as XTS reads it (bytes least significant first, reduction 0x87).
void aesXtsTweaks(const uint8_t first[16], uint8_t (*tweaks)[16], size_t count);

// XTS over whole blocks of one data unit (no ciphertext stealing). The first
// tweak is the 16-byte unitTweak (for disks, the sector number little-endian)
// encrypted with tweakKey, which is always an encryption key; dataKey is an
// encryption key for aesXtsEncrypt and a decryption key for aesXtsDecrypt.
// A length of 0 succeeds; null buffers, unusable keys, keys of the wrong
// direction or a length that is not a multiple of 16 fail and write nothing.
// Keys with hardware() run on the AES instructions, others on the portable
// cipher; the results are the same.
bool aesXtsEncrypt(const AesKey& dataKey, const AesKey& tweakKey, const uint8_t unitTweak[16],
                   void* output, const void* input, size_t length);
bool aesXtsDecrypt(const AesKey& dataKey, const AesKey& tweakKey, const uint8_t unitTweak[16],
                   void* output, const void* input, size_t length);

// 1 when CPUID leaf 1 reports the AES instructions (ECX bit 25), else 0.
// Asked once per process.
int hasAesInstructions();
