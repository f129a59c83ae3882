// The texts a startup medium boots with: the kernel command line, the
// isolinux/syslinux configuration (one entry, or a 64-bit/32-bit pair chosen
// by ifcpu64.c32), the "initrd=" lists and the settings text of
// "zmconfig.bin"; and small images built in memory through the image
// builders (the gzip-compressed cpio archive of that settings file).
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/datasource.h"
#include "mediacreator/mediacomponent.h"

// A name of a name list: 256 bytes, zero-terminated.
typedef char BootName[256];

// BootMenuEntry::payloadKind.
enum BootPayloadKind : uint32_t {
  kPayloadTextMode = 1,  // the only kind this program makes
  kPayloadSafeGraphics = 2,
  kPayloadWithVideo = 3,  // keeps the video module archives in the initrd lists
};

struct BootMenuEntry {
  uint32_t payloadKind;
  char initrd32[256];  // "zfstui"
  char initrd64[256];  // "zfstui64" or empty
  char label[256];
  char options[256];   // extra kernel options of the entry
};

// The job fills entry 0 only and passes the count 1.
struct BootMenu {
  BootMenuEntry entries[5];
  void clear();
};

// Configuration types of buildBootConfig (the program passes 1).
enum BootConfigType : uint32_t {
  kConfigSyslinux = 1,
  kConfigGrub = 2,
  kConfigGrubAlt = 3,
  kConfigLoaderLines = 4,
  kConfigLoaderLinesCrLf = 5,
};

// The configuration text into out (zero-terminated) and its length; 0 on
// refusal: null out or zero capacity; unless the type is 5, no kernel name,
// no menu, entry count 0 or an empty initrd32. Name lists are arrays of
// BootName; a count of 0 counts as absent. list1/list2 are the 32-bit and
// 64-bit core image names, list3 the settings-archive names. A text that
// does not fit capacity is a refusal, never a cut configuration.
int32_t buildBootConfig(uint32_t configType, uint32_t optionFlags, const char* kernel32,
                        const char* kernel64, const BootMenu* menu, uint32_t entryCount,
                        const BootName* list1, uint32_t count1, const BootName* list2,
                        uint32_t count2, const BootName* list3, uint32_t count3,
                        const char* driverSkipList, const char* const* extraOptions,
                        uint32_t extraCount, char* out, int32_t capacity);

// The kernel options of the flags (each preceded by the separator, a blank;
// carriage return and line feed for type 5) into out, at most 1024 bytes;
// returns the length. Used by buildBootConfig.
int32_t buildKernelOptions(uint32_t configType, uint32_t optionFlags, const char* driverSkipList,
                           const char* const* extraOptions, uint32_t extraCount, char* out,
                           int32_t capacity);

// listA's names each followed by the separator, the payload name(s), then
// listB's names each preceded by it. with64 and a non-empty initrd64 add the
// 64-bit payload after the 32-bit one. Returns the length, 0 for a null out
// or zero capacity.
int32_t buildInitrdList(const BootMenuEntry* entry, bool with64, char separator,
                        const BootName* listA, uint32_t countA, const BootName* listB,
                        uint32_t countB, char* out, int32_t capacity);

// Appends the list's non-empty names (but those containing "video" unless
// the entry's payload kind is 3) to out, the separator before or after
// each. False when memory runs out.
bool joinCoreImageNames(const BootMenuEntry* entry, char separator, bool separatorAfter,
                        const BootName* list, uint32_t count, CADynArray<char>& out);

// The settings text of "zmconfig.bin" (no terminator) into out; the old
// block is freed first. False (out empty) when memory runs out.
bool buildMediaSettingsText(ComponentBuffer& out);

// "a.b.c.d" from the lowest byte up; nothing for a null out or no room.
void formatIPv4(uint32_t address, char* out, int32_t capacity);

// One file of an in-memory image.
struct MemoryFile {
  char name[256];    // path inside the image, '/' separated
  const void* data;  // not owned
  uint32_t size;
};

// The context of memoryFileListSource.
struct MemoryFileList {
  const MemoryFile* files;
  uint32_t count;
};

// The data source over a MemoryFileList (the request's context pointer).
bool memoryFileListSource(SimpleFsDataRequest* request);

// Builds an image of the given SimpleFsType (FAT12/16/32, ISO 9660 or cpio)
// from the files, gzip-compressed when asked, into out. False on any
// builder, stream, allocation or compression failure (out then empty or
// partial).
bool buildImageInMemory(CADynArray<uint8_t>& out, const MemoryFile* list, uint32_t count,
                        uint32_t fsType, bool gzip);

// The kernel parameter "zzm_cfg=" (or "zzm_cfg<number>=" for number >= 0)
// with name and data, joined by a zero byte, zlib-compressed at level 9 and
// in URL-safe Base64, zero-terminated into out. False when it fails.
bool buildConfigKernelParameter(const char* name, const void* data, uint32_t size,
                                int32_t number, CADynArray<char>& out);
