/*
 * Loads configuration entries from a disk file, a byte array or a fixed buffer into the shared
 * table, and writes changed entries back to the same place. Loading copies the source, then parses
 * it as separated text lines or as length-prefixed binary records. Saving loads first if that has
 * not been done, gathers the qualifying table entries into a fresh array and replaces the stored
 * content with it. The text writer and parser must stay in step: each escape or quote that one
 * produces is undone by the other.
 */
#include "platform/cfgfilestorage.h"

#include <cstring>
#include <cwchar>

#include "base/allocation.h"
#include "base/datetime.h"
#include "base/textcodings.h"
#include "base/textconv.h"
#include "platform/file.h"

namespace {

// Control bytes count as blanks too, so tabs, zeros and the escape bytes 1 to 3 are trimmed along
// with spaces.
bool isBlank(uint8_t byte) { return byte <= 0x20; }

int hexValue(uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

bool appendBytes(CADynArray<uint8_t>& out, const void* bytes, uint32_t length) {
  // With nothing to add the pointer is never looked at, so it may be null.
  if (length == 0) return true;
  return out.insert(static_cast<const uint8_t*>(bytes), out.getCount(), length);
}

bool appendU32(CADynArray<uint8_t>& out, uint32_t value) {
  // Low byte first whatever the host's order: 0x0102 is stored as 02 01 00 00.
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  return appendBytes(out, bytes, 4);
}

uint32_t readU32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

}  // namespace

// The path is copied, but the array and buffer are kept as bare pointers and must outlive this
// object. If the path cannot be copied, path_ is null and disk loads and saves fail.
CACfgStorageFiles::CACfgStorageFiles(CfgMap* table, CfgFlags flags,
                                     const CfgStorageParams& params)
    : CACfgStorage(table, flags),
      array_(params.array),
      buffer_(params.buffer),
      bufferSize_(params.bufferSize),
      separator_(params.separator),
      quote_(params.quote),
      lineEnd_(params.lineEnd),
      lineEnd2_(params.lineEnd2),
      comment1_(params.comment1),
      comment2_(params.comment2) {
  if (params.path != nullptr && params.path[0] != 0) {
    const size_t length = wcslen(params.path);
    path_ = static_cast<wchar_t*>(memAlloc((length + 1) * sizeof(wchar_t)));
    if (path_ != nullptr) memcpy(path_, params.path, (length + 1) * sizeof(wchar_t));
  }
}

CACfgStorageFiles::~CACfgStorageFiles() { memFree(path_); }

bool CACfgStorageFiles::isLineEnd(uint8_t byte) const {
  return byte == lineEnd_ || (lineEnd2_ != 0 && byte == lineEnd2_);
}

// Swaps the characters that structure the file for the bytes 1 to 3, so that the parser can split
// lines and find separators without looking at quotes. With '=' as separator, the key "a=b" is
// stored as a, 03, b.
uint8_t CACfgStorageFiles::escapeChar(uint8_t byte) const {
  if (byte == lineEnd_) return 0x01;
  if (lineEnd2_ != 0 && byte == lineEnd2_) return 0x02;
  if (byte == separator_) return 0x03;
  return byte;
}

uint8_t CACfgStorageFiles::unescapeChar(uint8_t byte) const {
  switch (byte) {
    case 0x01:
      return lineEnd_;
    case 0x02:
      // Without a second line end, 0x02 falls back to the first.
      return lineEnd2_ != 0 ? lineEnd2_ : lineEnd_;
    case 0x03:
      return separator_;
    default:
      return byte;
  }
}

bool CACfgStorageFiles::load(const char*, uint32_t) {
  if (loaded_) return false;
  // Set before anything can fail, so a failed load is not repeated, neither by another call nor by
  // save.
  loaded_ = true;
  CADynArray<uint8_t> content;
  if (flags_ & kCfgDiskFile) {
    if (path_ == nullptr) return false;
    OsFile file;
    if (!file.open(path_, kOpenRead)) return false;
    const uint64_t size = file.getSize();
    // An empty file counts as a failed load, and sizes above 2 GB - 1 are refused before the cast
    // to 32 bits.
    if (size == 0 || size > 0x7FFFFFFF) return false;
    if (!content.insertGap(0, uint32_t(size))) return false;
    if (file.read(content.getData(), uint32_t(size)) != uint32_t(size)) return false;
  } else {
    if (array_ == nullptr && buffer_ == nullptr) return false;
    // An array with content wins over the buffer. If both are empty the load still succeeds, with
    // nothing parsed.
    if (array_ != nullptr && array_->getCount() != 0) {
      if (!appendBytes(content, array_->getData(), array_->getCount())) return false;
    } else if (buffer_ != nullptr && bufferSize_ != 0) {
      if (!appendBytes(content, buffer_, bufferSize_)) return false;
    }
  }
  loadedSize_ = content.getCount();
  // The text parser rewrites bytes in place, which is why it gets this copy and not the caller's
  // array or buffer.
  parse(content.getData(), content.getCount());
  return true;
}

bool CACfgStorageFiles::parse(uint8_t* data, uint32_t size) {
  if (size == 0) return true;
  // The text format wins when both format flags are set.
  if (flags_ & kCfgTextFormat) {
    parseText(data, size);
  } else if (flags_ & kCfgBinaryFormat) {
    parseBinary(data, size);
  }
  return true;
}

// Decodes a key or value with quotes and backslash escapes, and returns its new length. Callers
// pass the same address for start and out: this works because every step reads at least as many
// bytes as it writes, so the output never overtakes the input.
uint32_t CACfgStorageFiles::rebuildText(const uint8_t* start, const uint8_t* end,
                                        uint8_t* out) const {
  uint32_t length = 0;
  bool quoting = false;
  bool opened = false;
  bool started = false;
  for (const uint8_t* p = start; p < end;) {
    const uint8_t byte = *p;
    if (quoting && byte == quote_) {
      // A doubled quote inside quotes stands for one: "a""b" gives a"b.
      if (p + 1 < end && p[1] == quote_) {
        out[length++] = quote_;
        p += 2;
        continue;
      }
      break;  // the closing quote: the rest of the line is ignored
    }
    if (!quoting) {
      if (!started && isBlank(byte)) {
        ++p;
        continue;
      }
      started = true;
      // The quote may also open after plain text: ab"c d" gives abc d. Only the first one opens.
      if (quote_ != 0 && byte == quote_ && !opened) {
        // Blanks inside the quotes are part of the text: they are what the
        // quotes were written for.
        quoting = opened = true;
        ++p;
        continue;
      }
    }
    // A backslash as the last byte has nothing to escape and is kept as it is.
    if (byte == 0x5C && p + 1 < end) {
      const uint8_t next = p[1];
      if (next == 'n') {
        out[length++] = 0x0A;
      } else if (next == 'r') {
        // \x needs two hex digits inside the range, so \x41 gives A; without them the x is kept
        // and the backslash dropped, as for any other escaped character.
        out[length++] = 0x0D;
      } else if (next == 'x' && p + 3 < end && hexValue(p[2]) >= 0 && hexValue(p[3]) >= 0) {
        out[length++] = uint8_t(hexValue(p[2]) << 4 | hexValue(p[3]));
        p += 4;
        continue;
      } else {
        out[length++] = next;
      }
      p += 2;
      continue;
    }
    out[length++] = byte;
    ++p;
  }
  // Trailing blanks are trimmed only if no quote was opened; quoted ones were put there on
  // purpose.
  if (!opened) {
    while (length > 0 && isBlank(out[length - 1])) --length;
  }
  return length;
}

void CACfgStorageFiles::parseText(uint8_t* data, uint32_t size) {
  // Lines are applied from the last to the first, so that the first line
  // of a key, applied last, decides its value.
  uint32_t lineEnd = size;
  // For "a=1\nb=2\n" split at \n, the calls get an empty line, then "b=2", then "a=1". The test
  // for 0 comes before the decrement, so lineEnd cannot wrap.
  for (;;) {
    uint32_t lineStart = lineEnd;
    while (lineStart > 0 && !isLineEnd(data[lineStart - 1])) --lineStart;
    parseLine(data + lineStart, lineEnd - lineStart);
    if (lineStart == 0) break;
    lineEnd = lineStart - 1;
  }
}

void CACfgStorageFiles::parseLine(uint8_t* line, uint32_t length) {
  // The separator is found among the bytes as stored: an escaped one
  // belongs to the key or the value.
  uint32_t separator = length;
  for (uint32_t j = 0; j < length; ++j) {
    if (line[j] == separator_) {
      separator = j;
      break;
    }
  }
  for (uint32_t j = 0; j < length; ++j) line[j] = unescapeChar(line[j]);
  // Drops lines with an empty key, with no separator (separator equals length) or with nothing
  // after it. Past this point at least one value byte exists, so *value can be read below.
  if (separator == 0 || separator + 1 >= length) return;
  uint8_t* key = line;
  uint8_t* keyEnd = line + separator;
  while (key < keyEnd && isBlank(*key)) ++key;
  if (key == keyEnd) return;
  // A comment character counts only as the first non-blank byte of the key; elsewhere in the line
  // it is ordinary text.
  if ((comment1_ != 0 && *key == comment1_) || (comment2_ != 0 && *key == comment2_)) return;
  uint32_t keyLength;
  // Only a quoted key has its escapes decoded; in a plain key a backslash is an ordinary
  // character.
  if (quote_ != 0 && *key == quote_) {
    keyLength = rebuildText(key, keyEnd, key);
  } else {
    while (keyEnd > key && isBlank(keyEnd[-1])) --keyEnd;
    keyLength = uint32_t(keyEnd - key);
  }
  if (keyLength == 0) return;
  uint8_t* value = line + separator + 1;
  uint8_t* valueEnd = line + length;
  uint32_t valueLength;
  // A value that starts with neither a blank nor a quote is taken whole, with its backslashes and
  // trailing blanks. So C:\new stays intact here, while the same text after a blank would have its
  // \n decoded.
  if (quote_ == 0 || (!isBlank(*value) && *value != quote_)) {
    valueLength = uint32_t(valueEnd - value);
  } else {
    valueLength = rebuildText(value, valueEnd, value);
  }
  // The entry is stored as text whatever type it had when written, as the text form records no
  // type. The mask keeps bits 1 to 23 of the storage flags.
  table_->set(reinterpret_cast<const char*>(key), keyLength, value, valueLength, kCfgText,
              flags_ & 0xFFFFFE);
}

void CACfgStorageFiles::parseBinary(const uint8_t* data, uint32_t size) {
  const CfgFlags itemFlags = flags_ & 0xFFFFFE;
  uint64_t offset = 0;
  // The offset never passes size, so the subtraction cannot wrap; fewer than 8 bytes left cannot
  // hold the two lengths.
  while (size - offset >= 8) {
    const uint32_t keyLength = readU32(data + offset);
    const uint32_t valueLength = readU32(data + offset + 4);
    // A zero key length marks the end, which is how the zero fill that save leaves behind the
    // records in a fixed buffer is recognised.
    if (keyLength == 0) break;
    // Summed in 64 bits: two large lengths must not wrap round to a record
    // that seems to fit.
    const uint64_t recordEnd = offset + 8 + uint64_t(keyLength) + valueLength;
    if (recordEnd > size) break;
    const uint8_t* key = data + offset + 8;
    table_->set(reinterpret_cast<const char*>(key), keyLength, key + keyLength, valueLength,
                kCfgBinary, itemFlags);
    // A 3-byte key with a 4-byte value moves the offset on by 8 + 3 + 4 = 15.
    offset = recordEnd;
  }
}

// Writes bytes in a form that parseLine reads back, quoting them only where the plain form would
// be changed or misread. Without a configured quote character everything goes out as it stands.
bool CACfgStorageFiles::writeQuoted(CADynArray<uint8_t>& out, const uint8_t* bytes,
                                    uint32_t length, bool isKey) const {
  bool quoted = false;
  if (quote_ != 0 && length != 0) {
    // A leading quote, or for a key a leading comment character, would be
    // taken for syntax when read back.
    quoted = bytes[0] == quote_ ||
             (isKey && ((comment1_ != 0 && bytes[0] == comment1_) ||
                        (comment2_ != 0 && bytes[0] == comment2_)));
    // Blanks and control bytes force quotes, and so do bytes from 0x80 in values. A backslash
    // alone does not, because the parser leaves unquoted text undecoded.
    for (uint32_t i = 0; i < length && !quoted; ++i) {
      quoted = bytes[i] <= 0x20 || (!isKey && bytes[i] >= 0x80);
    }
  }
  if (!quoted) return appendBytes(out, bytes, length);
  if (!out.append(quote_)) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    bool ok;
    if (byte == 0x0A) {
      ok = appendBytes(out, "\\n", 2);
    } else if (byte == 0x0D) {
      ok = appendBytes(out, "\\r", 2);
    } else if (byte == 0x5C) {
      ok = appendBytes(out, "\\\\", 2);
    } else if (byte == quote_) {
      // Doubled so that rebuildText does not take it for the closing quote.
      ok = out.append(byte) && out.append(byte);
    } else if (byte <= 0x03) {
      // These bytes stand for escaped line ends and separators in the
      // stored text, so they travel as hex.
      const char hex[4] = {'\\', 'x', char(hexDigitChar(byte >> 4, false)),
                           char(hexDigitChar(byte & 15, false))};
      ok = appendBytes(out, hex, 4);
    } else {
      ok = out.append(byte);
    }
    if (!ok) return false;
  }
  return out.append(quote_);
}

bool CACfgStorageFiles::writeTextEntry(CADynArray<uint8_t>& out, const CfgKey& key,
                                       const CfgItem& item) const {
  // Key and value are built in arrays of their own, so a failed conversion adds nothing to out.
  CADynArray<uint8_t> keyText;
  if (!writeQuoted(keyText, reinterpret_cast<const uint8_t*>(key.bytes), key.length, true)) {
    return false;
  }
  CADynArray<uint8_t> valueText;
  const uint8_t* bytes = item.currentValue.data;
  const uint32_t length = item.currentValue.length;
  bool ok = true;
  switch (item.type) {
    case kCfgBinary: {
      CADynArray<char> text;
      ok = length == 0 || encodeBase64(bytes, length, text, kBase64Standard);
      if (ok) ok = appendBytes(valueText, text.getData(), text.getCount());
      break;
    }
    case kCfgUnsigned:
    case kCfgSigned:
      // Integers are stored low byte first in 1 to 8 bytes.
      if (length >= 1 && length <= 8) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < length; ++i) value |= uint64_t(bytes[i]) << (8 * i);
        const bool negative = item.type == kCfgSigned && (bytes[length - 1] & 0x80) != 0;
        // Extends the sign to 64 bits: the single byte FE becomes 0xFFFFFFFFFFFFFFFE. With 8 bytes
        // there is nothing to extend, and a shift by 64 would be undefined.
        if (negative && length < 8) value |= ~uint64_t(0) << (8 * length);
        char digits[72];
        formatUInt64(value, digits, 10, negative);
        ok = appendBytes(valueText, digits, uint32_t(strlen(digits)));
      }
      break;
    case kCfgText:
      ok = writeQuoted(valueText, bytes, length, false);
      break;
    case kCfgWideText: {
      const wchar_t* wide = reinterpret_cast<const wchar_t*>(bytes);
      const int32_t units = int32_t(length / 2);
      if (units == 0) break;
      // The first call only measures; the second fills an array of exactly that size.
      const int32_t needed = wideToUtf8(wide, units, nullptr, 0, textConvUtf8);
      CADynArray<uint8_t> utf8;
      if (needed > 0) {
        ok = utf8.insertGap(0, uint32_t(needed));
        if (ok) {
          const int32_t written =
              wideToUtf8(wide, units, reinterpret_cast<char*>(utf8.getData()), needed,
                         textConvUtf8);
          // Zeros at the end are cut off, so that a terminator stored with the value does not end
          // up in the file.
          uint32_t textLength = uint32_t(written);
          while (textLength > 0 && utf8.getData()[textLength - 1] == 0) --textLength;
          ok = writeQuoted(valueText, utf8.getData(), textLength, false);
        }
      }
      break;
    }
    default:
      break;
  }
  if (!ok) return false;
  for (uint32_t i = 0; i < keyText.getCount(); ++i) {
    // Escaping comes after quoting, since the parser looks for line ends and separators in the raw
    // bytes even between quotes.
    if (!out.append(escapeChar(*keyText.at(i)))) return false;
  }
  if (!out.append(separator_)) return false;
  for (uint32_t i = 0; i < valueText.getCount(); ++i) {
    if (!out.append(escapeChar(*valueText.at(i)))) return false;
  }
  return out.append(lineEnd_);
}

// The lengths alone delimit key and value here, so no byte needs escaping. The layout must match
// what parseBinary reads.
bool CACfgStorageFiles::writeBinaryEntry(CADynArray<uint8_t>& out, const CfgKey& key,
                                         const CfgItem& item) const {
  return appendU32(out, key.length) && appendU32(out, item.currentValue.length) &&
         appendBytes(out, key.bytes, key.length) &&
         appendBytes(out, item.currentValue.data, item.currentValue.length);
}

bool CACfgStorageFiles::gather(CADynArray<uint8_t>& out) {
  const CfgFlags shared = flags_ & 0xFFFFFE;
  bool ok = true;
  for (CfgMap::Node* node = table_->walkFirst(); node != nullptr && ok;
       node = table_->walkNext(node)) {
    const CfgItem& item = node->value;
    const CfgFlags common = item.flags & shared;
    // Skips deleted and empty items and those still at their default. The rest must share with
    // this storage the plain flag and at least one bit in each of the kind, format and scope
    // groups.
    if ((item.flags & kCfgDeleted) || item.currentValue.empty() ||
        item.currentValue.equals(item.defaultValue) || (common & kCfgKindMask) == 0 ||
        (common & kCfgPlain) == 0 || (common & kCfgFormatMask) == 0 ||
        (common & kCfgScopeMask) == 0) {
      continue;
    }
    if (flags_ & kCfgTextFormat) {
      ok = writeTextEntry(out, node->key, item);
    } else if (flags_ & kCfgBinaryFormat) {
      ok = writeBinaryEntry(out, node->key, item);
    }
  }
  // Reached after a failed entry as well, because the loop ends through its condition and not by a
  // return; every walkFirst is thus paired.
  table_->walkEnd();
  return ok;
}

bool CACfgStorageFiles::writeFile(const CADynArray<uint8_t>& content) {
  if ((flags_ & (kCfgCreateFolder | kCfgDiskFile)) == (kCfgCreateFolder | kCfgDiskFile)) {
    const wchar_t* last = nullptr;
    for (const wchar_t* p = path_; *p != 0; ++p) {
      if (*p == L'\\' || *p == L'/') last = p;
    }
    // Cuts the path at its last slash: C:\cfg\app.ini gives C:\cfg. A slash only at the very start
    // would leave an empty folder name, so it is skipped.
    if (last != nullptr && last != path_) {
      const size_t length = size_t(last - path_);
      wchar_t* folder = static_cast<wchar_t*>(memAlloc((length + 1) * sizeof(wchar_t)));
      if (folder != nullptr) {
        memcpy(folder, path_, length * sizeof(wchar_t));
        folder[length] = 0;
        createDirectory(folder);  // it may well exist already
        memFree(folder);
      }
    }
  }
  OsFile file;
  if (!file.open(path_, kOpenWrite | kOpenCreate)) return false;
  const uint32_t count = content.getCount();
  if (count != 0 && file.write(content.getData(), count) != count) return false;
  // A close that fails also fails the save.
  return file.close();
}

bool CACfgStorageFiles::save() {
  const bool onDisk = (flags_ & kCfgDiskFile) != 0;
  // Checks that there is a target before anything else, so even a read-only storage answers false
  // without one.
  if (onDisk ? path_ == nullptr : (array_ == nullptr && (buffer_ == nullptr || bufferSize_ == 0))) {
    return false;
  }
  if (flags_ & kCfgReadOnly) return true;
  // Writing without having read would drop whatever the content holds
  // beyond the values in memory.
  if (!loaded_) load(nullptr, 0);
  CADynArray<uint8_t> content;
  if (!gather(content)) return false;
  // Nothing to write and nothing stored before: no empty file is created.
  if (content.getCount() == 0 && loadedSize_ == 0) return true;
  const uint32_t count = content.getCount();
  bool written;
  if (onDisk) {
    written = writeFile(content);
  } else if (array_ != nullptr) {
    array_->clear();
    written = appendBytes(*array_, content.getData(), count);
  } else {
    // Content that does not fit is refused whole, leaving the buffer as it was.
    written = count <= bufferSize_;
    if (written) {
      if (count != 0) memcpy(buffer_, content.getData(), count);
      // Clears what remains of longer earlier content, which would otherwise be parsed again as
      // entries on the next load.
      memset(buffer_ + count, 0, bufferSize_ - count);
    }
  }
  // What is there now must be cleared by a later save that has nothing
  // left to write.
  if (written) loadedSize_ = count;
  return written;
}
