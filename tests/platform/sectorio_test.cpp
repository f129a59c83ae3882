// The byte layer over whole-sector transfers, against an in-memory device that
// records and checks every transfer and against a real image file.
#include "platform/sectorio.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/image_sector_io.h"

namespace {

// Checks that reads and writes of arbitrary byte ranges are turned into correct whole-sector
// transfers. Tables of ranges, faults and refusals drive readBytes and writeBytes on an in-memory
// device, which logs the transfers it receives and can make one of them fail. The tests then
// compare the returned count, the error, the log and the device contents with a model worked out
// separately. The same ranges run again through ImageFileSectorIO on a real file, and
// AlignedBuffer is tested on its own. Error variables start at 12345, so a call that forgets to
// set one is noticed.
const uint64_t kDeviceSectors = 700;
// Each size divides 4096, the boundary GuardedBuffer builds on, so one buffer layout serves the
// three of them.
const uint32_t kSectorSizes[] = {512, 2048, 4096};
// What the memory device reports for sectors past its end, as a disk would.
const uint32_t kPastEndError = ERROR_SECTOR_NOT_FOUND;

// Repeatable pseudo-random bytes: the same seed gives the same sequence, while device and source
// use different seeds, so a byte that was not written shows up. The generator relies on unsigned
// wraparound. Bits 16 to 23 are taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = uint8_t(x >> 16);
  }
  return bytes;
}

// One logged call of transferSectors. The buffer address is kept for comparison only and must not
// be read through, since a bounce buffer may be gone by the time the log is checked.
struct Transfer {
  bool write;
  uint64_t first;
  uint32_t count;
  const uint8_t* buffer;
};

// Makes the N-th transfer (1-based) move at most sectorsDone sectors and
// report error.
struct InjectedFault {
  // 0 means no fault: the number is compared with the log size after the current transfer was
  // added, which is at least 1.
  size_t transferNumber = 0;
  uint32_t sectorsDone = 0;
  uint32_t error = 0;
};

// A sector device in memory. Every transfer is logged; one that is empty,
// longer than the transfer limit, without a buffer or with a buffer that
// does not start at a multiple of the sector size (which unbuffered volume
// and disk handles refuse) counts as a violation.
class MemorySectorDevice : public CZCommonSimpleIO {
 public:
  // The pattern seed is the sector size, so devices of different sector sizes hold different data.
  // The open mode and state belong to the base class and so are set in the body, which lets a test
  // put the device in a state without opening anything.
  MemorySectorDevice(uint32_t sectorSize, uint64_t sectorCount, bool writable = true,
                     int32_t state = kSimpleIoReady)
      : sectorSize_(sectorSize), sectorCount_(sectorCount),
        bytes(patternBytes(size_t(sectorSize) * sectorCount, sectorSize)) {
    writable_ = writable ? 1 : 0;
    state_ = state;
  }

  uint32_t getSectorSize() const override { return sectorSize_; }
  uint64_t getSectorCount() const override { return sectorCount_; }
  HANDLE getHandle() const override { return nullptr; }
  CZSimpleDiskIO* openWholeDisk(bool, uint64_t*, uint32_t*) override { return nullptr; }
  // transferLimit counts only once limitOverridden is set; otherwise the base class's own limit is
  // in force.
  uint32_t getMaxTransferSectors() const override {
    return limitOverridden ? transferLimit : CZCommonSimpleIO::getMaxTransferSectors();
  }

  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override {
    // Logged before anything else, so that the log size is the 1-based number of this transfer
    // when the fault is looked up below, and failing transfers are counted as well.
    transfers.push_back({write, firstSector, count, static_cast<const uint8_t*>(buffer)});
    // The default 255 is written out here instead of asked from the base class, so a larger limit
    // there would show up as a violation. An overridden limit of 0 still allows one sector.
    const uint32_t limit = limitOverridden ? (transferLimit == 0 ? 1 : transferLimit) : 255;
    // A violation is only counted and the transfer goes on; a test notices it by checking the
    // counter afterwards.
    if (count == 0 || count > limit || buffer == nullptr ||
        uintptr_t(buffer) % sectorSize_ != 0) {
      ++violations;
    }
    // Sectors that exist from firstSector on, cut to count. On 700 sectors, a transfer of 10 at
    // sector 695 has left = 5, so it moves 5 and reports kPastEndError. The comparison is made in
    // 64 bits before narrowing, and a start past the end leaves 0.
    uint32_t possible = 0;
    if (firstSector < sectorCount_) {
      const uint64_t left = sectorCount_ - firstSector;
      possible = left < count ? uint32_t(left) : count;
    }
    uint32_t status = possible < count ? kPastEndError : 0;
    // A fault can lower the number of sectors moved but not raise it past what exists. Its error
    // replaces the status even when it is 0; that gives a short transfer without an error code,
    // for which the byte layer has to supply one.
    if (transfers.size() == fault.transferNumber) {
      if (fault.sectorsDone < possible) possible = fault.sectorsDone;
      status = fault.error;
    }
    const size_t n = size_t(possible) * sectorSize_;
    // With nothing to move, firstSector may lie far past the end, and the pointer into bytes must
    // not even be formed.
    if (n != 0) {
      uint8_t* device = bytes.data() + firstSector * sectorSize_;
      if (write) {
        memcpy(device, buffer, n);
      } else {
        memcpy(buffer, device, n);
      }
    }
    *error = status;
    return possible;
  }

  bool limitOverridden = false;
  uint32_t transferLimit = 0;
  InjectedFault fault;

 private:
  uint32_t sectorSize_;
  uint64_t sectorCount_;

 public:
  std::vector<uint8_t> bytes;
  std::vector<Transfer> transfers;
  int violations = 0;
};

// A byte range in units of the sector size: offset = offsetSectors x size +
// offsetBytes, length = lengthSectors x size + lengthBytes; the transfer
// counts are what a read and a write of it need on a 700-sector device.
struct RangeCase {
  const char* name;
  uint64_t offsetSectors;
  // Signed, so that a row can name a place just before a boundary at whatever sector size: 1
  // sector and -3 bytes is 509 with 512-byte sectors and 4093 with 4096-byte ones.
  int32_t offsetBytes;
  uint32_t lengthSectors;
  int32_t lengthBytes;
  // One for a partial head, one for each started run of 255 whole sectors and one for a partial
  // tail, up to the first transfer that fails.
  size_t readTransfers;
  // As for reads, but a partial sector takes two transfers: it is read, changed and written back
  // so that its other bytes survive.
  size_t writeTransfers;
};

// Worked through for 512-byte sectors, offset 7 and length 300 sectors: the head takes 505 bytes,
// and the remaining 153095 are 299 whole sectors and a tail of 7. The whole sectors split into 255
// and 44, so a read needs 1 + 2 + 1 = 4 transfers and a write 2 + 2 + 2 = 6. Rows that cross the
// end depend on kDeviceSectors being 700: a write from the last sector past the end takes two
// transfers for its head and stops at the read of sector 700, which makes 3.
const RangeCase kRanges[] = {
    {"inside one sector", 0, 5, 0, 10, 1, 2},
    {"to the end of its sector", 0, 5, 1, -5, 1, 2},
    {"aligned start, part of a sector", 2, 0, 0, 100, 1, 2},
    {"across one boundary", 1, -3, 0, 6, 2, 4},
    {"one whole sector", 3, 0, 1, 0, 1, 1},
    {"unaligned, one sector long", 0, 5, 1, 0, 2, 4},
    {"unaligned, tail shorter than the head", 0, 5, 2, -12, 2, 4},
    {"head, one sector and tail", 0, 100, 2, 0, 3, 5},
    {"ten aligned sectors", 2, 0, 10, 0, 1, 1},
    {"255 sectors", 0, 0, 255, 0, 1, 1},
    {"256 sectors", 0, 0, 256, 0, 2, 2},
    {"510 sectors", 5, 0, 510, 0, 2, 2},
    {"511 sectors", 5, 0, 511, 0, 3, 3},
    {"over 255 sectors with head and tail", 0, 7, 300, 0, 4, 6},
    {"nothing", 4, 3, 0, 0, 0, 0},
    {"nothing past the end", 900, 0, 0, 0, 0, 0},
    {"the last sector", 699, 0, 1, 0, 1, 1},
    {"the end of the last sector", 699, 10, 1, -10, 1, 2},
    {"the last ten sectors, unaligned", 690, 1, 10, -1, 2, 3},
    {"from the last sector past the end", 699, 10, 1, 0, 2, 3},
    {"one byte at the end", 700, 0, 0, 1, 1, 1},
    {"whole sectors across the end", 695, 0, 10, 0, 1, 1},
    {"whole sectors and a tail across the end", 695, 0, 10, 5, 1, 1},
    {"head past the end", 800, 3, 0, 5, 1, 1},
};

// A negative offsetBytes is converted to unsigned and wraps, which subtracts correctly as long as
// the sum is not below 0: 1 x 512 - 3 gives 509. A row with offsetSectors 0 therefore needs an
// offsetBytes of 0 or more.
uint64_t rangeOffset(const RangeCase& c, uint32_t sectorSize) {
  return c.offsetSectors * sectorSize + int64_t(c.offsetBytes);
}

// Added up in signed 64 bits before narrowing, so one sector less 5 bytes gives 507 with 512-byte
// sectors.
uint32_t rangeLength(const RangeCase& c, uint32_t sectorSize) {
  return uint32_t(int64_t(c.lengthSectors) * sectorSize + c.lengthBytes);
}

// The bytes of the range that exist on a device of deviceBytes.
uint32_t bytesOnDevice(uint64_t offset, uint32_t length, uint64_t deviceBytes) {
  // The early return keeps the subtraction below from wrapping. Ten 512-byte sectors from sector
  // 695 of 700 start 2560 bytes before the end, so 2560 of the 5120 bytes count.
  if (offset >= deviceBytes) return 0;
  return deviceBytes - offset < length ? uint32_t(deviceBytes - offset) : length;
}

// An overrun is noticed only within this many bytes of either end of the buffer.
const size_t kGuard = 64;
const uint8_t kGuardByte = 0xC5;

// A caller buffer with guard bytes on both sides, placed shift bytes past a
// multiple of 4096.
struct GuardedBuffer {
  // Rounding up starts behind the front guard, so that guard always fits before begin. The
  // rounding costs at most 4095 bytes, which the extra 8192 cover, and shift and both guards are
  // counted separately. The usable part starts out filled with the guard byte too, which lets
  // tests see that a refused read left it alone.
  GuardedBuffer(uint32_t length, uint32_t shift)
      : storage(length + shift + 2 * kGuard + 8192, kGuardByte), length(length) {
    const uintptr_t start = uintptr_t(storage.data()) + kGuard;
    begin = reinterpret_cast<uint8_t*>((start + 4095) / 4096 * 4096 + shift);
  }
  uint8_t* data() { return begin; }
  bool guardsIntact() const {
    for (size_t i = 1; i <= kGuard; ++i) {
      // Step i looks at the i-th byte before the buffer and the i-th byte after it. The index is
      // made signed before it is negated, because i is unsigned.
      if (begin[-ptrdiff_t(i)] != kGuardByte || begin[length + i - 1] != kGuardByte) return false;
    }
    return true;
  }
  std::vector<uint8_t> storage;
  uint32_t length;
  // Points into storage, so a copy of this struct would still point into the original's block.
  uint8_t* begin;
};

// Where the caller's buffer lies in memory: the byte that meets the first
// whole sector of the range starts at a multiple of the sector size plus
// misalignment (0: whole sectors can go straight to the device).
const uint32_t kMisalignments[] = {0, 1, 8, 100};

// Chooses the shift so that the whole sectors of the range, not its first byte, meet the wanted
// alignment. For offset 5 and 512-byte sectors the head is 507 bytes and the shift 5, which puts
// byte 507 at 5 + 507 = 512, a sector boundary. A misalignment of 8 makes the shift 13 and moves
// that byte 8 past the boundary.
uint32_t bufferShift(uint64_t offset, uint32_t sectorSize, uint32_t misalignment) {
  const uint32_t head = uint32_t((sectorSize - offset % sectorSize) % sectorSize);
  return (sectorSize - head % sectorSize) % sectorSize + misalignment;
}

// Every transfer stays within the sectors that the range touches and gets a
// buffer at a multiple of the sector size. Partial sectors go through a
// 4096-aligned bounce buffer of one sector; whole sectors go straight to the
// caller's bytes at their place in the range when those are aligned, else
// through the bounce buffer as well.
void expectTransfersInRange(const MemorySectorDevice& device, const uint8_t* caller,
                            uint64_t offset, uint32_t length, uint32_t sectorSize,
                            bool wholeSectorsDirect) {
  EXPECT_EQ(device.violations, 0);
  // The touched sectors are rounded outwards and the whole ones inwards. For offset 5 and length
  // 300 x 512 + 100 on 512-byte sectors, sectors 0 to 300 are touched and 1 to 299 are whole. A
  // range inside one sector gets firstWhole 1 and endWhole 0, so no transfer counts as whole.
  const uint64_t firstSector = offset / sectorSize;
  const uint64_t endSector = (offset + length + sectorSize - 1) / sectorSize;
  const uint64_t firstWhole = (offset + sectorSize - 1) / sectorSize;
  const uint64_t endWhole = (offset + length) / sectorSize;
  for (const Transfer& t : device.transfers) {
    SCOPED_TRACE("transfer at sector " + std::to_string(t.first));
    EXPECT_GE(t.first, firstSector);
    EXPECT_LE(t.first + t.count, endSector);
    const bool whole = t.first >= firstWhole && t.first + t.count <= endWhole;
    // Decided by address alone: a buffer outside the caller's range is taken for a bounce buffer.
    const bool intoCaller = t.buffer >= caller && t.buffer < caller + length;
    if (intoCaller) {
      EXPECT_TRUE(wholeSectorsDirect && whole);
      // A direct piece must land at its own place in the range: for offset 5 and 512-byte sectors,
      // sector 1 belongs at 512 - 5 = 507 bytes into the caller's buffer.
      EXPECT_EQ(t.buffer, caller + (t.first * sectorSize - offset));
    } else {
      EXPECT_FALSE(wholeSectorsDirect && whole) << "an aligned whole piece was bounced";
      // Only partial sectors are held to one sector a transfer; whole sectors of a misaligned
      // buffer may be bounced several at a time.
      if (!whole) {
        EXPECT_EQ(t.count, 1u);
      }
      EXPECT_EQ(uintptr_t(t.buffer) % 4096, 0u);
    }
  }
}

std::string caseTrace(const RangeCase& c, uint32_t sectorSize, uint32_t misalignment) {
  return std::string(c.name) + ", sector size " + std::to_string(sectorSize) +
         ", misaligned by " + std::to_string(misalignment);
}

TEST(SectorByteLayer, ReadsAnyRange) {
  for (uint32_t sectorSize : kSectorSizes) {
    for (const RangeCase& c : kRanges) {
      for (uint32_t misalignment : kMisalignments) {
        SCOPED_TRACE(caseTrace(c, sectorSize, misalignment));
        MemorySectorDevice device(sectorSize, kDeviceSectors);
        const std::vector<uint8_t> original = device.bytes;
        const uint64_t offset = rangeOffset(c, sectorSize);
        const uint32_t length = rangeLength(c, sectorSize);
        const uint32_t expected = bytesOnDevice(offset, length, original.size());

        // The buffer begins at the range's first byte, so its own address is usually off the
        // sector boundary even with misalignment 0; just the whole sectors inside it are aligned
        // then.
        GuardedBuffer buffer(length, bufferShift(offset, sectorSize, misalignment));
        uint32_t error = 12345;
        const uint32_t done = device.readBytes(buffer.data(), offset, length, &error);
        EXPECT_EQ(done, expected);
        EXPECT_EQ(error, expected == length ? 0u : kPastEndError);
        EXPECT_TRUE(buffer.guardsIntact());
        // When nothing was read, the offset may lie past the end of original, so the pointer stays
        // at its start and memcmp compares 0 bytes.
        EXPECT_EQ(memcmp(buffer.data(), original.data() + (expected ? offset : 0), expected), 0);
        EXPECT_EQ(device.transfers.size(), c.readTransfers);
        for (const Transfer& t : device.transfers) EXPECT_FALSE(t.write);
        expectTransfersInRange(device, buffer.data(), offset, length, sectorSize,
                               misalignment == 0);
        EXPECT_TRUE(device.bytes == original);
      }
    }
  }
}

TEST(SectorByteLayer, WritesAnyRangeAndNothingElse) {
  for (uint32_t sectorSize : kSectorSizes) {
    for (const RangeCase& c : kRanges) {
      for (uint32_t misalignment : kMisalignments) {
        SCOPED_TRACE(caseTrace(c, sectorSize, misalignment));
        MemorySectorDevice device(sectorSize, kDeviceSectors);
        const uint64_t offset = rangeOffset(c, sectorSize);
        const uint32_t length = rangeLength(c, sectorSize);
        const uint32_t expected = bytesOnDevice(offset, length, device.bytes.size());
        const std::vector<uint8_t> source = patternBytes(length, 77);
        // The model is the device before the write with only the expected bytes laid over it.
        // Comparing the whole device with it also finds damage to the rest of a partly written
        // sector and to sectors outside the range.
        std::vector<uint8_t> model = device.bytes;
        if (expected != 0) memcpy(model.data() + offset, source.data(), expected);

        GuardedBuffer written(length, bufferShift(offset, sectorSize, misalignment));
        if (length != 0) memcpy(written.data(), source.data(), length);
        uint32_t error = 12345;
        const uint32_t done = device.writeBytes(written.data(), offset, length, &error);
        EXPECT_EQ(done, expected);
        EXPECT_EQ(error, expected == length ? 0u : kPastEndError);
        EXPECT_TRUE(device.bytes == model);
        if (length != 0) {
          // The caller's data must come out unchanged, also when whole sectors are handed to the
          // device straight from it.
          EXPECT_EQ(memcmp(written.data(), source.data(), length), 0);
        }
        EXPECT_TRUE(written.guardsIntact());
        EXPECT_EQ(device.transfers.size(), c.writeTransfers);
        expectTransfersInRange(device, written.data(), offset, length, sectorSize,
                               misalignment == 0);
      }
    }
  }
}

// One range with a head, two whole-sector pieces and a tail: offset 5,
// length 300 x 512 + 100 on 512-byte sectors, so head 507 bytes (sector 0),
// pieces of 255 and 44 sectors (1-255, 256-299), tail 105 bytes (sector 300).
const uint64_t kFaultOffset = 5;
const uint32_t kFaultLength = 300 * 512 + 100;

// The first three fields go into InjectedFault; the last two are what the byte layer must return.
// expectedBytes counts bytes of the range, not of the device: when transfer 2 of a read moves 100
// sectors, the head's 507 bytes and 100 x 512 make 51707. A transfer that moves its full count but
// reports an error still ends the call, with its bytes counted.
struct FaultCase {
  size_t transferNumber;
  uint32_t sectorsDone;
  // 0 with too few sectors moved stands for a device that gives no reason. The expected error then
  // depends on the direction of that transfer, so a write whose head or tail cannot be read first
  // gives ERROR_READ_FAULT.
  uint32_t error;
  uint32_t expectedBytes;
  uint32_t expectedError;
};

// Reads: 1 head, 2 and 3 the pieces, 4 the tail.
const FaultCase kReadFaults[] = {
    {1, 0, ERROR_CRC, 0, ERROR_CRC},
    {1, 0, 0, 0, ERROR_READ_FAULT},
    {2, 0, ERROR_CRC, 507, ERROR_CRC},
    {2, 100, 0, 507 + 100 * 512, ERROR_READ_FAULT},
    {2, 100, ERROR_CRC, 507 + 100 * 512, ERROR_CRC},
    {3, 0, ERROR_CRC, 507 + 255 * 512, ERROR_CRC},
    {3, 43, 0, 507 + 298 * 512, ERROR_READ_FAULT},
    {3, 44, ERROR_CRC, 507 + 299 * 512, ERROR_CRC},
    {4, 0, ERROR_CRC, 507 + 299 * 512, ERROR_CRC},
    {4, 0, 0, 507 + 299 * 512, ERROR_READ_FAULT},
    {5, 0, ERROR_CRC, kFaultLength, 0},
};

// Writes: 1 and 2 read and write back the head, 3 and 4 the pieces, 5 and 6
// read and write back the tail.
const FaultCase kWriteFaults[] = {
    {1, 0, ERROR_CRC, 0, ERROR_CRC},
    {1, 0, 0, 0, ERROR_READ_FAULT},
    {2, 0, 0, 0, ERROR_WRITE_FAULT},
    {2, 0, ERROR_WRITE_PROTECT, 0, ERROR_WRITE_PROTECT},
    {3, 0, ERROR_WRITE_PROTECT, 507, ERROR_WRITE_PROTECT},
    {3, 100, 0, 507 + 100 * 512, ERROR_WRITE_FAULT},
    {4, 0, ERROR_WRITE_PROTECT, 507 + 255 * 512, ERROR_WRITE_PROTECT},
    {5, 0, 0, 507 + 299 * 512, ERROR_READ_FAULT},
    {5, 0, ERROR_CRC, 507 + 299 * 512, ERROR_CRC},
    {6, 0, 0, 507 + 299 * 512, ERROR_WRITE_FAULT},
    {6, 0, ERROR_WRITE_PROTECT, 507 + 299 * 512, ERROR_WRITE_PROTECT},
    {7, 0, ERROR_WRITE_PROTECT, kFaultLength, 0},
};

std::string faultTrace(const FaultCase& f, uint32_t misalignment) {
  return "transfer " + std::to_string(f.transferNumber) + " moves " +
         std::to_string(f.sectorsDone) + ", error " + std::to_string(f.error) +
         ", misaligned by " + std::to_string(misalignment);
}

TEST(SectorByteLayer, ReadStopsAtTheFailedTransfer) {
  for (const FaultCase& f : kReadFaults) {
    // At 8 the whole sectors go through a bounce buffer, at 0 they go direct. Both must split the
    // range in the same places, or the transfer numbers in the table would name different pieces.
    for (uint32_t misalignment : {0u, 8u}) {
      SCOPED_TRACE(faultTrace(f, misalignment));
      MemorySectorDevice device(512, kDeviceSectors);
      device.fault = {f.transferNumber, f.sectorsDone, f.error};
      GuardedBuffer buffer(kFaultLength, bufferShift(kFaultOffset, 512, misalignment));
      const std::vector<uint8_t> before(buffer.data(), buffer.data() + kFaultLength);
      uint32_t error = 12345;
      const uint32_t done = device.readBytes(buffer.data(), kFaultOffset, kFaultLength, &error);
      EXPECT_EQ(done, f.expectedBytes);
      EXPECT_EQ(error, f.expectedError);
      EXPECT_EQ(memcmp(buffer.data(), device.bytes.data() + kFaultOffset, done), 0);
      // The bytes past those read stay as they were.
      EXPECT_EQ(memcmp(buffer.data() + done, before.data() + done, kFaultLength - done), 0);
      EXPECT_TRUE(buffer.guardsIntact());
      // Nothing may follow the failed transfer. The row for transfer 5 names one that does not
      // come, since this read needs only 4, and so checks a complete read.
      EXPECT_EQ(device.transfers.size(), f.transferNumber < 4 ? f.transferNumber : 4u);
      EXPECT_EQ(device.violations, 0);
    }
  }
}

TEST(SectorByteLayer, WriteStopsAtTheFailedTransfer) {
  for (const FaultCase& f : kWriteFaults) {
    for (uint32_t misalignment : {0u, 8u}) {
      SCOPED_TRACE(faultTrace(f, misalignment));
      MemorySectorDevice device(512, kDeviceSectors);
      device.fault = {f.transferNumber, f.sectorsDone, f.error};
      const std::vector<uint8_t> source = patternBytes(kFaultLength, 5);
      GuardedBuffer written(kFaultLength, bufferShift(kFaultOffset, 512, misalignment));
      memcpy(written.data(), source.data(), kFaultLength);
      std::vector<uint8_t> model = device.bytes;
      // Sectors written before the failure stay written: a fault after 100 sectors of the first
      // piece leaves 507 + 100 x 512 new bytes on the device, and the rest must be old.
      memcpy(model.data() + kFaultOffset, source.data(), f.expectedBytes);
      uint32_t error = 12345;
      const uint32_t done =
          device.writeBytes(written.data(), kFaultOffset, kFaultLength, &error);
      EXPECT_EQ(done, f.expectedBytes);
      EXPECT_EQ(error, f.expectedError);
      EXPECT_TRUE(device.bytes == model);
      // A complete write takes 6 transfers, so the row for transfer 7 runs without a fault.
      EXPECT_EQ(device.transfers.size(), f.transferNumber < 6 ? f.transferNumber : 6u);
      EXPECT_EQ(device.violations, 0);
    }
  }
}

// Whether an object takes a call at all, by its state and open mode.
struct RefusalCase {
  const char* name;
  int32_t state;
  bool writable;
  uint32_t sectorSize;
  bool write;
  uint64_t offset;
  uint32_t length;
  bool nullBuffer;
  uint32_t expectedBytes;
  uint32_t expectedError;
  // Tells a refusal, which must not reach the device at all, from a transfer that was tried and
  // failed.
  size_t expectedTransfers;
};

// Reads need less than writes: one succeeds on an object that is not locked, while a write needs
// the ready state and a writable object, even for 0 bytes. An empty read succeeds without a buffer
// or a sector size. The last two rows set the limit of the address range: from UINT64_MAX - 9, ten
// bytes end exactly at UINT64_MAX and the device is asked, although offset + length wraps to 0;
// from UINT64_MAX - 4 the bytes themselves would wrap, so nothing is tried.
const RefusalCase kRefusals[] = {
    {"ready, writable: write", kSimpleIoReady, true, 512, true, 5, 10, false, 10, 0, 2},
    {"ready, read-only: write", kSimpleIoReady, false, 512, true, 5, 10, false, 0,
     kSimpleIoNotAttempted, 0},
    {"ready, read-only: empty write", kSimpleIoReady, false, 512, true, 5, 0, false, 0,
     kSimpleIoNotAttempted, 0},
    {"ready, read-only: read", kSimpleIoReady, false, 512, false, 5, 10, false, 10, 0, 1},
    {"not locked: write", kSimpleIoNotLocked, true, 512, true, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"not locked: read", kSimpleIoNotLocked, true, 512, false, 0, 512, false, 512, 0, 1},
    {"size unknown: write", kSimpleIoSizeUnknown, true, 512, true, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"open failed: write", kSimpleIoOpenFailed, true, 512, true, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"not opened: write", kSimpleIoNotOpened, true, 512, true, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"sector size 0: read", kSimpleIoReady, true, 0, false, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"sector size 0: write", kSimpleIoReady, true, 0, true, 0, 512, false, 0,
     kSimpleIoNotAttempted, 0},
    {"sector size 0: empty read", kSimpleIoReady, true, 0, false, 0, 0, false, 0, 0, 0},
    {"no buffer: read", kSimpleIoReady, true, 512, false, 0, 10, true, 0,
     kSimpleIoNotAttempted, 0},
    {"no buffer: write", kSimpleIoReady, true, 512, true, 0, 10, true, 0,
     kSimpleIoNotAttempted, 0},
    {"no buffer, nothing to read", kSimpleIoReady, true, 512, false, 0, 0, true, 0, 0, 0},
    {"range wraps past the last address", kSimpleIoReady, true, 512, false, UINT64_MAX - 4, 10,
     false, 0, kSimpleIoNotAttempted, 0},
    {"range ends at the last address", kSimpleIoReady, true, 512, false, UINT64_MAX - 9, 10,
     false, 0, kPastEndError, 1},
};

TEST(SectorByteLayer, RefusesWhatItMustNotTry) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // A sector size of 0 gets 0 sectors. Such a device must not receive a transfer, because its
    // alignment check divides by the sector size; the table expects none for those rows.
    MemorySectorDevice device(c.sectorSize, c.sectorSize ? 4 : 0, c.writable, c.state);
    const std::vector<uint8_t> original = device.bytes;
    // One byte more than needed, so that data() is not null for length 0 and only the rows with
    // nullBuffer pass a null pointer.
    std::vector<uint8_t> buffer(c.length + 1, 0x11);
    uint8_t* bytes = c.nullBuffer ? nullptr : buffer.data();
    uint32_t error = 12345;
    const uint32_t done = c.write ? device.writeBytes(bytes, c.offset, c.length, &error)
                                  : device.readBytes(bytes, c.offset, c.length, &error);
    EXPECT_EQ(done, c.expectedBytes);
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(device.transfers.size(), c.expectedTransfers);
    if (c.expectedBytes == 0) {
      EXPECT_TRUE(device.bytes == original);
    }
  }
}

TEST(SectorByteLayer, ErrorOutMayBeOmitted) {
  MemorySectorDevice device(512, 4);
  uint8_t bytes[10];
  EXPECT_EQ(device.readBytes(bytes, 5, 10, nullptr), 10u);
  // The offset is the first byte past the 4 sectors, so this call takes the failing path, where an
  // error would have to be stored.
  EXPECT_EQ(device.writeBytes(bytes, 4 * 512, 10, nullptr), 0u);
}

// A subclass's own transfer limit splits the whole sectors; a limit of 0
// still moves one sector at a time.
TEST(SectorByteLayer, HonoursTheSubclassTransferLimit) {
  struct LimitCase {
    uint32_t limit;
    uint32_t sectors;
    std::vector<uint32_t> counts;
  };
  // Forty sectors at a limit of 16 go as 16, 16 and 8. The rows with limits 1 and 0 expect the
  // same split.
  const LimitCase cases[] = {
      {16, 40, {16, 16, 8}},
      {16, 32, {16, 16}},
      {1, 3, {1, 1, 1}},
      {0, 3, {1, 1, 1}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    MemorySectorDevice device(512, 64);
    device.limitOverridden = true;
    device.transferLimit = c.limit;
    // A vector gives no promise of sector alignment, so the counts have to hold whether the pieces
    // go direct or through a bounce buffer.
    std::vector<uint8_t> buffer(c.sectors * 512);
    uint32_t error = 12345;
    // Starts and ends on sector boundaries, so no head or tail adds a transfer to the counts.
    EXPECT_EQ(device.readBytes(buffer.data(), 512, c.sectors * 512, &error), c.sectors * 512);
    EXPECT_EQ(error, 0u);
    std::vector<uint32_t> counts;
    for (const Transfer& t : device.transfers) counts.push_back(t.count);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(device.violations, 0);
  }
}

TEST(SectorIoInterface, CommonBaseStartsNotOpened) {
  struct Bare : CZCommonSimpleIO {
    uint32_t getSectorSize() const override { return 512; }
    uint64_t getSectorCount() const override { return 0; }
    HANDLE getHandle() const override { return nullptr; }
    CZSimpleDiskIO* openWholeDisk(bool, uint64_t*, uint32_t*) override { return nullptr; }
    // Clears the error and moves nothing, so the kSimpleIoNotAttempted expected below can only
    // come from the base class refusing the write first.
    uint32_t transferSectors(bool, void*, uint64_t, uint32_t, uint32_t* error) override {
      *error = 0;
      return 0;
    }
  };
  Bare bare;
  CZSimpleDiskIO& io = bare;
  EXPECT_EQ(io.getState(), kSimpleIoNotOpened);
  EXPECT_EQ(io.getLastError(), 0u);
  EXPECT_EQ(bare.getMaxTransferSectors(), 255u);
  uint8_t byte = 0;
  uint32_t error = 0;
  EXPECT_EQ(io.writeBytes(&byte, 0, 1, &error), 0u);
  EXPECT_EQ(error, kSimpleIoNotAttempted);
}

struct AlignedCase {
  uint32_t size;
  uint32_t alignment;
};

TEST(AlignedBuffer, AlignsTheUsablePartInsideTheBlock) {
  // Includes alignment 0 and 3, which is not a power of two, so the checks below use a remainder
  // and not a bit mask.
  const AlignedCase cases[] = {{1, 0},    {1, 1},      {512, 1},  {512, 2},  {512, 512},
                               {513, 4096}, {4096, 4096}, {100, 3}, {100000, 4096}, {7, 64}};
  for (const AlignedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.alignment));
    AlignedBuffer buffer;
    ASSERT_TRUE(buffer.allocate(c.size, c.alignment));
    // Alignment 0 counts as 1, meaning no constraint; without this the remainder below would
    // divide by zero.
    const uint32_t alignment = c.alignment ? c.alignment : 1;
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, c.size);
    EXPECT_EQ(uintptr_t(buffer.data) % alignment, 0u);
    const uintptr_t raw = uintptr_t(buffer.raw);
    EXPECT_GE(uintptr_t(buffer.data), raw);
    // The usable part may start at most alignment - 1 bytes into the block: 4095 for an alignment
    // of 4096, and none for 1.
    EXPECT_LE(uintptr_t(buffer.data) + c.size, raw + c.size + alignment - 1);
    memset(buffer.data, 0xAB, c.size);
    buffer.free();
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.raw, nullptr);
    EXPECT_EQ(buffer.size, 0u);
  }
}

TEST(AlignedBuffer, ConstructorsAllocateAtOnce) {
  AlignedBuffer plain(100);
  EXPECT_EQ(plain.size, 100u);
  EXPECT_NE(plain.data, nullptr);
  AlignedBuffer aligned(100, 4096);
  EXPECT_EQ(aligned.size, 100u);
  EXPECT_EQ(uintptr_t(aligned.data) % 4096, 0u);
}

TEST(AlignedBuffer, SizeOnlyOnSuccess) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t alignment;
    bool obtained;
  };
  // 0xFFFFF001 + 4095 is exactly 2^32, which wraps to 0 in 32 bits; the request must fail instead
  // of obtaining a tiny block. Size 0 counts as success, yet holds no block.
  const Case cases[] = {
      {"size 0", 0, 4096, true},
      {"size and alignment overflow", 0xFFFFF001u, 4096, false},
      {"more than the address space", 0xF0000000u, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a held block: a new request replaces it either way.
    AlignedBuffer buffer(64, 16);
    ASSERT_EQ(buffer.size, 64u);
    EXPECT_EQ(buffer.allocate(c.size, c.alignment), c.obtained);
    // obtained multiplies as 0 or 1, so a failed request must report size 0 and not the size asked
    // for or the 64 held before.
    EXPECT_EQ(buffer.size, c.size * c.obtained);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.raw, nullptr);
  }
}

// The same ranges through the image-file object: the file is made and read
// back with the C runtime, apart from the object under test.
std::string imagePath(uint32_t sectorSize) {
  return std::string(SV_TESTDATA_DIR) + "/sectorio_" + std::to_string(sectorSize) + ".img";
}

// Widens byte by byte, which is right only for ASCII paths.
std::wstring widePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short fwrite; its result counts
  // because buffered bytes may be written only then.
  return fclose(f) == 0 && ok;
}

// A missing file gives an empty vector, which differs from the models here because none of them is
// empty.
std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) != 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// A write that runs off the image fails at the first piece past its end:
// whole sectors fail to write, a partial sector already fails to be read.
uint32_t writeErrorPastEnd(uint64_t failedAt, uint32_t bytesLeft, uint32_t sectorSize) {
  // failedAt is the first byte that was not written. Ten whole sectors from 695 stop at sector 700
  // with 5 sectors left, so the write itself fails. A range that starts 10 bytes into sector 699
  // and is one sector long stops there with 10 bytes left, so the read that precedes a partial
  // write fails.
  const bool wholeSectors = failedAt % sectorSize == 0 && bytesLeft >= sectorSize;
  return wholeSectors ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
}

// The image device refuses misaligned buffers as an unbuffered handle does,
// so every range works through it only if the byte layer never hands it one.
TEST(ImageFileSectorIo, ReadsAndWritesAnyRangeFromAnyBuffer) {
  for (uint32_t sectorSize : kSectorSizes) {
    const std::string path = imagePath(sectorSize);
    const std::vector<uint8_t> original = patternBytes(size_t(sectorSize) * kDeviceSectors, 3);
    for (const RangeCase& c : kRanges) {
      for (uint32_t misalignment : kMisalignments) {
        SCOPED_TRACE(caseTrace(c, sectorSize, misalignment));
        const uint64_t offset = rangeOffset(c, sectorSize);
        const uint32_t length = rangeLength(c, sectorSize);
        const uint32_t expected = bytesOnDevice(offset, length, original.size());
        const uint32_t shift = bufferShift(offset, sectorSize, misalignment);
        // Written anew for each case, because the write below changes the file.
        ASSERT_TRUE(writeWholeFile(path, original));
        const std::vector<uint8_t> source = patternBytes(length, 9);
        {
          // Lives in its own block, so that the object is destroyed before the file is read back
          // and rewritten.
          ImageFileSectorIO io(widePath(path).c_str(), true, sectorSize);
          ASSERT_EQ(io.getState(), kSimpleIoReady);
          EXPECT_EQ(io.getSectorCount(), kDeviceSectors);
          GuardedBuffer buffer(length, shift);
          uint32_t error = 12345;
          EXPECT_EQ(io.readBytes(buffer.data(), offset, length, &error), expected);
          // Past the end the image object gives the general read fault, where the memory device
          // reports kPastEndError.
          EXPECT_EQ(error, expected == length ? 0u : uint32_t(ERROR_READ_FAULT));
          EXPECT_TRUE(buffer.guardsIntact());
          EXPECT_EQ(memcmp(buffer.data(), original.data() + (expected ? offset : 0), expected),
                    0);

          GuardedBuffer written(length, shift);
          if (length != 0) memcpy(written.data(), source.data(), length);
          error = 12345;
          EXPECT_EQ(io.writeBytes(written.data(), offset, length, &error), expected);
          EXPECT_EQ(error, expected == length ? 0u
                                              : writeErrorPastEnd(offset + expected,
                                                                  length - expected,
                                                                  sectorSize));
        }
        std::vector<uint8_t> model = original;
        if (expected != 0) memcpy(model.data() + offset, source.data(), expected);
        EXPECT_TRUE(readWholeFile(path) == model);
      }
    }
    DeleteFileW(widePath(path).c_str());
  }
}

// The device itself: a misaligned buffer moves nothing and fails with 87.
TEST(ImageFileSectorIo, RefusesBuffersOffTheSectorBoundary) {
  const std::string path = imagePath(2048);
  const std::vector<uint8_t> original = patternBytes(8 * 2048, 6);
  ASSERT_TRUE(writeWholeFile(path, original));
  {
    ImageFileSectorIO io(widePath(path).c_str(), true, 2048);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    // 512 is a sector boundary for 512-byte sectors but not for 2048, so the check has to use the
    // object's own sector size; 2048 is accepted again.
    for (uint32_t shift : {0u, 1u, 8u, 512u, 2048u}) {
      SCOPED_TRACE("shift " + std::to_string(shift));
      const bool aligned = shift % 2048 == 0;
      GuardedBuffer buffer(2 * 2048, shift);
      uint32_t error = 12345;
      // Reads use sectors 1 and 2, writes 5 and 6, so the writes of earlier rounds do not disturb
      // the comparison with original.
      EXPECT_EQ(io.transferSectors(false, buffer.data(), 1, 2, &error), aligned ? 2u : 0u);
      EXPECT_EQ(error, aligned ? 0u : uint32_t(ERROR_INVALID_PARAMETER));
      if (aligned) {
        EXPECT_EQ(memcmp(buffer.data(), original.data() + 2048, 2 * 2048), 0);
      } else {
        EXPECT_EQ(buffer.data()[0], kGuardByte);
      }
      memset(buffer.data(), 0x3C, 2 * 2048);
      error = 12345;
      EXPECT_EQ(io.transferSectors(true, buffer.data(), 5, 2, &error), aligned ? 2u : 0u);
      EXPECT_EQ(error, aligned ? 0u : uint32_t(ERROR_INVALID_PARAMETER));
    }
  }
  // Only the aligned writes reached the file.
  std::vector<uint8_t> model = original;
  memset(model.data() + 5 * 2048, 0x3C, 2 * 2048);
  EXPECT_TRUE(readWholeFile(path) == model);
  DeleteFileW(widePath(path).c_str());
}

TEST(ImageFileSectorIo, ReadOnlyAndMissingFiles) {
  const std::string path = imagePath(512);
  // Four sectors and 100 bytes. Those 100 bytes exist in the file, yet a read at 4 x 512 must fail
  // because they do not fill a sector.
  const std::vector<uint8_t> original = patternBytes(4 * 512 + 100, 4);
  ASSERT_TRUE(writeWholeFile(path, original));
  {
    ImageFileSectorIO io(widePath(path).c_str(), false);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    // A partial last sector is not part of the device.
    EXPECT_EQ(io.getSectorCount(), 4u);
    uint8_t bytes[10] = {};
    uint32_t error = 12345;
    EXPECT_EQ(io.writeBytes(bytes, 5, 10, &error), 0u);
    EXPECT_EQ(error, kSimpleIoNotAttempted);
    EXPECT_EQ(io.readBytes(bytes, 5, 10, &error), 10u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(memcmp(bytes, original.data() + 5, 10), 0);
    EXPECT_EQ(io.readBytes(bytes, 4 * 512, 10, &error), 0u);
    EXPECT_EQ(error, uint32_t(ERROR_READ_FAULT));
  }
  EXPECT_TRUE(readWholeFile(path) == original);
  // Also prepares the next part, which opens the same path and expects ERROR_FILE_NOT_FOUND.
  DeleteFileW(widePath(path).c_str());

  ImageFileSectorIO missing(widePath(path).c_str(), true);
  EXPECT_EQ(missing.getState(), kSimpleIoOpenFailed);
  EXPECT_EQ(missing.getLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
  uint8_t byte = 0;
  uint32_t error = 0;
  EXPECT_EQ(missing.writeBytes(&byte, 0, 1, &error), 0u);
  EXPECT_EQ(error, kSimpleIoNotAttempted);
}

}  // namespace
