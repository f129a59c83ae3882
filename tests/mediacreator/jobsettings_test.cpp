// The process-wide records: reset settings, the job event, progress
// messages to a real window on a thread of its own, the product short name
// and the extra-files list.
#include "mediacreator/jobsettings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

TEST(MediaSettings, FirstUseGivesResetSettings) {
  // No other test of this program touches the process-wide record first.
  const MediaSettings& settings = getMediaSettings();
  EXPECT_EQ(settings.mediaType, uint32_t(kMediaNone));
  EXPECT_EQ(settings.recorderIndex, -1);
  EXPECT_EQ(settings.optionFlags, 0u);
  EXPECT_EQ(settings.targetPath[0], 0);
  EXPECT_EQ(&getMediaSettings(), &settings);
}

void expectReset(const MediaSettings& settings) {
  EXPECT_EQ(settings.mediaType, 0u);
  EXPECT_EQ(settings.variant, 0u);
  EXPECT_EQ(std::string(settings.targetPath), "");
  EXPECT_EQ(settings.recorderIndex, -1);
  EXPECT_EQ(settings.optionFlags, 0u);
  EXPECT_EQ(std::string(settings.driverSkipList), "");
  EXPECT_EQ(settings.networkAdapter, 0u);
  EXPECT_EQ(settings.ipv4Address, 0u);
  EXPECT_EQ(settings.ipv4Mask, 0u);
  EXPECT_EQ(settings.ipv4Gateway, 0u);
  EXPECT_EQ(settings.agentAddress, 0u);
  EXPECT_EQ(settings.agentPort, 0u);
  EXPECT_EQ(std::string(settings.agentPassword), "");
}

TEST(MediaSettings, ResetClearsEveryField) {
  MediaSettings settings;
  memset(&settings, 0xAB, sizeof settings);
  settings.reset();
  expectReset(settings);
  // Nothing but the recorder index is left non-zero, down to the last
  // byte of every text field.
  MediaSettings zero;
  memset(&zero, 0, sizeof zero);
  zero.recorderIndex = -1;
  EXPECT_EQ(memcmp(&settings, &zero, sizeof settings), 0);
}

TEST(MediaTypeEntry, ConstructorResetsSettingsAndEmptiesTexts) {
  alignas(MediaTypeEntry) unsigned char storage[sizeof(MediaTypeEntry)];
  memset(storage, 0xCD, sizeof storage);
  MediaTypeEntry* entry = new (storage) MediaTypeEntry();
  expectReset(entry->settings);
  EXPECT_EQ(entry->displayName[0], 0);
  EXPECT_EQ(entry->description[0], 0);
  entry->~MediaTypeEntry();
}

TEST(JobState, EventExistsManualResetAndNotSignalled) {
  JobState& state = getJobState();
  ASSERT_NE(state.event, nullptr);
  EXPECT_EQ(&getJobState(), &state);
  EXPECT_EQ(state.cancelRequest, 0);
  EXPECT_EQ(state.resultTextId, 0u);
  EXPECT_EQ(state.win32Error, 0u);
  EXPECT_EQ(WaitForSingleObject(state.event, 0), DWORD(WAIT_TIMEOUT));

  // Manual reset: a wait does not consume the signal.
  ASSERT_TRUE(SetEvent(state.event));
  EXPECT_EQ(WaitForSingleObject(state.event, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(state.event, 0), DWORD(WAIT_OBJECT_0));
  ASSERT_TRUE(ResetEvent(state.event));
  EXPECT_EQ(WaitForSingleObject(state.event, 0), DWORD(WAIT_TIMEOUT));
}

// A window on a thread of its own that records every WM_COMMAND.
class ProgressWindowThread {
 public:
  // Waits until the thread has its window (or failed to make it). Wine starts
  // its desktop process for the first window of a process, which can take
  // long on a slow machine; the test's own time limit bounds the wait.
  ProgressWindowThread() {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &ProgressWindowThread::run, this, 0, nullptr);
    if (thread_) WaitForSingleObject(ready_, INFINITE);
  }
  // The thread uses this object until it ends, so it is waited for whole.
  ~ProgressWindowThread() {
    if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    CloseHandle(ready_);
  }

  HWND window() const { return window_; }
  DWORD threadId() const { return threadId_; }

  struct Command {
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
  };
  // Read only while no message can be in flight: the sends are synchronous.
  std::vector<Command> commands;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ProgressWindowThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_COMMAND && self) {
      self->commands.push_back({wParam, lParam, GetCurrentThreadId()});
      return 0;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  static DWORD WINAPI run(void* context) {
    auto* self = static_cast<ProgressWindowThread*>(context);
    self->threadId_ = GetCurrentThreadId();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SvProgressProbe";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "SvProgressProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window) SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(self));
    self->window_ = window;
    SetEvent(self->ready_);
    if (!window) return 1;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
  }

  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

// Leaves the process-wide values as it found them.
struct ProgressValuesGuard {
  HWND window = progressWindow;
  uint32_t mode = commandLineMode;
  ~ProgressValuesGuard() {
    progressWindow = window;
    commandLineMode = mode;
  }
};

TEST(NotifyProgress, SendsLowByteToTheWindowInWindowModes) {
  ProgressValuesGuard guard;
  ProgressWindowThread probe;
  ASSERT_NE(probe.window(), nullptr);
  progressWindow = probe.window();

  struct Case {
    uint32_t mode;
    uint32_t value;
    bool sent;
  };
  const Case cases[] = {
      {kModeWizard, 0, true},          {kModeWizard, 255, true},
      {kModeWizard, 300, true},        {kModeWizard, 0x1FF, true},
      {kModeMakeIsoWizard, 128, true}, {kModeMakeIsoHidden, 0, false},
      {kModeMakeIsoHidden, 255, false}, {kModeMakeEfiFolder, 0, false},
      {kModeMakeEfiFolder, 255, false}, {kModeMakeEfiFolder, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value);
    commandLineMode = c.mode;
    probe.commands.clear();
    notifyProgress(c.value);
    // The send has returned, so the window has handled it already.
    if (!c.sent) {
      EXPECT_TRUE(probe.commands.empty());
      continue;
    }
    ASSERT_EQ(probe.commands.size(), 1u);
    EXPECT_EQ(probe.commands[0].wParam, WPARAM(0x5392));
    EXPECT_EQ(LOWORD(probe.commands[0].wParam), kProgressCommandId);
    EXPECT_EQ(HIWORD(probe.commands[0].wParam), 0);
    EXPECT_EQ(probe.commands[0].lParam, LPARAM(c.value & 0xFF));
    EXPECT_EQ(probe.commands[0].thread, probe.threadId());
  }
  // 300 arrives as 44.
  commandLineMode = kModeWizard;
  probe.commands.clear();
  notifyProgress(300);
  ASSERT_EQ(probe.commands.size(), 1u);
  EXPECT_EQ(probe.commands[0].lParam, LPARAM(44));
}

TEST(NotifyProgress, NullWindowSendsNothing) {
  ProgressValuesGuard guard;
  ProgressWindowThread probe;
  ASSERT_NE(probe.window(), nullptr);
  progressWindow = nullptr;
  commandLineMode = kModeWizard;
  notifyProgress(7);
  notifyProgress(255);
  EXPECT_TRUE(probe.commands.empty());
}

TEST(ProductShortName, MadeOnceFromAppName) {
  // The only test of this program that asks for the short name.
  copyText(appName, "Solvira Emergency TUI", sizeof appName);
  const char* name = getProductShortName();
  EXPECT_STREQ(name, "Solvira Emergency");
  EXPECT_STREQ(appName, "Solvira Emergency TUI");  // the source stays whole
  copyText(appName, "Another Product GUI", sizeof appName);
  EXPECT_EQ(getProductShortName(), name);
  EXPECT_STREQ(getProductShortName(), "Solvira Emergency");
  appName[0] = 0;
}

TEST(ProductShortName, RemovesTheFirstBlankAnyUIGroup) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"Solvira Emergency TUI", "Solvira Emergency"},
      {"Solvira Emergency", "Solvira Emergency"},  // no group
      {"A TUI B GUI", "A B GUI"},                  // only the first group
      {"Name GUIde", "Namede"},                    // the group may sit inside a word
      {" xUI", ""},                                // exactly the group
      {" TUIrest", "rest"},                        // at the start
      {"Name  UI", "Name"},                        // the any byte may be a blank
      {"Name TU", "Name TU"},                      // cut short by the end
      {"TUI", "TUI"},                              // shorter than 4 bytes
      {" UI", " UI"},
      {"", ""},
      {"Name tui", "Name tui"},  // case counts
  };
  for (const Case& c : cases) {
    char out[256];
    memset(out, 'X', sizeof out);
    makeProductShortName(c.source, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << "source \"" << c.source << '"';
  }
}

TEST(ProductShortName, NullsAndShortCapacity) {
  char out[8] = "XXXXXXX";
  makeProductShortName(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  // The copy is cut first, so a group beyond the capacity is not seen.
  makeProductShortName("Solvira TUI", out, sizeof out);
  EXPECT_STREQ(out, "Solvira");
  makeProductShortName("Ab TUI Cd", out, sizeof out);
  EXPECT_STREQ(out, "Ab ");  // "Ab TUI " was cut from it
  makeProductShortName("A TUI", out, sizeof out);
  EXPECT_STREQ(out, "A");
  memset(out, 'X', sizeof out);
  makeProductShortName("Ab", out, 0);
  EXPECT_EQ(out[0], 'X');
  makeProductShortName("Ab", nullptr, 8);  // nothing to write to, and no crash
}

std::wstring repeated(wchar_t unit, size_t count) { return std::wstring(count, unit); }

TEST(ExtraFiles, AddRefusesTooLongTextsAndCopesWithNulls) {
  clearExtraFiles();
  CADynArray<ExtraFile>& files = getExtraFiles();
  EXPECT_EQ(&getExtraFiles(), &files);
  EXPECT_EQ(files.getCount(), 0u);

  const std::wstring longSource = L"C:\\" + repeated(L's', 300);
  const std::wstring exactSource = L"C:\\" + repeated(L's', 252);
  const std::wstring exactName = repeated(L'n', 255);
  // Neither a source nor a name is cut: one unit more than fits is refused.
  EXPECT_FALSE(addExtraFile(longSource.c_str(), exactName.c_str(), 1, 1));
  EXPECT_FALSE(addExtraFile(exactSource.c_str(), (exactName + L"n").c_str(), 1, 1));
  EXPECT_EQ(files.getCount(), 0u);
  ASSERT_TRUE(addExtraFile(exactSource.c_str(), exactName.c_str(), 0x123456789ull, 0x01DA000012345678ull));
  ASSERT_TRUE(addExtraFile(nullptr, L"\\name.txt", 5, 6));
  ASSERT_TRUE(addExtraFile(L"C:\\data\\a.bin", nullptr, 0, 0));
  ASSERT_EQ(files.getCount(), 3u);

  const ExtraFile& first = *files.at(0);
  EXPECT_EQ(std::wstring(first.sourcePath), exactSource);
  EXPECT_EQ(std::wstring(first.targetName), exactName);
  EXPECT_EQ(first.size, 0x123456789ull);
  EXPECT_EQ(first.modificationTime, 0x01DA000012345678ull);

  const ExtraFile& second = *files.at(1);
  EXPECT_EQ(std::wstring(second.sourcePath), L"");
  EXPECT_EQ(std::wstring(second.targetName), L"\\name.txt");
  EXPECT_EQ(second.size, 5u);
  EXPECT_EQ(second.modificationTime, 6u);

  const ExtraFile& third = *files.at(2);
  EXPECT_EQ(std::wstring(third.sourcePath), L"C:\\data\\a.bin");
  EXPECT_EQ(std::wstring(third.targetName), L"");

  clearExtraFiles();
  EXPECT_EQ(getExtraFiles().getCount(), 0u);
}

}  // namespace
