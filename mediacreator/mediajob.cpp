/*
 * Composes the contents of a startup medium and passes the finished list to the writer stage. The
 * settings and the loaders found in the core image decide which sides (BIOS, EFI, 64-bit) the
 * medium gets. Kernels, payloads, core images and the settings archive then go into coreList while
 * their names are collected for the boot configurations. Loader files and configurations go into
 * finalList, with coreList appended behind them. An ISO file or disc may need a nested run of the
 * same path for its EFI image, and both runs report through the one shared JobState.
 */
#include "mediacreator/mediajob.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "base/format.h"
#include "base/text.h"
#include "base/textconv.h"
#include "mediacreator/jobsettings.h"

namespace {

const uint32_t kPayload32Resource = 118;
const uint32_t kPayload64Resource = 164;
const uint32_t kConfigBlockSize = 4096;
const char kEfiConfigPrefix[] = "../../";

// The composition gives up: result 13 stays in JobState.
bool compositionFailed() { return false; }

bool isFatMedium(uint32_t kind) {
  return kind == kMediaFloppies || kind == kMediaRemovable || kind == kMediaFatImage;
}

// The entry is zeroed first, so the bytes behind a short name are defined when it is copied into
// the list.
bool appendName(CADynArray<BootNameEntry>& list, const char* name) {
  BootNameEntry entry;
  memset(&entry, 0, sizeof(entry));
  copyText(entry.text, name, sizeof(entry.text));
  return list.append(entry);
}

// Gives the configuration builder the list as a plain array of names, or null when it is empty.
// Stepping from name to name works only while BootNameEntry holds nothing but its text. The
// pointer leads into the list's own storage, so take it after the last append.
const BootName* namesOf(const CADynArray<BootNameEntry>& list) {
  return list.getCount() ? &list.getData()->text : nullptr;
}

// Puts "../../" in front of a name in place; false when the result would
// not fit, since a cut name would point the loader at the wrong file.
bool prefixName(char* name, size_t capacity) {
  // An unset name stays empty instead of turning into a bare "../../".
  if (!name[0]) return true;
  size_t length = textLength(name);
  size_t prefix = sizeof(kEfiConfigPrefix) - 1;
  // The prefix counts 6 characters without its terminator. In a 256-byte field a name of 249
  // characters still fits (249 + 6 = 255, plus the terminator), while one of 250 is refused.
  if (length + prefix >= capacity) return false;
  // Source and target overlap, hence memmove; the extra byte carries the terminator along.
  memmove(name + prefix, name, length + 1);
  memcpy(name, kEfiConfigPrefix, prefix);
  return true;
}

// Stops at the first name that does not fit and leaves the earlier ones prefixed. The list is then
// unusable, which is fine only because the caller gives up the composition.
bool prefixNames(CADynArray<BootNameEntry>& list) {
  for (uint32_t i = 0; i < list.getCount(); ++i) {
    if (!prefixName(list.at(i)->text, sizeof(BootName))) return false;
  }
  return true;
}

// A component over a block the job keeps; false when either list is full.
bool addComponent(MediaComposition& job, CADynArray<MediaComponent>& list,
                  ComponentBuffer& buffer, const char* name, uint32_t kind) {
  ComponentBuffer kept = buffer;
  // From here on the block belongs to the job whatever happens, so no caller frees it. If the
  // append below fails, the job's destructor still releases it.
  if (!job.keepBuffer(buffer)) return false;
  return list.append(MediaComponent(kept, name, kind));
}

// Reads a file of the core image and adds it under target.
bool addCoreFile(MediaComposition& job, CZLinuxCoreBaseImp& core,
                 CADynArray<MediaComponent>& list, const char* source, const char* target,
                 uint32_t kind) {
  ComponentBuffer buffer;
  if (!readCoreFile(core, source, &buffer)) return false;
  return addComponent(job, list, buffer, target, kind);
}

// A copy of text (length bytes) in a new block of the job.
bool copyIntoBuffer(MediaComposition& job, CADynArray<MediaComponent>& list, const void* bytes,
                    uint32_t length, const char* name, uint32_t kind) {
  ComponentBuffer buffer;
  buffer.clear();
  // malloc(0) may return null, which would look like a lack of memory, so an empty text gets one
  // byte.
  buffer.data = static_cast<uint8_t*>(malloc(length ? length : 1));
  if (!buffer.data) return false;
  memcpy(buffer.data, bytes, length);
  buffer.size = length;
  buffer.capacity = length;
  return addComponent(job, list, buffer, name, kind);
}

// Syslinux 6 is taken only together with an EFI loader and not for floppies; otherwise isolinux
// goes before the CD boot loader. A core with syslinux 6, EFI and isolinux gives syslinux 6 for an
// ISO file but isolinux for floppies. A core with syslinux 6 alone gives 0, and the composition
// ends.
uint32_t chooseBiosLoader(uint32_t kinds, uint32_t medium) {
  if ((kinds & kLoaderSyslinux6) && (kinds & kLoaderEfi) && medium != kMediaFloppies) {
    return kLoaderSyslinux6;
  }
  if (kinds & kLoaderIsolinux) return kLoaderIsolinux;
  if (kinds & kLoaderCdBoot) return kLoaderCdBoot;
  return 0;
}

// The EFI files need every core file of the 64-bit side; the 64-bit base
// image is looked for under its shared name.
void checkEfiCoreFiles(MediaComposition& job, CZLinuxCoreBaseImp& core) {
  char name[256];
  for (uint32_t index = 0; index < kCoreFileCount; ++index) {
    if (index == kCoreBase64) {
      // A missing 64-bit base image costs only the 64-bit images; any other file checked here
      // costs the EFI loader as a whole.
      if (!core.getCoreFile(false, index, name, sizeof(name))) job.allow64BitImages = false;
    } else if (index == kCoreBase32 || index == kCoreShell32 || index == kCoreShell64) {
      // addCoreImages leaves the shells out as well, so their absence does not matter.
      continue;
    } else if (!core.getCoreFile(true, index, name, sizeof(name))) {
      job.efiLoaderOnMedium = false;
    }
  }
}

// Both flags must be final before the first call. Kernels, payloads and core images all ask here,
// and a change between them would leave names listed for files that were not added.
bool wants64BitFiles(const MediaComposition& job) {
  return job.efiLoaderOnMedium || job.bios64BitMenuEntry;
}

// Builds the EFI boot image through a nested job and adds it to the core
// list. The nested job shares JobState: its result is taken over only when
// it failed, and this job's own composition result is put back otherwise.
bool addNestedEfiImage(MediaComposition& job, const MediaJobRequest& request) {
  JobState& state = getJobState();
  CADynArray<uint8_t> image;
  // Passing an image array is what makes the inner run a nested build, and a nested build never
  // starts another one. The map collects the start sectors of files inside the image, which
  // prepareDiscComponents later applies to the components on the ISO side.
  createStartupMedia(request.owner, nullptr, &image, &job.sharedSectors);
  if (state.win32Error != 0 || image.getCount() == 0 || state.resultTextId != 0) {
    // An image can come back empty without any error, and that must not look like success to the
    // caller.
    if (state.resultTextId == 0) state.resultTextId = kResultCompositionFailed;
    return false;
  }
  state.resultTextId = kResultCompositionFailed;
  return copyIntoBuffer(job, job.coreList, image.getData(), image.getCount(), nullptr,
                        kComponentEfiImage);
}

// The two sides are independent: a nested EFI build takes only the 64-bit kernel, a BIOS medium
// with a 64-bit menu entry takes both.
bool addKernels(MediaComposition& job, CZLinuxCoreBaseImp& core) {
  char name[256];
  if (job.biosBoot) {
    if (!core.getCoreFile(false, kCoreKernel, name, sizeof(name))) return false;
    if (!addCoreFile(job, core, job.coreList, name, name, kComponentPlain)) return false;
  }
  if (wants64BitFiles(job)) {
    if (!core.getCoreFile(true, kCoreKernel, name, sizeof(name))) return false;
    if (!addCoreFile(job, core, job.coreList, name, name, kComponentPlain)) return false;
  }
  return true;
}

bool addPayloads(MediaComposition& job) {
  HMODULE program = GetModuleHandleA(nullptr);
  job.menu.clear();
  BootMenuEntry& entry = job.menu.entries[0];
  ComponentBuffer buffer;
  // This payload goes in for every job, even one that boots through EFI alone.
  if (!loadBinaryResource(program, kPayload32Resource, &buffer, 512)) return false;
  entry.payloadKind = kPayloadTextMode;
  formatPositional1(entry.label, sizeof(entry.label), "%1 TUI (Text Mode)",
                    FormatArg(getProductShortName()));
  // The menu entry and the component below must carry the same name, since the configuration
  // refers to the payload by the one and the medium holds it under the other.
  copyText(entry.initrd32, "zfstui", sizeof(entry.initrd32));
  if (!addComponent(job, job.coreList, buffer, "zfstui", kComponentPlain)) return false;
  if (job.allow64BitImages && wants64BitFiles(job)) {
    // The buffer record can be reused because the job already keeps the first block.
    if (!loadBinaryResource(program, kPayload64Resource, &buffer, 512)) return false;
    copyText(entry.initrd64, "zfstui64", sizeof(entry.initrd64));
    if (!addComponent(job, job.coreList, buffer, "zfstui64", kComponentPlain)) return false;
  }
  return true;
}

// The shells are always left out and four driver groups depend on an option; an index without a
// case is kept.
bool moduleGroupSkipped(uint32_t index, uint32_t options) {
  switch (index) {
    case kCoreShell32:
    case kCoreShell64: return true;
    case kCoreScsi: return (options & kOptionNoScsi) != 0;
    case kCorePata: return (options & kOptionNoPata) != 0;
    case kCoreUsb: return (options & kOptionNoUsb) != 0;
    case kCorePcCard: return (options & kOptionNoPcCard) != 0;
    default: return false;
  }
}

// Adds the files and collects their names in step. The order of the indexes becomes the order of
// the names in the configurations. A missing file ends the composition, unless its group was
// skipped by the options.
bool addCoreImages(MediaComposition& job, CZLinuxCoreBaseImp& core, uint32_t options) {
  char name[256];
  for (uint32_t index = kCoreBase32; index < kCoreFileCount; ++index) {
    if (moduleGroupSkipped(index, options)) continue;
    if (job.biosBoot && index != kCoreBase64) {
      if (!core.getCoreFile(false, index, name, sizeof(name))) return false;
      if (!addCoreFile(job, core, job.coreList, name, name, kComponentPlain)) return false;
      if (!appendName(job.initrd32, name)) return false;
    }
    if (wants64BitFiles(job) && (index != kCoreBase64 || job.allow64BitImages)) {
      if (!core.getCoreFile(true, index, name, sizeof(name))) return false;
      // Both sides name the same base image; the BIOS side already has it.
      bool sameFile = index == kCoreBase32 && job.biosBoot;
      // With BIOS boot and a 64-bit side, the file of kCoreBase32 is added once, yet its name goes
      // into all three lists: initrd32, initrd64Full and initrd64Short.
      if (!sameFile && !addCoreFile(job, core, job.coreList, name, name, kComponentPlain)) {
        return false;
      }
      if (!appendName(job.initrd64Full, name)) return false;
      // The short list is the full one without the kCoreBase64 image. When 64-bit images are not
      // allowed, the two are equal.
      if (index != kCoreBase64 && !appendName(job.initrd64Short, name)) return false;
    }
  }
  return true;
}

bool addSettingsArchive(MediaComposition& job, const ComponentBuffer& settingsText) {
  // Without a settings text there is neither an archive nor a listed name, so no configuration
  // refers to a file that is not there.
  if (settingsText.size == 0) return true;
  MemoryFile file;
  memset(&file, 0, sizeof(file));
  formatPositional1(file.name, sizeof(file.name), "etc/%1", FormatArg("solvira.cfg"));
  file.data = settingsText.data;
  file.size = settingsText.size;
  CADynArray<uint8_t> archive;
  if (!buildImageInMemory(archive, &file, 1, kFsCpio, true)) return false;
  // The archive array ends with this function, so its bytes are copied into a block of the job.
  if (!copyIntoBuffer(job, job.coreList, archive.getData(), archive.getCount(), "zmconfig.bin",
                      kComponentPlain)) {
    return false;
  }
  return appendName(job.settingsArchives, "zmconfig.bin");
}

// A configuration block of the job; null when memory is short.
char* newConfigBlock(MediaComposition& job) {
  ComponentBuffer block;
  block.clear();
  block.data = static_cast<uint8_t*>(calloc(1, kConfigBlockSize));
  if (!block.data) return nullptr;
  // The size stays 0 because no component points at this block: addLoaderGroup copies the finished
  // text out by its length.
  block.capacity = kConfigBlockSize;
  char* text = reinterpret_cast<char*>(block.data);
  return job.keepBuffer(block) ? text : nullptr;
}

const char* skipListOrNull(const MediaSettings& settings) {
  return settings.driverSkipList[0] ? settings.driverSkipList : nullptr;
}

// Carries the finished texts from the build functions to addLoaderGroup. The pointers lead into
// blocks the job owns, so nobody frees them here. A side that is not built stays null with length
// 0.
struct BootConfigs {
  const char* bios;
  int32_t biosLength;
  const char* efi;
  int32_t efiLength;
};

// Must run before buildEfiConfig, which rewrites the shared menu and name lists in place with
// "../../" in front; this configuration needs the plain names.
bool buildBiosConfig(MediaComposition& job, CZLinuxCoreBaseImp& core,
                     const MediaSettings& settings, BootConfigs& configs) {
  char kernel32[256];
  char kernel64[256];
  if (!core.getCoreFile(false, kCoreKernel, kernel32, sizeof(kernel32))) return false;
  const char* second = nullptr;
  if (job.bios64BitMenuEntry) {
    if (!core.getCoreFile(true, kCoreKernel, kernel64, sizeof(kernel64))) return false;
    second = kernel64;
  }
  char* block = newConfigBlock(job);
  if (!block) return false;
  const CADynArray<BootNameEntry>& list2 = job.initrd64Full;
  BootConfigRequest request{};
  request.configType = kConfigSyslinux;
  request.optionFlags = settings.optionFlags;
  request.kernel32 = kernel32;
  request.kernel64 = second;
  request.menu = &job.menu;
  request.entryCount = 1;
  request.coreNames32 = namesOf(job.initrd32);
  request.coreCount32 = job.initrd32.getCount();
  // initrd64Full may have been filled for the EFI side alone. Without a 64-bit BIOS entry it has
  // to stay out of this configuration.
  if (job.bios64BitMenuEntry) {
    request.coreNames64 = namesOf(list2);
    request.coreCount64 = list2.getCount();
  }
  request.archiveNames = namesOf(job.settingsArchives);
  request.archiveCount = job.settingsArchives.getCount();
  request.driverSkipList = skipListOrNull(settings);
  int32_t length = buildBootConfig(request, block, kConfigBlockSize);
  // Stopping at 0 or less also keeps a negative length away from the cast to uint32_t in
  // addLoaderGroup, where it would become a huge size.
  if (length <= 0) return false;
  configs.bios = block;
  configs.biosLength = length;
  return true;
}

// The EFI configuration lies two folders deep, so every file it names is
// reached through "../../".
bool buildEfiConfig(MediaComposition& job, CZLinuxCoreBaseImp& core,
                    const MediaSettings& settings, BootConfigs& configs) {
  char kernel64[256];
  if (!core.getCoreFile(true, kCoreKernel, kernel64, sizeof(kernel64))) return false;
  char* block = newConfigBlock(job);
  if (!block) return false;
  BootMenuEntry& entry = job.menu.entries[0];
  // Changes the job's own lists, so this may run only once per job: "zfstui" becomes
  // "../../zfstui", and a second pass would prefix it again. The components are not affected,
  // because each took its own copy of the target name when it was added.
  if (!prefixName(kernel64, sizeof(kernel64)) ||
      !prefixName(entry.initrd32, sizeof(entry.initrd32)) ||
      !prefixName(entry.initrd64, sizeof(entry.initrd64)) || !prefixNames(job.initrd32) ||
      !prefixNames(job.initrd64Short) || !prefixNames(job.initrd64Full) ||
      !prefixNames(job.settingsArchives)) {
    return false;
  }
  // The EFI menu has only the 64-bit kernel; its short core list stands
  // where the 32-bit one would.
  BootConfigRequest request{};
  request.configType = kConfigSyslinux;
  request.optionFlags = settings.optionFlags;
  request.kernel64 = kernel64;
  request.menu = &job.menu;
  request.entryCount = 1;
  request.coreNames32 = namesOf(job.initrd64Short);
  request.coreCount32 = job.initrd64Short.getCount();
  request.coreNames64 = namesOf(job.initrd64Full);
  request.coreCount64 = job.initrd64Full.getCount();
  request.archiveNames = namesOf(job.settingsArchives);
  request.archiveCount = job.settingsArchives.getCount();
  request.driverSkipList = skipListOrNull(settings);
  int32_t length = buildBootConfig(request, block, kConfigBlockSize);
  if (length <= 0) return false;
  configs.efi = block;
  configs.efiLength = length;
  return true;
}

bool addLoaderFile(MediaComposition& job, CZLinuxCoreBaseImp& core, uint32_t kind, int32_t index,
                   uint32_t componentKind) {
  char source[256];
  char target[256];
  // With false the core gives the path to read from, with true the name the file gets on the
  // medium; the two may differ.
  const char* from = core.getBootLoaderFile(kind, index, false, source, sizeof(source));
  const char* to = core.getBootLoaderFile(kind, index, true, target, sizeof(target));
  if (!from || !to) return false;
  return addCoreFile(job, core, job.finalList, from, to, componentKind);
}

bool loaderNamed(CZLinuxCoreBaseImp& core, uint32_t kind, int32_t index) {
  char name[256];
  return core.getBootLoaderFile(kind, index, true, name, sizeof(name)) != nullptr;
}

// Adds one side's boot files to finalList: the loader, its modules and the configuration under the
// name that loader expects. The EFI group always takes the FAT names, the BIOS group only on a FAT
// medium.
bool addLoaderGroup(MediaComposition& job, CZLinuxCoreBaseImp& core, bool efiGroup,
                    const char* config, int32_t configLength) {
  uint32_t kind = efiGroup ? uint32_t(kLoaderEfi) : job.biosLoaderKind;
  bool fatLayout = efiGroup || isFatMedium(job.mediumKind);
  uint32_t loaderKind = kComponentPlain;
  // The kind tells the writer how to treat the BIOS loader. On a removable disk with syslinux 6 it
  // is kComponentSyslinuxExtended, on an ISO file kComponentBiosImage. The EFI loader stays a
  // plain file.
  if (!efiGroup) loaderKind = isFatMedium(job.mediumKind) ? job.fatLoaderKind : kComponentBiosImage;
  if (!addLoaderFile(job, core, kind, fatLayout ? kLoaderFatLoader : kLoaderCdImage, loaderKind)) {
    return false;
  }
  // A module the core has no name for is skipped, but one that is named and cannot be read ends
  // the composition.
  for (int32_t index : {int32_t(kLoaderCoreModule), int32_t(kLoaderLibModule)}) {
    if (loaderNamed(core, kind, index) &&
        !addLoaderFile(job, core, kind, index, kComponentPlain)) {
      return false;
    }
  }
  if (!efiGroup && job.bios64BitMenuEntry) {
    if (loaderNamed(core, kind, kLoaderCom32Lib) &&
        !addLoaderFile(job, core, kind, kLoaderCom32Lib, kComponentPlain)) {
      return false;
    }
    // Needs no loaderNamed test: bios64BitMenuEntry is set only when the core names this file.
    if (!addLoaderFile(job, core, kind, kLoaderCpuTest, kComponentPlain)) return false;
  }
  char target[256];
  const char* configName = core.getBootLoaderFile(
      kind, fatLayout ? kLoaderFatConfig : kLoaderCdConfig, true, target, sizeof(target));
  if (!configName) return false;
  return copyIntoBuffer(job, job.finalList, config, uint32_t(configLength), configName,
                        kComponentPlain);
}

bool startsWithNoCase(const char* text, const char* prefix) {
  size_t length = textLength(prefix);
  return compareTextNoCase(text, prefix, length) == 0;
}

// Tells whether a file of the core is already placed or deliberately left out. finalList must hold
// the core list by then, or kernels and images would not be found in it.
bool isNamedByJob(MediaComposition& job, CZLinuxCoreBaseImp& core, const wchar_t* widePath,
                  const char* path) {
  for (uint32_t i = 0; i < job.finalList.getCount(); ++i) {
    if (compareTextNoCase(job.finalList.at(i)->targetName, widePath) == 0) return true;
  }
  char name[256];
  // Every core file counts, added or not. Otherwise a driver group switched off by an option, or a
  // shell, would come back as a leftover file.
  for (uint32_t index = 0; index < kCoreFileCount; ++index) {
    for (bool is64 : {false, true}) {
      if (core.getCoreFile(is64, index, name, sizeof(name)) && compareTextNoCase(name, path) == 0) {
        return true;
      }
    }
  }
  // Asked for isolinux whichever loader was chosen, so its files do not land on the medium as
  // leftovers beside another loader.
  for (int32_t index = 0; index < kLoaderIndexCount; ++index) {
    const char* loader = core.getBootLoaderFile(kLoaderIsolinux, index, false, name, sizeof(name));
    if (loader && compareTextNoCase(loader, path) == 0) return true;
  }
  // The last two are prefix tests that ignore case, so "EFI/BOOT/a.efi" is held back along with
  // everything else below that folder.
  return compareTextNoCase(path, "BOOT.CAT") == 0 || compareTextNoCase(path, "ISOLINUX.CFG") == 0 ||
         startsWithNoCase(path, "boot.6x") || startsWithNoCase(path, "efi/boot");
}

// Every other file of the core image goes onto the medium under its own
// path; one that cannot be read is left out.
bool addRemainingCoreFiles(MediaComposition& job, CZLinuxCoreBaseImp& core) {
  uint32_t count = core.getEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    const SimpleFsEntry* entry = core.getEntry(i);
    if (!entry || (entry->attributes & (kAttrDirectory | kAttrBootImage)) != 0) continue;
    char path[256];
    // A path that does not convert, or converts to nothing, leaves no name to read the file by, so
    // the file is passed over.
    if (wideToText(entry->path.text, -1, path, sizeof(path), 0x100) <= 0 || !path[0]) continue;
    path[sizeof(path) - 1] = 0;
    if (isNamedByJob(job, core, entry->path.text, path)) continue;
    ComponentBuffer buffer;
    if (!readCoreFile(core, path, &buffer)) continue;
    if (!addComponent(job, job.finalList, buffer, path, kComponentPlain)) return false;
  }
  return true;
}

}  // namespace

MediaComposition::MediaComposition()
    : mediumKind(0),
      nestedBuild(false),
      planningOnly(false),
      biosBoot(false),
      efiLoaderWanted(false),
      efiLoaderOnMedium(false),
      allow64BitImages(false),
      bios64BitMenuEntry(false),
      biosLoaderKind(0),
      fatLoaderKind(0) {
  menu.clear();
}

// Components, configuration texts and floppy pieces all point into these blocks, so the job has to
// live until the writer has finished.
MediaComposition::~MediaComposition() {
  for (uint32_t i = 0; i < buffers.getCount(); ++i) freeComponentBuffer(*buffers.at(i));
}

// Takes the block over in both cases. When the list cannot grow, the block is freed and the
// caller's record cleared, so no stale pointer remains.
bool MediaComposition::keepBuffer(ComponentBuffer& buffer) {
  if (buffers.append(buffer)) return true;
  freeComponentBuffer(buffer);
  return false;
}

// Returns true only when there is a medium to write. False means either a failure or a planning
// run that is done, and JobState's result tells them apart.
bool composeStartupMedia(MediaComposition& job, CZLinuxCoreBaseImp& core,
                         const MediaJobRequest& request) {
  JobState& state = getJobState();
  const MediaSettings& settings = getMediaSettings();
  state.win32Error = 0;
  state.resultTextId = 0;
  if (request.floppyCount) *request.floppyCount = 0;
  // The optional pointers of the request choose the mode: an image array forces a FAT image
  // whatever medium the settings name, and a disk counter asks only how many floppies are needed.
  job.nestedBuild = request.nestedImage != nullptr;
  job.planningOnly = request.floppyCount != nullptr;
  job.mediumKind = job.nestedBuild ? uint32_t(kMediaFatImage) : settings.mediaType;

  ComponentBuffer settingsText;
  settingsText.clear();
  bool haveSettings = buildMediaSettingsText(settingsText);
  // Given to the job at once, so that every return below releases it. settingsText still points at
  // the block for addSettingsArchive.
  if (haveSettings && settingsText.data && !job.keepBuffer(settingsText)) haveSettings = false;

  // Set ahead of the work, so an early return reports a failure without having to say so itself.
  state.resultTextId = kResultCompositionFailed;
  if (!haveSettings) return compositionFailed();
  if (job.planningOnly && job.mediumKind != kMediaFloppies) return compositionFailed();

  uint32_t variant = settings.variant;
  // The cancel bit takes the list bit back: with both set, both are cleared and the composition
  // goes on, while the list bit alone ends it below.
  if ((variant & (kVariantNetworkListCancel | kVariantNetworkList)) ==
      (kVariantNetworkListCancel | kVariantNetworkList)) {
    variant &= ~uint32_t(kVariantNetworkListCancel | kVariantNetworkList);
  }
  // This variant's list has no contents yet: going on would write a medium
  // without a file and call it a success.
  if (variant & kVariantNetworkList) return compositionFailed();

  const uint32_t options = settings.optionFlags;
  const uint32_t kinds = core.getBootLoaderKinds();
  job.biosLoaderKind = chooseBiosLoader(kinds, job.mediumKind);
  if (!job.biosLoaderKind) return compositionFailed();
  job.fatLoaderKind = job.biosLoaderKind == kLoaderSyslinux6 ? uint32_t(kComponentSyslinuxExtended)
                                                             : uint32_t(kComponentSyslinuxClassic);

  // A nested image never boots through BIOS; the outer job carries that side.
  job.biosBoot = !(options & kOptionEfiOnly) && !job.nestedBuild;
  job.efiLoaderWanted = (kinds & kLoaderEfi) && !(options & kOptionNoEfi);
  // Wanted and on the medium are different things. On a FAT medium the EFI files lie directly
  // among the others, while an ISO file or disc gets them inside the nested image built further
  // down.
  job.efiLoaderOnMedium = job.efiLoaderWanted &&
                          (job.mediumKind == kMediaRemovable || job.mediumKind == kMediaFatImage);
  // The range test relies on the numeric order of the medium kinds, so a kind inserted between
  // these two would be allowed 64-bit images as well.
  job.allow64BitImages =
      (job.biosLoaderKind == kLoaderIsolinux || job.biosLoaderKind == kLoaderSyslinux6) &&
      !(options & kOptionNo64Bit) && job.mediumKind >= kMediaDisc &&
      job.mediumKind <= kMediaFatImage;
  // May clear both efiLoaderOnMedium and allow64BitImages, so it has to come before the two
  // decisions that read them below.
  if (job.efiLoaderOnMedium) checkEfiCoreFiles(job, core);
  if (!job.biosBoot && !job.efiLoaderOnMedium) return compositionFailed();
  job.bios64BitMenuEntry =
      job.biosBoot && job.allow64BitImages && loaderNamed(core, job.biosLoaderKind, kLoaderCpuTest);

  if (job.efiLoaderWanted && !job.nestedBuild &&
      (job.mediumKind == kMediaIsoFile || job.mediumKind == kMediaDisc)) {
    // Whatever the nested job reported stays in JobState, so a cancel or write error inside it is
    // not replaced by the general composition result.
    if (!addNestedEfiImage(job, request)) return false;
  }
  // These steps fill the menu and the name lists, so they must all be done before a configuration
  // is built from them.
  if (!addKernels(job, core) || !addPayloads(job) || !addCoreImages(job, core, options) ||
      !addSettingsArchive(job, settingsText)) {
    return compositionFailed();
  }

  BootConfigs configs = {nullptr, 0, nullptr, 0};
  if (job.biosBoot && !buildBiosConfig(job, core, settings, configs)) return compositionFailed();
  if (job.efiLoaderOnMedium && !buildEfiConfig(job, core, settings, configs))
    return compositionFailed();
  if (job.biosBoot && !addLoaderGroup(job, core, false, configs.bios, configs.biosLength)) {
    return compositionFailed();
  }
  if (job.efiLoaderOnMedium && !addLoaderGroup(job, core, true, configs.efi, configs.efiLength)) {
    return compositionFailed();
  }
  // Copies the records only; both lists then point into the same blocks, which the job frees once.
  // The loader files stay in front.
  if (job.coreList.getCount() &&
      !job.finalList.insert(job.coreList.getData(), job.finalList.getCount(),
                            job.coreList.getCount())) {
    return compositionFailed();
  }
  // Has to follow the merge above, because isNamedByJob looks for placed files in finalList. A
  // nested image carries only what the job itself added.
  if (!job.nestedBuild && !addRemainingCoreFiles(job, core)) return compositionFailed();

  if (job.mediumKind == kMediaFloppies) {
    // The pieces are built during composition because their number is the answer a planning run
    // wants. A failure leaves the result that buildFloppyImage set.
    if (!buildFloppyImage(job)) return false;
    if (job.planningOnly) {
      *request.floppyCount = job.floppyPieces.getCount();
      state.resultTextId = kResultSuccess;
      // Success together with false: the count is delivered, and the caller must not go on to
      // write disks.
      return false;
    }
  }
  state.resultTextId = kResultSuccess;
  return true;
}

void createStartupMedia(HWND owner, uint32_t* floppyCount, CADynArray<uint8_t>* nestedImage,
                        SharedSectorMap* nestedMap) {
  MediaJobRequest request = {owner, floppyCount, nestedImage, nestedMap};
  {
    // The inner scope releases the core image and the job's blocks before the result is settled. A
    // nested image survives this, since its bytes were streamed into the caller's own array.
    MediaComposition job;
    CZLinuxCoreEmerg core;
    if (composeStartupMedia(job, core, request)) writeStartupMedia(job, request);
  }
  JobState& state = getJobState();
  // An error code left beside a success result turns it into an I/O error, so the outcome never
  // claims a good medium while an error is recorded.
  if (state.resultTextId == kResultSuccess && state.win32Error != 0) {
    state.resultTextId = kResultIoError;
  }
}
