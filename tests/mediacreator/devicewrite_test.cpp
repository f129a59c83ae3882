// Writing a composed list to a sector device: the floppy set, one 1.44 MB
// disk after another with a prompt for every disk after the first, and a
// FAT32 file system over a whole device. The drives are image files behind
// scripted device calls; the disks and devices are judged on the host side
// (fsck.fat, mtools) from the files this program leaves in its folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/startup.h"
#include "support/job_globals.h"
#include "support/message_box_watcher.h"
#include "support/scripted_devices.h"
#include "support/test_files.h"

namespace {

// 1,474,560 bytes are 2,880 sectors of 512, or 160 tracks of 18 sectors (9,216 bytes each). The
// progress test counts in those tracks, so this size and its 9216 must change together.
const uint32_t kFloppyBytes = 1474560;
// The empty wide literal in front makes the whole joined literal wide, which works only while
// SV_TESTDATA_DIR is itself a string literal.
const std::wstring kOutFolder = L"" SV_TESTDATA_DIR "/devicewrite";

std::wstring outPath(const std::wstring& name) { return kOutFolder + L"/" + name; }

// Reads until a call fails or delivers no bytes. A file that cannot be opened gives an empty
// string, so callers that search for changed bytes or compare a prefix should also check the size
// where an empty result could pass.
std::string readAll(const std::wstring& path) {
  std::string bytes;
  // Sharing for both reading and writing lets the image be read even while another handle to it is
  // open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// A medium of size bytes, every byte fill, so that untouched parts show.
bool makeMedium(const std::wstring& path, uint64_t size, char fill) {
  if (!makeDirectories(kOutFolder)) return false;
  // CREATE_ALWAYS drops the content of an earlier run or an earlier case, so each medium starts
  // from the fill alone.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (fill != 0) {
    const std::string chunk(65536, fill);
    for (uint64_t at = 0; at < size && ok; at += chunk.size()) {
      // The last chunk is cut to what remains. A floppy of 1,474,560 bytes takes 22 chunks of
      // 65,536 and one of 32,768; a 512-byte medium takes a single short one.
      const DWORD n = DWORD(size - at < chunk.size() ? size - at : chunk.size());
      DWORD written = 0;
      ok = WriteFile(file, chunk.data(), n, &written, nullptr) && written == n;
    }
  } else {
    // A zero fill only moves the end of the file instead of writing each byte, which keeps the 80
    // MB FAT device cheap to make.
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }
  CloseHandle(file);
  return ok;
}

// The job takes its target and mode from globals and reports its outcome through getJobState(), so
// the fixture resets them around each test. A test that runs several jobs must clear resultTextId
// and win32Error itself, since SetUp runs only once per test.
class DeviceWriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTextProvider(stringTableTextProvider); }

  void SetUp() override {
    resetJobGlobals(kModeMakeIsoHidden);
  }
  // Undoes what the progress test leaves behind: the cancel request raised by its window
  // procedure, the handle of a window it has already destroyed, and the wizard mode.
  void TearDown() override {
    getJobState().cancelRequest = 0;
    progressWindow = nullptr;
    commandLineMode = kModeMakeIsoHidden;
  }

  void setTarget(uint32_t mediaType, const char* target) {
    MediaSettings& settings = getMediaSettings();
    // The reset comes first, so nothing from an earlier target in the same test survives; the two
    // values set afterwards would be lost if the order were turned round.
    settings.reset();
    settings.mediaType = mediaType;
    copyText(settings.targetPath, target, sizeof settings.targetPath);
  }

  // Files below name.src, added to the job's list under their paths.
  void addFiles(MediaComposition& job, const std::wstring& name,
                const std::vector<std::pair<std::wstring, size_t>>& files) {
    // The seed grows with each file, so two files do not share one pattern and mixed-up contents
    // can be told apart.
    unsigned seed = 1;
    for (const auto& file : files) {
      const std::wstring source = outPath(name + L".src/" + file.first);
      // A failed ASSERT here leaves only this helper, not the calling test, which then goes on
      // with a shorter list.
      ASSERT_TRUE(writeTestFile(source, patternBytes(file.second, seed++), 0));
      ASSERT_TRUE(job.finalList.append(MediaComponent(source.c_str(), file.first.c_str(),
                                                      uint32_t(file.second), 0)));
    }
  }

  // Pieces of the given sizes in place of a built floppy image.
  void addPieces(MediaComposition& job, const std::vector<uint32_t>& sizes) {
    unsigned seed = 40;
    for (uint32_t size : sizes) {
      const std::string bytes = patternBytes(size, seed++);
      ComponentBuffer piece;
      piece.clear();
      piece.data = static_cast<uint8_t*>(malloc(size));
      ASSERT_NE(piece.data, nullptr);
      memcpy(piece.data, bytes.data(), size);
      piece.size = piece.capacity = size;
      // The copy is taken before keepBuffer receives the struct, so the list gets the pointer and
      // size whatever keepBuffer does to its argument. Both describe the same allocation; it must
      // not be freed here or once per list.
      ComponentBuffer kept = piece;
      ASSERT_TRUE(job.keepBuffer(piece));
      ASSERT_TRUE(job.floppyPieces.append(kept));
    }
  }

  std::string pieceBytes(MediaComposition& job, uint32_t index) {
    // The index must lie below getCount(), because the pointer is used without a null check.
    const ComponentBuffer* piece = job.floppyPieces.at(index);
    return std::string(reinterpret_cast<const char*>(piece->data), piece->size);
  }

  // Nothing is returned: the outcome of the job is read from resultTextId and win32Error in
  // getJobState(), and from the image files.
  void write(MediaComposition& job) {
    MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
    writeStartupMedia(job, request);
  }

  // Two blank 1.44 MB media (every byte 0xEE) and the target drive S
  // holding the first.
  ScriptedDrive& twoFloppies(ScriptedDevices& devices, const std::wstring& first,
                             const std::wstring& second) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The reference returned belongs to devices, which must outlive it.
    EXPECT_TRUE(makeMedium(first, kFloppyBytes, '\xEE'));
    EXPECT_TRUE(makeMedium(second, kFloppyBytes, '\xEE'));
    setTarget(kMediaFloppies, "S:");
    return devices.add(floppyDrive(L'S', first));
  }
};

// Message boxes need a display: these run under a virtual X server of their own.
TEST_F(DeviceWriteTest, ComposedListOverTwoFloppies) {
  ScriptedDevices devices;
  const std::wstring disk1 = outPath(L"disk1.img"), disk2 = outPath(L"disk2.img");
  ScriptedDrive& drive = twoFloppies(devices, disk1, disk2);

  MediaComposition job;
  job.mediumKind = kMediaFloppies;
  addFiles(job, L"floppies",
           {{L"boot/kernel.bin", 900000}, {L"boot/initrd.img", 700000}, {L"readme.txt", 1234},
            {L"deep/er/folder/notes.txt", 77}});
  ASSERT_TRUE(buildFloppyImage(job));
  // The rest of the composition would have set the job's result by now.
  getJobState().resultTextId = 0;
  // The four files hold 1,601,311 bytes, more than one disk and well below two, so two pieces are
  // due. This is an ASSERT because the pieces are dereferenced below.
  ASSERT_EQ(job.floppyPieces.getCount(), 2u);
  EXPECT_EQ(job.floppyPieces.at(0)->size, kFloppyBytes);

  {
    // Pointing the drive at the second image while the prompt is up plays the part of the user
    // changing the disk. Without it the second piece would land on the first image.
    MessageBoxWatcher watcher(IDOK, [&](const std::string&) { drive.imagePath = disk2; });
    write(job);
    EXPECT_EQ(watcher.texts(),
              std::vector<std::string>{"Please insert formatted diskette #2 into drive S:"});
  }
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  EXPECT_EQ(drive.opens, 2);
  // Every open for writing locked the drive, and each lock was released.
  EXPECT_EQ(drive.locks, 2);
  EXPECT_EQ(drive.unlocks, 2);

  const std::string first = readAll(disk1), second = readAll(disk2);
  ASSERT_EQ(first.size(), kFloppyBytes);
  ASSERT_EQ(second.size(), kFloppyBytes);
  EXPECT_TRUE(first == pieceBytes(job, 0));
  const std::string piece2 = pieceBytes(job, 1);
  EXPECT_TRUE(second.compare(0, piece2.size(), piece2) == 0);
  // The rest of the second disk must keep its fill: the writer stops at the end of the piece and
  // does not clear what follows.
  EXPECT_EQ(second.find_first_not_of('\xEE', piece2.size()), std::string::npos);

  // The disks joined back give one FAT volume, for the host side to judge.
  ASSERT_TRUE(writeTestFile(outPath(L"floppies.img"), first + piece2, 0));
  ASSERT_TRUE(writeTestFile(outPath(L"manifest-floppies.txt"),
                            "image\tfloppies\t16\t18\t2\t0\t0\tZBootFloppy\tmcopy\n", 0));
}

// The smallest overflow: a second piece of a single byte must still bring up one prompt and reach
// the second disk.
TEST_F(DeviceWriteTest, OneByteOverOneDiskAsksForASecond) {
  ScriptedDevices devices;
  const std::wstring disk1 = outPath(L"over1.img"), disk2 = outPath(L"over2.img");
  ScriptedDrive& drive = twoFloppies(devices, disk1, disk2);
  MediaComposition job;
  job.mediumKind = kMediaFloppies;
  addPieces(job, {kFloppyBytes, 1});
  {
    MessageBoxWatcher watcher(IDOK, [&](const std::string&) { drive.imagePath = disk2; });
    write(job);
    EXPECT_EQ(watcher.texts().size(), 1u);
  }
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  EXPECT_TRUE(readAll(disk1) == pieceBytes(job, 0));
  const std::string second = readAll(disk2);
  ASSERT_EQ(second.size(), kFloppyBytes);
  EXPECT_EQ(second[0], pieceBytes(job, 1)[0]);
  // The search starts at offset 1, inside the sector that holds the piece's only byte, so padding
  // that sector with zeros would fail here as well.
  EXPECT_EQ(second.find_first_not_of('\xEE', 1), std::string::npos);
}

TEST_F(DeviceWriteTest, CancelAtThePromptLeavesTheSecondDisk) {
  ScriptedDevices devices;
  const std::wstring disk1 = outPath(L"cancel1.img"), disk2 = outPath(L"cancel2.img");
  ScriptedDrive& drive = twoFloppies(devices, disk1, disk2);
  MediaComposition job;
  job.mediumKind = kMediaFloppies;
  // Three pieces would need two prompts. Exactly one is expected, which shows that the cancel ends
  // the whole job and does not just skip a disk.
  addPieces(job, {kFloppyBytes, 5000, 5000});
  {
    // The disk is changed although the answer is cancel, so a write that went ahead regardless
    // would show up in the second image.
    MessageBoxWatcher watcher(IDCANCEL, [&](const std::string&) { drive.imagePath = disk2; });
    write(job);
    EXPECT_EQ(watcher.texts().size(), 1u);
  }
  EXPECT_EQ(getJobState().resultTextId, 10u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  EXPECT_EQ(drive.opens, 1);
  EXPECT_EQ(readAll(disk2), std::string(kFloppyBytes, '\xEE'));
}

// Without a display and without windows from here on: a message box would
// end at once.
TEST_F(DeviceWriteTest, ExactlyOneDiskAsksNothing) {
  ScriptedDevices devices;
  const std::wstring disk = outPath(L"exact.img");
  ASSERT_TRUE(makeMedium(disk, kFloppyBytes, '\xEE'));
  ScriptedDrive& drive = devices.add(floppyDrive(L'S', disk));
  // The lower-case letter is deliberate input: the drive is registered as S and must still be
  // found, which the open count below confirms.
  setTarget(kMediaFloppies, "s:");
  MediaComposition job;
  job.mediumKind = kMediaFloppies;
  addPieces(job, {kFloppyBytes});
  write(job);
  // Without a display a prompt would end at once as a cancel (result 10).
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  EXPECT_EQ(drive.opens, 1);
  EXPECT_TRUE(readAll(disk) == pieceBytes(job, 0));
}

// Each case sets the reported length and the sectors per track, and expects the job to refuse the
// medium with error 1785 and result 14 before a byte is written.
TEST_F(DeviceWriteTest, MediumThatIsNotOnePointFourFourMegabytes) {
  struct Case {
    const char* what;
    uint64_t length;
    uint32_t sectorsPerTrack;
  } cases[] = {
      {"720 KB disk", 737280, 9},
      {"2.88 MB disk", 2949120, 36},
      {"one sector more", kFloppyBytes + 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevices devices;
    const std::wstring disk = outPath(L"wrong.img");
    ASSERT_TRUE(makeMedium(disk, c.length, '\xEE'));
    ScriptedDrive drive = floppyDrive(L'S', disk);
    drive.lengthBytes = c.length;
    drive.geometry.SectorsPerTrack = c.sectorsPerTrack;
    // With zero sectors per track the cylinder count is zeroed too, so the geometry describes no
    // capacity and the length, 1,475,072 bytes, is the only usable measure of this medium.
    if (c.sectorsPerTrack == 0) drive.geometry.Cylinders.QuadPart = 0;
    devices.add(drive);
    setTarget(kMediaFloppies, "S:");
    // Every case expects the same two values, so without clearing them the first case's failure
    // would make the later ones pass.
    getJobState().resultTextId = 0;
    getJobState().win32Error = 0;
    MediaComposition job;
    job.mediumKind = kMediaFloppies;
    addPieces(job, {kFloppyBytes});
    write(job);
    EXPECT_EQ(getJobState().win32Error, 1785u);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_EQ(readAll(disk).find_first_not_of('\xEE'), std::string::npos);
  }
}

TEST_F(DeviceWriteTest, DriveThatCannotBeOpenedOrLocked) {
  {
    // No such drive: the open's own reason.
    ScriptedDevices devices;
    setTarget(kMediaFloppies, "W:");
    MediaComposition job;
    job.mediumKind = kMediaFloppies;
    addPieces(job, {1000});
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_NE(getJobState().win32Error, 0u);
    // The exact code is left open; it only has to be a real one, neither zero nor all ones. A
    // drive that opens but cannot be locked reports 1785 instead.
    EXPECT_NE(getJobState().win32Error, 0xFFFFFFFFu);
  }
  {
    // Another program holds the volume: nothing is written.
    ScriptedDevices devices;
    const std::wstring disk = outPath(L"held.img");
    ASSERT_TRUE(makeMedium(disk, kFloppyBytes, '\xEE'));
    ScriptedDrive held = floppyDrive(L'S', disk);
    held.lockSucceeds = false;
    ScriptedDrive& drive = devices.add(held);
    setTarget(kMediaFloppies, "S:");
    getJobState().resultTextId = 0;
    getJobState().win32Error = 0;
    MediaComposition job;
    job.mediumKind = kMediaFloppies;
    addPieces(job, {kFloppyBytes});
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_EQ(getJobState().win32Error, 1785u);
    // The count includes failed attempts, so more than one means that locking was retried. No
    // attempt succeeded, hence there is nothing to unlock.
    EXPECT_GT(drive.locks, 1);
    EXPECT_EQ(drive.unlocks, 0);
    EXPECT_EQ(readAll(disk).find_first_not_of('\xEE'), std::string::npos);
  }
}

// A window that takes the progress messages and asks for a cancel once the
// job has sent as many as the test allows.
struct ProgressCatcher {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_COMMAND && LOWORD(w) == kProgressCommandId) {
      values.push_back(uint32_t(l));
      // The value is stored before the count is compared, so a limit of 3 raises the request
      // during the third message.
      if (values.size() >= cancelAfter) getJobState().cancelRequest = 1;
      return 0;
    }
    return DefWindowProcA(window, message, w, l);
  }
  // Static because a window procedure is a plain function without an object; a test must clear the
  // list before each job.
  static std::vector<uint32_t> values;
  static size_t cancelAfter;
};
std::vector<uint32_t> ProgressCatcher::values;
// Zero would ask for a cancel at the very first message, so a test has to set its own limit before
// it starts a job.
size_t ProgressCatcher::cancelAfter = 0;

HWND makeProgressWindow() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &ProgressCatcher::procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "DeviceWriteProgress";
  RegisterClassA(&windowClass);
  // A message-only parent gives a window that receives messages but is never shown.
  return CreateWindowA("DeviceWriteProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                       GetModuleHandleA(nullptr), nullptr);
}

TEST_F(DeviceWriteTest, ProgressAndACancelDuringAFloppy) {
  ScriptedDevices devices;
  const std::wstring disk = outPath(L"progress.img");
  ASSERT_TRUE(makeMedium(disk, kFloppyBytes, '\xEE'));
  ScriptedDrive& drive = devices.add(floppyDrive(L'S', disk));
  setTarget(kMediaFloppies, "S:");
  commandLineMode = kModeWizard;
  progressWindow = makeProgressWindow();
  ASSERT_NE(progressWindow, nullptr);

  // One whole disk: 160 track writes, one progress message before each.
  {
    ProgressCatcher::values.clear();
    // The limit lies above the 160 messages expected, so this first job runs to its end.
    ProgressCatcher::cancelAfter = 1000;
    MediaComposition job;
    job.mediumKind = kMediaFloppies;
    addPieces(job, {kFloppyBytes});
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 0u);
    ASSERT_EQ(ProgressCatcher::values.size(), 160u);
    for (size_t i = 0; i < ProgressCatcher::values.size(); ++i) {
      // Progress is the share already written, scaled to 256. Message 0 carries 0, message 5
      // carries 8, and message 159 carries 254, so the mask does not alter a value here.
      EXPECT_EQ(ProgressCatcher::values[i], uint32_t(i * 9216ull * 256 / kFloppyBytes) & 0xFF);
    }
  }
  // A cancel asked for with the third progress message: that track is still
  // written, the next is not, and no second disk
  // is asked for (no display: a prompt would end the job as a cancel too,
  // so the open count tells).
  {
    // The first job filled this image, so it is made anew; otherwise the check for untouched bytes
    // after the third track would find old data. The open count is reset for the same reason.
    ASSERT_TRUE(makeMedium(disk, kFloppyBytes, '\xEE'));
    drive.opens = 0;
    ProgressCatcher::values.clear();
    ProgressCatcher::cancelAfter = 3;
    getJobState().resultTextId = 0;
    MediaComposition job;
    job.mediumKind = kMediaFloppies;
    addPieces(job, {kFloppyBytes, kFloppyBytes, 100});
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 10u);
    EXPECT_EQ(getJobState().win32Error, 0u);
    EXPECT_EQ(drive.opens, 1);
    EXPECT_EQ(ProgressCatcher::values.size(), 3u);
    const std::string written = readAll(disk);
    // Three tracks are 27,648 bytes: up to there the disk equals the first piece, and from there
    // on it still holds the fill.
    EXPECT_TRUE(written.compare(0, 3 * 9216, pieceBytes(job, 0), 0, 3 * 9216) == 0);
    EXPECT_EQ(written.find_first_not_of('\xEE', 3 * 9216), std::string::npos);
  }
  DestroyWindow(progressWindow);
}

// Only the job's result is checked here. The file system itself is left in fatdevice.img, with a
// manifest line beside it for the host-side tools.
TEST_F(DeviceWriteTest, FatFileSystemOverAWholeDevice) {
  ScriptedDevices devices;
  const std::wstring device = outPath(L"fatdevice.img");
  const uint64_t size = 80ull << 20;
  ASSERT_TRUE(makeMedium(device, size, 0));
  ScriptedDrive drive;
  drive.letter = L'T';
  drive.imagePath = device;
  drive.driveType = DRIVE_REMOVABLE;
  drive.lengthBytes = size;
  devices.add(drive);
  setTarget(kMediaFatImage, "T:");
  MediaComposition job;
  job.mediumKind = kMediaFatImage;
  addFiles(job, L"fatdevice",
           {{L"EFI/BOOT/BOOTX64.EFI", 150000}, {L"boot/vmlinuz", 3000000},
            {L"boot/initrd.gz", 1500001}, {L"syslinux.cfg", 300}});
  write(job);
  EXPECT_EQ(getJobState().resultTextId, 0u);
  EXPECT_EQ(getJobState().win32Error, 0u);
  ASSERT_TRUE(writeTestFile(outPath(L"manifest-fatdevice.txt"),
                            "image\tfatdevice\t32\t63\t255\t0\t0\tZBOOTVOL\tmcopy\n", 0));
}

TEST_F(DeviceWriteTest, FatDeviceTooSmallOrMissing) {
  {
    ScriptedDevices devices;
    const std::wstring device = outPath(L"tiny.img");
    // A single sector leaves no room for a FAT32 file system; the job must fail and leave all 512
    // bytes as they were.
    ASSERT_TRUE(makeMedium(device, 512, '\xEE'));
    ScriptedDrive drive;
    drive.letter = L'T';
    drive.imagePath = device;
    drive.lengthBytes = 512;
    devices.add(drive);
    setTarget(kMediaFatImage, "T:");
    MediaComposition job;
    job.mediumKind = kMediaFatImage;
    addFiles(job, L"tiny", {{L"a.txt", 10}});
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_EQ(getJobState().win32Error, 1785u);
    EXPECT_EQ(readAll(device), std::string(512, '\xEE'));
  }
  {
    ScriptedDevices devices;
    setTarget(kMediaFatImage, "W:");
    // The failure above left result 14 behind, the same value expected here, so both fields are
    // cleared first.
    getJobState().resultTextId = 0;
    getJobState().win32Error = 0;
    MediaComposition job;
    job.mediumKind = kMediaFatImage;
    write(job);
    EXPECT_EQ(getJobState().resultTextId, 14u);
    EXPECT_NE(getJobState().win32Error, 0u);
    EXPECT_NE(getJobState().win32Error, 0xFFFFFFFFu);
  }
}

}  // namespace
