/*
 * Recognises a UFS volume by trying a fixed list of superblock places through io until one passes
 * readUfsSuperblock. The constructor does all the reading and keeps the result in info_, from
 * which the accessors and getLabel answer later without touching the disk.
 */
#include "fsimage/ufsparser.h"

#include <string.h>

#include <new>

#include "base/endian.h"
#include "base/uint128.h"

namespace {

const uint32_t kSuperblockBytes = 8192;
const uint64_t kCandidates[] = {65536, 8192, 0, 262144};
const uint32_t kUfs1Magic = 0x011954;
const uint32_t kUfs2Magic = 0x19540119;
const uint32_t kLabelOffset = 680;

// UFS1 has no name field: the bytes there count only when they are one
// printable-led text followed by zero bytes.
bool isUfs1Label(const uint8_t* field) {
  // Also refuses an empty field. "abc" followed by zeros passes, a byte after the first zero
  // fails, and a text filling all 32 bytes passes.
  if (field[0] < 0x20) return false;
  uint32_t end = 0;
  while (end < 32 && field[end] != 0) ++end;
  for (uint32_t i = end; i < 32; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool readUfsSuperblock(const uint8_t* s, UfsVolumeInfo& info) {
  memset(&info, 0, sizeof(info));
  if (!s) return false;
  const uint32_t magic = readLe32(s + 1372);
  if (magic != kUfs1Magic && magic != kUfs2Magic) return false;
  const bool ufs2 = magic == kUfs2Magic;
  const uint32_t blockSize = readLe32(s + 48);
  const uint32_t fragmentSize = readLe32(s + 52);
  if (fragmentSize < 128 || blockSize > 0x10000 || blockSize < fragmentSize) return false;
  // The minimum of 128 above rules out a division by zero. With 8192-byte blocks and 1024-byte
  // fragments the field at 56 must hold 8.
  if (blockSize / fragmentSize != readLe32(s + 56)) return false;
  const uint64_t fragments = ufs2 ? readLe64(s + 1080) : readLe32(s + 36);
  if (!mul64WithOverflow(fragments, fragmentSize, info.volumeSize)) {
    info.volumeSize = 0;
    return false;
  }
  info.type = ufs2 ? kFsUfs2 : kFsUfs1;
  info.blockSize = blockSize;
  info.fragmentSize = fragmentSize;
  const uint8_t* label = s + kLabelOffset;
  // A UFS1 field that fails the test leaves the label zero from the memset, and the superblock
  // still passes.
  if (ufs2 || isUfs1Label(label)) memcpy(info.label, label, sizeof(info.label));
  return true;
}

CZSimpleUFSParser::CZSimpleUFSParser(CZSimpleDiskIO* io, const uint8_t*, uint32_t) : io_(io) {
  memset(&info_, 0, sizeof(info_));
  if (!io_) return;
  uint64_t volume = 0;
  if (!mul64WithOverflow(io_->getSectorCount(), io_->getSectorSize(), volume)) {
    // A size beyond 64 bits is taken as the largest value, so it excludes no candidate.
    volume = UINT64_MAX;
  }
  AlignedBuffer block;
  if (!block.allocate(kSuperblockBytes, 4096)) return;
  for (uint64_t at : kCandidates) {
    // The first test keeps the subtraction from wrapping. A volume of 69632 bytes leaves 4096
    // after 65536, so that place is skipped.
    if (at > volume || volume - at < kSuperblockBytes) continue;
    uint32_t error = 0;
    // A failed or short read moves on to the next place instead of ending the search.
    if (io_->readBytes(block.data, at, kSuperblockBytes, &error) != kSuperblockBytes) continue;
    if (readUfsSuperblock(block.data, info_)) {
      // Set after the check, because readUfsSuperblock clears the whole structure first.
      info_.superblockOffset = at;
      recognised_ = true;
      return;
    }
  }
}

bool CZSimpleUFSParser::getLabel(char* buffer, uint32_t capacity) {
  if (!recognised_) return false;
  return copyLabelField(info_.label, sizeof(info_.label), buffer, capacity);
}

CZSimpleFsParser* createUFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  return new (std::nothrow) CZSimpleUFSParser(io, bytes, length);
}
