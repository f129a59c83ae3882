#include "fsimage/fatnames.h"

#include <string.h>

#include "base/endian.h"
#include "base/text.h"
#include "base/textconv.h"

// --- FatShortNameTable ---

bool FatShortNameTable::contains(const uint8_t* name) const {
  for (uint32_t i = 0; i < names_.getCount(); ++i)
    if (memcmp(names_.at(i)->bytes, name, 11) == 0) return true;
  return false;
}

bool FatShortNameTable::add(const uint8_t* name) {
  Name record;
  memcpy(record.bytes, name, 11);
  return names_.append(record);
}

int64_t FatShortNameTable::nextCounter(const uint8_t* key) {
  const uint64_t number = readLe64(key);
  uint32_t* counter = counters_.find(number);
  if (counter) return (*counter)++;
  return counters_.set(number, 1) ? 0 : -1;
}

// --- Stored long names ---

namespace {

bool isRefusedInLongName(wchar_t u) {
  return u < 0x20 || u == 0x7F || (u < 0x80 && strchr("\"*/:<>?\\|", char(u)) != nullptr);
}

}  // namespace

int32_t makeFatLongName(const wchar_t* name, int32_t length, wchar_t* out) {
  if (!name || !out || length <= 0 || length > 255) return 0;
  int32_t kept = length;
  while (kept > 0 && (name[kept - 1] == L'.' || name[kept - 1] == L' ')) --kept;
  for (int32_t i = 0; i < kept; ++i) out[i] = isRefusedInLongName(name[i]) ? L'_' : name[i];
  return kept;
}

int32_t fatNameKey(const wchar_t* name, int32_t length, wchar_t* key, int32_t capacity,
                   void* /*context*/) {
  wchar_t stored[255];
  int32_t n = makeFatLongName(name, length, stored);
  if (n == 0 || !key || n > capacity) return -1;
  for (int32_t i = 0; i < n; ++i) key[i] = toUpperChar(stored[i]);
  return n;
}

// --- Short names ---

namespace {

// Longest converted part: leading dots and two bytes a unit of a whole name.
const int32_t kPartRoom = 3 * 255 + 1;
// The largest tail number that still leaves one base character.
const uint32_t kMaxTail = 999999;

bool isLegalShortNameByte(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// What converting one part of a name found out.
struct PartState {
  bool lossy = false;
  bool lower = false;
  bool upper = false;
};

// Appends the short-name form of one ASCII byte. fromSource says whether the
// byte is the name's own character (its case counts) or a code-page stand-in.
void appendAscii(uint8_t c, bool fromSource, uint8_t* out, int32_t& length, PartState& state) {
  if (c >= 'a' && c <= 'z') {
    if (fromSource) state.lower = true;
    c = uint8_t(c - 0x20);
  } else if (c >= 'A' && c <= 'Z') {
    if (fromSource) state.upper = true;
  } else if (!isLegalShortNameByte(c)) {
    c = '_';
    state.lossy = true;
  }
  out[length++] = c;
}

// Converts units to short-name bytes with the OEM code page. Every unit
// beyond ASCII makes the name lossy: the short name cannot give it back.
int32_t convertPart(const wchar_t* units, int32_t count, uint8_t* out, PartState& state) {
  int32_t length = 0;
  for (int32_t i = 0; i < count; ++i) {
    wchar_t u = units[i];
    if (u < 0x80) {
      appendAscii(uint8_t(u), true, out, length, state);
      continue;
    }
    state.lossy = true;
    // A surrogate pair stands for one character: one stand-in for both.
    if (u >= 0xDC00 && u <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF)
      continue;
    char bytes[4];
    int32_t n = wideToText(&u, 1, bytes, sizeof(bytes), textConvOem | '_');
    if (n <= 0 || n > 2) {
      out[length++] = '_';
      continue;
    }
    for (int32_t k = 0; k < n; ++k) {
      uint8_t b = uint8_t(bytes[k]);
      if (b >= 0x80)
        out[length++] = b;
      else
        appendAscii(b, false, out, length, state);
    }
  }
  return length;
}

const char kTailDigits[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// "~" and the tail number: one character for 1-35, decimal digits beyond.
int32_t formatTail(uint32_t number, char* out) {
  out[0] = '~';
  if (number <= 35) {
    out[1] = kTailDigits[number - 1];
    return 2;
  }
  char digits[12];
  int32_t n = 0;
  for (; number; number /= 10) digits[n++] = char('0' + number % 10);
  for (int32_t i = 0; i < n; ++i) out[1 + i] = digits[n - 1 - i];
  return n + 1;
}

void composeName(const uint8_t* base, int32_t baseLength, const uint8_t* extension,
                 int32_t extensionLength, uint8_t* name) {
  memset(name, ' ', 11);
  memcpy(name, base, baseLength < 8 ? baseLength : 8);
  memcpy(name + 8, extension, extensionLength < 3 ? extensionLength : 3);
  // 0xE5 in the first byte marks a deleted entry; 0x05 stands for it.
  if (name[0] == 0xE5) name[0] = 0x05;
}

}  // namespace

bool makeFatShortName(const wchar_t* name, int32_t length, FatShortNameTable& table,
                      FatShortName& out) {
  memset(&out, 0, sizeof(out));
  if (!name || length <= 0 || length > 255) return false;
  int32_t lead = 0;
  while (lead < length && name[lead] == L'.') ++lead;
  int32_t firstDot = -1;
  int32_t lastDot = -1;
  int32_t dots = 0;
  for (int32_t i = lead; i < length; ++i) {
    if (name[i] != L'.') continue;
    if (firstDot < 0) firstDot = i;
    lastDot = i;
    ++dots;
  }
  int32_t baseEnd = firstDot < 0 ? length : firstDot;

  uint8_t base[kPartRoom];
  uint8_t extension[kPartRoom];
  PartState baseState;
  PartState extensionState;
  int32_t baseLength = 0;
  // Leading dots cannot start a short name.
  for (int32_t i = 0; i < lead; ++i) base[baseLength++] = '_';
  if (lead) baseState.lossy = true;
  baseLength += convertPart(name + lead, baseEnd - lead, base + baseLength, baseState);
  int32_t extensionLength = 0;
  if (lastDot >= 0)
    extensionLength =
        convertPart(name + lastDot + 1, length - lastDot - 1, extension, extensionState);
  // A trailing dot has no short form.
  if (lastDot >= 0 && extensionLength == 0) extensionState.lossy = true;

  bool truncated = baseLength > 8 || extensionLength > 3 || dots > 1;
  bool lossy = baseState.lossy || extensionState.lossy;
  bool mixed = (baseState.lower && baseState.upper) ||
               (extensionState.lower && extensionState.upper);
  if (baseState.lower && !baseState.upper) out.caseFlags |= kFatLowerBase;
  if (extensionState.lower && !extensionState.upper) out.caseFlags |= kFatLowerExtension;
  out.needsLongName = truncated || lossy || mixed;

  if (!truncated) {
    composeName(base, baseLength, extension, extensionLength, out.name);
    if (!table.contains(out.name)) return table.add(out.name);
    out.needsLongName = true;
  }

  // The counter key is the part of the base that a one-character tail keeps.
  uint8_t key[8] = {};
  memcpy(key, base, baseLength < 6 ? baseLength : 6);
  for (;;) {
    int64_t counter = table.nextCounter(key);
    if (counter < 0 || counter >= kMaxTail) return false;
    char tail[8];
    int32_t tailLength = formatTail(uint32_t(counter + 1), tail);
    int32_t keep = baseLength < 8 - tailLength ? baseLength : 8 - tailLength;
    uint8_t tailed[8];
    memcpy(tailed, base, keep);
    memcpy(tailed + keep, tail, tailLength);
    composeName(tailed, keep + tailLength, extension, extensionLength, out.name);
    if (!table.contains(out.name)) return table.add(out.name);
  }
}

uint8_t fatShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// --- Long names ---

namespace {

const int32_t kUnitsPerEntry = 13;
// Byte offsets of the 13 units inside a long-name entry.
const uint8_t kUnitOffsets[kUnitsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

uint32_t fatLongNameEntryCount(int32_t length) {
  if (length < 0) return 0;
  return uint32_t((length + 1 + kUnitsPerEntry - 1) / kUnitsPerEntry);
}

void writeFatLongNameEntries(const wchar_t* name, int32_t length, uint8_t checksum,
                             uint8_t* out) {
  uint32_t count = fatLongNameEntryCount(length);
  for (uint32_t piece = 0; piece < count; ++piece) {
    uint8_t* entry = out + (count - 1 - piece) * kFatDirEntrySize;
    memset(entry, 0, kFatDirEntrySize);
    entry[0] = uint8_t((piece + 1) | (piece + 1 == count ? 0x40 : 0));
    entry[11] = 0x0F;
    entry[13] = checksum;
    for (int32_t k = 0; k < kUnitsPerEntry; ++k) {
      int32_t position = int32_t(piece) * kUnitsPerEntry + k;
      uint16_t unit = position < length ? uint16_t(name[position])
                      : position == length ? 0
                                           : 0xFFFF;
      writeLe16(entry + kUnitOffsets[k], unit);
    }
  }
}
