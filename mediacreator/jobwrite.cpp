// The writer stage of the job: what happens to the composed list for each
// medium kind.
#include <stdlib.h>
#include <string.h>

#include "base/text.h"
#include "fsimage/builderio.h"
#include "fsimage/fatbuilder.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"

namespace {

const uint32_t kFloppyBytes = 1474560;   // one 1.44 MB disk: 2880 sectors of 512 bytes
const uint32_t kFloppySectors = 2880;
const uint32_t kFatReadChunk = 262144;
const uint32_t kSectorSize = 2048;
const uint32_t kNoVolume = 0xFFFFFFFFu;
const uint32_t kErrorNotEnoughMemory = 8;
const uint32_t kErrorReadFault = 30;
const uint32_t kErrorNotSupported = 50;

bool makeBuilderIo(smart_ptr<CZSimpleFsBuilderIo>& io, ComponentSourceState& source) {
  SimpleFsBuilderIoSource from = {&serveComponentRequest, &source, 0};
  return createSimpleFsBuilderIo(io, 0, from) && io;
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
    if (position % kSectorSize) continue;
    const MediaComponent* component = componentForEntry(job, entry);
    uint8_t digest[32];
    if (!component || component->size != entry.size || !componentDigest(*component, digest)) {
      continue;
    }
    recordSharedSector(map, &entry, uint32_t(position / kSectorSize), digest);
  }
}

}  // namespace

void buildNestedFatImage(MediaComposition& job, const MediaJobRequest& request) {
  JobState& state = getJobState();
  ComponentSourceState source(&job.finalList);
  smart_ptr<CZSimpleFsBuilder> builder;
  createSimpleFatBuilder(builder, 0, 16, false, 1024, L"ZBOOTVOL", 0, 0, kSectorSize);
  smart_ptr<CZSimpleFsBuilderIo> io;
  if (!builder || !makeBuilderIo(io, source) || !io->attach(builder.get(), 1, kNoVolume)) {
    state.win32Error = kErrorNotEnoughMemory;
    state.resultTextId = kResultIoError;
    return;
  }
  if (request.nestedMap) recordFileSectors(job, *builder, *request.nestedMap);

  uint8_t* chunk = static_cast<uint8_t*>(malloc(kFatReadChunk));
  if (!chunk) {
    state.win32Error = kErrorNotEnoughMemory;
    state.resultTextId = kResultIoError;
    return;
  }
  uint32_t error = 0;
  while (!state.cancelRequest) {
    uint32_t status = kReadError;
    uint32_t n = io->read(chunk, kFatReadChunk, kReadWholeImage, status);
    if (status == kReadError) {
      error = kErrorReadFault;
      break;
    }
    if (n > 0 && !request.nestedImage->insert(chunk, request.nestedImage->getCount(), n)) {
      error = kErrorNotEnoughMemory;
      break;
    }
    if (status == kReadEnd) break;
    if (n == 0) {
      error = kErrorReadFault;
      break;
    }
  }
  free(chunk);
  state.win32Error = error;
  state.resultTextId = error ? uint32_t(kResultIoError) : uint32_t(kResultSuccess);
}

bool buildFloppyImage(MediaComposition& job) {
  JobState& state = getJobState();
  state.resultTextId = kResultFloppyImageFailed;
  ComponentSourceState source(&job.finalList);
  smart_ptr<CZSimpleFsBuilder> builder;
  createSimpleFatBuilder(builder, 0, 16, true, 512, L"ZBootFloppy", 0, 0, 0);
  smart_ptr<CZSimpleFsBuilderIo> io;
  if (!builder || !makeBuilderIo(io, source) || !io->attach(builder.get(), 1, kFloppySectors)) {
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

bool prepareDiscComponents(MediaComposition& job) {
  CADynArray<ExtraFile>& extras = getExtraFiles();
  for (uint32_t i = 0; i < extras.getCount(); ++i) {
    const ExtraFile* extra = extras.at(i);
    // The list carries 32-bit sizes; a bigger file cannot be put on the medium.
    if (extra->size > 0xFFFFFFFFull) return false;
    if (!job.finalList.append(MediaComponent(extra->sourcePath, extra->targetName,
                                             uint32_t(extra->size), kComponentPlain))) {
      return false;
    }
  }
  for (uint32_t i = 0; i < job.finalList.getCount(); ++i) {
    applySharedSector(job.sharedSectors, job.finalList.at(i));
  }
  return true;
}

void writeStartupMedia(MediaComposition& job, const MediaJobRequest& request) {
  JobState& state = getJobState();
  if (job.mediumKind == kMediaFatImage && job.nested && request.nestedImage) {
    buildNestedFatImage(job, request);
    return;
  }
  // Writing to floppy drives, discs, ISO files, removable disks and folders
  // needs the sector devices and the components writers, which this build
  // does not have yet; the job must not report a medium it did not make.
  state.win32Error = kErrorNotSupported;
  state.resultTextId = kResultIoError;
}
