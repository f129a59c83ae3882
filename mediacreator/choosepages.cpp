/*
 * Takes the user from the welcome text to a finished choice of medium and boot options, all
 * gathered in the one MediaSettings that getMediaSettings hands out. A runner thread first starts
 * a search thread for disc recorders and reports back to its page as progress messages, with 255
 * as the end mark. The media page then builds its list from the ISO image, the recorders found and
 * the removable drives, and copies the chosen entry into the settings. The troubleshooting page
 * adds option flags and a driver skip list. Pages skip themselves by answering their activation
 * with another page's id, steered by recorderSearchOff and troubleshootingRequested.
 */
#include "mediacreator/choosepages.h"

#include <commctrl.h>
#include <string.h>

#include "base/format.h"
#include "base/restext.h"
#include "base/text.h"
#include "base/textconv.h"
#include "mediacreator/cdwriter.h"
#include "mediacreator/components.h"
#include "mediacreator/filecomponentswriter.h"
#include "mediacreator/wizardcalls.h"
#include "mediacreator/wizardframe.h"
#include "platform/devicecalls.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volumeinfo.h"

// Written on the runner thread before it sends 255 and read by addRecorders on the page's thread.
// Nothing here sets it back, so once a search has been given up the recorders stay out of the
// list.
volatile bool recorderSearchAbandoned;

// The troubleshooting page walks this one table both to show the stored flags and to read the
// boxes back, so a new row works in both directions. A flag must keep off the low bits that
// composeOptionFlags fills with the two list indexes.
const TroubleshootingBox kTroubleshootingBoxes[12] = {
    {1014, kOptionVerboseLog}, {1095, kOptionTraceDrivers}, {1049, kOptionAcpiOff},
    {1050, kOptionNoApic},     {1051, kOptionNoUsb},        {1012, kOptionNoScsi},
    {1096, kOptionNoPata},     {1080, kOptionNoPcCard},     {1052, kOptionIdeNoDma},
    {1056, kOptionIrqPoll},    {1059, kOptionNoEfi},        {1058, kOptionNo64Bit},
};

namespace {

const uint32_t kRecorderToolId = 131;
const char kRecorderToolName[] = "cdrecord.exe";
const int kSearchTextId = 1048;
const int kSearchProgressId = 1047;
const int kMediaListId = 1040;
const int kMediaNoteId = 1003;
const int kTroubleshootingBoxId = 1015;
const int kPciBiosListId = 1053;
const int kRaidListId = 1057;
const int kSkipListId = 1097;
const uint32_t kSearchTickMs = 100;
const uint32_t kRemovableNoteText = 65;

// Row i of the list view stands for entry i here. Both the refill and the Next button look entries
// up by row number, so the array and the rows must change together.
CADynArray<MediaTypeEntry> mediaTypeList;

// The signed cast settles the matter for bytes from 0x80 up whatever the signedness of char: 0xE9
// becomes -23, which is below 0x21, and so it separates. The byte 0x7F is 127 and stays part of a
// name.
bool isSkipSeparator(char byte) {
  return static_cast<signed char>(byte) < 0x21 || byte == ',';
}

void addEntry(CADynArray<MediaTypeEntry>& list, const MediaTypeEntry& entry) {
  list.append(entry);
}

void addRecorders(CADynArray<MediaTypeEntry>& list) {
  // A search that ran past its limit may still be rewriting the list.
  if (recorderSearchAbandoned) return;
  CZCdWriters& writers = getCdRecordWriters();
  for (uint32_t i = 0; i < writers.getCount(); ++i) {
    CZCdWriter* writer = writers.getWriter(i);
    if (!writer || (writer->capabilities & kCapImageFile)) continue;
    MediaTypeEntry entry;
    entry.settings.mediaType = kMediaDisc;
    // The index is the place in the writer list, not in this list, and so it counts the writers
    // skipped above: with an image-file writer at 0 and a drive at 1, the drive's entry holds 1.
    entry.settings.recorderIndex = int32_t(i);
    char drive[256];
    // A device name that cannot be converted counts as empty, and the display name then uses
    // string 39 in its place.
    if (wideToText(writer->deviceName, -1, drive, sizeof drive, textConvAnsi) <= 0) drive[0] = 0;
    size_t length = textLength(drive);
    // Turns "D:\" into "D:" for display. The length test comes first because an empty name has no
    // last byte to look at.
    if (length > 0 && (drive[length - 1] == '\\' || drive[length - 1] == '/')) {
      drive[length - 1] = 0;
    }
    // String 38 is itself the format and receives one text argument, so its placeholder has to
    // match. Strings 36 and 47 are used the same way for the drives.
    safeFormat(entry.displayName, sizeof entry.displayName, getResourceString(38),
               drive[0] ? drive : getResourceString(39));
    safeFormat(entry.description, sizeof entry.description, "%s %s %s", writer->vendor,
               writer->product, writer->revision);
    addEntry(list, entry);
  }
}

void addDrives(CADynArray<MediaTypeEntry>& list) {
  const DeviceCalls& calls = deviceCalls();
  DWORD drives = calls.GetLogicalDrives();
  for (int i = 0; i < 25; ++i) {
    // Bit i of the mask stands for the letter 'A' + i, so bit 4 gives the root "E:\".
    if (!(drives & (1u << i))) continue;
    char root[4] = {char('A' + i), ':', '\\', 0};
    // Either answer is enough: a drive that Windows does not report as removable still gets in
    // when isRemovablePath accepts its root.
    if (calls.GetDriveTypeA(root) != DRIVE_REMOVABLE && !isRemovablePath(root)) continue;
    char letter[3] = {root[0], ':', 0};
    MediaTypeEntry entry;
    copyText(entry.settings.targetPath, root, sizeof entry.settings.targetPath);
    // A: and B: are taken as floppy drives by letter alone. They are finished here, before the
    // removableListingOff test, so that switch does not hide them and they are not probed for a
    // file system.
    if (i < 2) {
      entry.settings.mediaType = kMediaFloppies;
      entry.settings.variant = kVariantFloppyDrive;
      safeFormat(entry.displayName, sizeof entry.displayName, getResourceString(36), letter);
      copyText(entry.description, getResourceString(19), sizeof entry.description);
      addEntry(list, entry);
      continue;
    }
    if (removableListingOff) continue;
    wchar_t wideRoot[4] = {wchar_t(root[0]), L':', L'\\', 0};
    // Starts at 0, which is not among the accepted values, so a drive whose probe leaves it
    // untouched drops out. The probe's return value plays no part.
    uint32_t fsType = 0;
    probeComponentsTarget(wideRoot, &fsType);
    if (fsType != 0x20 && fsType != 0x21 && fsType != 0x22) continue;
    entry.settings.mediaType = kMediaRemovable;
    safeFormat(entry.displayName, sizeof entry.displayName, getResourceString(47), letter);
    copyText(entry.description, getResourceString(48), sizeof entry.description);
    addEntry(list, entry);
  }
}

// The refill calls this without the line feed and a changed selection calls it with one. As the
// refill ends by selecting an item, the second form normally replaces the first at once.
void setMediaNote(HWND page, bool withLineFeed) {
  if (removableListingOff) {
    SetDlgItemTextA(page, kMediaNoteId, "");
    return;
  }
  char text[512];
  safeFormat(text, sizeof text, withLineFeed ? "\n%s" : "%s",
             getResourceString(kRemovableNoteText));
  SetDlgItemTextA(page, kMediaNoteId, text);
}

void setUpMediaListView(HWND list) {
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const WizardCalls& calls = wizardCalls();
  // Both entry points must be present before either is used; without them the list still works,
  // only without icons.
  if (calls.imageListCreate && calls.imageListReplaceIcon) {
    HIMAGELIST images = calls.imageListCreate(32, 32, ILC_COLOR32 | ILC_MASK, 5, 0);
    // Index = media type: 0 and 1 the floppy, 2 the disc, 3 the ISO image,
    // 4 the removable disk. A missing icon leaves its slot empty.
    const int icons[5] = {137, 137, 136, 135, 138};
    // Passing -1 appends, so the order of the array alone decides which index an icon gets.
    // showMediaTypeList uses the media type as that index, so the two orders have to agree.
    for (int id : icons) {
      HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
      calls.imageListReplaceIcon(images, -1, icon);
    }
    if (images) SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
  }
  RECT client;
  GetClientRect(list, &client);
  LVCOLUMNA column = {};
  column.mask = LVCF_WIDTH;
  column.cx = 150;
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  // The second column takes the width left over: a client area of 400 gives 250. At 150 or less
  // nothing would be left, so it falls back to 50.
  column.cx = client.right - 150 > 0 ? client.right - 150 : 50;
  SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
}

// Refills the list view from a fresh list; the item whose name was chosen
// before stays chosen (a disk that went away gives way to the ISO image).
void showMediaTypeList(HWND page) {
  HWND list = GetDlgItem(page, kMediaListId);
  char chosen[256];
  chosen[0] = 0;
  int selected = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  CADynArray<MediaTypeEntry>& entries = getMediaTypeList();
  // The name must be copied out before fillMediaTypeList empties the array, as the row number only
  // has meaning against the old entries. On the first visit nothing is selected, the index is -1
  // and the name stays empty.
  if (selected >= 0 && uint32_t(selected) < entries.getCount()) {
    copyText(chosen, entries.at(uint32_t(selected))->displayName, sizeof chosen);
  }
  fillMediaTypeList(entries);
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  int select = 0;
  for (uint32_t i = 0; i < entries.getCount(); ++i) {
    MediaTypeEntry* entry = entries.at(i);
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = int(i);
    item.iImage = int(entry->settings.mediaType);
    item.pszText = entry->displayName;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    item.mask = LVIF_TEXT;
    item.iSubItem = 1;
    item.pszText = entry->description;
    SendMessageA(list, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
    // Matches by name because rows shift when a drive comes or goes. The loop runs on after a
    // match, so of several entries with the same name, such as recorders without a device name,
    // the last is selected.
    if (chosen[0] && strcmp(chosen, entry->displayName) == 0) select = int(i);
  }
  setMediaNote(page, false);
  LVITEMA state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  // Selecting the row makes the list view send LVN_ITEMCHANGED to the page, and that is what
  // enables the Next button after a refill.
  SendMessageA(list, LVM_SETITEMSTATE, WPARAM(select), reinterpret_cast<LPARAM>(&state));
}

}  // namespace

CADynArray<MediaTypeEntry>& getMediaTypeList() { return mediaTypeList; }

void fillMediaTypeList(CADynArray<MediaTypeEntry>& list) {
  list.clear();
  MediaTypeEntry iso;
  iso.settings.mediaType = kMediaIsoFile;
  copyText(iso.displayName, getResourceString(37), sizeof iso.displayName);
  copyText(iso.description, getResourceString(17), sizeof iso.description);
  // The ISO image has to be the first entry: showMediaTypeList falls back to row 0 when the
  // earlier choice is gone. It also means the list is not empty on a machine without drives.
  addEntry(list, iso);
  addRecorders(list);
  addDrives(list);
}

// The masks keep an index from spilling into neighbouring flags: a raidIndex of 5 is cut to 1.
// With bits 4-5 for the RAID mode, indexes 2 and 3 and no boxes give 0x02 | 0x30 = 0x32.
uint32_t composeOptionFlags(uint32_t checkedFlags, uint32_t pciBiosIndex, uint32_t raidIndex) {
  return checkedFlags | (pciBiosIndex & 0xF) | ((raidIndex & 3) << kOptionRaidModeShift);
}

// Reads and writes the same buffer; the write position cannot overtake the read position, so no
// unread byte is lost. The text " foo,  bar ," becomes "foo,bar,", and a text of separators alone
// becomes empty.
void normaliseSkipList(char* list) {
  if (!list) return;
  size_t written = 0;
  for (size_t read = 0; list[read]; ++read) {
    char byte = list[read];
    if (!isSkipSeparator(byte)) {
      list[written++] = byte;
    } else if (written > 0 && list[written - 1] != ',') {
      list[written++] = ',';
    }
  }
  list[written] = 0;
}

bool extractRecorderTools(bool create, char* folder, uint32_t capacity) {
  if (!create) {
    if (folder && folder[0]) {
      char path[512];
      safeFormat(path, sizeof path, "%s/%s", folder, kRecorderToolName);
      // The program goes before its folder, since Windows removes a directory only when it is
      // empty.
      deleteFile(path);
      removeDirectory(folder);
    }
    return true;
  }
  if (!folder || capacity == 0) return false;
  // Emptied before the first step that can fail, so an early return does not leave an old path in
  // the caller's buffer.
  folder[0] = 0;
  char temp[256];
  if (getTempDir(temp, sizeof temp) != 0) return false;
  if (!findFreeTempFolder(temp, folder, capacity)) {
    folder[0] = 0;
    return false;
  }
  uint32_t size = 0;
  const void* bytes = findBinaryResource(nullptr, kRecorderToolId, &size);
  bool written = false;
  if (bytes && size > 0) {
    char path[512];
    safeFormat(path, sizeof path, "%s/%s", folder, kRecorderToolName);
    OsFile file(path, kOpenRead | kOpenWrite | kOpenCreate);
    // Success needs the full byte count and a good close, so a program written only in part is not
    // kept. The enclosing block ends the file object's life before the deletion below.
    written = file.isOpen() && file.write(bytes, size) == size && file.close();
  }
  if (!written) {
    // Calls itself in delete mode, which needs the path; folder may be emptied only after this
    // call.
    extractRecorderTools(false, folder, capacity);
    folder[0] = 0;
  }
  return written;
}

DWORD WINAPI recorderSearchThread(void*) {
  if (!recorderSearchOff) {
    if (!extractRecorderTools(true, recorderToolFolder, sizeof recorderToolFolder)) {
      recorderToolFolder[0] = 0;
    }
    if (recorderToolFolder[0]) {
      wchar_t folder[256];
      if (textToWide(recorderToolFolder, -1, folder, 256, textConvAnsi) > 0) {
        // The program and its folder stay on disk after the scan, with their path kept in
        // recorderToolFolder; this thread deletes neither.
        getCdRecordWriters().scan(folder);
      }
    }
  }
  // Set also when the extraction or the conversion of the path failed: a failed search counts as
  // done and is not repeated.
  recorderSearchOff = true;
  return 0;
}

DWORD WINAPI recorderSearchRunner(void* parameter) {
  // The pointer carries a plain number and is not dereferenced. The search page passes null, which
  // selects the default of 60000 ms, or 600 ticks.
  uint32_t limit = uint32_t(reinterpret_cast<uintptr_t>(parameter));
  if (limit == 0) limit = kRecorderSearchLimitMs;
  HANDLE search = CreateThread(nullptr, 0, &recorderSearchThread, nullptr, 0, nullptr);
  if (search) {
    uint32_t value = 0;
    uint32_t waited = 0;
    // Any result other than a timeout ends the loop, a failed wait included. Time is counted in
    // whole ticks, so a limit of 250 is reached at the third one, with waited at 300.
    while (WaitForSingleObject(search, kSearchTickMs) == WAIT_TIMEOUT) {
      waited += kSearchTickMs;
      if (waited >= limit) {
        // A recorder program that hangs must not hold the wizard: go on
        // without its answer and never search again.
        recorderSearchAbandoned = true;
        recorderSearchOff = true;
        break;
      }
      // Wraps from 254 to 0 so that 255 stays free as the end mark. One round is 255 ticks, about
      // 25 seconds.
      value = value >= 254 ? 0 : value + 1;
      notifyProgress(value);
    }
    // Gives up the handle only; a search that was abandoned keeps running.
    CloseHandle(search);
  }
  // Reached on every path, even when the search thread did not start. The page waits for this
  // value to enable Cancel and move on, so without it the wizard would stay stuck.
  notifyProgress(255);
  return 0;
}

INT_PTR CALLBACK welcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    formatControlText(page, 1000, appTitle);
    char format[512];
    char text[512];
    // The control's own text is the format for a name and three numbers, so its placeholders must
    // match these arguments. The result overwrites it, which is why this belongs in the
    // initialisation and cannot be repeated.
    GetDlgItemTextA(page, 1001, format, sizeof format);
    safeFormat(text, sizeof text, format, appName, 9, 4, 794);
    SetDlgItemTextA(page, 1001, text);
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK recorderSearchPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) formatControlText(page, kSearchTextId, appTitle);
  if (const NMHDR* header = pageNotification(message, lParam)) {
    if (header->code == UINT(PSN_SETACTIVE)) {
      if (recorderSearchOff) {
        // Answering PSN_SETACTIVE with a dialog id sends the sheet on to that page without showing
        // this one; 0, as further down, accepts the activation.
        setPageResult(page, kPageMediaType);
        return TRUE;
      }
      HWND sheet = GetParent(page);
      // Has to be set before the runner starts, as progress comes back to this window as
      // kProgressCommandId.
      progressWindow = page;
      SendMessageA(sheet, PSM_SETWIZBUTTONS, 0, 0);
      // Sent once to act now and posted once more to be handled after the activation is over, so
      // that the buttons end up disabled whatever the sheet does to them in between.
      PostMessageA(sheet, PSM_SETWIZBUTTONS, 0, 0);
      EnableWindow(GetDlgItem(sheet, IDCANCEL), FALSE);
      HWND bar = GetDlgItem(page, kSearchProgressId);
      SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 255));
      SendMessageA(bar, PBM_SETPOS, 0, 0);
      HANDLE runner = CreateThread(nullptr, 0, &recorderSearchRunner, nullptr, 0, nullptr);
      if (runner) {
        CloseHandle(runner);
      } else {
        recorderSearchOff = true;
        // Stands in for the runner's end mark, so a thread that could not start takes the same way
        // out as a finished search. Posting lets the activation finish before the page changes.
        PostMessageA(page, WM_COMMAND, MAKEWPARAM(kProgressCommandId, 0), 255);
      }
      setPageResult(page, 0);
      return TRUE;
    }
    // Disabling the button does not stop every request to cancel, such as one from the keyboard; a
    // result of TRUE refuses those while this page is active.
    if (header->code == UINT(PSN_QUERYCANCEL)) {
      setPageResult(page, TRUE);
      return TRUE;
    }
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kProgressCommandId) {
    if (lParam == 255) {
      HWND sheet = GetParent(page);
      // Cancel belongs to the sheet and is shared by the pages, so it must be enabled again before
      // this one is left.
      EnableWindow(GetDlgItem(sheet, IDCANCEL), TRUE);
      PostMessageA(sheet, PSM_SETCURSELID, 0, kPageMediaType);
    } else {
      SendDlgItemMessageA(page, kSearchProgressId, PBM_SETPOS, WPARAM(lParam), 0);
    }
    return TRUE;
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK mediaTypePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Comes once in the page's life, not on each visit, so going back and forth does not wipe the
  // settings here.
  if (message == WM_INITDIALOG) {
    getMediaSettings().reset();
    getMediaTypeList().clear();
    setUpMediaListView(GetDlgItem(page, kMediaListId));
  }
  if (const NMHDR* header = pageNotification(message, lParam)) {
    HWND sheet = GetParent(page);
    if (header->idFrom == UINT(kMediaListId) && header->code == UINT(LVN_ITEMACTIVATE)) {
      // Presses Next instead of copying the entry here, so a double click goes through the same
      // PSN_WIZNEXT code as the button.
      PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
      return TRUE;
    }
    if (header->idFrom == UINT(kMediaListId) && header->code == UINT(LVN_ITEMCHANGED)) {
      const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      // Only a change of the selection speaks: the focus moving alone
      // leaves the Next button as it is.
      if ((change->uChanged & LVIF_STATE) &&
          ((change->uNewState ^ change->uOldState) & LVIS_SELECTED)) {
        setMediaNote(page, true);
        // Moving the selection notifies once for the row that loses it and once for the row that
        // gains it. Asking the list for its count gives the right button state in both cases.
        LRESULT count = SendMessageA(header->hwndFrom, LVM_GETSELECTEDCOUNT, 0, 0);
        PostMessageA(sheet, PSM_SETWIZBUTTONS, 0, count > 0 ? PSWIZB_NEXT : 0);
      }
      return TRUE;
    }
    if (header->code == UINT(PSN_SETACTIVE)) {
      // Refilled on every visit: a disk plugged in or taken away since the
      // last one is seen, and no stale drive letter stays chosen.
      showMediaTypeList(page);
      CheckDlgButton(page, kTroubleshootingBoxId,
                     troubleshootingRequested ? BST_CHECKED : BST_UNCHECKED);
      return handleCommonPageMessage(page, message, wParam, lParam);
    }
    if (header->code == UINT(PSN_WIZNEXT)) {
      troubleshootingRequested = IsDlgButtonChecked(page, kTroubleshootingBoxId) == BST_CHECKED;
      MediaSettings& settings = getMediaSettings();
      // The troubleshooting choices outlive a change of medium: the page
      // that owns them shows them again on the next pass.
      uint32_t options = settings.optionFlags;
      char skipList[sizeof settings.driverSkipList];
      memcpy(skipList, settings.driverSkipList, sizeof skipList);
      // Drops what an earlier choice left, for instance a target path when the user has since
      // turned to the ISO image.
      settings.reset();
      settings.optionFlags = options;
      memcpy(settings.driverSkipList, skipList, sizeof skipList);
      int selected = int(SendDlgItemMessageA(page, kMediaListId, LVM_GETNEXTITEM, WPARAM(-1),
                                             LVNI_SELECTED));
      CADynArray<MediaTypeEntry>& entries = getMediaTypeList();
      if (selected >= 0 && uint32_t(selected) < entries.getCount()) {
        const MediaSettings& chosen = entries.at(uint32_t(selected))->settings;
        // Copied field by field: assigning the whole entry would overwrite the option flags and
        // skip list just put back.
        settings.mediaType = chosen.mediaType;
        settings.variant = chosen.variant;
        settings.recorderIndex = chosen.recorderIndex;
        copyText(settings.targetPath, chosen.targetPath, sizeof settings.targetPath);
      }
      // With no row selected the type is still what reset left, and -1 keeps the wizard on this
      // page.
      setPageResult(page, settings.mediaType == kMediaNone ? -1 : 0);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK networkPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const NMHDR* header = pageNotification(message, lParam)) {
    // Activation comes before the page is displayed, so it can clear the network fields and pass
    // straight on without appearing.
    if (header->code == UINT(PSN_SETACTIVE)) {
      MediaSettings& settings = getMediaSettings();
      settings.networkAdapter = 0;
      settings.ipv4Address = 0;
      settings.ipv4Mask = 0;
      settings.ipv4Gateway = 0;
      settings.agentAddress = 0;
      settings.agentPort = 0;
      memset(settings.agentPassword, 0, sizeof settings.agentPassword);
      setPageResult(page, kPageTroubleshooting);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK troubleshootingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The position in the list is the value that gets stored: string 56 is item 2 and is saved as
    // 2. The strings must therefore be added in order and stay unsorted, and the same goes for the
    // RAID list below.
    for (int id = 54; id <= 57; ++id) {
      SendDlgItemMessageA(page, kPciBiosListId, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(getResourceString(id)));
    }
    for (int id = 58; id <= 61; ++id) {
      SendDlgItemMessageA(page, kRaidListId, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(getResourceString(id)));
    }
  }
  if (const NMHDR* header = pageNotification(message, lParam)) {
    MediaSettings& settings = getMediaSettings();
    if (header->code == UINT(PSN_SETACTIVE)) {
      // Without the request, flags and skip list from an earlier pass are wiped, so choices the
      // user can no longer see do not reach the medium.
      if (!troubleshootingRequested) {
        settings.optionFlags = 0;
        memset(settings.driverSkipList, 0, sizeof settings.driverSkipList);
        setPageResult(page, kPageLicence);
        return TRUE;
      }
      for (const TroubleshootingBox& box : kTroubleshootingBoxes) {
        CheckDlgButton(page, box.controlId,
                       (settings.optionFlags & box.flag) ? BST_CHECKED : BST_UNCHECKED);
      }
      // Undoes composeOptionFlags: stored flags of 0x32 select item 2 here and item 3 in the RAID
      // list.
      SendDlgItemMessageA(page, kPciBiosListId, CB_SETCURSEL,
                          settings.optionFlags & kOptionPciBiosMask, 0);
      SendDlgItemMessageA(page, kRaidListId, CB_SETCURSEL,
                          (settings.optionFlags & kOptionRaidModeMask) >> kOptionRaidModeShift, 0);
      SetDlgItemTextA(page, kSkipListId, settings.driverSkipList);
      return handleCommonPageMessage(page, message, wParam, lParam);
    }
    if (header->code == UINT(PSN_WIZNEXT)) {
      LRESULT pci = SendDlgItemMessageA(page, kPciBiosListId, CB_GETCURSEL, 0, 0);
      LRESULT raid = SendDlgItemMessageA(page, kRaidListId, CB_GETCURSEL, 0, 0);
      // CB_ERR is -1 and means nothing is selected. Let through, it would be masked to 15 and 3
      // and stored as if chosen, so the page stays open instead.
      if (pci == CB_ERR || raid == CB_ERR) {
        setPageResult(page, -1);
        return TRUE;
      }
      uint32_t checked = 0;
      for (const TroubleshootingBox& box : kTroubleshootingBoxes) {
        if (IsDlgButtonChecked(page, box.controlId) == BST_CHECKED) checked |= box.flag;
      }
      // Assigned, not added to the old value, so clearing a box also clears its flag.
      settings.optionFlags = composeOptionFlags(checked, uint32_t(pci), uint32_t(raid));
      // Emptied first, so nothing of a longer earlier list remains and a failed read leaves an
      // empty list.
      memset(settings.driverSkipList, 0, sizeof settings.driverSkipList);
      GetDlgItemTextA(page, kSkipListId, settings.driverSkipList,
                      sizeof settings.driverSkipList);
      // Works on the stored copy, so a later visit shows the list in its normalised form and not
      // as it was typed.
      normaliseSkipList(settings.driverSkipList);
      setPageResult(page, 0);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}
