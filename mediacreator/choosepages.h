// The wizard's pages for choosing the medium: welcome, the search for disc
// recorders, the media type, the network page (never shown) and the
// troubleshooting options; and the recorder program the search writes out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"
#include "mediacreator/jobsettings.h"

// Dialog ids of the pages, also their results when a page passes over to
// another.
enum WizardPageId : int {
  kPageWelcome = 111,
  kPageRecorderSearch = 139,
  kPageMediaType = 134,
  kPageNetwork = 161,
  kPageTroubleshooting = 141,
  kPageLicence = 129,
  kPageReady = 109,
  kPageProgress = 112,
  kPageFinish = 110,
};

INT_PTR CALLBACK welcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK recorderSearchPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK mediaTypePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK networkPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK troubleshootingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The media page's list, refilled whenever the page becomes active.
CADynArray<MediaTypeEntry>& getMediaTypeList();
// Empties the list and fills it as the page shows it: the ISO image, the
// recorders of the writer list, the floppy drives, and (unless
// removableListingOff) the removable disks with a FAT file system.
void fillMediaTypeList(CADynArray<MediaTypeEntry>& list);

// How long the recorder search may run before the wizard goes on without
// it, in milliseconds.
inline constexpr uint32_t kRecorderSearchLimitMs = 60000;
// Set when the search ran past its limit: its thread may still change the
// writer list, so the media page lists no recorder.
extern volatile bool recorderSearchAbandoned;

// Starts recorderSearchThread and, while it runs, sends the progress cycle
// 1..254, 0, ... every 100 ms; when it has ended (or did not start, or ran
// past limitMs) sends 255. parameter: the limit in milliseconds, 0 for
// kRecorderSearchLimitMs.
DWORD WINAPI recorderSearchRunner(void* parameter);
// Writes the recorder program out and scans the writer list with it,
// unless recorderSearchOff; then sets recorderSearchOff, so no later visit
// searches again.
DWORD WINAPI recorderSearchThread(void* parameter);

// With create: writes the recorder program (resource 131 of type
// "BINARIES") as "cdrecord.exe" into a new folder in the temporary folder,
// whose path goes into folder; false, leaving nothing behind and folder
// empty, when the resource is missing or empty or anything fails. Without
// create: deletes the program and the folder named by folder (nothing for
// a null or empty folder); true.
bool extractRecorderTools(bool create, char* folder, uint32_t capacity);

// The troubleshooting page's check boxes and the option flag of each.
struct TroubleshootingBox {
  int controlId;
  uint32_t flag;
};
extern const TroubleshootingBox kTroubleshootingBoxes[12];

// The option flags of the checked boxes and the two list indexes (PCI BIOS
// use: bits 0-3, BIOS RAID mode: bits 4-5).
uint32_t composeOptionFlags(uint32_t checkedFlags, uint32_t pciBiosIndex, uint32_t raidIndex);

// The driver skip list normalised in place: every separator (a byte below
// 0x21 or from 0x80 up, or ',') becomes one ',' after a name and vanishes
// elsewhere, so leading separators go, each run becomes one comma and a
// trailing run leaves one trailing comma.
void normaliseSkipList(char* list);
