#include "platform/cfgstorage.h"

#include "platform/cfgfilestorage.h"
#include "platform/cfgregstorage.h"

CACfgStorage* createCfgStorage(CfgMap* table, CfgFlags flags, const CfgStorageParams& params) {
  if (flags & kCfgRegistry) return new CACfgStorageWin32Reg(table, flags, params);
  if (flags & (kCfgDiskFile | kCfgMemory)) return new CACfgStorageFiles(table, flags, params);
  return nullptr;
}
