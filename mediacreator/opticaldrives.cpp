// The optical drives of the system: the SCSI adapters' inquiry data, then
// the CD-ROM drive letters, matched by SCSI address or described by their
// storage descriptor. The answers are read field by field at the offsets of
// the system's own structures, and only where the answer's returned bytes
// reach: a driver that fills less than it says must not make us read
// buffer contents it never wrote.
#include "mediacreator/opticaldrives.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/endian.h"
#include "platform/devicecalls.h"
#include "platform/file.h"

namespace {

const uint32_t kInquiryAnswerBytes = 65536;
const uint32_t kDescriptorAnswerBytes = 1024;
const int kLastAdapter = 254;
const uint8_t kUnknownAddress = 255;
const uint32_t kInquiryBytes = sizeof(OpticalDriveRecord::inquiry);

// Where the fields lie in the adapter's answer.
const uint32_t kBusEntryBytes = sizeof(SCSI_BUS_DATA);
const uint32_t kFirstBusOffset = offsetof(SCSI_ADAPTER_BUS_INFO, BusData);
const uint32_t kBusInquiryOffset = offsetof(SCSI_BUS_DATA, InquiryDataOffset);
const uint32_t kRecordHeaderBytes = offsetof(SCSI_INQUIRY_DATA, InquiryData);
// The inquiry bytes that hold the names (standard inquiry data).
const uint32_t kInquiryVendorAt = 8, kInquiryVendorBytes = 8;
const uint32_t kInquiryProductAt = 16, kInquiryProductBytes = 16;
const uint32_t kInquiryRevisionAt = 32, kInquiryRevisionBytes = 4;
// A storage descriptor shorter than its fixed part names nothing.
const uint32_t kDescriptorMinimumBytes = 40;

// The access rights a CD-ROM drive letter is opened with, one after the
// other: reading attributes needs no administrator, the others may be what
// an older driver wants before it answers.
const DWORD kLetterAccess[] = {FILE_READ_ATTRIBUTES, GENERIC_READ, GENERIC_READ | GENERIC_WRITE};

// Copies up to length bytes of text (stopping at a NUL) into a field of
// length + 1 characters, then collapses its blanks.
void takeName(char* field, const uint8_t* text, uint32_t length) {
  uint32_t n = 0;
  while (n < length && text[n] != 0) {
    field[n] = char(text[n]);
    ++n;
  }
  field[n] = 0;
  collapseBlanks(field);
}

// A device opened through the seam, closed when it goes; false when the
// open failed.
bool openDevice(OsFile& device, const wchar_t* path, DWORD access, DWORD flags) {
  HANDLE handle = deviceCalls().CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  return device.adopt(handle);
}

// The records of one chain of inquiry data that lie wholly inside the
// returned bytes, appended; a chain stops where its next offset does not
// grow, so a looping or backward chain ends. False when memory runs out.
bool readInquiryChain(const uint8_t* answer, uint32_t returned, uint32_t offset, uint8_t port,
                      CADynArray<OpticalDriveRecord>& records) {
  while (offset != 0) {
    if (offset > returned || returned - offset < kRecordHeaderBytes) return true;
    const uint8_t* record = answer + offset;
    const uint32_t length = readLe32(record + offsetof(SCSI_INQUIRY_DATA, InquiryDataLength));
    if (length > returned - offset - kRecordHeaderBytes) return true;
    OpticalDriveRecord drive;
    memset(&drive, 0, sizeof drive);
    drive.port = port;
    drive.path = record[offsetof(SCSI_INQUIRY_DATA, PathId)];
    drive.target = record[offsetof(SCSI_INQUIRY_DATA, TargetId)];
    drive.lun = record[offsetof(SCSI_INQUIRY_DATA, Lun)];
    const uint32_t kept = length < kInquiryBytes ? length : kInquiryBytes;
    memcpy(drive.inquiry, record + kRecordHeaderBytes, kept);
    takeName(drive.vendor, drive.inquiry + kInquiryVendorAt, kInquiryVendorBytes);
    takeName(drive.product, drive.inquiry + kInquiryProductAt, kInquiryProductBytes);
    takeName(drive.revision, drive.inquiry + kInquiryRevisionAt, kInquiryRevisionBytes);
    if (!records.append(drive)) return false;
    const uint32_t next = readLe32(record + offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset));
    if (next <= offset) return true;
    offset = next;
  }
  return true;
}

// Every inquiry record of adapter port's answer. False when memory runs out.
bool readAdapterAnswer(const uint8_t* answer, uint32_t returned, uint8_t port,
                       CADynArray<OpticalDriveRecord>& records) {
  if (returned < kFirstBusOffset) return true;
  uint32_t buses = answer[offsetof(SCSI_ADAPTER_BUS_INFO, NumberOfBuses)];
  // No more buses than the entries the answer holds whole: the count may
  // claim more than the driver filled in, and the buffer behind the answer
  // holds nothing it wrote.
  const uint32_t entries = (returned - kFirstBusOffset) / kBusEntryBytes;
  if (buses > entries) buses = entries;
  for (uint32_t bus = 0; bus < buses; ++bus) {
    const uint32_t at = kFirstBusOffset + bus * kBusEntryBytes;
    const uint32_t first = readLe32(answer + at + kBusInquiryOffset);
    if (!readInquiryChain(answer, returned, first, port, records)) return false;
  }
  return true;
}

// Reads the adapters "\\.\Scsi0:" on until the first that cannot be opened.
bool readAdapters(CADynArray<OpticalDriveRecord>& records) {
  uint8_t* answer = static_cast<uint8_t*>(malloc(kInquiryAnswerBytes));
  if (!answer) return false;
  bool ok = true;
  for (int n = 0; n <= kLastAdapter && ok; ++n) {
    wchar_t path[32];
    _snwprintf(path, 32, L"\\\\.\\Scsi%d:", n);
    path[31] = 0;
    OsFile adapter;
    if (!openDevice(adapter, path, GENERIC_READ, FILE_FLAG_WRITE_THROUGH)) break;
    memset(answer, 0, kInquiryAnswerBytes);
    const int32_t returned =
        adapter.ioControl(IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer, kInquiryAnswerBytes);
    if (returned <= 0) continue;
    const uint32_t got = uint32_t(returned) < kInquiryAnswerBytes ? uint32_t(returned)
                                                                   : kInquiryAnswerBytes;
    ok = readAdapterAnswer(answer, got, uint8_t(n), records);
  }
  free(answer);
  return ok;
}

// The record at the SCSI address the drive answers with, still without a
// letter; null when the drive does not answer or no record has its address.
OpticalDriveRecord* recordAtAddress(OsFile& drive, CADynArray<OpticalDriveRecord>& records) {
  uint8_t answer[sizeof(SCSI_ADDRESS)] = {};
  const int32_t returned =
      drive.ioControl(IOCTL_SCSI_GET_ADDRESS, nullptr, 0, answer, sizeof answer);
  if (returned < int32_t(sizeof answer)) return nullptr;
  const uint8_t port = answer[offsetof(SCSI_ADDRESS, PortNumber)];
  const uint8_t path = answer[offsetof(SCSI_ADDRESS, PathId)];
  const uint8_t target = answer[offsetof(SCSI_ADDRESS, TargetId)];
  const uint8_t lun = answer[offsetof(SCSI_ADDRESS, Lun)];
  for (uint32_t i = 0; i < records.getCount(); ++i) {
    OpticalDriveRecord* record = records.at(i);
    if (record->driveLetter == 0 && record->port == port && record->path == path &&
        record->target == target && record->lun == lun) {
      return record;
    }
  }
  return nullptr;
}

// The name at a descriptor offset: nothing when the offset is 0 or outside
// the answer, and never a byte past the answer.
void descriptorName(char* field, uint32_t fieldLength, const uint8_t* answer, uint32_t returned,
                    uint32_t offsetField) {
  field[0] = 0;
  const uint32_t at = readLe32(answer + offsetField);
  if (at == 0 || at >= returned) return;
  const uint32_t room = returned - at;
  takeName(field, answer + at, room < fieldLength ? room : fieldLength);
}

// A record of its own for a drive letter, named by its storage descriptor;
// false when the drive does not describe itself.
bool describeDrive(OsFile& drive, OpticalDriveRecord& record) {
  STORAGE_PROPERTY_QUERY query;
  memset(&query, 0, sizeof query);
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  uint8_t answer[kDescriptorAnswerBytes] = {};
  const int32_t returned =
      drive.ioControl(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer, sizeof answer);
  if (returned < int32_t(kDescriptorMinimumBytes)) return false;
  const uint32_t got = uint32_t(returned) < sizeof answer ? uint32_t(returned) : sizeof answer;
  memset(&record, 0, sizeof record);
  record.port = record.path = record.target = record.lun = kUnknownAddress;
  descriptorName(record.vendor, sizeof record.vendor - 1, answer, got,
                 offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset));
  descriptorName(record.product, sizeof record.product - 1, answer, got,
                 offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  descriptorName(record.revision, sizeof record.revision - 1, answer, got,
                 offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset));
  return true;
}

// Gives a CD-ROM drive letter to its record, or a record of its own. A
// drive that answers neither question with one access right is asked again
// with the next. False when memory runs out.
bool placeLetter(wchar_t letter, CADynArray<OpticalDriveRecord>& records) {
  const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
  for (DWORD access : kLetterAccess) {
    OsFile drive;
    if (!openDevice(drive, path, access, 0)) continue;
    if (OpticalDriveRecord* record = recordAtAddress(drive, records)) {
      record->driveLetter = char(letter);
      return true;
    }
    OpticalDriveRecord own;
    if (describeDrive(drive, own)) {
      own.driveLetter = char(letter);
      return records.append(own);
    }
  }
  return true;
}

}  // namespace

void collapseBlanks(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in == ' ' && out > text && out[-1] == ' ') continue;
    *out++ = *in;
  }
  if (out > text && out[-1] == ' ') --out;
  *out = 0;
}

bool enumerateOpticalDrives(CADynArray<OpticalDriveRecord>& records) {
  records.clear();
  if (!readAdapters(records)) return false;
  const DeviceCalls& calls = deviceCalls();
  const DWORD letters = calls.GetLogicalDrives ? calls.GetLogicalDrives() : 0;
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (1u << i))) continue;
    const wchar_t letter = wchar_t(L'A' + i);
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (!calls.GetDriveTypeW || calls.GetDriveTypeW(root) != DRIVE_CDROM) continue;
    if (!placeLetter(letter, records)) return false;
  }
  return true;
}
