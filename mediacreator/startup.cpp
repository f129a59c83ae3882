#include "mediacreator/startup.h"

#include <commctrl.h>
#include <stdlib.h>

#include "base/format.h"
#include "mediacreator/choosepages.h"
#include "mediacreator/commandline.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/wizard.h"
#include "platform/osinfo.h"

namespace {

const uint32_t kTextUnits = 4096;
const char kFamilyMutexFormat[] = "sv_family_running_mutex.%d";
const int kFamilyNumber = 10;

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

}  // namespace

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
  createFamilyMutex();
  initCommonControls();
  getMediaSettings().reset();
  if (GetVersion() & 0x80000000u) recorderSearchOff = true;

  uint32_t early = scanCommandLine(commandLine);
  if (early != 0) return early;
  uint32_t exitCode = runCommandLineMode();
  if (exitCode != kRunWizard) return exitCode;

  bool shown = runWizard(instance);
  if (recorderToolFolder[0]) {
    extractRecorderTools(false, recorderToolFolder, sizeof recorderToolFolder);
  }
  if (!shown) return kExitNoWizard;
  // "makeiso:" is run by scripts too: like the windowless modes it ends
  // with the job's result, so a failed image can be told from a made one.
  if (commandLineMode == kModeMakeIsoWizard) return getJobState().resultTextId;
  return 0;
}
