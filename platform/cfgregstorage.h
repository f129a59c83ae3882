// A configuration storage that keeps each value as one registry value below
// a base key of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, here or on a
// remote computer. Values are read one by one when they are asked for.
//
// The path reads "[32:|64:]HKLM\base" or "[32:|64:]HKCU\base"; "64:" asks
// for the 64-bit view, kept only for a 32-bit process on 64-bit Windows. A
// key "a\b/c" names the value c of the key base\a\b.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/cfgstorage.h"

// Where one value lives below the root.
struct RegistryPathPair {
  char keyPath[256];
  char valueName[256];
};

class CACfgStorageWin32Reg : public CACfgStorage {
 public:
  // A path that is not understood, or a remote computer that cannot be
  // reached, leaves a storage without a root whose loads and saves fail.
  CACfgStorageWin32Reg(CfgMap* table, CfgFlags flags, const CfgStorageParams& params);
  ~CACfgStorageWin32Reg() override;

  bool loadsInBulk() const override { return false; }
  bool isLoaded() const override { return false; }
  // Reads the one value of key; an empty key reads nothing and succeeds.
  // REG_SZ comes in as UTF-16 text when the wide functions are there (as
  // 8-bit text otherwise), any other value as its raw bytes.
  bool load(const char* key, uint32_t keyLength) override;
  // Writes each modified value of the storage's scopes, or deletes it when
  // it is deleted or equal to its default. Every key opened for a value is
  // closed again before the next value.
  bool save() override;

  // The key below the root and the value name for key; false when either
  // is empty or does not fit 255 bytes.
  bool splitKey(const char* key, uint32_t keyLength, RegistryPathPair& out) const;

  HKEY root() const { return root_; }
  REGSAM view() const { return view_; }
  const char* basePath() const { return basePath_; }

 private:
  bool saveItem(const CfgKey& key, const CfgItem& item);

  bool unicodeApi_;
  HKEY root_ = nullptr;
  REGSAM view_ = 0;
  bool remote_ = false;
  char* pathText_ = nullptr;
  const char* basePath_ = nullptr;
};
