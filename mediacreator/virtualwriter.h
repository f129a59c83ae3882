// The image-file writer: a disc writer that emulates a CD or DVD recorder
// by writing an image file, so the burner writes an ISO image exactly as it
// would write a disc. It keeps the recorder's contract: media information,
// load, eject and blank, the progress phases, capacity limits and (only in
// its failure simulation) tool output.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "mediacreator/cdwriter.h"
#include "platform/critsect.h"

class OsFile;

// Construction flags.
enum VirtualWriterFlag : uint32_t {
  kVirtualDvd = 0x01,        // emulate a DVD recorder and medium
  kVirtualUnlimited = 0x02,  // no capacity (media information reports 0xFFFFFFFF)
  kVirtualNumbered = 0x10,   // each load, and construction, adds 1 to the file number
  kVirtualBlank = 0x20,      // delete the image file at construction and at each load
  kVirtualSimulateFailure = 0x100,
};

// Default capacities in 2048-byte sectors.
inline constexpr uint32_t kVirtualCdCapacity = 333000;
inline constexpr uint32_t kVirtualDvdCapacity = 2270000;
// Sectors a later session starts after the end of the earlier ones.
inline constexpr uint32_t kSessionGapSectors = 6902;
// Units of an image path with its terminator (512 characters at most).
inline constexpr uint32_t kVirtualPathCapacity = 513;

class CZCdVirtualWriter : public CZCdInternalWriter {
 public:
  // path: the image file, split into base and extension at the last '.' of
  // its final name (no '.' there: no extension); capacity 0: the default of
  // the emulated medium; displayName may be null.
  CZCdVirtualWriter(uint32_t flags, uint32_t reserved, const wchar_t* path, uint32_t capacity,
                    const wchar_t* displayName);

  bool getMediaInfo(DiscMediaInfo& info) override;
  bool loadMedia(bool keepOutput) override;
  bool ejectMedia(bool keepOutput) override;
  // Deletes the image file; true when it does not exist afterwards.
  bool blankMedia() override;
  uint32_t estimateWrite(const DiscWriteRequest& request) override;
  bool beginWrite(const DiscWriteRequest& request) override;
  bool writeData(const void* bytes, uint32_t count) override;
  bool finishWrite(uint32_t reserved) override;
  uint32_t getToolOutputLength() override;
  bool getToolOutput(char* buffer, uint32_t size) override;

  uint8_t getScsiBus() override { return 255; }
  uint8_t getScsiTarget() override { return 255; }
  uint8_t getScsiLun() override { return 255; }
  void detectTools() override {}
  void destroy() override;

  // The image path of the current medium, terminated (capacity in units);
  // false when it does not fit, or is longer than kVirtualPathCapacity - 1.
  bool getImagePath(wchar_t* buffer, uint32_t capacity) const;
  // The Win32 code of the first failed file operation of the current or
  // last write (open, padding, write, descriptor copy, flush), 0 when none.
  uint32_t getLastError() const { return lastError_; }

 private:
  ~CZCdVirtualWriter() override;
  // Sectors the medium holds; 0xFFFFFFFF unlimited.
  uint32_t effectiveCapacity() const;
  // Deletes the image file; true when it does not exist afterwards.
  bool deleteImage();
  // Moves the new image file's end to target with zeros, or its position
  // back to target.
  bool placeAt(uint64_t target, uint64_t existingSize);
  // Writes the new session's volume descriptors over those at the start of
  // the image.
  bool replaceStartDescriptors();
  // Records the Win32 code of a failed file operation.
  void noteFileError();
  // Closes the image file; false when flushing (or closing) failed.
  bool closeFile();
  // Ends a write: closes the file, phase 5, releases the write lock; ok and
  // the close went well.
  bool endWrite(bool ok);

  uint32_t flags_;
  uint32_t capacity_;
  int32_t fileNumber_;
  CADynArray<wchar_t> basePath_;
  CADynArray<wchar_t> extension_;
  OsFile* file_;
  CADynArray<uint8_t> header_;
  uint64_t sessionBase_;
  uint64_t bytesWritten_;
  uint32_t lastError_;
  CriticalSection writeLock_;
  CADynArray<char> toolOutput_;
};
