/*
 * Checks the list of volumes that CAWNTVolumes builds, and the helpers it rests on: path
 * conversions, NT links, mount-point lists, merge rules, name resolution and page files. The rule
 * tests fill a RecordingVolumes by hand, call one step such as removeInvalidMountPoints and look
 * at the records and hooks that result. The BuiltList tests let the constructor collect the real
 * drives, some with scripted answers laid over them. Expected values come from QueryDosDeviceW,
 * realVolumeName and a separate CRC, so the code is not checked against itself.
 */
#include "platform/volumes.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devicecalls.h"
#include "scripted_drives.h"
#include "platform/dllapi.h"

// The program runs in a prefix whose J: is a folder drive, K: a floppy
// drive and L: a CD drive (prepare-drives-prefix.sh). It defines the
// substitute drive M: itself; N: only ever exists in scripted answers.

namespace {

// --- Independent answers ---------------------------------------------------------

// CRC-32 bit by bit (reflected 0xEDB88320), apart from the table-driven one.
uint32_t bitwiseCrc32(const void* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Sums the bytes of the UTF-16 text without its terminator: "C:\" gives 6 bytes. Case counts, so
// "c:\" has another checksum.
uint32_t crcOf(const std::wstring& text) {
  return bitwiseCrc32(text.data(), text.size() * sizeof(wchar_t));
}

// The NT target of a drive letter as QueryDosDevice tells it.
std::wstring dosDeviceTarget(const wchar_t* drive) {
  wchar_t target[1024] = {};
  // An unknown drive gives empty text, which is why callers that need a target assert that it is
  // not empty before they build paths from it.
  if (!QueryDosDeviceW(drive, target, 1024)) return L"";
  // QueryDosDeviceW may return several targets one after another. The conversion to std::wstring
  // stops at the first terminator and so keeps the first of them.
  return target;
}

// Splits a list of zero-terminated texts that lie end to end. The index moves past each text and
// its terminator: after "J:\" at 0 the next one starts at 4.
std::vector<std::wstring> textsOf(const VolumeTextList& list) {
  std::vector<std::wstring> texts;
  for (uint32_t i = 0; i < list.length;) {
    std::wstring text(list.data + i);
    i += uint32_t(text.size()) + 1;
    texts.push_back(text);
  }
  return texts;
}

// Finds the first record that has the path among its mount points, ignoring case, or null. The
// pointer leads into the list and is good only as long as the records stay where they are.
const CAWNTVolume* recordWithMountPoint(const CAWNTVolumes& list, const std::wstring& path) {
  for (unsigned i = 0; i < list.getCount(); ++i) {
    for (const std::wstring& mount : textsOf(list.at(i)->mountPoints)) {
      if (_wcsicmp(mount.c_str(), path.c_str()) == 0) return list.at(i);
    }
  }
  return nullptr;
}

// --- A list that is filled by hand and records its hooks ---------------------------

class RecordingVolumes : public CAWNTVolumes {
 public:
  // kVolumesNoRecords keeps the base constructor from collecting the system's volumes, so a test
  // starts with 0 records. The hooks below cannot run during that construction either, because the
  // derived part does not exist yet.
  explicit RecordingVolumes(VolumeListFlags extra = 0) : CAWNTVolumes(kVolumesNoRecords | extra) {}

  // Appends one record and returns the list's own copy of it. The mount points are added through
  // the tested function, so drive roots already end up in front: {M:\, N:\} is stored as N:\, M:\.
  CAWNTVolume* add(const wchar_t* volumeName, const wchar_t* ntDeviceName,
                   std::vector<std::wstring> mounts, bool unlisted, UINT type = DRIVE_FIXED) {
    // Zeroed first, so devicePath and the other fields that are not set here start out empty.
    CAWNTVolume record = {};
    wcscpy(record.volumeName, volumeName);
    wcscpy(record.ntDeviceName, ntDeviceName);
    record.unlisted = unlisted;
    record.driveType = type;
    EXPECT_TRUE(append(record));
    CAWNTVolume* added = at(getCount() - 1);
    // The last argument is false because these mount points are the record's own. With true, an
    // added one would mark the record as merged.
    for (const std::wstring& mount : mounts) EXPECT_TRUE(addMountPointToVolume(added, mount.c_str(), false));
    return added;
  }

  std::vector<std::wstring> dropped;
  std::vector<std::wstring> logged;

 protected:
  void logMessage(const wchar_t* text, const FormatArg&, const FormatArg&) override {
    // Keeps the message text before its arguments are filled in, so tests look for a fixed part of
    // it.
    logged.push_back(text);
  }
  void onMountPointDropped(const wchar_t* mountPoints, const wchar_t* volumeName) override {
    // Joins both texts with a bar so that one comparison covers the pair. A null on either side
    // becomes empty text.
    dropped.push_back(std::wstring(mountPoints ? mountPoints : L"") + L"|" +
                      (volumeName ? volumeName : L""));
  }
};

// Two names in the form of volume names, with the trailing backslash. The merge tests use them as
// labels for records and do not need volumes behind them.
const wchar_t kVolumeA[] = L"\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\";
const wchar_t kVolumeB[] = L"\\\\?\\Volume{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\\";

// --- Small tests -------------------------------------------------------------------

TEST(VolumeHelpers, DriveRootPathIsExactlyLetterColonBackslash) {
  struct Case {
    const wchar_t* path;
    bool root;
  } cases[] = {{L"C:\\", true},  {L"z:\\", true},     {L"C:", false},  {L"C:\\x", false},
               {L"C:/", false},  {L"\\\\.\\C:", false}, {L"", false},    {L"CC\\", false}};
  for (const Case& c : cases) EXPECT_EQ(isDriveRootPath(c.path), c.root) << c.path;
  EXPECT_FALSE(isDriveRootPath(nullptr));
}

TEST(VolumeHelpers, LocalDriveTypesAreRemovableFixedCdromAndRamDisk) {
  // The index is the value GetDriveTypeW returns, from DRIVE_UNKNOWN at 0 to DRIVE_RAMDISK at 6.
  // Entry 7 checks a number past the last one.
  const bool local[8] = {false, false, true, true, false, true, true, false};
  for (uint32_t type = 0; type < 8; ++type) EXPECT_EQ(isLocalDriveType(type), local[type]) << type;
}

TEST(VolumeHelpers, Alignment) {
  struct Case {
    uint64_t value, alignment;
    bool aligned;
  } cases[] = {{0, 512, true},     {512, 512, true},    {513, 512, false},
               {4096, 4096, true}, {6144, 4096, false}, {1ull << 40, 1ull << 40, true},
               {7, 1, true},       {7, 0, true},        {(1ull << 40) + 512, 4096, false}};
  for (const Case& c : cases) EXPECT_EQ(isAligned(c.value, c.alignment), c.aligned) << c.value;
}

// --- Path conversions -----------------------------------------------------------------

// A conversion's answer against the expected text; null expects no result.
void expectConverted(uint32_t length, const wchar_t* buffer, const wchar_t* expected,
                     const std::wstring& input) {
  if (!expected) {
    EXPECT_EQ(length, 0u) << input;
    return;
  }
  // An empty expected text also has length 0, the same number as no result. In that case the
  // buffer is what tells success from failure.
  EXPECT_STREQ(buffer, expected) << input;
  EXPECT_EQ(length, wcslen(expected)) << input;
}

TEST(PathConversions, ReplacePathPrefix) {
  struct Case {
    const wchar_t* path;
    const wchar_t* prefix;
    const wchar_t* newPrefix;
    bool driveForm;
    const wchar_t* expected;  // null: no result
  } cases[] = {
      {L"\\Device\\HarddiskVolume3\\dir\\f", L"\\device\\harddiskvolume3", L"\\??\\D:", true,
       L"D:\\dir\\f"},
      {L"\\Device\\HarddiskVolume3\\dir\\f", L"\\Device\\HarddiskVolume3", L"\\??\\D:", false,
       L"\\??\\D:\\dir\\f"},
      {L"\\Device\\Cdrom0\\x", L"\\Device\\Cdrom0", L"\\??\\Volume{x}", true,
       L"\\\\??\\Volume{x}\\x"},
      {L"\\Device\\Cdrom0\\x", L"\\Device\\Cdrom0", L"\\??\\Volume{x}", false,
       L"\\??\\Volume{x}\\x"},
      {L"C:\\a", L"c:", L"X:", true, L"X:\\a"},
      {L"C:\\a", L"D:", L"X:", false, nullptr},
      {L"C:", L"C:\\", L"X:", false, nullptr},
      {L"\\?x", L"", L"", true, L"\\\\?x"},
      {L"abc", L"abc", L"", false, L""},
  };
  for (const Case& c : cases) {
    // The old text matters for the last case: an empty result has to be written as an empty string
    // and not merely reported as length 0.
    wchar_t buffer[128] = L"junk";
    expectConverted(replacePathPrefix(c.path, c.prefix, c.newPrefix, c.driveForm, buffer, 128),
                    buffer, c.expected, c.path);
  }
}

TEST(PathConversions, ReplacePathPrefixNeedsRoomForTheTerminator) {
  wchar_t buffer[8];
  // "D:\dir\f" is 8 units: it needs 9.
  EXPECT_EQ(replacePathPrefix(L"\\Dev\\dir\\f", L"\\Dev", L"\\??\\D:", true, buffer, 8), 0u);
  // "D:\dir\" is 7 units and fits exactly with its terminator. The returned length leaves the
  // terminator out.
  EXPECT_EQ(replacePathPrefix(L"\\Dev\\dir\\", L"\\Dev", L"\\??\\D:", true, buffer, 8), 7u);
  EXPECT_STREQ(buffer, L"D:\\dir\\");
  // The doubled backslash needs its unit too.
  EXPECT_EQ(replacePathPrefix(L"\\X\\abc", L"\\X", L"\\??\\", true, buffer, 8), 0u);
  EXPECT_EQ(replacePathPrefix(L"\\X\\ab", L"\\X", L"\\??\\", true, buffer, 8), 0u);
  EXPECT_EQ(replacePathPrefix(L"\\X\\a", L"\\X", L"\\??\\", true, buffer, 8), 7u);
  EXPECT_STREQ(buffer, L"\\\\??\\\\a");
}

// Drive letters come out in upper case, and both ways of writing a network path lead to
// \Device\Mup. Paths without a drive or server give no result, as they would first need a current
// folder or drive.
TEST(PathConversions, Win32PathToNtPath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"c:\\dir\\f.txt", L"\\??\\C:\\dir\\f.txt"},
      {L"\\\\?\\d:\\x", L"\\??\\D:\\x"},
      {L"\\\\server\\share\\f", L"\\Device\\Mup\\server\\share\\f"},
      {L"\\\\?\\UNC\\server\\share", L"\\Device\\Mup\\server\\share"},
      {L"\\\\?\\Volume{1}\\f", L"\\??\\Volume{1}\\f"},
      {L"\\\\.\\PhysicalDrive0", L"\\??\\PhysicalDrive0"},
      {L"relative\\path", nullptr},
      {L"\\rooted", nullptr},
  };
  for (const Case& c : cases) {
    wchar_t buffer[128];
    expectConverted(win32PathToNtPath(c.path, false, buffer, 128), buffer, c.expected, c.path);
  }
}

TEST(PathConversions, Win32PathToNtPathWithTheDriveTarget) {
  const std::wstring target = dosDeviceTarget(L"C:");
  ASSERT_FALSE(target.empty());
  wchar_t buffer[256];
  ASSERT_GT(win32PathToNtPath(L"c:\\windows\\x", true, buffer, 256), 0u);
  EXPECT_EQ(std::wstring(buffer), target + L"\\windows\\x");
}

TEST(PathConversions, NtPathToWin32Path) {
  const std::wstring cTarget = dosDeviceTarget(L"C:");
  const std::wstring jTarget = dosDeviceTarget(L"J:");
  ASSERT_FALSE(cTarget.empty());
  ASSERT_FALSE(jTarget.empty());
  struct Case {
    // Held as std::wstring because several paths are put together at run time from the targets of
    // C: and J:.
    std::wstring ntPath;
    const wchar_t* expected;
  } cases[] = {
      {L"\\??\\Volume{1234}\\f", L"\\\\?\\Volume{1234}\\f"},
      {L"\\??\\D:\\x\\y", L"D:\\x\\y"},
      {L"\\??\\UNC\\srv\\share\\f", L"\\\\srv\\share\\f"},
      {L"\\Device\\Mup\\srv\\share", L"\\\\srv\\share"},
      {cTarget + L"\\windows", L"C:\\windows"},
      {jTarget + L"\\sub\\file", L"J:\\sub\\file"},
      {jTarget, L"J:"},
      // Another device whose name merely begins like the drive's target.
      {jTarget + L"7\\sub", nullptr},
      {L"\\Device\\NoSuchDevice\\x", nullptr},
      {L"\\Other\\x", nullptr},
  };
  for (const Case& c : cases) {
    wchar_t buffer[256];
    expectConverted(ntPathToWin32Path(c.ntPath.c_str(), buffer, 256), buffer, c.expected,
                    c.ntPath);
  }
}

// The link's target has to be a prefix of the path, and the link's own name then takes its place.
// A path on K: therefore gives nothing for L:, and a link that does not exist gives nothing at
// all.
TEST(PathConversions, MapNtPathToDriveLetter) {
  const std::wstring target = dosDeviceTarget(L"K:");
  ASSERT_FALSE(target.empty());
  wchar_t buffer[256];
  EXPECT_EQ(mapNtPathToDriveLetter((target + L"\\a\\b").c_str(), L"\\??\\K:", buffer, 256), 6u);
  EXPECT_STREQ(buffer, L"K:\\a\\b");
  EXPECT_EQ(mapNtPathToDriveLetter((target + L"\\a").c_str(), L"\\??\\L:", buffer, 256), 0u);
  EXPECT_EQ(mapNtPathToDriveLetter(L"\\Device\\x", L"\\??\\NoSuchLink", buffer, 256), 0u);
}

TEST(NtSymbolicLinks, CreateQueryAndDelete) {
  // The process number keeps test programs that run at the same time from touching each other's
  // links.
  const std::wstring link = L"\\??\\svmc-volumes-link-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring target = dosDeviceTarget(L"J:");
  ASSERT_EQ(createNtSymbolicLink(link.c_str(), target.c_str()), 0) << "create";
  // The link outlives the handle that made it.
  wchar_t answer[256];
  ASSERT_TRUE(queryNtSymbolicLink(link.c_str(), answer, 256));
  EXPECT_EQ(std::wstring(answer), target);
  EXPECT_EQ(deleteNtSymbolicLink(link.c_str()), 0);
  EXPECT_FALSE(queryNtSymbolicLink(link.c_str(), answer, 256));
  // Deleting the link a second time has to report an error status, which also confirms that the
  // first call really removed it.
  EXPECT_NE(deleteNtSymbolicLink(link.c_str()), 0);
}

// Both calls pass no buffer, so the refusal can rest on the kind alone. The second value checks
// the far end of the unsigned range.
TEST(MountManager, AnotherKindIsInvalid) {
  EXPECT_EQ(mountManagerControl(3, nullptr, 0), 87u);
  EXPECT_EQ(mountManagerControl(0xFFFFFFFFu, nullptr, 0), 87u);
}

TEST(Drivers, TooLongServiceNameIsRefused) {
  // 52 units of key prefix plus 459 of name: one over 510.
  const std::wstring name(459, L'a');
  EXPECT_EQ(loadDriver(name.c_str()), NTSTATUS(0xC0000106L));
}

// --- Mount-point lists -------------------------------------------------------------

TEST(MountPoints, DriveRootsGoFirstAndDuplicatesAreIgnored) {
  RecordingVolumes list;
  CAWNTVolume* v = list.add(kVolumeA, L"", {L"C:\\mnt\\data\\", L"J:\\"}, false);
  // A duplicate in another case reports success but changes nothing, so the merged mark has to
  // stay off.
  EXPECT_TRUE(list.addMountPointToVolume(v, L"j:\\", true));
  EXPECT_FALSE(v->merged);  // nothing was added
  EXPECT_TRUE(list.addMountPointToVolume(v, L"K:\\", true));
  EXPECT_TRUE(v->merged);
  EXPECT_TRUE(v->hasDriveRoot);
  EXPECT_EQ(textsOf(v->mountPoints),
            (std::vector<std::wstring>{L"K:\\", L"J:\\", L"C:\\mnt\\data\\"}));
}

TEST(MountPoints, FindEqualAndLongest) {
  RecordingVolumes list;
  CAWNTVolume* v = list.add(kVolumeA, L"", {L"C:\\", L"C:\\mnt\\", L"C:\\mnt\\data\\"}, false);
  struct Case {
    int mode;
    const wchar_t* path;
    const wchar_t* expected;  // null: none
  } cases[] = {{kMountPointEqual, L"c:\\MNT\\", L"C:\\mnt\\"},
               {kMountPointEqual, L"C:\\mnt", nullptr},
               {kMountPointLongest, L"C:\\MNT\\DATA\\file", L"C:\\mnt\\data\\"},
               {kMountPointLongest, L"c:\\mnt\\other", L"C:\\mnt\\"},
               {kMountPointLongest, L"C:\\x", L"C:\\"},
               {kMountPointLongest, L"D:\\x", nullptr}};
  for (const Case& c : cases) {
    const TextPiece found = CAWNTVolumes::findMountPoint(v, c.mode, c.path);
    if (!c.expected) {
      EXPECT_EQ(found.text, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(found.text, nullptr) << c.path;
    // Built from pointer and length, since the piece is described by its length and has other
    // mount points behind it. The spelling is the record's, not that of the path asked.
    EXPECT_EQ(std::wstring(found.text, size_t(found.length)), c.expected) << c.path;
  }
}

// --- Merge rules -----------------------------------------------------------------------

TEST(MergeRules, RemovedDuplicateHandsOverAllItsMountPoints) {
  RecordingVolumes list;
  list.add(kVolumeA, L"\\Device\\HarddiskVolume7", {L"J:\\"}, false);
  // The same device reached through a name that the volume list lacked.
  list.add(kVolumeB, L"\\device\\harddiskvolume7", {L"K:\\", L"C:\\mnt\\x\\", L"C:\\mnt\\y\\"},
           true);
  list.removeInvalidMountPoints();
  ASSERT_EQ(list.getCount(), 1u);
  const CAWNTVolume& kept = *list.at(0);
  EXPECT_STREQ(kept.volumeName, kVolumeA);
  EXPECT_TRUE(kept.merged);
  EXPECT_EQ(textsOf(kept.mountPoints),
            (std::vector<std::wstring>{L"K:\\", L"J:\\", L"C:\\mnt\\x\\", L"C:\\mnt\\y\\"}));
}

TEST(MergeRules, NamelessRecordWithMountPointsMergesIntoItsDevice) {
  RecordingVolumes list;
  list.add(L"", L"\\Device\\HarddiskVolume2", {L"M:\\", L"N:\\"}, false);
  list.add(kVolumeA, L"\\Device\\HarddiskVolume2", {}, false);
  list.removeInvalidMountPoints();
  ASSERT_EQ(list.getCount(), 1u);
  EXPECT_STREQ(list.at(0)->volumeName, kVolumeA);
  // Each drive root goes in front as it arrives.
  EXPECT_EQ(textsOf(list.at(0)->mountPoints), (std::vector<std::wstring>{L"M:\\", L"N:\\"}));
  EXPECT_TRUE(list.at(0)->merged);
}

// The record has an unlisted name and no device, but it does have a drive root. The letter then
// takes over: the volume name is cleared, the device path becomes \\.\J: and the NT name is read
// from the letter. The record survives, so no mount point is reported as dropped.
TEST(MergeRules, UnconfirmedVolumeNameGivesWayToTheDriveLetter) {
  const std::wstring target = dosDeviceTarget(L"J:");
  ASSERT_FALSE(target.empty());
  RecordingVolumes list;
  list.add(kVolumeB, L"", {L"J:\\"}, true);
  list.removeInvalidMountPoints();
  ASSERT_EQ(list.getCount(), 1u);
  const CAWNTVolume& v = *list.at(0);
  EXPECT_STREQ(v.volumeName, L"");
  EXPECT_STREQ(v.devicePath, L"\\\\.\\J:");
  EXPECT_EQ(std::wstring(v.ntDeviceName), target);
  ASSERT_EQ(list.logged.size(), 1u);
  EXPECT_NE(list.logged[0].find(L"Removing invalid volume name"), std::wstring::npos);
  EXPECT_TRUE(list.dropped.empty());
}

// A folder mount point offers no drive letter to fall back on, and without a device name there is
// no other record to merge into. Such a record is removed, and the hook receives its mount point
// and volume name.
TEST(MergeRules, UnconfirmedRecordWithoutDriveRootOrDeviceIsDropped) {
  RecordingVolumes list;
  list.add(kVolumeA, L"\\Device\\HarddiskVolume1", {L"J:\\"}, false);
  list.add(kVolumeB, L"", {L"C:\\mnt\\gone\\"}, true);
  list.removeInvalidMountPoints();
  ASSERT_EQ(list.getCount(), 1u);
  EXPECT_STREQ(list.at(0)->volumeName, kVolumeA);
  ASSERT_EQ(list.dropped.size(), 1u);
  EXPECT_EQ(list.dropped[0], std::wstring(L"C:\\mnt\\gone\\|") + kVolumeB);
}

TEST(MergeRules, ConfirmedAndNativeRecordsStay) {
  RecordingVolumes list;
  list.add(kVolumeA, L"\\Device\\HarddiskVolume1", {L"J:\\"}, false);
  // It shares its device with the first record but has no mount points to hand over, so it stays.
  // With mount points it would be merged, as in NamelessRecordWithMountPointsMergesIntoItsDevice.
  list.add(L"", L"\\Device\\HarddiskVolume1", {}, false);  // a native record
  list.add(kVolumeB, L"\\Device\\HarddiskVolume9", {}, false);
  list.removeInvalidMountPoints();
  EXPECT_EQ(list.getCount(), 3u);
  EXPECT_TRUE(list.dropped.empty());
  EXPECT_FALSE(list.at(0)->merged);
}

// A record is a substitute drive when its NT name is a link to a drive path or a UNC path and its
// device path does not open. Without the flag it stays and is marked; with kVolumesRemoveSubst it
// goes and its mount point is reported. The other records have to come through unmarked even when
// the flag is set.
TEST(MergeRules, SubstituteDrives) {
  struct Case {
    const wchar_t* ntDeviceName;
    const wchar_t* devicePath;
    bool removeFlag;
    bool subst;
    bool removed;
  } cases[] = {
      {L"\\??\\C:\\windows", L"\\\\.\\svmc-no-such-device", false, true, false},
      {L"\\??\\C:\\windows", L"\\\\.\\svmc-no-such-device", true, false, true},
      {L"\\??\\UNC\\server\\share", L"\\\\.\\svmc-no-such-device", false, true, false},
      {L"\\??\\unc\\server\\share", L"", true, false, true},
      // A path link that opens after all is a volume.
      {L"\\??\\C:\\windows", L"\\\\.\\C:", false, false, false},
      // Device objects and bare drive links are no substitutes.
      {L"\\Device\\HarddiskVolume1", L"\\\\.\\svmc-no-such-device", true, false, false},
      {L"\\??\\C:", L"\\\\.\\svmc-no-such-device", true, false, false},
      {L"\\??\\1:\\x", L"\\\\.\\svmc-no-such-device", true, false, false},
      {L"", L"", true, false, false},
  };
  for (const Case& c : cases) {
    RecordingVolumes list(c.removeFlag ? kVolumesRemoveSubst : 0);
    CAWNTVolume* v = list.add(L"", c.ntDeviceName, {L"M:\\"}, false);
    // add leaves the device path empty, so it is set here, before removeSubstDrives uses it to see
    // whether a device opens.
    wcscpy(v->devicePath, c.devicePath);
    list.removeSubstDrives();
    EXPECT_EQ(list.getCount(), c.removed ? 0u : 1u) << c.ntDeviceName << " " << c.devicePath;
    EXPECT_EQ(list.dropped.size(), c.removed ? 1u : 0u) << c.ntDeviceName;
    // The count is tested again because EXPECT_EQ above does not stop the test, and at(0) needs a
    // record.
    if (!c.removed && list.getCount() == 1) {
      EXPECT_EQ(list.at(0)->subst, c.subst) << c.ntDeviceName << " " << c.devicePath;
    }
  }
}

// --- Name resolution ---------------------------------------------------------------

TEST(Resolution, DevicePathKeepsItsWin32Form) {
  const std::wstring name = realVolumeName(L"J:\\");
  // An empty name would make size() - 1 wrap round to a huge number in the substr below.
  ASSERT_GT(name.size(), 2u);
  RecordingVolumes list;
  CAWNTVolume* v = list.add(name.c_str(), L"", {L"J:\\"}, false);
  list.resolveNtNames(v);
  EXPECT_EQ(std::wstring(v->devicePath), name.substr(0, name.size() - 1));
  EXPECT_EQ(std::wstring(v->ntDeviceName), dosDeviceTarget(L"J:"));
}

TEST(Resolution, DriveLetterWithoutVolumeName) {
  struct Case {
    UINT type;
    const wchar_t* mount;
    const wchar_t* devicePath;
  } cases[] = {{DRIVE_FIXED, L"K:\\", L"\\\\.\\K:"},
               {DRIVE_CDROM, L"L:\\", L"\\\\.\\L:"},
               {DRIVE_REMOTE, L"K:\\", L""},
               {DRIVE_NO_ROOT_DIR, L"K:\\", L""},
               {DRIVE_FIXED, L"C:\\mnt\\", L""}};
  for (const Case& c : cases) {
    RecordingVolumes list;
    CAWNTVolume* v = list.add(L"", L"", {c.mount}, false, c.type);
    list.resolveNtNames(v);
    EXPECT_STREQ(v->devicePath, c.devicePath) << c.mount << " " << c.type;
    const std::wstring drive(c.mount, 2);
    EXPECT_EQ(std::wstring(v->ntDeviceName), c.devicePath[0] ? dosDeviceTarget(drive.c_str()) : L"")
        << c.mount;
  }
}

TEST(Resolution, LinkChainsAreFollowedAndLoopsEnd) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring a = L"svmc-chain-a-" + pid, b = L"svmc-chain-b-" + pid;
  const std::wstring c = L"svmc-chain-c-" + pid;
  const std::wstring target = dosDeviceTarget(L"J:");
  // a -> b -> J:'s device; c -> c's partner and back.
  ASSERT_EQ(createNtSymbolicLink((L"\\??\\" + a).c_str(), (L"\\??\\" + b).c_str()), 0);
  ASSERT_EQ(createNtSymbolicLink((L"\\??\\" + b).c_str(), L"\\??\\J:"), 0);
  ASSERT_EQ(createNtSymbolicLink((L"\\??\\" + c).c_str(), (L"\\??\\" + c + L"x").c_str()), 0);
  ASSERT_EQ(createNtSymbolicLink((L"\\??\\" + c + L"x").c_str(), (L"\\??\\" + c).c_str()), 0);
  RecordingVolumes list;
  list.add((L"\\\\?\\" + a + L"\\").c_str(), L"", {}, false);
  list.add((L"\\\\?\\" + c + L"\\").c_str(), L"", {}, false);
  // Taken only after both records are in the list, since adding a record may move the earlier
  // ones.
  CAWNTVolume* chain = list.at(0);
  CAWNTVolume* loop = list.at(1);
  list.resolveNtNames(chain);
  list.resolveNtNames(loop);
  EXPECT_EQ(std::wstring(chain->devicePath), L"\\\\?\\" + a);
  // Two links were followed: from a to b and from b to J:, whose target is the device expected
  // here.
  EXPECT_EQ(std::wstring(chain->ntDeviceName), target);
  // The walk stops when it comes back round: at one of the two links.
  const std::wstring ended = loop->ntDeviceName;
  // Which of the two links the walk ends on is left open. What counts is that resolveNtNames
  // returns and leaves a name from the loop.
  EXPECT_TRUE(ended == L"\\??\\" + c || ended == L"\\??\\" + c + L"x") << ended;
  for (const std::wstring& name : {a, b, c, c + L"x"}) deleteNtSymbolicLink((L"\\??\\" + name).c_str());
}

// --- Page files ----------------------------------------------------------------------

TEST(PageFiles, AssignedToTheLongestPrefix) {
  RecordingVolumes list;
  // Records are read by index: adding one may move the others.
  list.add(kVolumeA, L"", {L"C:\\"}, false);
  list.add(kVolumeB, L"", {L"C:\\mnt\\data\\", L"D:\\"}, false);
  const CAWNTVolume* c = list.at(0);
  const CAWNTVolume* data = list.at(1);
  const wchar_t existing[] =
      L"\\??\\C:\\pagefile.sys\0\\??\\C:\\mnt\\DATA\\swap\\p.sys\0\\??\\X\0"
      L"C:\\no-prefix.sys\0\\??\\Q:\\elsewhere.sys\0";
  // The size includes the terminator that the compiler adds to the literal. Together with the last
  // \0 it forms the empty text that ends such a list.
  EXPECT_EQ(list.assignPageFiles(existing, sizeof existing / sizeof(wchar_t), true), 2u);
  EXPECT_EQ(textsOf(c->pageFiles), (std::vector<std::wstring>{L"pagefile.sys"}));
  EXPECT_EQ(textsOf(data->pageFiles), (std::vector<std::wstring>{L"swap\\p.sys"}));

  RecordingVolumes lines;
  CAWNTVolume* d = lines.add(kVolumeB, L"", {L"D:\\"}, false);
  const wchar_t paging[] =
      L"d:\\pagefile.sys 1024 4096\0D:\\big.sys\t\t2048  8192\0?:\\pagefile.sys\0"
      L"D:\\nosizes.sys\0";
  // With false the entries are lines of a path followed by its sizes. Blanks and tabs in any
  // number separate them, and the path alone is stored. The entry with ?: and the line without
  // sizes are not assigned, so two remain.
  EXPECT_EQ(lines.assignPageFiles(paging, sizeof paging / sizeof(wchar_t), false), 2u);
  EXPECT_EQ(textsOf(d->pageFiles), (std::vector<std::wstring>{L"pagefile.sys", L"big.sys"}));
}

// --- Built lists over the test drives --------------------------------------------------

struct DriveExpectation {
  const wchar_t* root;
  UINT type;
};

TEST(BuiltList, TestDrivesGiveOneRecordEach) {
  CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints);
  const DriveExpectation drives[] = {
      {L"C:\\", DRIVE_FIXED}, {L"J:\\", DRIVE_FIXED}, {L"K:\\", DRIVE_REMOVABLE},
      {L"L:\\", DRIVE_CDROM}};
  for (const DriveExpectation& drive : drives) {
    // Fetched by mount point because the order of the records depends on the system.
    const CAWNTVolume* v = recordWithMountPoint(list, drive.root);
    ASSERT_NE(v, nullptr) << drive.root;
    const std::wstring name = realVolumeName(drive.root);
    ASSERT_GT(name.size(), 2u);
    EXPECT_EQ(std::wstring(v->volumeName), name) << drive.root;
    EXPECT_EQ(std::wstring(v->devicePath), name.substr(0, name.size() - 1)) << drive.root;
    EXPECT_EQ(std::wstring(v->ntDeviceName), dosDeviceTarget(std::wstring(drive.root, 2).c_str()))
        << drive.root;
    EXPECT_EQ(v->driveType, drive.type) << drive.root;
    // The type is compared with the table and with the live call. If the test prefix is set up
    // wrongly, both checks fail; if the list is wrong, both fail as well, but the printed values
    // differ.
    EXPECT_EQ(v->driveType, GetDriveTypeW(drive.root)) << drive.root;
    EXPECT_TRUE(v->hasDriveRoot);
    EXPECT_FALSE(v->unlisted);
    EXPECT_FALSE(v->subst);
    EXPECT_EQ(textsOf(v->mountPoints).front(), drive.root);
  }
  // Every letter of the system appears exactly once.
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A:, bit 1 for B: and so on; letters that are not in use are skipped.
    if (!(letters & (1u << i))) continue;
    const std::wstring root = {wchar_t(L'A' + i), L':', L'\\'};
    int seen = 0;
    for (unsigned r = 0; r < list.getCount(); ++r) {
      // Adds 1 for an exact match, so the count also reveals a letter that was given to two
      // records. Case matters here: roots have to be stored with a capital letter.
      for (const std::wstring& mount : textsOf(list.at(r)->mountPoints)) seen += mount == root;
    }
    EXPECT_EQ(seen, 1) << root;
  }
}

TEST(BuiltList, SubstituteDriveIsMarkedOrRemoved) {
  SubstDrive subst(L"M:", L"C:\\windows");
  ASSERT_TRUE(subst.ok());
  ScriptedDriveCalls calls;
  // Windows answers the type of the substituted folder's drive; Wine says
  // "no root folder".
  driveScript().types[L"M:\\"] = DRIVE_FIXED;
  {
    CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints);
    const CAWNTVolume* v = recordWithMountPoint(list, L"M:\\");
    ASSERT_NE(v, nullptr);
    // The link of M: leads to a folder path and \\.\M: does not open as a device, so the record is
    // kept and marked.
    EXPECT_TRUE(v->subst);
    EXPECT_STREQ(v->devicePath, L"\\\\.\\M:");
    EXPECT_STREQ(v->volumeName, L"");
    EXPECT_EQ(std::wstring(v->ntDeviceName), dosDeviceTarget(L"M:"));
    // The real drives stay what they are.
    const CAWNTVolume* j = recordWithMountPoint(list, L"J:\\");
    ASSERT_NE(j, nullptr);
    EXPECT_FALSE(j->subst);
  }
  {
    CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints | kVolumesRemoveSubst);
    // The flag takes away the substitute drive alone; J: is looked up next to show that the real
    // drives remain.
    EXPECT_EQ(recordWithMountPoint(list, L"M:\\"), nullptr);
    EXPECT_NE(recordWithMountPoint(list, L"J:\\"), nullptr);
  }
}

TEST(BuiltList, NetworkDriveWithoutVolumeNameNeedsTheKeepFlag) {
  ScriptedDriveCalls calls;
  // The drive mask has one bit per letter, so N: is bit 13.
  driveScript().extraDrives = 1u << (L'N' - L'A');
  driveScript().types[L"N:\\"] = DRIVE_REMOTE;
  {
    CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints);
    const CAWNTVolume* v = recordWithMountPoint(list, L"N:\\");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->driveType, unsigned(DRIVE_REMOTE));
    EXPECT_STREQ(v->volumeName, L"");
    // A remote drive has neither a volume name nor a device path, which leaves the mount point as
    // the sole way to find its record.
    EXPECT_STREQ(v->devicePath, L"");
  }
  {
    CAWNTVolumes list(kVolumesScanMountPoints);
    // Without kVolumesKeepNonLocal the remote drive is left out, while the fixed drive J: still
    // has its record.
    EXPECT_EQ(recordWithMountPoint(list, L"N:\\"), nullptr);
    EXPECT_NE(recordWithMountPoint(list, L"J:\\"), nullptr);
  }
}

TEST(BuiltList, DriveLetterOfAKnownVolumeJoinsItsRecord) {
  const std::wstring jName = realVolumeName(L"J:\\");
  ASSERT_FALSE(jName.empty());
  ScriptedDriveCalls calls;
  driveScript().extraDrives = 1u << (L'N' - L'A');
  driveScript().types[L"N:\\"] = DRIVE_FIXED;
  // N: answers with the volume name of J:, so both letters reach one volume and have to share one
  // record.
  driveScript().volumeNames[L"N:\\"] = jName;
  CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints);
  const CAWNTVolume* v = recordWithMountPoint(list, L"N:\\");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::wstring(v->volumeName), jName);
  const std::vector<std::wstring> mounts = textsOf(v->mountPoints);
  ASSERT_EQ(mounts.size(), 2u);
  // Compares pointers: looking up either letter has to lead to the very same record.
  EXPECT_EQ(recordWithMountPoint(list, L"J:\\"), v);
}

TEST(BuiltList, UnknownVolumeNameOfADriveLetterGivesWayToTheLetter) {
  ScriptedDriveCalls calls;
  driveScript().extraDrives = 1u << (L'N' - L'A');
  driveScript().types[L"N:\\"] = DRIVE_REMOVABLE;
  driveScript().volumeNames[L"N:\\"] = L"\\\\?\\Volume{0badf00d-0000-0000-0000-000000000000}\\";
  CAWNTVolumes list(kVolumesKeepNonLocal | kVolumesScanMountPoints);
  const CAWNTVolume* v = recordWithMountPoint(list, L"N:\\");
  ASSERT_NE(v, nullptr);
  // The name was never listed by the system, and \??\N: names nothing.
  EXPECT_TRUE(v->unlisted);
  EXPECT_STREQ(v->volumeName, L"");
  // The letter still yields a device path although the NT name could not be resolved; the two are
  // filled independently.
  EXPECT_STREQ(v->devicePath, L"\\\\.\\N:");
  EXPECT_STREQ(v->ntDeviceName, L"");
}

TEST(BuiltList, NoRecordsAndChecksums) {
  {
    CAWNTVolumes list(kVolumesNoRecords);
    EXPECT_EQ(list.getCount(), 0u);
    EXPECT_EQ(list.checksums().getCount(), 0u);
  }
  {
    // The checksums are collected although no records are kept, so the names have to be summed
    // while the system is searched and not from finished records.
    CAWNTVolumes list(kVolumesNoRecords | kVolumesChecksums | kVolumesNativeVolumes);
    EXPECT_EQ(list.getCount(), 0u);
    const CADynArray<uint32_t>& sums = list.checksums();
    std::vector<std::wstring> names = {L"C:\\", L"J:\\", L"K:\\", L"L:\\",
                                       realVolumeName(L"J:\\"), dosDeviceTarget(L"C:")};
    for (const std::wstring& name : names) {
      const uint32_t crc = crcOf(name);
      EXPECT_TRUE(sums.contains(&crc)) << name;
    }
    // N: is not scripted in this test, so its checksum must be missing. Without this check, a
    // contains that accepted everything would pass.
    const uint32_t never = crcOf(L"N:\\");
    EXPECT_FALSE(sums.contains(&never));
  }
  {
    // Checksums beside the records.
    CAWNTVolumes list(kVolumesChecksums | kVolumesScanMountPoints);
    EXPECT_NE(recordWithMountPoint(list, L"J:\\"), nullptr);
    const uint32_t crc = crcOf(L"K:\\");
    EXPECT_TRUE(list.checksums().contains(&crc));
  }
}

TEST(BuiltList, NativeVolumesAddNothingThatIsNamedAlready) {
  CAWNTVolumes plain(kVolumesKeepNonLocal);
  CAWNTVolumes native(kVolumesKeepNonLocal | kVolumesNativeVolumes);
  // Every "\Device\HarddiskVolumeN" that a drive letter reaches has its
  // record already; any other one comes as a record of its own name only.
  for (unsigned i = 0; i < native.getCount(); ++i) {
    const CAWNTVolume& v = *native.at(i);
    // Records with a mount point or a volume name can be in either list. What remains are those
    // known by their device name alone.
    if (v.mountPoints.length || v.volumeName[0]) continue;
    // 22 is the length of "\Device\HarddiskVolume", so the comparison covers the whole prefix and
    // leaves out the number after it.
    EXPECT_EQ(_wcsnicmp(v.ntDeviceName, L"\\Device\\HarddiskVolume", 22), 0) << v.ntDeviceName;
    for (unsigned j = 0; j < plain.getCount(); ++j) {
      EXPECT_NE(_wcsicmp(plain.at(j)->ntDeviceName, v.ntDeviceName), 0) << v.ntDeviceName;
    }
  }
  // Looking for native volumes may add records but must not cost any of the ordinary ones.
  EXPECT_GE(native.getCount(), plain.getCount());
}

}  // namespace
