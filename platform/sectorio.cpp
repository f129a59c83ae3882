#include "platform/sectorio.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

AlignedBuffer::AlignedBuffer(uint32_t bytes) { allocate(bytes, 1); }

AlignedBuffer::AlignedBuffer(uint32_t bytes, uint32_t alignment) { allocate(bytes, alignment); }

bool AlignedBuffer::allocate(uint32_t bytes, uint32_t alignment) {
  free();
  if (bytes == 0) return true;
  if (alignment == 0) alignment = 1;
  const size_t slack = size_t(alignment) - 1;
  if (bytes > SIZE_MAX - slack) return false;
  raw = malloc(bytes + slack);
  if (raw == nullptr) return false;
  const uintptr_t start = uintptr_t(raw);
  const uintptr_t offset = (alignment - start % alignment) % alignment;
  data = static_cast<uint8_t*>(raw) + offset;
  size = bytes;
  return true;
}

void AlignedBuffer::free() {
  ::free(raw);
  raw = nullptr;
  data = nullptr;
  size = 0;
}

namespace {

// Bounce buffers start at a multiple of 4096, which suits every sector size
// that divides it; larger or odd sector sizes align to the sector itself.
const uint32_t kBounceAlignment = 4096;

uint32_t bounceAlignment(uint32_t sectorSize) {
  return kBounceAlignment % sectorSize == 0 ? kBounceAlignment : sectorSize;
}

// Unbuffered volume and disk handles take only buffers that start at a
// multiple of the sector size.
bool isSectorAligned(const void* buffer, uint32_t sectorSize) {
  return uintptr_t(buffer) % sectorSize == 0;
}

// Makes bounce hold at least bytes, aligned for sectorSize; a block already
// large enough is kept. False when the heap refuses.
bool reserveBounce(AlignedBuffer& bounce, uint32_t bytes, uint32_t sectorSize) {
  if (bounce.data != nullptr && bounce.size >= bytes) return true;
  return bounce.allocate(bytes, bounceAlignment(sectorSize));
}

// The error to report for a transfer that did less than asked: its own error,
// or the read or write fault code when the device gave none.
uint32_t shortTransferError(bool write, uint32_t error) {
  if (error != 0) return error;
  return write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
}

}  // namespace

uint32_t CZCommonSimpleIO::readBytes(void* buffer, uint64_t offset, uint32_t length,
                                     uint32_t* error) {
  uint32_t status = 0;
  const uint32_t done =
      transferBytes(false, static_cast<uint8_t*>(buffer), offset, length, status);
  if (error != nullptr) *error = status;
  return done;
}

uint32_t CZCommonSimpleIO::writeBytes(const void* buffer, uint64_t offset, uint32_t length,
                                      uint32_t* error) {
  uint32_t status = kSimpleIoNotAttempted;
  uint32_t done = 0;
  // A volume that could not be locked, or one not fully opened, must not be
  // written: the file system may still be using it.
  if (writable_ != 0 && state_ == kSimpleIoReady) {
    // The byte layer only reads from the buffer when writing.
    done = transferBytes(true, static_cast<uint8_t*>(const_cast<void*>(buffer)), offset,
                         length, status);
  }
  if (error != nullptr) *error = status;
  return done;
}

uint32_t CZCommonSimpleIO::transferBytes(bool write, uint8_t* buffer, uint64_t offset,
                                         uint32_t length, uint32_t& error) {
  if (length == 0) {
    error = 0;
    return 0;
  }
  error = kSimpleIoNotAttempted;
  const uint32_t sectorSize = getSectorSize();
  if (sectorSize == 0 || buffer == nullptr) return 0;
  // A range that wraps past the last byte address would continue at sector 0.
  if (length - 1 > UINT64_MAX - offset) return 0;

  AlignedBuffer bounce;
  uint64_t sector = offset / sectorSize;
  const uint32_t within = uint32_t(offset % sectorSize);
  uint32_t done = 0;

  if (within != 0) {
    const uint32_t head = length < sectorSize - within ? length : sectorSize - within;
    if (!transferPartialSector(write, buffer, sector, within, head, bounce, error)) return 0;
    done = head;
    ++sector;
  }

  uint32_t maxSectors = getMaxTransferSectors();
  if (maxSectors == 0) maxSectors = 1;
  uint32_t wholeSectors = (length - done) / sectorSize;
  // The whole sectors move straight between the caller's bytes and the
  // device when those start at a sector boundary in memory (the pieces
  // follow one another by whole sectors, so that holds for all or none);
  // otherwise each piece goes through an aligned bounce buffer, of a whole
  // piece when the heap allows, else of one sector.
  const bool direct = isSectorAligned(buffer + done, sectorSize);
  uint32_t pieceSectors = maxSectors;
  if (!direct && wholeSectors > 0) {
    pieceSectors = wholeSectors < maxSectors ? wholeSectors : maxSectors;
    if (!reserveBounce(bounce, pieceSectors * sectorSize, sectorSize)) {
      pieceSectors = 1;
      if (!reserveBounce(bounce, sectorSize, sectorSize)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return done;
      }
    }
  }
  while (wholeSectors > 0) {
    const uint32_t count = wholeSectors < pieceSectors ? wholeSectors : pieceSectors;
    uint8_t* const bytes = buffer + done;
    uint8_t* const piece = direct ? bytes : bounce.data;
    if (write && !direct) memcpy(piece, bytes, size_t(count) * sectorSize);
    uint32_t pieceError = 0;
    uint32_t moved = transferSectors(write, piece, sector, count, &pieceError);
    if (moved > count) moved = count;
    if (!write && !direct) memcpy(bytes, piece, size_t(moved) * sectorSize);
    done += moved * sectorSize;
    sector += moved;
    wholeSectors -= moved;
    if (moved < count || pieceError != 0) {
      error = shortTransferError(write, pieceError);
      return done;
    }
  }

  // What is left after the head and the whole sectors, never more: the rest
  // of the sector beyond it is outside the caller's range.
  const uint32_t tail = length - done;
  if (tail != 0) {
    if (!transferPartialSector(write, buffer + done, sector, 0, tail, bounce, error)) {
      return done;
    }
    done += tail;
  }
  error = 0;
  return done;
}

bool CZCommonSimpleIO::transferPartialSector(bool write, uint8_t* bytes, uint64_t sector,
                                             uint32_t within, uint32_t count,
                                             AlignedBuffer& bounce, uint32_t& error) {
  if (!reserveBounce(bounce, getSectorSize(), getSectorSize())) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  uint32_t status = 0;
  if (transferSectors(false, bounce.data, sector, 1, &status) != 1 || status != 0) {
    error = shortTransferError(false, status);
    return false;
  }
  if (!write) {
    memcpy(bytes, bounce.data + within, count);
    return true;
  }
  memcpy(bounce.data + within, bytes, count);
  status = 0;
  if (transferSectors(true, bounce.data, sector, 1, &status) != 1 || status != 0) {
    error = shortTransferError(true, status);
    return false;
  }
  return true;
}
