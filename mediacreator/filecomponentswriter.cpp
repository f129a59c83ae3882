/*
 * Copies a virtual file set onto a mounted target through the file system, then drops to sector
 * access for whatever depends on disk positions. writeComponents drives it: it builds the set,
 * sums the work, and takes the files in set order through naming, replacing, writing, state
 * repair, patching and final attributes. Boot code goes its own way, into a named file or the
 * volume's first bytes. The run shares volatile counters with getProgress and cancel, and a
 * startTick_ of 0xFFFFFFFF means that nothing is running. Steps return a status where 0 is
 * success, and the first failure ends the run.
 */
#include "mediacreator/filecomponentswriter.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/text.h"
#include "base/textconv.h"
#include "fsimage/builder.h"
#include "mediacreator/targetfs.h"
#include "platform/file.h"
#include "platform/fscontrol.h"
#include "platform/paths.h"
#include "platform/sectorio.h"

namespace {

// The size of the one work buffer. Plain files are split into pieces of this size, but boot code
// and changed ranges are not split, so for them it is an upper limit.
const uint32_t kPieceBytes = 262144;
// Progress counts this much per file on top of its size, so that many
// small files still move the bar.
const uint64_t kBytesPerFile = 6000000;
// A fixed rate for the time estimate, not a measured one. At 30000 bytes per millisecond the flat
// share of one file alone counts as 200 ms.
const uint64_t kBytesPerMs = 30000;
const uint32_t kPatchPasses = 3;
const uint32_t kPathUnits = 1024;
// Entries in the cluster chain buffer: 16384 of 4 bytes each, or 64 KiB.
const uint32_t kMaxRootChain = 16384;
const uint32_t kWantCompressed = kFileInfoCompressed;
const uint32_t kWantEncrypted = kFileInfoEncrypted;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// One step of a name, [begin, end).
bool isDeviceStep(const wchar_t* begin, const wchar_t* end) {
  // The stem ends at the first dot, so "nul.txt" is caught like "nul", while "console" has a stem
  // of seven and passes.
  size_t stem = 0;
  while (begin + stem < end && begin[stem] != L'.') ++stem;
  // Five units hold the longest stem of four and leave a terminating zero.
  wchar_t upper[5] = {};
  if (stem < 3 || stem > 4) return false;
  for (size_t i = 0; i < stem; ++i) upper[i] = toUpperChar(begin[i]);
  static const wchar_t* const kThree[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  if (stem == 3) {
    for (const wchar_t* name : kThree) {
      if (wcsncmp(upper, name, 3) == 0) return true;
    }
    return false;
  }
  const bool numbered = (wcsncmp(upper, L"COM", 3) == 0 || wcsncmp(upper, L"LPT", 3) == 0) &&
                        upper[3] >= L'1' && upper[3] <= L'9';
  return numbered;
}

}  // namespace

// Walks the name once and judges a step whenever a separator or the end is reached. An empty step
// fails, so "a\\b" with a doubled separator and a name ending in a separator are both refused. A
// colon fails wherever it stands.
bool isSafeComponentName(const wchar_t* name) {
  if (!name || !*name || isSeparator(name[0])) return false;
  const wchar_t* step = name;
  for (const wchar_t* at = name;; ++at) {
    if (*at == L':') return false;
    if (*at == 0 || isSeparator(*at)) {
      const size_t length = size_t(at - step);
      if (length == 0) return false;
      if (length == 1 && step[0] == L'.') return false;
      if (length == 2 && step[0] == L'.' && step[1] == L'.') return false;
      if (isDeviceStep(step, at)) return false;
      if (*at == 0) return true;
      step = at + 1;
    }
  }
}

// Categories are tested in order and the first match wins. An I/O error carries no direction of
// its own, so the caller's fallback decides: it stays a read failure if the fallback is one, and
// otherwise becomes a write failure.
uint32_t fileErrorToStatus(uint32_t error, uint32_t fallback) {
  if (error == 0) return 0;
  if (isErrorInCategory(error, kErrorIo)) return fallback == kFileWriteReadFailed
                                                      ? kFileWriteReadFailed
                                                      : kFileWriteWriteFailed;
  if (isErrorInCategory(error, kErrorInvalidParameter)) return kFileWriteBadState;
  if (isErrorInCategory(error, kErrorOutOfMemory)) return kFileWriteOutOfMemory;
  if (isErrorInCategory(error, kErrorNotFound)) return kFileWriteVolumeNotOpened;
  if (isErrorInCategory(error, kErrorAlreadyExists)) return kFileWriteExists;
  if (isErrorInCategory(error, kErrorDiskFull)) return kFileWriteDiskFull;
  if (isErrorInCategory(error, kErrorWriteProtected)) return kFileWriteProtected;
  if (isErrorInCategory(error, kErrorAccessDenied)) return kFileWriteAccessDenied;
  if (isErrorInCategory(error, kErrorBrokenPipe) ||
      isErrorInCategory(error, kErrorDeviceNotReady))
    return kFileWriteNotReady;
  if (isErrorInCategory(error, kErrorBusy)) return kFileWriteBusy;
  return fallback;
}

uint32_t ioStateToStatus(int32_t state, uint32_t fallback) {
  switch (state) {
    case kSimpleIoReady:
      return 0;
    case kSimpleIoOpenFailed:
      return fallback;
    case kSimpleIoSizeUnknown:
      return kFileWriteNotReady;
    case kSimpleIoNotLocked:
      return kFileWriteNotLocked;
    default:
      return kFileWriteBadState;
  }
}

CFileComponentsWriter::CFileComponentsWriter(const FileComponentsSource& source,
                                             const wchar_t* target, uint32_t replace,
                                             uint32_t contextValue)
    : source_(source), replace_(replace), contextValue_(contextValue) {
  // The struct was copied whole from the caller, so the last unit of both texts is forced to zero;
  // later scans of them then end inside the arrays.
  source_.reserved = 0;
  source_.baseFolder[255] = 0;
  source_.bootCodeFile[255] = 0;
  copyText(target_, target ? target : L"", 512);
}

void CFileComponentsWriter::destroy() { delete this; }

void CFileComponentsWriter::write(uint32_t& status) { status = writeComponents(kModeWrite); }

// Reads the counters without a lock while a run may be changing them, so the values are a snapshot
// for display. With no run active all three ticks are 0.
void CFileComponentsWriter::getProgress(ComponentsProgress& out) {
  const uint32_t start = startTick_;
  if (start == 0xFFFFFFFFu) {
    out = {0, 0, 0};
    return;
  }
  const uint32_t now = GetTickCount();
  // Taken into locals once, so the comparison and the subtraction below see the same numbers.
  const uint64_t total = total_, done = done_;
  // The tick count wraps around at 32 bits; a start that then lies after now is reported as now.
  out.startTick = start < now ? start : now;
  out.currentTick = total == 0 ? out.startTick : now;
  // With 60000000 bytes left the end is put 2000 ms from now. done can pass total, because
  // rewriting a patched loader is counted again, so the comparison must come before the unsigned
  // subtraction.
  out.estimatedEndTick = done >= total ? 0 : uint32_t(now + (total - done) / kBytesPerMs);
}

void CFileComponentsWriter::cancel() {
  // A request outside a run is dropped. During a run it takes effect between files and between
  // pieces, not in the middle of a piece.
  if (startTick_ != 0xFFFFFFFFu) cancel_ = 1;
}

// The caller owns the returned device and must delete it. A non-null result may still have failed
// to open, so callers look at getState first.
CZSimpleDiskIO* CFileComponentsWriter::openTarget(uint32_t flags) {
  char* narrow = wideToTextAlloc(target_, -1, textConvAnsi, nullptr, 0, -1);
  if (!narrow) return nullptr;
  CZSimpleDiskIO* io = createSimpleIo(flags, narrow);
  free(narrow);
  return io;
}

// Joins target, base folder and name. A false result has two meanings: with badName set the run
// must stop; without it writeComponents passes a plain file by and sends boot code to the volume
// itself.
bool CFileComponentsWriter::buildDestination(CZComponentVirtualFiles& set, uint32_t index,
                                             uint32_t kind, wchar_t* out, uint32_t capacity,
                                             bool& badName) {
  badName = false;
  wchar_t name[512] = {};
  if (kind == kComponentBootCode) {
    if (!source_.bootCodeFile[0]) return false;
    copyText(name, source_.bootCodeFile, 512);
  } else if (!set.getFileName(index, name, 512) || !name[0]) {
    return false;
  }
  // The names come from the job's lists and the command line's extra
  // files: none may reach outside the target folder.
  if (!isSafeComponentName(name) || (source_.baseFolder[0] &&
                                     !isSafeComponentName(source_.baseFolder))) {
    badName = true;
    return false;
  }
  copyText(out, target_, capacity);
  size_t length = textLength(out);
  if (length && !isSeparator(out[length - 1])) appendText(out, L"\\", capacity);
  if (source_.baseFolder[0]) {
    appendText(out, source_.baseFolder, capacity);
    appendText(out, L"\\", capacity);
  }
  appendText(out, name, capacity);
  for (wchar_t* at = out; *at; ++at) {
    if (*at == L'/') *at = L'\\';
  }
  // A path that fills the buffer is refused, since it may have been cut: with a capacity of 1024
  // the longest accepted path has 1022 units.
  return textLength(out) + 1 < capacity;
}

namespace {

// Where the folders of path begin: after the drive, the share or the
// prefix; the folders below it are created when missing.
size_t rootLength(const wchar_t* path) {
  // The number of separators that belong to the root. "C:\boot\x" needs one and gives 3;
  // "\\srv\share\dir" needs four, two in front and one after each of server and share.
  size_t separators;
  switch (getPathKind(path)) {
    case kPathDrive:
      separators = 1;
      break;
    case kPathUnc:
      separators = 4;
      break;
    case kPathExtendedUnc:
      separators = 6;
      break;
    case kPathExtended:
      // "\\?\X:\": the prefix's three and the drive's one.
      separators = 4;
      break;
    default:
      separators = 5;
      break;
  }
  size_t seen = 0;
  for (size_t i = 0; path[i]; ++i) {
    if (isSeparator(path[i]) && ++seen == separators) return i + 1;
  }
  // With too few separators the whole path counts as root, and createParentFolders then has
  // nothing to create.
  return textLength(path);
}

// Cuts a copy of the path at each separator after the root and creates what is missing, outermost
// first. "C:\a\b\f" tries "C:\a", then "C:\a\b"; "f" has no separator after it and is left for the
// file itself. Returns a Win32 error, not a write status.
uint32_t createParentFolders(const wchar_t* path) {
  const size_t length = textLength(path);
  wchar_t* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  memcpy(copy, path, (length + 1) * sizeof(wchar_t));
  uint32_t error = 0;
  for (size_t i = rootLength(copy); i < length && error == 0; ++i) {
    if (!isSeparator(copy[i])) continue;
    const wchar_t kept = copy[i];
    copy[i] = 0;
    FileInfo info;
    if (statPath(copy, &info) != 0) {
      error = createDirectory(copy);
      // The folder may have appeared between the check and the creation, which is as good as
      // having made it.
      if (error == ERROR_ALREADY_EXISTS) error = 0;
    }
    copy[i] = kept;
  }
  free(copy);
  return error;
}

// The 11-byte 8.3 name of a path's last component; false when it has none.
bool shortNameOf(const wchar_t* path, char out[11]) {
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at; ++at) {
    if (isSeparator(*at)) name = at + 1;
  }
  // Both fields are padded with spaces and the dot is not stored: "ldr.bin" becomes "LDR", five
  // spaces, "BIN". On a false return out may be partly filled and must not be used.
  memset(out, ' ', 11);
  size_t stem = 0, extension = 0;
  bool inExtension = false;
  for (const wchar_t* at = name; *at; ++at) {
    const wchar_t c = *at;
    if (c > 127) return false;
    if (c == L'.' && !inExtension) {
      inExtension = true;
      continue;
    }
    if (c == L'.') return false;
    const char upper = toUpperChar(char(c));
    if (inExtension) {
      if (extension == 3) return false;
      out[8 + extension++] = upper;
    } else {
      if (stem == 8) return false;
      out[stem++] = upper;
    }
  }
  return stem > 0;
}

}  // namespace

// Gives the file's place as byte ranges on the volume, in file order. It asks the file system
// first and on FAT falls back to walking the chain. out is emptied at the start, and after a
// failure it may hold a partial list, so the status must be checked first.
uint32_t CFileComponentsWriter::getFileSectorExtents(const wchar_t* path,
                                                     CADynArray<VolumeExtent>& out) {
  out.clear();
  if (!path || !*path) return kFileWriteNoPathForPositions;
  CZSimpleDiskIO* io = openTarget(0);
  if (!io) return kFileWriteNoVolumeForPositions;
  const int32_t state = io->getState();
  if (state != kSimpleIoReady) {
    delete io;
    return ioStateToStatus(state, kFileWriteVolumeNotOpened);
  }
  TargetFsFacts facts;
  uint32_t status = kFileWriteNoSectorPositions;
  if (probeTargetFs(io, &facts)) {
    const bool fat = isFatFsType(facts.fsType);
    CADynArray<ClusterExtent> runs;
    if (getFileExtents(path, &runs) == 0 && runs.getCount() > 0) {
      // On FAT the file system's answer counts clusters from the start of the data area, while the
      // table's own numbers start at 2. Adding 2 lets both branches use the same dataOffset: run 3
      // with 4096-byte clusters lies at 5 * 4096 plus dataOffset.
      const uint64_t base = fat ? 2 : 0;
      status = 0;
      for (uint32_t i = 0; i < runs.getCount() && status == 0; ++i) {
        const ClusterExtent& run = *runs.at(i);
        VolumeExtent extent = {(run.firstCluster + base) * facts.clusterSize + facts.dataOffset,
                               run.clusterCount * facts.clusterSize};
        if (!out.append(extent)) status = kFileWriteOutOfMemory;
      }
    } else if (fat) {
      // Without the file system's own answer, a file in the FAT root is
      // found by its short name and its cluster chain.
      char name[11];
      uint32_t* clusters = static_cast<uint32_t*>(malloc(kMaxRootChain * sizeof(uint32_t)));
      const int32_t count =
          clusters && shortNameOf(path, name)
              ? findFatRootFileChain(io, name, clusters, kMaxRootChain)
              : -1;
      if (count > 0) {
        status = 0;
        for (int32_t i = 0; i < count && status == 0; ++i) {
          const uint64_t offset = uint64_t(clusters[i]) * facts.clusterSize + facts.dataOffset;
          VolumeExtent* last = out.getCount() ? out.at(out.getCount() - 1) : nullptr;
          // Neighbouring clusters grow the last extent instead of adding one, so a chain of 5, 6,
          // 9 yields two extents, of two clusters and of one.
          if (last && last->offset + last->length == offset) {
            last->length += facts.clusterSize;
          } else {
            VolumeExtent extent = {offset, facts.clusterSize};
            if (!out.append(extent)) status = kFileWriteOutOfMemory;
          }
        }
      }
      free(clusters);
    }
  }
  delete io;
  return status;
}

namespace {

// A FAT32 volume keeps a copy of its boot sector (its sector number at 0x32,
// inside the reserved sectors): fsck.fat and Windows compare the two, and a
// repair from a stale copy would bring back the formatter's boot code.
// Other volumes, and a copy the boot sector does not place, have nothing to
// renew. False when the copy cannot be written.
bool writeBackupBootSector(CZSimpleDiskIO& volume, const uint8_t* bootSector,
                           uint32_t length) {
  TargetFsFacts facts;
  if (length < 512 || !probeTargetFs(&volume, &facts) || facts.fsType != kFsFat32) return true;
  const uint32_t sectorSize = volume.getSectorSize();
  // Both fields are 16-bit little-endian numbers, put together byte by byte so that neither
  // alignment nor byte order of the host matters.
  const uint32_t backup = uint32_t(bootSector[0x32]) | uint32_t(bootSector[0x33]) << 8;
  const uint32_t reserved = uint32_t(bootSector[0x0E]) | uint32_t(bootSector[0x0F]) << 8;
  // 0 and 0xFFFF mean that there is no copy, and a number at or past the reserved count would land
  // outside the reserved area, over the FAT or file data.
  if (backup == 0 || backup == 0xFFFF || backup >= reserved || sectorSize < 512) return true;
  uint32_t error = 0;
  // The field is a sector number, so it is scaled to bytes: backup sector 6 with 512-byte sectors
  // is offset 3072. Just the first 512 bytes are copied, however long the boot code is.
  return volume.writeBytes(bootSector, uint64_t(backup) * sectorSize, 512, &error) == 512;
}

}  // namespace

// Builds the boot code in buffer, which must hold kPieceBytes, and stores it either in destination
// or, when that is null, at the start of the volume. The volume is opened writable just for the
// second case.
uint32_t CFileComponentsWriter::writeBootCode(CZComponentVirtualFiles& set, uint32_t index,
                                              uint64_t size, const wchar_t* destination,
                                              uint8_t* buffer) {
  if (size > kPieceBytes) return kFileWriteBootCodeTooLarge;
  const uint32_t length = uint32_t(size);
  CZSimpleDiskIO* volume = openTarget(destination ? 0 : kSimpleIoWritable);
  if (!volume) return kFileWriteVolumeNotOpened;
  uint32_t status = ioStateToStatus(volume->getState(), destination ? kFileWriteProtected
                                                                    : kFileWriteVolumeNotOpened);
  // The volume's present bytes come first and the set's loader ranges are laid over them. Swapping
  // the two reads would lose the boot code and write the old sector back.
  if (status == 0 && volume->readBytes(buffer, 0, length, nullptr) != length) {
    status = kFileWriteReadFailed;
  }
  if (status == 0 && !set.readFile(index, buffer, 0, length, kMaskLoaderPatches)) {
    status = kFileWriteReadFailed;
  }
  if (status == 0 && destination) {
    OsFile file(destination, kOpenRead | kOpenWrite | kOpenCreate);
    if (!file.isOpen()) {
      status = fileErrorToStatus(file.lastError(), kFileWriteExists);
    } else if (file.write(buffer, length) != length) {
      status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
    } else if (!file.close()) {
      status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
    }
  } else if (status == 0) {
    uint32_t error = 0;
    // The backup is tried after the main copy has been written in full, so a failed first write
    // leaves the old backup alone.
    if (volume->writeBytes(buffer, 0, length, &error) != length ||
        !writeBackupBootSector(*volume, buffer, length)) {
      status = kFileWriteWriteFailed;
    } else {
      // A disk that cannot take the program's boot code still boots the
      // volume from a boot manager of its own: the write stands.
      updateMasterBootRecord(*volume);
    }
  }
  // The same flat share plus size that writeComponents put into total_ for this file, added on
  // failure too.
  done_ = done_ + kBytesPerFile + length;
  // Deleting the device dismounts and unlocks the volume.
  delete volume;
  return status;
}

// Has two ways of writing. Plain mode creates the file and copies it from start to end; range mode
// opens the existing file and rewrites the places that patching changed. Boot code is handed to
// writeBootCode once its ranges are known to exist.
uint32_t CFileComponentsWriter::writeComponentFile(CZComponentVirtualFiles& set, uint32_t index,
                                                   const wchar_t* destination, bool rangeMode) {
  VirtualFileInfo info;
  if (!set.getFileInfo(index, info)) return kFileWriteNoInfo;
  const bool bootCode = info.kind == kComponentBootCode;
  if (!bootCode && !destination) return kFileWritePlainWithoutPath;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(kPieceBytes));
  if (!buffer) return kFileWriteNoBuffer;
  if (bootCode) rangeMode = true;
  CADynArray<ByteRange> ranges;
  if (rangeMode) {
    if (!set.getFileExtents(index, ranges, kMaskLoaderPatches)) {
      free(buffer);
      return kFileWriteNoBootRanges;
    }
    if (ranges.getCount() == 0) {
      free(buffer);
      return kFileWriteEmptyBootRanges;
    }
  }
  if (bootCode) {
    const uint32_t status = writeBootCode(set, index, info.size, destination, buffer);
    free(buffer);
    return status;
  }

  // A folder error is kept rather than returned: it matters if the open below fails, and is then
  // reported in place of the open's own error.
  const uint32_t folders = createParentFolders(destination);
  LongPath path(destination);
  OsFile file(path.text, rangeMode ? kOpenRead | kOpenWrite
                                   : kOpenRead | kOpenWrite | kOpenCreate);
  uint32_t status = 0;
  if (!file.isOpen()) {
    status = fileErrorToStatus(folders ? folders : file.lastError(), kFileWriteExists);
  }
  done_ = done_ + kBytesPerFile;
  uint64_t at = 0;
  uint32_t range = 0;
  const uint64_t size = info.size;
  // A plain file of 600000 bytes goes out as 262144, 262144 and 75712. An empty file skips the
  // loop but has already been created by the open.
  while (status == 0 && (rangeMode ? range < ranges.getCount() : at < size)) {
    if (cancel_) {
      status = kFileWriteCancelled;
      break;
    }
    uint32_t piece;
    if (rangeMode) {
      const ByteRange& next = *ranges.at(range);
      if (next.length > kPieceBytes) {
        status = kFileWriteRangeTooLarge;
        break;
      }
      at = next.start;
      piece = uint32_t(next.length);
      ++range;
      // Ranges need not be adjacent, so each one is positioned explicitly before its write.
      if (file.seek(int64_t(at), kSeekBegin) < 0) {
        status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
        break;
      }
    } else {
      piece = size - at < kPieceBytes ? uint32_t(size - at) : kPieceBytes;
    }
    if (!set.readFile(index, buffer, at, piece, kMaskEverything)) {
      status = kFileWriteReadFailed;
      break;
    }
    if (file.write(buffer, piece) != piece) {
      status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
      break;
    }
    done_ = done_ + piece;
    at += piece;
  }
  if (file.isOpen()) {
    // A loader's clusters are looked up, and its bytes checked, through the sector device beneath
    // the file system, so its data must have left the cache first.
    if (status == 0 && (info.pendingPatch || rangeMode) && !file.flush()) {
      status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
    }
    // The file is closed on failure as well, but a close error does not replace an earlier status.
    if (!file.close() && status == 0) {
      status = fileErrorToStatus(file.lastError(), kFileWriteWriteFailed);
    }
  }
  free(buffer);
  return status;
}

// A new file can inherit compression or encryption from its NTFS folder. Whichever of the two
// attributes does not ask for is removed; a file with neither problem returns at once.
uint32_t CFileComponentsWriter::fixFileState(const wchar_t* destination, uint32_t attributes) {
  FileInfo info;
  if (statPath(destination, &info) != 0) return kFileWriteUnwantedState;
  const bool compressed = (info.flags & kFileInfoCompressed) && !(attributes & kWantCompressed);
  const bool encrypted = (info.flags & kFileInfoEncrypted) && !(attributes & kWantEncrypted);
  if (!compressed && !encrypted) return 0;
  // Read-only is dropped first because it would block the changes below; writeComponents sets the
  // final attributes later.
  setFileAttributes(destination, info.flags & ~kFileInfoReadOnly);
  if (compressed) setFileCompression(destination, false);
  if (encrypted) setFileEncryption(destination, false);
  // The calls above are not checked one by one; a second look at the file decides whether they
  // worked.
  if (statPath(destination, &info) != 0) return kFileWriteUnwantedState;
  if (((info.flags & kFileInfoCompressed) && !(attributes & kWantCompressed)) ||
      ((info.flags & kFileInfoEncrypted) && !(attributes & kWantEncrypted)))
    return kFileWriteUnwantedState;
  return 0;
}

// Repeats a cycle until it is stable: find where the file lies, give those places to the set,
// write the ranges that changed, and look again. If the write moved the file, the next pass
// patches for the new place. The file must already be written and closed.
uint32_t CFileComponentsWriter::patchLoader(CZComponentVirtualFiles& set, uint32_t index,
                                            const wchar_t* destination) {
  CADynArray<VolumeExtent> first, again;
  bool settled = false;
  for (uint32_t pass = 0; pass < kPatchPasses && !settled; ++pass) {
    const uint32_t status = getFileSectorExtents(destination, first);
    if (status) return status;
    if (first.getCount() == 0) return kFileWriteNoPositions;
    CADynArray<ByteRange> places;
    for (uint32_t i = 0; i < first.getCount(); ++i) {
      ByteRange place = {first.at(i)->offset, first.at(i)->length};
      if (!places.append(place)) return kFileWriteOutOfMemory;
    }
    if (!set.patchFile(index, places.getData(), places.getCount())) {
      return kFileWritePatchRefused;
    }
    CADynArray<ByteRange> changed;
    if (!set.getFileExtents(index, changed, kMaskLoaderPatches)) return kFileWriteNoChangedRanges;
    // No changed ranges means nothing to write, so nothing can have moved.
    if (changed.getCount() == 0) {
      settled = true;
      break;
    }
    const uint32_t written = writeComponentFile(set, index, destination, true);
    if (written) return written;
    const uint32_t moved = getFileSectorExtents(destination, again);
    if (moved) return moved;
    // The counts are compared first so that memcmp stays inside both arrays. Comparing raw bytes
    // works because VolumeExtent is two 64-bit fields without padding.
    settled = again.getCount() == first.getCount() &&
              memcmp(again.getData(), first.getData(),
                     first.getCount() * sizeof(VolumeExtent)) == 0;
  }
  if (!settled) return kFileWritePositionsMoving;
  VirtualFileInfo info;
  if (!set.getFileInfo(index, info)) return kFileWriteInfoAfterPatch;
  if (info.pendingPatch) return kFileWriteStillPending;
  // A loader that cannot be checked on the volume is not taken as written.
  CZSimpleDiskIO* reader = openTarget(0);
  // The device is opened afresh after the last write, and the check runs on what it reads there. A
  // null reader ends the test early, and deleting null is harmless.
  const bool verified = reader && reader->getState() == kSimpleIoReady &&
                        set.verifyFile(index, reader);
  delete reader;
  return verified ? 0u : uint32_t(kFileWriteLoaderCheckFailed);
}

// Runs the whole job in either mode. Compare mode shares the naming and checks but leaves the loop
// body before anything is deleted or written.
uint32_t CFileComponentsWriter::writeComponents(Mode mode) {
  // The flag is cleared before startTick_ is set. cancel ignores requests until then, so one
  // accepted for this run cannot be wiped here.
  cancel_ = 0;
  done_ = 0;
  total_ = 0;
  const uint32_t now = GetTickCount();
  // 0xFFFFFFFF is the idle mark, so a real tick of that value is replaced by 0.
  startTick_ = now == 0xFFFFFFFFu ? 0 : now;

  uint32_t sectorSize = 0;
  uint64_t sectorCount = 0;
  // The zeros stay when the target cannot be read as a sector device. The run still goes on, and
  // steps that need the device report the failure themselves.
  TargetFsFacts facts = {0, 0, 0};
  if (CZSimpleDiskIO* io = openTarget(0)) {
    if (io->getState() == kSimpleIoReady) {
      sectorSize = io->getSectorSize();
      sectorCount = io->getSectorCount();
      probeTargetFs(io, &facts);
    }
    delete io;
  }

  smart_ptr<CZComponentVirtualFiles> set;
  SimpleFsDataContext context = {kOriginComponentsWriter, facts.fsType, contextValue_,
                                 source_.context, source_.secondValue};
  if (!createComponentVirtualFiles(set, 0, source_.callback, context, sectorSize, sectorCount) ||
      !set) {
    status_ = kFileWriteNoSet;
    // This early return must restore the idle mark as well, or getProgress would go on reporting a
    // run.
    startTick_ = 0xFFFFFFFFu;
    return status_;
  }
  if (source_.baseFolder[0]) {
    char* label = wideToTextAlloc(source_.baseFolder, -1, textConvAnsi, nullptr, 0, -1);
    set->setLabel(label);
    free(label);
  }

  uint32_t status = 0;
  const uint32_t count = set->getFileCount();
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    VirtualFileInfo info;
    // Since each file with info adds at least kBytesPerFile, even a set of empty files has a total
    // above 0; 0 means that no file could be described.
    if (set->getFileInfo(i, info)) total += info.size + kBytesPerFile;
  }
  total_ = total;
  if (total == 0) {
    status = cancel_ ? uint32_t(kFileWriteCancelled) : 0;
    // A list the source could not give is no empty medium: nothing was
    // written, and that must not pass for a success.
    if (count == 0 && set->getLoadState() != kLoadLoaded) status = kFileWriteReadFailed;
  }
  wchar_t* destination = static_cast<wchar_t*>(malloc(kPathUnits * sizeof(wchar_t)));
  if (!destination && total) status = kFileWriteOutOfMemory;
  for (uint32_t i = 0; i < count && total && status == 0; ++i) {
    if (cancel_) {
      status = kFileWriteCancelled;
      break;
    }
    VirtualFileInfo info;
    if (!set->getFileInfo(i, info)) {
      status = kFileWriteUnwantedState;
      break;
    }
    const bool bootCode = info.kind == kComponentBootCode;
    // Boot code still waiting for a patch stops the run, so whatever settles it has to come
    // earlier in the set.
    if (mode == kModeWrite && bootCode && info.pendingPatch) {
      status = kFileWriteBootCodeWaits;
      break;
    }
    bool badName = false;
    const bool named = buildDestination(*set, i, info.kind, destination, kPathUnits, badName);
    if (badName) {
      status = kFileWriteBadState;
      break;
    }
    if (!named && !bootCode) continue;
    if (named) {
      FileInfo existing;
      const bool present = statPath(destination, &existing) == 0;
      if (mode == kModeCompare) {
        // A missing file and one of another size get the same status; contents are not compared.
        if (!present || existing.size != info.size) {
          status = kFileWriteExists;
          break;
        }
        continue;
      }
      if (present) {
        if (!replace_) {
          status = kFileWriteExists;
          break;
        }
        // Windows refuses to delete a read-only file, so the attributes are cleared first.
        setFileAttributes(destination, 0);
        deleteFile(destination);
      }
    } else if (mode == kModeCompare) {
      continue;
    }
    status = writeComponentFile(*set, i, named ? destination : nullptr, false);
    if (status) break;
    if (named && info.attributes) {
      status = fixFileState(destination, info.attributes);
      if (status) break;
    }
    // Patching comes after fixFileState, because removing compression or encryption can move the
    // file's clusters, and before the attributes below, because read-only would stop the loader
    // from being reopened for writing.
    if (info.pendingPatch && !bootCode) {
      status = patchLoader(*set, i, destination);
      if (status) break;
    }
    if (named && (info.attributes || info.time)) {
      // The time first: a file already read-only may refuse a new time,
      // and where the attributes live beside the times, setting the times
      // can drop them.
      FILETIME modified;
      // info.time is split into the low and high halves of a FILETIME; 0 means that no time is
      // given.
      modified.dwLowDateTime = uint32_t(info.time);
      modified.dwHighDateTime = uint32_t(info.time >> 32);
      if (info.time) setFileTimes(destination, nullptr, &modified, nullptr);
      setFileAttributes(destination, info.attributes);
    }
  }
  free(destination);
  status_ = status;
  // The idle mark comes last, once the status is stored; from here on cancel has no effect.
  startTick_ = 0xFFFFFFFFu;
  return status;
}

// Goes through writeComponents, so it also resets the progress counters and leaves the
// comparison's result in lastStatus.
bool CFileComponentsWriter::verifyComponents() {
  const uint32_t replace = replace_;
  replace_ = 0;
  const bool same = writeComponents(kModeCompare) == 0;
  replace_ = replace;
  return same;
}

CComponentsWriter* createFileComponentsWriter(const FileComponentsSource& source,
                                              const wchar_t* target, uint32_t replace,
                                              uint32_t contextValue) {
  if (!target || !*target || !source.callback) return nullptr;
  // Returns null when memory runs out instead of throwing. The caller releases the writer through
  // destroy.
  return new (std::nothrow) CFileComponentsWriter(source, target, replace, contextValue);
}

uint32_t probeComponentsTarget(const wchar_t* path, uint32_t* fsType) {
  if (fsType) *fsType = 0;
  if (!path || !*path) return 0;
  char* narrow = wideToTextAlloc(path, -1, textConvAnsi, nullptr, 0, -1);
  if (!narrow) return 0;
  uint32_t access = 0;
  CZSimpleDiskIO* io = nullptr;
  // Writable access is tried first so that the better answer wins; the read-only try follows when
  // the first fails.
  const uint32_t tries[2] = {kSimpleIoWritable, 0};
  for (uint32_t i = 0; i < 2 && !access; ++i) {
    io = createSimpleIo(tries[i], narrow);
    if (io && io->getState() == kSimpleIoReady) {
      access = i == 0 ? 2 : 1;
    } else {
      delete io;
      io = nullptr;
    }
  }
  free(narrow);
  // io survives the loop just when a try succeeded, so from here on access is 1 or 2.
  if (!io) return 0;
  // Larger sectors count as unusable even though the open worked, and fsType then stays 0.
  if (io->getSectorSize() > 512) {
    delete io;
    return 0;
  }
  TargetFsFacts facts;
  if (fsType && probeTargetFs(io, &facts)) *fsType = facts.fsType;
  delete io;
  return access;
}
