// Where the configuration store keeps its values: the storage interface,
// the parameters of a new storage and the factory that picks its kind.
#pragma once

#include <cstdint>

#include "base/dynarray.h"
#include "platform/cfgmap.h"

// What a new storage is made over; what a kind does not use stays zero.
struct CfgStorageParams {
  // File path of a disk-file storage, registry path of a registry storage.
  const wchar_t* path = nullptr;
  // A growable byte array that a memory storage reads and rewrites, or a
  // fixed buffer that it reads and overwrites.
  CADynArray<uint8_t>* array = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  // The remote computer of a registry storage; null or empty: this one.
  const char* machine = nullptr;
  // The text syntax; 0 means none for quote, lineEnd2 and the comments.
  uint8_t separator = 0;
  uint8_t quote = 0;
  uint8_t lineEnd = 0;
  uint8_t lineEnd2 = 0;
  uint8_t comment1 = 0;
  uint8_t comment2 = 0;
};

// A storage puts what it loads into its core's table (as values that
// belong to it: its flags & 0xFFFFFE) and writes the table's values back.
// Storages are called by their core only; two threads loading or saving
// one storage at once are not coordinated.
class CACfgStorage {
 public:
  CACfgStorage(CfgMap* table, CfgFlags flags) : flags_(flags), table_(table) {}
  virtual ~CACfgStorage() = default;
  CACfgStorage(const CACfgStorage&) = delete;
  CACfgStorage& operator=(const CACfgStorage&) = delete;

  // True when one load reads everything the storage holds.
  virtual bool loadsInBulk() const = 0;
  virtual bool isLoaded() const = 0;
  // Loads the value of key (keyLength bytes); an empty key asks for
  // everything. False when nothing could be loaded.
  virtual bool load(const char* key, uint32_t keyLength) = 0;
  // Writes the table's values that belong here. False on a failure.
  virtual bool save() = 0;

  CfgFlags flags() const { return flags_; }

 protected:
  CfgFlags flags_;
  CfgMap* table_;
};

// A registry storage for the registry bit, else a disk-file storage for the
// disk-file bit, else a memory storage for the memory bit, else null. The
// storage keeps all of flags. The caller owns it (delete).
CACfgStorage* createCfgStorage(CfgMap* table, CfgFlags flags, const CfgStorageParams& params);
