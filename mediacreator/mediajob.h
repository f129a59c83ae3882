// The media-creation job: it reads the Linux core image, chooses the boot
// loaders, composes the list of components the medium is made of and hands
// it to the writer of the medium. For ISO images and discs it first builds
// the EFI boot image by calling itself (the nested build), so that files in
// that image and the same files on the ISO side can share their sectors.
//
// The outcome travels in JobState: result text id and Win32 error code.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"
#include "mediacreator/bootconfig.h"
#include "mediacreator/components.h"
#include "mediacreator/corereader.h"
#include "mediacreator/mediacomponent.h"

// Runs one job. floppyCount (non-null only for the ready page's planning
// run) receives the number of floppy disks; nestedImage and nestedMap are
// given only by the job's own nested build of the EFI boot image.
void createStartupMedia(HWND owner, uint32_t* floppyCount, CADynArray<uint8_t>* nestedImage,
                        SharedSectorMap* nestedMap);

// One name of the boot configuration's name lists.
struct BootNameEntry {
  BootName text;
};

struct MediaJobRequest {
  HWND owner;
  uint32_t* floppyCount;
  CADynArray<uint8_t>* nestedImage;
  SharedSectorMap* nestedMap;
};

// Everything one job call owns; released when it goes.
class MediaComposition {
 public:
  MediaComposition();
  ~MediaComposition();
  MediaComposition(const MediaComposition&) = delete;
  MediaComposition& operator=(const MediaComposition&) = delete;

  // Records a block of the job (freed with the composition); false when the
  // list cannot take it, in which case the block is freed at once.
  bool keepBuffer(ComponentBuffer& buffer);

  uint32_t mediumKind;      // MediaType; 5 in the nested build
  bool nestedBuild;         // this call builds the EFI boot image of an outer job
  bool planningOnly;        // the ready page asks for the floppy count, nothing is written
  bool biosBoot;            // the medium gets the BIOS loader group
  bool efiLoaderWanted;     // the core has the EFI loader and the options keep it
  bool efiLoaderOnMedium;   // the EFI loader group lands as files on this medium
  bool allow64BitImages;    // 64-bit kernels and images may be offered
  bool bios64BitMenuEntry;  // the BIOS menu gets the 64-bit entry (CPU test loader present)
  uint32_t biosLoaderKind;  // BootLoaderKind of the BIOS group
  uint32_t fatLoaderKind;   // ComponentKind of the FAT loader

  CADynArray<ComponentBuffer> buffers;
  CADynArray<MediaComponent> finalList;
  CADynArray<MediaComponent> coreList;
  CADynArray<BootNameEntry> initrd32;
  CADynArray<BootNameEntry> initrd64Short;  // without the 64-bit base image
  CADynArray<BootNameEntry> initrd64Full;
  CADynArray<BootNameEntry> settingsArchives;
  BootMenu menu;
  // The sector map the nested build filled (ISO images and discs).
  SharedSectorMap sharedSectors;
  // Floppy images: the slices of 1,474,560 bytes at most, one per disk.
  CADynArray<ComponentBuffer> floppyPieces;
};

// The composition steps of the job (everything before the writer). False
// when the job ends here; JobState then holds the outcome. True when the
// writer of the medium is to run next (result 0).
bool composeStartupMedia(MediaComposition& job, CZLinuxCoreBaseImp& core,
                         const MediaJobRequest& request);

// The writer stage for the medium kind.
void writeStartupMedia(MediaComposition& job, const MediaJobRequest& request);

// Discs and ISO images: the command line's extra files join the list and
// every component that equals a file of the EFI image takes its sector.
bool prepareDiscComponents(MediaComposition& job);

// Builds the FAT image of the nested EFI build into request.nestedImage and
// records where its files lie in request.nestedMap.
void buildNestedFatImage(MediaComposition& job, const MediaJobRequest& request);

// Builds the floppy image and cuts it into job.floppyPieces; false (result
// 23) when it cannot be built.
bool buildFloppyImage(MediaComposition& job);
