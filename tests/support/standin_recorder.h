// Test helper: a folder that holds the stand-in recorder as cdrecord.exe (and
// as growisofs.exe when asked), the scenario it plays, and what it leaves
// beside itself: the command lines it got (commands.log) and the bytes it
// was sent to burn (burned.iso).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/scratch_folder.h"

class StandInRecorder {
 public:
  // standIn: the built program's Windows path (8-bit, as the build gives it).
  StandInRecorder(const std::wstring& folder, const char* standIn, bool withSecondTool)
      : folder_(folder) {
    CreateDirectoryW(folder_.c_str(), nullptr);
    std::wstring program;
    for (const char* at = standIn; *at; ++at) program += wchar_t(static_cast<unsigned char>(*at));
    ready_ = CopyFileW(program.c_str(), (folder_ + L"\\cdrecord.exe").c_str(), FALSE) &&
             (!withSecondTool ||
              CopyFileW(program.c_str(), (folder_ + L"\\growisofs.exe").c_str(), FALSE));
  }

  bool ready() const { return ready_; }
  const std::wstring& folder() const { return folder_; }

  // Plays scenario from now on, with no command line and no burned bytes yet.
  bool play(const char* scenario) {
    forget();
    return writeFileW(folder_ + L"\\scenario.txt", std::string(scenario) + "\n");
  }
  // Drops the command lines and burned bytes seen so far.
  void forget() {
    DeleteFileW((folder_ + L"\\commands.log").c_str());
    DeleteFileW((folder_ + L"\\burned.iso").c_str());
  }

  // The command lines since the scenario was set, one per entry.
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    const std::string log = readFileW(folder_ + L"\\commands.log");
    if (log == "<missing>") return lines;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(log.substr(start, end - start));
    return lines;
  }

  std::string burned() const { return readFileW(folder_ + L"\\burned.iso"); }
  std::wstring burnedPath() const { return folder_ + L"\\burned.iso"; }

 private:
  std::wstring folder_;
  bool ready_ = false;
};
