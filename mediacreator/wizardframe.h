// What every window of the program shares.
#pragma once

#include <windows.h>

// MessageBoxA with appTitle as its caption; MessageBoxA's result.
int showMessageBox(HWND owner, const char* text, UINT type);
