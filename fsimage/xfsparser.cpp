/*
 * Recognises an XFS volume by cross-checking redundant big-endian superblock fields, since the
 * magic alone could be chance. The constructor obtains the bytes and does all the checking once;
 * the getters then answer from the stored result.
 */
#include "fsimage/xfsparser.h"

#include <string.h>

#include <new>

#include "base/endian.h"

namespace {

const uint32_t kSuperblockBytes = 512;
const uint32_t kMinimumBytes = 264;

// True when 2^log is at least value and at most twice it (value not 0).
bool logFits(uint32_t log, uint64_t value) {
  // The log is a raw disk byte, and shifting a 64-bit value by 64 or more is undefined.
  if (log >= 64) return false;
  const uint64_t power = uint64_t(1) << log;
  // For value 1000, log 10 passes (1024 is 24 over) and log 11 fails (2048 is 1048 over).
  return power >= value && power - value <= value;
}

}  // namespace

bool readXfsSuperblock(const uint8_t* s, XfsVolumeInfo& info) {
  memset(&info, 0, sizeof(info));
  if (!s || memcmp(s, "XFSB", 4) != 0) return false;
  const uint32_t blockSize = readBe32(s + 4);
  const uint32_t sectorSize = readBe16(s + 102);
  const uint64_t dataBlocks = readBe64(s + 8);
  if (blockSize < 512 || blockSize > 0x100000) return false;
  if (sectorSize < 512 || sectorSize > 0x4000 || dataBlocks == 0) return false;
  const uint32_t groupBlocks = readBe32(s + 84);
  const uint32_t groups = readBe32(s + 88);
  if (groupBlocks == 0 || groups == 0) return false;
  // Two 32-bit factors cannot overflow 64 bits.
  const uint64_t covered = uint64_t(groupBlocks) * groups;
  // The first test keeps the subtraction from wrapping. Four groups of 1000 blocks admit 2000 to
  // 4000 data blocks.
  if (covered < dataBlocks || covered - dataBlocks > dataBlocks) return false;
  const uint32_t inodeSize = readBe16(s + 104);
  const uint32_t inodesPerBlock = readBe16(s + 106);
  if (inodeSize == 0 || inodesPerBlock == 0) return false;
  const uint32_t groupLog = s[124];
  const uint32_t inodesLog = s[123];
  if (groupLog == 0 || inodesLog == 0) return false;
  if (!logFits(groupLog, groupBlocks) || !logFits(inodesLog, inodesPerBlock)) return false;
  if (readBe64(s + 56) == 0) return false;
  // Filled only after the last check, so a refusal leaves info zeroed.
  info.blockSize = blockSize;
  info.sectorSize = sectorSize;
  info.dataBlocks = dataBlocks;
  memcpy(info.label, s + 108, sizeof(info.label));
  return true;
}

CZSimpleXFSParser::CZSimpleXFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length)
    : io_(io) {
  memset(&info_, 0, sizeof(info_));
  // The fields checked end before byte 264; fewer given bytes are read
  // again through io, a whole sector's worth.
  AlignedBuffer read;
  const uint8_t* superblock = bytes && length >= kMinimumBytes
                                  ? bytes
                                  : volumeBytesAt(io_, nullptr, 0, 0, kSuperblockBytes, read);
  // With no bytes, recognised_ stays false and getFsType reports kFsNone.
  if (!superblock) return;
  recognised_ = readXfsSuperblock(superblock, info_);
}

bool CZSimpleXFSParser::getLabel(char* buffer, uint32_t capacity) {
  if (!recognised_) return false;
  return copyLabelField(info_.label, sizeof(info_.label), buffer, capacity);
}

CZSimpleFsParser* createXFSParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  // Null means memory ran out; an unrecognised volume still yields a parser.
  return new (std::nothrow) CZSimpleXFSParser(io, bytes, length);
}
