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
  // isolinux/syslinux: one entry gives a DEFAULT line or the ifcpu64.c32
  // pair (LABEL 1, 1_32, 1_64); several give a menu.c32 menu titled
  // "Startup Options" whose pairs hide their 32/64-bit halves.
  kConfigSyslinux = 1,
  // GRUB-style "title/kernel/initrd" blocks, one per entry, the initrd
  // files separated by blanks. Both types give the same text.
  kConfigGrub = 2,
  kConfigGrubAlt = 3,
  // Loader lines image=... initrd=... "cl=rw <entry options>", one per
  // entry, without generated kernel options; entry options "@<file>" give
  // "cl=@<file>" instead, which reads the command line from that file.
  kConfigLoaderLines = 4,
  // That command-line file: "rw" and the kernel options, one a line (CR LF).
  // Needs no kernel, menu or entry.
  kConfigLoaderLinesCrLf = 5,
};

// What buildBootConfig makes a configuration from. Zero-initialise it
// (BootConfigRequest request{};) and set the fields the type uses; a null
// pointer or a count of 0 counts as absent. Name lists are arrays of
// BootName; nothing here is owned.
struct BootConfigRequest {
  uint32_t configType;           // a BootConfigType (the job passes kConfigSyslinux)
  uint32_t optionFlags;          // MediaSettings::optionFlags: which kernel options to add
  const char* kernel32;          // 32-bit kernel file name, or null
  const char* kernel64;          // 64-bit kernel file name, or null
  const BootMenu* menu;          // the entries (not needed for type 5)
  uint32_t entryCount;           // entries of menu in use, 1 to 5
  const BootName* coreNames32;   // 32-bit core image names (initrd before the payload)
  uint32_t coreCount32;
  const BootName* coreNames64;   // 64-bit core image names (initrd of the 64-bit half)
  uint32_t coreCount64;
  const BootName* archiveNames;  // settings-archive names (initrd after the payload)
  uint32_t archiveCount;
  const char* driverSkipList;    // drivers the kernel is told to skip, or null
  const char* const* extraOptions;  // kernel options appended after the generated ones
  uint32_t extraCount;
};

// The configuration text of the request into out (zero-terminated) and its
// length; 0 on refusal: null out or a capacity below 1; an unknown type;
// unless the type is 5, no kernel name, no menu, an entry count of 0 or
// above 5, or an empty initrd32 in entry 0; kernel options that cannot be
// made. A text that does not fit capacity (terminator included) or that
// memory ran out for is a refusal, never a cut configuration: after any
// refusal with a buffer, out holds "".
int32_t buildBootConfig(const BootConfigRequest& request, char* out, int32_t capacity);

// The kernel options of the flags (each preceded by the separator, a blank;
// carriage return and line feed for type 5; none for type 4) into out, at
// most 1024 bytes with the terminator; returns the length. 0 (out "") for
// type 4, a null out or no capacity, when memory runs out, when the text
// does not fit capacity, and when the options before the extra ones would
// pass the 1024 bytes (a skip list of that size is no command line). Extra
// options are appended in order until one would pass the limit.
int32_t buildKernelOptions(uint32_t configType, uint32_t optionFlags, const char* driverSkipList,
                           const char* const* extraOptions, uint32_t extraCount, char* out,
                           int32_t capacity);

// listA's names each followed by the separator, the payload name(s), then
// listB's names each preceded by it, zero-terminated into out. with64 and a
// non-empty initrd64 add the separator and the 64-bit payload after the
// 32-bit one. Returns the length; 0 for a null out or no capacity, and 0
// with out "" for a null entry, when memory runs out, or when the list does
// not fit capacity with its terminator (never a cut list).
int32_t buildInitrdList(const BootMenuEntry* entry, bool with64, char separator,
                        const BootName* listA, uint32_t countA, const BootName* listB,
                        uint32_t countB, char* out, int32_t capacity);

// Appends the list's non-empty names (but those containing "video" unless
// the entry's payload kind is 3; a null entry keeps them out) to out, the
// separator before or after each, and ends out with one zero byte, which
// the count includes. A zero byte that already ends out is replaced, so
// calls join into one text. False when memory runs out (out may then hold
// a part).
bool joinCoreImageNames(const BootMenuEntry* entry, char separator, bool separatorAfter,
                        const BootName* list, uint32_t count, CADynArray<char>& out);

// The settings text of "zmconfig.bin" (no terminator) into out: the
// languages, and the BIOS RAID mode of getMediaSettings() when it is not 0.
// The old block is freed first. False (out empty) when memory runs out; the
// job then fails the composition rather than make a medium without it.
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

// The data source over a MemoryFileList (the request's context pointer):
// item count, kind 0, the name (ANSI code page), the size and the bytes;
// every other request is refused, and times and attributes stay the
// builder's own.
bool memoryFileListSource(SimpleFsDataRequest* request);

// Builds an image of the given SimpleFsType from the files, gzip-compressed
// (level 9) when asked, into out: FAT12 with floppy geometry and 512-byte
// clusters, FAT16 and FAT32 from 1024-byte clusters, ISO 9660 "ZISO" with
// Joliet names, or cpio newc. False for no files, another type, and any
// builder, stream, allocation or compression failure; out is then empty.
bool buildImageInMemory(CADynArray<uint8_t>& out, const MemoryFile* list, uint32_t count,
                        uint32_t fsType, bool gzip);

// The kernel parameter "zzm_cfg=" (or "zzm_cfg<number>=" for number >= 0)
// with name and data, joined by a zero byte, zlib-compressed at level 9 and
// in URL-safe Base64 with padding, zero-terminated into out (the count
// includes the terminator). False, out empty, for a null name, null data
// with a size, or when memory runs out.
bool buildConfigKernelParameter(const char* name, const void* data, uint32_t size,
                                int32_t number, CADynArray<char>& out);
