/*
 * Finds and reads files in the core image that lies beside the program. The first call that needs
 * the directory runs load, which parses the start of the image into entries_ and leaves the image
 * open; lookups then search that list, and readImage fetches file data from the open file. Loader
 * and core file names come from fixed tables and suffix rules, and getBootLoaderKinds and
 * getCoreFile check them against the directory. readCoreFile joins the two halves, turning a name
 * into a location and the location into a heap block.
 */
#include "mediacreator/corereader.h"

#include <stdlib.h>
#include <string.h>

#include "base/format.h"
#include "base/text.h"
#include "base/textconv.h"
#include "fsimage/builder.h"
#include "fsimage/isoimport.h"

namespace {

// Only the directory is parsed from the image's start; file data is read on
// demand from the open file.
const uint32_t kDirectoryBytes = 0x100000;

// The loader tables, one column per kind; null = no file.
const char* const kLoaderTable[kLoaderIndexCount][4] = {
    // kind 1          kind 2           kind 4           kind 8
    {"CDBOOT", "isolinux.bin", "isolinux.bin", nullptr},
    {"CDBOOT.CFG", "isolinux.cfg", "isolinux.cfg", nullptr},
    {"FATBOOT.SYS", "ldlinux.sys", "ldlinux.sys", "bootx64.efi"},
    {"FATBOOT.CFG", "syslinux.cfg", "syslinux.cfg", "syslinux.cfg"},
    {nullptr, nullptr, "ldlinux.c32", "ldlinux.e64"},
    {nullptr, nullptr, "libutil.c32", "libutil.c32"},
    {"menu.c32", "menu.c32", "menu.c32", "menu.c32"},
    {nullptr, nullptr, "libcom32.c32", nullptr},
    {nullptr, "ifcpu64.c32", "ifcpu64.c32", nullptr},
};

// Indexed by CoreFileIndex, so the order must match that enum. getCoreFile adds the side and the
// suffix.
const char* const kCoreBaseNames[kCoreFileCount] = {
    "kernel", "lzfsbase", "lzfsbs64", "lzfshell", "lzfshl64", "zm_scsi",
    "zm_pata", "zm_usb", "zm_pcard", "zm_video", "zm_other",
};

// Takes exactly one kind bit: 4 gives column 2, while a combined mask such as 3 gives -1.
int32_t kindColumn(uint32_t kind) {
  switch (kind) {
    case kLoaderCdBoot: return 0;
    case kLoaderIsolinux: return 1;
    case kLoaderSyslinux6: return 2;
    case kLoaderEfi: return 3;
    default: return -1;
  }
}

// "folder/name" into out; null when it does not fit whole.
char* joinPath(const char* folder, const char* name, char* out, int32_t capacity) {
  if (!out || capacity <= 0) return nullptr;
  // The length leaves out the terminator, hence the >= below: "boot.6x/ldlinux.sys" has 19
  // characters and needs a capacity of 20.
  size_t needed = textLength(folder) + 1 + textLength(name);
  if (needed >= size_t(capacity)) return nullptr;
  formatPositional2(out, capacity, "%1/%2", FormatArg(folder), FormatArg(name));
  return out;
}

bool isLookupCandidate(const SimpleFsEntry& entry) {
  return (entry.attributes & (kAttrDirectory | kAttrBootImage)) == 0 && entry.path.text[0] != 0;
}

}  // namespace

bool getCoreImagePath(wchar_t* path, uint32_t capacity) {
  if (!path || capacity == 0 || !getModulePath(path, capacity)) return false;
  int32_t separator = -1;
  for (int32_t i = 0; path[i]; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') separator = i;
  }
  const wchar_t* imageName = L"zlincore.iso";
  // The image name has 12 units. With the last separator at index 11, the path takes 11 + 1 + 12 =
  // 24 units, so capacity must be at least 25 to hold the terminator too.
  if (separator <= 0 || size_t(separator) + 1 + textLength(imageName) >= capacity) {
    // The buffer already holds the module's path; emptying it keeps that from being taken for the
    // image's path.
    path[0] = 0;
    return false;
  }
  copyText(path + separator + 1, imageName, capacity - size_t(separator) - 1);
  return true;
}

CZLinuxCoreBaseImp::CZLinuxCoreBaseImp() : loadState_(0) {}

CZLinuxCoreBaseImp::~CZLinuxCoreBaseImp() {}

bool CZLinuxCoreBaseImp::load() {
  if (loadState_ != 0) return loadState_ == 1;
  // Failure is recorded before any work, so each early return below leaves it in place and later
  // calls do not try again. Only the end of the function changes it to 1.
  loadState_ = -1;

  wchar_t path[512];
  if (!getCoreImagePath(path, 512)) return false;
  if (!image_.open(path, kOpenRead)) return false;
  uint64_t size = image_.getSize();
  if (size == 0) return false;
  uint32_t length = size < kDirectoryBytes ? uint32_t(size) : kDirectoryBytes;
  uint8_t* block = static_cast<uint8_t*>(malloc(length));
  if (!block) return false;
  uint64_t offset = 0;
  // The import runs only when the whole block was read, so a short read never reaches the parser.
  bool imported = image_.readAt(block, length, &offset) == length &&
                  importIsoImage(block, length, entries_, kImportJoliet | kImportPrimary);
  // Records of files inside the block point into it; the block goes now, so
  // every such pointer goes with it and all reads use the open file.
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    entries_.at(i)->data = nullptr;
    entries_.at(i)->dataLength = 0;
  }
  free(block);
  // A failed import may have added some entries already; clearing them keeps a partial directory
  // from staying behind.
  if (!imported) {
    entries_.clear();
    return false;
  }
  loadState_ = 1;
  return true;
}

uint32_t CZLinuxCoreBaseImp::getEntryCount() { return load() ? entries_.getCount() : 0; }

const SimpleFsEntry* CZLinuxCoreBaseImp::getEntry(uint32_t index) {
  if (!load() || index >= entries_.getCount()) return nullptr;
  return entries_.at(index);
}

// Compares the whole stored path, not the base name, and the first match in directory order wins.
// The result points into entries_, which is not changed after a successful load, so it stays valid
// as long as the reader.
const SimpleFsEntry* CZLinuxCoreBaseImp::lookup(const wchar_t* name) {
  if (!name || !name[0] || !load()) return nullptr;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    const SimpleFsEntry& entry = *entries_.at(i);
    if (isLookupCandidate(entry) && compareTextNoCase(entry.path.text, name) == 0) return &entry;
  }
  return nullptr;
}

const SimpleFsEntry* CZLinuxCoreBaseImp::lookup(const char* name) {
  if (!name || !name[0]) return nullptr;
  int32_t units = 0;
  wchar_t* wide = textToWideAlloc(name, -1, 0x100, &units, 0, -1);
  if (!wide) return nullptr;
  const SimpleFsEntry* found = lookup(wide);
  // The converted name can go now, because found points into entries_ and not into this text.
  free(wide);
  return found;
}

namespace {

CoreFileLocation locationOf(const SimpleFsEntry* entry) {
  CoreFileLocation location = {0, 0};
  if (entry) {
    // 64-bit: a core image may keep files beyond 4 GiB.
    location.offset = uint64_t(entry->startBlock) * kIsoSectorSize;
    location.size = entry->size;
  }
  return location;
}

}  // namespace

CoreFileLocation CZLinuxCoreBaseImp::findFile(const char* name) { return locationOf(lookup(name)); }

CoreFileLocation CZLinuxCoreBaseImp::findFile(const wchar_t* name) {
  return locationOf(lookup(name));
}

// The result is either a constant table string or out, so callers must use the returned pointer,
// never write through it blindly, and not expect out to be filled. For kind 4 and index 2, target
// true returns "ldlinux.sys" from the table, and false writes "boot.6x/ldlinux.sys" to out.
char* CZLinuxCoreBaseImp::getBootLoaderFile(uint32_t kind, int32_t index, bool target, char* out,
                                            int32_t capacity) {
  int32_t column = kindColumn(kind);
  if (column < 0 || index < 0 || index >= kLoaderIndexCount) return nullptr;
  const char* name = kLoaderTable[index][column];
  if (!name) return nullptr;
  switch (kind) {
    case kLoaderCdBoot:
    case kLoaderIsolinux:
      return const_cast<char*>(name);
    case kLoaderSyslinux6:
      if (target) return const_cast<char*>(name);
      return joinPath("boot.6x", name, out, capacity);
    default:
      // EFI files have the same path in the core image and on the medium, so target makes no
      // difference here.
      return joinPath("efi/boot", name, out, capacity);
  }
}

uint32_t CZLinuxCoreBaseImp::getBootLoaderKinds() {
  static const uint32_t kKinds[] = {kLoaderCdBoot, kLoaderIsolinux, kLoaderSyslinux6, kLoaderEfi};
  // Only these files decide whether a kind is offered; the config files, kLoaderCom32Lib and
  // kLoaderCpuTest are not checked.
  static const int32_t kNeeded[] = {kLoaderCdImage, kLoaderFatLoader, kLoaderCoreModule,
                                    kLoaderLibModule, kLoaderMenuModule};
  uint32_t mask = 0;
  if (!load()) return 0;
  for (uint32_t kind : kKinds) {
    bool named = false;
    bool allFound = true;
    for (int32_t index : kNeeded) {
      char path[256];
      const char* source = getBootLoaderFile(kind, index, false, path, sizeof(path));
      // An empty table slot is no requirement. Kind 1 therefore needs just CDBOOT, FATBOOT.SYS and
      // menu.c32, while kind 4 needs all five.
      if (!source) continue;
      named = true;
      if (!lookup(source)) {
        allFound = false;
        break;
      }
    }
    // Without named, a kind whose needed slots were all empty would count as present.
    if (named && allFound) mask |= kind;
  }
  return mask;
}

char* CZLinuxCoreBaseImp::getCoreFile(bool is64, uint32_t index, char* out, int32_t capacity) {
  if (index >= kCoreFileCount || !out || capacity <= 0) return nullptr;
  const char* base = kCoreBaseNames[index];
  const char* side = is64 ? "64" : "32";
  // Candidates are listed in order of preference. The 32-bit kernel is "kernel32", then "kernel";
  // the 32-bit zm_usb is "zm_usb.b32", then "zm_usb.bin".
  char candidates[2][64];
  int32_t count = 0;
  if (index == kCoreKernel) {
    formatPositional2(candidates[count++], 64, "%1%2", FormatArg(base), FormatArg(side));
    if (!is64) formatPositional2(candidates[count++], 64, "%1%2", FormatArg(base), FormatArg(""));
  } else if (index <= kCoreShell64) {
    // The base and shell files carry their side in the index, so is64 has no effect on them.
    formatPositional2(candidates[count++], 64, "%1%2", FormatArg(base), FormatArg(".bin"));
  } else {
    char suffix[8];
    formatPositional1(suffix, sizeof(suffix), ".b%1", FormatArg(side));
    formatPositional2(candidates[count++], 64, "%1%2", FormatArg(base), FormatArg(suffix));
    // The 64-bit side has no fallback: if "zm_usb.b64" is absent the result is null, even when
    // "zm_usb.bin" exists.
    if (!is64) {
      formatPositional2(candidates[count++], 64, "%1%2", FormatArg(base), FormatArg(".bin"));
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!lookup(candidates[i])) continue;
    // The first candidate found is final; if it does not fit in out, the next one is not tried.
    if (textLength(candidates[i]) >= size_t(capacity)) return nullptr;
    copyText(out, candidates[i], size_t(capacity));
    return out;
  }
  return nullptr;
}

bool CZLinuxCoreBaseImp::readImage(uint64_t offset, void* buffer, uint32_t count) {
  if (!load()) return false;
  uint64_t at = offset;
  return image_.readAt(buffer, count, &at) == count;
}

bool readCoreFile(CZLinuxCoreBaseImp& reader, const char* name, ComponentBuffer* out) {
  if (!out) return false;
  out->clear();
  CoreFileLocation location = reader.findFile(name);
  // A missing file and an empty one both show size 0 and fail alike. The upper bound keeps the
  // cast to 32 bits below from cutting the size.
  if (location.size == 0 || location.size > 0xFFFFFFFFull) return false;
  uint32_t size = uint32_t(location.size);
  uint8_t* block = static_cast<uint8_t*>(malloc(size));
  if (!block) return false;
  if (!reader.readImage(location.offset, block, size)) {
    // The block has not been handed to out yet, so it must be freed here.
    free(block);
    return false;
  }
  out->data = block;
  out->size = size;
  out->capacity = uint32_t((uint64_t(size) + kIsoSectorSize - 1) / kIsoSectorSize * kIsoSectorSize);
  return true;
}
