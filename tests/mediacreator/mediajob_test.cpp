// Composition of the media components over sample core images. Each run of
// this program lies beside one variant's "zlincore.iso" and runs the suite
// named after that variant (see core_variant.h).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "fsimage/builderio.h"
#include "fsimage/isobuilder.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "support/test_files.h"
#include "tests/mediacreator/core_variant.h"

namespace {

const std::string kJobs = std::string(SV_TESTDATA_DIR) + "/jobs";

struct Expected {
  const char* name;
  uint32_t kind;
};

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += char(*text);
  return out;
}

std::string bytesOf(const MediaComponent& component) {
  return std::string(reinterpret_cast<const char*>(component.data), component.size);
}

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    copyText(appName, "Solvira Emergency TUI", sizeof(appName));
    getJobState().cancelRequest = 0;
  }

  // Composes for a medium with options; true when the writer would run next.
  bool compose(uint32_t mediaType, uint32_t options, uint32_t* floppyCount = nullptr) {
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = mediaType;
    settings.optionFlags = options;
    CZLinuxCoreEmerg core;
    MediaJobRequest request = {nullptr, floppyCount, nullptr, nullptr};
    return composeStartupMedia(job_, core, request);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < job_.finalList.getCount(); ++i) {
      out.push_back(narrow(job_.finalList.at(i)->targetName));
    }
    return out;
  }

  const MediaComponent* find(const char* name) const {
    for (uint32_t i = 0; i < job_.finalList.getCount(); ++i) {
      if (narrow(job_.finalList.at(i)->targetName) == name) return job_.finalList.at(i);
    }
    return nullptr;
  }

  std::string text(const char* name) const {
    const MediaComponent* component = find(name);
    return component ? bytesOf(*component) : std::string("<none>");
  }

  // The list in order, with kinds; files of the core image carry the bytes
  // osirrox extracted, the payloads those of the program's resources.
  void expectList(const std::vector<Expected>& expected) {
    ASSERT_EQ(names().size(), expected.size()) << listText();
    for (size_t i = 0; i < expected.size(); ++i) {
      const MediaComponent* component = job_.finalList.at(uint32_t(i));
      EXPECT_EQ(narrow(component->targetName), expected[i].name) << i << "\n" << listText();
      EXPECT_EQ(component->kind, expected[i].kind) << expected[i].name;
      EXPECT_NE(component->data, nullptr) << expected[i].name;
    }
  }

  std::string listText() const {
    std::string out;
    for (const std::string& name : names()) out += "  '" + name + "'\n";
    return out;
  }

  // Core files on the medium hold the core image's bytes.
  void expectCoreBytes(const char* target, const char* source) {
    const MediaComponent* component = find(target);
    ASSERT_NE(component, nullptr) << target;
    std::string expected = readTreeFile(source);
    ASSERT_FALSE(expected.empty()) << source;
    EXPECT_EQ(bytesOf(*component), expected) << target;
  }

  void expectResult(uint32_t result, uint32_t error) {
    EXPECT_EQ(getJobState().resultTextId, result);
    EXPECT_EQ(getJobState().win32Error, error);
  }

  MediaComposition job_;
};

const uint32_t kBiosImage = kComponentBiosImage;
const uint32_t kExtended = kComponentSyslinuxExtended;
const uint32_t kEfi = kComponentEfiImage;

const std::vector<Expected> kCoreFiles64 = {
    {"zfstui", 0},       {"zfstui64", 0},     {"lzfsbase.bin", 0}, {"lzfsbs64.bin", 0},
    {"zm_scsi.b32", 0},  {"zm_scsi.b64", 0},  {"zm_pata.b32", 0},  {"zm_pata.b64", 0},
    {"zm_usb.b32", 0},   {"zm_usb.b64", 0},   {"zm_pcard.b32", 0}, {"zm_pcard.b64", 0},
    {"zm_video.b32", 0}, {"zm_video.b64", 0}, {"zm_other.b32", 0}, {"zm_other.b64", 0},
    {"zmconfig.bin", 0},
};

std::vector<Expected> joined(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char kList32[] =
    "lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,zm_pcard.b32,zm_other.b32,zfstui,"
    "zmconfig.bin";
const char kList64[] =
    "lzfsbase.bin,lzfsbs64.bin,zm_scsi.b64,zm_pata.b64,zm_usb.b64,zm_pcard.b64,zm_other.b64,"
    "zfstui,zfstui64,zmconfig.bin";

class JobSmall : public ComposeTest {};

// ISO image of the full layout: the syslinux 6 set from boot.6x with the
// ifcpu64 pair, the EFI boot image, both kernels and payloads.
TEST_F(JobSmall, IsoImage) {
  ASSERT_TRUE(compose(kMediaIsoFile, 0));
  expectResult(0, 0);
  expectList(joined({{"isolinux.bin", kBiosImage},
                     {"ldlinux.c32", 0},
                     {"libutil.c32", 0},
                     {"libcom32.c32", 0},
                     {"ifcpu64.c32", 0},
                     {"isolinux.cfg", 0},
                     {"", kEfi},
                     {"kernel32", 0},
                     {"kernel64", 0}},
                    joined(kCoreFiles64, {{"readme.txt", 0}})));
  expectCoreBytes("isolinux.bin", "boot.6x/isolinux.bin");
  expectCoreBytes("ldlinux.c32", "boot.6x/ldlinux.c32");
  expectCoreBytes("kernel64", "kernel64");
  expectCoreBytes("zm_other.b64", "zm_other.b64");
  expectCoreBytes("readme.txt", "readme.txt");

  const std::string config = text("isolinux.cfg");
  EXPECT_NE(config.find("DEFAULT 1\n"), std::string::npos) << config;
  EXPECT_NE(config.find("KERNEL ifcpu64.c32\nAPPEND 1_64 -- 1_32\n"), std::string::npos);
  EXPECT_NE(config.find("KERNEL kernel32\nAPPEND vga=normal initrd=" + std::string(kList32) +
                        " rw "),
            std::string::npos)
      << config;
  EXPECT_NE(config.find("KERNEL kernel64\nAPPEND vga=normal initrd=" + std::string(kList64) +
                        " rw "),
            std::string::npos)
      << config;

  // The EFI image goes to the host side for fsck.fat and mtools.
  const MediaComponent* efi = find("");
  ASSERT_NE(efi, nullptr);
  EXPECT_GT(efi->size, 100000u);
  ASSERT_TRUE(writeTestFile(std::wstring(kJobs.begin(), kJobs.end()) + L"/small-efi.img",
                            bytesOf(*efi), 0));

  // Files equal to those inside the EFI image take their sectors; the BIOS
  // modules that share a name with an EFI module keep their own.
  ASSERT_TRUE(prepareDiscComponents(job_));
  for (const char* shared : {"kernel64", "zfstui", "zfstui64", "lzfsbase.bin", "lzfsbs64.bin",
                             "zm_scsi.b64", "zm_other.b64"}) {
    EXPECT_NE(find(shared)->sharedSector, 0u) << shared;
  }
  for (const char* own : {"kernel32", "zm_scsi.b32", "libutil.c32", "isolinux.bin", "readme.txt"}) {
    EXPECT_EQ(find(own)->sharedSector, 0u) << own;
  }
}

TEST_F(JobSmall, RemovableDiskWithEfiGroup) {
  ASSERT_TRUE(compose(kMediaRemovable, 0));
  expectResult(0, 0);
  expectList(joined({{"ldlinux.sys", kExtended},
                     {"ldlinux.c32", 0},
                     {"libutil.c32", 0},
                     {"libcom32.c32", 0},
                     {"ifcpu64.c32", 0},
                     {"syslinux.cfg", 0},
                     {"efi/boot/bootx64.efi", 0},
                     {"efi/boot/ldlinux.e64", 0},
                     {"efi/boot/libutil.c32", 0},
                     {"efi/boot/syslinux.cfg", 0},
                     {"kernel32", 0},
                     {"kernel64", 0}},
                    joined(kCoreFiles64, {{"readme.txt", 0}})));
  expectCoreBytes("ldlinux.sys", "boot.6x/ldlinux.sys");
  expectCoreBytes("efi/boot/libutil.c32", "efi/boot/libutil.c32");
  // The EFI configuration lies two folders deep and names every file from
  // the root; it boots the 64-bit side only.
  const std::string efiConfig = text("efi/boot/syslinux.cfg");
  EXPECT_EQ(efiConfig.find("DEFAULT ../../kernel64 vga=normal initrd=../../lzfsbase.bin,"
                           "../../lzfsbs64.bin,../../zm_scsi.b64,../../zm_pata.b64,"
                           "../../zm_usb.b64,../../zm_pcard.b64,../../zm_other.b64,"
                           "../../zfstui,../../zfstui64,../../zmconfig.bin rw "),
            0u)
      << efiConfig;
  EXPECT_EQ(efiConfig.find("kernel32"), std::string::npos);
  EXPECT_NE(text("syslinux.cfg").find("KERNEL ifcpu64.c32"), std::string::npos);
}

TEST_F(JobSmall, EfiFolderOnly) {
  ASSERT_TRUE(compose(kMediaRemovable, kOptionEfiOnly));
  expectList(joined({{"efi/boot/bootx64.efi", 0},
                     {"efi/boot/ldlinux.e64", 0},
                     {"efi/boot/libutil.c32", 0},
                     {"efi/boot/syslinux.cfg", 0},
                     {"kernel64", 0},
                     {"zfstui", 0},
                     {"zfstui64", 0},
                     {"lzfsbase.bin", 0},
                     {"lzfsbs64.bin", 0},
                     {"zm_scsi.b64", 0},
                     {"zm_pata.b64", 0},
                     {"zm_usb.b64", 0},
                     {"zm_pcard.b64", 0},
                     {"zm_video.b64", 0},
                     {"zm_other.b64", 0},
                     {"zmconfig.bin", 0}},
                    // Without the BIOS group the root's modules are plain files.
                    {{"ldlinux.c32", 0}, {"libcom32.c32", 0}, {"libutil.c32", 0},
                     {"readme.txt", 0}}));
}

TEST_F(JobSmall, BiosOnlyIsoWithout64BitFiles) {
  ASSERT_TRUE(compose(kMediaIsoFile, kOptionNo64Bit | kOptionNoEfi));
  expectList({{"isolinux.bin", kBiosImage},
              {"ldlinux.c32", 0},
              {"libutil.c32", 0},
              {"isolinux.cfg", 0},
              {"kernel32", 0},
              {"zfstui", 0},
              {"lzfsbase.bin", 0},
              {"zm_scsi.b32", 0},
              {"zm_pata.b32", 0},
              {"zm_usb.b32", 0},
              {"zm_pcard.b32", 0},
              {"zm_video.b32", 0},
              {"zm_other.b32", 0},
              {"zmconfig.bin", 0},
              {"libcom32.c32", 0},
              {"readme.txt", 0}});
  // One entry, no processor test.
  EXPECT_EQ(text("isolinux.cfg").find("DEFAULT kernel32 vga=normal initrd=" +
                                      std::string(kList32) + " rw "),
            0u)
      << text("isolinux.cfg");
  EXPECT_EQ(text("isolinux.cfg").find("LABEL"), std::string::npos);
}

TEST_F(JobSmall, EveryModuleGroupLeftOut) {
  ASSERT_TRUE(compose(kMediaIsoFile,
                      kOptionNoScsi | kOptionNoPata | kOptionNoUsb | kOptionNoPcCard));
  for (const char* absent : {"zm_scsi.b32", "zm_pata.b64", "zm_usb.b32", "zm_pcard.b64"}) {
    EXPECT_EQ(find(absent), nullptr) << absent;
  }
  // The video archive is on the medium but in no initrd list.
  EXPECT_NE(find("zm_video.b32"), nullptr);
  const std::string config = text("isolinux.cfg");
  EXPECT_NE(config.find("initrd=lzfsbase.bin,zm_other.b32,zfstui,zmconfig.bin rw"),
            std::string::npos)
      << config;
  EXPECT_NE(config.find("initrd=lzfsbase.bin,lzfsbs64.bin,zm_other.b64,zfstui,zfstui64,"
                        "zmconfig.bin rw"),
            std::string::npos)
      << config;
  EXPECT_NE(config.find(" nousb"), std::string::npos);
}

// Floppies take the root set, whose FAT loader is laid out in the classic
// SYSLINUX form; the sample's root loader is Debian's SYSLINUX 6, which that
// form cannot carry, so the floppy image cannot be built from the sample.
TEST_F(JobSmall, FloppyPlanningReportsAnImageThatCannotBeBuilt) {
  uint32_t count = 99;
  EXPECT_FALSE(compose(kMediaFloppies, 0, &count));
  expectResult(kResultFloppyImageFailed, 0);
  EXPECT_EQ(count, 0u);
  expectList({{"ldlinux.sys", kComponentSyslinuxClassic},
              {"syslinux.cfg", 0},
              {"kernel32", 0},
              {"zfstui", 0},
              {"lzfsbase.bin", 0},
              {"zm_scsi.b32", 0},
              {"zm_pata.b32", 0},
              {"zm_usb.b32", 0},
              {"zm_pcard.b32", 0},
              {"zm_video.b32", 0},
              {"zm_other.b32", 0},
              {"zmconfig.bin", 0},
              {"ldlinux.c32", 0},
              {"libcom32.c32", 0},
              {"libutil.c32", 0},
              {"readme.txt", 0}});
}

// The floppy image of a list without loaders, cut into disks; the joined
// pieces go to fsck.fat on the host side.
TEST_F(JobSmall, FloppyImageIsCutIntoDisks) {
  MediaComposition job;
  ComponentBuffer big;
  const std::string bytes = patternBytes(2000000, 12);
  big.data = static_cast<uint8_t*>(malloc(bytes.size()));
  memcpy(big.data, bytes.data(), bytes.size());
  big.size = big.capacity = uint32_t(bytes.size());
  ComponentBuffer kept = big;
  ASSERT_TRUE(job.keepBuffer(big));
  ASSERT_TRUE(job.finalList.append(MediaComponent(kept, "data/big.bin", kComponentPlain)));
  ASSERT_TRUE(buildFloppyImage(job));
  ASSERT_EQ(job.floppyPieces.getCount(), 2u);
  EXPECT_EQ(job.floppyPieces.at(0)->size, 1474560u);
  EXPECT_GT(job.floppyPieces.at(1)->size, 0u);
  EXPECT_LE(job.floppyPieces.at(1)->size, 1474560u);
  std::string image;
  for (uint32_t i = 0; i < job.floppyPieces.getCount(); ++i) {
    const ComponentBuffer* piece = job.floppyPieces.at(i);
    image.append(reinterpret_cast<const char*>(piece->data), piece->size);
  }
  ASSERT_TRUE(writeTestFile(std::wstring(kJobs.begin(), kJobs.end()) + L"/floppy.img", image, 0));
}

// The FAT writers of the job keep why they failed: the error of a source
// file that could not be read, or what the layout refused.
TEST_F(JobSmall, FatImagesKeepTheCauseOfAFailure) {
  const std::wstring gone = std::wstring(kJobs.begin(), kJobs.end()) + L"/no-such-file.bin";
  struct Case {
    const char* what;
    std::vector<const char*> memoryNames;
    bool missingFile;
    uint32_t nestedError;  // result 14 with this error
    uint32_t floppyError;  // result 23 with this error
  };
  const Case cases[] = {
      {"a file that cannot be opened", {"a.txt"}, true, ERROR_FILE_NOT_FOUND,
       ERROR_FILE_NOT_FOUND},
      {"names a reader takes for one", {"boot/Read.me", "BOOT/read.ME"}, false,
       ERROR_INVALID_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool floppy : {false, true}) {
      MediaComposition job;
      for (const char* name : c.memoryNames) {
        ComponentBuffer block;
        block.clear();
        block.data = static_cast<uint8_t*>(malloc(700));
        memset(block.data, 'm', 700);
        block.size = block.capacity = 700;
        ComponentBuffer kept = block;
        ASSERT_TRUE(job.keepBuffer(block));
        ASSERT_TRUE(job.finalList.append(MediaComponent(kept, name, kComponentPlain)));
      }
      if (c.missingFile) {
        ASSERT_TRUE(job.finalList.append(MediaComponent(gone.c_str(), L"gone.bin", 5000, 0)));
      }
      JobState& state = getJobState();
      state.win32Error = 0;
      state.resultTextId = 0;
      if (floppy) {
        EXPECT_FALSE(buildFloppyImage(job));
        expectResult(kResultFloppyImageFailed, c.floppyError);
      } else {
        CADynArray<uint8_t> image;
        MediaJobRequest request = {nullptr, nullptr, &image, nullptr};
        buildNestedFatImage(job, request);
        expectResult(kResultIoError, c.nestedError);
        EXPECT_EQ(image.getCount(), 0u);
      }
    }
  }
}

TEST_F(JobSmall, PlanningIsOnlyForFloppies) {
  uint32_t count = 99;
  EXPECT_FALSE(compose(kMediaIsoFile, 0, &count));
  expectResult(13, 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(job_.finalList.getCount(), 0u);
}

// Variant bit 2 asks for a list that nothing fills yet: the job fails
// rather than write an empty medium and report success. With bit 1 beside it
// both are dropped and the medium is composed as usual.
TEST_F(JobSmall, NetworkVariantFailsUntilItHasContents) {
  struct Case {
    uint32_t variant;
    bool composes;
  };
  const Case cases[] = {{kVariantNetworkList, false},
                        {kVariantNetworkList | kVariantFloppyDrive, false},
                        {kVariantNetworkListCancel | kVariantNetworkList, true},
                        {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    MediaComposition job;
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = kMediaRemovable;
    settings.variant = c.variant;
    CZLinuxCoreEmerg core;
    MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(composeStartupMedia(job, core, request), c.composes);
    expectResult(c.composes ? 0u : uint32_t(kResultCompositionFailed), 0);
    EXPECT_EQ(job.finalList.getCount() > 0, c.composes);
  }
}

TEST_F(JobSmall, NeitherBiosNorEfiFiles) {
  // EFI only on an ISO image: the EFI set is not put on CD media as files.
  EXPECT_FALSE(compose(kMediaIsoFile, kOptionEfiOnly | kOptionNoEfi));
  expectResult(13, 0);
}

class JobNoEfi : public ComposeTest {};

TEST_F(JobNoEfi, IsolinuxMediumWithoutEfiImage) {
  ASSERT_TRUE(compose(kMediaIsoFile, 0));
  // Kind 4 needs the EFI set beside it; the root set (kind 2) serves.
  expectList(joined({{"isolinux.bin", kBiosImage}, {"ifcpu64.c32", 0}, {"isolinux.cfg", 0},
                     {"kernel32", 0}, {"kernel64", 0}},
                    joined(kCoreFiles64, {{"ldlinux.c32", 0},
                                          {"libcom32.c32", 0},
                                          {"libutil.c32", 0},
                                          {"readme.txt", 0}})));
  expectCoreBytes("isolinux.bin", "isolinux.bin");
  EXPECT_EQ(job_.sharedSectors.itemCount(), 0u);
}

class JobKernelOnly : public ComposeTest {};

TEST_F(JobKernelOnly, NoSixtyFourBitKernel) {
  // The 64-bit entry needs a 64-bit kernel.
  EXPECT_FALSE(compose(kMediaIsoFile, kOptionNoEfi));
  expectResult(13, 0);
}

TEST_F(JobKernelOnly, ThirtyTwoBitMedium) {
  ASSERT_TRUE(compose(kMediaIsoFile, kOptionNoEfi | kOptionNo64Bit));
  ASSERT_NE(find("kernel"), nullptr);
  EXPECT_EQ(text("isolinux.cfg").find("DEFAULT kernel vga=normal"), 0u);
}

// The nested EFI build succeeds (it needs only the 64-bit kernel); the BIOS
// part then finds no 32-bit kernel. The nested build's success must not
// leave the outer job reporting success.
class JobNoKernel32 : public ComposeTest {};

TEST_F(JobNoKernel32, FailureAfterTheNestedBuild) {
  EXPECT_FALSE(compose(kMediaIsoFile, 0));
  expectResult(kResultCompositionFailed, 0);
  EXPECT_GT(job_.sharedSectors.itemCount(), 0u);
  // EFI only, the same core composes.
  MediaComposition efiOnly;
  MediaSettings& settings = getMediaSettings();
  settings.reset();
  settings.mediaType = kMediaRemovable;
  settings.optionFlags = kOptionEfiOnly;
  CZLinuxCoreEmerg core;
  MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_TRUE(composeStartupMedia(efiOnly, core, request));
  expectResult(0, 0);
}

class JobMissing : public ComposeTest {};

TEST_F(JobMissing, NoCoreImage) {
  EXPECT_FALSE(compose(kMediaIsoFile, 0));
  expectResult(13, 0);
  EXPECT_EQ(job_.finalList.getCount(), 0u);
}

// The full sample with Debian's kernels: the ISO image streamed from the
// composed list, and its EFI image, go to the host side, where xorriso
// checks them and qemu boots them.
class JobFull : public ComposeTest {};

bool streamIso(CADynArray<MediaComponent>& list, const std::wstring& path) {
  ComponentSourceState source(&list);
  smart_ptr<CZSimpleFsBuilder> builder;
  if (!createSimpleIsoBuilder(builder, 0, L"SolviraEmgTUI", L"VEvUzuvir", 0, 0, 0x13)) {
    return false;
  }
  smart_ptr<CZSimpleFsBuilderIo> io;
  SimpleFsBuilderIoSource from = {&serveComponentRequest, &source, 0};
  if (!createSimpleFsBuilderIo(io, 0, from) || !io->attach(builder.get(), 1, 0xFFFFFFFFu)) {
    return false;
  }
  std::string image;
  std::string chunk(1 << 20, '\0');
  for (;;) {
    uint32_t status = kReadError;
    uint32_t n = io->read(chunk.data(), uint32_t(chunk.size()), kReadWholeImage, status);
    image.append(chunk.data(), n);
    if (status == kReadEnd) break;
    if (status != kReadMore || n == 0) return false;
  }
  return writeTestFile(path, image, 0);
}

TEST_F(JobFull, IsoImageToBoot) {
  ASSERT_TRUE(compose(kMediaIsoFile, kOptionVerboseLog));
  expectResult(0, 0);
  ASSERT_TRUE(prepareDiscComponents(job_));
  const std::wstring folder(kJobs.begin(), kJobs.end());
  ASSERT_TRUE(streamIso(job_.finalList, folder + L"/full.iso"));
  const MediaComponent* efi = find("");
  ASSERT_NE(efi, nullptr);
  ASSERT_TRUE(writeTestFile(folder + L"/full-efi.img", bytesOf(*efi), 0));
  // What the booted payload must report: the generated command line and the
  // settings text.
  ASSERT_TRUE(writeTestFile(folder + L"/full-isolinux.cfg", text("isolinux.cfg"), 0));
}

}  // namespace
