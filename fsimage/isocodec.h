// Encoders and decoders of ISO 9660 structures shared by the ISO builder, the
// image import and the recognizer: both-endian numbers, identifiers in 8-bit
// and Joliet (UCS-2 big-endian) form, file identifiers, the 7- and 17-byte
// dates, directory and path-table records and the Rock Ridge entries this
// program writes and reads. Every function works on caller buffers only.
#pragma once

#include <stdint.h>

// Name flags of the identifier writers; every bit means one thing. The ISO
// builder's options are a set of their own (IsoBuilderOption, isobuilder.h).
enum IsoNameFlags : uint32_t {
  kIsoJoliet = 0x01,         // UCS-2 big-endian instead of 8-bit text
  kIsoWithNul = 0x02,        // identifier writer: also write the text's NUL unit (UCS-2)
  kIsoNulLast = 0x04,        // identifier writer: the last UCS-2 pad unit is NUL
  kIsoVersion = 0x08,        // file-identifier writer: append ";1"
  kIsoDirectoryName = 0x20,  // file-identifier writer: a directory (no dot, no version)
  kIsoShortName = 0x40,      // file-identifier writer: 8.3 form (8-bit)
};

// The OEM code page: 8-bit identifiers are written and read with it. Rock
// Ridge names are UTF-8, as Linux readers take them.
inline constexpr uint32_t kIsoNameCode = 0x200;

// The boot system identifier of an El Torito boot record (offset 7, no
// terminator); readers recognise the record by it.
inline constexpr char kElToritoSystemId[] = "EL TORITO SPECIFICATION";
inline constexpr uint32_t kElToritoSystemIdLength = sizeof(kElToritoSystemId) - 1;

// El Torito boot entries count their load size in 512-byte virtual sectors,
// whatever the medium's sector.
inline constexpr uint32_t kElToritoVirtualSectorSize = 512;

// --- Numbers ---

// Both-byte-order fields (ECMA-119 7.2.3 and 7.3.3 forms): the little-endian
// value followed by the big-endian one. Single-order fields use base/endian.h.
void isoPutBoth16(uint8_t* destination, uint16_t value);
void isoPutBoth32(uint8_t* destination, uint32_t value);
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
// characters (a directory at most 8). Joliet identifiers replace the
// characters Joliet forbids (isoJolietForbids) with '_' and are cut to 64
// units as isoCutName cuts them (a file keeps its extension). kIsoVersion
// appends ";1" to files. The result is cut to room; names are not made unique
// here.
uint32_t isoWriteFileIdentifier(const wchar_t* name, int32_t nameLength, uint8_t* destination,
                                uint32_t room, uint32_t flags);

// --- Names as the trees record them ---

// The longest Joliet name (UTF-16 units, without ";1") and the longest Rock
// Ridge name (UTF-8 bytes) this program writes; Linux takes no longer name.
inline constexpr uint32_t kIsoJolietNameUnits = 64;
inline constexpr uint32_t kIsoRockRidgeNameBytes = 255;

// How a name is measured against its limit: in UTF-16 units (Joliet) or in
// the bytes of its UTF-8 form (Rock Ridge: a surrogate pair takes 4, a unit
// of a broken pair 1, since it is written as '_', any other unit 1-3).
enum class IsoNameMeasure { kUnits, kUtf8Bytes };

uint32_t isoMeasureName(const wchar_t* units, uint32_t count, IsoNameMeasure measure);

// The number of leading units of units (count) that measure at most limit;
// a surrogate pair is never split.
uint32_t isoFittingPrefix(const wchar_t* units, uint32_t count, uint32_t limit,
                          IsoNameMeasure measure);

// Cuts name (length units) so that it measures at most limit and writes the
// result to out (room for length units); returns its units. A name that fits
// is copied whole. With keepExtension, an extension (from the last '.' that
// is not the first unit) that measures at most half the limit stays whole and
// the cut falls before it; otherwise the name is cut at its end. Neither cut
// splits a surrogate pair.
uint32_t isoCutName(const wchar_t* name, uint32_t length, uint32_t limit, IsoNameMeasure measure,
                    bool keepExtension, wchar_t* out);

// The characters a Joliet identifier may not hold: controls (below 0x20),
// '*', '/', ':', ';', '?' and '\'. Joliet writers put '_' in their place.
bool isoJolietForbids(wchar_t unit);

// Whether a unit is half of a surrogate pair that the text does not complete
// (text[index] within count units). UTF-8 has no form for it; Rock Ridge
// writers put '_' in its place.
bool isoIsBrokenSurrogate(const wchar_t* text, uint32_t count, uint32_t index);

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

// Both date forms are written for times from 1900-01-01 00:00:00 to
// 2155-12-31 23:59:59, what the 7-byte form's year byte holds; an earlier
// time is written as the first of these, a later one as the last, never
// wrapped.
//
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

// The bytes of a continuation area (SUSP "CE") at most: the NM entries of a
// name of kIsoRockRidgeNameBytes.
inline constexpr uint32_t kIsoContinuationBytes = 2 * 5 + kIsoRockRidgeNameBytes;
// The bytes of a CE entry.
inline constexpr uint32_t kIsoCeLength = 28;

// Where the entries of a record go that do not fit it: a continuation area
// at block and offset (the caller places it; an area never crosses a
// 2048-byte boundary). bytes receives the area (room for
// kIsoContinuationBytes) and length its size, 0 when the record needs none.
struct IsoContinuationArea {
  uint32_t block;
  uint32_t offset;
  uint8_t* bytes;
  uint32_t length;
};

// The UTF-8 form of a Rock Ridge name: a surrogate pair as one 4-byte
// character, a unit of a broken pair as '_'. Stops before a character that
// would pass capacity; returns the bytes written.
uint32_t isoEncodeRockRidgeName(const wchar_t* name, int32_t nameLength, uint8_t* destination,
                                uint32_t capacity);

// Writes "RR", "PX" and the name (UTF-8, at most kIsoRockRidgeNameBytes) as
// "NM" entries of at most 250 name bytes each, all but the last flagged
// CONTINUE, into destination. When the NM entries do not fit room and a
// continuation area is given, RR, PX and a "CE" entry naming the area are
// written and the NM entries go to the area; without one such a name is
// left out. name may be null (the "." and ".." records): no NM. Returns the
// bytes written to destination; 0 when not even RR and PX (and CE where it
// is needed) fit.
uint32_t isoWriteRockRidgeEntries(const wchar_t* name, int32_t nameLength,
                                  const IsoPosixAttributes& attributes, uint8_t* destination,
                                  uint32_t room, IsoContinuationArea* continuation = nullptr);

// What collecting a Rock Ridge name found.
enum class IsoRockRidgeName {
  kNone,     // no complete NM name
  kName,     // the name's bytes
  kTooLong,  // a name longer than the caller's capacity
};

// Collects the bytes of the Rock Ridge name of a system use area: the "NM"
// entries joined while their CONTINUE flag is set, following "CE" entries to
// continuation areas that lie wholly within image (imageLength bytes from
// sector 0; a null image follows none), at most 16 areas. An "ST" entry or a
// length byte below 4 ends an area; entries passing its end are not read. NM
// entries of "." and ".." (flags 2 and 4), and empty ones that do not
// continue, are passed over. A name left unfinished (CONTINUE set on the last
// NM found) is none.
IsoRockRidgeName isoCollectRockRidgeName(const uint8_t* systemUse, uint32_t length,
                                         const uint8_t* image, uint64_t imageLength,
                                         uint8_t* destination, uint32_t capacity,
                                         uint32_t* nameLength);

// Decodes name bytes as UTF-8 into destination (NUL-terminated within
// capacity units). False for a sequence that is not UTF-8 (broken, overlong,
// an encoded surrogate, above U+10FFFF), a NUL byte, or a name that does not
// fit.
bool isoDecodeRockRidgeName(const uint8_t* bytes, uint32_t length, wchar_t* destination,
                            uint32_t capacity);

// Collects and decodes: true for a name read whole.
bool isoReadRockRidgeName(const uint8_t* systemUse, uint32_t length, wchar_t* destination,
                          uint32_t capacity, const uint8_t* image = nullptr,
                          uint64_t imageLength = 0);
