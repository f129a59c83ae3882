// The process-wide records of the startup media creator: the job's orders
// (MediaSettings), its outcome (JobState), the names, mode and switches the
// entry function sets, the extra files of the command line, and the one way
// progress reaches the user interface.
//
// None of these take a lock: the entry function and the wizard write them
// before a job starts, the job only reads its orders and writes its outcome,
// and the user-interface thread only sets the cancel request while a job runs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"

// MediaSettings::mediaType.
enum MediaType : uint32_t {
  kMediaNone = 0,
  kMediaFloppies = 1,
  kMediaDisc = 2,
  kMediaIsoFile = 3,
  kMediaRemovable = 4,  // removable disk, or with kOptionEfiOnly an EFI folder
  kMediaFatImage = 5,   // chosen by nothing: the job's own build of the EFI boot image
};

// MediaSettings::variant.
enum MediaVariant : uint32_t {
  kVariantFloppyDrive = 0x1,
  // The network page's boot-media choice (the page is never shown, so the
  // interface sets neither bit). Alone this bit changes nothing; together
  // with kVariantNetworkList it cancels that one.
  kVariantNetworkListCancel = 0x2,
  // Asks for the network boot list, which nothing fills yet: the job fails
  // instead of writing a medium without a file.
  kVariantNetworkList = 0x4,
};

// MediaSettings::optionFlags.
enum MediaOption : uint32_t {
  kOptionPciBiosMask = 0x0000000F,  // 0 default, 1 "bios,", 2 "nobios,", 3 "biosirq,"
  kOptionRaidModeMask = 0x00000030, // settings text "dmraid_mode=" (value >> 4)
  kOptionRaidModeShift = 4,
  kOptionVerboseLog = 0x00000100,   // "loglevel=7"
  kOptionAcpiOff = 0x00000200,      // "acpi=off"
  kOptionNoApic = 0x00000400,       // "noapic"
  kOptionNoUsb = 0x00000800,        // "nousb" and no USB module group
  kOptionIdeNoDma = 0x00001000,     // "ide=nodma"
  kOptionIrqPoll = 0x00002000,      // "irqpoll"
  kOptionNoScsi = 0x00004000,       // no SCSI module group
  kOptionNoPcCard = 0x00008000,     // no PC-card module group
  kOptionJiffies = 0x00010000,      // "clocksource=jiffies"
  kOptionNoPata = 0x00020000,       // no PATA module group
  kOptionTraceDrivers = 0x00040000, // "zmods_dbg=0"
  kOptionAcpiOsiMask = 0x00F00000,  // 0 "acpi_osi=Linux", 2 "acpi_osi="
  kOptionAcpiOsiShift = 20,
  kOptionEfiOnly = 0x01000000,      // no BIOS part on the medium
  kOptionNoEfi = 0x02000000,        // no EFI loader
  kOptionNo64Bit = 0x40000000,      // no 64-bit images
};

struct MediaSettings {
  uint32_t mediaType;          // MediaType
  uint32_t variant;            // MediaVariant bits
  char targetPath[256];        // ISO file, EFI folder or drive root; empty for a disc
  int32_t recorderIndex;       // disc writer index, -1 none
  uint32_t optionFlags;        // MediaOption bits
  char driverSkipList[512];    // comma-separated kernel modules not to load
  // The network block: filled by nothing, so it stays zero.
  uint32_t networkAdapter;
  uint32_t ipv4Address;
  uint32_t ipv4Mask;
  uint32_t ipv4Gateway;
  uint32_t agentAddress;
  uint16_t agentPort;
  char agentPassword[250];

  // Media type 0, variant 0, recorder -1, empty texts, no options, zero
  // network block.
  void reset();
};

// The process-wide settings, reset on first use.
MediaSettings& getMediaSettings();

// An item of the media-type page's list.
struct MediaTypeEntry {
  MediaSettings settings;
  char displayName[256];
  char description[256];

  MediaTypeEntry();
};

// String-table ids of the job's results.
enum JobResult : uint32_t {
  kResultSuccess = 0,
  kResultCancelled = 10,           // "Startup media process was terminated by user"
  kResultThreadError = 12,         // the job thread did not start
  kResultCompositionFailed = 13,   // "Can't find startup media image resource. ..."
  kResultIoError = 14,             // "... failed due to an I/O error"
  kResultFloppyImageFailed = 23,   // the floppy image could not be built
};

struct JobState {
  HANDLE event;           // manual-reset; signalled while a job runs
  uint8_t cancelRequest;  // set by the user interface
  uint32_t resultTextId;  // JobResult, 0 = success
  uint32_t win32Error;    // 0 = none
};

// The process-wide state; its event is created (not signalled) on first use
// and closed at exit.
JobState& getJobState();

// Process-wide values, written on the main thread before any job or wizard
// page runs.
extern char appName[256];
extern char appTitle[256];
// 0 wizard, 1 "mkiso:", 2 "makeiso:", 3 "mkuefi:".
enum CommandLineMode : uint32_t {
  kModeWizard = 0,
  kModeMakeIsoHidden = 1,
  kModeMakeIsoWizard = 2,
  kModeMakeEfiFolder = 3,
};
extern uint32_t commandLineMode;
extern bool recorderSearchOff;
extern bool removableListingOff;
extern char recorderToolFolder[256];
// The page that receives progress messages; null until one registers.
extern HWND progressWindow;

// The command id of the progress message (WM_COMMAND, notification 0).
inline constexpr uint32_t kProgressCommandId = 0x5392;

// Sends value & 0xFF to progressWindow as a synchronous WM_COMMAND; nothing
// in the windowless modes (1 and 3) or without a window.
void notifyProgress(uint32_t value);

// appName without its first group of a blank, any byte, 'U' and 'I'
// ("Solvira Emergency TUI" -> "Solvira Emergency"), made once on first use;
// later changes of appName do not reach it.
const char* getProductShortName();

// The short-name rule on any text: copies source (cut to capacity - 1
// bytes) into out and removes the first 4-byte group of a blank, any byte,
// 'U' and 'I' found from the left, the rest moving up with its terminator.
// A text shorter than 4 bytes or without such a group stays whole. Nothing
// is written for a null out or a capacity of 0; a null source gives "".
void makeProductShortName(const char* source, char* out, size_t capacity);

// One file added to an ISO image or disc from the command line.
struct ExtraFile {
  wchar_t sourcePath[256];
  wchar_t targetName[256];
  uint64_t size;
  uint64_t modificationTime;  // FILETIME ticks
};

// The process-wide list, empty on first use, freed at exit.
CADynArray<ExtraFile>& getExtraFiles();
// Appends a record (null gives an empty text); false, with nothing stored,
// when a text has more than 255 units or memory runs out.
bool addExtraFile(const wchar_t* source, const wchar_t* name, uint64_t size,
                  uint64_t modificationTime);
// Removes every record (the block stays for the next records).
void clearExtraFiles();
