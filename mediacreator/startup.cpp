#include "mediacreator/startup.h"

#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "base/format.h"
#include "base/textconv.h"
#include "crashreport/crashcapture.h"
#include "crashreport/crashdialog.h"
#include "crashreport/systeminfo.h"
#include "mediacreator/choosepages.h"
#include "mediacreator/commandline.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/wizard.h"
#include "platform/osinfo.h"

namespace {

const uint32_t kTextUnits = 4096;
const char kFamilyMutexFormat[] = "sv_family_running_mutex.%d";
const int kFamilyNumber = 10;
const char kCrashFolderFormat[] = "/%s/%s/Crashes/";
const char kMakerFolder[] = "QFSW";
const uint32_t kTempDumpKind = 2;
const uint32_t kKeptDumpKind = 4;

// Read once: every later lookup takes the same width.
bool useWideStrings() {
  static const bool wide = getOsInfo().unicodeApi;
  return wide;
}

// Bound by name: comctl32 is loaded only by this step, and the windowless
// modes need nothing else of it.
void initCommonControls() {
  HMODULE library = LoadLibraryA("comctl32.dll");
  if (!library) return;
  typedef BOOL(WINAPI * InitEx)(const INITCOMMONCONTROLSEX*);
  typedef void(WINAPI * InitPlain)();
  InitEx initEx = reinterpret_cast<InitEx>(
      reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_INTERNET_CLASSES};
  if (initEx && initEx(&controls)) return;
  InitPlain initPlain = reinterpret_cast<InitPlain>(
      reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControls")));
  if (initPlain) initPlain();
}

// A whole-width conversion into the 128-byte field would fail outright for
// a longer text, so the text is converted first and cut afterwards.
void copyCut(char* field, size_t capacity, const wchar_t* text) {
  field[0] = 0;
  if (!text) return;
  char* narrow = wideToTextAlloc(text, -1, textConvAnsi, nullptr, 0, int32_t(capacity - 1));
  if (!narrow) return;
  size_t length = strlen(narrow);
  if (length > capacity - 1) length = capacity - 1;
  memcpy(field, narrow, length);
  field[length] = 0;
  free(narrow);
}

void copyText(char* field, size_t capacity, const char* text) {
  size_t length = strlen(text);
  if (length > capacity - 1) length = capacity - 1;
  memcpy(field, text, length);
  field[length] = 0;
}

}  // namespace

void (*crashDialogLauncher)() = &showCrashDialog;

void fillCrashReporterSettings(CrashReporterSettings* settings, uint32_t major, uint32_t minor,
                               uint32_t build) {
  memset(settings, 0, sizeof *settings);
  settings->dialogLauncher = crashDialogLauncher;
  copyText(settings->supportAddress, sizeof settings->supportAddress, kSupportAddress);
  copyText(settings->applicationName, sizeof settings->applicationName, appTitle);
  safeFormat(settings->versionText, sizeof settings->versionText, "v%d.%d Build %d", int(major),
             int(minor), int(build));
  const CZSystemInfo* system = getSystemInfoWin32();
  if (system) {
    copyCut(settings->osName, sizeof settings->osName, system->getOsName());
    copyCut(settings->systemDescription, sizeof settings->systemDescription,
            system->getDescription());
  }
  settings->tempDumpKind = kTempDumpKind;
  settings->keptDumpKind = kKeptDumpKind;
  safeFormat(settings->crashFolder, sizeof settings->crashFolder, kCrashFolderFormat, kMakerFolder,
             appName);
}

void setupCrashReporter(bool install, uint32_t major, uint32_t minor, uint32_t build) {
  if (!install) {
    installCrashReporter(nullptr);
    return;
  }
  CrashReporterSettings settings;
  fillCrashReporterSettings(&settings, major, minor, build);
  installCrashReporter(&settings);
}

ResourceTextAnswer* stringTableTextProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  HINSTANCE program = GetModuleHandleA(nullptr);
  bool wide = useWideStrings();
  void* block = malloc(wide ? kTextUnits * sizeof(wchar_t) : kTextUnits);
  int loaded = 0;
  if (block) {
    loaded = wide ? LoadStringW(program, UINT(id), static_cast<wchar_t*>(block), kTextUnits)
                  : LoadStringA(program, UINT(id), static_cast<char*>(block), kTextUnits);
  }
  if (loaded <= 0) {
    free(block);
    block = nullptr;
  }
  out->kind = wide ? 2 : 1;
  out->owned = true;
  out->text = block;
  out->length = -1;
  return out;
}

void createFamilyMutex() {
  char name[260];
  safeFormat(name, sizeof name, kFamilyMutexFormat, kFamilyNumber);
  // Held (and never closed) for the life of the process; a second instance
  // is not looked for.
  CreateMutexA(nullptr, TRUE, name);
}

uint32_t runProgram(HINSTANCE instance, const char* commandLine) {
  registerTextProvider(&stringTableTextProvider);
  LoadStringA(instance, kTextAppName, appName, sizeof appName);
  LoadStringA(instance, kTextAppTitle, appTitle, sizeof appTitle);
  setupCrashReporter(true, kVersionMajor, kVersionMinor, kVersionBuild);
  createFamilyMutex();
  initCommonControls();
  getMediaSettings().reset();
  if (GetVersion() & 0x80000000u) recorderSearchOff = true;

  // The early exits leave the reporter in place: the process ends at once.
  uint32_t early = scanCommandLine(commandLine);
  if (early != 0) return early;
  uint32_t exitCode = runCommandLineMode();
  if (exitCode != kRunWizard) {
    setupCrashReporter(false, kVersionMajor, kVersionMinor, kVersionBuild);
    return exitCode;
  }

  bool shown = runWizard(instance);
  if (recorderToolFolder[0]) {
    extractRecorderTools(false, recorderToolFolder, sizeof recorderToolFolder);
  }
  setupCrashReporter(false, kVersionMajor, kVersionMinor, kVersionBuild);
  if (!shown) return kExitNoWizard;
  // "makeiso:" is run by scripts too: like the windowless modes it ends
  // with the job's result, so a failed image can be told from a made one.
  if (commandLineMode == kModeMakeIsoWizard) return getJobState().resultTextId;
  return 0;
}
