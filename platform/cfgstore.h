// The configuration store: typed named values kept in memory and made
// persistent through the storages attached to it. A value not yet in memory
// is loaded from the first attached storage that serves it; a set value is
// written to every storage that serves it.
//
// Lookups and unsaved sets may come from any thread. Sets that save,
// flushes and typed reads of the same values belong to one thread at a
// time; attaching, detaching and the deferred-save switch are made while no
// other thread uses the store.
#pragma once

#include <cstdint>

#include "base/dynarray.h"
#include "platform/cfgmap.h"
#include "platform/cfgstorage.h"

class CACfg {
 public:
  // Creates a storage with flags & 0x3FFFFFF; with the load-on-attach bit it
  // is loaded at once and refused (false) when that fails. False too when
  // flags name no storage kind.
  virtual bool attachStorage(CfgFlags flags, const CfgStorageParams& params) = 0;
  // Destroys every storage; the values in memory stay.
  virtual void detachAll() = 0;
  // The OR of the flags of the attached storages.
  virtual CfgFlags getStorageFlags() const = 0;
  virtual bool getDeferredSave() const = 0;
  // While on, sets do not save; turn it off and set with a null key to save.
  virtual void setDeferredSave(bool deferred) = 0;
  // Value pointers returned by getValue stay valid until the matching
  // endRead, whatever other threads set meanwhile.
  virtual void beginRead() = 0;
  virtual void endRead() = 0;
  // The value of key converted to type, its byte length through length
  // (may be null); null when there is none. Storages that serve flags
  // (bits 1 to 23) are asked in attach order while the value is missing. A
  // value whose type is fixed to another type comes back as it is.
  virtual const uint8_t* getValue(const char* key, uint32_t* length, CfgValueType type,
                                  CfgFlags flags) = 0;
  // Sets key to length bytes of data of type; with the default bit the data
  // is the value's default, with the deleted bit the value goes at the next
  // save. Then saves every storage, unless deferred save is on or flags hold
  // the default or the modified bit. A null or empty key only saves. False
  // when a storage failed to save; the changes then stay marked for the
  // next save.
  virtual bool setValue(const char* key, const void* data, uint32_t length, CfgValueType type,
                        CfgFlags flags) = 0;
  // Every value in memory as a key list (see CfgKeyListReader), after
  // loading the bulk storages that serve flags when flags & 0xFFFFFE is not
  // 0. The caller deletes the array; null when memory ran out.
  virtual CADynArray<uint8_t>* exportKeys(CfgFlags flags) = 0;
  // Flushes (as a set with a null key), destroys the storages, frees all.
  virtual void destroy() = 0;

 protected:
  ~CACfg() = default;
};

class CACfgCore final : public CACfg {
 public:
  CACfgCore() = default;
  CACfgCore(const CACfgCore&) = delete;
  CACfgCore& operator=(const CACfgCore&) = delete;

  bool attachStorage(CfgFlags flags, const CfgStorageParams& params) override;
  void detachAll() override;
  CfgFlags getStorageFlags() const override { return storageFlags_; }
  bool getDeferredSave() const override { return deferredSave_; }
  void setDeferredSave(bool deferred) override { deferredSave_ = deferred; }
  void beginRead() override { table_.beginRead(); }
  void endRead() override { table_.endRead(); }
  const uint8_t* getValue(const char* key, uint32_t* length, CfgValueType type,
                          CfgFlags flags) override;
  bool setValue(const char* key, const void* data, uint32_t length, CfgValueType type,
                CfgFlags flags) override;
  CADynArray<uint8_t>* exportKeys(CfgFlags flags) override;
  void destroy() override;

  // For tests and storages: the table and the attached storages.
  CfgMap& table() { return table_; }
  uint32_t storageCount() const { return storages_.getCount(); }
  CACfgStorage* storage(uint32_t index) { return *storages_.at(index); }

 private:
  ~CACfgCore();
  bool saveAll();

  bool deferredSave_ = false;
  CfgFlags storageFlags_ = 0;
  CADynArray<CACfgStorage*> storages_;
  CfgMap table_;
};

// A new empty store (no storages, deferred save off); release it with
// destroy. Null when memory ran out.
CACfgCore* createCfgCore();

// Within a read bracket, the value of key as a signed integer, at most its
// first 4 bytes; defaultValue when the key has no value.
int32_t getCfgInt(CACfg* cfg, const char* key, int32_t defaultValue);

// Reads the list of exportKeys: entries {type byte, value length as
// unsigned LEB128, key bytes, zero byte} back to back.
struct CfgKeyListReader {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;

  // Back to the first entry; true when the list can hold one.
  bool start();
  bool hasEntry() const;
  // The low byte of the entry's type; 0 past the end.
  uint8_t type() const;
  // The entry's value length; 0 when it is cut off.
  uint32_t length() const;
  // The entry's key (NUL-terminated); null when it is cut off.
  const char* key() const;
  // To the next entry; true when one can follow.
  bool next();

 private:
  // Where the key starts; size when the length runs off the end.
  uint32_t keyOffset() const;
};
