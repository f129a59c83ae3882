/*
 * Looks up five library functions by name and keeps them in one table. The first wizardCalls call
 * loads both libraries and fills the table; later calls return the same one.
 */
#include "mediacreator/wizardcalls.h"

namespace {

template <typename Function>
void bind(Function& slot, HMODULE library, const char* name) {
  slot = library ? reinterpret_cast<Function>(
                       reinterpret_cast<void*>(GetProcAddress(library, name)))
                 : nullptr;
}

WizardCalls lookUpCalls() {
  WizardCalls calls = {};
  // Neither library is released, so the stored pointers stay valid until the process ends.
  HMODULE controls = LoadLibraryA("comctl32.dll");
  HMODULE dialogs = LoadLibraryA("comdlg32.dll");
  bind(calls.createPropertySheetPage, controls, "CreatePropertySheetPageA");
  bind(calls.propertySheet, controls, "PropertySheetA");
  bind(calls.imageListCreate, controls, "ImageList_Create");
  bind(calls.imageListReplaceIcon, controls, "ImageList_ReplaceIcon");
  bind(calls.getSaveFileName, dialogs, "GetSaveFileNameA");
  return calls;
}

}  // namespace

const WizardCalls& wizardCalls() {
  static const WizardCalls calls = lookUpCalls();
  return calls;
}
