// The writer stage of the job: what happens to the composed list for each
// medium kind.
#include <stdlib.h>
#include <string.h>

#include "base/restext.h"
#include "base/text.h"
#include "base/textconv.h"
#include "fsimage/builderio.h"
#include "fsimage/fatbuilder.h"
#include "mediacreator/cdwriter.h"
#include "mediacreator/filecomponentswriter.h"
#include "mediacreator/isoburner.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/jobthread.h"
#include "mediacreator/mediajob.h"
#include "mediacreator/virtualwriter.h"
#include "mediacreator/wizardframe.h"
#include "platform/file.h"
#include "platform/sectorio.h"

namespace {

const uint32_t kFloppyBytes = 1474560;   // one 1.44 MB disk: 2880 sectors of 512 bytes
const uint32_t kFloppySectors = 2880;
const uint32_t kFloppyTrackBytes = 9216;  // one track: 18 sectors
const uint32_t kFatReadChunk = 262144;
const uint32_t kFatSectorBytes = 512;
// "Please insert formatted diskette #%d into drive %s"
const int32_t kTextInsertFloppy = 24;
// "Please insert blank CD/DVD/BD R/RW disk into CD/DVD/BD recorder"
const int32_t kTextInsertBlankDisc = 43;
const uint32_t kNoVolume = 0xFFFFFFFFu;

bool makeBuilderIo(smart_ptr<CZSimpleFsBuilderIo>& io, ComponentSourceState& source) {
  SimpleFsBuilderIoSource from = {&serveComponentRequest, &source, 0};
  return createSimpleFsBuilderIo(io, 0, from) && io;
}

// Why a stream over the job's list stopped: the source file's own error
// when one could not be opened or read, else a read fault.
uint32_t streamError(const ComponentSourceState& source) {
  return source.lastError ? source.lastError : uint32_t(ERROR_READ_FAULT);
}

// The Win32 code that tells why the builder I/O could not lay the list out.
uint32_t attachError(const CZSimpleFsBuilderIo& io, const ComponentSourceState& source) {
  if (source.lastError) return source.lastError;
  switch (io.getAttachError()) {
    case kAttachNameTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case kAttachFileTooLarge:
      return ERROR_FILE_TOO_LARGE;
    case kAttachSourceRefused:
    case kAttachNameRefused:
    case kAttachBuildFailed:
    case kAttachUnsettled:
      return ERROR_INVALID_DATA;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The component whose target name is the entry's path in the image.
const MediaComponent* componentForEntry(const MediaComposition& job, const SimpleFsEntry& entry) {
  for (uint32_t i = 0; i < job.finalList.getCount(); ++i) {
    const MediaComponent* component = job.finalList.at(i);
    if (compareTextNoCase(component->targetName, entry.path.text) == 0) return component;
  }
  return nullptr;
}

// Remembers where each file of the EFI image starts when that is a whole
// 2048-byte sector of the image, so the ISO side can lay the same file there.
void recordFileSectors(const MediaComposition& job, CZSimpleFsBuilder& builder,
                       SharedSectorMap& map) {
  uint64_t blockSize = builder.getGeometry(kGeometryBlockSize);
  uint64_t origin = builder.getGeometry(kGeometryBlockOrigin);
  uint32_t count = builder.getEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    SimpleFsEntry entry;
    entry.clear();
    if (!builder.getEntry(i, entry) || entry.kind != kExtentFile) continue;
    if (entry.attributes & kAttrDirectory) continue;
    uint64_t position = blockSize * entry.startBlock + origin;
    if (position % kIsoSectorSize) continue;
    const MediaComponent* component = componentForEntry(job, entry);
    uint8_t digest[32];
    if (!component || component->size != entry.size || !componentDigest(*component, digest)) {
      continue;
    }
    recordSharedSector(map, &entry, uint32_t(position / kIsoSectorSize), digest);
  }
}

}  // namespace

namespace {

// Where the bytes of a FAT image go: the nested build's byte array, or the
// target device at a running offset.
struct FatImageSink {
  CADynArray<uint8_t>* bytes;
  CZSimpleDiskIO* device;
  uint64_t deviceBytes;
};

// A sector device's error as a Win32 code: a transfer the device refused
// before trying reports no code of its own.
uint32_t deviceWriteError(const CZSimpleDiskIO& device, uint32_t error) {
  if (error != kSimpleIoNotAttempted) return error;
  return device.getLastError() ? device.getLastError() : uint32_t(ERROR_WRITE_FAULT);
}

// Writes length bytes at offset; 0 or the Win32 code of the failure.
uint32_t writeToDevice(CZSimpleDiskIO& device, const uint8_t* bytes, uint64_t offset,
                       uint32_t length) {
  uint32_t error = kSimpleIoNotAttempted;
  const uint32_t written = device.writeBytes(bytes, offset, length, &error);
  if (error != 0) return deviceWriteError(device, error);
  return written == length ? 0 : uint32_t(ERROR_WRITE_FAULT);
}

// Streams the laid-out FAT image into the sink until its end, a cancel or
// an error; the Win32 code (0 also after a cancel), complete telling the
// two apart.
uint32_t streamFatImage(CZSimpleFsBuilderIo& io, const ComponentSourceState& source,
                        FatImageSink& sink, bool& complete) {
  JobState& state = getJobState();
  complete = false;
  uint8_t* chunk = static_cast<uint8_t*>(malloc(kFatReadChunk));
  if (!chunk) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t error = 0;
  uint64_t offset = 0;
  while (!complete && !state.cancelRequest) {
    if (sink.device) notifyProgress(uint32_t(offset * 256 / sink.deviceBytes));
    uint32_t status = kReadError;
    const uint32_t n = io.read(chunk, kFatReadChunk, kReadWholeImage, status);
    if (status == kReadError) {
      error = streamError(source);
      break;
    }
    if (n > 0) {
      if (sink.device) {
        error = writeToDevice(*sink.device, chunk, offset, n);
      } else if (!sink.bytes->insert(chunk, sink.bytes->getCount(), n)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
      if (error) break;
    }
    offset += n;
    if (status == kReadEnd) {
      complete = true;
    } else if (n == 0) {
      error = ERROR_READ_FAULT;
      break;
    }
  }
  free(chunk);
  return error;
}

}  // namespace

void buildNestedFatImage(MediaComposition& job, const MediaJobRequest& request) {
  JobState& state = getJobState();
  ComponentSourceState source(&job.finalList);
  smart_ptr<CZSimpleFsBuilder> builder;
  smart_ptr<CZSimpleFsBuilderIo> io;
  if (!createSimpleFatBuilder(builder, 0, 16, false, 1024, L"ZBOOTVOL", 0, 0, kIsoSectorSize) ||
      !makeBuilderIo(io, source)) {
    state.win32Error = ERROR_NOT_ENOUGH_MEMORY;
    state.resultTextId = kResultIoError;
    return;
  }
  if (!io->attach(builder.get(), 1, kNoVolume)) {
    state.win32Error = attachError(*io, source);
    state.resultTextId = kResultIoError;
    return;
  }
  if (request.nestedMap) recordFileSectors(job, *builder, *request.nestedMap);

  FatImageSink sink = {request.nestedImage, nullptr, 0};
  bool complete = false;
  const uint32_t error = streamFatImage(*io, source, sink, complete);
  state.win32Error = error;
  if (complete) {
    state.resultTextId = kResultSuccess;
  } else {
    // A cut EFI image must never reach the medium: a cancel stops the
    // whole job, and the caller takes only a complete image.
    request.nestedImage->clear();
    state.resultTextId = error ? uint32_t(kResultIoError) : uint32_t(kResultCancelled);
  }
}

namespace {

// The device at the target path, opened for writing; null with the job's
// error set when it cannot be used. What the open reported (a drive that
// does not exist, a volume that another program holds) is the job's error.
CZSimpleDiskIO* openTargetDevice() {
  JobState& state = getJobState();
  CZSimpleDiskIO* device = createSimpleIo(kSimpleIoWritable, getMediaSettings().targetPath);
  if (!device) {
    state.win32Error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  state.win32Error = device->getLastError();
  if (state.win32Error == 0 && device->getState() != kSimpleIoReady) {
    state.win32Error = ERROR_UNRECOGNIZED_MEDIA;
  }
  if (state.win32Error != 0) {
    delete device;
    return nullptr;
  }
  return device;
}

uint64_t deviceBytes(const CZSimpleDiskIO& device) {
  return uint64_t(device.getSectorSize()) * device.getSectorCount();
}

// A FAT32 file system over the whole target device, streamed onto it.
void writeFatImage(MediaComposition& job) {
  JobState& state = getJobState();
  state.resultTextId = kResultIoError;
  CZSimpleDiskIO* device = openTargetDevice();
  if (!device) return;
  const uint64_t size = deviceBytes(*device);
  ComponentSourceState source(&job.finalList);
  smart_ptr<CZSimpleFsBuilder> builder;
  smart_ptr<CZSimpleFsBuilderIo> io;
  if (size <= kFatSectorBytes) {
    state.win32Error = ERROR_UNRECOGNIZED_MEDIA;
  } else if (!createSimpleFatBuilder(builder, 0, 32, false, 1024, L"ZBOOTVOL", uint32_t(size),
                                     uint32_t(size >> 32), 0) ||
             !makeBuilderIo(io, source)) {
    state.win32Error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!io->attach(builder.get(), 1, kNoVolume)) {
    state.win32Error = attachError(*io, source);
  } else {
    FatImageSink sink = {nullptr, device, size};
    bool complete = false;
    state.win32Error = streamFatImage(*io, source, sink, complete);
    if (complete && state.win32Error == 0) state.resultTextId = kResultSuccess;
    if (!complete && state.win32Error == 0) state.resultTextId = kResultCancelled;
  }
  io.release();
  builder.release();
  delete device;
}

// Writes the floppy pieces, one disk each, asking for every disk after the
// first (the ready page asked for that one).
void writeFloppySet(MediaComposition& job, HWND owner) {
  JobState& state = getJobState();
  const uint32_t disks = job.floppyPieces.getCount();
  uint64_t total = 0;
  for (uint32_t i = 0; i < disks; ++i) total += job.floppyPieces.at(i)->size;
  uint64_t done = 0;
  const char* target = getMediaSettings().targetPath;
  for (uint32_t disk = 0; disk < disks && state.resultTextId == 0 && state.win32Error == 0;
       ++disk) {
    if (disk > 0) {
      const char* prompt = getResourceString(kTextInsertFloppy);
      char text[512];
      formatText(text, sizeof text, prompt ? prompt : "", int(disk + 1), target);
      if (showMessageBox(owner, text, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
        state.resultTextId = kResultCancelled;
        break;
      }
    }
    CZSimpleDiskIO* device = openTargetDevice();
    if (!device) break;
    if (deviceBytes(*device) != kFloppyBytes) {
      state.win32Error = ERROR_UNRECOGNIZED_MEDIA;
      delete device;
      break;
    }
    const ComponentBuffer& piece = *job.floppyPieces.at(disk);
    for (uint32_t at = 0; at < piece.size;) {
      // A cancel ends the whole set: no later disk is asked for.
      if (state.cancelRequest) {
        state.resultTextId = kResultCancelled;
        break;
      }
      notifyProgress(total ? uint32_t(done * 256 / total) : 0);
      const uint32_t length = piece.size - at < kFloppyTrackBytes ? piece.size - at
                                                                   : kFloppyTrackBytes;
      state.win32Error = writeToDevice(*device, piece.data + at, at, length);
      if (state.win32Error) break;
      at += length;
      done += length;
    }
    delete device;
  }
  if (state.win32Error && state.resultTextId == 0) state.resultTextId = kResultIoError;
}

}  // namespace

bool buildFloppyImage(MediaComposition& job) {
  JobState& state = getJobState();
  state.resultTextId = kResultFloppyImageFailed;
  ComponentSourceState source(&job.finalList);
  smart_ptr<CZSimpleFsBuilder> builder;
  smart_ptr<CZSimpleFsBuilderIo> io;
  // Result 23 says the floppy image could not be built; a source file that
  // failed adds its own error.
  if (!createSimpleFatBuilder(builder, 0, 16, true, 512, L"ZBootFloppy", 0, 0, 0) ||
      !makeBuilderIo(io, source) || !io->attach(builder.get(), 1, kFloppySectors)) {
    state.win32Error = source.lastError;
    return false;
  }
  for (;;) {
    ComponentBuffer piece;
    piece.clear();
    piece.data = static_cast<uint8_t*>(malloc(kFloppyBytes));
    if (!piece.data) return false;
    uint32_t status = kReadError;
    uint32_t n = io->read(piece.data, kFloppyBytes, kReadWholeImage, status);
    piece.size = n;
    piece.capacity = kFloppyBytes;
    if (status == kReadError || (n == 0 && status == kReadMore)) {
      freeComponentBuffer(piece);
      state.win32Error = source.lastError;
      return false;
    }
    if (n > 0) {
      ComponentBuffer kept = piece;
      if (!job.keepBuffer(piece) || !job.floppyPieces.append(kept)) return false;
    } else {
      freeComponentBuffer(piece);
    }
    if (status == kReadEnd) break;
  }
  state.resultTextId = kResultCompositionFailed;
  return true;
}

namespace {

// A target name as the medium's readers see it: no leading separators.
const wchar_t* mediumName(const wchar_t* name) {
  while (*name == L'\\' || *name == L'/') ++name;
  return name;
}

wchar_t foldUnit(wchar_t unit) {
  if (unit == L'\\') return L'/';
  return toUpperChar(unit);
}

// Whether two names would name one entry on the medium, or one would be a
// folder over the other: compared ignoring case and the kind of separator.
bool namesCollide(const wchar_t* a, const wchar_t* b) {
  a = mediumName(a);
  b = mediumName(b);
  if (!*a || !*b) return false;
  size_t i = 0;
  while (a[i] && b[i] && foldUnit(a[i]) == foldUnit(b[i])) ++i;
  if (!a[i] && !b[i]) return true;
  return (!a[i] && foldUnit(b[i]) == L'/') || (!b[i] && foldUnit(a[i]) == L'/');
}

}  // namespace

bool prepareDiscComponents(MediaComposition& job) {
  JobState& state = getJobState();
  CADynArray<ExtraFile>& extras = getExtraFiles();
  for (uint32_t i = 0; i < extras.getCount(); ++i) {
    const ExtraFile* extra = extras.at(i);
    // The list carries 32-bit sizes; a bigger file cannot be put on the medium.
    if (extra->size > 0xFFFFFFFFull) {
      state.win32Error = ERROR_FILE_TOO_LARGE;
      return false;
    }
    // An extra file must not replace a loader, a configuration, a kernel or
    // another extra file: the image would hold two entries of one name and
    // a reader would show only one of them.
    for (uint32_t j = 0; j < job.finalList.getCount(); ++j) {
      if (namesCollide(extra->targetName, job.finalList.at(j)->targetName)) {
        state.win32Error = ERROR_ALREADY_EXISTS;
        return false;
      }
    }
    if (!job.finalList.append(MediaComponent(extra->sourcePath, mediumName(extra->targetName),
                                             uint32_t(extra->size), kComponentPlain))) {
      state.win32Error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
  }
  for (uint32_t i = 0; i < job.finalList.getCount(); ++i) {
    applySharedSector(job.sharedSectors, job.finalList.at(i));
  }
  return true;
}

namespace {

// The target path of the settings in UTF-16 (MAX_PATH units); false, with
// the job's outcome set, when it does not convert.
bool targetPathWide(wchar_t* target) {
  if (textToWide(getMediaSettings().targetPath, -1, target, MAX_PATH, textConvAnsi) > 0) {
    return true;
  }
  JobState& state = getJobState();
  state.win32Error = ERROR_INVALID_NAME;
  state.resultTextId = kResultIoError;
  return false;
}

// Streams the list as an ISO image into writer through the burner; the
// burner's status (-1 when none could be made). A failed write sets the
// job's outcome: result 14, with the reason a source file or an image-file
// writer gave (a recorder gives none: its text stands alone).
int32_t burnComponents(MediaComposition& job, CZCdWriter* writer) {
  JobState& state = getJobState();
  ComponentSourceState source(&job.finalList);
  BurnJob burn;
  memset(&burn, 0, sizeof burn);
  burn.callback = &serveComponentRequest;
  burn.context = &source;
  burn.writer = writer;
  burn.cd.flags = kBurnFolderSystemTemp | kBurnSpaceKeepWhenRoom;
  const int32_t status = runComponentWrite(createCdComponentsBurner(&burn));
  if (status == 0) return 0;
  const CZCdVirtualWriter* file = dynamic_cast<const CZCdVirtualWriter*>(writer);
  const uint32_t writerError = file ? file->getLastError() : 0;
  // A stream that failed on an extra file reports that file's error; the
  // image file writer's own error says nothing about it.
  if (source.lastError) {
    state.win32Error = source.lastError;
  } else if (status == int32_t(kBurnStreamError) && !writerError) {
    state.win32Error = ERROR_READ_FAULT;
  } else {
    state.win32Error = writerError;
  }
  state.resultTextId = kResultIoError;
  return status;
}

// Streams the list as an ISO image through an image-file writer for the
// target path. A failed or cancelled write leaves no file behind.
void writeIsoImage(MediaComposition& job) {
  JobState& state = getJobState();
  if (!prepareDiscComponents(job)) {
    state.resultTextId = kResultCompositionFailed;
    return;
  }
  wchar_t target[MAX_PATH];
  if (!targetPathWide(target)) return;
  CZCdWriters& writers = getCdRecordWriters();
  int32_t index = writers.addVirtualWriter(kVirtualBlank, 0, target, 0, nullptr);
  CZCdWriter* writer = index >= 0 ? writers.getWriter(uint32_t(index)) : nullptr;
  if (!writer) {
    state.win32Error = ERROR_INVALID_DRIVE;
    state.resultTextId = kResultIoError;
    return;
  }
  const int32_t status = burnComponents(job, writer);
  writers.removeWriter(uint32_t(index));
  if (status != 0) deleteFile(target);
}

// The text-43 prompt over the owner window; true for OK.
bool askForBlankDisc(void* owner) {
  const char* prompt = getResourceString(kTextInsertBlankDisc);
  return showMessageBox(static_cast<HWND>(owner), prompt ? prompt : "",
                        MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

// Burns the list onto the disc in the recorder the settings chose, asking
// for a blank disc until one is in; the tray opens after the write.
void writeDisc(MediaComposition& job, HWND owner) {
  JobState& state = getJobState();
  if (!prepareDiscComponents(job)) {
    state.resultTextId = kResultCompositionFailed;
    return;
  }
  CZCdWriters& writers = getCdRecordWriters();
  const int32_t index = getMediaSettings().recorderIndex;
  CZCdWriter* writer = index >= 0 ? writers.getWriter(uint32_t(index)) : nullptr;
  if (!writer) {
    state.win32Error = ERROR_CANNOT_MAKE;
    state.resultTextId = kResultIoError;
    return;
  }
  if (!waitForWritableDisc(*writer, &askForBlankDisc, owner)) {
    state.resultTextId = kResultCancelled;
    return;
  }
  burnComponents(job, writer);
  writer->ejectMedia(false);
}

// The list as files on a removable disk or in an EFI folder. The writer
// replaces what an earlier medium left there.
void writeFileComponentsMedium(MediaComposition& job) {
  JobState& state = getJobState();
  wchar_t target[MAX_PATH];
  if (!targetPathWide(target)) return;
  ComponentSourceState source(&job.finalList);
  FileComponentsSource from;
  memset(&from, 0, sizeof from);
  from.callback = &serveComponentRequest;
  from.context = &source;
  CComponentsWriter* writer = createFileComponentsWriter(from, target, 1, 1);
  const int32_t status = writer ? runComponentWrite(writer) : -1;
  if (status != 0) {
    // The finish page shows the text alone, unless a source file failed.
    state.win32Error = source.lastError;
    state.resultTextId = kResultIoError;
  }
}

}  // namespace

void writeStartupMedia(MediaComposition& job, const MediaJobRequest& request) {
  JobState& state = getJobState();
  if (job.mediumKind == kMediaFatImage && job.nestedBuild && request.nestedImage) {
    buildNestedFatImage(job, request);
    return;
  }
  if (job.mediumKind == kMediaIsoFile) {
    writeIsoImage(job);
    return;
  }
  if (job.mediumKind == kMediaFatImage) {
    writeFatImage(job);
    return;
  }
  if (job.mediumKind == kMediaFloppies) {
    writeFloppySet(job, request.owner);
    return;
  }
  if (job.mediumKind == kMediaRemovable) {
    writeFileComponentsMedium(job);
    return;
  }
  if (job.mediumKind == kMediaDisc) {
    writeDisc(job, request.owner);
    return;
  }
  // A kind no writer knows: the job must not report a medium it did not
  // make.
  state.win32Error = ERROR_NOT_SUPPORTED;
  state.resultTextId = kResultIoError;
}
