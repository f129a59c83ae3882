/*
 * Recognizes an Ext2, Ext3 or Ext4 volume by its superblock and keeps the numbers a probe asks
 * for. The constructor fetches the superblock and passes it to readExtSuperblock, which checks its
 * fields against one another before filling the info. The accessors then answer from that copy
 * without further reads. A superblock that fails leaves the parser unrecognised, with zeroed info
 * and no label.
 */
#include "fsimage/extparser.h"

#include <string.h>

#include <new>

#include "base/endian.h"

namespace {

const uint32_t kSuperblockOffset = 1024;
const uint32_t kSuperblockBytes = 1024;
const uint32_t kIncompat64Bit = 0x80;
const uint32_t kIncompatRefused = 0x800 | 0xFFFE0000u;
const uint32_t kIncompatExt4 = 0x3C0;
const uint32_t kCompatJournal = 0x4;

}  // namespace

bool readExtSuperblock(const uint8_t* s, ExtVolumeInfo& info) {
  memset(&info, 0, sizeof(info));
  if (!s || readLe16(s + 56) != 0xEF53) return false;
  // Blocks are 1 KiB to 64 KiB; a larger shift is a damaged field.
  const uint32_t logBlock = readLe32(s + 24);
  if (logBlock > 6) return false;
  const uint32_t blockSize = 1024u << logBlock;
  const uint32_t revision = readLe32(s + 76);
  const uint32_t incompat = readLe32(s + 96);
  uint64_t blocks = readLe32(s + 4);
  if (revision != 0 && (incompat & kIncompat64Bit)) blocks |= uint64_t(readLe32(s + 336)) << 32;
  const uint32_t inodes = readLe32(s);
  const uint32_t firstDataBlock = readLe32(s + 20);
  const uint32_t blocksPerGroup = readLe32(s + 32);
  const uint32_t inodesPerGroup = readLe32(s + 40);
  if (blocks == 0 || inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  // Also keeps the subtraction below from wrapping.
  if (firstDataBlock >= blocks) return false;
  const uint64_t groups = ceilDiv(blocks - firstDataBlock, blocksPerGroup);
  // Blocks and inodes must yield the same number of groups: 8193 blocks counted from block 1 at
  // 8192 a group make 1, and 2048 inodes at 2048 a group agree.
  if (groups != ceilDiv(inodes, inodesPerGroup)) return false;
  if (incompat & kIncompatRefused) return false;
  if (revision != 0) {
    if (readLe32(s + 84) == 0 || readLe16(s + 88) == 0) return false;
    if (readLe16(s + 90) > groups) return false;
  }
  // Tested before the journal bit, because an Ext4 volume may carry that bit as well.
  if (incompat & kIncompatExt4) {
    info.type = kFsExt4;
  } else if (readLe32(s + 92) & kCompatJournal) {
    info.type = kFsExt3;
  } else {
    info.type = kFsExt2;
  }
  info.blockSize = blockSize;
  info.blockCount = blocks;
  // The inode count bounds the groups to 32 bits.
  info.groupCount = uint32_t(groups);
  memcpy(info.label, s + 120, sizeof(info.label));
  return true;
}

CZSimpleExt2Parser::CZSimpleExt2Parser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length)
    : io_(io) {
  memset(&info_, 0, sizeof(info_));
  AlignedBuffer read;
  const uint8_t* superblock =
      volumeBytesAt(io_, bytes, length, kSuperblockOffset, kSuperblockBytes, read);
  // Returning here leaves recognised_ at its initial false.
  if (!superblock) return;
  recognised_ = readExtSuperblock(superblock, info_);
}

bool CZSimpleExt2Parser::getLabel(char* buffer, uint32_t capacity) {
  if (!recognised_) return false;
  return copyLabelField(info_.label, sizeof(info_.label), buffer, capacity);
}

CZSimpleFsParser* createExt2Parser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  return new (std::nothrow) CZSimpleExt2Parser(io, bytes, length);
}
