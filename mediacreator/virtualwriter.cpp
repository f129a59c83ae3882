#include "mediacreator/virtualwriter.h"

#include <string.h>

#include <new>

#include "base/format.h"
#include "base/text.h"
#include "fsimage/builder.h"
#include "platform/file.h"

namespace {

// The start of a later session kept for its volume descriptors (sectors 16
// and on of the session lie within it).
constexpr uint32_t kHeaderBytes = 65536;
constexpr uint32_t kHeaderSlots = kHeaderBytes / kIsoSectorSize;
constexpr uint32_t kPadPieceBytes = 65536;
// The simulated recorder gives up once this much of a write has gone
// through, a little short of 2 MiB: enough for a burner to be well into its
// data phase.
constexpr uint64_t kSimulatedFailureBytes = 2062335;
constexpr uint32_t kUnlimited = 0xFFFFFFFF;

constexpr uint32_t kCdCapabilities = kCapImageFile | kCapThroughFile | kCapCdR | kCapCdRw;
constexpr uint32_t kDvdCapabilities =
    kCdCapabilities | kCapSecondTool | kCapDvdR | kCapDvdRam | kCapDvdRom;

// What the simulated recorders print when they fail. The burner tells an
// underrun by the line that says so; the DVD log reports a plain write
// error.
constexpr char kCdFailureLog[] =
    "Virtual recorder: simulated CD write\n"
    "Track 01: 2 MB written\n"
    "Write error at sector 1007: the drive's buffer ran empty\n"
    "Virtual recorder: this looks like a buffer underrun.\n"
    "Virtual recorder: the disc was not fixated\n";
constexpr char kDvdFailureLog[] =
    "Virtual recorder: simulated DVD write\n"
    "Write error at sector 1007: input/output error\n"
    "Virtual recorder: the lead-out was not written\n";


// Stores units as a terminated text; false when the memory is not there.
bool storeText(CADynArray<wchar_t>& text, const wchar_t* units, uint32_t count) {
  const wchar_t terminator = 0;
  text.clear();
  if (!text.insert(units, 0, count) || !text.append(terminator)) {
    text.clear();
    return false;
  }
  return true;
}

void storeOutput(CADynArray<char>& output, const char* text) {
  output.clear();
  if (!output.insert(text, 0, uint32_t(textLength(text)))) output.clear();
}

}  // namespace

CZCdVirtualWriter::CZCdVirtualWriter(uint32_t flags, uint32_t, const wchar_t* path,
                                     uint32_t capacity, const wchar_t* displayName)
    : flags_(flags),
      capacity_(capacity),
      fileNumber_(0),
      file_(nullptr),
      sessionBase_(0),
      bytesWritten_(0),
      lastError_(0) {
  const bool dvd = (flags & kVirtualDvd) != 0;
  capabilities = dvd ? kDvdCapabilities : kCdCapabilities;
  maxWriteSpeed = dvd ? 1385 : 150;
  if (displayName) copyText(deviceName, displayName, sizeof deviceName / sizeof deviceName[0]);
  copyText(vendor, "QFSW", sizeof vendor);
  copyText(product, "VirtualCDRW", sizeof product);
  copyText(revision, "1.0", sizeof revision);

  if (path) {
    // The extension starts at the last '.' of the final name: a dot in a
    // folder name is no extension, and numbering must not go into the folder.
    const uint32_t length = uint32_t(textLength(path));
    uint32_t split = length;
    for (uint32_t i = length; i > 0; --i) {
      const wchar_t unit = path[i - 1];
      if (unit == L'\\' || unit == L'/' || unit == L':') break;
      if (unit == L'.') {
        split = i - 1;
        break;
      }
    }
    if (!storeText(basePath_, path, split) ||
        !storeText(extension_, path + split, length - split)) {
      basePath_.clear();
      extension_.clear();
    }
  }
  if (flags & kVirtualNumbered) fileNumber_ = 1;
  if (flags & kVirtualBlank) blankMedia();
}

CZCdVirtualWriter::~CZCdVirtualWriter() {
  // A write still running is abandoned; its lock dies with the object.
  closeFile();
}

void CZCdVirtualWriter::destroy() { delete this; }

uint32_t CZCdVirtualWriter::effectiveCapacity() const {
  if (flags_ & kVirtualUnlimited) return kUnlimited;
  if (capacity_) return capacity_;
  return (flags_ & kVirtualDvd) ? kVirtualDvdCapacity : kVirtualCdCapacity;
}

bool CZCdVirtualWriter::getImagePath(wchar_t* buffer, uint32_t capacity) const {
  if (!buffer || capacity == 0) return false;
  buffer[0] = 0;
  if (basePath_.getCount() == 0 || extension_.getCount() == 0) return false;
  const uint32_t limit = capacity < kVirtualPathCapacity ? capacity : kVirtualPathCapacity;
  const int32_t length =
      fileNumber_ > 1 ? safeFormat(buffer, limit, L"%s%d%s", basePath_.getData(), fileNumber_,
                                   extension_.getData())
                      : safeFormat(buffer, limit, L"%s%s", basePath_.getData(),
                                   extension_.getData());
  // A cut path would name some other file.
  if (length < 0 || uint32_t(length) >= limit) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool CZCdVirtualWriter::deleteImage() {
  wchar_t path[kVirtualPathCapacity];
  if (!getImagePath(path, kVirtualPathCapacity)) return false;
  deleteFile(path);
  return statPath(path) != 0;
}

bool CZCdVirtualWriter::getMediaInfo(DiscMediaInfo& info) {
  LockHolder hold(writeLock_);
  toolOutput_.clear();
  info.flags = kMediaPresent | kMediaRewritable;
  if (flags_ & kVirtualDvd) info.flags |= kMediaDvdRam | kMediaDvdPlusR;
  info.capacity = effectiveCapacity();
  info.lastSessionStart = 0xFFFFFFFF;
  info.nextWritable = 0;
  wchar_t path[kVirtualPathCapacity];
  if (!getImagePath(path, kVirtualPathCapacity)) return false;
  FileInfo file;
  if (statPath(path, &file) != 0) {
    info.flags |= kMediaAppendable | kMediaBlank;
    return true;
  }
  // An existing image takes a later session only, after the gap a recorder
  // leaves between sessions; it is never writable from its start.
  info.lastSessionStart = 0;
  const uint64_t sectors = file.size / kIsoSectorSize;
  const uint64_t next = sectors ? sectors + kSessionGapSectors : 0;
  info.nextWritable = next < kUnlimited ? uint32_t(next) : kUnlimited;
  if (next < info.capacity) info.flags |= kMediaAppendable;
  return true;
}

bool CZCdVirtualWriter::loadMedia(bool keepOutput) {
  LockHolder hold(writeLock_);
  if (!keepOutput) toolOutput_.clear();
  if (flags_ & kVirtualNumbered) {
    if (fileNumber_ == INT32_MAX) return false;
    ++fileNumber_;
  }
  if (flags_ & kVirtualBlank) deleteImage();
  return true;
}

bool CZCdVirtualWriter::ejectMedia(bool keepOutput) {
  LockHolder hold(writeLock_);
  if (!keepOutput) toolOutput_.clear();
  return true;
}

bool CZCdVirtualWriter::blankMedia() {
  LockHolder hold(writeLock_);
  toolOutput_.clear();
  return deleteImage();
}

uint32_t CZCdVirtualWriter::estimateWrite(const DiscWriteRequest& request) {
  startPhases(request);
  // Writing the file takes as long as building the image that feeds it.
  setPhaseDuration(kPhaseData, request.buildTimeMs);
  return estimatedDuration();
}

void CZCdVirtualWriter::noteFileError() {
  // The first failure is the cause; a flush failing after a failed write
  // would only hide it.
  if (lastError_) return;
  const uint32_t code = file_ ? file_->lastError() : 0;
  lastError_ = code ? code : ERROR_WRITE_FAULT;
}

bool CZCdVirtualWriter::placeAt(uint64_t target, uint64_t existingSize) {
  if (target != 0) {
    // The header buffer is zeroed here and serves as the padding source.
    if (header_.getCount() != kHeaderBytes) {
      header_.clear();
      if (!header_.insertGap(0, kHeaderBytes)) {
        lastError_ = ERROR_NOT_ENOUGH_MEMORY;
        return false;
      }
    }
    memset(header_.getData(), 0, kHeaderBytes);
  }
  if (target > existingSize) {
    if (file_->seek(int64_t(existingSize), kSeekBegin) != int64_t(existingSize)) {
      noteFileError();
      return false;
    }
    for (uint64_t left = target - existingSize; left > 0;) {
      const uint32_t piece = left < kPadPieceBytes ? uint32_t(left) : kPadPieceBytes;
      if (file_->write(header_.getData(), piece) != piece) {
        noteFileError();
        return false;
      }
      left -= piece;
    }
  } else if (file_->seek(int64_t(target), kSeekBegin) != int64_t(target)) {
    noteFileError();
    return false;
  }
  sessionBase_ = bytesWritten_ = target;
  return true;
}

bool CZCdVirtualWriter::beginWrite(const DiscWriteRequest& request) {
  writeLock_.enter();
  toolOutput_.clear();
  if (file_) {
    writeLock_.leave();
    return false;
  }
  lastError_ = 0;
  estimateWrite(request);
  wchar_t path[kVirtualPathCapacity];
  file_ = getImagePath(path, kVirtualPathCapacity) ? new (std::nothrow) OsFile() : nullptr;
  if (!file_) lastError_ = ERROR_NOT_ENOUGH_MEMORY;
  if (file_ && !file_->open(path, kOpenRead | kOpenWrite | kOpenAppend | kOpenAlways)) {
    noteFileError();
    closeFile();
  }
  if (!file_) {
    enterPhase(kPhaseDone);
    writeLock_.leave();
    return false;
  }
  const uint64_t existingSize = file_->getSize();
  // 64 bits: a DVD image passes 4 GiB, and so does the start of a session
  // behind it.
  uint64_t target = 0;
  if (request.multisessionStart) {
    target = uint64_t(request.multisessionStart) * kIsoSectorSize;
  } else if (existingSize) {
    target = (existingSize / kIsoSectorSize + kSessionGapSectors) * kIsoSectorSize;
  }
  if (!placeAt(target, existingSize)) return endWrite(false);
  enterPhase(kPhaseData);
  return true;
}

bool CZCdVirtualWriter::writeData(const void* bytes, uint32_t count) {
  // Without a running write there is nothing to finish.
  if (!file_) return false;
  if (!bytes || count == 0) return endWrite(false);
  if ((flags_ & kVirtualSimulateFailure) &&
      bytesWritten_ - sessionBase_ > kSimulatedFailureBytes) {
    storeOutput(toolOutput_, (flags_ & kVirtualDvd) ? kDvdFailureLog : kCdFailureLog);
    return endWrite(false);
  }
  // The limit applies to where the bytes land, which is the file's end
  // except when a session was placed over an earlier one.
  uint32_t allowed = count;
  const uint32_t capacity = effectiveCapacity();
  if (capacity != kUnlimited) {
    const uint64_t limit = uint64_t(capacity) * kIsoSectorSize;
    const uint64_t room = bytesWritten_ < limit ? limit - bytesWritten_ : 0;
    if (room < allowed) allowed = uint32_t(room);
  }
  if (sessionBase_ != 0 && header_.getCount() == kHeaderBytes) {
    const uint64_t offset = bytesWritten_ - sessionBase_;
    if (offset < kHeaderBytes) {
      const uint32_t space = kHeaderBytes - uint32_t(offset);
      memcpy(header_.at(uint32_t(offset)), bytes, allowed < space ? allowed : space);
    }
  }
  const uint32_t written = allowed ? file_->write(bytes, allowed) : 0;
  if (written != allowed) noteFileError();
  if (written == count) {
    bytesWritten_ += count;
    return true;
  }
  return endWrite(false);
}

bool CZCdVirtualWriter::replaceStartDescriptors() {
  for (uint32_t slot = 0; slot < kHeaderSlots; ++slot) {
    const uint8_t* sector = header_.at(slot * kIsoSectorSize);
    if (memcmp(sector + 1, "CD001", 5) != 0) continue;
    // The terminator goes over too: descriptors of the earlier session
    // behind it are then no longer part of the set.
    uint64_t offset = uint64_t(slot) * kIsoSectorSize;
    if (file_->writeAt(sector, kIsoSectorSize, &offset) != kIsoSectorSize) {
      noteFileError();
      return false;
    }
    if (sector[0] == 0xFF) break;
  }
  return true;
}

bool CZCdVirtualWriter::finishWrite(uint32_t) {
  if (!file_) return false;
  enterPhase(kPhaseFinish);
  bool ok = true;
  // The image then opens at its newest session.
  if (sessionBase_ != 0 && header_.getCount() == kHeaderBytes) ok = replaceStartDescriptors();
  return endWrite(ok);
}

bool CZCdVirtualWriter::closeFile() {
  if (!file_) return true;
  // Data still in the system's buffers may fail to reach the disk; the
  // write counts only once it has.
  const bool flushed = !file_->isOpen() || file_->flush();
  if (!flushed) noteFileError();
  bool closed = file_->close();
  if (flushed && !closed) noteFileError();
  delete file_;
  file_ = nullptr;
  return flushed && closed;
}

bool CZCdVirtualWriter::endWrite(bool ok) {
  const bool closed = closeFile();
  enterPhase(kPhaseDone);
  writeLock_.leave();
  return ok && closed;
}

uint32_t CZCdVirtualWriter::getToolOutputLength() {
  LockHolder hold(writeLock_);
  const uint32_t length = toolOutput_.getCount();
  return length ? length + 1 : 0;
}

bool CZCdVirtualWriter::getToolOutput(char* buffer, uint32_t size) {
  LockHolder hold(writeLock_);
  const uint32_t length = toolOutput_.getCount();
  if (!buffer || size == 0 || size < (length ? length + 1 : 0)) return false;
  if (length) memcpy(buffer, toolOutput_.getData(), length);
  buffer[length] = 0;
  return true;
}
