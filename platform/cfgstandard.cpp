#include "platform/cfgstandard.h"

#include <cstdio>
#include <cstring>

#include "base/textconv.h"

uint32_t formatCfgStorageName(uint32_t item, uint32_t number1, uint32_t number2, char* out,
                              size_t outSize, const char* company, const char* product,
                              const char* stem) {
  if (out == nullptr || outSize == 0 || company == nullptr || product == nullptr ||
      stem == nullptr) {
    return 0;
  }
  int written;
  switch (item) {
    case 1:
      written = snprintf(out, outSize, "SOFTWARE\\%s\\%s\\%.4X%.4X", company, product,
                         number1, number2);
      break;
    case 2:
      written = snprintf(out, outSize, "SOFTWARE\\%s\\%s\\Default", company, product);
      break;
    case 3:
      written = snprintf(out, outSize, "SOFTWARE\\%s\\%s", company, product);
      break;
    case 4:
      written = snprintf(out, outSize, "SOFTWARE\\%s", company);
      break;
    case 16:
      written = snprintf(out, outSize, "%s.bin", stem);
      break;
    case 17:
      written = snprintf(out, outSize, "%s.cfg", stem);
      break;
    case 20:
      written = snprintf(out, outSize, "zportable.rec");
      break;
    case 21:
      if (stem[0] == 0) return 0;
      written = snprintf(out, outSize, "%s.wpe", stem);
      break;
    case 24:
      written = snprintf(out, outSize, "%s Preferences", product);
      break;
    case 25:
      written = snprintf(out, outSize, "%s.mrb", stem);
      break;
    default:
      return 0;
  }
  if (written < 0 || size_t(written) >= outSize) {
    out[0] = 0;
    return 0;
  }
  return uint32_t(written);
}

bool getDefaultCfgFolder(char* out, size_t size) {
  if (out == nullptr || size < 4) return false;
  memcpy(out, "C:\\", 4);
  return true;
}

CfgStorageParams standardCfgSyntax() {
  CfgStorageParams params;
  params.separator = '=';
  params.quote = '"';
  params.lineEnd = '\n';
  params.lineEnd2 = '\r';
  params.comment1 = '#';
  params.comment2 = ';';
  return params;
}

namespace {

struct RegistryRow {
  const char* root;
  uint32_t scope;
  uint32_t nameItem;
};

// The user's settings first, then the machine's.
constexpr RegistryRow kRegistryRows[] = {
    {"32:HKCU", 0x100, 3}, {"32:HKLM", 0x200, 3}, {"32:HKLM", 0x200, 2},
    {"32:HKLM", 0x800, 1}, {"32:HKLM", 0x1000, 4},
};

bool attachWithPath(CACfg* cfg, CfgFlags flags, const char* path, CfgStorageParams params) {
  wchar_t* wide = textToWideAlloc(path, -1, textConvAnsi, nullptr, 0, -1);
  if (wide == nullptr) return false;
  params.path = wide;
  const bool attached = cfg->attachStorage(flags, params);
  free(wide);
  return attached;
}

}  // namespace

CACfg* openStandardCfg(uint32_t flags, const char* company, const char* product,
                       uint32_t number1, uint32_t number2, const char* stem) {
  CACfgCore* cfg = createCfgCore();
  if (cfg == nullptr) return nullptr;
  char name[256];
  char path[300];
  if (!(flags & kStandardCfgFiles)) {
    bool firstMachineRow = true;
    for (const RegistryRow& row : kRegistryRows) {
      uint32_t scope = row.scope;
      if (memcmp(row.root, "32:HKLM", 7) == 0) {
        if (firstMachineRow && (flags & kStandardCfgMachineAsUser)) scope = 0x100;
        firstMachineRow = false;
      }
      if (formatCfgStorageName(row.nameItem, number1, number2, name, sizeof name, company,
                               product, stem != nullptr ? stem : "") == 0) {
        continue;
      }
      snprintf(path, sizeof path, "%s\\%s", row.root, name);
      attachWithPath(cfg, scope | kCfgRegistry, path, CfgStorageParams());
    }
  } else if (!(flags & kStandardCfgNoFiles)) {
    char folder[8];
    if (getDefaultCfgFolder(folder, sizeof folder) && stem != nullptr &&
        formatCfgStorageName(17, 0, 0, name, sizeof name, "", "", stem) != 0) {
      snprintf(path, sizeof path, "%s%s", folder, name);
      attachWithPath(cfg, 0x100 | 0x200 | kCfgDiskFile | kCfgPlain | kCfgTextFormat, path,
                     standardCfgSyntax());
    }
  }
  if (!(cfg->getStorageFlags() & 0x100)) {
    cfg->destroy();
    return nullptr;
  }
  return cfg;
}
