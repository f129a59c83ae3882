/*
 * Leads the user of a property-sheet wizard from the licence, through a last check of the target,
 * to a worker thread that makes the medium and a page that reports the outcome. Page procedures
 * answer sheet notifications by storing a result: 0 accepts, -1 holds the page on Next, and a page
 * id redirects. The chosen medium and the job's outcome travel between pages in the shared media
 * settings and job state, while the thread handle is kept here. The job state must be reset before
 * the thread starts, and the finish page reads it once the job has ended.
 */
#include "mediacreator/runpages.h"

#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "base/format.h"
#include "base/restext.h"
#include "base/text.h"
#include "base/textconv.h"
#include "fsimage/builder.h"
#include "mediacreator/choosepages.h"
#include "mediacreator/components.h"
#include "mediacreator/filecomponentswriter.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/jobthread.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/wizardcalls.h"
#include "mediacreator/wizardframe.h"
#include "platform/osinfo.h"

namespace {

const int kLicenceEditId = 1046;
const int kNoticesLinkId = 1093;
const int kNoticesEditId = 1094;
const int kNoticesDialogId = 158;
const int kReadyTextId = 1042;
const int kProgressBarId = 1008;
const int kFinishTextId = 1019;
const int kFinishIconId = 1021;
const uint32_t kLicenceResourceId = 127;
// The largest licence in bytes that is shown; a bigger resource leaves the edit control untouched.
const uint32_t kLicenceLimit = 65536;
const uint32_t kNoticesResourceId = 159;
const uint32_t kNoticesLimit = 1048576;
const uint32_t kNoticesTitleText = 66;
const UINT_PTR kJobWatchTimer = 1;
// How often the progress page looks whether a job that missed its start limit has ended.
const uint32_t kJobWatchMs = 200;

// The progress page's job, owned by the main thread: only this page starts
// jobs in the wizard, so a check of its handle and the start cannot be
// interleaved with another start.
struct WizardJob {
  // Stays open after the thread ends, so its end can still be tested; startJob closes it before
  // the next start. Null until the first start and after a failed CreateThread.
  HANDLE thread;
  // Also set when the thread could not be created at all, so both cases end with the same result.
  bool startTimedOut;
};

WizardJob& wizardJob() {
  static WizardJob job = {nullptr, false};
  return job;
}

// A wait of 0 ms only tests the handle: a time-out means the thread still runs. A null handle
// counts as not running.
bool jobThreadRunning() {
  HANDLE thread = wizardJob().thread;
  return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

// Gives mediaJobThread the signature CreateThread needs; the owner is the progress page's window.
DWORD WINAPI jobThreadRoutine(void* owner) {
  return mediaJobThread(static_cast<HWND>(owner));
}

bool useWide() { return getOsInfo().unicodeApi; }

// Control 0 stands for the window itself, so one function serves both a dialog's caption and its
// controls.
void setTitleText(HWND window, int control, uint32_t textId) {
  if (useWide()) {
    if (control) {
      SetDlgItemTextW(window, control, getResourceStringW(int32_t(textId)));
    } else {
      SetWindowTextW(window, getResourceStringW(int32_t(textId)));
    }
  } else if (control) {
    SetDlgItemTextA(window, control, getResourceString(int32_t(textId)));
  } else {
    SetWindowTextA(window, getResourceString(int32_t(textId)));
  }
}

// Fills the licence control from the program's "EULA" resource. The decoder decides between three
// outcomes: plain bytes, wide text, or nothing, in which case the control is left as it was.
void showLicenceText(HWND page) {
  HMODULE program = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(kLicenceResourceId), "EULA");
  if (!found) return;
  DWORD size = SizeofResource(program, found);
  HGLOBAL loaded = LoadResource(program, found);
  const uint8_t* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  // The limit also keeps size + 2 below from overflowing.
  if (!bytes || size == 0 || size > kLicenceLimit) return;
  // Two zero bytes end the text in either width.
  uint8_t* copy = static_cast<uint8_t*>(malloc(size + 2));
  if (!copy) return;
  // Resource memory is read-only and carries no terminator, hence the copy with its own ending.
  memcpy(copy, bytes, size);
  copy[size] = 0;
  copy[size + 1] = 0;
  bool plain = false;
  wchar_t* text = decodeLicenceText(copy, size, &plain);
  if (plain) {
    SetDlgItemTextA(page, kLicenceEditId, reinterpret_cast<const char*>(copy));
  } else if (text && useWide()) {
    // Windows without the wide API gets the decoded text converted back to the ANSI code page.
    SetDlgItemTextW(page, kLicenceEditId, text);
  } else if (text) {
    char* narrow = wideToTextAlloc(text, -1, textConvAnsi, nullptr, 0, -1);
    if (narrow) SetDlgItemTextA(page, kLicenceEditId, narrow);
    free(narrow);
  }
  // The control keeps its own copy of the text, so both blocks can be released here. Either path
  // may leave text null, which free accepts.
  free(text);
  free(copy);
}

void offerNextWhenAccepted(HWND page) { updateNextFromCheckBox(page, kLicenceAcceptBoxId); }

// The ready page's text for the chosen medium; false when the medium
// cannot be made (the floppy image could not be planned), which the text
// then says instead of a count of no disks.
bool composeReadyText(HWND page) {
  // An unlisted media type leaves the text empty and still counts as usable.
  const MediaSettings& settings = getMediaSettings();
  char text[512];
  text[0] = 0;
  bool usable = true;
  switch (settings.mediaType) {
    case kMediaFloppies: {
      uint32_t count = 0;
      // A planning run: composes the medium and builds the floppy image
      // without writing anything.
      createStartupMedia(nullptr, &count, nullptr, nullptr);
      if (count == 0) {
        uint32_t failure = getJobState().resultTextId;
        // A count of 0 is a failure even if the job state reports success, so a failure text is
        // substituted rather than showing a success text.
        if (failure == kResultSuccess) failure = kResultFloppyImageFailed;
        copyText(text, getResourceString(int32_t(failure)), sizeof text);
        usable = false;
      } else {
        safeFormat(text, sizeof text, getResourceString(41), int(count), settings.targetPath);
      }
      break;
    }
    case kMediaDisc:
      copyText(text, getResourceString(42), sizeof text);
      break;
    case kMediaRemovable:
    case kMediaFatImage:
      safeFormat(text, sizeof text, getResourceString(50), settings.targetPath);
      break;
    default:
      break;
  }
  SetDlgItemTextA(page, kReadyTextId, text);
  return usable;
}

// Asks for the ISO file's name; the page to go to (progress, or welcome
// after Cancel).
int askIsoFileName(HWND page) {
  MediaSettings& settings = getMediaSettings();
  char filter[256];
  makeSaveFilter(getResourceString(22), filter, sizeof filter);
  char title[256];
  copyText(title, getResourceString(21), sizeof title);
  // A name from an earlier visit is kept and offered again; an empty one becomes
  // "SolviraEmgTUI9.iso".
  if (!settings.targetPath[0]) {
    safeFormat(settings.targetPath, sizeof settings.targetPath, "SolviraEmgTUI%d.iso", 9);
  }
  OPENFILENAMEA dialog = {};
  // The shorter, older structure size, which Windows versions before the later fields were added
  // also accept.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.hwndOwner = page;
  dialog.lpstrFilter = filter;
  // The index counts from 1, so this selects the second description and pattern pair of the
  // filter.
  dialog.nFilterIndex = 2;
  // The same buffer supplies the suggested name and receives the chosen one, so the job finds the
  // user's path in the settings with no further copying.
  dialog.lpstrFile = settings.targetPath;
  dialog.nMaxFile = sizeof settings.targetPath;
  dialog.lpstrTitle = title;
  dialog.Flags = kSaveIsoFlags;
  dialog.lpstrDefExt = "iso";
  const WizardCalls& calls = wizardCalls();
  // A missing dialog function is treated like Cancel.
  if (calls.getSaveFileName && calls.getSaveFileName(&dialog)) return kPageProgress;
  return kPageWelcome;
}

bool removableTargetUsable(HWND page) {
  const MediaSettings& settings = getMediaSettings();
  wchar_t target[256];
  uint32_t fsType = 0;
  uint32_t access = 0;
  // A path that cannot be converted or does not fit 256 units leaves access at 0, so the target is
  // refused with the same message.
  if (textToWide(settings.targetPath, -1, target, 256, textConvAnsi) > 0) {
    access = probeComponentsTarget(target, &fsType);
  }
  // The file system matters for a FAT image only; a removable target needs just the access value
  // 2.
  bool usable = access == 2 && (settings.mediaType != kMediaFatImage || isFatFsType(fsType));
  if (!usable) {
    char text[512];
    safeFormat(text, sizeof text, getResourceString(64), settings.targetPath);
    showMessageBox(page, text, MB_ICONERROR);
  }
  return usable;
}

// Starts the job and blocks until it signals or the limit passes. The caller must first make sure
// that no job runs, because the old handle is closed and the shared state overwritten.
void startJob(HWND page) {
  JobState& state = getJobState();
  WizardJob& job = wizardJob();
  if (job.thread) CloseHandle(job.thread);
  job.thread = nullptr;
  job.startTimedOut = false;
  // The state is cleared before the thread exists; done later, it could wipe out what the new job
  // had already reported.
  state.cancelRequest = 0;
  state.win32Error = 0;
  state.resultTextId = kResultSuccess;
  job.thread = CreateThread(nullptr, 0, &jobThreadRoutine, page, 0, nullptr);
  bool started = false;
  if (job.thread) {
    HANDLE waits[2] = {state.event, job.thread};
    // The thread is waited on too: a very short job may have reset its event again before this
    // wait begins, and its ended thread then proves that it ran.
    DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kJobStartLimitMs);
    started = woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1;
  }
  if (started) return;
  // The job did not say it runs: it must not start later behind the
  // result page's back. It is asked to stop, and the page moves on only
  // once its thread has ended (the watch timer).
  job.startTimedOut = true;
  state.cancelRequest = 1;
  // With no thread at all, the first tick finds nothing running and moves on to the finish page.
  SetTimer(page, kJobWatchTimer, kJobWatchMs, nullptr);
}

// Undoes the disabling of Cancel for a disc, then posts the page change so that it happens after
// the current handler has returned.
void moveToFinish(HWND page) {
  HWND sheet = GetParent(page);
  if (getMediaSettings().mediaType == kMediaDisc) EnableWindow(GetDlgItem(sheet, IDCANCEL), TRUE);
  PostMessageA(sheet, PSM_SETCURSELID, 0, kPageFinish);
}

void showResult(HWND page) {
  JobState& state = getJobState();
  WizardJob& job = wizardJob();
  const MediaSettings& settings = getMediaSettings();
  // Looked up only for an ISO file, the one medium whose finished target can outweigh a late
  // cancel.
  bool targetExists = settings.mediaType == kMediaIsoFile && settings.targetPath[0] &&
                      GetFileAttributesA(settings.targetPath) != INVALID_FILE_ATTRIBUTES;
  uint32_t result = finalJobResult(state.resultTextId, state.cancelRequest != 0,
                                   job.startTimedOut, settings.mediaType, targetExists);
  // What the page says is also what "makeiso:" ends with.
  state.resultTextId = result;
  char text[512];
  copyText(text, getResourceString(int32_t(resultTextId(result, settings.mediaType))),
           sizeof text);
  if (result != 0 && state.win32Error != 0) {
    size_t used = textLength(text);
    // Room is needed for two line breaks and a terminator: a text of 509 characters passes (511 <
    // 512), one of 510 gets no system message.
    if (used + 2 < sizeof text) {
      memcpy(text + used, "\n\n", 3);
      used += 2;
      if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                          state.win32Error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          text + used, DWORD(sizeof text - used), nullptr)) {
        // Restores the terminator after a failed lookup, leaving the result text followed by the
        // line breaks.
        text[used] = 0;
      }
    }
  }
  SetDlgItemTextA(page, kFinishTextId, text);
  // A stock icon is shared by the system and must not be destroyed.
  HICON icon = LoadIconA(nullptr, result != 0 ? IDI_HAND : IDI_INFORMATION);
  SendDlgItemMessageA(page, kFinishIconId, STM_SETIMAGE, IMAGE_ICON,
                      reinterpret_cast<LPARAM>(icon));
}

}  // namespace

wchar_t* decodeLicenceText(const uint8_t* bytes, uint32_t size, bool* plain) {
  if (plain) *plain = false;
  if (!bytes || size == 0) return nullptr;
  // Testing for ASCII first is harmless to marked text, since both byte order marks start with a
  // byte above 0x7F.
  bool ascii = true;
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    if (plain) *plain = true;
    return nullptr;
  }
  if (size > 1 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units. The mark alone gives an
    // empty text, not null.
    uint32_t units = (size - 2) / 2;
    wchar_t* text = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    memcpy(text, bytes + 2, units * sizeof(wchar_t));
    text[units] = 0;
    return text;
  }
  const char* narrow = reinterpret_cast<const char*>(bytes);
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return textToWideAlloc(narrow + 3, int32_t(size - 3), textConvUtf8, nullptr, 0, -1);
  }
  return textToWideAlloc(narrow, int32_t(size), textConvAnsi, nullptr, 0, -1);
}

uint32_t finalJobResult(uint32_t jobResult, bool cancelRequested, bool startTimedOut,
                        uint32_t mediaType, bool targetExists) {
  // Tested before the cancel flag because startJob itself requests a cancel after a time-out; the
  // other order would report that as the user's cancel.
  if (startTimedOut) return kResultThreadError;
  if (!cancelRequested) return jobResult;
  // A cancel that came after the image was finished stopped nothing: the
  // file is there and whole, and saying otherwise would mislead.
  if (jobResult == kResultSuccess && mediaType == kMediaIsoFile && targetExists) {
    return kResultSuccess;
  }
  // A cancel also replaces a failure of the job. A floppy job that succeeded despite a cancel
  // request is reported as cancelled too.
  return kResultCancelled;
}

uint32_t resultTextId(uint32_t result, uint32_t mediaType) {
  // A nonzero result is itself a text id; success needs the medium to choose its wording.
  if (result != 0) return result;
  switch (mediaType) {
    case kMediaFloppies: return 25;
    case kMediaDisc: return 45;
    case kMediaIsoFile: return 26;
    case kMediaRemovable:
    case kMediaFatImage: return 51;
    default: return 0;
  }
}

void makeSaveFilter(const char* text, char* out, size_t capacity) {
  if (!out || capacity < 2) return;
  // Zeroing everything first supplies the double zero that ends the dialog's filter list, even
  // when the text is cut.
  memset(out, 0, capacity);
  if (!text) return;
  // With capacity 8 at most 6 characters are copied. "ISO%*.iso%" becomes "ISO" and "*.iso", each
  // ended by a zero.
  for (size_t i = 0; text[i] && i + 2 < capacity; ++i) out[i] = text[i] == '%' ? 0 : text[i];
}

char* loadNoticesText() {
  uint32_t size = 0;
  const void* bytes = findBinaryResource(nullptr, kNoticesResourceId, &size);
  if (!bytes || size == 0 || size > kNoticesLimit) return nullptr;
  // The extra byte holds the terminator, which the resource data need not contain.
  char* text = static_cast<char*>(malloc(size + 1));
  if (!text) return nullptr;
  memcpy(text, bytes, size);
  text[size] = 0;
  return text;
}

INT_PTR initNoticesDialog(HWND dialog) {
  centerWindowOnOwner(nullptr, dialog);
  setTitleText(dialog, 0, kNoticesTitleText);
  char* text = loadNoticesText();
  if (text) SetDlgItemTextA(dialog, kNoticesEditId, text);
  free(text);
  // TRUE lets the system set the initial keyboard focus.
  return TRUE;
}

INT_PTR CALLBACK noticesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return initNoticesDialog(dialog);
  if (message == WM_COMMAND) return endDialogOnCommand(dialog, LOWORD(wParam)) ? TRUE : FALSE;
  return FALSE;
}

INT_PTR CALLBACK licenseAgreementPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    setTitleText(page, kNoticesLinkId, kNoticesTitleText);
    makeControlFontUnderlined(GetDlgItem(page, kNoticesLinkId));
    showLicenceText(page);
  }
  if (message == WM_COMMAND) {
    if (LOWORD(wParam) == kNoticesLinkId) {
      HINSTANCE program = GetModuleHandleA(nullptr);
      if (useWide()) {
        DialogBoxParamW(program, MAKEINTRESOURCEW(kNoticesDialogId), page, &noticesDialogProc, 0);
      } else {
        DialogBoxParamA(program, MAKEINTRESOURCEA(kNoticesDialogId), page, &noticesDialogProc, 0);
      }
      return TRUE;
    }
    if (LOWORD(wParam) == kLicenceAcceptBoxId) {
      offerNextWhenAccepted(page);
      return TRUE;
    }
  }
  if (const NMHDR* header = pageNotification(message, lParam)) {
    if (header->code == UINT(PSN_SETACTIVE)) {
      handleCommonPageMessage(page, message, wParam, lParam);
      // The agreement must be accepted before the medium is made.
      offerNextWhenAccepted(page);
      setPageResult(page, 0);
      return TRUE;
    }
    if (header->code == UINT(PSN_WIZNEXT)) {
      // Checks the box again on Next itself, so leaving the page does not depend on the button's
      // state alone.
      bool accepted = IsDlgButtonChecked(page, kLicenceAcceptBoxId) == BST_CHECKED;
      setPageResult(page, accepted ? 0 : -1);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK readyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Whether the medium of the page's last visit can be made.
  static bool readyUsable = true;
  if (const NMHDR* header = pageNotification(message, lParam)) {
    const MediaSettings& settings = getMediaSettings();
    if (header->code == UINT(PSN_SETACTIVE)) {
      if (settings.mediaType == kMediaIsoFile) {
        // The page is not shown for an ISO file: returning a page id as the activation result
        // sends the sheet straight to progress or back to welcome.
        setPageResult(page, askIsoFileName(page));
        return TRUE;
      }
      // Composed on every visit: the medium may have changed since the
      // last one.
      readyUsable = composeReadyText(page);
      INT_PTR handled = handleCommonPageMessage(page, message, wParam, lParam);
      // A medium that cannot be made leaves Cancel alone to the user.
      if (!readyUsable) PostMessageA(GetParent(page), PSM_SETWIZBUTTONS, 0, 0);
      return handled;
    }
    if (header->code == UINT(PSN_WIZNEXT) && !readyUsable) {
      setPageResult(page, -1);
      return TRUE;
    }
    if (header->code == UINT(PSN_WIZNEXT) &&
        (settings.mediaType == kMediaRemovable || settings.mediaType == kMediaFatImage)) {
      // The target is probed when Next is pressed, so a refusal keeps the user here and another
      // press probes again.
      setPageResult(page, removableTargetUsable(page) ? 0 : -1);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK progressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const NMHDR* header = pageNotification(message, lParam)) {
    if (header->code == UINT(PSN_SETACTIVE)) {
      HWND sheet = GetParent(page);
      // At once, not only when the sheet's queue is next read: the page
      // waits for the job to start before it returns, and Next pressed
      // meanwhile would leave the running job behind.
      SendMessageA(sheet, PSM_SETWIZBUTTONS, 0, 0);
      PostMessageA(sheet, PSM_SETWIZBUTTONS, 0, 0);
      if (getMediaSettings().mediaType == kMediaDisc) {
        EnableWindow(GetDlgItem(sheet, IDCANCEL), FALSE);
      }
      progressWindow = page;
      HWND bar = GetDlgItem(page, kProgressBarId);
      // The range matches the single byte of progress that the job's messages carry.
      SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 255));
      SendMessageA(bar, PBM_SETPOS, 0, 0);
      // A job still running from an earlier visit is asked to stop; a second one beside it would
      // share its state.
      if (jobThreadRunning()) {
        getJobState().cancelRequest = 1;
      } else {
        startJob(page);
      }
      setPageResult(page, 0);
      return TRUE;
    }
    if (header->code == UINT(PSN_QUERYCANCEL)) {
      getJobState().cancelRequest = 1;
      // TRUE keeps the wizard open. The job sees the request, and its end brings up the finish
      // page.
      setPageResult(page, TRUE);
      return TRUE;
    }
  }
  if (message == WM_TIMER && wParam == kJobWatchTimer) {
    if (!jobThreadRunning()) {
      // Stopped before the move, so later ticks cannot post a second page change.
      KillTimer(page, kJobWatchTimer);
      moveToFinish(page);
    }
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kProgressCommandId) {
    // The job resets the event before its last message: not signalled
    // means it has ended. A job that did not start in time is watched by
    // the timer instead.
    if (!wizardJob().startTimedOut &&
        WaitForSingleObject(getJobState().event, 0) != WAIT_OBJECT_0) {
      moveToFinish(page);
    }
    // The low byte of lParam is the position, from 0 to 255.
    SendDlgItemMessageA(page, kProgressBarId, PBM_SETPOS, WPARAM(lParam & 0xFF), 0);
    return TRUE;
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}

INT_PTR CALLBACK finishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    formatControlText(page, 1000, appTitle);
    return handleCommonPageMessage(page, message, wParam, lParam);
  }
  if (const NMHDR* header = pageNotification(message, lParam)) {
    HWND sheet = GetParent(page);
    if (header->code == UINT(PSN_SETACTIVE)) {
      PostMessageA(sheet, PSM_SETWIZBUTTONS, 0,
                   commandLineMode == kModeWizard ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_FINISH);
      showResult(page);
      ShowWindow(GetDlgItem(sheet, IDCANCEL), SW_HIDE);
      setPageResult(page, 0);
      return TRUE;
    }
    if (header->code == UINT(PSN_WIZBACK)) {
      ShowWindow(GetDlgItem(sheet, IDCANCEL), SW_SHOW);
      // Back goes to the welcome page, since returning to the progress page would start the job
      // again.
      setPageResult(page, kPageWelcome);
      return TRUE;
    }
  }
  return handleCommonPageMessage(page, message, wParam, lParam);
}
