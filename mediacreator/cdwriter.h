// Disc writers: what the ISO/disc burner streams an image into. Every writer
// has a six-phase, time-based progress model guarded by its own lock, so the
// progress-poll thread never waits for a running write. The process-wide
// list holds the recorders a bus scan found and the image-file writers the
// job adds for ISO images.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/textpattern.h"
#include "platform/critsect.h"

// CZCdWriter::capabilities.
enum DiscWriterCapability : uint32_t {
  kCapSecondTool = 0x001,    // the DVD/BD tool is present (DVD requests possible)
  kCapImageFile = 0x002,     // writes an image file (cancellable)
  kCapThroughFile = 0x004,   // the current write goes through a temporary or image file
  kCapCdR = 0x010,
  kCapCdRw = 0x020,
  kCapDvdR = 0x040,
  kCapDvdRam = 0x080,
  kCapDvdRom = 0x100,
};

// DiscMediaInfo::flags.
enum DiscMediaFlag : uint32_t {
  kMediaPresent = 0x01,
  kMediaAppendable = 0x02,  // blank or appendable
  kMediaBlank = 0x04,       // writable from its start
  kMediaRewritable = 0x08,
  kMediaDvdRom = 0x10,
  kMediaDvdRam = 0x20,
  kMediaDvdMinusR = 0x40,   // with kMediaRewritable: DVD-RW
  kMediaDvdPlusR = 0x80,    // DVD+RW: 0x8A
};

// What a writer reports of the medium in it.
struct DiscMediaInfo {
  uint32_t flags;            // DiscMediaFlag bits
  uint32_t capacity;         // 2048-byte sectors; 0xFFFFFFFF unlimited
  uint32_t lastSessionStart; // 0xFFFFFFFF none
  uint32_t nextWritable;     // sector
};

// Phases of a write.
enum WriterPhase : int32_t {
  kPhaseStart = 0,
  kPhaseBuildImage = 1,
  kPhaseFormat = 2,
  kPhaseData = 3,
  kPhaseFinish = 4,  // fixate, lead-out
  kPhaseDone = 5,    // also idle
};

// A running write, as the progress-poll thread sees it (GetTickCount ticks).
struct WriterProgress {
  uint32_t requestKind;
  int32_t phase;  // WriterPhase
  uint32_t startTick;
  uint32_t estimatedEndTick;
  uint32_t phaseStartTick;
  uint32_t phaseEndTick;
};

// DiscWriteRequest::kind.
enum DiscRequestKind : uint32_t {
  kRequestCd = 1,   // first recorder tool
  kRequestDvd = 2,  // DVD/BD through the second tool
};

// One write, filled by the burner and read by the writer.
struct DiscWriteRequest {
  uint32_t kind;               // DiscRequestKind
  uint32_t multisessionStart;  // sector
  uint32_t trackSize;          // sectors; DVD: the image's sectors, CD: 0
  uint8_t leaveOpen;           // leave the disc open for further sessions
  int32_t speed;               // 0 default, -1 maximum, else multiple of the base speed
  wchar_t tempFolder[256];     // empty: stream through the tool's standard input
  uint32_t reserved;           // non-zero: tempFolder names a prepared image file
  uint8_t style;               // bits 6-7 choose the recorder's phase durations
  uint32_t imageSectors;       // 2048-byte sectors
  uint32_t buildTimeMs;        // time to build the image
};

// The writer interface. All operations but getProgress run on the job
// thread; getProgress may be called from any thread at any time.
class CZCdWriter {
 public:
  CZCdWriter();
  CZCdWriter(const CZCdWriter&) = delete;
  CZCdWriter& operator=(const CZCdWriter&) = delete;

  // Fills info with the medium in the writer; false when it cannot be told.
  virtual bool getMediaInfo(DiscMediaInfo& info) = 0;
  // keepOutput: the tool output of earlier calls stays.
  virtual bool loadMedia(bool keepOutput) = 0;
  virtual bool ejectMedia(bool keepOutput) = 0;
  virtual bool blankMedia() = 0;
  // Starts the progress model for the request; the estimated milliseconds.
  virtual uint32_t estimateWrite(const DiscWriteRequest& request) = 0;
  virtual bool beginWrite(const DiscWriteRequest& request) = 0;
  // A failed writeData has already finished the write: the caller does not
  // call finishWrite after it.
  virtual bool writeData(const void* bytes, uint32_t count) = 0;
  // reserved: callers pass 0.
  virtual bool finishWrite(uint32_t reserved) = 0;
  virtual void getProgress(WriterProgress& out) = 0;
  // Length of the tool output + 1, 0 when there is none.
  virtual uint32_t getToolOutputLength() = 0;
  // Copies the tool output into buffer and terminates it; false for a null
  // buffer or one smaller than getToolOutputLength.
  virtual bool getToolOutput(char* buffer, uint32_t size) = 0;

  uint32_t capabilities;      // DiscWriterCapability bits
  uint32_t maxWriteSpeed;     // KB/s; 150 until known
  wchar_t deviceName[256];    // a recorder: drive letter, colon, backslash
  char vendor[9];
  char product[22];
  char revision[5];

 protected:
  // Destroyed through CZCdInternalWriter::destroy.
  ~CZCdWriter() {}
};

// The progress block and its lock, shared by every writer of the program.
class CZCdInternalWriter : public CZCdWriter {
 public:
  CZCdInternalWriter();

  void getProgress(WriterProgress& out) override;

  virtual uint8_t getScsiBus() = 0;
  virtual uint8_t getScsiTarget() = 0;
  virtual uint8_t getScsiLun() = 0;
  virtual void detectTools() = 0;
  // Releases everything the writer holds and deletes it.
  virtual void destroy() = 0;

  // The progress model (each step under the progress lock). Ticks wrap as
  // GetTickCount does; no end lies more than kMaxPhaseSpan ms after the
  // start of its phase, whatever durations are set.
  // Kind from the request, phase 0, every tick now, durations 0.
  void startPhases(const DiscWriteRequest& request);
  // Duration of phase i (< 6, others are ignored); from the current phase
  // on it moves the estimated end by the change, in the current phase the
  // phase end too.
  void setPhaseDuration(uint32_t phase, uint32_t milliseconds);
  // Ignored below the current phase and past 5; else the phase starts now
  // and the estimated end becomes now + the durations from it to the last.
  void enterPhase(int32_t phase);
  int32_t currentPhase();
  // Moves the phases of a running write on from the recorder's output
  // lines. CD requests: a formatting line enters phase 2, a line with the
  // speed the recorder writes at gives the data phase the time of
  // imageSectors at that speed, and the fixating line enters phase 4. DVD
  // requests: formatting enters phase 2, the lead-out phase 4.
  void updatePhasesFromOutput(const TextPieceList<char>& lines, uint32_t imageSectors);

  // Holds one of the writers' locks (or the list's) for a scope.
  class LockHolder {
   public:
    explicit LockHolder(CriticalSection& section) : section_(section) { section_.enter(); }
    ~LockHolder() { section_.leave(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

   private:
    CriticalSection& section_;
  };

  // The longest span an end may lie after its phase start, so that wrapping
  // tick comparisons stay right.
  static constexpr uint32_t kMaxPhaseSpan = 0x7FFFFFFF;

 protected:
  virtual ~CZCdInternalWriter() {}

  // The clock of the progress model: GetTickCount. Called under the
  // progress lock; tests give the model a clock of their own.
  virtual uint32_t now();
  // Estimated end minus start as the model stands (no overrun applied).
  uint32_t estimatedDuration();

 private:
  // Places the phase end and the estimated end after the phase start from
  // the durations; the caller holds the progress lock.
  void placeEnds();

  uint32_t requestKind_;
  int32_t phase_;
  uint32_t startTick_;
  uint32_t estimatedEndTick_;
  uint32_t phaseStartTick_;
  uint32_t phaseEndTick_;
  uint32_t durations_[6];
  CriticalSection progressLock_;
};

// The list of disc writers: the recorders a bus scan with the recorder
// program found, and the image-file writers the job adds.
class CZCdWriters {
 public:
  virtual uint32_t getCount() = 0;
  // Null for an index at or past the count, or an empty slot.
  virtual CZCdWriter* getWriter(uint32_t index) = 0;
  // Replaces the recorders of the list by those that the recorder program
  // in folder finds on the bus and that write some medium; each recorder
  // whose drive the system names gets its drive letter as device name. The
  // image-file writers stay. The number of recorders listed.
  virtual uint32_t scan(const wchar_t* folder) = 0;
  // Adds an image-file writer (CZCdVirtualWriter) for path; its index, or
  // -1 for an empty path or when it cannot be made.
  virtual int32_t addVirtualWriter(uint32_t flags, uint32_t reserved, const wchar_t* path,
                                   uint32_t capacity, const wchar_t* displayName) = 0;
  // Destroys an image-file writer and clears its slot (trailing empty slots
  // leave the count); recorders and bad indexes are left alone.
  virtual void removeWriter(uint32_t index) = 0;

 protected:
  ~CZCdWriters() {}
};

// The process-wide list, built on first use; it destroys its writers when
// the process ends.
CZCdWriters& getCdRecordWriters();

// Whether the medium info (from a getMediaInfo that succeeded: a failed call
// describes nothing) is a disc the burner can write a new image onto: a
// medium is present with more than kDiscMinimumCapacity sectors, and it is
// blank and writable from its start (kMediaBlank and kMediaAppendable) or a
// DVD+RW, which is rewritten in place whatever it holds (kMediaDvdPlusR and
// kMediaRewritable). A written or appendable disc of any other kind is
// refused.
inline constexpr uint32_t kDiscMinimumCapacity = 6902;
bool isWritableDiscMedium(const DiscMediaInfo& info);
