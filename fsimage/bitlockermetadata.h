// BitLocker metadata blocks: the check of a block at one of the locations
// its boot sector names, its volume identifier, and which kinds of key
// protector its entries name; and the form of a recovery password. Nothing
// in the program calls these yet; they let a caller tell the user how a
// locked volume can be opened.
#pragma once

#include <stdint.h>

// Protector kinds, as bits of BitLockerMetadataInfo::protectors.
enum BitLockerProtector : uint32_t {
  kProtectorClearKey = 0x01,
  kProtectorTpm = 0x02,
  kProtectorStartupKey = 0x04,
  kProtectorTpmAndPin = 0x08,
  kProtectorRecoveryPassword = 0x10,
  kProtectorPassword = 0x20,
};

struct BitLockerMetadataInfo {
  uint8_t identifier[16];  // the volume identifier (a GUID as stored)
  uint32_t protectors;     // BitLockerProtector bits
};

// Walks the metadata entries in entries (length bytes): each starts with its
// size (16-bit), entry type, value type and version, then its data. Every
// volume-master-key entry (value type 8) adds the bit of its protection
// type, and the entries nested in its data are walked too, at most a few
// levels deep. The walk ends at an entry shorter than its header (a size of
// 0 would never move on) or one that runs past the end. Returns the bits.
uint32_t walkBitLockerEntries(const uint8_t* entries, uint32_t length);

// Checks the metadata block in block (length bytes): "-FVE-FS-", block
// version 2, a metadata header of 48 bytes at byte 64 whose metadata size
// (its own 48 bytes included) is 49 to 0x10000 bytes and lies inside
// length. True with info filled; false with it cleared.
bool readBitLockerMetadata(const uint8_t* block, uint32_t length, BitLockerMetadataInfo& info);

// True when text has the form of a recovery password: eight groups of
// digits separated by '-' (blanks anywhere are ignored), each group a
// multiple of 11 whose quotient fits 16 bits.
bool isRecoveryPasswordForm(const char* text);
