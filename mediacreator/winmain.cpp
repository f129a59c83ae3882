// The program's entry: everything happens in runProgram, so the library
// holds all of it and the tests can reach it.
#include <windows.h>

#include "mediacreator/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  return int(runProgram(instance, commandLine));
}
