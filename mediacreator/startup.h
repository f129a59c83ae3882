// The program's start-up and ending: the string-table text provider, the
// family mutex, and the run of the whole program that WinMain hands over to.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "base/restext.h"
#include "crashreport/crashrecord.h"

// String-table ids of the program's own texts.
enum ProgramText : int32_t {
  kTextAppName = 16,
  kTextAppTitle = 33,
};

// The exit code of a run that asked for the wizard when no sheet can be
// shown (no display, or the common controls are missing).
inline constexpr uint32_t kExitNoWizard = ERROR_NOT_SUPPORTED;

// The text provider over the program's string table (language ignored):
// UTF-16 where the system has the Unicode interface, else 8-bit; an owned
// block, or a null text when the id is not in the table.
ResourceTextAnswer* stringTableTextProvider(ResourceTextAnswer* out, int32_t language,
                                            int32_t id);

// The crash reporter's support address: where the crash mail goes.
inline constexpr char kSupportAddress[] = "support@qfsw.com";

// The program's version as the crash report names it.
inline constexpr uint32_t kVersionMajor = 9;
inline constexpr uint32_t kVersionMinor = 4;
inline constexpr uint32_t kVersionBuild = 794;

// Runs once a crash report is written: the crash dialog (showCrashDialog).
// Test builds set their own before WinMain runs.
extern void (*crashDialogLauncher)();

// The settings the program hands the crash reporter: the dialog launcher,
// the support address, appTitle with the version text "v<major>.<minor>
// Build <build>", the OS name and system description (each cut to 127
// bytes), dump kinds 2 (temporary) and 4 (kept) and the crash folder
// "/QFSW/<appName>/Crashes/". Everything else is zero.
void fillCrashReporterSettings(CrashReporterSettings* settings, uint32_t major, uint32_t minor,
                               uint32_t build);

// Installs the crash reporter with those settings, or with install false
// takes it down again (the hooks stay; a later crash only ends the process).
void setupCrashReporter(bool install, uint32_t major, uint32_t minor, uint32_t build);

// Creates (and keeps for the life of the process) the owned mutex
// "sv_family_running_mutex.10". Another running instance is not looked for.
void createFamilyMutex();

// Everything WinMain does: start-up, the command-line scan and the mode's
// work; returns the process exit code.
uint32_t runProgram(HINSTANCE instance, const char* commandLine);
