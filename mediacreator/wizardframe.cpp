#include "mediacreator/wizardframe.h"

#include "mediacreator/jobsettings.h"

int showMessageBox(HWND owner, const char* text, UINT type) {
  return MessageBoxA(owner, text, appTitle, type);
}
