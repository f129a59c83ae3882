// One gzip member (RFC 1952) written from data handed over in pieces: zlib
// makes the raw deflate stream, CACrc32 the trailer's checksum.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "base/crc.h"

// Member layout: 1F 8B 08 00, MTIME 0, XFL 0, OS 10, the raw deflate data,
// then the CRC-32 and the input length modulo 2^32, both little-endian.
//
// Every call ends its output on a byte boundary (sync flush), so the caller
// may store each piece before handing over the next input; nothing is kept
// between calls beyond zlib's own state. One writer makes one member.
class CAGzipWriter {
 public:
  // level: zlib's compression level (the program uses 9).
  explicit CAGzipWriter(int level);
  ~CAGzipWriter();
  CAGzipWriter(const CAGzipWriter&) = delete;
  CAGzipWriter& operator=(const CAGzipWriter&) = delete;

  // Compresses `input` into `output`, which has room for `outputSize` bytes;
  // on success outputSize becomes the bytes produced by this call. The first
  // call puts the 10-byte header in front, the call with `finish` set ends
  // the stream and appends the 8-byte trailer.
  // Returns 0 on success; -5 (Z_BUF_ERROR) when the output room cannot take
  // the header, the trailer, the whole compressed piece or the end of the
  // stream (input that deflate did not take is not counted as written);
  // Z_STREAM_ERROR when the deflate stream could not be set up; Z_MEM_ERROR
  // when the CRC-32 tables are missing; otherwise deflate's own error code.
  // After an error outputSize tells how many bytes were stored, but the
  // member cannot be completed.
  int write(uint8_t* output, uint32_t& outputSize, const void* input, uint32_t inputSize,
            bool finish);

  // One deflate call on the raw stream: no header, trailer or checksum.
  // Returns 0 or the error code as for write; outputSize becomes the bytes
  // produced.
  int deflateStep(uint8_t* output, uint32_t& outputSize, const void* input, uint32_t inputSize,
                  bool finish);

 private:
  int runDeflate(uint8_t* output, uint32_t& outputSize, const void* input, uint32_t inputSize,
                 bool finish, uint32_t& consumed);

  z_stream stream_;
  bool ok_;
  uint32_t headerPending_;
  uint32_t totalIn_;
  CACrc32 crc_;
};
