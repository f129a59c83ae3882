#include "base/gzip.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = 10;
constexpr uint32_t kTrailerSize = 8;

void store32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

CAGzipWriter::CAGzipWriter(int level) : ok_(false), headerPending_(1), totalIn_(0), crc_(0) {
  std::memset(&stream_, 0, sizeof(stream_));
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  // Negative window bits: raw deflate, since the gzip framing is our own.
  // ZLIB_VERSION is the linked zlib's (Debian's 1.2.13); its deflate
  // interface is the one of 1.2.11.
  ok_ = deflateInit2_(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                      static_cast<int>(sizeof(z_stream))) == Z_OK;
}

CAGzipWriter::~CAGzipWriter() {
  if (ok_) deflateEnd(&stream_);
}

int CAGzipWriter::runDeflate(uint8_t* output, uint32_t& outputSize, const void* input,
                             uint32_t inputSize, bool finish, uint32_t& consumed) {
  const uint32_t room = outputSize;
  stream_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
  stream_.avail_in = inputSize;
  stream_.next_out = output;
  stream_.avail_out = room;
  const int rc = deflate(&stream_, finish ? Z_FINISH : Z_SYNC_FLUSH);
  consumed = inputSize - stream_.avail_in;
  outputSize = room - stream_.avail_out;
  // An empty piece between others has nothing to flush; zlib reports that as
  // "no progress possible", which is no failure of ours.
  if (rc == Z_BUF_ERROR && !finish && inputSize == 0 && outputSize == 0) return 0;
  if (rc != Z_OK && rc != Z_STREAM_END) return rc;
  // Output room used up: deflate keeps the rest of the input (and possibly
  // part of the flush) for a later call, so this piece is not complete.
  if (stream_.avail_in != 0) return Z_BUF_ERROR;
  if (finish ? rc != Z_STREAM_END : stream_.avail_out == 0) return Z_BUF_ERROR;
  return 0;
}

int CAGzipWriter::deflateStep(uint8_t* output, uint32_t& outputSize, const void* input,
                              uint32_t inputSize, bool finish) {
  if (!ok_) return Z_STREAM_ERROR;
  uint32_t consumed = 0;
  return runDeflate(output, outputSize, input, inputSize, finish, consumed);
}

int CAGzipWriter::write(uint8_t* output, uint32_t& outputSize, const void* input,
                        uint32_t inputSize, bool finish) {
  if (!ok_) return Z_STREAM_ERROR;
  // Without tables the trailer's checksum would be the seed's: refuse rather
  // than write a member that no reader accepts.
  if (!crc_.hasTable()) return Z_MEM_ERROR;
  const uint32_t capacity = outputSize;
  uint32_t header = 0;
  if (headerPending_) {
    if (!output || capacity < kHeaderSize) {
      outputSize = 0;
      return Z_BUF_ERROR;
    }
    static const uint8_t kHeader[kHeaderSize] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 10};
    std::memcpy(output, kHeader, kHeaderSize);
    output += kHeaderSize;
    header = kHeaderSize;
    headerPending_ = 0;
  }
  uint32_t produced = capacity - header;
  uint32_t consumed = 0;
  const int result = runDeflate(output, produced, input, inputSize, finish, consumed);
  outputSize = header + produced;
  totalIn_ += consumed;
  crc_.update(input, consumed);
  if (result != 0 || !finish) return result;
  if (capacity - outputSize < kTrailerSize) return Z_BUF_ERROR;
  store32le(output + produced, crc_.value());
  store32le(output + produced + 4, totalIn_);
  outputSize += kTrailerSize;
  return 0;
}
