// Encoders and decoders of ISO 9660 structures shared by the ISO builder, the
// image import and the recognizer: both-endian numbers, identifiers in 8-bit
// and Joliet (UCS-2 big-endian) form, file identifiers, the 7- and 17-byte
// dates, directory and path-table records and the Rock Ridge entries this
// program writes and reads. Every function works on caller buffers only.
#pragma once

#include <stdint.h>

// Name flags; the same word carries the ISO builder's options.
enum IsoNameFlags : uint32_t {
  kIsoJoliet = 0x01,     // UCS-2 big-endian instead of 8-bit text
  kIsoWithNul = 0x02,    // identifier writer: also write the text's NUL unit (UCS-2)
  kIsoShortName = 0x02,  // file-identifier writer: 8.3 form (8-bit)
  kIsoNulLast = 0x04,    // identifier writer: the last UCS-2 pad unit is NUL
  kIsoVersion = 0x08,    // file-identifier writer: append ";1"
  kIsoRockRidge = 0x10,  // builder only
  kIsoDirectoryName = 0x20,  // file-identifier writer: a directory (no dot, no version)
};

// The OEM code page: 8-bit names are written and read with it.
inline constexpr uint32_t kIsoNameCode = 0x200;

// The boot system identifier of an El Torito boot record (offset 7, no
// terminator); readers recognise the record by it.
inline constexpr char kElToritoSystemId[] = "EL TORITO SPECIFICATION";
inline constexpr uint32_t kElToritoSystemIdLength = sizeof(kElToritoSystemId) - 1;

// --- Numbers ---

void isoPutBoth16(uint8_t* destination, uint16_t value);
void isoPutBoth32(uint8_t* destination, uint32_t value);
void isoPutBig16(uint8_t* destination, uint16_t value);
void isoPutBig32(uint8_t* destination, uint32_t value);
void isoPutLittle16(uint8_t* destination, uint16_t value);
void isoPutLittle32(uint8_t* destination, uint32_t value);
uint32_t isoGetBig32(const uint8_t* source);
uint16_t isoGetLittle16(const uint8_t* source);
uint32_t isoGetLittle32(const uint8_t* source);
// Swaps each pair of bytes in place; an odd last byte stays.
void isoSwapUcs2(uint8_t* buffer, uint32_t byteCount);

// --- Identifiers ---

// Fills a fixed descriptor field of fieldSize bytes completely and returns
// the bytes of text written (padding not counted). 8-bit: OEM text upper-cased
// and space-padded (a text that does not fit with its NUL leaves the field
// blank); UCS-2: big-endian units padded with UCS-2 spaces. Null text is the
// empty text; a null destination or a field size of 0 writes nothing.
uint32_t isoWriteIdentifier(const wchar_t* text, uint8_t* destination, uint32_t fieldSize,
                            uint32_t flags);

// Writes the identifier of one name (a last path component of nameLength
// units) into destination and returns its length in bytes (at least 1 for a
// non-empty room). 8-bit identifiers hold only d-characters (A-Z, 0-9, '_');
// files always carry the '.' separator, directories (kIsoDirectoryName) never.
// With kIsoShortName the base is at most 8 and the extension at most 3
// characters (a directory at most 8). Joliet identifiers keep the name and are
// cut to 64 units. kIsoVersion appends ";1" to files. The result is cut to
// room; names are not made unique here.
uint32_t isoWriteFileIdentifier(const wchar_t* name, int32_t nameLength, uint8_t* destination,
                                uint32_t room, uint32_t flags);

// Reads an identifier back: Joliet (big-endian UCS-2; the single bytes 0x00 and
// 0x01 stand for themselves) or 8-bit (OEM). Drops trailing NULs, a version
// suffix ";digits" and, for 8-bit names, trailing dots. The output is
// NUL-terminated within capacity units. False when capacity is 0 or the
// destination is missing.
bool isoReadFileIdentifier(const uint8_t* identifier, uint32_t length, wchar_t* destination,
                           uint32_t capacity, bool joliet);

// --- Records ---

// Writes the 33 fixed bytes of a directory record. Returns bit 0 when a pad
// byte follows the identifier and bit 1 when one follows the system use area;
// the caller appends identifier, system use bytes and pads.
uint32_t isoWriteDirectoryRecord(uint8_t* destination, uint32_t location, uint32_t size,
                                 bool directory, uint64_t fileTime, uint32_t identifierLength,
                                 uint32_t systemUseLength);
// The total length such a record takes.
uint32_t isoDirectoryRecordLength(uint32_t identifierLength, uint32_t systemUseLength);

// Writes the 8 fixed bytes of a path-table record (L: little-endian, M:
// big-endian); true when a pad byte must follow the identifier.
bool isoWritePathTableRecordL(uint8_t* destination, uint32_t location, uint16_t parent,
                              uint32_t identifierLength);
bool isoWritePathTableRecordM(uint8_t* destination, uint32_t location, uint16_t parent,
                              uint32_t identifierLength);

// A record of length 0 passes; otherwise its length covers the fixed part and
// the identifier, both byte orders of location and size agree, and the date
// passes isoCheckDate7. available is the number of bytes readable at record.
bool isoCheckDirectoryRecord(const uint8_t* record, uint32_t available);

// -1 for a missing or short sector or one without "CD001"; -1 as well for a
// primary or supplementary descriptor whose block size is not 2048; otherwise
// the type byte.
int32_t isoReadVolumeDescriptorType(const uint8_t* sector, uint32_t length);

// --- Dates (FILETIME: 100 ns ticks since 1601, taken as UTC) ---

// Years since 1900, month, day, hour, minute, second, offset 0.
void isoWriteDate7(uint64_t fileTime, uint8_t* destination);
// The time the date stands for, minus its offset. An all-zero date means "not
// specified" and reads as 0, as does a date out of range.
uint64_t isoReadDate7(const uint8_t* source);
// Loose check of an imported date: at most one field out of range; an
// all-zero date passes.
bool isoCheckDate7(const uint8_t* source);
// "YYYYMMDDhhmmss00" and offset 0. fileTime 0 writes the "not specified"
// form: sixteen '0' characters and offset 0.
void isoWriteDate17(uint64_t fileTime, uint8_t* destination);
// Sixteen '0' characters and offset 0.
void isoWriteDate17NotSpecified(uint8_t* destination);

// --- Rock Ridge ---

// SUSP "SP" and "ER" (RRIP_1991A) for the root's "." record.
inline constexpr uint32_t kIsoRootSystemUseLength = 27;
void isoWriteRootSystemUse(uint8_t* destination);

// POSIX attributes written into every Rock Ridge record.
struct IsoPosixAttributes {
  uint32_t mode;   // file type and permission bits
  uint32_t links;
};
inline constexpr uint32_t kIsoPxLength = 36;

// "RR", "PX" and, when the name fits the room, "NM" with the name as OEM text in
// its own case. name may be null (the "." and ".." records): no NM. Returns
// the bytes written; 0 when not even RR and PX fit.
uint32_t isoWriteRockRidgeEntries(const wchar_t* name, int32_t nameLength,
                                  const IsoPosixAttributes& attributes, uint8_t* destination,
                                  uint32_t room);

// The name of the first complete "NM" entry of a system use area.
bool isoReadRockRidgeName(const uint8_t* systemUse, uint32_t length, wchar_t* destination,
                          uint32_t capacity);
