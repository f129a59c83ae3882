// File-system recognizers: objects built from the first bytes of a volume
// that tell its file system, where its clusters lie and how large they are,
// its label, and for FAT where a root file lies. The probe tries one
// recognizer per supported file system and keeps the first that accepts.
//
// Recognizers never call Windows: they read and write through the sector I/O
// object they were made with (not owned; it must outlive them).
#pragma once

#include <stdint.h>

#include "fsimage/builder.h"
#include "platform/sectorio.h"

// The bytes every recognizer is built from, and that the probe reads first.
inline constexpr uint32_t kFsProbeBytes = 4096;

// A recognizer. A plain heap object that the caller owns and deletes; one
// that did not accept its volume stays valid and reports type 0.
class CZSimpleFsParser {
 public:
  // The volume's SimpleFsType; 0 when the recognizer did not accept it.
  virtual uint32_t getFsType() = 0;
  // Allocation unit in bytes.
  virtual uint32_t getClusterSize() = 0;
  // Byte offset from which cluster numbers count: cluster n starts at this
  // offset + n x cluster size.
  virtual uint64_t getDataOffset() = 0;
  // A size fixed per type, in bytes.
  virtual uint32_t getUnitSize() = 0;
  // The volume label as 8-bit text, cut to capacity - 1 bytes and
  // NUL-terminated. False when the volume has none or it cannot be read (or
  // capacity is 0).
  virtual bool getLabel(char* buffer, uint32_t capacity) = 0;
  // Writes a new label in place on the volume. False where the file system
  // does not support it, when the volume has no label entry to overwrite, or
  // when the write is refused or short.
  virtual bool setLabel(const char* label) = 0;
  // The clusters of the root-directory file whose 11-byte 8.3 name is given,
  // in chain order, into clusters (capacity entries). Returns their number;
  // -1 when the file is not there, the chain is damaged or longer than
  // capacity, a read fails, or the file system does not support it.
  virtual int32_t findRootFileChain(const uint8_t* name83, uint32_t* clusters,
                                    uint32_t capacity) = 0;
  virtual ~CZSimpleFsParser() {}
};

// Creates a recognizer over io from the volume's first bytes (length of
// them at bytes; not kept). Never null unless the heap refuses.
typedef CZSimpleFsParser* (*SimpleFsParserFactory)(CZSimpleDiskIO* io, const uint8_t* bytes,
                                                   uint32_t length);

// Reads the first 4096 bytes of io and returns the first recognizer that
// accepts them (the caller owns it), or null: when the read is short, the
// buffer cannot be allocated, or nothing accepts. firstBytesRead (may be
// null) tells whether the 4096 bytes were read. With holder, the bytes are
// read into it (4096 bytes aligned to 4096) and stay there for the caller;
// otherwise into a buffer freed before returning.
CZSimpleFsParser* probeSimpleFsParser(CZSimpleDiskIO* io, bool* firstBytesRead,
                                      AlignedBuffer* holder);

// The size bytes at offset of a volume whose first length bytes are given:
// a pointer into bytes when they reach that far, else into read, filled
// through io. Null when io is missing or its read is short (or read cannot
// be allocated).
const uint8_t* volumeBytesAt(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length,
                             uint64_t offset, uint32_t size, AlignedBuffer& read);

// Copies a label field to buffer: its bytes up to the first NUL (or all
// fieldBytes of them), cut to capacity - 1 bytes, then a NUL. False, with
// nothing written, when buffer is null or capacity is 0.
bool copyLabelField(const uint8_t* field, uint32_t fieldBytes, char* buffer, uint32_t capacity);

// The type codes of the file systems the program knows, in the order it
// lists them; count (may be null) gets their number.
const uint32_t* fsTypeList(uint32_t* count);
