// The pieces of the medium-choosing pages that work without a window: the
// driver skip list, the option flags of the troubleshooting page, the
// recorder program written out and removed, and the media list.
#include "mediacreator/choosepages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "base/restext.h"
#include "mediacreator/startup.h"
#include "platform/devicecalls.h"
#include "platform/paths.h"
#include "platform/scratch_folder.h"
#include "support/scripted_devices.h"

namespace {

TEST(SkipListTest, SeparatorsCollapse) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {" a, ,b  c,", "a,b,c,"},
      {"", ""},
      {",,, ", ""},
      {"usb", "usb"},
      {"  lead", "lead"},
      {"trail \t", "trail,"},
      {"a\tb\r\nc", "a,b,c"},
      {"ab,,cd", "ab,cd"},
      // Bytes from 0x80 up separate names too.
      {"\x80x\xffy\xa0", "x,y,"},
      {"!~", "!~"},
  };
  for (const Case& c : cases) {
    char list[64];
    strcpy(list, c.typed);
    normaliseSkipList(list);
    EXPECT_STREQ(list, c.stored) << '"' << c.typed << '"';
  }
  normaliseSkipList(nullptr);
}

TEST(SkipListTest, FullBufferStaysTerminated) {
  std::string typed;
  for (int i = 0; i < 170; ++i) typed += "a  ";
  char list[512];
  strcpy(list, typed.c_str());
  normaliseSkipList(list);
  std::string expected;
  for (int i = 0; i < 170; ++i) expected += "a,";
  EXPECT_EQ(std::string(list), expected);
}

TEST(TroubleshootingTest, OptionFlags) {
  struct Case {
    uint32_t checked, pci, raid, flags;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0x100, 0, 0, 0x100},
      {0, 3, 0, 0x3},
      {0, 0, 3, 0x30},
      {0x40000000, 2, 1, 0x40000012},
      // Out-of-range indexes keep to their bits.
      {0, 0x1F, 0x7, 0x3F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(composeOptionFlags(c.checked, c.pci, c.raid), c.flags)
        << c.checked << " " << c.pci << " " << c.raid;
  }
}

TEST(TroubleshootingTest, EveryBoxHasItsOwnControlAndFlag) {
  std::set<int> controls;
  uint32_t all = 0;
  for (const TroubleshootingBox& box : kTroubleshootingBoxes) {
    EXPECT_TRUE(controls.insert(box.controlId).second) << box.controlId;
    // One bit each, none of them in the list fields.
    EXPECT_EQ(box.flag & (box.flag - 1), 0u) << box.controlId;
    EXPECT_EQ(all & box.flag, 0u) << box.controlId;
    EXPECT_EQ(box.flag & 0x3Fu, 0u) << box.controlId;
    all |= box.flag;
  }
}

std::set<std::string> tempEntries() {
  char temp[MAX_PATH];
  std::set<std::string> names;
  if (getTempDir(temp, sizeof temp) != 0) return names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(temp) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// Points the temporary folder of this process at a folder of its own for a
// scope: other tests of the suite come and go in the shared one meanwhile.
class PrivateTempFolder {
 public:
  PrivateTempFolder() : folder_(L"privatetemp") {
    GetEnvironmentVariableW(L"TMP", oldTmp_, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", oldTemp_, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", folder_.path().c_str());
    SetEnvironmentVariableW(L"TEMP", folder_.path().c_str());
  }
  ~PrivateTempFolder() {
    SetEnvironmentVariableW(L"TMP", oldTmp_[0] ? oldTmp_ : nullptr);
    SetEnvironmentVariableW(L"TEMP", oldTemp_[0] ? oldTemp_ : nullptr);
  }

 private:
  ScratchFolder folder_;
  wchar_t oldTmp_[MAX_PATH] = {};
  wchar_t oldTemp_[MAX_PATH] = {};
};

// The test program carries no recorder program: nothing may be left.
TEST(RecorderToolsTest, MissingProgramLeavesNothing) {
  PrivateTempFolder privateTemp;
  std::set<std::string> before = tempEntries();
  ASSERT_EQ(before, (std::set<std::string>{".", ".."}));
  char folder[256] = "stale";
  EXPECT_FALSE(extractRecorderTools(true, folder, sizeof folder));
  EXPECT_STREQ(folder, "");
  EXPECT_EQ(tempEntries(), before);
  EXPECT_FALSE(extractRecorderTools(true, nullptr, 256));
  EXPECT_FALSE(extractRecorderTools(true, folder, 0));
}

TEST(RecorderToolsTest, RemovalDeletesProgramAndFolder) {
  char temp[MAX_PATH];
  ASSERT_EQ(getTempDir(temp, sizeof temp), 0u);
  char folder[256];
  ASSERT_TRUE(findFreeTempFolder(temp, folder, sizeof folder));
  std::string program = std::string(folder) + "\\cdrecord.exe";
  HANDLE file = CreateFileA(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(extractRecorderTools(false, folder, sizeof folder));
  EXPECT_EQ(GetFileAttributesA(program.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(folder), INVALID_FILE_ATTRIBUTES);
  // Nothing to remove is no failure.
  char empty[4] = "";
  EXPECT_TRUE(extractRecorderTools(false, empty, sizeof empty));
  EXPECT_TRUE(extractRecorderTools(false, nullptr, 0));
}

// Without recorders and removable disks (the test prefix has none) the
// list holds the ISO image alone, first, as the page shows it.
TEST(MediaListTest, IsoImageComesFirst) {
  registerTextProvider(stringTableTextProvider);
  CADynArray<MediaTypeEntry> list;
  MediaTypeEntry stale;
  stale.settings.mediaType = kMediaRemovable;
  list.append(stale);
  fillMediaTypeList(list);
  ASSERT_GE(list.getCount(), 1u);
  const MediaTypeEntry& iso = *list.at(0);
  EXPECT_EQ(iso.settings.mediaType, uint32_t(kMediaIsoFile));
  EXPECT_EQ(iso.settings.variant, 0u);
  EXPECT_STREQ(iso.settings.targetPath, "");
  EXPECT_STREQ(iso.displayName, "ISO image");
  EXPECT_STREQ(iso.description, "ISO image file for a startup CD/DVD/BD");
  for (uint32_t i = 1; i < list.getCount(); ++i) {
    EXPECT_NE(list.at(i)->settings.mediaType, uint32_t(kMediaIsoFile));
  }
}

// The scripted drives' letters as present drives, beside the real ones.
DWORD scriptedLetters = 0;
DWORD WINAPI logicalDrivesWithScripted() {
  return realDeviceCalls().GetLogicalDrives() | scriptedLetters;
}

std::wstring mediaImage(const char* name) {
  std::string path = std::string(SV_MEDIALIST_DIR) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

ScriptedDrive diskDrive(wchar_t letter, const std::wstring& image, uint64_t bytes) {
  ScriptedDrive drive;
  drive.letter = letter;
  drive.imagePath = image;
  drive.lengthBytes = bytes;
  drive.geometry.Cylinders.QuadPart = LONGLONG(bytes / (255 * 63 * 512)) + 1;
  drive.geometry.MediaType = RemovableMedia;
  drive.geometry.TracksPerCylinder = 255;
  drive.geometry.SectorsPerTrack = 63;
  drive.geometry.BytesPerSector = 512;
  return drive;
}

// Removable disks reached through the device seam: a FAT disk is listed
// after the ISO image unless the listing is switched off, a disk without a
// FAT file system never; a floppy drive (B:) is listed either way.
TEST(MediaListTest, RemovableDisksThroughTheDevices) {
  registerTextProvider(stringTableTextProvider);
  ScriptedDevices devices;
  devices.add(floppyDrive(L'B', mediaImage("floppy.img")));
  devices.add(diskDrive(L'R', mediaImage("fat16.img"), 16384 * 1024));
  devices.add(diskDrive(L'Q', mediaImage("blank.img"), 8 << 20));
  scriptedLetters = (1u << 1) | (1u << ('R' - 'A')) | (1u << ('Q' - 'A'));
  DeviceCalls calls = deviceCalls();
  calls.GetLogicalDrives = &logicalDrivesWithScripted;
  setDeviceCalls(&calls);

  struct Case {
    bool listingOff;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {false, {"ISO image", "Floppy (B:)", "Removable (R:)"}},
      {true, {"ISO image", "Floppy (B:)"}},
  };
  for (const Case& c : cases) {
    removableListingOff = c.listingOff;
    CADynArray<MediaTypeEntry> list;
    fillMediaTypeList(list);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.getCount(); ++i) {
      const MediaTypeEntry& entry = *list.at(i);
      // Only the scripted drives: the prefix's own drives are no removable disks.
      names.push_back(entry.displayName);
      if (std::string(entry.displayName) == "Removable (R:)") {
        EXPECT_EQ(entry.settings.mediaType, uint32_t(kMediaRemovable));
        EXPECT_STREQ(entry.settings.targetPath, "R:\\");
        EXPECT_STREQ(entry.description, "Removable Disk");
      }
      if (std::string(entry.displayName) == "Floppy (B:)") {
        EXPECT_EQ(entry.settings.mediaType, uint32_t(kMediaFloppies));
        EXPECT_EQ(entry.settings.variant, uint32_t(kVariantFloppyDrive));
        EXPECT_STREQ(entry.settings.targetPath, "B:\\");
        EXPECT_STREQ(entry.description, "Floppy Disk");
      }
    }
    EXPECT_EQ(names, c.names) << "listing off: " << c.listingOff;
  }
  removableListingOff = false;
  scriptedLetters = 0;
}

// The search runs once per process: without a recorder program it ends at
// once, leaves no folder to clean up and switches itself off, so a later
// visit of its page passes it over.
TEST(RecorderSearchTest, RunsOncePerProcess) {
  recorderSearchOff = false;
  recorderToolFolder[0] = 0;
  progressWindow = nullptr;
  const DWORD start = GetTickCount();
  EXPECT_EQ(recorderSearchRunner(nullptr), 0u);
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_TRUE(recorderSearchOff);
  EXPECT_FALSE(recorderSearchAbandoned);
  EXPECT_STREQ(recorderToolFolder, "");
  // Switched off, the thread itself writes nothing out either.
  PrivateTempFolder privateTemp;
  std::set<std::string> before = tempEntries();
  ASSERT_EQ(before, (std::set<std::string>{".", ".."}));
  EXPECT_EQ(recorderSearchThread(nullptr), 0u);
  EXPECT_EQ(tempEntries(), before);
  recorderSearchOff = false;
}

}  // namespace
