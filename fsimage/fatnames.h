// Short (8.3) names and long-name entries of FAT directories.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/hashmap.h"

// Size of one directory entry in bytes.
inline constexpr uint32_t kFatDirEntrySize = 32;
// Case byte flags: the base or the extension is shown in lower case.
inline constexpr uint8_t kFatLowerBase = 0x08;
inline constexpr uint8_t kFatLowerExtension = 0x10;

// The short names already used in one directory and the numeric-tail counters
// of its alias bases. Tails therefore count per directory.
class FatShortNameTable {
 public:
  FatShortNameTable() : counters_(kExpectedBases, 32) {}
  FatShortNameTable(const FatShortNameTable&) = delete;
  FatShortNameTable& operator=(const FatShortNameTable&) = delete;

  // Whether the 11 name bytes (as stored) are taken.
  bool contains(const uint8_t* name) const;
  // Records the 11 name bytes as taken; false when memory ran out.
  bool add(const uint8_t* name);
  // The counter of an 8-byte alias base: 0 the first time, then one more on
  // each call. -1 when memory ran out.
  int64_t nextCounter(const uint8_t* key);

 private:
  struct Name {
    uint8_t bytes[11];
  };
  static const uint32_t kExpectedBases = 117;
  CADynArray<Name> names_;
  // Alias base (8 bytes as one number) to its next counter.
  CAFixedHashMap<uint64_t, uint32_t> counters_;
};

// The short name chosen for one long name.
struct FatShortName {
  uint8_t name[11];    // as stored: space-padded, a leading 0xE5 stored as 0x05
  uint8_t caseFlags;   // kFatLowerBase / kFatLowerExtension
  bool needsLongName;  // the short name alone does not give the name back
};

// The long name a FAT directory stores for name (UTF-16, length units; at
// most 255) into out, which has room for length units. The characters that
// Windows and UEFI refuse in a long name (" * / : < > ? \ | and the controls
// 0x00-0x1F and 0x7F) become '_'; trailing dots and blanks are dropped, as
// Windows drops them when it looks a name up, so a stored one could never
// be opened. Returns the stored length; 0 when nothing is left (or length
// is not 1-255): such a name cannot be stored.
int32_t makeFatLongName(const wchar_t* name, int32_t length, wchar_t* out);

// The key under which FAT readers look a name up: its stored long name
// (makeFatLongName) with every unit upper-cased by the simple Unicode
// mapping, as Windows compares names. Two names of one directory with equal
// keys are one name to a reader. Writes at most capacity units into key and
// returns the key's length; -1 when the name cannot be stored or the key
// does not fit. context is not used (the form of FsTree's name keys).
int32_t fatNameKey(const wchar_t* name, int32_t length, wchar_t* key, int32_t capacity,
                   void* context);

// Makes the short name of name (UTF-16, length units) for a directory whose
// names so far are in table, and records it there. Characters a short name
// cannot hold become '_'; the base runs to the first dot after any leading
// dots, the extension comes from the part after the last dot. A name that
// does not fit 8.3, or whose short form is already taken, gets a numeric
// tail (~1 ... ~9, ~A ... ~Z, then ~36, ~37 ...) that keeps it 8.3 and unique
// in the directory. False when no unique name is left or memory ran out.
bool makeFatShortName(const wchar_t* name, int32_t length, FatShortNameTable& table,
                      FatShortName& out);

// The long-name checksum of the 11 stored name bytes.
uint8_t fatShortNameChecksum(const uint8_t* name);

// Number of long-name entries for a name of length units (its NUL included).
uint32_t fatLongNameEntryCount(int32_t length);

// Writes the long-name entries of name, last piece first, into out
// (fatLongNameEntryCount(length) x 32 bytes).
void writeFatLongNameEntries(const wchar_t* name, int32_t length, uint8_t checksum,
                             uint8_t* out);
