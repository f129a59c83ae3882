// The builder I/O stream: an image builder joined with the files of a data
// source, read as the bytes of the complete image.
//
// attach loads the source's items as component virtual files, adds them to
// the builder, builds and reports where each file landed, repeating until the
// source's answers settle. read then walks the layout once: metadata bytes,
// zeros for gaps, file bytes with their boot-loader patches, and on FAT the
// volume's boot code over the first sector (and the FAT32 backup sector).
#pragma once

#include <stdint.h>

#include "base/refcount.h"
#include "fsimage/builder.h"
#include "fsimage/datasource.h"
#include "fsimage/virtualfiles.h"

// Who answers the stream's requests; context and secondValue go into every
// request's SimpleFsDataContext.
struct SimpleFsBuilderIoSource {
  SimpleFsDataSource callback;
  void* context;
  uint32_t secondValue;
};

// Status of CZSimpleFsBuilderIo::read.
enum SimpleFsReadStatus : uint32_t {
  kReadMore = 0,   // the image goes on
  kReadEnd = 1,    // the image (or the part the mode asks for) is complete
  kReadError = 2,  // failed; only a new attach restarts the stream
};

// Modes of CZSimpleFsBuilderIo::read.
enum SimpleFsReadMode : uint32_t {
  kReadWholeImage = 0,
  // Ends at the first file extent whose entry names no file of the set.
  kReadUntilForeignFile = 1,
  // Only what lies before the first file extent; no patching, no close.
  kReadMetadataOnly = 2,
};

// Why the last CZSimpleFsBuilderIo::attach failed.
enum SimpleFsAttachError : uint32_t {
  kAttachOk = 0,
  kAttachNoBuilder = 1,      // no builder given and none bound
  kAttachNoMemory = 2,       // the component set or the stream's tables
  // The source refused the item count, an item's kind or its size, or a
  // boot-loader item is unusable: the component set did not load.
  kAttachSourceRefused = 3,
  kAttachNameRefused = 4,    // the source gave no name for a file
  kAttachNameTooLong = 5,    // a name longer than the builders keep (255 units)
  kAttachFileTooLarge = 6,   // a file of 4 GiB or more
  kAttachEntryRefused = 7,   // the builder refused a file's entry
  // The builder could not lay the files out: a volume too small, names
  // that its readers would take for one, and the like.
  kAttachBuildFailed = 8,
  kAttachUnsettled = 9,      // positions did not settle within 16 passes
};

class CZSimpleFsBuilderIo : public smart_ptr_data<CZSimpleFsBuilderIo> {
 public:
  ~CZSimpleFsBuilderIo() override {}

  // Binds builder (null: rebuild the current one from its emptied state)
  // and lays the source's files out. volumeSectors is the target volume's size
  // in sectors, 0xFFFFFFFF for none. False, with the reason in
  // getAttachError, for no builder, a source that refuses a request a file
  // needs (count, kind, size, name), a name the builders cannot keep, a file
  // of 4 GiB or more, a refused entry, a failed build, or positions that do
  // not settle within 16 passes: no file is ever left out, cut or emptied.
  // Without a callback the builder is streamed as the caller built it.
  virtual bool attach(CZSimpleFsBuilder* builder, uint32_t callerValue,
                      uint32_t volumeSectors) = 0;
  // SimpleFsAttachError of the last attach; kAttachOk after one that worked
  // (and from streams that cannot fail to attach).
  virtual uint32_t getAttachError() const { return kAttachOk; }
  // A new holder of the builder (empty when none is bound).
  virtual smart_ptr<CZSimpleFsBuilder> getBuilder() = 0;
  // Files of the set; 0 without a set.
  virtual uint32_t getFileCount() = 0;
  // Resets and drops the set; the builder stays.
  virtual void reset() = 0;
  // Up to size bytes of the image into buffer; returns the bytes delivered.
  // status: kReadMore when the image goes on (size bytes were delivered),
  // kReadEnd at its end, kReadError with the bytes delivered before the
  // failure. Boot loaders are patched before the first byte of a mode other
  // than kReadMetadataOnly; a loader that cannot be patched is an error.
  virtual uint32_t read(void* buffer, uint32_t size, uint32_t mode, uint32_t& status) = 0;
};

// A new stream in out (the only reference). reserved is 0. False when
// memory runs out.
bool createSimpleFsBuilderIo(smart_ptr<CZSimpleFsBuilderIo>& out, uint32_t reserved,
                             const SimpleFsBuilderIoSource& source);
