// The optical-drive list over a scripted device-call table: adapters with
// inquiry data laid out byte by byte as the system documents it, chains that
// loop or reach past the answer, CD-ROM drive letters matched by SCSI
// address or described by their storage descriptor, the access rights tried
// in turn, and the blank collapsing of the names. Under Wine, whose devices
// answer none of these questions, the real calls give an empty list.
#include "mediacreator/opticaldrives.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/devicecalls.h"

namespace {

// Control codes as the system headers of the DDK define them:
// CTL_CODE(device, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
const DWORD kInquiryCode = (0x04 << 16) | (0x403 << 2);   // IOCTL_SCSI_GET_INQUIRY_DATA
const DWORD kAddressCode = (0x04 << 16) | (0x406 << 2);   // IOCTL_SCSI_GET_ADDRESS
const DWORD kPropertyCode = (0x2D << 16) | (0x500 << 2);  // IOCTL_STORAGE_QUERY_PROPERTY

void put32(std::string& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
}

void putText(std::string& bytes, size_t at, const std::string& text) {
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), '\0');
  bytes.replace(at, text.size(), text);
}

// Standard inquiry data of a CD-ROM device (peripheral type 5): vendor in
// bytes 8-15, product in 16-31, revision in 32-35, blank padded.
std::string inquiry(const std::string& vendor, const std::string& product,
                    const std::string& revision, size_t length = 96) {
  std::string bytes(length, '\0');
  std::string full(36, ' ');
  full[0] = 5;
  full[1] = char(0x80);  // removable
  full[4] = 31;          // additional length
  full.replace(8, vendor.size(), vendor);
  full.replace(16, product.size(), product);
  full.replace(32, revision.size(), revision);
  bytes.replace(0, length < 36 ? length : 36, full.substr(0, length < 36 ? length : 36));
  for (size_t i = 36; i < length; ++i) bytes[i] = char(0xC0 + i % 32);
  return bytes;
}

// An adapter's answer, built from the documented layouts:
//   SCSI_ADAPTER_BUS_INFO: byte 0 NumberOfBuses, then BusData[] from byte 4
//   (the entries are 4-byte aligned);
//   SCSI_BUS_DATA (8 bytes): 0 NumberOfLogicalUnits, 1 InitiatorBusId,
//   4 InquiryDataOffset (0: no devices);
//   SCSI_INQUIRY_DATA: 0 PathId, 1 TargetId, 2 Lun, 3 DeviceClaimed,
//   4 InquiryDataLength, 8 NextInquiryDataOffset (0: last), 12 InquiryData.
struct Device {
  uint8_t path, target, lun;
  std::string inquiryData;
};

class AdapterAnswer {
 public:
  explicit AdapterAnswer(uint8_t buses) : bytes_(4 + 8 * size_t(buses), '\0') {
    bytes_[0] = char(buses);
  }

  void setBusOffset(uint32_t bus, uint32_t offset) {
    bytes_[4 + 8 * bus] = 1;
    put32(bytes_, 4 + 8 * bus + 4, offset);
  }
  // Writes a record at offset with the given next offset; the offset just
  // past it.
  uint32_t putRecord(uint32_t offset, const Device& device, uint32_t next) {
    if (bytes_.size() < offset) bytes_.resize(offset, '\0');
    std::string record(12, '\0');
    record[0] = char(device.path);
    record[1] = char(device.target);
    record[2] = char(device.lun);
    record[3] = 1;
    put32(record, 4, uint32_t(device.inquiryData.size()));
    put32(record, 8, next);
    record += device.inquiryData;
    putText(bytes_, offset, record);
    return offset + uint32_t(record.size());
  }
  // A chain of records on bus, from offset on, each after the one before
  // (4-byte aligned).
  uint32_t putChain(uint32_t bus, uint32_t offset, const std::vector<Device>& devices) {
    setBusOffset(bus, offset);
    for (size_t i = 0; i < devices.size(); ++i) {
      const uint32_t size = 12 + uint32_t(devices[i].inquiryData.size());
      const uint32_t next = i + 1 < devices.size() ? (offset + size + 3) & ~3u : 0;
      putRecord(offset, devices[i], next);
      offset = next;
    }
    return uint32_t(bytes_.size());
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// The answer of a storage-property query, STORAGE_DEVICE_DESCRIPTOR: 0
// Version, 4 Size, 8 DeviceType, 9 modifier, 10 RemovableMedia, 11
// CommandQueueing, 12 VendorIdOffset, 16 ProductIdOffset, 20
// ProductRevisionOffset, 24 SerialNumberOffset, 28 BusType, 32
// RawPropertiesLength, 36 raw properties; the strings follow, terminated.
std::string descriptor(const std::string& vendor, const std::string& product,
                       const std::string& revision) {
  std::string bytes(40, '\0');
  bytes[8] = 5;
  bytes[10] = 1;
  put32(bytes, 28, 1);  // BusTypeScsi
  const std::string* texts[3] = {&vendor, &product, &revision};
  for (int i = 0; i < 3; ++i) {
    put32(bytes, 12 + 4 * i, uint32_t(bytes.size()));
    bytes += *texts[i];
    bytes += '\0';
  }
  put32(bytes, 0, uint32_t(bytes.size()));
  put32(bytes, 4, uint32_t(bytes.size()));
  return bytes;
}

// A scripted answer: the bytes copied into the caller's buffer, and how many
// the call says it returned (-1: all of them); fails with error 50 when
// absent.
struct Answer {
  bool present = false;
  std::string bytes;
  int64_t returned = -1;
};

Answer answer(const std::string& bytes, int64_t returned = -1) { return {true, bytes, returned}; }

std::string address(uint8_t port, uint8_t path, uint8_t target, uint8_t lun) {
  std::string bytes(8, '\0');
  put32(bytes, 0, 8);
  bytes[4] = char(port);
  bytes[5] = char(path);
  bytes[6] = char(target);
  bytes[7] = char(lun);
  return bytes;
}

struct Letter {
  UINT type = DRIVE_CDROM;
  std::vector<DWORD> opensWith;  // the access rights the open accepts
  // Answers by access right (one for all when only one is given).
  std::map<DWORD, Answer> addressBy;
  std::map<DWORD, Answer> descriptorBy;
};

std::vector<DWORD> anyAccess() {
  return {FILE_READ_ATTRIBUTES, GENERIC_READ, GENERIC_READ | GENERIC_WRITE};
}

struct Open {
  std::wstring path;
  DWORD access;
  DWORD sharing;
  DWORD disposition;
  DWORD flags;
  bool opened;
};

struct Control {
  std::wstring path;
  DWORD access;
  DWORD code;
  DWORD inputSize;
  DWORD outputSize;
  uint32_t propertyId;
  uint32_t queryType;
};

// The script in force and what the code under test did.
struct Script {
  std::vector<Answer> adapters;  // every adapter opens; absent answer: the query fails
  std::map<wchar_t, Letter> letters;
  DWORD extraLetters = 0;        // in the logical-drive mask but not scripted
  std::vector<Open> opens;
  std::vector<Control> controls;
  std::vector<std::wstring> typeQueries;
  struct Handle {
    std::wstring path;
    DWORD access;
    int adapter;  // -1 for a drive letter
    wchar_t letter;
  };
  std::map<HANDLE, Handle> handles;
};
Script* script = nullptr;

HANDLE WINAPI scriptedCreateFileW(LPCWSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                                  HANDLE) {
  const std::wstring name = path ? path : L"";
  Open open = {name, access, sharing, disposition, flags, false};
  int adapter = -1;
  wchar_t letter = 0;
  if (name.compare(0, 8, L"\\\\.\\Scsi") == 0 && name.size() > 9 && name.back() == L':') {
    const int n = _wtoi(name.c_str() + 8);
    if (n >= 0 && size_t(n) < script->adapters.size()) {
      adapter = n;
      open.opened = true;
    }
  } else if (name.size() == 6 && name.compare(0, 4, L"\\\\.\\") == 0 && name[5] == L':') {
    auto found = script->letters.find(name[4]);
    if (found != script->letters.end()) {
      for (DWORD right : found->second.opensWith) open.opened = open.opened || right == access;
      letter = name[4];
    }
  }
  script->opens.push_back(open);
  if (!open.opened) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A real handle, so that closing it is a real close.
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  script->handles[handle] = {name, access, adapter, letter};
  return handle;
}

const Answer* pick(const std::map<DWORD, Answer>& answers, DWORD access) {
  auto found = answers.find(access);
  if (found != answers.end()) return &found->second;
  if (answers.size() == 1 && answers.begin()->first == 0) return &answers.begin()->second;
  return nullptr;
}

BOOL WINAPI scriptedDeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputSize,
                                    LPVOID output, DWORD outputSize, LPDWORD returned,
                                    LPOVERLAPPED) {
  auto found = script->handles.find(handle);
  if (found == script->handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Script::Handle& device = found->second;
  Control control = {device.path, device.access, code, inputSize, outputSize, 0xFFFFFFFF,
                     0xFFFFFFFF};
  if (input && inputSize >= 8) {
    memcpy(&control.propertyId, input, 4);
    memcpy(&control.queryType, static_cast<const char*>(input) + 4, 4);
  }
  script->controls.push_back(control);
  const Answer* given = nullptr;
  if (device.adapter >= 0 && code == kInquiryCode) {
    given = &script->adapters[device.adapter];
  } else if (device.letter) {
    const Letter& letter = script->letters[device.letter];
    if (code == kAddressCode) given = pick(letter.addressBy, device.access);
    if (code == kPropertyCode) given = pick(letter.descriptorBy, device.access);
  }
  if (!given || !given->present) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (given->bytes.size() > outputSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(output, given->bytes.data(), given->bytes.size());
  if (returned) {
    *returned = given->returned < 0 ? DWORD(given->bytes.size()) : DWORD(given->returned);
  }
  return TRUE;
}

DWORD WINAPI scriptedGetLogicalDrives() {
  DWORD mask = script->extraLetters;
  for (const auto& letter : script->letters) mask |= 1u << (letter.first - L'A');
  return mask;
}

UINT WINAPI scriptedGetDriveTypeW(LPCWSTR root) {
  const std::wstring name = root ? root : L"";
  script->typeQueries.push_back(name);
  if (name.size() == 3 && name[1] == L':' && name[2] == L'\\') {
    auto found = script->letters.find(name[0]);
    if (found != script->letters.end()) return found->second.type;
    return DRIVE_FIXED;
  }
  return DRIVE_NO_ROOT_DIR;
}

// Installs the script for a scope; everything unscripted still goes to the
// real system.
class ScriptGuard {
 public:
  explicit ScriptGuard(Script& s) {
    script = &s;
    DeviceCalls calls = realDeviceCalls();
    calls.CreateFileW = scriptedCreateFileW;
    calls.DeviceIoControl = scriptedDeviceIoControl;
    calls.GetLogicalDrives = scriptedGetLogicalDrives;
    calls.GetDriveTypeW = scriptedGetDriveTypeW;
    setDeviceCalls(&calls);
  }
  ~ScriptGuard() {
    setDeviceCalls(nullptr);
    for (const auto& handle : script->handles) CloseHandle(handle.first);
    script = nullptr;
  }
};

struct Expected {
  uint8_t port, path, target, lun;
  const char* vendor;
  const char* product;
  const char* revision;
  char letter;
};

void expectRecords(const CADynArray<OpticalDriveRecord>& records,
                   const std::vector<Expected>& expected) {
  ASSERT_EQ(records.getCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const OpticalDriveRecord& r = *records.at(uint32_t(i));
    const Expected& e = expected[i];
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.port, e.port);
    EXPECT_EQ(r.path, e.path);
    EXPECT_EQ(r.target, e.target);
    EXPECT_EQ(r.lun, e.lun);
    EXPECT_STREQ(r.vendor, e.vendor);
    EXPECT_STREQ(r.product, e.product);
    EXPECT_STREQ(r.revision, e.revision);
    EXPECT_EQ(r.driveLetter, e.letter);
  }
}

CADynArray<OpticalDriveRecord> enumerate(Script& s) {
  ScriptGuard guard(s);
  CADynArray<OpticalDriveRecord> records;
  // Whatever an earlier list held goes.
  OpticalDriveRecord stale;
  memset(&stale, 0x77, sizeof stale);
  EXPECT_TRUE(records.append(stale));
  EXPECT_TRUE(enumerateOpticalDrives(records));
  return records;
}

std::vector<std::wstring> openedPaths(const Script& s) {
  std::vector<std::wstring> paths;
  for (const Open& open : s.opens) paths.push_back(open.path);
  return paths;
}

// --- Adapters -------------------------------------------------------------------

TEST(OpticalDrives, AdaptersWithSeveralBusesAndChains) {
  Script s;
  AdapterAnswer first(3);
  const uint32_t end = first.putChain(
      0, 28,
      {{0, 0, 0, inquiry("HL-DT-ST", "DVDRAM GH24NSB0", "LW00")},
       {0, 1, 0, inquiry("TSSTcorp", "CDDVDW  SH-224DB", "SB01", 60)}});
  // Bus 1 has no devices; bus 2 one, past the records of bus 0.
  first.setBusOffset(1, 0);
  first.putChain(2, (end + 3) & ~3u, {{2, 5, 1, inquiry("ATAPI", "iHAS124   B", "AL0F")}});
  AdapterAnswer second(1);
  second.putChain(0, 12, {{0, 0, 0, inquiry("PLDS", "DVD+-RW DU-8A5LH", "6D1M")}});
  // The third adapter opens but does not answer; the fourth is read still.
  AdapterAnswer fourth(1);
  fourth.putChain(0, 12, {{1, 2, 3, inquiry("Optiarc", "DVD RW AD-7290H", "1.00")}});
  s.adapters = {answer(first.bytes()), answer(second.bytes()), Answer(), answer(fourth.bytes())};

  const CADynArray<OpticalDriveRecord> records = enumerate(s);
  expectRecords(records, {{0, 0, 0, 0, "HL-DT-ST", "DVDRAM GH24NSB0", "LW00", 0},
                          {0, 0, 1, 0, "TSSTcorp", "CDDVDW SH-224DB", "SB01", 0},
                          {0, 2, 5, 1, "ATAPI", "iHAS124 B", "AL0F", 0},
                          {1, 0, 0, 0, "PLDS", "DVD+-RW DU-8A5LH", "6D1M", 0},
                          {3, 1, 2, 3, "Optiarc", "DVD RW AD-7290H", "1.00", 0}});
  // The inquiry bytes come along, up to 96 of them; a shorter record leaves
  // the rest zero.
  const std::string full = inquiry("HL-DT-ST", "DVDRAM GH24NSB0", "LW00");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.at(0)->inquiry), 96), full);
  const std::string shorter = inquiry("TSSTcorp", "CDDVDW  SH-224DB", "SB01", 60);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.at(1)->inquiry), 96),
            shorter + std::string(36, '\0'));

  // Adapters 0 to 4 are tried; the fifth does not open and ends the walk.
  std::vector<std::wstring> adapters;
  for (const Open& open : s.opens) {
    if (open.path.compare(0, 8, L"\\\\.\\Scsi") == 0) {
      adapters.push_back(open.path);
      EXPECT_EQ(open.access, DWORD(GENERIC_READ));
      EXPECT_EQ(open.sharing, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
      EXPECT_EQ(open.disposition, DWORD(OPEN_EXISTING));
      EXPECT_TRUE(open.flags & FILE_FLAG_WRITE_THROUGH);
    }
  }
  EXPECT_EQ(adapters, (std::vector<std::wstring>{L"\\\\.\\Scsi0:", L"\\\\.\\Scsi1:",
                                                 L"\\\\.\\Scsi2:", L"\\\\.\\Scsi3:",
                                                 L"\\\\.\\Scsi4:"}));
  ASSERT_EQ(s.controls.size(), 4u);
  for (const Control& control : s.controls) {
    EXPECT_EQ(control.code, 0x4100Cu);
    EXPECT_EQ(control.outputSize, 65536u);
  }
}

TEST(OpticalDrives, TheWalkStopsAtTheFirstAdapterThatDoesNotOpen) {
  Script s;
  const CADynArray<OpticalDriveRecord> records = enumerate(s);
  EXPECT_EQ(records.getCount(), 0u);
  EXPECT_EQ(openedPaths(s), std::vector<std::wstring>{L"\\\\.\\Scsi0:"});
}

// Chains that a damaged answer could make endless or send outside the
// answer: each case lists which devices of the chain are kept.
TEST(OpticalDrives, ChainsEndWhereTheirRecordsStopMakingSense) {
  const Device a = {0, 0, 0, inquiry("AAAA", "first", "1")};
  const Device b = {0, 1, 0, inquiry("BBBB", "second", "2")};
  const Device c = {0, 2, 0, inquiry("CCCC", "third", "3")};
  struct Case {
    const char* what;
    // Bus 0's records as {offset, device, next}; bus 1 holds c at 60.
    std::vector<std::pair<uint32_t, std::pair<Device, uint32_t>>> records;
    uint32_t first;
    int64_t returned;  // -1: every byte built
    std::vector<std::string> products;
  };
  const Case cases[] = {
      {"next offset points back", {{200, {a, 400}}, {400, {b, 200}}}, 200, -1,
       {"first", "second", "third"}},
      {"next offset is its own", {{200, {a, 200}}}, 200, -1, {"first", "third"}},
      {"next offset lies before the first", {{300, {a, 20}}}, 300, -1, {"first", "third"}},
      {"second record at the answer's end", {{200, {a, 900}}, {900, {b, 0}}}, 200, 900,
       {"first", "third"}},
      {"second record ends with the answer", {{200, {a, 900}}, {900, {b, 0}}}, 200,
       900 + 12 + 96, {"first", "second", "third"}},
      // The answer ends inside the second record's inquiry bytes.
      {"second record cut by the answer", {{200, {a, 800}}, {800, {b, 0}}}, 200, 800 + 12 + 95,
       {"first", "third"}},
      {"header cut by the answer", {{200, {a, 800}}, {800, {b, 0}}}, 200, 800 + 11,
       {"first", "third"}},
      {"first record past the answer", {{2000, {a, 0}}}, 2000, 900, {"third"}},
      {"bus offset 0 means no devices", {}, 0, -1, {"third"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    AdapterAnswer adapter(2);
    adapter.setBusOffset(0, test.first);
    for (const auto& record : test.records) {
      adapter.putRecord(record.first, record.second.first, record.second.second);
    }
    adapter.putChain(1, 60, {c});
    // Bytes past what the answer says it returned hold a valid record that
    // must not be read.
    adapter.bytes().resize(adapter.bytes().size() < 2200 ? 2200 : adapter.bytes().size(), '\0');
    Script s;
    s.adapters = {answer(adapter.bytes(), test.returned)};
    const CADynArray<OpticalDriveRecord> records = enumerate(s);
    std::vector<std::string> products;
    for (uint32_t i = 0; i < records.getCount(); ++i) products.push_back(records.at(i)->product);
    EXPECT_EQ(products, test.products);
  }
}

// An answer that claims every bus it could have: the bus entries past the
// returned bytes are stale buffer contents and are never read. Laid out so
// that the entries inside the answer that overlap the records read as "no
// devices" or as offsets far past the answer, and only a stale entry points
// at the second record.
TEST(OpticalDrives, TruncatedAnswerReadsOnlyTheBusesItReturned) {
  AdapterAnswer adapter(1);
  adapter.bytes()[0] = char(255);
  // Inquiry bytes 4-7 zero, so that the entries over them read offset 0.
  std::string inquiryA = inquiry("HL-DT-ST", "DVDRAM GH24NSB0", "LW00", 36);
  std::string inquiryB = inquiry("TSSTcorp", "CDDVDW SH-224DB", "SB01", 36);
  for (int i = 4; i < 8; ++i) inquiryA[i] = inquiryB[i] = 0;
  adapter.setBusOffset(0, 16);
  // A at 16 (entry 1 reads its zero address bytes), B at 64; 48 bytes each.
  adapter.putRecord(16, {0, 0, 0, inquiryA}, 0);
  adapter.putRecord(64, {0, 3, 0, inquiryB}, 0);
  // B's first bytes (target 3, claimed) read as an offset past the answer.
  ASSERT_EQ(adapter.bytes().size(), 112u);
  // The stale entry of bus 13 (bytes 108-115) points at B from outside.
  put32(adapter.bytes(), 112, 64);
  // 115 bytes: bus 13's entry is cut by one byte, and is not read either.
  for (int64_t returned : {112, 113, 115}) {
    SCOPED_TRACE(returned);
    Script s;
    s.adapters = {answer(adapter.bytes(), returned)};
    const CADynArray<OpticalDriveRecord> records = enumerate(s);
    expectRecords(records, {{0, 0, 0, 0, "HL-DT-ST", "DVDRAM GH24NSB0", "LW00", 0}});
  }

  // The whole answer returned: bus 13 is read and finds B.
  Script all;
  all.adapters = {answer(adapter.bytes(), 116)};
  const CADynArray<OpticalDriveRecord> more = enumerate(all);
  ASSERT_EQ(more.getCount(), 2u);
  EXPECT_STREQ(more.at(1)->vendor, "TSSTcorp");
  EXPECT_EQ(more.at(1)->target, 3);
}

// A bus count larger than the answer: never read past the returned bytes.
TEST(OpticalDrives, BusCountPastTheAnswer) {
  struct Case {
    uint32_t returned;
    size_t records;
  };
  // One bus entry and its record take 4 + 8 + 12 + 36 bytes; the answer
  // claims 255 buses, whose entries past the first point nowhere.
  const Case cases[] = {{0, 0}, {1, 0}, {11, 0}, {59, 0}, {60, 1}, {4096, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returned);
    AdapterAnswer adapter(1);
    adapter.putChain(0, 12, {{0, 0, 0, inquiry("V", "P", "R", 36)}});
    adapter.bytes()[0] = char(255);
    adapter.bytes().resize(4096, '\0');
    Script s;
    s.adapters = {answer(adapter.bytes(), c.returned)};
    EXPECT_EQ(enumerate(s).getCount(), c.records);
  }
}

// --- Drive letters --------------------------------------------------------------

Letter cdrom(const std::string& addressBytes, const std::string& descriptorBytes = "") {
  Letter letter;
  letter.opensWith = anyAccess();
  if (!addressBytes.empty()) letter.addressBy[0] = answer(addressBytes);
  if (!descriptorBytes.empty()) letter.descriptorBy[0] = answer(descriptorBytes);
  return letter;
}

std::vector<DWORD> codesFor(const Script& s, const std::wstring& path) {
  std::vector<DWORD> codes;
  for (const Control& control : s.controls) {
    if (control.path == path) codes.push_back(control.code);
  }
  return codes;
}

TEST(OpticalDrives, LettersFindTheirRecordsByAddress) {
  Script s;
  AdapterAnswer first(1);
  first.putChain(0, 12,
                 {{0, 0, 0, inquiry("HL-DT-ST", "DVDRAM GH24NSB0", "LW00")},
                  {0, 1, 0, inquiry("TSSTcorp", "CDDVDW SH-224DB", "SB01")}});
  AdapterAnswer second(1);
  second.putChain(0, 12, {{0, 0, 0, inquiry("PLDS", "DVD+-RW DU-8A5LH", "6D1M")}});
  s.adapters = {answer(first.bytes()), answer(second.bytes())};
  Letter fixed;
  fixed.type = DRIVE_FIXED;
  fixed.opensWith = anyAccess();
  s.letters[L'C'] = fixed;
  s.letters[L'D'] = cdrom(address(1, 0, 0, 0));
  s.letters[L'E'] = cdrom(address(0, 0, 1, 0));
  // An address no adapter listed: the descriptor names the drive.
  s.letters[L'F'] = cdrom(address(0, 0, 5, 0), descriptor("MATSHITA", "DVD-RAM UJ8A0", "1.00"));
  // A letter the system lists but the script does not: a fixed drive.
  s.extraLetters = 1u << (L'H' - L'A');

  const CADynArray<OpticalDriveRecord> records = enumerate(s);
  expectRecords(records, {{0, 0, 0, 0, "HL-DT-ST", "DVDRAM GH24NSB0", "LW00", 0},
                          {0, 0, 1, 0, "TSSTcorp", "CDDVDW SH-224DB", "SB01", 'E'},
                          {1, 0, 0, 0, "PLDS", "DVD+-RW DU-8A5LH", "6D1M", 'D'},
                          {255, 255, 255, 255, "MATSHITA", "DVD-RAM UJ8A0", "1.00", 'F'}});
  EXPECT_EQ(s.typeQueries,
            (std::vector<std::wstring>{L"C:\\", L"D:\\", L"E:\\", L"F:\\", L"H:\\"}));
  // Only CD-ROM drives are opened, as devices, with the first access right.
  std::vector<std::wstring> letters;
  for (const Open& open : s.opens) {
    if (open.path.compare(0, 8, L"\\\\.\\Scsi") == 0) continue;
    letters.push_back(open.path);
    EXPECT_EQ(open.access, DWORD(FILE_READ_ATTRIBUTES));
    EXPECT_EQ(open.sharing, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(open.disposition, DWORD(OPEN_EXISTING));
  }
  EXPECT_EQ(letters, (std::vector<std::wstring>{L"\\\\.\\D:", L"\\\\.\\E:", L"\\\\.\\F:"}));
  EXPECT_EQ(codesFor(s, L"\\\\.\\D:"), std::vector<DWORD>{kAddressCode});
  EXPECT_EQ(codesFor(s, L"\\\\.\\F:"), (std::vector<DWORD>{kAddressCode, kPropertyCode}));
  for (const Control& control : s.controls) {
    if (control.code == kAddressCode) {
      EXPECT_EQ(control.outputSize, 8u);
    }
    if (control.code == kPropertyCode) {
      // StorageDeviceProperty (0), PropertyStandardQuery (0).
      EXPECT_EQ(control.propertyId, 0u);
      EXPECT_EQ(control.queryType, 0u);
      EXPECT_GE(control.outputSize, 40u);
    }
  }
}

TEST(OpticalDrives, LetterOnlyTheStorageDescriptorNames) {
  Script s;
  Letter letter;
  letter.opensWith = anyAccess();
  // Field-wide names cut to the inquiry widths, then collapsed, so that they
  // read as an inquiry record of the same drive would.
  letter.descriptorBy[0] =
      answer(descriptor("HL-DT-ST  ", "DVDRAM  GH24NSB0XYZ", "LW00 extra"));
  s.letters[L'R'] = letter;
  const CADynArray<OpticalDriveRecord> records = enumerate(s);
  expectRecords(records, {{255, 255, 255, 255, "HL-DT-ST", "DVDRAM GH24NSB0", "LW00", 'R'}});
  EXPECT_EQ(codesFor(s, L"\\\\.\\R:"), (std::vector<DWORD>{kAddressCode, kPropertyCode}));
}

TEST(OpticalDrives, AccessRightsAreTriedUntilTheDriveAnswers) {
  const DWORD attributes = FILE_READ_ATTRIBUTES, read = GENERIC_READ,
              both = GENERIC_READ | GENERIC_WRITE;
  struct Case {
    const char* what;
    std::vector<DWORD> opensWith;
    std::vector<DWORD> addressWith;     // access rights under which the address answers
    std::vector<DWORD> descriptorWith;  // and the descriptor
    std::vector<DWORD> tried;
    char recordLetter;  // the letter of the record that gets one; 0 none
    bool matched;       // the letter went to the adapter's record
  };
  const Case cases[] = {
      {"only read-write opens", {both}, {}, {both}, {attributes, read, both}, 'K', false},
      {"attributes answer nothing", anyAccess(), {read}, {}, {attributes, read}, 'K', true},
      {"descriptor with read", anyAccess(), {}, {read}, {attributes, read}, 'K', false},
      {"nothing answers", anyAccess(), {}, {}, {attributes, read, both}, 0, false},
      {"nothing opens", {}, {}, {}, {attributes, read, both}, 0, false},
      {"first right answers", anyAccess(), {attributes, read, both}, {}, {attributes}, 'K', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    AdapterAnswer adapter(1);
    adapter.putChain(0, 12, {{0, 2, 0, inquiry("ASUS", "DRW-24D5MT", "1.00")}});
    s.adapters = {answer(adapter.bytes())};
    Letter letter;
    letter.opensWith = c.opensWith;
    for (DWORD right : c.addressWith) letter.addressBy[right] = answer(address(0, 0, 2, 0));
    for (DWORD right : c.descriptorWith) {
      letter.descriptorBy[right] = answer(descriptor("ASUS", "DRW-24D5MT", "1.00"));
    }
    s.letters[L'K'] = letter;
    const CADynArray<OpticalDriveRecord> records = enumerate(s);
    std::vector<DWORD> tried;
    for (const Open& open : s.opens) {
      if (open.path == L"\\\\.\\K:") tried.push_back(open.access);
    }
    EXPECT_EQ(tried, c.tried);
    ASSERT_EQ(records.getCount(), c.recordLetter && !c.matched ? 2u : 1u);
    EXPECT_EQ(records.at(0)->driveLetter, c.matched ? c.recordLetter : 0);
    if (c.recordLetter && !c.matched) {
      EXPECT_EQ(records.at(1)->driveLetter, c.recordLetter);
      EXPECT_EQ(records.at(1)->port, 255);
    }
  }
}

TEST(OpticalDrives, ShortOrOddDescriptors) {
  const std::string full = descriptor("MATSHITA", "DVD-RAM UJ8A0", "1.00");
  // The strings start at 40 (vendor), 49 (product) and 63 (revision).
  std::string noVendor = full;
  put32(noVendor, 12, 0);
  std::string vendorOutside = full;
  put32(vendorOutside, 12, 5000);
  struct Case {
    const char* what;
    std::string bytes;
    int64_t returned;
    bool record;
    const char* vendor;
    const char* product;
    const char* revision;
  };
  const Case cases[] = {
      {"whole", full, -1, true, "MATSHITA", "DVD-RAM UJ8A0", "1.00"},
      {"39 bytes", full, 39, false, "", "", ""},
      {"fixed part only", full, 40, true, "", "", ""},
      {"answer ends inside the product", full, 52, true, "MATSHITA", "DVD", ""},
      {"answer ends at the revision", full, 63, true, "MATSHITA", "DVD-RAM UJ8A0", ""},
      {"vendor offset 0", noVendor, -1, true, "", "DVD-RAM UJ8A0", "1.00"},
      {"vendor offset past the answer", vendorOutside, -1, true, "", "DVD-RAM UJ8A0", "1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    Letter letter;
    letter.opensWith = anyAccess();
    letter.descriptorBy[0] = answer(c.bytes, c.returned);
    s.letters[L'Q'] = letter;
    const CADynArray<OpticalDriveRecord> records = enumerate(s);
    if (!c.record) {
      EXPECT_EQ(records.getCount(), 0u);
      continue;
    }
    expectRecords(records, {{255, 255, 255, 255, c.vendor, c.product, c.revision, 'Q'}});
  }
}

// --- Names ------------------------------------------------------------------------

TEST(OpticalDrives, CollapseBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" ", ""},
      {"    ", ""},
      {"A", "A"},
      {"A ", "A"},
      {"A    ", "A"},
      {"  A", " A"},
      {"A  B", "A B"},
      {"A   B  C   ", "A B C"},
      {"HL-DT-ST", "HL-DT-ST"},
      {"tab\t\tkept", "tab\t\tkept"},
      {"DVD+-RW  DU-8A5LH ", "DVD+-RW DU-8A5LH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char text[64];
    strcpy(text, c.in);
    collapseBlanks(text);
    EXPECT_STREQ(text, c.out);
  }
  collapseBlanks(nullptr);
}

// Wine has no "\\.\ScsiN:" devices and its CD-ROM drives answer neither the
// address nor the storage query (error 50): the real calls list nothing.
TEST(OpticalDrives, RealCallsUnderWine) {
  CADynArray<OpticalDriveRecord> records;
  ASSERT_TRUE(enumerateOpticalDrives(records));
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) {
    EXPECT_EQ(records.getCount(), 0u);
  }
}

}  // namespace
