// The Windows 9x forms of the sector I/O interface: the register blocks of
// every service they call, and the objects over a scripted "\\.\vwin32"
// that plays a BIOS floppy and a logical drive in memory. The factory's
// Windows 9x branch is reached with a given version word.
//
// This program links a createSimpleIo of its own: the library's factory
// stands alone in its object file and is left out then.
#include "platform/w9xsectorio.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devicecalls.h"
#include "platform/filesectorio.h"
#include "platform/sectorio.h"
#include "platform/wntsectorio.h"
#include "support/test_files.h"

namespace {

// What this program's own factory hands out.
class MarkerIo : public CZCommonSimpleIO {
 public:
  // No real device has this size, so the factory test can tell a MarkerIo by it alone.
  uint32_t getSectorSize() const override { return 4321; }
  uint64_t getSectorCount() const override { return 0; }
  HANDLE getHandle() const override { return nullptr; }
  CZSimpleDiskIO* openWholeDisk(bool, uint64_t*, uint32_t*) override { return nullptr; }
  uint32_t transferSectors(bool, void*, uint64_t, uint32_t, uint32_t*) override { return 0; }
};

}  // namespace

// Stands outside the unnamed namespace so that it has external linkage and meets the linker's need
// for createSimpleIo. Both arguments are ignored, and the caller owns the new object.
CZSimpleDiskIO* createSimpleIo(SimpleIoFlags, const char*) { return new MarkerIo(); }

namespace {

// Compares the whole block, flags included, so a stray value in a register that a service does not
// use fails a test too.
bool sameRegisters(const Vwin32Registers& a, const Vwin32Registers& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// Writes 89 characters at most, well inside the buffer; its text shows only when a comparison
// fails.
std::string describe(const Vwin32Registers& r) {
  char text[160];
  snprintf(text, sizeof(text), "eax %08x ebx %08x ecx %08x edx %08x edi %08x esi %08x fl %08x",
           unsigned(r.eax), unsigned(r.ebx), unsigned(r.ecx), unsigned(r.edx), unsigned(r.edi),
           unsigned(r.esi), unsigned(r.flags));
  return text;
}

// Note the order of the last two: edi comes before esi, so a block that needs esi alone must pass
// 0 for edi. Flags stay zero, which is what every block built for a request is expected to hold.
Vwin32Registers regs(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t edi = 0,
                     uint32_t esi = 0) {
  Vwin32Registers r = {};
  r.eax = eax;
  r.ebx = ebx;
  r.ecx = ecx;
  r.edx = edx;
  r.edi = edi;
  r.esi = esi;
  return r;
}

// Most cases pin down how values are packed. Cylinder 300 is 0x12C: its low byte 0x2C goes to CH,
// and its bits 8-9 go to the top two bits of CL, above sector 5, giving 0x40 | 5 = 0x45 and so
// 0x2C45. The head goes to DH and the drive to DL.
TEST(W9xRegisters, ServiceBlocks) {
  const struct {
    const char* name;
    Vwin32Registers made;
    // Drive numbers differ between services. The BIOS, the physical locks and INT 25h/26h count
    // from 0, while the logical locks, the device parameters and 7305h count from 1: C: is 2 in
    // the one group and 3 in the other. A lock has its level in BH, so level 2 on C: is 0x0203.
    Vwin32Registers expected;
  } cases[] = {
      {"INT 13h AH=08h A:", biosDriveParametersRegisters(0), regs(0x0800, 0, 0, 0)},
      {"INT 13h AH=08h B:", biosDriveParametersRegisters(1), regs(0x0800, 0, 0, 1)},
      {"INT 13h AH=00h B:", biosResetRegisters(1), regs(0x0000, 0, 0, 1)},
      {"INT 13h AH=03h last sector of a 1.44 MB disk",
       biosWriteRegisters(0, ChsAddress{79, 1, 18}, 18, 0x12345678u),
       regs(0x0312, 0x12345678u, 0x4F12, 0x0100)},
      {"INT 13h AH=03h cylinder 300", biosWriteRegisters(1, ChsAddress{300, 0, 5}, 1, 0x1000),
       regs(0x0301, 0x1000, 0x2C45, 0x0001)},
      {"INT 13h AH=03h cylinder 1023 head 254", biosWriteRegisters(1, ChsAddress{1023, 254, 63},
                                                                   7, 0x2000),
       regs(0x0307, 0x2000, 0xFFFF, 0xFE01)},
      {"440Dh lock physical A: level 3", lockPhysicalVolumeRegisters(0, 3, 0),
       regs(0x440D, 0x0300, 0x084B, 0)},
      {"440Dh lock physical B: level 1", lockPhysicalVolumeRegisters(1, 1, 1),
       regs(0x440D, 0x0101, 0x084B, 1)},
      {"440Dh unlock physical B:", unlockPhysicalVolumeRegisters(1), regs(0x440D, 1, 0x086B, 0)},
      {"440Dh lock logical C: level 2", lockLogicalVolumeRegisters(2, 2, 0),
       regs(0x440D, 0x0203, 0x084A, 0)},
      {"440Dh unlock logical Z:", unlockLogicalVolumeRegisters(25), regs(0x440D, 26, 0x086A, 0)},
      {"440Dh 0860h D:", deviceParametersRegisters(3, false, 0x00401000),
       regs(0x440D, 4, 0x0860, 0x00401000)},
      {"440Dh 4860h D:", deviceParametersRegisters(3, true, 0x00401000),
       regs(0x440D, 4, 0x4860, 0x00401000)},
      {"7303h", extendedFreeSpaceRegisters(0x2000, 0x3000, 44),
       regs(0x7303, 0, 44, 0x2000, 0x3000)},
      {"INT 25h/26h C:", absoluteDiskRegisters(2, 0x4000), regs(2, 0x4000, 0xFFFF, 0)},
      {"7305h read C:", extendedAbsoluteDiskRegisters(2, false, 0x4000),
       regs(0x7305, 0x4000, 0xFFFFFFFFu, 3, 0, 0)},
      {"7305h write E:", extendedAbsoluteDiskRegisters(4, true, 0x4000),
       regs(0x7305, 0x4000, 0xFFFFFFFFu, 5, 0, 0x6001)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(sameRegisters(c.made, c.expected))
        << c.name << "\n made     " << describe(c.made) << "\n expected " << describe(c.expected);
  }
}

// The answer holds the highest numbers, not counts. Heads and cylinders start at 0 and need one
// added; sectors start at 1 and do not. For 0x4F12 with 0x0102, CH 0x4F is 79 and gives 80
// cylinders, CL 0x12 gives 18 sectors and DH 1 gives 2 heads. For 0x00C1 the top bits of CL make
// 0x300, or 768, so 769 cylinders.
TEST(W9xRegisters, FloppyGeometryFromTheBiosAnswer) {
  const struct {
    uint32_t ecx, edx;
    FloppyGeometry expected;
  } cases[] = {
      {0x4F12, 0x0102, {2, 18, 80}},   // 1.44 MB, two drives
      {0x4F09, 0x0101, {2, 9, 80}},    // 720 KB
      {0x2709, 0x0101, {2, 9, 40}},    // 360 KB
      {0x4F24, 0x0101, {2, 36, 80}},   // 2.88 MB
      {0xFFFF, 0xFE01, {255, 63, 1024}},
      {0x00C1, 0x0000, {1, 1, 769}},   // cylinder bits 8-9 alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ecx << " " << c.edx);
    Vwin32Registers answer = regs(0, 0, c.ecx, c.edx);
    const FloppyGeometry g = floppyGeometryFromRegisters(answer);
    EXPECT_EQ(g.heads, c.expected.heads);
    EXPECT_EQ(g.sectorsPerTrack, c.expected.sectorsPerTrack);
    EXPECT_EQ(g.cylinders, c.expected.cylinders);
  }
}

// LBA 1000 on the floppy is track 55, remainder 10, as 55 * 18 = 990. The remainder gives sector
// 11, since sectors count from 1, and track 55 is cylinder 27, head 1.
TEST(W9xRegisters, ChsFromLba) {
  const FloppyGeometry floppy = {2, 18, 80};
  const FloppyGeometry disk = {255, 63, 1024};
  const struct {
    const FloppyGeometry* geometry;
    // The disk holds 255 * 63 * 1024 = 16450560 sectors, so 16450559 is the last that converts. 1
    // << 40 has 32 zero low bits: were it cut to 32 bits, it would pass for sector 0 and be
    // accepted.
    uint64_t lba;
    bool ok;
    ChsAddress expected;
  } cases[] = {
      {&floppy, 0, true, {0, 0, 1}},       {&floppy, 17, true, {0, 0, 18}},
      {&floppy, 18, true, {0, 1, 1}},      {&floppy, 35, true, {0, 1, 18}},
      {&floppy, 36, true, {1, 0, 1}},      {&floppy, 1000, true, {27, 1, 11}},
      {&floppy, 2879, true, {79, 1, 18}},  {&disk, 16450559, true, {1023, 254, 63}},
      {&disk, 16450560, false, {0, 0, 0}}, {&disk, 1ull << 40, false, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lba);
    // Starts with values that no expected address consists of, so a field left unset on success
    // shows up.
    ChsAddress chs = {9, 9, 9};
    ASSERT_EQ(chsFromLba(c.lba, *c.geometry, &chs), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(chs.cylinder, c.expected.cylinder);
    EXPECT_EQ(chs.head, c.expected.head);
    EXPECT_EQ(chs.sector, c.expected.sector);
  }
  ChsAddress chs;
  // Zero heads or zero sectors per track would mean a division by zero, so such a geometry has to
  // be refused even for sector 0.
  EXPECT_FALSE(chsFromLba(0, FloppyGeometry{0, 18, 80}, &chs));
  EXPECT_FALSE(chsFromLba(0, FloppyGeometry{2, 0, 80}, &chs));
}

TEST(W9xRegisters, PacketAndParameterRecords) {
  // The two spare bytes are a guard: they must still be 0xEE after the fill, which shows that the
  // packet ends at its tenth byte.
  uint8_t packet[kDiskIoPacketBytes + 2];
  memset(packet, 0xEE, sizeof(packet));
  // The first sector takes four bytes, the count two and the buffer address four, each with the
  // low byte first and without padding, so the address starts at the unaligned offset 6.
  fillDiskIoPacket(packet, 0x01020304u, 0x0506, 0x0708090Au);
  const uint8_t expected[] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05,
                              0x0A, 0x09, 0x08, 0x07, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(packet, expected, sizeof(expected)), 0);

  uint8_t block[kDeviceParametersBytes] = {};
  uint32_t size = 0;
  uint64_t sectors = 0;
  // A block of zeros carries no sector size and no count, and must not pass for an answer.
  EXPECT_FALSE(sizeFromDeviceParameters(block, &size, &sectors));
  block[7] = 0x00;  // 512 bytes per sector
  block[8] = 0x02;
  block[15] = 0x40;  // 2880 sectors in the 16-bit field
  block[16] = 0x0B;
  ASSERT_TRUE(sizeFromDeviceParameters(block, &size, &sectors));
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(sectors, 2880u);
  block[15] = block[16] = 0;  // then the 32-bit field: 0x00400000
  // Byte 30 is the third byte of the field that starts at offset 28, hence 0x40 << 16. That field
  // counts only when the 16-bit one is zero.
  block[30] = 0x40;
  ASSERT_TRUE(sizeFromDeviceParameters(block, &size, &sectors));
  EXPECT_EQ(sectors, 0x400000u);
  // The sector count is still there, but without a sector size the block gives no answer.
  block[7] = block[8] = 0;
  EXPECT_FALSE(sizeFromDeviceParameters(block, &size, &sectors));

  uint8_t record[kExtendedFreeSpaceBytes];
  // Filled with junk first, to show that the preparation clears the whole record and does not
  // merely set the length 44 in its first two bytes.
  memset(record, 0xEE, sizeof(record));
  prepareExtendedFreeSpace(record);
  EXPECT_EQ(record[0], 44);
  EXPECT_EQ(record[1], 0);
  for (size_t i = 2; i < sizeof(record); ++i) EXPECT_EQ(record[i], 0) << i;
  // A record that was prepared but never answered must not count as a size.
  EXPECT_FALSE(sizeFromExtendedFreeSpace(record, &size, &sectors));
  // Byte 9 is the second byte of the field at offset 8, so 0x08 there means 0x0800.
  record[9] = 0x08;   // 2048 bytes per sector
  record[16] = 0x55;  // total clusters: not the device size
  record[24] = 0x40;  // total physical sectors 0x00420F40
  record[25] = 0x0F;
  record[26] = 0x42;
  ASSERT_TRUE(sizeFromExtendedFreeSpace(record, &size, &sectors));
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(sectors, 0x00420F40u);
}

// --- A scripted vwin32 ------------------------------------------------------

struct Call {
  // The control code passed to DeviceIoControl, which here selects the kind of service.
  DWORD service;
  // The registers as they were sent; the handler's answer never shows up here.
  Vwin32Registers in;
};

// SetUp replaces the whole script before each test of the fixture, so neither recorded calls nor a
// handler carry over.
struct Vwin32Script {
  std::vector<Call> calls;
  // Answers one call in place; false fails DeviceIoControl itself.
  std::function<bool(DWORD, Vwin32Registers&)> handler;
};

// The script lives in globals because the replaced calls are plain functions, with no object to
// carry state.
Vwin32Script vwin32;
// SetUp leaves this and the handle below alone: the device is opened once for the process, so
// later tests go on using the handle that an earlier one was given.
int vwin32Opens = 0;
DWORD vwin32Attributes = 0;
std::string vwin32Path;
HANDLE vwin32Handed = INVALID_HANDLE_VALUE;

// The free-space answer of the logical drive.
struct FreeSpace {
  // These defaults make 1000 clusters of 8 sectors, or 8000 sectors of 512 bytes.
  bool ok = true;
  DWORD perCluster = 8, bytesPerSector = 512, freeClusters = 100, totalClusters = 1000;
  // The root path of the latest query, kept for the tests to check.
  std::string root;
} freeSpace;

// Opening "\\.\vwin32" hands out a real handle to NUL, a valid one that scriptedIoControl can
// recognize by its value. Other device paths fail, so a test cannot reach a real drive through
// one, and ordinary files go to the real call.
HANDLE WINAPI scriptedCreateFileA(LPCSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD attributes, HANDLE templateFile) {
  // This exact comparison has to come before the prefix test below, which would match the same
  // path and refuse it.
  if (path && strcmp(path, "\\\\.\\vwin32") == 0) {
    ++vwin32Opens;
    vwin32Path = path;
    vwin32Attributes = attributes;
    vwin32Handed = realDeviceCalls().CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr);
    return vwin32Handed;
  }
  if (path && strncmp(path, "\\\\.\\", 4) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return realDeviceCalls().CreateFileA(path, access, sharing, security, disposition, attributes,
                                       templateFile);
}

// Plays DeviceIoControl for the handle given out above: it checks the buffers, records the
// request, lets the handler answer and copies the answer back. Calls on other handles pass through
// to the system.
BOOL WINAPI scriptedIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputBytes,
                              LPVOID output, DWORD outputBytes, LPDWORD returned,
                              LPOVERLAPPED overlapped) {
  if (handle != vwin32Handed) {
    return realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output,
                                             outputBytes, returned, overlapped);
  }
  EXPECT_EQ(inputBytes, 28u);
  EXPECT_EQ(outputBytes, 28u);
  // Input and output are one buffer, so the answer overwrites the request.
  EXPECT_EQ(input, output);
  // The handler works on a copy. The request is recorded before it runs, and when the device call
  // fails the caller's block keeps its old contents.
  Vwin32Registers r;
  memcpy(&r, input, sizeof(r));
  vwin32.calls.push_back({code, r});
  // With no handler set, every vwin32 call fails this way; FailedDeviceCallGivesItsError relies on
  // it.
  if (!vwin32.handler || !vwin32.handler(code, r)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  memcpy(output, &r, sizeof(r));
  *returned = 28;
  return TRUE;
}

BOOL WINAPI scriptedFreeSpaceA(LPCSTR root, LPDWORD perCluster, LPDWORD bytesPerSector,
                               LPDWORD freeClusters, LPDWORD totalClusters) {
  freeSpace.root = root ? root : "";
  // On failure the four results are left untouched and the caller has only the error code.
  if (!freeSpace.ok) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  *perCluster = freeSpace.perCluster;
  *bytesPerSector = freeSpace.bytesPerSector;
  *freeClusters = freeSpace.freeClusters;
  *totalClusters = freeSpace.totalClusters;
  return TRUE;
}

// Makes the service fail while DeviceIoControl succeeds: the carry flag is set and AX holds the
// error. Handlers therefore return true after calling this, as false would mean that the device
// call itself failed.
void fail(Vwin32Registers& r, uint32_t ax) {
  r.eax = ax;
  r.flags |= kVwin32Carry;
}

// A BIOS floppy drive in memory.
struct FakeFloppy {
  // Must agree with the size of the store below: 2 * 18 * 80 is 2880 sectors.
  FloppyGeometry geometry = {2, 18, 80};
  std::string bytes = std::string(2880 * 512, '\0');
  // Counted down by one for each failed write.
  int writeFailures = 0;  // the next writes that fail
  int resets = 0;
  bool parametersFail = false;
  uint8_t refusedLockLevel = 0;  // 0: every level granted
  std::vector<uint32_t> lockLevels;
  int unlocks = 0;
  // Only writes that succeed are entered, so failed attempts leave no trace here.
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // lba, count

  // Every path returns true: errors are reported through the carry flag, and an unknown service or
  // function ends in the refusal at the bottom.
  bool handle(DWORD service, Vwin32Registers& r) {
    if (service == kVwin32BiosDisk) {
      const uint32_t ah = (r.eax >> 8) & 0xFF;
      if (ah == 0x08) {
        if (parametersFail) {
          fail(r, 0x0100);
          return true;
        }
        // The reverse of what floppyGeometryFromRegisters reads. For 80 cylinders c is 79, or
        // 0x4F, with nothing in bits 8-9, so ecx becomes 0x4F12 and edx 0x0101.
        const uint32_t c = geometry.cylinders - 1;
        r.ecx = (c & 0xFF) << 8 | (c >> 2 & 0xC0) | geometry.sectorsPerTrack;
        r.edx = (geometry.heads - 1) << 8 | 1;
        return true;
      }
      if (ah == 0x00) {
        ++resets;
        return true;
      }
      if (ah == 0x03) {
        // The failure comes before anything is stored, so a failed write changes neither the bytes
        // nor the list.
        if (writeFailures > 0) {
          --writeFailures;
          fail(r, 0x8000);  // time-out
          return true;
        }
        const uint32_t cl = r.ecx & 0xFF;
        // Puts the ten-bit cylinder together again: the top two bits of CL move up to bits 8-9,
        // above the eight from CH.
        const uint32_t cylinder = ((r.ecx >> 8) & 0xFF) | (cl & 0xC0) << 2;
        const uint32_t head = (r.edx >> 8) & 0xFF;
        const uint32_t sector = cl & 0x3F;
        const uint32_t count = r.eax & 0xFF;
        // Takes one off because sectors count from 1. Cylinder 79, head 1, sector 18 gives (79 * 2
        // + 1) * 18 + 17 = 2879, the last sector.
        const uint32_t lba =
            (cylinder * geometry.heads + head) * geometry.sectorsPerTrack + sector - 1;
        writes.push_back({lba, count});
        // The register holds the caller's buffer address in 32 bits, so the buffer must lie in the
        // low 4 GB, as it does in a 32-bit process.
        memcpy(&bytes[size_t(lba) * 512], reinterpret_cast<const void*>(uintptr_t(r.ebx)),
               size_t(count) * 512);
        return true;
      }
    }
    if (service == kVwin32DosIoctl && r.eax == 0x440D) {
      if ((r.ecx & 0xFFFF) == 0x084B) {
        const uint32_t level = (r.ebx >> 8) & 0xFF;
        // Recorded before the refusal is decided, so the list shows the refused level as well.
        lockLevels.push_back(level);
        if (level == refusedLockLevel) fail(r, 0x0005);
        return true;
      }
      if ((r.ecx & 0xFFFF) == 0x086B) {
        ++unlocks;
        return true;
      }
    }
    fail(r, 0x0001);
    return true;
  }
};

// A logical drive in memory behind the absolute disk services.
struct FakeLogical {
  uint32_t sectorSize = 512;
  // Holds just 200 sectors, far fewer than the sizes reported below. A transfer past them fails in
  // the fake although the object under test takes the sector for part of the drive.
  std::string bytes = patternBytes(200 * 512, 5);
  bool parametersAnswer = true;
  bool fat32Parameters = false;  // only 4860h answers
  // Does not fit the 16-bit count, so it can only be handed over in the 32-bit field.
  uint32_t parameterSectors = 4194304;
  bool extendedAnswers = false;
  uint32_t extendedSectorSize = 2048, extendedSectors = 1000000;
  // Makes the two absolute disk services fail, which leaves only 7305h to move data.
  bool oldServicesFail = false;
  uint8_t refusedLockLevel = 0;
  std::vector<uint32_t> lockLevels;
  std::vector<uint32_t> lockDrives;
  int unlocks = 0;

  // Carries out the packet that ebx points to, for the old services and for 7305h alike. Returns
  // false, with nothing moved, when the range runs past the store.
  bool transfer(const Vwin32Registers& r, bool write) {
    const uint8_t* packet = reinterpret_cast<const uint8_t*>(uintptr_t(r.ebx));
    uint32_t first, buffer;
    uint16_t count;
    // Copied field by field because the packet has no padding and its last field is not aligned.
    memcpy(&first, packet, 4);
    memcpy(&count, packet + 4, 2);
    memcpy(&buffer, packet + 6, 4);
    // Computed in 64 bits so that a large first sector cannot wrap round and pass the check.
    if ((uint64_t(first) + count) * sectorSize > bytes.size()) return false;
    void* memory = reinterpret_cast<void*>(uintptr_t(buffer));
    if (write) {
      memcpy(&bytes[size_t(first) * sectorSize], memory, size_t(count) * sectorSize);
    } else {
      memcpy(memory, &bytes[size_t(first) * sectorSize], size_t(count) * sectorSize);
    }
    return true;
  }

  // As with the floppy, true is returned on every path and a refusal shows in the carry flag.
  bool handle(DWORD service, Vwin32Registers& r) {
    if (service == kVwin32DosIoctl && r.eax == 0x440D) {
      const uint32_t cx = r.ecx & 0xFFFF;
      if (cx == 0x0860 || cx == 0x4860) {
        // With fat32Parameters set, 0860h is refused and 4860h answered, which forces the caller
        // on to its second request.
        if (!parametersAnswer || (fat32Parameters && cx == 0x0860)) {
          fail(r, 0x0001);
          return true;
        }
        uint8_t* block = reinterpret_cast<uint8_t*>(uintptr_t(r.edx));
        // Copies the low two bytes of a 32-bit value, which works because the machine stores the
        // low byte first.
        memcpy(block + 7, &sectorSize, 2);
        // A zero here sends the reader on to the 32-bit count at offset 28.
        memset(block + 15, 0, 2);
        memcpy(block + 28, &parameterSectors, 4);
        return true;
      }
      if (cx == 0x084A) {
        lockLevels.push_back((r.ebx >> 8) & 0xFF);
        // Counted from 1, as the register block has it, so C: is recorded as 3.
        lockDrives.push_back(r.ebx & 0xFF);
        if (lockLevels.back() == refusedLockLevel) fail(r, 0x0005);
        return true;
      }
      if (cx == 0x086A) {
        ++unlocks;
        return true;
      }
    }
    if (service == kVwin32DriveInfo && r.eax == 0x7303) {
      if (!extendedAnswers) {
        fail(r, 0x7300);
        return true;
      }
      uint8_t* record = reinterpret_cast<uint8_t*>(uintptr_t(r.edi));
      memcpy(record + 8, &extendedSectorSize, 4);
      memcpy(record + 24, &extendedSectors, 4);
      return true;
    }
    if (service == kVwin32AbsoluteRead || service == kVwin32AbsoluteWrite) {
      // The flag is tested first, so when the old services are set to fail no data moves. A range
      // past the store gives the same error, 0x0207.
      if (oldServicesFail || !transfer(r, service == kVwin32AbsoluteWrite)) fail(r, 0x0207);
      return true;
    }
    if (service == kVwin32DriveInfo && r.eax == 0x7305) {
      // The value in esi is all that tells a write from a read here. The error differs from the
      // old services' 0x0207, so a test can see which of the two was reported.
      if (!transfer(r, r.esi == 0x6001)) fail(r, 0x001B);
      return true;
    }
    fail(r, 0x0001);
    return true;
  }
};

// Puts the scripted calls in place of the real ones for each test. A test then picks the floppy or
// the logical drive; until it does, every vwin32 request fails.
class W9xScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    vwin32 = Vwin32Script();
    freeSpace = FreeSpace();
    // Starts from the real table, so calls that are not replaced below still work.
    DeviceCalls calls = realDeviceCalls();
    calls.CreateFileA = scriptedCreateFileA;
    calls.DeviceIoControl = scriptedIoControl;
    calls.GetDiskFreeSpaceA = scriptedFreeSpaceA;
    setDeviceCalls(&calls);
  }
  void TearDown() override { setDeviceCalls(nullptr); }

  void useFloppy() {
    // The handler refers to this fixture's own drive, so a test can change its settings, or assign
    // a fresh one, without installing the handler again. It must not be used after the test; the
    // next SetUp drops it.
    vwin32.handler = [this](DWORD s, Vwin32Registers& r) { return floppy.handle(s, r); };
  }
  void useLogical() {
    vwin32.handler = [this](DWORD s, Vwin32Registers& r) { return logical.handle(s, r); };
  }

  FakeFloppy floppy;
  FakeLogical logical;
};

// Either case of the letter is accepted and whatever follows "C:\" is ignored, while a path that
// starts with a backslash or a digit gives no object. The drive counts from 0, so Z: is 25.
TEST_F(W9xScripted, FactoryChoosesByTheFirstLetter) {
  useFloppy();
  const struct {
    const char* path;
    int kind;  // 0 none, 1 floppy, 2 logical
    uint8_t drive;
  } cases[] = {
      {"A:", 1, 0},      {"b:\\", 1, 1},     {"C:\\", 2, 2},  {"c:\\data", 2, 2},
      {"Z:\\", 2, 25},   {"\\\\.\\A:", 0, 0}, {"1:\\", 0, 0}, {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The floppy script refuses the volume locks that C: and Z: ask for, yet the factory must
    // still return their objects: failure to open is a matter of state, not of a null result.
    std::unique_ptr<CZSimpleDiskIO> io(createW9xSimpleIo(kSimpleIoWritable, c.path));
    if (c.kind == 0) {
      EXPECT_EQ(io, nullptr);
      continue;
    }
    ASSERT_NE(io, nullptr);
    CZW9xSimpleIO* w9x = dynamic_cast<CZW9xSimpleIO*>(io.get());
    ASSERT_NE(w9x, nullptr);
    EXPECT_EQ(w9x->drive(), c.drive);
    EXPECT_EQ(dynamic_cast<CZW9xSimpleFloppyIO*>(io.get()) != nullptr, c.kind == 1);
    EXPECT_EQ(dynamic_cast<CZW9xSimpleLogIO*>(io.get()) != nullptr, c.kind == 2);
    EXPECT_EQ(io->getHandle(), nullptr);
    uint64_t start = 5;
    EXPECT_EQ(io->openWholeDisk(true, &start, nullptr), nullptr);
  }
  EXPECT_EQ(createW9xSimpleIo(0, nullptr), nullptr);
}

TEST_F(W9xScripted, VersionWordChoosesTheFamily) {
  useLogical();
  // The low byte of the word is the major version and the next the minor, so 0x0A04 stands for
  // 4.10 and 0x0105 for 5.1.
  const uint32_t kWindows98 = 0xC0000A04u;  // high bit set: the 9x family
  const uint32_t kWindowsXp = 0x0A280105u;
  std::unique_ptr<CZSimpleDiskIO> io(createSimpleIoForVersion(0, "C:\\", kWindows98));
  EXPECT_NE(dynamic_cast<CZW9xSimpleLogIO*>(io.get()), nullptr);
  io.reset(createSimpleIoForVersion(kSimpleIoWritable, "a:", kWindows98));
  EXPECT_NE(dynamic_cast<CZW9xSimpleFloppyIO*>(io.get()), nullptr);
  // A path the 9x forms cannot take gives no object.
  io.reset(createSimpleIoForVersion(kSimpleIoDevicePath, "\\\\.\\PhysicalDrive0", kWindows98));
  EXPECT_EQ(io, nullptr);
  // scriptedCreateFileA refuses this path with ERROR_FILE_NOT_FOUND. The object is still created
  // and carries that error.
  io.reset(createSimpleIoForVersion(kSimpleIoDevicePath, "\\\\.\\Q:", kWindowsXp));
  ASSERT_NE(dynamic_cast<CZWntSimpleIO*>(io.get()), nullptr);
  EXPECT_EQ(io->getState(), kSimpleIoOpenFailed);
  EXPECT_EQ(io->getLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
  // An image file is an image file on every family.
  for (uint32_t version : {kWindows98, kWindowsXp}) {
    io.reset(createSimpleIoForVersion(kSimpleIoImageFile, "Z:\\no\\such\\image.img", version));
    EXPECT_NE(dynamic_cast<CZFileSimpleIO*>(io.get()), nullptr);
  }
}

TEST_F(W9xScripted, ProgramLinksItsOwnFactory) {
  std::unique_ptr<CZSimpleDiskIO> io(createSimpleIo(kSimpleIoImageFile, "anything"));
  ASSERT_NE(io, nullptr);
  EXPECT_NE(dynamic_cast<MarkerIo*>(io.get()), nullptr);
  EXPECT_EQ(io->getSectorSize(), 4321u);
}

// The constructor turns this down by itself, before any request goes to the device.
TEST_F(W9xScripted, ReadOnlyFloppyIsNotOpened) {
  useFloppy();
  CZW9xSimpleFloppyIO io(0, 0);
  EXPECT_EQ(io.getState(), kSimpleIoNotOpened);
  EXPECT_EQ(io.getLastError(), uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(vwin32.calls.empty());
}

// The inner block ends the object's life before the last checks, since the unlocks come from its
// destructor.
TEST_F(W9xScripted, WritableFloppyIsSizedAndLockedForItsLife) {
  useFloppy();
  {
    CZW9xSimpleFloppyIO io(kSimpleIoWritable, 1);
    EXPECT_EQ(io.getState(), kSimpleIoReady);
    EXPECT_EQ(io.getLastError(), 0u);
    EXPECT_EQ(io.getSectorSize(), 512u);
    EXPECT_EQ(io.getSectorCount(), 2880u);
    // An assertion that stops the test, because the lines below index the first four calls.
    ASSERT_GE(vwin32.calls.size(), 4u);
    EXPECT_EQ(vwin32.calls[0].service, DWORD(kVwin32BiosDisk));
    EXPECT_TRUE(sameRegisters(vwin32.calls[0].in, biosDriveParametersRegisters(1)));
    EXPECT_EQ(floppy.lockLevels, std::vector<uint32_t>({1, 2, 3}));
    // The index doubles as the lock level: call 0 asked for the drive parameters, and calls 1 to 3
    // take levels 1 to 3 in that order.
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_TRUE(sameRegisters(vwin32.calls[i].in,
                                lockPhysicalVolumeRegisters(1, uint8_t(i), 0)));
    }
    EXPECT_EQ(floppy.unlocks, 0);
  }
  // One unlock for each level taken, not one for the whole drive.
  EXPECT_EQ(floppy.unlocks, 3);
  EXPECT_TRUE(sameRegisters(vwin32.calls.back().in, unlockPhysicalVolumeRegisters(1)));
}

TEST_F(W9xScripted, FloppyWritesGoTrackByTrackToTheirSectors) {
  useFloppy();
  CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  const std::string data = patternBytes(40 * 512, 3);
  // Starts nonzero so that success has to set it to 0.
  uint32_t error = 1;
  EXPECT_EQ(io.writeBytes(data.data(), 10 * 512, uint32_t(data.size()), &error), data.size());
  EXPECT_EQ(error, 0u);
  // Sectors 10-17 end track 0, 18-35 are track 1, 36-49 begin track 2.
  EXPECT_EQ(floppy.writes,
            (std::vector<std::pair<uint32_t, uint32_t>>{{10, 8}, {18, 18}, {36, 14}}));
  EXPECT_TRUE(floppy.bytes.substr(10 * 512, data.size()) == data);
  // The sectors in front of the written range must stay as they were.
  EXPECT_TRUE(floppy.bytes.substr(0, 10 * 512) == std::string(10 * 512, '\0'));
  EXPECT_EQ(floppy.resets, 0);
  // The last sector of the disk.
  const std::string last = patternBytes(512, 4);
  floppy.writes.clear();
  EXPECT_EQ(io.writeBytes(last.data(), 2879 * 512, 512, &error), 512u);
  EXPECT_EQ(floppy.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{2879, 1}}));
  EXPECT_TRUE(floppy.bytes.substr(2879 * 512) == last);
}

TEST_F(W9xScripted, FloppyWriteTriesThreeTimesWithResets) {
  useFloppy();
  CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  const std::string data = patternBytes(512, 8);
  floppy.writeFailures = 2;
  uint32_t error = 1;
  EXPECT_EQ(io.writeBytes(data.data(), 0, 512, &error), 512u);
  EXPECT_EQ(error, 0u);
  // A reset follows each failed try that has another try after it: fail, reset, fail, reset,
  // success.
  EXPECT_EQ(floppy.resets, 2);
  EXPECT_TRUE(floppy.bytes.substr(0, 512) == data);

  // Three failures end the call; the error is the returned AX.
  floppy.resets = 0;
  floppy.writeFailures = 3;
  const std::string two = patternBytes(2 * 512, 9);
  EXPECT_EQ(io.writeBytes(two.data(), 512, 1024, &error), 0u);
  EXPECT_EQ(error, 0x8000u);
  // Still two: after the third failure no reset follows, as there is nothing left to try.
  EXPECT_EQ(floppy.resets, 2);
  // One track written, then the next one fails for good.
  floppy.writes.clear();
  floppy.resets = 0;
  const std::string run = patternBytes(20 * 512, 10);
  int calls = 0;
  // Lets the first write through and fails every later one. The service test must stay in front of
  // ++calls: io is destroyed after calls, and its unlock requests still pass through this handler.
  vwin32.handler = [this, &calls](DWORD s, Vwin32Registers& r) {
    if (s == kVwin32BiosDisk && ((r.eax >> 8) & 0xFF) == 0x03 && ++calls > 1) {
      fail(r, 0x0400);
      return true;
    }
    return floppy.handle(s, r);
  };
  // Twenty sectors from 0 split into 18 and 2. The first track counts as written although the call
  // ends with an error.
  EXPECT_EQ(io.writeBytes(run.data(), 0, uint32_t(run.size()), &error), 18u * 512);
  EXPECT_EQ(error, 0x0400u);
  // One write for the first track and three tries for the second.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(floppy.resets, 2);
}

TEST_F(W9xScripted, FloppyReadsAreRefused) {
  useFloppy();
  CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
  ASSERT_EQ(io.getState(), kSimpleIoReady);
  char buffer[512];
  uint32_t error = 0;
  EXPECT_EQ(io.readBytes(buffer, 0, 512, &error), 0u);
  EXPECT_EQ(error, uint32_t(ERROR_NOT_SUPPORTED));
  // A partial sector needs a read first.
  EXPECT_EQ(io.writeBytes(buffer, 100, 10, &error), 0u);
  EXPECT_EQ(error, uint32_t(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(floppy.writes.empty());
}

TEST_F(W9xScripted, FloppyFailures) {
  useFloppy();
  floppy.parametersFail = true;
  {
    CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
    EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
    EXPECT_EQ(io.getLastError(), 0x0100u);
    // Without a geometry the constructor stops before it asks for a lock.
    EXPECT_TRUE(floppy.lockLevels.empty());
  }
  floppy.parametersFail = false;
  floppy.refusedLockLevel = 2;
  {
    CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
    EXPECT_EQ(io.getState(), kSimpleIoNotLocked);
    // The refusal itself returned 5 in AX; the object reports this fixed code instead.
    EXPECT_EQ(io.getLastError(), uint32_t(ERROR_UNRECOGNIZED_MEDIA));
    EXPECT_EQ(floppy.lockLevels, std::vector<uint32_t>({1, 2}));
    // The level held is given back at once.
    EXPECT_EQ(floppy.unlocks, 1);
    const std::string data(512, 'f');
    uint32_t error = 0;
    // Without its locks the object must not send a write at all, and says so with a code of its
    // own.
    EXPECT_EQ(io.writeBytes(data.data(), 0, 512, &error), 0u);
    EXPECT_EQ(error, kSimpleIoNotAttempted);
    EXPECT_TRUE(floppy.writes.empty());
  }
  // The destructor must not give back again what the constructor already released.
  EXPECT_EQ(floppy.unlocks, 1);
}

// The cases follow the order in which the sources are tried: 0860h, 4860h, the extended free space
// record and last the cluster totals. Each case silences the sources before the one it names.
TEST_F(W9xScripted, LogicalDriveSizedByTheDeviceFirst) {
  useLogical();
  const struct {
    const char* name;
    bool parameters;
    bool fat32Only;
    bool extended;
    uint32_t sectorSize;
    uint64_t sectors;
  } cases[] = {
      {"device parameters", true, false, false, 512, 4194304},
      {"FAT32 device parameters", true, true, false, 512, 4194304},
      {"extended free space", false, false, true, 2048, 1000000},
      // 1000 clusters of 8 sectors, not the 100 free ones.
      {"cluster totals", false, false, false, 512, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logical = FakeLogical();
    logical.parametersAnswer = c.parameters;
    logical.fat32Parameters = c.fat32Only;
    logical.extendedAnswers = c.extended;
    CZW9xSimpleLogIO io(0, 3);
    // Holds from the first case on, so the free space is queried even when the device gives its
    // size.
    EXPECT_EQ(freeSpace.root, "D:\\");
    EXPECT_EQ(io.getState(), kSimpleIoReady);
    EXPECT_EQ(io.getLastError(), 0u);
    EXPECT_EQ(io.getSectorSize(), c.sectorSize);
    EXPECT_EQ(io.getSectorCount(), c.sectors);
    // An object opened for reading takes no locks.
    EXPECT_TRUE(logical.lockLevels.empty());
  }
  // The drive still has the last case's settings, in which every device query fails, so this
  // removes the only source left.
  freeSpace.ok = false;
  CZW9xSimpleLogIO io(0, 3);
  EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
  EXPECT_EQ(io.getLastError(), uint32_t(ERROR_NOT_READY));
}

TEST_F(W9xScripted, LogicalDriveSectorSizeIsAtLeast512) {
  useLogical();
  // Leaves the free-space answer as the only source, so its 256 bytes per sector are what gets
  // raised.
  logical.parametersAnswer = false;
  freeSpace.bytesPerSector = 256;
  CZW9xSimpleLogIO io(0, 2);
  EXPECT_EQ(io.getSectorSize(), 512u);
}

TEST_F(W9xScripted, WritableLogicalDriveIsLockedForItsLife) {
  useLogical();
  {
    CZW9xSimpleLogIO io(kSimpleIoWritable, 2);
    EXPECT_EQ(io.getState(), kSimpleIoReady);
    EXPECT_EQ(logical.lockLevels, std::vector<uint32_t>({1, 2, 3}));
    EXPECT_EQ(logical.lockDrives, std::vector<uint32_t>({3, 3, 3}));
    EXPECT_EQ(logical.unlocks, 0);
  }
  EXPECT_EQ(logical.unlocks, 3);
  EXPECT_TRUE(sameRegisters(vwin32.calls.back().in, unlockLogicalVolumeRegisters(2)));

  // The handler reads this same object, so the assignment also clears the counts of the block
  // above.
  logical = FakeLogical();
  logical.refusedLockLevel = 3;
  {
    CZW9xSimpleLogIO io(kSimpleIoWritable, 2);
    EXPECT_EQ(io.getState(), kSimpleIoNotLocked);
    EXPECT_EQ(io.getLastError(), uint32_t(ERROR_UNRECOGNIZED_MEDIA));
    // Levels 1 and 2 were held when level 3 was refused, and both are released while the object
    // still lives.
    EXPECT_EQ(logical.unlocks, 2);
    const std::string before = logical.bytes;
    const std::string data(1024, 'l');
    uint32_t error = 0;
    EXPECT_EQ(io.writeBytes(data.data(), 0, 1024, &error), 0u);
    EXPECT_EQ(error, kSimpleIoNotAttempted);
    EXPECT_TRUE(logical.bytes == before);
  }
  EXPECT_EQ(logical.unlocks, 2);
}

TEST_F(W9xScripted, LogicalDriveTransfersWithTheExtendedFallback) {
  for (bool oldFail : {false, true}) {
    SCOPED_TRACE(oldFail);
    logical = FakeLogical();
    logical.oldServicesFail = oldFail;
    useLogical();
    CZW9xSimpleLogIO io(kSimpleIoWritable, 2);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    const std::string before = logical.bytes;
    std::string got(3000, '\0');
    uint32_t error = 1;
    vwin32.calls.clear();
    // The range runs from byte 1000 to 3999, so it begins inside sector 1 and ends inside sector
    // 7: whole sectors have to be read and the wanted part cut out.
    EXPECT_EQ(io.readBytes(&got[0], 1000, 3000, &error), 3000u);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(got == before.substr(1000, 3000));
    bool sawOld = false, sawExtendedRead = false;
    for (const Call& c : vwin32.calls) {
      // The 0xFFFF in ecx marks the form in which ebx points to a packet. Here the drive is 2,
      // while the 7305h request below names the same drive as 3.
      sawOld |= c.service == kVwin32AbsoluteRead && c.in.eax == 2 && c.in.ecx == 0xFFFF;
      sawExtendedRead |= c.service == kVwin32DriveInfo && c.in.eax == 0x7305 && c.in.esi == 0 &&
                         c.in.edx == 3;
    }
    // Expected in both rounds: the old service is tried first even when it is going to fail.
    EXPECT_TRUE(sawOld);
    EXPECT_EQ(sawExtendedRead, oldFail);

    const std::string data = patternBytes(5000, 12);
    vwin32.calls.clear();
    // Bytes 700 to 5699 begin inside sector 1 and end inside sector 11. Both edge sectors must be
    // read and merged, or their other bytes would be lost; the comparison of the whole store would
    // show that.
    EXPECT_EQ(io.writeBytes(data.data(), 700, 5000, &error), 5000u);
    EXPECT_EQ(error, 0u);
    std::string expected = before;
    expected.replace(700, 5000, data);
    EXPECT_TRUE(logical.bytes == expected);
    bool sawExtendedWrite = false;
    for (const Call& c : vwin32.calls) {
      sawExtendedWrite |= c.service == kVwin32DriveInfo && c.in.eax == 0x7305 && c.in.esi == 0x6001;
    }
    EXPECT_EQ(sawExtendedWrite, oldFail);
  }
  // Both services failing: the error of the last one.
  logical = FakeLogical();
  useLogical();
  CZW9xSimpleLogIO io(0, 2);
  char buffer[512];
  uint32_t error = 0;
  // Sector 300 is within the reported size but past the 200 sectors held, so the request reaches
  // both services and each refuses it.
  EXPECT_EQ(io.readBytes(buffer, 300 * 512, 512, &error), 0u);
  EXPECT_EQ(error, 0x001Bu);
}

// When DeviceIoControl itself fails there is no AX to read, so the system's last error is reported
// instead.
TEST_F(W9xScripted, FailedDeviceCallGivesItsError) {
  vwin32.handler = nullptr;  // DeviceIoControl fails with 1
  CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
  EXPECT_EQ(io.getState(), kSimpleIoOpenFailed);
  EXPECT_EQ(io.getLastError(), uint32_t(ERROR_INVALID_FUNCTION));
}

// Runs last: by now several objects have made calls.
TEST_F(W9xScripted, Vwin32IsOpenedOnceForTheProcess) {
  useFloppy();
  CZW9xSimpleFloppyIO io(kSimpleIoWritable, 0);
  // Counts over the whole run, since SetUp never clears it; this object would bring it to 1 even
  // if the test ran alone.
  EXPECT_EQ(vwin32Opens, 1);
  EXPECT_EQ(vwin32Path, "\\\\.\\vwin32");
  EXPECT_EQ(vwin32Attributes, DWORD(FILE_FLAG_DELETE_ON_CLOSE));
}

}  // namespace
