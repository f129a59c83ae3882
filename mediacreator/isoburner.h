// The ISO/disc burner: lays an ISO 9660 image out over the job's data
// source with the ISO builder and the builder I/O stream, and pumps the image
// bytes, 256 KiB at a time, into a disc writer (a recorder, or the
// image-file writer for an ISO file). The image is never held whole.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/refcount.h"
#include "fsimage/builderio.h"
#include "fsimage/datasource.h"
#include "mediacreator/cdwriter.h"
#include "mediacreator/componentswriter.h"

// BurnOptions::flags.
enum BurnOptionFlag : uint32_t {
  kBurnSpeedMask = 0x03,       // 0 default, 1 maximum, 2 the given KB/s
  kBurnSpeedDefault = 0x00,
  kBurnSpeedMaximum = 0x01,
  kBurnSpeedGiven = 0x02,
  kBurnFolderMask = 0x30,
  kBurnFolderSystemTemp = 0x10,
  kBurnFolderGiven = 0x20,
  kBurnSpaceRuleMask = 0xC0,
  kBurnSpaceKeepWhenRoom = 0x40,  // keep the folder only when it has room
  kBurnSpaceSearchDrives = 0x80,  // also look for a better drive
};

struct BurnOptions {
  uint32_t flags;      // BurnOptionFlag bits
  uint32_t speedKBs;   // with kBurnSpeedGiven
  wchar_t folder[256]; // with kBurnFolderGiven
};

// What the job hands the burner; copied whole.
struct BurnJob {
  SimpleFsDataSource callback;
  void* context;
  uint32_t secondValue;  // the job passes 0
  CZCdWriter* writer;    // null only for size computation
  BurnOptions cd;
  BurnOptions dvd;
};

// Status codes of the burner's write.
enum BurnStatus : uint32_t {
  kBurnOk = 0,
  kBurnPrepareFailed = 0x120000,  // medium refused, no folder, layout failed, early end
  kBurnCancelled = 0x20000,
  kBurnStreamError = 0x2b810000,
  kBurnWriterFailed = 0x2b540000,
  kBurnTempFileWriterFailed = 0x2b550000,
  kBurnImageWriterFailed = 0x1e840000,
  kBurnBufferUnderrun = 0x2b530000,
  kBurnNoMemory = 0xa1000000,
};

// Bytes per pump read, and the image build rate the estimate assumes.
inline constexpr uint32_t kBurnChunkBytes = 262144;
inline constexpr uint32_t kBurnBytesPerMs = 31457;  // about 30 MiB a second

// Lays the image out and streams it.
class CZSimpleIsoBurner {
 public:
  explicit CZSimpleIsoBurner(const BurnJob& job);
  virtual ~CZSimpleIsoBurner();
  CZSimpleIsoBurner(const CZSimpleIsoBurner&) = delete;
  CZSimpleIsoBurner& operator=(const CZSimpleIsoBurner&) = delete;

  // "BootVolume".
  virtual void getVolumeLabel(wchar_t* buffer, uint32_t capacity);
  // Drops the builder I/O's component set.
  virtual void resetImage();
  // Builds the ISO layout over the data source; false when there is no
  // builder I/O or the layout fails.
  virtual bool prepareImage(uint32_t sessionStart, uint32_t minimumSectors, bool resetFirst);

  // Checks the medium (isWritableDiscMedium), lays the image out twice and
  // fills request; status is 0 or kBurnPrepareFailed
  // (kBurnTempFileWriterFailed when no temporary folder could be chosen).
  // An empty layout, or one whose sectors do not fit 32 bits, fails with
  // kBurnPrepareFailed.
  bool prepareWrite(uint32_t contextValue, DiscWriteRequest& request, uint32_t& status);
  // Fills request for a CD or DVD write; imageBytes (the laid-out image)
  // gives a DVD's track size in sectors and decides whether a temporary
  // folder has room. False when tempMode is 2 and no folder was found.
  bool chooseBurnOptions(bool dvd, uint32_t tempMode, uint32_t multisessionStart,
                         uint64_t imageBytes, DiscWriteRequest& request);
  // Streams the image into the writer; status as BurnStatus.
  void pumpImage(uint32_t& status);
  // Maps a writer operation's outcome to a status.
  void checkWriterResult(bool ok, uint32_t& status);
  // The used size in bytes of the laid-out image; 0 when none.
  uint64_t getImageSize();

  // Non-virtual cancel forms; nothing in the program calls them.
  // canCancelBurn: the writer is an image-file writer. requestCancel sets
  // the cancel flag when that holds and says whether it did.
  bool canCancelBurn() const;
  bool requestCancel();

 protected:
  // The bytes free to this process on the volume that holds folder; false
  // when the volume cannot tell. Overridden by tests, where the host's file
  // system answers for every drive.
  virtual bool getFolderFreeSpace(const wchar_t* folder, uint64_t& freeBytes);
  // Walks every drive and mount point for the fixed, writable volume with
  // the most free space, at least imageBytes (the first one on ties), and
  // puts its root with a final backslash into folder (capacity units);
  // false, folder empty, when none qualifies.
  virtual bool findRoomiestVolume(uint64_t imageBytes, wchar_t* folder, uint32_t capacity);

  BurnJob job_;
  smart_ptr<CZSimpleFsBuilderIo> io_;
  uint32_t contextValue_;
  volatile uint8_t cancelRequested_;

 private:
  // The writer's tool output, terminated, in out (with 256 bytes to spare);
  // false when there is none or it cannot be read.
  bool readToolOutput(CADynArray<char>& out);
};

// The burner that writes through a disc writer.
class CCdComponentsBurner : public CZSimpleIsoBurner, public CComponentsWriter {
 public:
  explicit CCdComponentsBurner(const BurnJob& job);

  void destroy() override;
  void write(uint32_t& status) override;
  void getProgress(ComponentsProgress& out) override;
  bool canCancel() override;
  void cancel() override;

 private:
  ~CCdComponentsBurner() override {}
  volatile uint8_t busy_;
};

// Computes the image size of a job without writing.
class CCdComponentsCalc : public CZSimpleIsoBurner {
 public:
  explicit CCdComponentsCalc(const BurnJob& job) : CZSimpleIsoBurner(job) {}
};

// The burner's progress from the writer's progress and the current tick:
// start = min(writer start, now), end = max(writer end, now); before the
// writer leaves its start phase the end is pushed to at least start + 200 x
// the time passed (200 ms when none), so the fraction done stays at 1/200 or
// below however long that phase lasts. Ends past the tick range are clamped
// to 0xFFFFFFFF.
void computeComponentsProgress(const WriterProgress& writer, uint32_t now,
                               ComponentsProgress& out);

// The new burner's writer interface; null when the job has no callback or
// no disc writer. The caller destroys it with CComponentsWriter::destroy.
CComponentsWriter* createCdComponentsBurner(const BurnJob* job);

// Waits until writer holds a disc that isWritableDiscMedium accepts: while
// it does not (or the writer cannot tell), the tray is opened
// (ejectMedia), askForDisc is called with context and, when it answers
// true, the tray is closed (loadMedia) and the medium checked again. True
// once the medium is accepted; false when askForDisc answers false.
bool waitForWritableDisc(CZCdWriter& writer, bool (*askForDisc)(void* context), void* context);

// The used size in bytes of the image the job would write (default options,
// no writer); -1 without a callback or when the layout fails or is empty.
int64_t computeImageSize(const BurnJob& job);
