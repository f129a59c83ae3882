#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devicecalls.h"
#include "platform/volumeinfo.h"
#include "scripted_drives.h"

// The program runs in a prefix whose J: is a folder drive, K: a floppy
// drive and L: a CD drive (prepare-drives-prefix.sh). It defines the
// substitute drive N: itself; M: only ever exists in scripted answers.

namespace {

// One step of the walk, kept whole.
struct Walked {
  // What next() returned for this step. It is never 0 here, since walkAll takes 0 as the end of
  // the walk.
  VolumeInfoBits bits;
  // A copy, because walkAll fills one buffer again at each step.
  VolumeInfo info;
};

// Leaves the enumerator at its end, so a second walk of the same object needs reset() first.
std::vector<Walked> walkAll(DriveEnumerator& drives) {
  std::vector<Walked> walked;
  auto info = std::make_unique<VolumeInfo>();
  // The bound of 1000 steps stops the loop even if next() never reports an end.
  for (int guard = 0; guard < 1000; ++guard) {
    // Without the clearing, a field that next() leaves alone would keep the previous drive's
    // value. The checks for an empty deviceName depend on this.
    memset(info.get(), 0, sizeof(VolumeInfo));
    const VolumeInfoBits bits = drives.next(info.get());
    if (bits == 0) break;
    walked.push_back({bits, *info});
  }
  return walked;
}

// The pointers lead into walked, so that vector must outlive the result and stay unchanged. Roots
// are compared without regard to case and have no trailing backslash.
std::vector<const Walked*> withRoot(const std::vector<Walked>& walked, const wchar_t* root) {
  std::vector<const Walked*> found;
  for (const Walked& w : walked) {
    if (_wcsicmp(w.info.root, root) == 0) found.push_back(&w);
  }
  return found;
}

// What a step in the normal mode must carry. kVolumeDeviceName is added where expected, since a
// network drive may come without it.
const VolumeInfoBits kWalkBits = kVolumeRoot | kVolumeSubst | kVolumeDriveTypeGroup;

struct DriveCase {
  const wchar_t* root;
  // The flags do not exclude each other: a CD drive is expected with removable and cdrom both 1.
  uint8_t removable, cdrom, floppy, remote;
};

TEST(DriveWalk, TestDrivesComeOnceWithTheirTypes) {
  DriveEnumerator drives;
  const std::vector<Walked> walked = walkAll(drives);
  const DriveCase cases[] = {{L"C:", 0, 0, 0, 0},
                             {L"J:", 0, 0, 0, 0},
                             {L"K:", 1, 0, 0, 0},  // removable, but floppies are A: and B:
                             {L"L:", 1, 1, 0, 0}};
  for (const DriveCase& c : cases) {
    const std::vector<const Walked*> found = withRoot(walked, c.root);
    ASSERT_EQ(found.size(), 1u) << c.root;
    const Walked& w = *found[0];
    EXPECT_EQ(w.bits, kWalkBits | kVolumeDeviceName) << c.root;
    // The lookup takes the root with a backslash. The walk's device name must equal the volume
    // name without its last unit.
    const std::wstring name = realVolumeName((std::wstring(c.root) + L"\\").c_str());
    ASSERT_GT(name.size(), 2u) << c.root;
    EXPECT_EQ(std::wstring(w.info.deviceName), name.substr(0, name.size() - 1)) << c.root;
    EXPECT_EQ(w.info.removable, c.removable) << c.root;
    EXPECT_EQ(w.info.cdrom, c.cdrom) << c.root;
    EXPECT_EQ(w.info.floppy, c.floppy) << c.root;
    EXPECT_EQ(w.info.remote, c.remote) << c.root;
    EXPECT_EQ(w.info.subst, 0) << c.root;
  }
  // Every logical drive, and nothing without a root.
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A:, so a set bit 2 gives the root C:.
    if (!(letters & (1u << i))) continue;
    const wchar_t root[3] = {wchar_t(L'A' + i), L':', 0};
    EXPECT_EQ(withRoot(walked, root).size(), 1u) << root;
  }
  for (const Walked& w : walked) {
    EXPECT_NE(w.info.root[0], 0);
    // Masked, because the device name bit may be missing on some drives.
    EXPECT_EQ(w.bits & kWalkBits, kWalkBits);
  }
  // The end stays the end.
  auto info = std::make_unique<VolumeInfo>();
  EXPECT_EQ(drives.next(info.get()), 0u);
  EXPECT_EQ(drives.next(info.get()), 0u);
}

TEST(DriveWalk, ResetStartsOver) {
  DriveEnumerator drives;
  const std::vector<Walked> first = walkAll(drives);
  // The first walk ended at 0, so without this call the second would be empty and the sizes would
  // differ.
  drives.reset();
  const std::vector<Walked> second = walkAll(drives);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_FALSE(first.empty());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_STREQ(first[i].info.root, second[i].info.root);
    EXPECT_STREQ(first[i].info.deviceName, second[i].info.deviceName);
    EXPECT_EQ(first[i].bits, second[i].bits);
  }
}

TEST(DriveWalk, EightBitTextsMatchTheWideWalk) {
  DriveEnumerator wide;
  const std::vector<Walked> walked = walkAll(wide);
  DriveEnumerator narrow;
  auto info = std::make_unique<VolumeInfoA>();
  size_t steps = 0;
  for (;; ++steps) {
    memset(info.get(), 0, sizeof(VolumeInfoA));
    const VolumeInfoBits bits = narrow.next(info.get());
    if (bits == 0) break;
    // Stops before walked[steps] could be read past its end if the 8-bit walk were longer. The
    // count after the loop catches a shorter one.
    ASSERT_LT(steps, walked.size());
    const Walked& w = walked[steps];
    EXPECT_EQ(bits, w.bits);
    // The test drives' names are ASCII: unit for unit the same.
    EXPECT_EQ(std::string(info->root), std::string(w.info.root, w.info.root + wcslen(w.info.root)));
    EXPECT_EQ(std::string(info->deviceName),
              std::string(w.info.deviceName, w.info.deviceName + wcslen(w.info.deviceName)));
    EXPECT_EQ(info->cdrom, w.info.cdrom);
  }
  EXPECT_EQ(steps, walked.size());
}

TEST(DriveWalk, SubstituteDriveComesWithItsFlag) {
  SubstDrive subst(L"N:", L"C:\\windows");
  ASSERT_TRUE(subst.ok());
  ScriptedDriveCalls calls;
  // Windows answers the type of the substituted folder's drive; Wine says
  // "no root folder".
  driveScript().types[L"N:\\"] = DRIVE_FIXED;
  DriveEnumerator drives;
  const std::vector<Walked> walked = walkAll(drives);
  const std::vector<const Walked*> found = withRoot(walked, L"N:");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->bits, kWalkBits | kVolumeDeviceName);
  EXPECT_EQ(found[0]->info.subst, 1);
  EXPECT_STREQ(found[0]->info.deviceName, L"\\\\.\\N:");
  EXPECT_EQ(found[0]->info.removable, 0);
  // A drive from the same walk that is no substitute shows that the flag is set per drive.
  const std::vector<const Walked*> j = withRoot(walked, L"J:");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]->info.subst, 0);
}

TEST(DriveWalk, EveryMountPointOfAVolumeComesWithItsDevice) {
  // Read before the script is set up, so this is the prefix's own answer.
  const std::wstring jName = realVolumeName(L"J:\\");
  ASSERT_GT(jName.size(), 2u);
  ScriptedDriveCalls calls;
  // M: is a second letter of J:'s volume.
  driveScript().extraDrives = 1u << (L'M' - L'A');
  driveScript().types[L"M:\\"] = DRIVE_FIXED;
  driveScript().volumeNames[L"M:\\"] = jName;
  DriveEnumerator drives;
  const std::vector<Walked> walked = walkAll(drives);
  const std::vector<const Walked*> m = withRoot(walked, L"M:");
  // Both searches point into the same vector, so m[0] + 1 equal to j[0] means that J: is the step
  // right after M:.
  const std::vector<const Walked*> j = withRoot(walked, L"J:");
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(j.size(), 1u);
  const std::wstring device = jName.substr(0, jName.size() - 1);
  EXPECT_EQ(std::wstring(m[0]->info.deviceName), device);
  EXPECT_EQ(std::wstring(j[0]->info.deviceName), device);
  // One after the other: the walk takes a volume's mount points in order.
  EXPECT_EQ(m[0] + 1, j[0]);
}

TEST(DriveWalk, NetworkDriveWithoutDeviceName) {
  ScriptedDriveCalls calls;
  // Bit 12, counted from A: as bit 0. No volume name is scripted for M:.
  driveScript().extraDrives = 1u << (L'M' - L'A');
  driveScript().types[L"M:\\"] = DRIVE_REMOTE;
  DriveEnumerator drives;
  const std::vector<Walked> walked = walkAll(drives);
  const std::vector<const Walked*> m = withRoot(walked, L"M:");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->bits, kWalkBits);  // no device name
  EXPECT_EQ(m[0]->info.remote, 1);
  EXPECT_EQ(m[0]->info.removable, 0);
  EXPECT_STREQ(m[0]->info.deviceName, L"");
}

TEST(DriveWalk, Windows9xModeWalksTheLettersOnly) {
  ScriptedDriveCalls calls;
  // Keeps the prefix's own drives out, so that exactly four steps can be expected.
  driveScript().onlyScriptedDrives = true;
  // Bits 0, 2, 10 and 25 are A:, C:, K: and Z:. This mode's types are scripted in typesA, under
  // 8-bit roots.
  driveScript().extraDrives = (1u << 0) | (1u << 2) | (1u << 10) | (1u << 25);
  driveScript().typesA["A:\\"] = DRIVE_REMOVABLE;
  driveScript().typesA["C:\\"] = DRIVE_FIXED;
  driveScript().typesA["K:\\"] = DRIVE_CDROM;
  driveScript().typesA["Z:\\"] = DRIVE_REMOTE;
  const DriveCase cases[] = {{L"A:", 1, 0, 1, 0},
                             {L"C:", 0, 0, 0, 0},
                             {L"K:", 1, 1, 0, 0},
                             {L"Z:", 0, 0, 0, 1}};
  DriveEnumerator drives(DriveEnumerator::kModeWin9x);
  const std::vector<Walked> walked = walkAll(drives);
  ASSERT_EQ(walked.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Walked& w = walked[i];
    const DriveCase& c = cases[i];
    EXPECT_STREQ(w.info.root, c.root);
    EXPECT_EQ(w.bits, kVolumeRoot | kVolumeDriveTypeGroup) << c.root;
    EXPECT_EQ(w.info.removable, c.removable) << c.root;
    EXPECT_EQ(w.info.cdrom, c.cdrom) << c.root;
    EXPECT_EQ(w.info.floppy, c.floppy) << c.root;
    EXPECT_EQ(w.info.remote, c.remote) << c.root;
    EXPECT_STREQ(w.info.deviceName, L"");
  }
  auto info = std::make_unique<VolumeInfoA>();
  DriveEnumerator narrow(DriveEnumerator::kModeWin9x);
  ASSERT_NE(narrow.next(info.get()), 0u);
  EXPECT_STREQ(info->root, "A:");
  EXPECT_EQ(info->floppy, 1);
}

}  // namespace
