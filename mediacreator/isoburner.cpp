// The ISO/disc burner: the image is laid out by the ISO builder over the
// job's files and streamed through the builder I/O into the disc writer, one
// 256 KiB piece at a time.
#include "mediacreator/isoburner.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <new>

#include "base/text.h"
#include "base/textpattern.h"
#include "fsimage/isobuilder.h"
#include "platform/paths.h"
#include "platform/volumeinfo.h"

namespace {

const wchar_t kBootVolumeLabel[] = L"BootVolume";
const wchar_t kApplicationId[] = L"VEvUzuvir";
// Joliet, 8.3 primary names and Rock Ridge.
const uint32_t kIsoOptions = 0x13;
const uint32_t kDvdMinimumSectors = 32;
const uint32_t kNoVolume = 0xFFFFFFFFu;
const uint32_t kFolderUnits = 256;
const uint32_t kCdSpeedUnitKBs = 150;
const uint32_t kDvdSpeedUnitKBs = 1385;
// The temporary image is kept where it fits with half its size to spare (the
// recorder tool may write its own files beside it); another volume is
// taken when it holds at least the image.
uint64_t keepFolderBytes(uint64_t imageBytes) { return imageBytes + imageBytes / 2; }
// What the job asks for by default: the system temporary folder, kept only
// when it has room.
const uint32_t kDefaultCdFlags = kBurnFolderSystemTemp | kBurnSpaceKeepWhenRoom;
// Flags assumed without a writer: a blank, appendable DVD+R.
const uint32_t kNoWriterMediaFlags = kMediaPresent | kMediaAppendable | kMediaBlank |
                                     kMediaDvdPlusR;
const uint32_t kDvdMediaMask = 0xF0;
// The one line of recorder output that tells a buffer underrun from other
// failures; the text must follow at least one other character.
const uint32_t kUnderrunFlag = 0x01;
const char kUnderrunPattern[] = "\x01" "looks like a buffer underrun";
const uint32_t kToolOutputSlack = 256;
const uint32_t kToolOutputLimit = 0x10000000u;

uint32_t clampTick(uint64_t tick) { return tick > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(tick); }

}  // namespace

CZSimpleIsoBurner::CZSimpleIsoBurner(const BurnJob& job)
    : job_(job), contextValue_(0), cancelRequested_(0) {
  SimpleFsBuilderIoSource source = {job_.callback, job_.context, job_.secondValue};
  if (!createSimpleFsBuilderIo(io_, 0, source)) io_.release();
}

CZSimpleIsoBurner::~CZSimpleIsoBurner() {}

void CZSimpleIsoBurner::getVolumeLabel(wchar_t* buffer, uint32_t capacity) {
  copyText(buffer, kBootVolumeLabel, capacity);
}

void CZSimpleIsoBurner::resetImage() {
  if (io_) io_->reset();
}

bool CZSimpleIsoBurner::prepareImage(uint32_t sessionStart, uint32_t minimumSectors,
                                     bool resetFirst) {
  if (!io_) return false;
  wchar_t label[kFolderUnits];
  label[0] = 0;
  getVolumeLabel(label, kFolderUnits);
  if (resetFirst) resetImage();
  smart_ptr<CZSimpleFsBuilder> builder;
  if (!createSimpleIsoBuilder(builder, 0, label, kApplicationId, sessionStart, minimumSectors,
                              kIsoOptions) ||
      !builder) {
    return false;
  }
  return io_->attach(builder.get(), contextValue_, kNoVolume);
}

bool CZSimpleIsoBurner::prepareWrite(uint32_t contextValue, DiscWriteRequest& request,
                                     uint32_t& status) {
  status = kBurnOk;
  CZCdWriter* writer = job_.writer;
  DiscMediaInfo info;
  memset(&info, 0, sizeof(info));
  if (writer) {
    if (!writer->getMediaInfo(info) || !isWritableDiscMedium(info)) {
      status = kBurnPrepareFailed;
      return false;
    }
  } else {
    info.flags = kNoWriterMediaFlags;
    info.capacity = 0xFFFFFFFFu;
  }
  contextValue_ = contextValue;

  bool dvd = (info.flags & kDvdMediaMask) != 0;
  // The temporary-file mode: 0 streams into an image-file writer, 1 may go
  // through a temporary image, 2 must.
  uint32_t tempMode = 0;
  if (writer && !(writer->capabilities & kCapImageFile)) {
    tempMode = (!dvd || (info.flags & kMediaRewritable)) ? 1 : 2;
    // A DVD-RW, and any DVD without the DVD tool, goes through the CD tool
    // from a prepared image.
    const uint32_t minusRw = kMediaDvdMinusR | kMediaRewritable;
    if (dvd && ((info.flags & minusRw) == minusRw || !(writer->capabilities & kCapSecondTool))) {
      dvd = false;
      tempMode = 2;
    }
  }

  const uint32_t minimumSectors = dvd ? kDvdMinimumSectors : 0;
  if (!prepareImage(0, minimumSectors, true) || !prepareImage(0, minimumSectors, false)) {
    status = kBurnPrepareFailed;
    return false;
  }
  const uint64_t used = getImageSize();
  const uint64_t sectors = used >> 11;
  // A source that lists no files leaves the builder unbuilt: there is no
  // image to write. The request counts sectors in 32 bits; an image past
  // 8 TiB cannot be described to the writer.
  if (sectors == 0 || sectors > 0xFFFFFFFFu) {
    status = kBurnPrepareFailed;
    return false;
  }
  if (!chooseBurnOptions(dvd, tempMode, 0, used, request)) {
    status = kBurnTempFileWriterFailed;
    return false;
  }
  request.imageSectors = uint32_t(sectors);
  request.buildTimeMs = uint32_t(used / kBurnBytesPerMs);
  return true;
}

bool CZSimpleIsoBurner::chooseBurnOptions(bool dvd, uint32_t tempMode,
                                          uint32_t multisessionStart, uint64_t imageBytes,
                                          DiscWriteRequest& request) {
  memset(&request, 0, sizeof(request));
  const BurnOptions* options;
  if (dvd) {
    request.kind = kRequestDvd;
    request.multisessionStart = multisessionStart;
    // The DVD tool writes exactly this many sectors and waits for them: the
    // image's own size, never the medium's capacity, or it would wait for
    // data that never comes.
    const uint64_t sectors = imageBytes >> 11;
    request.trackSize = sectors < 0xFFFFFFFFu ? uint32_t(sectors) : 0xFFFFFFFFu;
    options = &job_.dvd;
  } else {
    request.kind = kRequestCd;
    request.leaveOpen = 1;
    options = &job_.cd;
  }

  switch (options->flags & kBurnSpeedMask) {
    case kBurnSpeedMaximum:
      request.speed = -1;
      break;
    case kBurnSpeedGiven:
      request.speed = int32_t(options->speedKBs / (dvd ? kDvdSpeedUnitKBs : kCdSpeedUnitKBs));
      break;
    default:
      request.speed = 0;
      break;
  }

  wchar_t* folder = request.tempFolder;
  if (tempMode != 0) {
    switch (options->flags & kBurnFolderMask) {
      case kBurnFolderSystemTemp:
        if (getTempDir(folder, kFolderUnits) != 0) folder[0] = 0;
        break;
      case kBurnFolderGiven: {
        // The options' folder need not be terminated within its field.
        const size_t length = textLengthBounded(options->folder, kFolderUnits - 1);
        memcpy(folder, options->folder, length * sizeof(wchar_t));
        folder[length] = 0;
        break;
      }
      default:
        break;
    }
    if (tempMode == 2 && folder[0] == 0 && getTempDir(folder, kFolderUnits) != 0) folder[0] = 0;
  }

  uint32_t rule = 0;
  if (tempMode == 1) rule = options->flags & kBurnSpaceRuleMask;
  if (tempMode == 2) rule = kBurnSpaceSearchDrives;
  if (folder[0] != 0 && rule != 0) {
    uint64_t freeBytes = 0;
    if (!getFolderFreeSpace(folder, freeBytes) || freeBytes < keepFolderBytes(imageBytes)) {
      folder[0] = 0;
      if (rule & kBurnSpaceSearchDrives) findRoomiestVolume(imageBytes, folder, kFolderUnits);
    }
  }
  return !(tempMode == 2 && folder[0] == 0);
}

bool CZSimpleIsoBurner::getFolderFreeSpace(const wchar_t* folder, uint64_t& freeBytes) {
  freeBytes = 0;
  if (!folder || !folder[0]) return false;
  VolumeInfo* info = static_cast<VolumeInfo*>(calloc(1, sizeof(VolumeInfo)));
  if (!info) return false;
  const bool known = (getVolumeInfo(folder, kVolumeSizes, info) & kVolumeSizes) != 0;
  if (known) freeBytes = info->callerFreeBytes;
  free(info);
  return known;
}

bool CZSimpleIsoBurner::findRoomiestVolume(uint64_t imageBytes, wchar_t* folder,
                                           uint32_t capacity) {
  folder[0] = 0;
  VolumeInfo* info = static_cast<VolumeInfo*>(calloc(2, sizeof(VolumeInfo)));
  if (!info) return false;
  VolumeInfo& walked = info[0];
  VolumeInfo& asked = info[1];
  uint64_t best = 0;
  bool found = false;
  DriveEnumerator drives;
  for (;;) {
    memset(&walked, 0, sizeof(walked));
    const VolumeInfoBits bits = drives.next(&walked);
    if (bits == 0) break;
    if (!(bits & kVolumeRoot) || !walked.root[0]) continue;
    if ((bits & kVolumeRemovable) && walked.removable) continue;
    // The walk tells neither the free space nor whether the volume takes
    // writes: ask the volume itself.
    memset(&asked, 0, sizeof(asked));
    const VolumeInfoBits answer =
        getVolumeInfo(walked.root, kVolumeSizes | kVolumeRemovable | kVolumeReadOnly, &asked);
    if (!(answer & kVolumeSizes)) continue;
    if ((answer & kVolumeRemovable) && asked.removable) continue;
    if ((answer & kVolumeReadOnly) && asked.readOnly) continue;
    if (asked.callerFreeBytes < imageBytes || (found && asked.callerFreeBytes <= best)) continue;
    // The folder names a directory: a root needs its backslash, or "C:"
    // would mean the current folder of drive C.
    const size_t length = textLength(walked.root);
    if (length + 2 > capacity) continue;
    copyText(folder, walked.root, capacity);
    if (folder[length - 1] != L'\\') {
      folder[length] = L'\\';
      folder[length + 1] = 0;
    }
    best = asked.callerFreeBytes;
    found = true;
  }
  free(info);
  return found;
}

void CZSimpleIsoBurner::pumpImage(uint32_t& status) {
  status = kBurnOk;
  CZCdWriter* writer = job_.writer;
  if (!writer || !io_) {
    status = kBurnPrepareFailed;
    if (writer) writer->finishWrite(0);
    return;
  }
  uint8_t* buffer = static_cast<uint8_t*>(malloc(kBurnChunkBytes));
  if (!buffer) {
    status = kBurnNoMemory;
    // The writer has begun: it must be told the write ends, or an image-file
    // writer keeps its file and lock.
    writer->finishWrite(0);
    return;
  }
  for (;;) {
    if (cancelRequested_) {
      status = kBurnCancelled;
      break;
    }
    uint32_t state = kReadError;
    const uint32_t n = io_->read(buffer, kBurnChunkBytes, kReadUntilForeignFile, state);
    if (state == kReadError) {
      status = kBurnStreamError;
      break;
    }
    if (cancelRequested_) {
      status = kBurnCancelled;
      break;
    }
    if (n > 0 && !writer->writeData(buffer, n)) {
      // A failed writeData has finished the write itself.
      checkWriterResult(false, status);
      free(buffer);
      return;
    }
    if (state == kReadEnd) {
      free(buffer);
      return;
    }
    if (n == 0) {
      // The stream stalled before its end: not a whole image.
      status = kBurnPrepareFailed;
      break;
    }
  }
  writer->finishWrite(0);
  free(buffer);
}

void CZSimpleIsoBurner::checkWriterResult(bool ok, uint32_t& status) {
  if (ok) {
    status = kBurnOk;
    return;
  }
  status = kBurnWriterFailed;
  CZCdWriter* writer = job_.writer;
  if (!writer) return;
  if (writer->capabilities & kCapThroughFile) {
    status = (writer->capabilities & kCapImageFile) ? kBurnImageWriterFailed
                                                     : kBurnTempFileWriterFailed;
  }
  CADynArray<char> output;
  if (!readToolOutput(output)) return;
  TextPieceList<char> lines;
  if (!splitLines(lines, TextPieceA{output.getData(), -1})) return;
  const PatternEntry<char> table[] = {{kUnderrunPattern, kUnderrunFlag}};
  if (matchLinesFlags(lines, table, 1) & kUnderrunFlag) status = kBurnBufferUnderrun;
}

bool CZSimpleIsoBurner::readToolOutput(CADynArray<char>& out) {
  CZCdWriter* writer = job_.writer;
  if (!writer) return false;
  const uint32_t length = writer->getToolOutputLength();
  if (length == 0 || length > kToolOutputLimit) return false;
  const uint32_t size = length + kToolOutputSlack;
  out.clear();
  if (!out.insertGap(0, size)) return false;
  memset(out.getData(), 0, size);
  if (!writer->getToolOutput(out.getData(), size)) return false;
  out.getData()[size - 1] = 0;
  return true;
}

uint64_t CZSimpleIsoBurner::getImageSize() {
  if (!io_) return 0;
  smart_ptr<CZSimpleFsBuilder> builder = io_->getBuilder();
  return builder ? builder->getGeometry(kGeometryUsedSize) : 0;
}

bool CZSimpleIsoBurner::canCancelBurn() const {
  return job_.writer && (job_.writer->capabilities & kCapImageFile);
}

bool CZSimpleIsoBurner::requestCancel() {
  if (!canCancelBurn()) return false;
  cancelRequested_ = 1;
  return true;
}

// --- The burner as a components writer -------------------------------------

CCdComponentsBurner::CCdComponentsBurner(const BurnJob& job) : CZSimpleIsoBurner(job), busy_(0) {}

void CCdComponentsBurner::destroy() { delete this; }

void CCdComponentsBurner::write(uint32_t& status) {
  status = kBurnOk;
  CZCdWriter* writer = job_.writer;
  DiscWriteRequest request;
  if (!writer || !prepareWrite(1, request, status)) {
    status = kBurnPrepareFailed;
    return;
  }
  // Cleared before the write counts as running, so that a cancel that comes
  // while the writer begins is not lost.
  cancelRequested_ = 0;
  busy_ = 1;
  if (!writer->beginWrite(request)) {
    checkWriterResult(false, status);
  } else {
    pumpImage(status);
    if (status == kBurnOk) checkWriterResult(writer->finishWrite(0), status);
  }
  busy_ = 0;
}

void CCdComponentsBurner::getProgress(ComponentsProgress& out) {
  out.startTick = out.estimatedEndTick = out.currentTick = 0;
  CZCdWriter* writer = job_.writer;
  if (!busy_ || !writer) return;
  WriterProgress progress;
  writer->getProgress(progress);
  computeComponentsProgress(progress, GetTickCount(), out);
}

bool CCdComponentsBurner::canCancel() { return canCancelBurn(); }

void CCdComponentsBurner::cancel() {
  if (busy_ && !cancelRequested_ && canCancelBurn()) cancelRequested_ = 1;
}

void computeComponentsProgress(const WriterProgress& writer, uint32_t now,
                               ComponentsProgress& out) {
  const uint32_t start = writer.startTick < now ? writer.startTick : now;
  uint32_t end = writer.estimatedEndTick > now ? writer.estimatedEndTick : now;
  if (writer.phase < kPhaseBuildImage) {
    // 200 x a few weeks of ticks passes 32 bits: computed wide and clamped.
    const uint64_t passed = now - start;
    const uint32_t floor = clampTick(uint64_t(start) + (passed ? 200 * passed : 200));
    if (floor > end) end = floor;
  }
  out.startTick = start;
  out.estimatedEndTick = end;
  out.currentTick = now;
}

CComponentsWriter* createCdComponentsBurner(const BurnJob* job) {
  if (!job || !job->callback || !job->writer) return nullptr;
  CCdComponentsBurner* burner = new (std::nothrow) CCdComponentsBurner(*job);
  if (!burner) return nullptr;
  // A burner whose stream could not be made fails its write with
  // kBurnPrepareFailed.
  return burner;
}

bool waitForWritableDisc(CZCdWriter& writer, bool (*askForDisc)(void* context), void* context) {
  for (;;) {
    DiscMediaInfo info;
    memset(&info, 0, sizeof(info));
    if (writer.getMediaInfo(info) && isWritableDiscMedium(info)) return true;
    // The user takes the refused disc out of the open tray; a recorder that
    // cannot eject still gets the question.
    writer.ejectMedia(false);
    if (!askForDisc(context)) return false;
    writer.loadMedia(false);
  }
}

int64_t computeImageSize(const BurnJob& job) {
  if (!job.callback) return -1;
  BurnJob calcJob;
  memset(&calcJob, 0, sizeof(calcJob));
  calcJob.callback = job.callback;
  calcJob.context = job.context;
  calcJob.secondValue = job.secondValue;
  calcJob.cd.flags = kDefaultCdFlags;
  CCdComponentsCalc calc(calcJob);
  DiscWriteRequest request;
  uint32_t status = 0;
  if (!calc.prepareWrite(1, request, status)) return -1;
  return int64_t(calc.getImageSize());
}
