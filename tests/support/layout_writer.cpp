/*
 * Walks a builder's extents in order and turns each into bytes on a C stream. writeLayout does the
 * work, moving only forward and keeping its own count of bytes written to place the extents; the
 * two wrappers supply a file or a scratch stream and check its closing or reading back. A failure
 * stops the walk with a reason in error, and the bytes already written stay in the output.
 */
#include "support/layout_writer.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <wchar.h>

namespace {

// A scratch file of this process alone, gone when it is closed. Test
// programs run side by side in one prefix: a name made of the process id
// and a counter, taken by creating the file, cannot meet another program's
// file, whatever way the runtime's tmpfile() picks its names.
FILE* openScratchFile() {
  static LONG counter = 0;
  wchar_t folder[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, folder);
  // The 64 units kept free cover the file name: at most 10 + 10 + 1 + 11 + 4 characters and the
  // terminator, 37 in all.
  if (length == 0 || length >= MAX_PATH - 64) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%lssv_layout_%lu_%ld.tmp", folder, GetCurrentProcessId(),
             InterlockedIncrement(&counter));
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    // Ownership moves from handle to descriptor to FILE, so each failure below closes just the
    // current owner, and closing the FILE deletes the scratch file.
    int descriptor = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
      CloseHandle(handle);
      return nullptr;
    }
    FILE* file = _fdopen(descriptor, "w+b");
    if (!file) _close(descriptor);
    return file;
  }
  return nullptr;
}

// Limits only the gap before a placed extent; a kExtentZero extent may be longer.
const uint64_t kLargestGap = 65536;

bool writeZeros(FILE* out, uint64_t count) {
  static const char zeros[65536] = {};
  while (count) {
    size_t n = count < sizeof(zeros) ? size_t(count) : sizeof(zeros);
    if (fwrite(zeros, 1, n, out) != n) return false;
    count -= n;
  }
  return true;
}

}  // namespace

bool writeLayout(CZSimpleFsBuilder& builder, const LayoutFileContents& contents, FILE* out,
                 std::string& error) {
  const uint64_t blockSize = builder.getGeometry(kGeometryBlockSize);
  const uint64_t origin = builder.getGeometry(kGeometryBlockOrigin);
  const uint64_t streamStart = builder.getGeometry(kGeometryStreamOffset);
  if (!blockSize) {
    error = "block size 0";
    return false;
  }
  uint64_t written = 0;
  int64_t position = 0;
  for (int guard = 0;; ++guard) {
    SimpleFsEntry extent;
    extent.clear();
    // The returned position is the argument of the next call, and -1 ends the walk. Positions have
    // to grow strictly: a repeated one would hand out the same extent again without end.
    int64_t next = builder.getNextExtent(uint64_t(position), extent);
    if (next == -1) break;
    if (next < 0 || next <= position) {
      error = "extent walk failed at position " + std::to_string(position) + " with " +
              std::to_string(next);
      return false;
    }
    position = next;
    bool skip = false;
    // An extent with start block 0xFFFFFFFF has no place of its own and follows directly on the
    // bytes written so far.
    if (extent.startBlock != 0xFFFFFFFFu) {
      // For example, block 10 with 4096-byte blocks and origin 512 has target 41472; with stream
      // start 0 and 40960 bytes written, 512 zeros go before it.
      uint64_t target = uint64_t(extent.startBlock) * blockSize + origin;
      uint64_t current = streamStart + written;
      if (target > current) {
        // The stream fills at most this many bytes before an extent.
        if (target - current > kLargestGap) {
          error = "gap of " + std::to_string(target - current) + " bytes before block " +
                  std::to_string(extent.startBlock);
          return false;
        }
        if (!writeZeros(out, target - current)) return error = "write failed", false;
        written += target - current;
      } else if (target < current) {
        // The stream cannot go back. An extent of fixed placement that lies behind it is left out
        // and the walk goes on; for another extent this means a broken order.
        if (extent.fixedPlacement) {
          skip = true;
        } else {
          error = "extent at block " + std::to_string(extent.startBlock) +
                  " lies before the stream position " + std::to_string(current);
          return false;
        }
      }
    }
    if (skip) continue;
    switch (extent.kind) {
      case kExtentZero:
        if (!writeZeros(out, extent.size)) return error = "write failed", false;
        written += extent.size;
        break;
      case kExtentBytes:
        if (extent.dataLength != extent.size || (extent.size && !extent.data)) {
          error = "byte extent without its bytes";
          return false;
        }
        if (fwrite(extent.data, 1, extent.size, out) != extent.size)
          return error = "write failed", false;
        written += extent.size;
        break;
      case kExtentFile: {
        std::string bytes = contents(extent);
        // A different length would shift whatever follows in the stream.
        if (bytes.size() != extent.size) {
          error = "contents of a file extent have the wrong size";
          return false;
        }
        if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
          return error = "write failed", false;
        written += bytes.size();
        // Whole blocks of the file itself: block 0 need not lie on a block
        // boundary of the stream.
        uint64_t tail = (blockSize - bytes.size() % blockSize) % blockSize;
        // A file of 5000 bytes in 2048-byte blocks leaves 904 in its last block and gets 1144
        // zeros; the outer modulo makes the tail 0 for an empty file or an exact multiple.
        if (!writeZeros(out, tail)) return error = "write failed", false;
        written += tail;
        break;
      }
      default:
        error = "unknown extent kind " + std::to_string(extent.kind);
        return false;
    }
    if (guard > 10000000) return error = "extent walk does not end", false;
  }
  return true;
}

bool writeLayoutToFile(CZSimpleFsBuilder& builder, const LayoutFileContents& contents,
                       const std::string& path, std::string& error) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) {
    error = "cannot create " + path;
    return false;
  }
  bool ok = writeLayout(builder, contents, out, error);
  // Closing flushes buffered bytes, so a write error may show only here. An earlier error from the
  // walk keeps its text.
  if (fclose(out) != 0 && ok) {
    error = "cannot finish " + path;
    ok = false;
  }
  return ok;
}

bool writeLayoutToBytes(CZSimpleFsBuilder& builder, const LayoutFileContents& contents,
                        std::string& bytes, std::string& error) {
  bytes.clear();
  FILE* file = openScratchFile();
  if (!file) {
    error = "cannot create a temporary file";
    return false;
  }
  bool ok = writeLayout(builder, contents, file, error);
  // A stream that was written must be repositioned before it is read. The reading back also runs
  // after a failed walk, so bytes then holds the part that was written.
  rewind(file);
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, n);
  if (ferror(file) && ok) {
    error = "cannot read the temporary file back";
    ok = false;
  }
  fclose(file);
  return ok;
}
