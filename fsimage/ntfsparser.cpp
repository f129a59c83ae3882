#include "fsimage/ntfsparser.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "base/endian.h"
#include "base/textconv.h"
#include "base/uint128.h"
#include "fsimage/bitlocker.h"

namespace {

const uint32_t kRecordBufferBytes = 4096;
const uint32_t kVolumeRecord = 3;
const uint32_t kFixupStride = 512;
const uint32_t kAttributeHeaderBytes = 24;
const uint32_t kVolumeNameType = 0x60;
const uint32_t kEndMarker = 0xFFFFFFFFu;
// $VOLUME_NAME holds at most 128 characters.
const uint32_t kMaxNameUnits = 128;

bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A record size from its signed boot-sector byte: a positive value counts
// clusters, a negative v means 2^-v bytes, 0 the given default. 0 when the
// size does not fit 32 bits.
uint32_t recordSizeFromByte(uint8_t raw, uint32_t clusterSize, uint32_t zeroMeans) {
  const int32_t v = int8_t(raw);
  if (v == 0) return zeroMeans;
  if (v > 0) {
    const uint64_t size = uint64_t(v) * clusterSize;
    return size > UINT32_MAX ? 0 : uint32_t(size);
  }
  return -v < 32 ? 1u << -v : 0;
}

// The byte offset of the volume record in an MFT copy at base; false when
// it does not fit 64 bits.
bool volumeRecordOffset(uint64_t base, uint32_t recordSize, uint64_t& at) {
  at = base + uint64_t(kVolumeRecord) * recordSize;
  return at >= base;
}

}  // namespace

bool isNtfsBootSector(const uint8_t* b, uint32_t length, NtfsVolumeGeometry& g) {
  memset(&g, 0, sizeof(g));
  if (!b || length < 512) return false;
  if (memcmp(b + 3, "NTFS    ", 8) != 0 || b[510] != 0x55 || b[511] != 0xAA) return false;
  const uint32_t sector = readLe16(b + 11);
  uint64_t cluster = 0;
  if (b[13] > 128) {
    // A shift beyond 2 MiB could not pass anyway; refusing it first keeps
    // the shift defined.
    const uint32_t shift = 256 - b[13];
    if (shift > 21) return false;
    cluster = uint64_t(sector) << shift;
  } else {
    cluster = uint64_t(sector) * b[13];
  }
  if (!isPowerOfTwo(cluster) || cluster < 256 || cluster > 0x200000) return false;
  const uint32_t record = recordSizeFromByte(b[64], uint32_t(cluster), 1024);
  if (!isPowerOfTwo(record) || record < 256 || record > 0x4000) return false;
  if (isBitLockerVolume(b, length)) return false;
  NtfsVolumeGeometry out = {};
  out.clusterSize = uint32_t(cluster);
  out.mftRecordSize = record;
  out.sectorSize = sector;
  out.indexRecordSize = recordSizeFromByte(b[68], uint32_t(cluster), 4096);
  if (!mul64WithOverflow(readLe64(b + 48), cluster, out.mftOffset) ||
      !mul64WithOverflow(readLe64(b + 56), cluster, out.mftMirrorOffset) ||
      !mul64WithOverflow(readLe64(b + 40), sector, out.volumeSize)) {
    return false;
  }
  g = out;
  return true;
}

bool findNtfsVolumeName(const uint8_t* record, uint32_t size, NtfsVolumeNameField& field) {
  memset(&field, 0, sizeof(field));
  if (!record || size < 24 || memcmp(record, "FILE", 4) != 0) return false;
  uint64_t at = readLe16(record + 20);
  while (at + 16 <= size) {
    const uint32_t type = readLe32(record + at);
    if (type == kEndMarker) return false;
    const uint32_t attributeBytes = readLe32(record + at + 4);
    // A length shorter than a header would walk in place or backwards into
    // the header just read.
    if (attributeBytes < kAttributeHeaderBytes || at + attributeBytes > size) return false;
    if (type == kVolumeNameType) {
      // Only a resident attribute holds its value in the record.
      if (record[at + 8] != 0) return false;
      const uint32_t valueAt = readLe16(record + at + 20);
      if (valueAt < kAttributeHeaderBytes || valueAt > attributeBytes) return false;
      uint32_t valueBytes = readLe32(record + at + 16);
      if (valueBytes > attributeBytes - valueAt) valueBytes = attributeBytes - valueAt;
      field.attributeOffset = uint32_t(at);
      field.valueOffset = uint32_t(at) + valueAt;
      field.valueBytes = valueBytes / 2 * 2;
      return true;
    }
    at += attributeBytes;
  }
  return false;
}

bool undoNtfsFixups(uint8_t* record, uint32_t size) {
  if (!record || size < kFixupStride || size % kFixupStride != 0) return false;
  const uint32_t arrayAt = readLe16(record + 4);
  const uint32_t count = readLe16(record + 6);
  // One sequence number, then one saved pair per stride.
  if (count != size / kFixupStride + 1 || arrayAt < 8 || arrayAt + 2 * count > size) {
    return false;
  }
  const uint8_t* array = record + arrayAt;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t* end = record + i * kFixupStride - 2;
    if (end[0] != array[0] || end[1] != array[1]) return false;
  }
  for (uint32_t i = 1; i < count; ++i) {
    uint8_t* end = record + i * kFixupStride - 2;
    end[0] = array[2 * i];
    end[1] = array[2 * i + 1];
  }
  return true;
}

bool redoNtfsFixups(uint8_t* record, uint32_t size) {
  if (!record || size < kFixupStride || size % kFixupStride != 0) return false;
  const uint32_t arrayAt = readLe16(record + 4);
  const uint32_t count = readLe16(record + 6);
  if (count != size / kFixupStride + 1 || arrayAt < 8 || arrayAt + 2 * count > size) {
    return false;
  }
  uint8_t* array = record + arrayAt;
  for (uint32_t i = 1; i < count; ++i) {
    uint8_t* end = record + i * kFixupStride - 2;
    array[2 * i] = end[0];
    array[2 * i + 1] = end[1];
    end[0] = array[0];
    end[1] = array[1];
  }
  return true;
}

CZSimpleNtfsParser::CZSimpleNtfsParser(CZSimpleDiskIO* io, const uint8_t* bytes,
                                       uint32_t length)
    : io_(io) {
  recognised_ = isNtfsBootSector(bytes, length, geometry_);
}

bool CZSimpleNtfsParser::readVolumeRecord(uint8_t* record, bool* fixed) {
  *fixed = false;
  if (!recognised_ || !io_) return false;
  const uint32_t size = geometry_.mftRecordSize;
  if (size > kRecordBufferBytes) return false;
  uint64_t at = 0;
  if (!volumeRecordOffset(geometry_.mftOffset, size, at)) return false;
  uint32_t error = 0;
  if (io_->readBytes(record, at, size, &error) != size) return false;
  if (memcmp(record, "FILE", 4) != 0) return false;
  *fixed = undoNtfsFixups(record, size);
  return true;
}

bool CZSimpleNtfsParser::getLabel(char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return false;
  AlignedBuffer record;
  if (!record.allocate(kRecordBufferBytes, 4096)) return false;
  bool fixed = false;
  if (!readVolumeRecord(record.data, &fixed)) return false;
  NtfsVolumeNameField field;
  if (!findNtfsVolumeName(record.data, geometry_.mftRecordSize, field)) return false;
  uint32_t units = field.valueBytes / 2;
  if (units > kMaxNameUnits) units = kMaxNameUnits;
  wchar_t wide[kMaxNameUnits];
  for (uint32_t i = 0; i < units; ++i) {
    wide[i] = wchar_t(readLe16(record.data + field.valueOffset + 2 * i));
  }
  // Three bytes per unit at most, four per surrogate pair.
  char text[kMaxNameUnits * 3 + 1];
  int32_t made = 0;
  if (units != 0) {
    made = wideToText(wide, int32_t(units), text, int32_t(sizeof(text)), textConvUtf8);
    if (made < 0) made = 0;
  }
  return copyLabelField(reinterpret_cast<const uint8_t*>(text), uint32_t(made), buffer,
                        capacity);
}

bool CZSimpleNtfsParser::setLabel(const char* label) {
  if (!label) return false;
  AlignedBuffer record;
  if (!record.allocate(kRecordBufferBytes, 4096)) return false;
  bool fixed = false;
  if (!readVolumeRecord(record.data, &fixed)) return false;
  // Without a sound update sequence the record cannot be written back in a
  // form that NTFS accepts.
  if (!fixed) return false;
  const uint32_t size = geometry_.mftRecordSize;
  NtfsVolumeNameField field;
  if (!findNtfsVolumeName(record.data, size, field)) return false;
  const uint32_t room = field.valueBytes / 2;
  const size_t textBytes = strlen(label);
  wchar_t wide[kMaxNameUnits * 4];
  int32_t units = 0;
  if (textBytes != 0) {
    const int32_t take = int32_t(textBytes < kMaxNameUnits * 4 ? textBytes : kMaxNameUnits * 4);
    units = textToWide(label, take, wide, int32_t(sizeof(wide) / sizeof(wide[0])), textConvUtf8);
    if (units <= 0) return false;
  }
  if (uint32_t(units) > room) {
    units = int32_t(room);
    // Half a surrogate pair is no character.
    if (units > 0 && (wide[units - 1] & 0xFC00) == 0xD800) --units;
  }
  if (textBytes != 0 && units == 0) return false;
  uint8_t* value = record.data + field.valueOffset;
  memset(value, 0, field.valueBytes);
  for (int32_t i = 0; i < units; ++i) writeLe16(value + 2 * i, uint16_t(wide[i]));
  writeLe32(record.data + field.attributeOffset + 16, uint32_t(units) * 2);
  // The sequence was undone on reading, so it fits the record.
  if (!redoNtfsFixups(record.data, size)) return false;
  // The mirror holds at least the first four records; checkers refuse a
  // volume whose copies of them differ.
  uint64_t offsets[2] = {0, 0};
  if (!volumeRecordOffset(geometry_.mftOffset, size, offsets[0]) ||
      !volumeRecordOffset(geometry_.mftMirrorOffset, size, offsets[1])) {
    return false;
  }
  for (uint64_t at : offsets) {
    uint32_t error = 0;
    if (io_->writeBytes(record.data, at, size, &error) != size) return false;
  }
  return true;
}

CZSimpleFsParser* createNtfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  return new (std::nothrow) CZSimpleNtfsParser(io, bytes, length);
}
