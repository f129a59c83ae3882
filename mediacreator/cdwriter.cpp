#include "mediacreator/cdwriter.h"

#include <windows.h>

#include <new>

#include "mediacreator/virtualwriter.h"

CZCdWriter::CZCdWriter() : capabilities(0), maxWriteSpeed(150) {
  deviceName[0] = 0;
  vendor[0] = 0;
  product[0] = 0;
  revision[0] = 0;
}

// --- Progress model -------------------------------------------------------------

namespace {

constexpr int32_t kPhaseCount = 6;


// Tick a is later than tick b, across the wrap of the tick counter.
bool isLater(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

}  // namespace

CZCdInternalWriter::CZCdInternalWriter()
    : requestKind_(0),
      phase_(kPhaseDone),
      startTick_(0),
      estimatedEndTick_(0),
      phaseStartTick_(0),
      phaseEndTick_(0),
      durations_{} {}

uint32_t CZCdInternalWriter::now() { return GetTickCount(); }

void CZCdInternalWriter::placeEnds() {
  // Six 32-bit durations can pass 2^32 ms together; the sum is taken in 64
  // bits and cut, so a huge estimate never wraps round to a near end.
  uint64_t rest = 0;
  for (int32_t i = phase_; i < kPhaseCount; ++i) rest += durations_[i];
  const uint32_t own = durations_[phase_] < kMaxPhaseSpan ? durations_[phase_] : kMaxPhaseSpan;
  phaseEndTick_ = phaseStartTick_ + own;
  estimatedEndTick_ = phaseStartTick_ + uint32_t(rest < kMaxPhaseSpan ? rest : kMaxPhaseSpan);
}

void CZCdInternalWriter::startPhases(const DiscWriteRequest& request) {
  CZCdInternalWriter::LockHolder hold(progressLock_);
  const uint32_t tick = now();
  requestKind_ = request.kind;
  phase_ = kPhaseStart;
  startTick_ = estimatedEndTick_ = phaseStartTick_ = phaseEndTick_ = tick;
  for (uint32_t& duration : durations_) duration = 0;
}

void CZCdInternalWriter::setPhaseDuration(uint32_t phase, uint32_t milliseconds) {
  if (phase >= uint32_t(kPhaseCount)) return;
  CZCdInternalWriter::LockHolder hold(progressLock_);
  durations_[phase] = milliseconds;
  // The ends hold the phase start plus the durations from the current phase
  // on, so a change below the current phase moves neither of them.
  if (int32_t(phase) >= phase_) placeEnds();
}

void CZCdInternalWriter::enterPhase(int32_t phase) {
  if (phase < 0 || phase >= kPhaseCount) return;
  CZCdInternalWriter::LockHolder hold(progressLock_);
  if (phase < phase_) return;
  phase_ = phase;
  phaseStartTick_ = now();
  placeEnds();
}

int32_t CZCdInternalWriter::currentPhase() {
  CZCdInternalWriter::LockHolder hold(progressLock_);
  return phase_;
}

uint32_t CZCdInternalWriter::estimatedDuration() {
  CZCdInternalWriter::LockHolder hold(progressLock_);
  return estimatedEndTick_ - startTick_;
}

void CZCdInternalWriter::getProgress(WriterProgress& out) {
  CZCdInternalWriter::LockHolder hold(progressLock_);
  const uint32_t tick = now();
  // A phase that takes longer than its estimate is stretched to now, and
  // everything after it moves with it, so the bar never runs ahead of the
  // work.
  if (phase_ < kPhaseCount && isLater(tick, phaseEndTick_) && isLater(tick, phaseStartTick_)) {
    durations_[phase_] = tick - phaseStartTick_;
    placeEnds();
  }
  out.requestKind = requestKind_;
  out.phase = phase_;
  out.startTick = startTick_;
  out.estimatedEndTick = estimatedEndTick_;
  out.phaseStartTick = phaseStartTick_;
  out.phaseEndTick = phaseEndTick_;
}

// --- The writer list -----------------------------------------------------------

namespace {

// The process-wide list. Slots may be empty: a removed writer leaves its
// index free, so the indexes handed out before stay valid. The lock keeps a
// scan on the recorder search thread and the job's additions apart.
class CZCdRecordWriters : public CZCdWriters {
 public:
  CZCdRecordWriters() {}
  ~CZCdRecordWriters();
  CZCdRecordWriters(const CZCdRecordWriters&) = delete;
  CZCdRecordWriters& operator=(const CZCdRecordWriters&) = delete;

  uint32_t getCount() override;
  CZCdWriter* getWriter(uint32_t index) override;
  int32_t addVirtualWriter(uint32_t flags, uint32_t reserved, const wchar_t* path,
                           uint32_t capacity, const wchar_t* displayName) override;
  void removeWriter(uint32_t index) override;

 private:
  CADynArray<CZCdInternalWriter*> writers_;
  CriticalSection lock_;
};

CZCdRecordWriters::~CZCdRecordWriters() {
  for (uint32_t i = 0; i < writers_.getCount(); ++i) {
    CZCdInternalWriter* writer = *writers_.at(i);
    if (writer) writer->destroy();
  }
  writers_.clear();
}

uint32_t CZCdRecordWriters::getCount() {
  CZCdInternalWriter::LockHolder hold(lock_);
  return writers_.getCount();
}

CZCdWriter* CZCdRecordWriters::getWriter(uint32_t index) {
  CZCdInternalWriter::LockHolder hold(lock_);
  if (index >= writers_.getCount()) return nullptr;
  return *writers_.at(index);
}

int32_t CZCdRecordWriters::addVirtualWriter(uint32_t flags, uint32_t reserved, const wchar_t* path,
                                            uint32_t capacity, const wchar_t* displayName) {
  if (!path || !path[0]) return -1;
  CZCdVirtualWriter* writer =
      new (std::nothrow) CZCdVirtualWriter(flags, reserved, path, capacity, displayName);
  if (!writer) return -1;
  // A writer whose path could not be kept, or is too long for an image
  // path, would write nowhere.
  wchar_t probe[kVirtualPathCapacity];
  if (!writer->getImagePath(probe, kVirtualPathCapacity)) {
    writer->destroy();
    return -1;
  }
  CZCdInternalWriter::LockHolder hold(lock_);
  const uint32_t index = writers_.getCount();
  if (index >= 0x7FFFFFFF || !writers_.append(writer)) {
    writer->destroy();
    return -1;
  }
  return int32_t(index);
}

void CZCdRecordWriters::removeWriter(uint32_t index) {
  CZCdInternalWriter::LockHolder hold(lock_);
  if (index >= writers_.getCount()) return;
  CZCdInternalWriter* writer = *writers_.at(index);
  // Recorders belong to the scan that found them.
  if (!writer || !(writer->capabilities & kCapImageFile)) return;
  writer->destroy();
  *writers_.at(index) = nullptr;
  uint32_t count = writers_.getCount();
  while (count > 0 && !*writers_.at(count - 1)) --count;
  writers_.remove(count, writers_.getCount() - count);
}

}  // namespace

CZCdWriters& getCdRecordWriters() {
  static CZCdRecordWriters writers;
  return writers;
}

// --- The medium check ------------------------------------------------------------

bool isWritableDiscMedium(const DiscMediaInfo& info) {
  if (!(info.flags & kMediaPresent) || info.capacity <= kDiscMinimumCapacity) return false;
  const uint32_t blank = kMediaBlank | kMediaAppendable;
  const uint32_t plusRw = kMediaDvdPlusR | kMediaRewritable;
  return (info.flags & blank) == blank || (info.flags & plusRw) == plusRw;
}
