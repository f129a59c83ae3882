// The ready and progress pages in windows of this process, made from the
// program's own dialog templates with a stand-in for the property sheet:
// what the ready page asks of the user for floppies and removable disks,
// which removable targets it lets through, and how the progress page deals
// with a job that does not start in time. The program runs beside the small
// sample core image; the drives are image files behind scripted device
// calls. Message boxes need a display: this runs under a virtual X server.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/choosepages.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/runpages.h"
#include "mediacreator/startup.h"
#include "support/job_globals.h"
#include "support/message_box_watcher.h"
#include "support/scripted_devices.h"
#include "support/test_files.h"

namespace {

const uint32_t kFloppyBytes = 1474560;
const std::wstring kOutFolder = L"" SV_TESTDATA_DIR "/runpages";
const std::string kOutFolderA = SV_TESTDATA_DIR "/runpages";

std::wstring outPath(const std::wstring& name) { return kOutFolder + L"/" + name; }

std::string textOf(HWND window, int control) {
  char text[1024] = {};
  GetDlgItemTextA(window, control, text, sizeof text);
  return text;
}

// A string-table text with its arguments, formatted here from the table.
std::string formatted(int32_t id, const char* first, int number = -1) {
  char text[1024];
  if (number >= 0) {
    safeFormat(text, sizeof text, getResourceString(id), number, first);
  } else {
    safeFormat(text, sizeof text, getResourceString(id), first);
  }
  return text;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The property sheet as the pages see it: their parent, which is told to
// move to another page. The page it was told, and when.
struct SheetRecord {
  LPARAM lastButtons = -1;  // the wizard buttons last offered
  LPARAM movedTo = 0;
  DWORD movedAt = 0;
  bool jobRunningAtMove = false;
};
SheetRecord* sheetRecord = nullptr;

LRESULT CALLBACK sheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PSM_SETWIZBUTTONS && sheetRecord) sheetRecord->lastButtons = lParam;
  if (message == PSM_SETCURSELID && sheetRecord && !sheetRecord->movedTo) {
    sheetRecord->movedTo = lParam;
    sheetRecord->movedAt = GetTickCount();
    // The job's event stays set while a job runs.
    sheetRecord->jobRunningAtMove = WaitForSingleObject(getJobState().event, 0) == WAIT_OBJECT_0;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class RunPagesWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerTextProvider(stringTableTextProvider);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA sheetClass = {};
    sheetClass.lpfnWndProc = &sheetProc;
    sheetClass.hInstance = GetModuleHandleA(nullptr);
    sheetClass.lpszClassName = "SvTestSheet";
    RegisterClassA(&sheetClass);
    ASSERT_TRUE(makeDirectories(kOutFolder));
  }

  void SetUp() override {
    resetJobGlobals(kModeWizard);
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    sheet_ = CreateWindowA("SvTestSheet", "sheet", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(sheet_, nullptr);
    sheetRecord = &record_;
  }
  void TearDown() override {
    for (HWND page : pages_) DestroyWindow(page);
    DestroyWindow(sheet_);
    sheetRecord = nullptr;
    progressWindow = nullptr;
    getJobState().cancelRequest = 0;
  }

  void setTarget(uint32_t mediaType, const char* target) {
    MediaSettings& settings = getMediaSettings();
    settings.reset();
    settings.mediaType = mediaType;
    copyText(settings.targetPath, target, sizeof settings.targetPath);
  }

  HWND page(int templateId, DLGPROC procedure) {
    HWND made = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId), sheet_,
                                   procedure, 0);
    EXPECT_NE(made, nullptr) << templateId << ": " << GetLastError();
    if (made) pages_.push_back(made);
    return made;
  }

  // What the sheet sends a page, and the page's answer.
  LRESULT notify(HWND target, int code) {
    NMHDR header = {};
    header.hwndFrom = sheet_;
    header.code = UINT(code);
    SetWindowLongPtrA(target, DWLP_MSGRESULT, 0x7777);
    SendMessageA(target, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    return GetWindowLongPtrA(target, DWLP_MSGRESULT);
  }

  // Runs this thread's messages until done or the time is up.
  template <class F>
  bool pumpUntil(F done, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > milliseconds) return false;
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      Sleep(20);
    }
    return true;
  }

  HWND sheet_ = nullptr;
  SheetRecord record_;
  std::vector<HWND> pages_;
};

// The sample core's root loader is SYSLINUX 6, which the floppy image's
// classic layout cannot carry: the ready page says the floppy image cannot
// be built instead of asking for no disks, offers Cancel alone and refuses
// Next; nothing is written to the drive.
TEST_F(RunPagesWindowTest, FloppiesThatCannotBePlanned) {
  ScriptedDevices devices;
  const std::wstring disk = outPath(L"floppy1.img");
  ASSERT_TRUE(writeTestFile(disk, std::string(kFloppyBytes, '\xEE'), 0));
  ScriptedDrive& drive = devices.add(floppyDrive(L'S', disk));
  setTarget(kMediaFloppies, "S:");

  HWND ready = page(kPageReady, &readyPageProc);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(notify(ready, PSN_SETACTIVE), 0);
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(textOf(ready, 1042), std::string(getResourceString(23)));
  EXPECT_EQ(record_.lastButtons, 0);
  EXPECT_EQ(notify(ready, PSN_WIZNEXT), -1);
  EXPECT_EQ(drive.opens, 0);
  EXPECT_EQ(readTestFile(kOutFolderA + "/floppy1.img"), std::string(kFloppyBytes, '\xEE'));

  // The next medium chosen is judged afresh.
  ScriptedDrive& usb = devices.add(floppyDrive(L'T', disk));
  (void)usb;
  setTarget(kMediaRemovable, "T:\\");
  EXPECT_EQ(notify(ready, PSN_SETACTIVE), 0);
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(record_.lastButtons, PSWIZB_NEXT);
  EXPECT_EQ(textOf(ready, 1042), formatted(50, "T:\\"));
  EXPECT_EQ(notify(ready, PSN_WIZNEXT), 0);
}

// The ready page names the removable target and lets Next through only to a
// disk the program can have to itself (and, for a FAT image, one that holds
// a FAT file system); a refused disk is named in a message box and the page
// stays.
TEST_F(RunPagesWindowTest, RemovableTargetIsCheckedBeforeNext) {
  const std::wstring fat = L"" SV_TESTDATA_DIR "/runpages-fat.img";
  const std::wstring blank = outPath(L"blank.img");
  ASSERT_TRUE(writeTestFile(blank, std::string(kFloppyBytes, '\0'), 0));
  ASSERT_TRUE(exists(std::string(SV_TESTDATA_DIR) + "/runpages-fat.img"))
      << "the host step makes the FAT image";
  struct Case {
    const char* what;
    uint32_t mediaType;
    const std::wstring* image;  // null: no such drive
    bool lockSucceeds;
    bool accepted;
  };
  const Case cases[] = {
      {"removable disk of our own", kMediaRemovable, &fat, true, true},
      {"removable disk with no file system yet", kMediaRemovable, &blank, true, true},
      {"removable disk in use", kMediaRemovable, &fat, false, false},
      {"removable disk that is not there", kMediaRemovable, nullptr, true, false},
      {"FAT image onto a FAT disk", kMediaFatImage, &fat, true, true},
      {"FAT image onto a disk without FAT", kMediaFatImage, &blank, true, false},
      {"FAT image onto a disk in use", kMediaFatImage, &fat, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevices devices;
    if (c.image) {
      ScriptedDrive drive = floppyDrive(L'S', *c.image);
      drive.lockSucceeds = c.lockSucceeds;
      devices.add(drive);
    }
    setTarget(c.mediaType, "S:\\");
    HWND ready = page(kPageReady, &readyPageProc);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(notify(ready, PSN_SETACTIVE), 0);
    EXPECT_EQ(textOf(ready, 1042), formatted(50, "S:\\"));
    std::vector<std::string> boxes;
    LRESULT next;
    {
      MessageBoxWatcher watcher(IDOK, [](const std::string&) {});
      next = notify(ready, PSN_WIZNEXT);
      boxes = watcher.texts();
    }
    EXPECT_EQ(next, c.accepted ? 0 : -1);
    if (c.accepted) {
      EXPECT_TRUE(boxes.empty());
    } else {
      std::string refusal = formatted(64, "S:\\");
      // A message box shows its line break as a blank.
      for (char& ch : refusal) {
        if (ch == '\r' || ch == '\n') ch = ' ';
      }
      std::vector<std::string> shown;
      for (std::string box : boxes) {
        for (char& ch : box) {
          if (ch == '\r' || ch == '\n') ch = ' ';
        }
        shown.push_back(box);
      }
      EXPECT_EQ(shown, std::vector<std::string>{refusal});
    }
  }
}

// The loader lock, held by a thread of its own for a while: a thread made
// meanwhile cannot begin before it is released.
struct LoaderLockHold {
  explicit LoaderLockHold(DWORD milliseconds) {
    using Lock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using Unlock = LONG(NTAPI*)(ULONG, ULONG_PTR);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    Lock lock = reinterpret_cast<Lock>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    Unlock unlock = reinterpret_cast<Unlock>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    if (!lock || !unlock) return;
    holder = std::thread([this, lock, unlock, milliseconds] {
      ULONG_PTR cookie = 0;
      held = lock(0, nullptr, &cookie) == 0;
      taken = true;
      Sleep(milliseconds);
      if (held) unlock(0, cookie);
    });
    while (!taken) Sleep(5);
  }
  ~LoaderLockHold() {
    if (holder.joinable()) holder.join();
  }
  std::thread holder;
  std::atomic<bool> taken{false};
  std::atomic<bool> held{false};
};

// A job that does not say it runs within the time limit is asked to stop,
// and the page moves on to the result only once its thread has ended; the
// result page then reports the thread error, the image is not left behind,
// and that is what "makeiso:" ends with. A job that starts in time runs to
// its image.
TEST_F(RunPagesWindowTest, JobThatDoesNotStartInTime) {
  struct Case {
    const char* what;
    DWORD lockMs;  // 0: no hold
    uint32_t result;
    bool imageLeft;
  };
  const Case cases[] = {
      {"job held past the limit", kJobStartLimitMs + 3000, 12, false},
      {"job started at once", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record_ = SheetRecord();
    const std::string iso = kOutFolderA + "/start-" + std::to_string(c.lockMs) + ".iso";
    DeleteFileA(iso.c_str());
    setTarget(kMediaIsoFile, iso.c_str());
    resetJobGlobals(kModeMakeIsoWizard);
    HWND progress = page(kPageProgress, &progressPageProc);
    HWND finish = page(kPageFinish, &finishPageProc);
    ASSERT_TRUE(progress && finish);

    DWORD started = 0, answered = 0;
    {
      LoaderLockHold hold(c.lockMs);
      if (c.lockMs) {
        ASSERT_TRUE(hold.held) << "the loader lock could not be taken";
      }
      started = GetTickCount();
      notify(progress, PSN_SETACTIVE);
      answered = GetTickCount();
      if (c.lockMs) {
        // The page gave up waiting at its limit, while the job was still held.
        EXPECT_GE(answered - started, kJobStartLimitMs - 100);
        EXPECT_LT(answered - started, c.lockMs);
        EXPECT_EQ(record_.movedTo, 0);
      }
      ASSERT_TRUE(pumpUntil([&] { return record_.movedTo != 0; }, 120000))
          << "the progress page never moved on";
    }
    EXPECT_EQ(record_.movedTo, LPARAM(kPageFinish));
    EXPECT_FALSE(record_.jobRunningAtMove);
    if (c.lockMs) {
      EXPECT_GE(record_.movedAt - started, c.lockMs - 100);
    }
    // Nothing of the job is still writing the image.
    Sleep(500);
    EXPECT_EQ(exists(iso), c.imageLeft);

    EXPECT_EQ(notify(finish, PSN_SETACTIVE), 0);
    EXPECT_EQ(getJobState().resultTextId, c.result);
    EXPECT_EQ(textOf(finish, 1019),
              std::string(getResourceString(int32_t(c.result ? c.result : 26))));
    DeleteFileA(iso.c_str());
  }
}

}  // namespace
