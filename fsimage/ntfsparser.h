// The NTFS recognizer: the geometry from the boot sector, and the volume name
// kept in the $VOLUME_NAME attribute of MFT record 3 (the $Volume file).
//
// Every field is read byte by byte and every shift and product is checked
// before use, so a damaged boot sector or MFT record makes an operation fail
// but never reads outside a buffer, wraps an offset or loops.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

struct NtfsVolumeGeometry {
  uint32_t clusterSize;     // bytes
  uint32_t mftRecordSize;   // bytes
  uint32_t sectorSize;      // bytes
  uint64_t mftOffset;       // bytes
  uint64_t mftMirrorOffset; // bytes
  // Bytes; 0 when the boot sector's value does not fit 32 bits (nothing
  // here needs it).
  uint32_t indexRecordSize;
  uint64_t volumeSize;      // bytes
};

// True when the first length bytes of a volume (at least 512) are an NTFS
// boot sector with a cluster size of 256 bytes to 2 MiB, an MFT record size
// of 256 bytes to 16 KiB (both powers of two), offsets that fit 64 bits, and
// no BitLocker signature. geometry is filled on success, cleared otherwise.
bool isNtfsBootSector(const uint8_t* bytes, uint32_t length, NtfsVolumeGeometry& geometry);

// Where the volume name lies in an MFT record: byte offset and length of the
// UTF-16 value, and the offset of the $VOLUME_NAME attribute.
struct NtfsVolumeNameField {
  uint32_t attributeOffset;
  uint32_t valueOffset;
  uint32_t valueBytes;
};

// Finds the first $VOLUME_NAME attribute (type 0x60) of the MFT record in
// record (size bytes, its update sequence undone where it is sound) that
// lies wholly inside the record with its value; a resident one only, its
// value where the attribute's value offset puts it. The walk stops at the
// end marker, at an attribute shorter than an attribute header (a length of
// 0 would never move on), and at one that runs past the record. False when
// none is found or the record does not start with "FILE".
bool findNtfsVolumeName(const uint8_t* record, uint32_t size, NtfsVolumeNameField& field);

// The update sequence of an MFT record: the last two bytes of every 512-byte
// stride hold the sequence number, and the bytes they replaced are kept in
// the array at the record's offset 4. undoNtfsFixups checks every stride and
// puts the kept bytes back (false, with the record unchanged, when the array
// does not fit the record or a stride does not end in the number);
// redoNtfsFixups does the reverse for writing (false, with nothing changed,
// when the array does not fit).
bool undoNtfsFixups(uint8_t* record, uint32_t size);
bool redoNtfsFixups(uint8_t* record, uint32_t size);

class CZSimpleNtfsParser : public CZSimpleFsParser {
 public:
  // Recognises the first length bytes of io's volume; keeps io (not owned).
  CZSimpleNtfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? kFsNtfs : kFsNone; }
  uint32_t getClusterSize() override { return geometry_.clusterSize; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 1024; }
  // The volume name converted to UTF-8. False when record 3 cannot be read,
  // is damaged or has no $VOLUME_NAME.
  bool getLabel(char* buffer, uint32_t capacity) override;
  // Writes label (UTF-8) into the existing $VOLUME_NAME value, at most as
  // many UTF-16 units as the current name has (a surrogate pair is never
  // split), and sets the value length to the new name's. The record is
  // written with its update sequence redone, to the MFT and to its mirror,
  // which checkers compare. False when nothing of a non-empty label fits,
  // when the record's update sequence is damaged, or a read or write fails
  // or is short.
  bool setLabel(const char* label) override;
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

  const NtfsVolumeGeometry& geometry() const { return geometry_; }

 private:
  // Reads record 3 into record (4096 bytes) and undoes its update sequence
  // when it has a sound one; fixed tells which.
  bool readVolumeRecord(uint8_t* record, bool* fixed);

  CZSimpleDiskIO* io_;
  NtfsVolumeGeometry geometry_;
  bool recognised_ = false;
};

// The NTFS factory of the probe.
CZSimpleFsParser* createNtfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);
