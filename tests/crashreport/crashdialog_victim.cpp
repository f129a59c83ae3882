// A program that installs the crash reporter with the real crash dialog as
// its launcher, opens two top-level windows of its own (one on this thread,
// one on a second thread that keeps pumping messages) and then fails, so
// that a watcher can find, measure and drive the dialog.
//
// Usage: crashdialog_victim MODE FOLDER
// MODE "mail": the usual texts; "long": button texts far wider than the
// dialog; "nomail": the dialog offers no mail. FOLDER\tmp becomes the
// temporary folder.
#include <windows.h>

#include <string.h>

#include "crashreport/crashcapture.h"
#include "crashreport/crashdialog.h"
#include "crashreport/crashrecord.h"

namespace {

// Both widths of one crash text, as installation would have made them.
void setText(uint32_t slot, const wchar_t* text) {
  char narrow[2048];
  int length = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
  setCrashText(slot, narrow, length > 0 ? uint32_t(length - 1) : 0);
  setCrashText(slot, text, uint32_t(wcslen(text)));
}

HWND makeWindow(const wchar_t* title, int x) {
  return CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 600, 200, 100,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

DWORD WINAPI sideWindowThread(void* ready) {
  makeWindow(L"crash dialog victim side", 300);
  SetEvent(static_cast<HANDLE>(ready));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

__attribute__((noinline)) void crashWrite() { asm volatile("movl $1, 0x24" ::: "memory"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  char temp[MAX_PATH + 8];
  wsprintfA(temp, "%s\\tmp\\", argv[2]);
  CreateDirectoryA(temp, nullptr);
  SetEnvironmentVariableA("TMP", temp);
  SetEnvironmentVariableA("TEMP", temp);

  static CrashReporterSettings settings;
  settings.dialogLauncher = showCrashDialog;
  strcpy(settings.applicationName, "Victim");
  strcpy(settings.versionText, "v9.4 Build 794");
  strcpy(settings.systemDescription, "Probe CPU");
  strcpy(settings.osName, "Probe OS");
  strcpy(settings.supportAddress, "support@example.com");
  if (!installCrashReporter(&settings)) return 3;
  getCrashRecord()->noMail = strcmp(mode, "nomail") == 0 ? 1 : 0;

  // The test program has no string table: its texts are set here.
  setText(kCrashTextTitle, L"Victim - Error");
  setText(kCrashTextProblem,
          L"Victim has encountered a problem and needs to close.\nWe are sorry for the "
          L"inconvenience. We have created an error report that we would like you to send.");
  setText(kCrashTextComposeHint,
          L"Press \"Compose\" to mail this report, or \"Copy\" to copy it to the clipboard "
          L"and mail it to support@example.com.");
  setText(kCrashTextSave, L"Save");
  if (strcmp(mode, "long") == 0) {
    setText(kCrashTextCompose,
            L"Compose a mail with this report in your own mail program right now, please");
    setText(kCrashTextCopy, L"Copy this report to the clipboard so that you can paste it");
    setText(kCrashTextClose, L"Close this window and end the program at once");
  } else {
    setText(kCrashTextCompose, L"Compose");
    setText(kCrashTextCopy, L"Copy");
    setText(kCrashTextClose, L"Close");
  }

  makeWindow(L"crash dialog victim main", 50);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateThread(nullptr, 0, sideWindowThread, ready, 0, nullptr);
  WaitForSingleObject(ready, 10000);
  crashWrite();
  return 4;
}
