// The core reader over sample core images. Each run of this program lies
// beside one variant's "zlincore.iso" (a copy of the program is placed in
// the variant's folder), and runs the suite named after that variant. The
// folder also holds the image's files as osirrox extracted them (tree/),
// which the reads are compared with.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mediacreator/corereader.h"
#include "support/test_files.h"
#include "tests/mediacreator/core_variant.h"

namespace {

std::string coreName(CZLinuxCoreBaseImp& core, bool is64, uint32_t index) {
  char name[256];
  const char* found = core.getCoreFile(is64, index, name, sizeof(name));
  return found ? std::string(found) : std::string("-");
}

std::string readWhole(CZLinuxCoreBaseImp& core, const char* name) {
  ComponentBuffer buffer;
  if (!readCoreFile(core, name, &buffer)) return std::string("<unreadable>");
  std::string bytes(reinterpret_cast<const char*>(buffer.data), buffer.size);
  EXPECT_EQ(buffer.capacity % 2048, 0u);
  EXPECT_GE(buffer.capacity, buffer.size);
  EXPECT_LT(buffer.capacity - buffer.size, 2048u);
  freeComponentBuffer(buffer);
  return bytes;
}

struct CoreNameCase {
  bool is64;
  uint32_t index;
  const char* expected;
};

// The names the full sample offers for every core index on both sides.
const CoreNameCase kFullNames[] = {
    {false, kCoreKernel, "kernel32"},   {true, kCoreKernel, "kernel64"},
    {false, kCoreBase32, "lzfsbase.bin"}, {true, kCoreBase32, "lzfsbase.bin"},
    {false, kCoreBase64, "lzfsbs64.bin"}, {true, kCoreBase64, "lzfsbs64.bin"},
    {false, kCoreShell32, "lzfshell.bin"}, {true, kCoreShell64, "lzfshl64.bin"},
    {false, kCoreScsi, "zm_scsi.b32"},  {true, kCoreScsi, "zm_scsi.b64"},
    {false, kCorePata, "zm_pata.b32"},  {true, kCorePata, "zm_pata.b64"},
    {false, kCoreUsb, "zm_usb.b32"},    {true, kCoreUsb, "zm_usb.b64"},
    {false, kCorePcCard, "zm_pcard.b32"}, {true, kCorePcCard, "zm_pcard.b64"},
    {false, kCoreVideo, "zm_video.b32"}, {true, kCoreVideo, "zm_video.b64"},
    {false, kCoreOther, "zm_other.b32"}, {true, kCoreOther, "zm_other.b64"},
};

void expectFullLayout(CZLinuxCoreBaseImp& core, uint32_t expectedKinds) {
  EXPECT_EQ(core.getBootLoaderKinds(), expectedKinds);
  for (const CoreNameCase& c : kFullNames) {
    EXPECT_EQ(coreName(core, c.is64, c.index), c.expected) << c.index << " is64 " << c.is64;
  }
  EXPECT_EQ(coreName(core, false, kCoreFileCount), "-");
  // Every core file reads back as osirrox extracted it.
  for (const CoreNameCase& c : kFullNames) {
    EXPECT_EQ(readWhole(core, c.expected), readTreeFile(c.expected)) << c.expected;
  }
  // The loader files the tables name are found in their folders.
  for (const char* path : {"isolinux.bin", "boot.6x/ldlinux.sys", "boot.6x/ldlinux.c32",
                           "ldlinux.sys", "menu.c32"}) {
    EXPECT_EQ(readWhole(core, path), readTreeFile(path)) << path;
  }
}

// Variants share these checks; the table of names per loader kind is
// independent of the image.
TEST(CoreTables, LoaderFileNames) {
  CZLinuxCoreEmerg core;
  struct Case {
    uint32_t kind;
    int32_t index;
    bool target;
    const char* expected;  // null: no file
  };
  const Case cases[] = {
      {kLoaderCdBoot, kLoaderCdImage, false, "CDBOOT"},
      {kLoaderCdBoot, kLoaderFatLoader, true, "FATBOOT.SYS"},
      {kLoaderCdBoot, kLoaderCoreModule, false, nullptr},
      {kLoaderIsolinux, kLoaderCdConfig, false, "isolinux.cfg"},
      {kLoaderIsolinux, kLoaderCpuTest, true, "ifcpu64.c32"},
      {kLoaderIsolinux, kLoaderCom32Lib, true, nullptr},
      {kLoaderSyslinux6, kLoaderFatLoader, false, "boot.6x/ldlinux.sys"},
      {kLoaderSyslinux6, kLoaderFatLoader, true, "ldlinux.sys"},
      {kLoaderSyslinux6, kLoaderCom32Lib, false, "boot.6x/libcom32.c32"},
      {kLoaderEfi, kLoaderFatLoader, false, "efi/boot/bootx64.efi"},
      {kLoaderEfi, kLoaderFatLoader, true, "efi/boot/bootx64.efi"},
      {kLoaderEfi, kLoaderCoreModule, true, "efi/boot/ldlinux.e64"},
      {kLoaderEfi, kLoaderCdImage, true, nullptr},
      {kLoaderEfi, kLoaderCpuTest, true, nullptr},
      {3, kLoaderCdImage, true, nullptr},
      {kLoaderIsolinux, 9, true, nullptr},
      {kLoaderIsolinux, -1, true, nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    memset(out, 0, sizeof(out));
    const char* name = core.getBootLoaderFile(c.kind, c.index, c.target, out, sizeof(out));
    if (!c.expected) {
      EXPECT_EQ(name, nullptr) << c.kind << "/" << c.index;
    } else {
      ASSERT_NE(name, nullptr) << c.kind << "/" << c.index;
      EXPECT_STREQ(name, c.expected);
    }
  }
  // Folder names that do not fit the caller's room give nothing rather than
  // a cut path.
  char small[12];
  EXPECT_EQ(core.getBootLoaderFile(kLoaderEfi, kLoaderFatLoader, true, small, sizeof(small)),
            nullptr);
  EXPECT_EQ(core.getBootLoaderFile(kLoaderSyslinux6, kLoaderCoreModule, false, nullptr, 64),
            nullptr);
  // Kinds 1 and 2 name files at the root and need no buffer.
  EXPECT_STREQ(core.getBootLoaderFile(kLoaderIsolinux, kLoaderFatLoader, false, nullptr, 0),
               "ldlinux.sys");
}

TEST(CoreFull, NamesKindsAndReads) {
  CZLinuxCoreEmerg core;
  expectFullLayout(core, kLoaderIsolinux | kLoaderSyslinux6 | kLoaderEfi);
  EXPECT_EQ(core.loadState(), 1);
  // The lookup ignores case; directories and boot images are never found.
  CoreFileLocation upper = core.findFile("KERNEL32");
  CoreFileLocation lower = core.findFile(L"kernel32");
  EXPECT_EQ(upper.offset, lower.offset);
  EXPECT_EQ(upper.size, lower.size);
  EXPECT_GT(upper.size, 1000000u);
  EXPECT_EQ(core.findFile("boot.6x").size, 0u);
  EXPECT_EQ(core.findFile("").size, 0u);
  EXPECT_EQ(core.findFile(static_cast<const char*>(nullptr)).size, 0u);
  // The El Torito image of the core is an entry without a path.
  bool bootImage = false;
  for (uint32_t i = 0; i < core.getEntryCount(); ++i) {
    const SimpleFsEntry* entry = core.getEntry(i);
    ASSERT_NE(entry, nullptr);
    // The directory block is gone after loading: nothing may point into it.
    EXPECT_EQ(entry->data, nullptr);
    if (entry->attributes & kAttrBootImage) bootImage = true;
  }
  EXPECT_TRUE(bootImage);
  EXPECT_EQ(core.getEntry(core.getEntryCount()), nullptr);
  // Kernel data lies beyond the first mebibyte and is read from the file.
  EXPECT_GT(upper.offset + upper.size, 0x100000u);
}

TEST(CoreNoEfi, NoEfiKind) {
  CZLinuxCoreEmerg core;
  expectFullLayout(core, kLoaderIsolinux | kLoaderSyslinux6);
}

TEST(CoreNoEfiMenu, EfiSetWithoutMenuIsNotOffered) {
  CZLinuxCoreEmerg core;
  EXPECT_EQ(core.getBootLoaderKinds(), uint32_t(kLoaderIsolinux | kLoaderSyslinux6));
  EXPECT_GT(core.findFile("efi/boot/bootx64.efi").size, 0u);
}

TEST(CoreKernelOnly, KernelWithoutSideSuffix) {
  CZLinuxCoreEmerg core;
  EXPECT_EQ(coreName(core, false, kCoreKernel), "kernel");
  EXPECT_EQ(coreName(core, true, kCoreKernel), "-");
  EXPECT_EQ(readWhole(core, "kernel"), readTreeFile("kernel"));
}

TEST(CoreUsbOnly, ModuleArchiveOnlyAsBin) {
  CZLinuxCoreEmerg core;
  EXPECT_EQ(coreName(core, false, kCoreUsb), "zm_usb.bin");
  EXPECT_EQ(coreName(core, true, kCoreUsb), "-");
  EXPECT_EQ(coreName(core, false, kCoreScsi), "zm_scsi.b32");
}

TEST(CoreSmall, ImageBelowOneMebibyteIsReadWhole) {
  CZLinuxCoreEmerg core;
  expectFullLayout(core, kLoaderIsolinux | kLoaderSyslinux6 | kLoaderEfi);
  EXPECT_LT(readTestFile(variantFolder() + "/zlincore.iso").size(), 0x100000u);
}

TEST(CoreLarge, FilesBeyondTheFirstMebibyte) {
  CZLinuxCoreEmerg core;
  expectFullLayout(core, kLoaderIsolinux | kLoaderSyslinux6 | kLoaderEfi);
  CoreFileLocation kernel = core.findFile("kernel64");
  EXPECT_GT(kernel.offset, 0x100000u);
}

TEST(CorePlain, PrimaryNamesWithoutCase) {
  CZLinuxCoreEmerg core;
  EXPECT_EQ(coreName(core, false, kCoreKernel), "kernel32");
  EXPECT_EQ(coreName(core, true, kCoreKernel), "kernel64");
  EXPECT_EQ(readWhole(core, "kernel32"), readTreeFile("KERNEL32"));
}

// A missing core image, and one that is not an ISO image: every answer is
// "nothing", and the load is not tried again.
void expectNothing() {
  CZLinuxCoreEmerg core;
  EXPECT_EQ(core.getEntryCount(), 0u);
  EXPECT_EQ(core.loadState(), -1);
  EXPECT_EQ(core.getEntry(0), nullptr);
  EXPECT_EQ(core.getBootLoaderKinds(), 0u);
  EXPECT_EQ(coreName(core, false, kCoreKernel), "-");
  EXPECT_EQ(core.findFile("kernel32").size, 0u);
  ComponentBuffer buffer;
  EXPECT_FALSE(readCoreFile(core, "kernel32", &buffer));
  EXPECT_EQ(buffer.data, nullptr);
}

TEST(CoreGarbage, NotAnIsoImage) { expectNothing(); }

TEST(CoreMissing, NoCoreImage) { expectNothing(); }

}  // namespace
