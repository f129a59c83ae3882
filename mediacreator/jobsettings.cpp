#include "mediacreator/jobsettings.h"

#include <string.h>

#include "base/text.h"

char appName[256];
char appTitle[256];
uint32_t commandLineMode;
bool recorderSearchOff;
bool removableListingOff;
char recorderToolFolder[256];
HWND progressWindow;

void MediaSettings::reset() {
  // Zeroing the whole record also clears the padding, so two reset records
  // compare equal byte for byte.
  memset(this, 0, sizeof *this);
  mediaType = kMediaNone;
  recorderIndex = -1;
}

namespace {

struct ResetMediaSettings {
  MediaSettings settings;
  ResetMediaSettings() { settings.reset(); }
};

// Owns the job event for the life of the process.
struct JobStateHolder {
  JobState state;
  JobStateHolder() {
    memset(&state, 0, sizeof state);
    state.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~JobStateHolder() {
    if (state.event) CloseHandle(state.event);
    state.event = nullptr;
  }
  JobStateHolder(const JobStateHolder&) = delete;
  JobStateHolder& operator=(const JobStateHolder&) = delete;
};

struct ProductShortName {
  char text[256];
  ProductShortName() { makeProductShortName(appName, text, sizeof text); }
};

}  // namespace

MediaSettings& getMediaSettings() {
  static ResetMediaSettings holder;
  return holder.settings;
}

MediaTypeEntry::MediaTypeEntry() {
  settings.reset();
  displayName[0] = 0;
  description[0] = 0;
}

JobState& getJobState() {
  static JobStateHolder holder;
  return holder.state;
}

void notifyProgress(uint32_t value) {
  // Without a window (mkiso:, mkuefi:) nobody listens for progress.
  if (commandLineMode == kModeMakeIsoHidden || commandLineMode == kModeMakeEfiFolder) return;
  if (!progressWindow) return;
  SendMessageA(progressWindow, WM_COMMAND, MAKEWPARAM(kProgressCommandId, 0),
               LPARAM(value & 0xFF));
}

void makeProductShortName(const char* source, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  if (source) copyText(out, source, capacity);
  size_t length = textLength(out);
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (out[i] == ' ' && out[i + 2] == 'U' && out[i + 3] == 'I') {
      memmove(out + i, out + i + 4, length - (i + 4) + 1);
      return;
    }
  }
}

const char* getProductShortName() {
  static ProductShortName name;
  return name.text;
}

CADynArray<ExtraFile>& getExtraFiles() {
  static CADynArray<ExtraFile> files;
  return files;
}

bool addExtraFile(const wchar_t* source, const wchar_t* name, uint64_t size,
                  uint64_t modificationTime) {
  ExtraFile file;
  memset(&file, 0, sizeof file);
  // A cut source would read another file, a cut name would put the file
  // elsewhere on the medium: neither is stored.
  const size_t units = sizeof file.sourcePath / sizeof file.sourcePath[0];
  if ((source && textLength(source) >= units) || (name && textLength(name) >= units)) {
    return false;
  }
  if (source) copyText(file.sourcePath, source, units);
  if (name) copyText(file.targetName, name, units);
  file.size = size;
  file.modificationTime = modificationTime;
  return getExtraFiles().append(file);
}

void clearExtraFiles() { getExtraFiles().clear(); }
