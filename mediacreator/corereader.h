// The reader of the Linux core image "zlincore.iso" beside the program: its
// directory comes from the first mebibyte, file data is read from the open
// image when asked for. It names the boot-loader files of the four loader
// kinds and the core files of the 32-bit and 64-bit sides, and tells which
// loader kinds the image offers.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/builder.h"
#include "mediacreator/mediacomponent.h"
#include "platform/file.h"

// Where a file lies in the core image; both zero when it is not there.
struct CoreFileLocation {
  uint64_t offset;
  uint64_t size;
};

// The path of "zlincore.iso" in the program's own folder; false (path
// empty) when it does not fit capacity units.
bool getCoreImagePath(wchar_t* path, uint32_t capacity);

// Loader kinds (bits of getBootLoaderKinds).
enum BootLoaderKind : uint32_t {
  kLoaderCdBoot = 1,     // CDBOOT / FATBOOT.SYS set at the root
  kLoaderIsolinux = 2,   // isolinux/syslinux set at the root
  kLoaderSyslinux6 = 4,  // syslinux 6 set in "boot.6x"
  kLoaderEfi = 8,        // syslinux EFI set in "efi/boot"
};

// Indexes of the loader tables.
enum BootLoaderIndex : int32_t {
  kLoaderCdImage = 0,
  kLoaderCdConfig = 1,
  kLoaderFatLoader = 2,
  kLoaderFatConfig = 3,
  kLoaderCoreModule = 4,
  kLoaderLibModule = 5,
  kLoaderMenuModule = 6,
  kLoaderCom32Lib = 7,
  kLoaderCpuTest = 8,
  kLoaderIndexCount = 9,
};

// Indexes of the core files.
enum CoreFileIndex : uint32_t {
  kCoreKernel = 0,
  kCoreBase32 = 1,
  kCoreBase64 = 2,
  kCoreShell32 = 3,
  kCoreShell64 = 4,
  kCoreScsi = 5,
  kCorePata = 6,
  kCoreUsb = 7,
  kCorePcCard = 8,
  kCoreVideo = 9,
  kCoreOther = 10,
  kCoreFileCount = 11,
};

// Every operation loads the image first (once) and answers nothing when that
// failed.
class CZLinuxCoreBase {
 public:
  virtual uint32_t getEntryCount() = 0;
  // The reader keeps the entry; null past the count.
  virtual const SimpleFsEntry* getEntry(uint32_t index) = 0;
  virtual CoreFileLocation findFile(const char* name) = 0;
  virtual CoreFileLocation findFile(const wchar_t* name) = 0;
  // The loader file of a kind and index: target false its path in the core
  // image, true its name on the medium. Null for an unknown kind, an index of
  // 9 or more, an empty table slot, or no room where out would be written.
  virtual char* getBootLoaderFile(uint32_t kind, int32_t index, bool target, char* out,
                                  int32_t capacity) = 0;
  virtual uint32_t getBootLoaderKinds() = 0;
  // The name of a core file as it exists in the image, or null.
  virtual char* getCoreFile(bool is64, uint32_t index, char* out, int32_t capacity) = 0;

 protected:
  ~CZLinuxCoreBase() {}
};

class CZLinuxCoreBaseImp : public CZLinuxCoreBase {
 public:
  CZLinuxCoreBaseImp();
  ~CZLinuxCoreBaseImp();
  CZLinuxCoreBaseImp(const CZLinuxCoreBaseImp&) = delete;
  CZLinuxCoreBaseImp& operator=(const CZLinuxCoreBaseImp&) = delete;

  uint32_t getEntryCount() override;
  const SimpleFsEntry* getEntry(uint32_t index) override;
  CoreFileLocation findFile(const char* name) override;
  CoreFileLocation findFile(const wchar_t* name) override;
  char* getBootLoaderFile(uint32_t kind, int32_t index, bool target, char* out,
                          int32_t capacity) override;
  uint32_t getBootLoaderKinds() override;
  char* getCoreFile(bool is64, uint32_t index, char* out, int32_t capacity) override;

  // Reads count bytes at offset of the open image; true only when all were read.
  bool readImage(uint64_t offset, void* buffer, uint32_t count);

  // The load state: 0 not yet loaded, 1 loaded, -1 failed (final).
  int32_t loadState() const { return loadState_; }

 private:
  bool load();
  // The first file entry (no directory, no boot image) whose path equals
  // name without regard to case; null when none does.
  const SimpleFsEntry* lookup(const wchar_t* name);
  const SimpleFsEntry* lookup(const char* name);

  int32_t loadState_;
  OsFile image_;
  CADynArray<SimpleFsEntry> entries_;
};

// The reader the job makes.
class CZLinuxCoreEmerg : public CZLinuxCoreBaseImp {};

// The file name of the core image beside the program.
inline constexpr const char* kCoreImageName = "zlincore.iso";

// Reads a whole file of the core image into a new block: out = {block, size,
// capacity = size rounded up to 2048}. False (out cleared) for a missing or
// empty file, short memory or a short read.
bool readCoreFile(CZLinuxCoreBaseImp& reader, const char* name, ComponentBuffer* out);
