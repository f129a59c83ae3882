// The cpio builder: an archive in the new ASCII ("070701") format, as the
// Linux kernel unpacks it for an initial RAM file system.
//
// Headers and names are held in one buffer of the builder; each file's data
// follow its header and are supplied by the caller while streaming. Blocks
// are 4 bytes: start blocks and the archive length count 4-byte units from
// the start of the archive, and a file's data are padded to 4 bytes by the
// gap before the next extent. Directories come from the entries' paths; a
// directory's header always precedes its contents, and the archive ends
// right after the "TRAILER!!!" header.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/refcount.h"
#include "fsimage/builder.h"
#include "fsimage/fstree.h"

class CZSimpleCpioBuilder : public CZSimpleFsBuilderStd {
 public:
  static const uint32_t kFirstInode = 0x60080;

  CZSimpleCpioBuilder();

  // Always false: a cpio archive has no boot entries.
  bool setBootEntry(uint32_t index, uint32_t bootType) override;
  uint32_t getFsType() const override;
  // Block size 4; used and total size the archive's length in bytes; every
  // other selector 0.
  uint64_t getGeometry(uint32_t selector) const override;
  void reset() override;
  // False when the tree cannot be made, a name converts to nothing, the
  // archive would pass 16 GiB or memory runs out; the builder is then unbuilt.
  bool build() override;
  // Position p names the p-th piece of the archive: a header extent (kind 2)
  // or a file's entry (kind 3). Returns p + 1; -1 at the end; -2 when not
  // built or p lies beyond the end.
  int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) override;

 private:
  // One piece of the archive in order.
  struct SequenceItem {
    enum Kind : uint32_t { kHeader = 0, kFileData = 1 };
    uint32_t kind;
    uint32_t index;  // into the layout table (header) or the entry table
  };
  // The numbers of one header that vary between headers.
  struct HeaderFields {
    uint32_t inode;
    uint32_t mode;
    uint32_t nlink;
    uint32_t mtime;
    uint32_t fileSize;
    uint32_t devMajor;
    uint32_t devMinor;
  };

  // New creation time and inode counter; headers, sequence and layout emptied.
  void resetArchiveState();
  bool writeHeader(const char* name, uint32_t nameLength, const HeaderFields& fields);
  // The header of a directory or file under its 8-bit archive name.
  bool writePathHeader(const SimpleFsPath& path, uint32_t mode, uint32_t nlink, uint32_t mtime,
                       uint32_t fileSize);
  // Headers (and data) of a directory's children, then each subdirectory's
  // contents in turn.
  bool writeChildren(int32_t nodeIndex);
  bool advanceCursor(uint64_t units);

  FsTree tree_;
  uint64_t creationTime_;
  uint32_t nextInode_;
  CADynArray<uint8_t> headers_;
  CADynArray<SequenceItem> sequence_;
};

// A new, empty cpio builder in out (the only reference). reserved is 0.
// False when memory runs out.
bool createSimpleCpioBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t reserved);
