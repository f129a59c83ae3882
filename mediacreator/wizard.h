// The wizard: one modal Wizard97 property sheet of nine pages.
#pragma once

#include <windows.h>

// Runs the sheet modally on this thread and returns when it closes: from
// the welcome page, or in "makeiso:" from the progress page. The title font
// and the frame's hook live only as long as the sheet. False when the
// sheet could not be made or shown.
bool runWizard(HINSTANCE instance);
