// Test helper: the process-wide values a job reads, set as the program sets
// them before a job, with no job result and no cancel request left over
// from an earlier test.
#pragma once

#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"

inline void resetJobGlobals(CommandLineMode mode) {
  copyText(appName, "Solvira Emergency TUI", sizeof(appName));
  copyText(appTitle, "Solvira Emergency TUI Startup Media Creator", sizeof(appTitle));
  commandLineMode = mode;
  progressWindow = nullptr;
  clearExtraFiles();
  JobState& state = getJobState();
  state.cancelRequest = 0;
  state.resultTextId = 0;
  state.win32Error = 0;
}
