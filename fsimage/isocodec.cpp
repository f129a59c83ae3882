/*
 * Converts names, numbers, times and attributes to and from the byte fields of ISO 9660, Joliet
 * and Rock Ridge. The functions keep no state between calls and work in buffers the caller
 * supplies. The record writers fill just the fixed part and report the padding due, so the caller
 * places the identifier and system use bytes itself. Long names go through measuring and cutting
 * helpers that step by whole characters and must count the same bytes as the UTF-8 encoder. Rock
 * Ridge names are written by encoding the text and splitting it into entries, and read by
 * collecting the entries' bytes first and decoding them afterwards.
 */
#include "fsimage/isocodec.h"

#include <string.h>

#include "base/datetime.h"
#include "base/endian.h"
#include "base/format.h"
#include "base/textconv.h"
#include "fsimage/builder.h"

// --- Numbers ---

void isoPutBoth16(uint8_t* d, uint16_t v) {
  // Little-endian copy first, then big-endian: 0x0102 is stored as 02 01 01 02.
  // isoCheckDirectoryRecord relies on this order when it compares the two halves of the 32-bit
  // fields.
  writeLe16(d, v);
  writeBe16(d + 2, v);
}

void isoPutBoth32(uint8_t* d, uint32_t v) {
  writeLe32(d, v);
  writeBe32(d + 4, v);
}

void isoSwapUcs2(uint8_t* buffer, uint32_t byteCount) {
  if (!buffer) return;
  // An odd last byte has no partner and stays as it is.
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
    uint8_t t = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = t;
  }
}

// --- Identifiers ---

namespace {

// A null text counts as empty, which lets isoWriteIdentifier take a null identifier and produce a
// blank field.
int32_t unitCount(const wchar_t* text) {
  int32_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

uint8_t upperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 0x20) : c; }

// ISO d-characters: A-Z, 0-9 and '_'.
bool isDCharacter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name as OEM text; 0 when it does not convert.
uint32_t encodeOem(const wchar_t* name, int32_t nameLength, char* out, int32_t capacity) {
  // A failed conversion looks the same as an empty name here; isoWriteFileIdentifier then falls
  // back to "_".
  if (!name || nameLength <= 0) return 0;
  int32_t n = wideToText(name, nameLength, out, capacity, kIsoNameCode);
  return n > 0 ? uint32_t(n) : 0;
}

uint32_t writeUcs2(const wchar_t* units, uint32_t count, uint8_t* destination) {
  for (uint32_t i = 0; i < count; ++i) writeBe16(destination + 2 * i, uint16_t(units[i]));
  return 2 * count;
}

const uint32_t kShortBase = 8;
const uint32_t kShortExtension = 3;
// Identifiers without the 8.3 flag stay within 30 characters for files and 31
// for directories, which every reader accepts.
const uint32_t kLongFile = 30;
const uint32_t kLongDirectory = 31;

bool isHighSurrogate(wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Units of the character at units[i] (2 for a whole surrogate pair).
uint32_t characterUnits(const wchar_t* units, uint32_t count, uint32_t i) {
  return isHighSurrogate(units[i]) && i + 1 < count && isLowSurrogate(units[i + 1]) ? 2 : 1;
}

// Cost of the character at units[i], in UTF-16 units or in UTF-8 bytes. The byte counts must match
// what isoEncodeRockRidgeName writes, or a name cut to fit would overflow its limit. A surrogate
// pair costs 2 units or 4 bytes.
uint32_t characterMeasure(const wchar_t* units, uint32_t count, uint32_t i,
                          IsoNameMeasure measure) {
  const uint32_t n = characterUnits(units, count, i);
  if (measure == IsoNameMeasure::kUnits) return n;
  if (n == 2) return 4;
  const uint32_t u = uint16_t(units[i]);
  if (u >= 0xD800 && u <= 0xDFFF) return 1;  // written as '_'
  return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

// The last '.' that is not the first unit, or length when there is none.
uint32_t extensionStart(const wchar_t* name, uint32_t length) {
  // Stopping at i > 1 keeps a leading dot from starting an extension: ".profile" has none, while
  // "a.b.txt" gives 3, so the extension includes its dot.
  for (uint32_t i = length; i > 1; --i)
    if (name[i - 1] == L'.') return i - 1;
  return length;
}

}  // namespace

uint32_t isoMeasureName(const wchar_t* units, uint32_t count, IsoNameMeasure measure) {
  uint32_t total = 0;
  // Steps over whole characters, so a pair is charged once and its low half is not measured again
  // as a broken surrogate.
  for (uint32_t i = 0; i < count; i += characterUnits(units, count, i))
    total += characterMeasure(units, count, i, measure);
  return total;
}

// Returns how many units fit, not what they cost. With a limit of 5 UTF-8 bytes and three 2-byte
// characters the result is 2: they use 4 bytes and the third would make 6. A pair is taken whole
// or not at all.
uint32_t isoFittingPrefix(const wchar_t* units, uint32_t count, uint32_t limit,
                          IsoNameMeasure measure) {
  uint32_t i = 0, used = 0;
  while (i < count) {
    const uint32_t cost = characterMeasure(units, count, i, measure);
    if (used + cost > limit) break;
    used += cost;
    i += characterUnits(units, count, i);
  }
  return i;
}

// Shortens a name to limit, removing characters from before the extension where possible. The
// result has at most length units, which out must have room for, and out must not overlap name
// because of the memcpy calls. Nothing is terminated; the return value is the length.
uint32_t isoCutName(const wchar_t* name, uint32_t length, uint32_t limit, IsoNameMeasure measure,
                    bool keepExtension, wchar_t* out) {
  if (!name || !out) return 0;
  if (isoMeasureName(name, length, measure) <= limit) {
    memcpy(out, name, length * sizeof(wchar_t));
    return length;
  }
  const uint32_t dot = keepExtension ? extensionStart(name, length) : length;
  const uint32_t extension = isoMeasureName(name + dot, length - dot, measure);
  // An extension longer than half the limit is treated as ordinary text, so that it cannot crowd
  // out the base name. With 64 units, a 70-unit name ending in ".txt" keeps 60 units of base and
  // the 4 of the extension. The test also keeps limit - extension from going below zero.
  if (dot < length && extension <= limit / 2) {
    const uint32_t base = isoFittingPrefix(name, dot, limit - extension, measure);
    memcpy(out, name, base * sizeof(wchar_t));
    memcpy(out + base, name + dot, (length - dot) * sizeof(wchar_t));
    return base + (length - dot);
  }
  const uint32_t n = isoFittingPrefix(name, length, limit, measure);
  memcpy(out, name, n * sizeof(wchar_t));
  return n;
}

bool isoJolietForbids(wchar_t unit) {
  return unit < 0x20 || unit == L'*' || unit == L'/' || unit == L':' || unit == L';' ||
         unit == L'?' || unit == L'\\';
}

// Works for an index on either half of a pair: a high half needs a low one after it, a low half a
// high one before it. Any other unit is not broken.
bool isoIsBrokenSurrogate(const wchar_t* text, uint32_t count, uint32_t index) {
  const wchar_t u = text[index];
  if (isHighSurrogate(u)) return !(index + 1 < count && isLowSurrogate(text[index + 1]));
  if (isLowSurrogate(u)) return !(index > 0 && isHighSurrogate(text[index - 1]));
  return false;
}

// Fills a fixed-width descriptor field, padding with blanks. The Joliet form returns the bytes of
// text including a requested NUL; the 8-bit form returns the bytes without it.
uint32_t isoWriteIdentifier(const wchar_t* text, uint8_t* destination, uint32_t fieldSize,
                            uint32_t flags) {
  if (!destination || fieldSize == 0) return 0;
  int32_t length = unitCount(text);
  if (flags & kIsoJoliet) {
    uint32_t units = uint32_t(length) + ((flags & kIsoWithNul) && length ? 1 : 0);
    uint32_t bytes = units * 2;
    // Rounding down to even keeps a whole number of 2-byte units. In a field of odd size, such as
    // 37 bytes, 36 are written and the last one is left untouched, so the caller must have set it.
    if (bytes > fieldSize) bytes = fieldSize & ~1u;
    for (uint32_t i = 0; i < bytes / 2; ++i)
      writeBe16(destination + 2 * i, i < uint32_t(length) ? uint16_t(text[i]) : 0);
    uint32_t end = fieldSize & ~1u;
    // A Joliet blank is the big-endian unit 00 20, which is why memset with ' ' would not do here.
    for (uint32_t i = bytes; i < end; i += 2) {
      destination[i] = 0;
      destination[i + 1] = 0x20;
    }
    // Turns the final padding blank into a NUL unit, but leaves the field alone when text already
    // reaches its end.
    if ((flags & kIsoNulLast) && end >= 2 && end > bytes) destination[end - 1] = 0;
    return bytes;
  }
  uint32_t written = 0;
  if (length > 0) {
    // The NUL must fit as well; otherwise the field stays blank.
    int32_t n = wideToText(text, length + 1, reinterpret_cast<char*>(destination),
                           int32_t(fieldSize), kIsoNameCode);
    if (n > 0 && uint32_t(n) <= fieldSize) written = uint32_t(n) - 1;
  }
  // Runs after the conversion because it works on bytes; those above 0x7F pass through unchanged.
  for (uint32_t i = 0; i < written; ++i) destination[i] = upperAscii(destination[i]);
  memset(destination + written, ' ', fieldSize - written);
  return written;
}

// Builds the identifier of a directory record in a local buffer and then copies what room allows,
// so a short room cuts the end, including a version suffix. A negative nameLength means the name
// is NUL-terminated. Directories get neither a version nor an extension.
uint32_t isoWriteFileIdentifier(const wchar_t* name, int32_t nameLength, uint8_t* destination,
                                uint32_t room, uint32_t flags) {
  if (!destination || room == 0) return 0;
  if (nameLength < 0) nameLength = unitCount(name);
  const bool directory = (flags & kIsoDirectoryName) != 0;
  const bool version = (flags & kIsoVersion) && !directory;
  if (flags & kIsoJoliet) {
    // A path holds at most 255 units, so does any of its names.
    wchar_t clean[256];
    uint32_t length = uint32_t(nameLength) < 256 ? uint32_t(nameLength) : 256;
    // Replacing comes before cutting, one unit for one unit, so it cannot change the length the
    // cut is based on.
    for (uint32_t i = 0; i < length; ++i) clean[i] = isoJolietForbids(name[i]) ? L'_' : name[i];
    wchar_t cut[256];
    uint32_t units = isoCutName(clean, length, kIsoJolietNameUnits, IsoNameMeasure::kUnits,
                                !directory, cut);
    // The two extra units hold ";1", which is added after the cut and does not count against the
    // name's limit.
    uint8_t buffer[2 * (kIsoJolietNameUnits + 2)];
    uint32_t n = writeUcs2(cut, units, buffer);
    if (version) n += writeUcs2(L";1", 2, buffer + n);
    if (n == 0) n = writeUcs2(L"_", 1, buffer);
    if (n > (room & ~1u)) n = room & ~1u;
    memcpy(destination, buffer, n);
    return n;
  }
  char text[4 * 256];
  uint32_t length = encodeOem(name, nameLength, text, sizeof(text));
  // Works on encoded bytes, so a character that the code page writes as two bytes outside the
  // allowed set becomes two underscores. Dots survive for now, as the extension is still to be
  // found.
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = upperAscii(uint8_t(text[i]));
    text[i] = char(c == '.' || isDCharacter(c) ? c : '_');
  }
  const bool shortForm = (flags & kIsoShortName) != 0;
  char out[64];
  uint32_t n = 0;
  if (directory) {
    uint32_t limit = shortForm ? kShortBase : kLongDirectory;
    for (uint32_t i = 0; i < length && n < limit; ++i) out[n++] = text[i] == '.' ? '_' : text[i];
    if (n == 0) out[n++] = '_';
  } else {
    uint32_t dot = length;
    // The last dot splits the name, except one in first place. "archive.tar.gz" becomes
    // "ARCHIVE_TAR.GZ", or "ARCHIVE_.GZ" in 8.3 form, and ".profile" becomes "_PROFILE.".
    for (uint32_t i = length; i > 1; --i) {
      if (text[i - 1] == '.') {
        dot = i - 1;
        break;
      }
    }
    uint32_t baseLength = dot;
    uint32_t extensionLength = dot < length ? length - dot - 1 : 0;
    const char* extension = text + dot + 1;
    uint32_t baseLimit, extensionLimit;
    if (shortForm) {
      baseLimit = kShortBase;
      extensionLimit = kShortExtension;
    } else {
      // Reserves one character for the base and one for the dot. The base then gets what the
      // extension leaves: a 2-character extension allows 27, a 28-character one allows 1, and the
      // total stays within 30.
      extensionLimit = kLongFile - 2;
      if (extensionLength > extensionLimit) extensionLength = extensionLimit;
      baseLimit = kLongFile - 1 - extensionLength;
    }
    if (baseLength > baseLimit) baseLength = baseLimit;
    if (extensionLength > extensionLimit) extensionLength = extensionLimit;
    for (uint32_t i = 0; i < baseLength; ++i) out[n++] = text[i] == '.' ? '_' : text[i];
    if (n == 0) out[n++] = '_';
    // The dot is written even without an extension; isoReadFileIdentifier removes it again from
    // the end of 8-bit names.
    out[n++] = '.';
    for (uint32_t i = 0; i < extensionLength; ++i)
      out[n++] = extension[i] == '.' ? '_' : extension[i];
    if (version) {
      out[n++] = ';';
      out[n++] = '1';
    }
  }
  if (n > room) n = room;
  memcpy(destination, out, n);
  return n;
}

// Reads an identifier back as a terminated name, without its version and, for 8-bit names, without
// trailing dots. Text beyond capacity is cut and still returns true; false means there is no
// destination to write to.
bool isoReadFileIdentifier(const uint8_t* identifier, uint32_t length, wchar_t* destination,
                           uint32_t capacity, bool joliet) {
  if (!destination || capacity == 0) return false;
  destination[0] = 0;
  if (length == 0 || !identifier) return true;
  uint32_t n = 0;
  if (joliet) {
    // A single byte cannot be a UCS-2 unit. It is the special identifier 0 or 1 that a directory's
    // own record and its parent's carry; 0 comes out as an empty name after the trimming of NULs
    // below.
    if (length == 1) {
      if (capacity > 1) destination[n++] = wchar_t(identifier[0]);
    } else {
      for (uint32_t i = 0; i + 1 < length && n + 1 < capacity; i += 2)
        destination[n++] = wchar_t(readBe16(identifier + i));
    }
  } else {
    int32_t got = textToWide(reinterpret_cast<const char*>(identifier), int32_t(length),
                             destination, int32_t(capacity - 1), kIsoNameCode);
    n = got > 0 ? uint32_t(got) : 0;
  }
  while (n > 0 && destination[n - 1] == 0) --n;
  // Removes a version only when digits follow a ';'. "README.TXT;1" loses two characters, while
  // "FILE10" keeps its digits because an 'E' precedes them.
  uint32_t digits = n;
  while (digits > 0 && destination[digits - 1] >= L'0' && destination[digits - 1] <= L'9')
    --digits;
  if (digits < n && digits > 0 && destination[digits - 1] == L';') n = digits - 1;
  if (!joliet)
    while (n > 0 && destination[n - 1] == L'.') --n;
  destination[n] = 0;
  return true;
}

// --- Records ---

uint32_t isoDirectoryRecordLength(uint32_t identifierLength, uint32_t systemUseLength) {
  // The first padding makes the identifier end on an even offset, since the fixed part has 33
  // bytes; the second makes the whole record even. A 12-byte identifier gives 33 + 12 + 1 = 46,
  // and 5 bytes of system use raise that to 51, then 52.
  uint32_t length = 33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
  length += systemUseLength;
  return length + (length % 2);
}

// Writes the 33 fixed bytes and returns where zero padding is due: bit 0 after the identifier, bit
// 1 after the system use area. The length field is one byte, so the caller must keep the complete
// record within 255 bytes.
uint32_t isoWriteDirectoryRecord(uint8_t* d, uint32_t location, uint32_t size, bool directory,
                                 uint64_t fileTime, uint32_t identifierLength,
                                 uint32_t systemUseLength) {
  uint32_t length = isoDirectoryRecordLength(identifierLength, systemUseLength);
  memset(d, 0, 33);
  d[0] = uint8_t(length);
  isoPutBoth32(d + 2, location);
  isoPutBoth32(d + 10, size);
  isoWriteDate7(fileTime, d + 18);
  d[25] = directory ? 2 : 0;
  isoPutBoth16(d + 28, 1);
  d[32] = uint8_t(identifierLength);
  uint32_t pads = identifierLength % 2 == 0 ? 1 : 0;
  if ((33 + identifierLength + pads + systemUseLength) % 2) pads |= 2;
  return pads;
}

// Writes the 8 fixed bytes in little-endian order; the M form differs just in byte order. True
// tells the caller to add a padding byte after an identifier of odd length.
bool isoWritePathTableRecordL(uint8_t* d, uint32_t location, uint16_t parent,
                              uint32_t identifierLength) {
  d[0] = uint8_t(identifierLength);
  d[1] = 0;
  writeLe32(d + 2, location);
  writeLe16(d + 6, parent);
  return identifierLength % 2 != 0;
}

bool isoWritePathTableRecordM(uint8_t* d, uint32_t location, uint16_t parent,
                              uint32_t identifierLength) {
  d[0] = uint8_t(identifierLength);
  d[1] = 0;
  writeBe32(d + 2, location);
  writeBe16(d + 6, parent);
  return identifierLength % 2 != 0;
}

bool isoCheckDirectoryRecord(const uint8_t* record, uint32_t available) {
  if (!record || available == 0) return false;
  uint32_t length = record[0];
  // Zero length marks the absence of a record, as in the unused end of a directory sector, and
  // passes. A caller must test for it before stepping forward by the length.
  if (length == 0) return true;
  // The order matters: record[32] is read only once the length is known to exceed 32 and to lie
  // within available. The same test covers the fields read below.
  if (length <= 32 || length > available || length < 33u + record[32]) return false;
  if (readLe32(record + 2) != readBe32(record + 6)) return false;
  if (readLe32(record + 10) != readBe32(record + 14)) return false;
  return isoCheckDate7(record + 18);
}

int32_t isoReadVolumeDescriptorType(const uint8_t* sector, uint32_t length) {
  if (!sector || length < kIsoSectorSize || memcmp(sector + 1, "CD001", 5) != 0) return -1;
  // Primary and supplementary descriptors carry a logical block size at 128. Other sizes are
  // refused, as extents are located in units of kIsoSectorSize.
  if ((sector[0] == 1 || sector[0] == 2) && readLe16(sector + 128) != kIsoSectorSize)
    return -1;
  return sector[0];
}

// --- Dates ---

namespace {

bool allZero(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[i]) return false;
  return true;
}

// The calendar fields of a time, held within the years the 7-byte form
// takes, so that no date wraps (2200 would read back as 1944).
CADateTime recordedTime(uint64_t fileTime) {
  return clampToYears(CADateTime(fileTime), 1900, 2155);
}

}  // namespace

// The offset byte is zero because times are recorded as UTC. A fileTime of 0 gets no special
// treatment here, unlike in isoWriteDate17.
void isoWriteDate7(uint64_t fileTime, uint8_t* d) {
  const CADateTime c = recordedTime(fileTime);
  d[0] = uint8_t(c.year - 1900);
  d[1] = uint8_t(c.month);
  d[2] = uint8_t(c.day);
  d[3] = uint8_t(c.hour);
  d[4] = uint8_t(c.minute);
  d[5] = uint8_t(c.second);
  d[6] = 0;
}

// Returns UTC ticks, or 0 both for an unspecified date and for one that is not a real calendar
// time.
uint64_t isoReadDate7(const uint8_t* s) {
  if (!s || allZero(s, 7)) return 0;
  CADateTime local;
  local.year = 1900 + s[0];
  local.month = s[1];
  local.day = s[2];
  local.hour = s[3];
  local.minute = s[4];
  local.second = s[5];
  if (local.month < 1 || local.month > 12 || local.day < 1 ||
      local.day > CADateTime::monthLength(local.year, local.month))
    return 0;
  if (local.hour > 23 || local.minute > 59 || local.second > 59) return 0;
  // The last byte is a signed count of quarter hours ahead of UTC: 4 with a local time of 12:00
  // gives 11:00. A negative offset is added by the unsigned subtraction below, and the test before
  // it keeps early dates from wrapping under zero.
  const int64_t offset = int64_t(int8_t(s[6])) * 15 * int64_t(kTicksPerMinute);
  const uint64_t ticks = local.toTicks();
  if (offset > 0 && ticks < uint64_t(offset)) return 0;
  return ticks - uint64_t(offset);
}

// A plausibility test for records, looser than isoReadDate7. One field out of range is tolerated,
// so month 0 alone passes, but month 0 with day 0 fails. A date that passes may still read back as
// 0.
bool isoCheckDate7(const uint8_t* s) {
  if (!s) return false;
  if (allZero(s, 7)) return true;
  int bad = 0;
  bad += s[5] > 60;
  bad += s[4] > 60;
  bad += s[3] > 24;
  bad += s[1] < 1 || s[1] > 12;
  bad += s[2] < 1 || s[2] > 31;
  return bad <= 1;
}

void isoWriteDate17NotSpecified(uint8_t* d) {
  // Unspecified means sixteen '0' characters followed by a binary zero, not seventeen zero bytes.
  memset(d, '0', 16);
  d[16] = 0;
}

void isoWriteDate17(uint64_t fileTime, uint8_t* d) {
  if (fileTime == 0) return isoWriteDate17NotSpecified(d);
  // The same window as the records, so that the volume's dates and its root
  // record's agree.
  const CADateTime c = recordedTime(fileTime);
  char text[32];
  // Produces exactly 16 digits, the last two being hundredths: 5 March 2024, 06:07:08 gives
  // "2024030506070800". The clamped year guarantees four digits, and the NUL stays behind in text.
  safeFormat(text, sizeof(text), "%.4d%.2d%.2d%.2d%.2d%.2d00", c.year, c.month, c.day, c.hour,
            c.minute, c.second);
  memcpy(d, text, 16);
  // The whole image records UTC.
  d[16] = 0;
}

// --- Rock Ridge ---

void isoWriteRootSystemUse(uint8_t* d) {
  // SP announces system use entries to readers, with BE EF as its check bytes and 0 bytes to skip.
  // Together with ER it takes 7 + 20 = 27 bytes, which d must hold.
  static const uint8_t sp[7] = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
  memcpy(d, sp, 7);
  uint8_t* er = d + 7;
  er[0] = 'E';
  er[1] = 'R';
  // 8 header bytes, 10 of identifier and one each of descriptor and source. Changing any of those
  // texts means changing this total and the matching length below.
  er[2] = 20;
  er[3] = 1;
  er[4] = 10;  // identifier length
  er[5] = 1;   // descriptor length
  er[6] = 1;   // source length
  er[7] = 1;   // extension version
  memcpy(er + 8, "RRIP_1991A", 10);
  er[18] = 'Z';
  er[19] = 'Z';
}

uint32_t isoEncodeRockRidgeName(const wchar_t* name, int32_t nameLength, uint8_t* d,
                                uint32_t capacity) {
  if (!name || !d || nameLength <= 0) return 0;
  const uint32_t count = uint32_t(nameLength);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count;) {
    uint32_t codePoint = uint16_t(name[i]);
    uint32_t units = characterUnits(name, count, i);
    if (units == 2)
      codePoint = fromSurrogatePair(name[i], name[i + 1]);
    else if (isoIsBrokenSurrogate(name, count, i))
      codePoint = '_';
    char bytes[4];
    const int32_t size = encodeUtf8(codePoint, bytes, sizeof(bytes));
    // Stops before a character that does not fit, so the output ends on a whole character. The
    // caller sees just a smaller byte count.
    if (size <= 0 || n + uint32_t(size) > capacity) break;
    memcpy(d + n, bytes, uint32_t(size));
    n += uint32_t(size);
    i += units;
  }
  return n;
}

namespace {

const uint32_t kNmHeader = 5;
// An entry's length is one byte, and 5 header bytes plus 250 of name make its maximum of 255.
const uint32_t kNmMaxNameBytes = 250;
const uint8_t kNmContinue = 0x01;
const uint8_t kNmCurrent = 0x02;
const uint8_t kNmParent = 0x04;
const uint32_t kMaxContinuationAreas = 16;

// The NM entries of a name; returns their bytes.
uint32_t writeNameEntries(const uint8_t* name, uint32_t n, uint8_t* d) {
  uint32_t at = 0;
  // A 255-byte name becomes one entry of 255 bytes with CONTINUE set and one of 10. The loop body
  // runs even for n = 0, so callers check for an empty name first.
  do {
    const uint32_t part = n > kNmMaxNameBytes ? kNmMaxNameBytes : n;
    d[at] = 'N';
    d[at + 1] = 'M';
    d[at + 2] = uint8_t(kNmHeader + part);
    d[at + 3] = 1;
    d[at + 4] = n > part ? kNmContinue : 0;
    memcpy(d + at + kNmHeader, name, part);
    at += kNmHeader + part;
    name += part;
    n -= part;
  } while (n > 0);
  return at;
}

}  // namespace

// Writes RR and PX, then the name in one of three ways: NM entries in the record if they fit, a CE
// entry pointing to NM entries in the continuation area, or no name at all when no area is given.
// Returns 0 when even the required entries exceed room. The caller sets the area's bytes, block
// and offset beforehand; a length of 0 afterwards means it was not used.
uint32_t isoWriteRockRidgeEntries(const wchar_t* name, int32_t nameLength,
                                  const IsoPosixAttributes& attributes, uint8_t* d,
                                  uint32_t room, IsoContinuationArea* continuation) {
  const uint32_t fixed = 5 + kIsoPxLength;
  if (continuation) continuation->length = 0;
  if (!d || room < fixed) return 0;
  uint8_t text[kIsoRockRidgeNameBytes];
  const uint32_t n = isoEncodeRockRidgeName(name, nameLength, text, sizeof(text));
  // Must equal what writeNameEntries will write, as the choice between record and continuation is
  // made before writing. A 255-byte name needs 255 + 2 * 5 = 265 bytes.
  const uint32_t entries = n ? n + kNmHeader * (n > kNmMaxNameBytes ? 2 : 1) : 0;
  const bool inRecord = n > 0 && fixed + entries <= room;
  const bool continued = n > 0 && !inRecord && continuation && continuation->bytes;
  if (continued && fixed + kIsoCeLength > room) return 0;
  d[0] = 'R';
  d[1] = 'R';
  d[2] = 5;
  d[3] = 1;
  d[4] = inRecord || continued ? 0x09 : 0x01;  // PX, and NM when a name follows
  uint8_t* px = d + 5;
  // Fields not set below, such as the user and group numbers, stay zero.
  memset(px, 0, kIsoPxLength);
  px[0] = 'P';
  px[1] = 'X';
  px[2] = uint8_t(kIsoPxLength);
  px[3] = 1;
  isoPutBoth32(px + 4, attributes.mode);
  isoPutBoth32(px + 12, attributes.links);
  if (inRecord) return fixed + writeNameEntries(text, n, d + fixed);
  if (!continued) return fixed;
  uint8_t* ce = d + fixed;
  ce[0] = 'C';
  ce[1] = 'E';
  ce[2] = uint8_t(kIsoCeLength);
  ce[3] = 1;
  continuation->length = writeNameEntries(text, n, continuation->bytes);
  isoPutBoth32(ce + 4, continuation->block);
  isoPutBoth32(ce + 12, continuation->offset);
  isoPutBoth32(ce + 20, continuation->length);
  return fixed + kIsoCeLength;
}

// Gathers the raw bytes of a name from NM entries, following CE entries into the image. nameLength
// is set only for a complete name; in the other cases destination may already hold some of its
// bytes.
IsoRockRidgeName isoCollectRockRidgeName(const uint8_t* su, uint32_t length,
                                         const uint8_t* image, uint64_t imageLength,
                                         uint8_t* destination, uint32_t capacity,
                                         uint32_t* nameLength) {
  if (nameLength) *nameLength = 0;
  if (!su || !destination || !nameLength) return IsoRockRidgeName::kNone;
  uint32_t n = 0;
  // The bound ends the walk when continuation areas point back at each other.
  for (uint32_t area = 0; area < kMaxContinuationAreas; ++area) {
    const uint8_t* next = nullptr;
    uint32_t nextLength = 0;
    uint32_t at = 0;
    while (at + 4 <= length) {
      const uint32_t entryLength = su[at + 2];
      // Zero padding after the last entry reads as length 0 and ends the area here; without the
      // lower bound the loop would not advance.
      if (entryLength < 4 || entryLength > length - at) break;
      const uint8_t* e = su + at;
      at += entryLength;
      if (e[0] == 'S' && e[1] == 'T') break;
      if (e[0] == 'C' && e[1] == 'E' && entryLength >= kIsoCeLength && image) {
        const uint64_t start = uint64_t(readLe32(e + 4)) * kIsoSectorSize + readLe32(e + 12);
        const uint32_t size = readLe32(e + 20);
        // Comparing with the space left after start avoids a sum that could wrap. An area not
        // fully inside the image is ignored.
        if (start <= imageLength && size <= imageLength - start) {
          // The area is remembered, not entered at once, because the entries after CE in the
          // current area come first in the name's order. ST also ends just the current area.
          next = image + start;
          nextLength = size;
        }
        continue;
      }
      if (e[0] != 'N' || e[1] != 'M' || entryLength < kNmHeader) continue;
      const uint8_t flags = e[4];
      const uint32_t part = entryLength - kNmHeader;
      if (flags & (kNmCurrent | kNmParent)) continue;
      if (part == 0 && !(flags & kNmContinue)) continue;
      if (n + part > capacity) return IsoRockRidgeName::kTooLong;
      memcpy(destination + n, e + kNmHeader, part);
      n += part;
      if (!(flags & kNmContinue)) {
        *nameLength = n;
        return IsoRockRidgeName::kName;
      }
    }
    if (!next) break;
    su = next;
    length = nextLength;
  }
  // No NM at all, or one whose CONTINUE no later entry answered.
  return IsoRockRidgeName::kNone;
}

// Decodes strictly: malformed UTF-8, a NUL character or too little capacity rejects the whole name
// instead of shortening it. Units are stored as they are decoded, so use destination only after
// true.
bool isoDecodeRockRidgeName(const uint8_t* bytes, uint32_t length, wchar_t* destination,
                            uint32_t capacity) {
  if (!destination || capacity == 0) return false;
  destination[0] = 0;
  if (!bytes) return false;
  uint32_t n = 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t codePoint = 0;
    const char* source = reinterpret_cast<const char*>(bytes + at);
    const int32_t size = decodeUtf8(source, int32_t(length - at), &codePoint);
    if (size <= 0 || codePoint == 0) return false;
    // The decoder stands U+FFFD in for a sequence that is not UTF-8; only
    // the character's own three bytes are that character.
    if (codePoint == 0xFFFD && !(size == 3 && memcmp(source, "\xEF\xBF\xBD", 3) == 0))
      return false;
    const uint32_t pair = toSurrogatePair(codePoint);
    const uint32_t units = pair ? 2 : 1;
    // The extra 1 reserves the terminator, so a pair needs three free units.
    if (n + units + 1 > capacity) return false;
    if (pair) {
      destination[n++] = wchar_t(pair >> 16);
      destination[n++] = wchar_t(pair & 0xFFFF);
    } else {
      destination[n++] = wchar_t(codePoint);
    }
    at += uint32_t(size);
  }
  destination[n] = 0;
  return true;
}

// A name too long for the local buffer gives false just like a missing one, so no cut name is
// passed on as complete.
bool isoReadRockRidgeName(const uint8_t* su, uint32_t length, wchar_t* destination,
                          uint32_t capacity, const uint8_t* image, uint64_t imageLength) {
  if (!destination || capacity == 0) return false;
  destination[0] = 0;
  uint8_t bytes[4 * 256];
  uint32_t n = 0;
  if (isoCollectRockRidgeName(su, length, image, imageLength, bytes, sizeof(bytes), &n) !=
      IsoRockRidgeName::kName)
    return false;
  return isoDecodeRockRidgeName(bytes, n, destination, capacity);
}
