#include "mediacreator/commandline.h"

#include <stdlib.h>
#include <string.h>

#include "base/text.h"
#include "base/textconv.h"
#include "mediacreator/corereader.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/jobthread.h"
#include "mediacreator/wizardframe.h"
#include "platform/errortext.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

struct MediaSwitch {
  const char* keyword;
  uint32_t mode;
};

const MediaSwitch kMediaSwitches[] = {
    {"makeiso:", kModeMakeIsoWizard},
    {"mkiso:", kModeMakeIsoHidden},
    {"mkuefi:", kModeMakeEfiFolder},
};

bool isTokenByte(unsigned char byte) { return byte >= 0x21 && byte <= 0x7F; }

bool hasPrefix(const char* text, size_t length, const char* keyword) {
  size_t keywordLength = textLength(keyword);
  return length >= keywordLength && memcmp(text, keyword, keywordLength) == 0;
}

// Only "makeiso:" talks to the user; the windowless modes answer with the
// exit code alone. The message names what failed and the system's text for
// the code that says why.
void reportFailure(const char* subject, uint32_t code) {
  if (commandLineMode != kModeMakeIsoWizard) return;
  char message[512];
  message[0] = 0;
  size_t used = 0;
  if (subject && *subject) {
    copyText(message, subject, sizeof message);
    used = textLength(message);
    if (used + 2 < sizeof message) {
      memcpy(message + used, "\r\n", 3);
      used += 2;
    }
  }
  if (!getErrorText(code, message + used, sizeof message - used)) message[used] = 0;
  showMessageBox(nullptr, message, MB_ICONERROR);
}

// The last '\' or '/' of a file's path, searched from its last byte down
// to its second; 0 (the whole path) when there is none.
int32_t lastSeparator(const char* path) {
  for (int32_t i = int32_t(textLength(path)) - 1; i >= 1; --i) {
    if (path[i] == '\\' || path[i] == '/') return i;
  }
  return 0;
}

bool addExtraFolder(const char* path, int32_t nameStart) {
  DirEnumerator walk(path);
  char name[kDirNameCapacity];
  FileInfo info;
  while (walk.next(name, sizeof name, &info)) {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // A link or junction may lead out of the folder, back into it (a walk
    // that never ends) or onto another volume: only what the folder itself
    // holds goes onto the medium.
    if (info.flags & (kFileInfoLink | kFileInfoReparsePoint)) continue;
    char child[kExtraItemLimit + 1];
    size_t pathLength = textLength(path);
    size_t nameLength = textLength(name);
    if (pathLength + 1 + nameLength > kExtraItemLimit) {
      reportFailure(path, ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    memcpy(child, path, pathLength);
    child[pathLength] = '/';
    memcpy(child + pathLength + 1, name, nameLength + 1);
    if (!addExtraPath(child, nameStart)) return false;
  }
  uint32_t error = walk.getLastError();
  if (error != 0 && error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
    reportFailure(path, error);
    return false;
  }
  return true;
}

bool addExtraFileAt(const char* path, int32_t nameStart, const FileInfo& info) {
  if (nameStart < 0) nameStart = lastSeparator(path);
  if (size_t(nameStart) > textLength(path)) nameStart = int32_t(textLength(path));
  int32_t sourceUnits = 0;
  int32_t nameUnits = 0;
  wchar_t* source = textToWideAlloc(path, -1, textConvAnsi, &sourceUnits, 0, -1);
  wchar_t* name = textToWideAlloc(path + nameStart, -1, textConvAnsi, &nameUnits, 0, -1);
  uint64_t modified = (uint64_t(info.modificationTime.dwHighDateTime) << 32) |
                      info.modificationTime.dwLowDateTime;
  uint32_t error = 0;
  if (!source || !name) {
    error = ERROR_NO_UNICODE_TRANSLATION;
  } else if (!addExtraFile(source, name, info.size, modified)) {
    // addExtraFile keeps 255 units of each text and cuts nothing.
    error = (sourceUnits > 256 || nameUnits > 256) ? uint32_t(ERROR_FILENAME_EXCED_RANGE)
                                                   : uint32_t(ERROR_NOT_ENOUGH_MEMORY);
  }
  free(source);
  free(name);
  if (error) reportFailure(path, error);
  return error == 0;
}

// The process's full form of a path, for comparing it with other paths;
// false when it cannot be had.
bool fullPathOf(const wchar_t* path, wchar_t* out, DWORD capacity) {
  DWORD length = GetFullPathNameW(path, capacity, out, nullptr);
  return length > 0 && length < capacity;
}

// Whether writing the image to target would overwrite one of the files the
// image is made from.
bool targetIsASource(const wchar_t* target) {
  wchar_t full[MAX_PATH];
  if (!fullPathOf(target, full, MAX_PATH)) return false;
  wchar_t core[512];
  if (getCoreImagePath(core, 512) && namesSameFile(full, core)) return true;
  CADynArray<ExtraFile>& extras = getExtraFiles();
  for (uint32_t i = 0; i < extras.getCount(); ++i) {
    if (namesSameFile(full, extras.at(i)->sourcePath)) return true;
  }
  return false;
}

}  // namespace

uint32_t scanCommandLine(const char* commandLine) {
  if (!commandLine) return 0;
  const unsigned char* line = reinterpret_cast<const unsigned char*>(commandLine);
  size_t at = 0;
  for (;;) {
    while (line[at] && !isTokenByte(line[at])) ++at;
    if (!line[at]) return 0;
    size_t start = at;
    while (isTokenByte(line[at])) ++at;
    size_t length = at - start;
    const char* token = commandLine + start;
    if (length < 2 || (token[0] != '-' && token[0] != '/')) continue;
    const char* text = token + 1;
    size_t textLength = length - 1;
    for (const MediaSwitch& media : kMediaSwitches) {
      if (hasPrefix(text, textLength, media.keyword)) {
        commandLineMode = media.mode;
        // The list runs to the end of the whole line, blanks and later
        // switches included.
        return parseMediaArgumentList(text + strlen(media.keyword));
      }
    }
    if (hasPrefix(text, textLength, "cd:off")) recorderSearchOff = true;
    if (hasPrefix(text, textLength, "cd:on")) recorderSearchOff = false;
    if (hasPrefix(text, textLength, "flash:off")) removableListingOff = true;
  }
}

uint32_t parseMediaArgumentList(const char* text) {
  recorderSearchOff = true;
  removableListingOff = true;
  MediaSettings& settings = getMediaSettings();
  settings.targetPath[0] = 0;
  if (!text) return 0;
  bool haveTarget = false;
  const char* item = text;
  for (;;) {
    const char* end = strchr(item, ',');
    size_t length = end ? size_t(end - item) : textLength(item);
    if (length > 0) {
      char path[kExtraItemLimit + 1];
      const size_t limit = haveTarget ? kExtraItemLimit : kTargetPathLimit;
      if (length > limit) {
        // A cut path would name another file: refuse it instead.
        memcpy(path, item, limit);
        path[limit] = 0;
        reportFailure(path, ERROR_FILENAME_EXCED_RANGE);
        return haveTarget ? uint32_t(ERROR_FILE_NOT_FOUND) : uint32_t(ERROR_INVALID_PARAMETER);
      }
      memcpy(path, item, length);
      path[length] = 0;
      if (!haveTarget) {
        copyText(settings.targetPath, path, sizeof settings.targetPath);
        haveTarget = true;
      } else if (!addExtraPath(path, -1)) {
        return ERROR_FILE_NOT_FOUND;
      }
    }
    if (!end) return 0;
    item = end + 1;
  }
}

bool addExtraPath(const char* path, int32_t nameStart) {
  FileInfo info;
  if (!path || statPath(path, &info) != 0) {
    reportFailure(path, ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (info.flags & kFileInfoDirectory) {
    if (nameStart < 0) nameStart = int32_t(textLength(path)) + 1;
    return addExtraFolder(path, nameStart);
  }
  return addExtraFileAt(path, nameStart, info);
}

uint32_t runCommandLineMode() {
  if (commandLineMode == kModeWizard) return kRunWizard;
  MediaSettings& settings = getMediaSettings();
  if (!settings.targetPath[0]) {
    reportFailure(nullptr, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  if (commandLineMode == kModeMakeEfiFolder) {
    settings.mediaType = kMediaRemovable;
    settings.optionFlags |= kOptionEfiOnly;
  } else {
    settings.mediaType = kMediaIsoFile;
  }
  settings.variant = 0;
  JobState& state = getJobState();
  state.cancelRequest = 0;
  state.win32Error = 0;
  state.resultTextId = kResultSuccess;

  if (settings.mediaType == kMediaIsoFile) {
    // The image file is replaced when the write starts: it must not be the
    // core image or a file that goes into the image.
    wchar_t target[MAX_PATH];
    if (textToWide(settings.targetPath, -1, target, MAX_PATH, textConvAnsi) <= 0 ||
        targetIsASource(target)) {
      reportFailure(settings.targetPath, ERROR_INVALID_PARAMETER);
      return ERROR_INVALID_PARAMETER;
    }
  }
  if (commandLineMode == kModeMakeIsoWizard) return kRunWizard;

  mediaJobThread(nullptr);
  if (state.cancelRequest) state.resultTextId = kResultCancelled;
  return state.resultTextId;
}
