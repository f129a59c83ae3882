// The store's standard layout: names of its registry keys and files, its
// default folder, and an opener that attaches the usual storages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cfgstore.h"

// The modes openStandardCfg may use: bit 1 the registry rows, any bit of
// 0xF4 the file mode.
inline constexpr uint32_t standardCfgKinds = 0xFE;

// Flags of openStandardCfg.
inline constexpr uint32_t kStandardCfgFiles = 0x1;        // text files instead of the registry
inline constexpr uint32_t kStandardCfgNoFiles = 0x2;      // cancels the file mode
inline constexpr uint32_t kStandardCfgMachineAsUser = 0x20;  // the first HKLM row serves the user

// The text syntax of the standard files: key=value lines, quotes '"', line
// ends LF and CR, comments '#' and ';'.
CfgStorageParams standardCfgSyntax();

// Writes the name of item into out (outSize bytes with the terminator):
//   1 "SOFTWARE\company\product\" and number1, number2 as 4 hex digits each
//   2 "SOFTWARE\company\product\Default"   3 "SOFTWARE\company\product"
//   4 "SOFTWARE\company"   16 "stem.bin"   17 "stem.cfg"   20 "zportable.rec"
//   21 "stem.wpe" (0 for an empty stem)   24 "product Preferences"
//   25 "stem.mrb"
// Returns the length written; 0 when out, outSize, company, product or stem
// is missing, the item is unknown or the name does not fit.
uint32_t formatCfgStorageName(uint32_t item, uint32_t number1, uint32_t number2, char* out,
                              size_t outSize, const char* company, const char* product,
                              const char* stem);

// Copies the default folder of the store's files, "C:\"; false when out is
// null or size too small.
bool getDefaultCfgFolder(char* out, size_t size);

// A store with the standard storages: registry keys below HKCU and HKLM
// named after company and product (numbers for the numbered HKLM row), or
// with kStandardCfgFiles alone a text file stem.cfg in the default folder.
// Null unless a storage serves the user scope 0x100.
CACfg* openStandardCfg(uint32_t flags, const char* company, const char* product,
                       uint32_t number1, uint32_t number2, const char* stem);
