/*
 * Checks getVolumeInfo, getDriveTypeFlags and isRemovablePath against Windows calls whose answers
 * come from one global Script, so the results do not depend on the machine's drives. The fixture
 * takes the real call table, swaps eight entries for scripted functions and installs it. A test
 * then edits the script, runs the code and compares the returned bits with the fields of info. The
 * scripted functions also note what they were asked, which lets a test check the path, the access
 * rights and the number of opens. TypeTable passes drive types in directly, and the last test uses
 * the real system.
 */
#include "platform/volumeinfo.h"

#include <windows.h>
#include <winioctl.h>

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/devicecalls.h"
#include "platform/osinfo.h"

namespace {

// What the scripted system answers; every test starts from the defaults.
struct Script {
  bool volumePathOk = true;
  std::wstring volumePath = L"C:\\";
  UINT driveType = DRIVE_FIXED;
  bool volumeInformationOk = true;
  std::wstring label = L"DATA";
  std::wstring fsName = L"NTFS";
  DWORD fsFlags = 0;
  DWORD maxComponent = 255;
  bool volumeNameOk = true;
  std::wstring volumeName = L"\\\\?\\Volume{0b6f5ce2-1d4a-11e6-9a0c-806e6f6e6963}\\";
  bool freeSpaceExOk = true;
  uint64_t callerFree = 0, total = 0, totalFree = 0;
  bool freeSpaceOk = true;
  DWORD sectorsPerCluster = 8, bytesPerSector = 512, freeClusters = 0, totalClusters = 0;
  bool openOk = true;
  bool queryOk = true;
  // The number of bytes the device query claims to have written. It is separate from what is
  // really written, so a test can present an answer that is cut short.
  DWORD queryReturned = 40;
  uint32_t busType = 11;  // SATA

  // What the code asked.
  std::wstring driveTypeAsked;
  std::wstring openedPath;
  // Starts at a value that no test expects, so a later check for 0 proves that an open took place
  // and asked for no rights.
  DWORD openedAccess = 0xFFFFFFFF;
  DWORD queryCode = 0;
  int opens = 0;
};

// Global because the replaced Windows calls are plain function pointers and have no parameter
// through which a test could pass its state.
Script script;
// The handle that scriptedCreateFile gave out last. scriptedIoControl knows by it which queries it
// has to answer.
HANDLE scriptedDevice = INVALID_HANDLE_VALUE;

BOOL WINAPI scriptedVolumePathName(LPCWSTR, LPWSTR buffer, DWORD units) {
  if (!script.volumePathOk) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // Ignores the path that was asked and copies the scripted answer. wcsncpy fills the rest of the
  // buffer with zeros, but would leave no terminator if the text filled all the units.
  wcsncpy(buffer, script.volumePath.c_str(), units);
  return TRUE;
}

UINT WINAPI scriptedDriveType(LPCWSTR root) {
  // A null root is noted as empty text, since a std::wstring cannot be built from a null pointer.
  script.driveTypeAsked = root ? root : L"";
  return script.driveType;
}

// One call answers label, file system name, component length and flags together. The serial number
// pointer is ignored, while the other output pointers are written without a null check, so the
// caller has to supply them.
BOOL WINAPI scriptedVolumeInformation(LPCWSTR, LPWSTR label, DWORD labelUnits, LPDWORD,
                                      LPDWORD maxComponent, LPDWORD flags, LPWSTR fsName,
                                      DWORD fsNameUnits) {
  if (!script.volumeInformationOk) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  wcsncpy(label, script.label.c_str(), labelUnits);
  wcsncpy(fsName, script.fsName.c_str(), fsNameUnits);
  *maxComponent = script.maxComponent;
  *flags = script.fsFlags;
  return TRUE;
}

BOOL WINAPI scriptedVolumeName(LPCWSTR, LPWSTR buffer, DWORD units) {
  if (!script.volumeNameOk) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  wcsncpy(buffer, script.volumeName.c_str(), units);
  return TRUE;
}

// All three outputs are written, so the caller has to pass all three pointers. Turning
// freeSpaceExOk off makes the call fail, which sends the size request on to scriptedFreeSpace.
BOOL WINAPI scriptedFreeSpaceEx(LPCWSTR, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree) {
  if (!script.freeSpaceExOk) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  caller->QuadPart = script.callerFree;
  total->QuadPart = script.total;
  totalFree->QuadPart = script.totalFree;
  return TRUE;
}

// The older call reports counts instead of bytes. The bytes follow from clusters times sectors per
// cluster times bytes per sector.
BOOL WINAPI scriptedFreeSpace(LPCWSTR, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters) {
  if (!script.freeSpaceOk) return FALSE;
  *sectorsPerCluster = script.sectorsPerCluster;
  *bytesPerSector = script.bytesPerSector;
  *freeClusters = script.freeClusters;
  *totalClusters = script.totalClusters;
  return TRUE;
}

HANDLE WINAPI scriptedCreateFile(LPCWSTR path, DWORD access, DWORD sharing,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
  const std::wstring text = path ? path : L"";
  if (text.rfind(L"\\\\?\\Volume{", 0) != 0 && text.rfind(L"\\\\.\\", 0) != 0) {
    return realDeviceCalls().CreateFileW(path, access, sharing, security, disposition, flags,
                                         templateFile);
  }
  // Noted before the scripted failure below, so an open that is refused still counts. The case
  // whose device does not open relies on this when it expects one open.
  ++script.opens;
  script.openedPath = text;
  script.openedAccess = access;
  if (!script.openOk) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A real handle, so that the code under test can close it as usual.
  scriptedDevice = realDeviceCalls().CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr);
  return scriptedDevice;
}

BOOL WINAPI scriptedIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputBytes,
                              LPVOID output, DWORD outputBytes, LPDWORD returned,
                              LPOVERLAPPED overlapped) {
  // A handle that did not come from the last scripted open belongs to some other file, so its
  // request goes to the real call.
  if (handle != scriptedDevice) {
    return realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output,
                                             outputBytes, returned, overlapped);
  }
  script.queryCode = code;
  // The bus type lies in bytes 28 to 31 of the answer, so an output buffer under 32 bytes could
  // not hold it and the query fails.
  if (!script.queryOk || code != IOCTL_STORAGE_QUERY_PROPERTY || inputBytes < 12 ||
      outputBytes < 32) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  uint8_t* bytes = static_cast<uint8_t*>(output);
  memset(bytes, 0, outputBytes);
  // The bus type is written whatever queryReturned says. With a claimed 31 bytes the right value
  // is still in the buffer, so only a check of the returned length can reject it.
  memcpy(bytes + 28, &script.busType, 4);
  *returned = script.queryReturned;
  return TRUE;
}

// Installs the scripted calls around each of its tests. Tests that need the real system, or no
// system at all, use TEST instead of TEST_F.
class VolumeInfoScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the answers and the notes of the previous test, since script outlives the fixture
    // object.
    script = Script();
    // Starting from the real table keeps a valid function in the entries that are not replaced
    // below.
    DeviceCalls calls = realDeviceCalls();
    calls.GetVolumePathNameW = scriptedVolumePathName;
    calls.GetDriveTypeW = scriptedDriveType;
    calls.GetVolumeInformationW = scriptedVolumeInformation;
    calls.GetVolumeNameForVolumeMountPointW = scriptedVolumeName;
    calls.GetDiskFreeSpaceExW = scriptedFreeSpaceEx;
    calls.GetDiskFreeSpaceW = scriptedFreeSpace;
    calls.CreateFileW = scriptedCreateFile;
    calls.DeviceIoControl = scriptedIoControl;
    setDeviceCalls(&calls);
    // The fixture's info is a plain structure. Zeroing it lets a test tell an untouched field from
    // a filled one.
    memset(&info, 0, sizeof(info));
  }
  void TearDown() override { setDeviceCalls(nullptr); }

  VolumeInfo info;
};

TEST_F(VolumeInfoScripted, NothingAskedFillsNothing) {
  EXPECT_EQ(getVolumeInfo(L"C:\\data", 0, &info), 0u);
  EXPECT_EQ(getVolumeInfo(L"", kVolumeSizes, &info), 0u);
  EXPECT_EQ(getVolumeInfo(static_cast<const wchar_t*>(nullptr), kVolumeSizes, &info), 0u);
  // Both structures were zeroed with memset, padding included, so one memcmp shows that none of
  // the three calls wrote a byte.
  VolumeInfo zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&info, &zero, sizeof(info)), 0);
}

// Asks for the type alone but also checks the size limit, label, name and component length, which
// arrive with the same answer. For UDF and CDFS the type stays 0 and neither its bit nor the size
// limit's bit is set, though the name itself is still reported.
TEST_F(VolumeInfoScripted, FileSystemNamesGiveTypesAndLimits) {
  struct Case {
    const wchar_t* name;
    uint32_t fsType;
    uint64_t maxFileSize;
  } cases[] = {
      {L"NTFS", 0x10, ~0ull},         {L"ReFS", 0x18, ~0ull},  {L"exFAT", 0x23, ~0ull},
      {L"FAT32", 0x22, 0xFFFFFFFFull}, {L"FAT", 0x21, 0xFFFFFFFFull},
      {L"FAT12", 0x21, 0xFFFFFFFFull}, {L"FAT16", 0x21, 0xFFFFFFFFull},
      {L"UDF", 0, 0},                 {L"CDFS", 0, 0},
  };
  for (const Case& c : cases) {
    // Copying wide characters one by one into a std::string works here because the names are plain
    // ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    script.fsName = c.name;
    // Without this, the type left by FAT16 would still be in place when UDF is checked for 0.
    memset(&info, 0, sizeof(info));
    const VolumeInfoBits bits = getVolumeInfo(L"C:\\data\\file.txt", kVolumeFsType, &info);
    EXPECT_EQ(info.fsType, c.fsType);
    EXPECT_EQ(info.maxFileSize, c.maxFileSize);
    const VolumeInfoBits known = c.fsType ? (kVolumeFsType | kVolumeMaxFileSize) : 0;
    EXPECT_EQ(bits & (kVolumeFsType | kVolumeMaxFileSize), known);
    // One successful answer gives the label, the name and the component length together.
    EXPECT_EQ(bits & (kVolumeLabel | kVolumeFsName | kVolumeMaxComponentLength),
              kVolumeLabel | kVolumeFsName | kVolumeMaxComponentLength);
    EXPECT_STREQ(info.fsName, c.name);
    EXPECT_STREQ(info.label, L"DATA");
    EXPECT_EQ(info.maxComponentLength, 255u);
  }
}

TEST_F(VolumeInfoScripted, ReadOnlyVolumeFlag) {
  if (!(getOsInfo().isNt && getOsInfo().ntGeneration > 2)) GTEST_SKIP() << "before XP";
  // A second flag is set as well, so the code has to test the one bit and cannot compare the whole
  // value.
  script.fsFlags = 0x80000 | FILE_CASE_SENSITIVE_SEARCH;
  EXPECT_TRUE(getVolumeInfo(L"C:\\", kVolumeReadOnly, &info) & kVolumeReadOnly);
  EXPECT_EQ(info.readOnly, 1);
  // With the read-only bit gone the item is still reported as known. The result bit says that the
  // answer exists, and the field says what it is.
  script.fsFlags = FILE_CASE_SENSITIVE_SEARCH;
  memset(&info, 0, sizeof(info));
  EXPECT_TRUE(getVolumeInfo(L"C:\\", kVolumeReadOnly, &info) & kVolumeReadOnly);
  EXPECT_EQ(info.readOnly, 0);
}

TEST_F(VolumeInfoScripted, FailedVolumeInformationLeavesItsItems) {
  script.volumeInformationOk = false;
  const VolumeInfoBits bits =
      getVolumeInfo(L"C:\\", kVolumeFsType | kVolumeLabel | kVolumeFsName, &info);
  // The root comes from another call, which still succeeds. Its bit therefore remains while the
  // three requested items are missing.
  EXPECT_EQ(bits, kVolumeRoot);
  EXPECT_EQ(info.fsName[0], 0);
}

TEST_F(VolumeInfoScripted, RootLosesItsSeparatorsAndFolderAsksItsRoot) {
  script.volumePath = L"D:\\";
  script.driveType = DRIVE_CDROM;
  // Asking for one drive-type flag returns the bit of the whole group, because removable, cdrom,
  // remote and floppy are all worked out from the same drive type.
  const VolumeInfoBits bits = getVolumeInfo(L"D:\\some\\folder", kVolumeRemovable, &info);
  EXPECT_EQ(bits, kVolumeRoot | kVolumeDriveTypeGroup);
  // The root is stored as "D:", but GetDriveTypeW was given "D:\". The separator may be cut from
  // the stored text only, because "D:" alone means the current folder of that drive to Windows.
  EXPECT_STREQ(info.root, L"D:");
  EXPECT_EQ(script.driveTypeAsked, L"D:\\");
  EXPECT_EQ(info.cdrom, 1);
  EXPECT_EQ(info.removable, 1);
}

TEST_F(VolumeInfoScripted, MountedFolderKeepsItsPath) {
  script.volumePath = L"C:\\mnt\\usb\\";
  // The script's sizes are all 0 here and the size bit is still set: the bit follows the success
  // of the call, not the value.
  EXPECT_EQ(getVolumeInfo(L"C:\\mnt\\usb\\boot", kVolumeSizes, &info),
            kVolumeRoot | kVolumeSizes);
  EXPECT_STREQ(info.root, L"C:\\mnt\\usb");
}

TEST_F(VolumeInfoScripted, RootFromTheFullPathWithoutVolumePaths) {
  script.volumePathOk = false;
  // When the volume path call fails, the root is cut from the path itself and the letter keeps its
  // case.
  EXPECT_EQ(getVolumeInfo(L"q:\\folder\\x", kVolumeSizes, &info), kVolumeRoot | kVolumeSizes);
  EXPECT_STREQ(info.root, L"q:");
  memset(&info, 0, sizeof(info));
  // A network path has no drive-letter root to fall back to.
  EXPECT_EQ(getVolumeInfo(L"\\\\server\\share\\x", kVolumeSizes, &info), 0u);
}

TEST_F(VolumeInfoScripted, DeviceNameFromTheVolumeName) {
  EXPECT_EQ(getVolumeInfo(L"C:\\x", kVolumeDeviceName, &info), kVolumeRoot | kVolumeDeviceName);
  // The script's name ends in a backslash and the stored one does not. Opened with the backslash,
  // the path would mean the volume's root folder instead of the volume.
  EXPECT_STREQ(info.deviceName, L"\\\\?\\Volume{0b6f5ce2-1d4a-11e6-9a0c-806e6f6e6963}");
  EXPECT_STREQ(info.root, L"C:");
}

TEST_F(VolumeInfoScripted, DeviceNameOfADriveWithoutVolumeName) {
  script.volumeNameOk = false;
  script.volumePath = L"e:\\";
  EXPECT_EQ(getVolumeInfo(L"e:\\x", kVolumeDeviceName, &info), kVolumeRoot | kVolumeDeviceName);
  // Without a volume name the device name is built from the drive letter, here changed from e to
  // E.
  EXPECT_STREQ(info.deviceName, L"\\\\.\\E:");
  // A mount point in a folder of a network share has no drive letter to use.
  memset(&info, 0, sizeof(info));
  script.volumePath = L"\\\\server\\share\\";
  EXPECT_EQ(getVolumeInfo(L"\\\\server\\share\\x", kVolumeDeviceName, &info), kVolumeRoot);
  EXPECT_EQ(info.deviceName[0], 0);
  // A one-character answer is no name.
  memset(&info, 0, sizeof(info));
  script.volumeNameOk = true;
  script.volumeName = L"X\\";
  // The root here is C:, yet \\.\C: is not used instead: the drive letter steps in when the call
  // fails, not when it succeeds with a useless name.
  EXPECT_EQ(getVolumeInfo(L"C:\\x", kVolumeDeviceName, &info), kVolumeRoot);
}

TEST_F(VolumeInfoScripted, SizesInSixtyFourBits) {
  script.callerFree = 5'000'000'000ull;
  script.total = 2'000'000'000'000ull;
  script.totalFree = 6'000'000'000ull;
  EXPECT_EQ(getVolumeInfo(L"C:\\", kVolumeSizes, &info), kVolumeRoot | kVolumeSizes);
  EXPECT_EQ(info.callerFreeBytes, 5'000'000'000ull);
  EXPECT_EQ(info.totalBytes, 2'000'000'000'000ull);
  EXPECT_EQ(info.totalFreeBytes, 6'000'000'000ull);

  // The older call's counts, multiplied without overflow.
  script.freeSpaceExOk = false;
  // 64 sectors of 512 bytes make clusters of 32768 bytes. 3,000,000 of them are 98,304,000,000
  // bytes, far beyond 32 bits, so the counts have to be widened before they are multiplied.
  script.sectorsPerCluster = 64;
  script.bytesPerSector = 512;
  script.totalClusters = 3'000'000;
  script.freeClusters = 200'000;
  memset(&info, 0, sizeof(info));
  EXPECT_EQ(getVolumeInfo(L"C:\\", kVolumeSizes, &info), kVolumeRoot | kVolumeSizes);
  EXPECT_EQ(info.totalBytes, 3'000'000ull * 32768);
  EXPECT_EQ(info.totalFreeBytes, 200'000ull * 32768);
  // The older call knows a single free count, so the caller's share and the total free space come
  // out equal.
  EXPECT_EQ(info.callerFreeBytes, 200'000ull * 32768);

  // Both size calls now fail, so the size bit disappears and the root alone is reported.
  script.freeSpaceOk = false;
  memset(&info, 0, sizeof(info));
  EXPECT_EQ(getVolumeInfo(L"C:\\", kVolumeSizes, &info), kVolumeRoot);
}

TEST_F(VolumeInfoScripted, EightBitFormConvertsWithTheCallersCode) {
  script.label = L"Caf\u00e9";
  VolumeInfoA narrow;
  memset(&narrow, 0, sizeof(narrow));
  // The converter passed last decides the code page: the single character U+00E9 has to come back
  // as the two UTF-8 bytes C3 A9.
  const VolumeInfoBits bits =
      getVolumeInfo("C:\\x", kVolumeLabel | kVolumeDeviceName, &narrow, textConvUtf8);
  EXPECT_TRUE(bits & kVolumeLabel);
  EXPECT_STREQ(narrow.label, "Caf\xc3\xa9");
  EXPECT_STREQ(narrow.root, "C:");
  EXPECT_STREQ(narrow.deviceName, "\\\\?\\Volume{0b6f5ce2-1d4a-11e6-9a0c-806e6f6e6963}");
}

// Calls getDriveTypeFlags directly with a root and a type. A floppy needs both a removable type
// and a root of exactly A: or B: in either case. Unknown types and missing roots count as
// removable.
TEST(VolumeInfoDriveType, TypeTable) {
  struct Case {
    const wchar_t* root;
    uint32_t type;
    uint8_t removable, cdrom, remote, floppy;
  } cases[] = {
      {L"A:", DRIVE_REMOVABLE, 1, 0, 0, 1}, {L"b:", DRIVE_REMOVABLE, 1, 0, 0, 1},
      {L"C:", DRIVE_REMOVABLE, 1, 0, 0, 0}, {L"A:", DRIVE_FIXED, 0, 0, 0, 0},
      {L"E:", DRIVE_CDROM, 1, 1, 0, 0},     {L"N:", DRIVE_REMOTE, 0, 0, 1, 0},
      {L"R:", DRIVE_RAMDISK, 0, 0, 0, 0},   {L"X:", DRIVE_UNKNOWN, 1, 0, 0, 0},
      {L"Y:", DRIVE_NO_ROOT_DIR, 1, 0, 0, 0},
      // A folder mount point named like a letter is not a floppy.
      {L"A", DRIVE_REMOVABLE, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VolumeInfo info;
    // Filled with 0xEE, so a flag that the function forgot to write would not pass for 0. The root
    // is set afterwards, because the function reads it.
    memset(&info, 0xEE, sizeof(info));
    wcscpy(info.root, c.root);
    EXPECT_EQ(getDriveTypeFlags(&info, c.type), kVolumeDriveTypeGroup);
    EXPECT_EQ(info.removable, c.removable) << c.type;
    EXPECT_EQ(info.cdrom, c.cdrom) << c.type;
    EXPECT_EQ(info.remote, c.remote) << c.type;
    EXPECT_EQ(info.floppy, c.floppy) << c.type;
  }
}

// isRemovablePath has two steps. Removable and CD drives are accepted, and remote and RAM drives
// rejected, by drive type alone. A fixed drive is opened and asked for its bus, and bus type 7
// makes it removable.
TEST_F(VolumeInfoScripted, RemovableByDriveTypeOrUsbBus) {
  struct Case {
    UINT driveType;
    uint32_t busType;
    DWORD returned;
    bool openOk;
    bool expected;
    // Whether the device has to be opened at all. The test checks it through the count of opens,
    // which must be 0 or 1.
    bool asksBus;
  } cases[] = {
      {DRIVE_REMOVABLE, 11, 40, true, true, false},
      {DRIVE_CDROM, 11, 40, true, true, false},
      {DRIVE_FIXED, 7, 40, true, true, true},    // a USB disk that says it is fixed
      {DRIVE_FIXED, 7, 32, true, true, true},    // just enough bytes for the bus type
      {DRIVE_FIXED, 7, 31, true, false, true},   // too short to carry the bus type
      {DRIVE_FIXED, 11, 40, true, false, true},  // internal SATA disk
      {DRIVE_FIXED, 7, 40, false, false, true},  // the device does not open
      {DRIVE_REMOTE, 7, 40, true, false, false},
      {DRIVE_RAMDISK, 7, 40, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driveType << " bus " << c.busType << " returned "
                                    << c.returned);
    // A fresh script for each case, because opens would otherwise add up across the table.
    script = Script();
    script.driveType = c.driveType;
    script.busType = c.busType;
    script.queryReturned = c.returned;
    script.openOk = c.openOk;
    EXPECT_EQ(isRemovablePath(L"C:\\folder"), c.expected);
    EXPECT_EQ(script.opens, c.asksBus ? 1 : 0);
    if (c.asksBus) {
      EXPECT_EQ(script.openedPath, L"\\\\?\\Volume{0b6f5ce2-1d4a-11e6-9a0c-806e6f6e6963}");
      // No administrator rights needed for the query.
      EXPECT_EQ(script.openedAccess, 0u);
    }
    // If the open failed there is no handle to query, so queryCode is checked only for devices
    // that opened.
    if (c.asksBus && c.openOk) {
      EXPECT_EQ(script.queryCode, static_cast<DWORD>(IOCTL_STORAGE_QUERY_PROPERTY));
    }
  }
  script = Script();
  script.driveType = DRIVE_FIXED;
  script.busType = 7;
  // The 8-bit overload has to reach the same answer, and a null path counts as not removable.
  EXPECT_TRUE(isRemovablePath("C:\\folder"));
  EXPECT_FALSE(isRemovablePath(static_cast<const wchar_t*>(nullptr)));
}

TEST_F(VolumeInfoScripted, RemovableMediaRequest) {
  script.driveType = DRIVE_FIXED;
  script.busType = 7;
  EXPECT_EQ(getVolumeInfo(L"C:\\x", kVolumeRemovableMedia | kVolumeRemovable, &info),
            kVolumeRoot | kVolumeRemovableMedia | kVolumeDriveTypeGroup);
  // The two requests differ for a USB disk that reports itself as fixed: removableMedia takes the
  // bus into account, while removable follows the drive type alone.
  EXPECT_EQ(info.removableMedia, 1);
  EXPECT_EQ(info.removable, 0);
}

// The real calls, where Wine answers them.
TEST(VolumeInfoReal, TestDataFolder) {
  // The empty wide literal joins with the macro's text and makes it wide, so SV_TESTDATA_DIR has
  // to be a string literal.
  const wchar_t* folder = L"" SV_TESTDATA_DIR;
  VolumeInfo info;
  memset(&info, 0, sizeof(info));
  const VolumeInfoBits bits =
      getVolumeInfo(folder, kVolumeSizes | kVolumeFsName | kVolumeDeviceName | kVolumeRemovable,
                    &info);
  ASSERT_TRUE(bits & kVolumeRoot);
  ASSERT_TRUE(bits & kVolumeSizes);
  const size_t rootLength = wcslen(info.root);
  // At least a letter and a colon. The check also keeps the index rootLength - 1 below from
  // wrapping round on an empty root.
  ASSERT_GE(rootLength, 2u);
  EXPECT_NE(info.root[rootLength - 1], L'\\');
  // The root has to be the beginning of the folder's own path; case may differ.
  EXPECT_EQ(_wcsnicmp(info.root, folder, rootLength), 0);
  EXPECT_GT(info.totalBytes, 0u);
  EXPECT_LE(info.totalFreeBytes, info.totalBytes);
  EXPECT_TRUE(bits & kVolumeFsName);
  EXPECT_NE(info.fsName[0], 0);
  EXPECT_TRUE(bits & kVolumeDeviceName);
  EXPECT_GE(wcslen(info.deviceName), 2u);
  // Holds only if the test data lies on a drive that is neither removable nor on a USB bus.
  EXPECT_EQ(info.removable, 0);
  EXPECT_FALSE(isRemovablePath(folder));
}

}  // namespace
