// The common-controls and common-dialog entry points the wizard uses, bound
// by name on first use: the windowless modes run without either library.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

struct WizardCalls {
  HPROPSHEETPAGE(WINAPI* createPropertySheetPage)(LPCPROPSHEETPAGEA page);
  INT_PTR(WINAPI* propertySheet)(LPCPROPSHEETHEADERA header);
  HIMAGELIST(WINAPI* imageListCreate)(int width, int height, UINT flags, int initial, int grow);
  int(WINAPI* imageListReplaceIcon)(HIMAGELIST list, int index, HICON icon);
  BOOL(WINAPI* getSaveFileName)(LPOPENFILENAMEA dialog);
};

// The entry points, looked up once; an entry is null when its library or
// the function is missing (the caller then goes without it).
const WizardCalls& wizardCalls();
