// The command line of the program and its windowless modes.
//
// Tokens are runs of bytes 0x21-0x7F; every other byte separates them and
// there is no quoting. A token that starts with '-' or '/' is a switch,
// compared case-sensitively by prefix: "makeiso:", "mkiso:", "mkuefi:" (the
// first of these ends the scan and takes the rest of the whole line as its
// comma-separated argument list), then "cd:off", "cd:on", "flash:off".
#pragma once

#include <stdint.h>

// Longest target path and argument item the program keeps, in bytes.
inline constexpr uint32_t kTargetPathLimit = 255;
inline constexpr uint32_t kExtraItemLimit = 511;

// Scans the command line (without the program name) and sets the mode, the
// switches, the target path and the extra files. 0 to go on; otherwise the
// exit code of an early end: 87 for an empty or too long target path, 2 for
// an item that cannot be found or taken.
uint32_t scanCommandLine(const char* commandLine);

// The argument list of a media switch: the target path, then files and
// folders for the image. 0, 87 (target empty or longer than the program
// keeps) or 2 (an item missing, too long, or not taken).
uint32_t parseMediaArgumentList(const char* text);

// One file or folder of the list: a folder is walked (links and junctions
// inside it are not followed), every file becomes an extra file named from
// nameStart on (-1: from the last separator of a file's path, or relative
// to a folder). False when the path cannot be found, or a path or name does
// not fit what the program keeps; in "makeiso:" a message box says why.
bool addExtraPath(const char* path, int32_t nameStart);

// What the scan leaves to do: the value the process ends with, or
// kRunWizard when the wizard is to run.
inline constexpr uint32_t kRunWizard = 0xFFFFFFFFu;

// The mode's work after a scan that returned 0: checks the target, then in
// "mkiso:" and "mkuefi:" runs the job on this thread and returns its result
// text id. kRunWizard for the wizard modes.
uint32_t runCommandLineMode();
