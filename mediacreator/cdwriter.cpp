#include "mediacreator/cdwriter.h"

#include <windows.h>

#include <new>

#include "base/text.h"
#include "mediacreator/opticaldrives.h"
#include "mediacreator/recordwriter.h"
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

void CZCdInternalWriter::updatePhasesFromOutput(const TextPieceList<char>& lines,
                                                uint32_t imageSectors) {
  uint32_t kind;
  {
    CZCdInternalWriter::LockHolder hold(progressLock_);
    kind = requestKind_;
  }
  TextPieceList<char> captures;
  auto matches = [&captures](const TextPieceA& line, const char* pattern) {
    return matchPatternFresh(captures, line, TextPieceA{pattern, -1});
  };
  for (uint32_t i = 0; i < lines.getCount(); ++i) {
    const TextPieceA& line = *lines.at(i);
    if (kind == kRequestDvd) {
      if (matches(line, "Formatting") && currentPhase() < kPhaseFormat) enterPhase(kPhaseFormat);
      if (matches(line, "\x01" "writing lead-out") && currentPhase() <= kPhaseData) {
        enterPhase(kPhaseFinish);
      }
      continue;
    }
    if (kind != kRequestCd) continue;
    if (matches(line, "Formatting media") && currentPhase() < kPhaseFormat) {
      enterPhase(kPhaseFormat);
    }
    if (matches(line, "Starting to write CD/DVD/BD at speed \x13") ||
        matches(line, "Starting to write CD/DVD at speed \x13")) {
      uint64_t speed = 0;
      const TextPieceA& digits = *captures.at(0);
      for (int32_t d = 0; d < digits.size() && speed < 0xFFFFFFFF; ++d) {
        speed = speed * 10 + uint32_t(digits.text[d] - '0');
      }
      if (speed) {
        // The speed is in multiples of the CD base speed, 150 KB/s. The
        // same line is read again with every new output; only a new value
        // changes the estimate.
        const uint32_t ms = computeWriteTime(imageSectors, speed * 150);
        bool same;
        {
          CZCdInternalWriter::LockHolder hold(progressLock_);
          same = durations_[kPhaseData] == ms;
        }
        if (!same) setPhaseDuration(kPhaseData, ms);
      }
    }
    if (matches(line, "Fixating...") && currentPhase() < kPhaseFinish) enterPhase(kPhaseFinish);
  }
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
  uint32_t scan(const wchar_t* folder) override;
  int32_t addVirtualWriter(uint32_t flags, uint32_t reserved, const wchar_t* path,
                           uint32_t capacity, const wchar_t* displayName) override;
  void removeWriter(uint32_t index) override;

 private:
  // Drops empty slots at the end; the caller holds the lock.
  void dropEmptyTail();

  // The recorder program's folder, borrowed by the recorders of the last
  // scan.
  wchar_t toolFolder_[512] = {};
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

void CZCdRecordWriters::dropEmptyTail() {
  uint32_t count = writers_.getCount();
  while (count > 0 && !*writers_.at(count - 1)) --count;
  writers_.remove(count, writers_.getCount() - count);
}

uint32_t CZCdRecordWriters::scan(const wchar_t* folder) {
  {
    CZCdInternalWriter::LockHolder hold(lock_);
    for (uint32_t i = 0; i < writers_.getCount(); ++i) {
      CZCdInternalWriter* writer = *writers_.at(i);
      if (writer && !(writer->capabilities & kCapImageFile)) {
        writer->destroy();
        *writers_.at(i) = nullptr;
      }
    }
    dropEmptyTail();
    // A folder cut to fit would name some other folder.
    const size_t length = folder ? textLength(folder) : 0;
    if (length >= sizeof toolFolder_ / sizeof toolFolder_[0]) {
      toolFolder_[0] = 0;
    } else {
      copyText(toolFolder_, folder ? folder : L"", sizeof toolFolder_ / sizeof toolFolder_[0]);
    }
    for (size_t end = textLength(toolFolder_);
         end > 0 && (toolFolder_[end - 1] == L'\\' || toolFolder_[end - 1] == L'/'); --end) {
      toolFolder_[end - 1] = 0;
    }
  }
  if (!toolFolder_[0]) return 0;

  // The tools run outside the list's lock: the list stays readable while
  // they take their time.
  wchar_t commandLine[kRecorderCommandUnits];
  CADynArray<char> output;
  if (!formatScanCommand(commandLine, toolFolder_) ||
      !runRecorderCommand(commandLine, output, kRecorderSilenceLimitMs, nullptr)) {
    return 0;
  }
  TextPieceList<char> lines;
  CADynArray<RecorderAddress> addresses;
  if (!splitLines(lines, TextPieceA{output.getData(), int32_t(output.getCount())}) ||
      !readScanLines(lines, addresses)) {
    return 0;
  }
  CADynArray<CZCdRecordWriter*> found;
  for (uint32_t i = 0; i < addresses.getCount(); ++i) {
    const RecorderAddress& address = *addresses.at(i);
    CZCdRecordWriter* writer = new (std::nothrow)
        CZCdRecordWriter(toolFolder_, address.bus, address.target, address.lun);
    if (!writer) continue;
    // A drive that writes nothing is no recorder.
    if (writer->capabilities == 0 || !found.append(writer)) writer->destroy();
  }

  // The system's names of its optical drives give the recorders their
  // letters; each drive letter goes to one recorder only.
  CADynArray<OpticalDriveRecord> drives;
  if (found.getCount() && enumerateOpticalDrives(drives)) {
    for (uint32_t i = 0; i < found.getCount(); ++i) {
      CZCdRecordWriter* writer = *found.at(i);
      if (writer->deviceName[0]) continue;
      for (uint32_t d = 0; d < drives.getCount(); ++d) {
        OpticalDriveRecord& drive = *drives.at(d);
        if (!drive.driveLetter ||
            !recorderNamesMatch(writer->vendor, writer->product, writer->revision, drive)) {
          continue;
        }
        writer->deviceName[0] = wchar_t(toUpperChar(drive.driveLetter));
        writer->deviceName[1] = L':';
        writer->deviceName[2] = L'\\';
        writer->deviceName[3] = 0;
        drive.driveLetter = 0;
        writer->detectTools();
        break;
      }
    }
  }

  CZCdInternalWriter::LockHolder hold(lock_);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < found.getCount(); ++i) {
    CZCdRecordWriter* writer = *found.at(i);
    if (writers_.getCount() >= 0x7FFFFFFF || !writers_.append(writer)) {
      writer->destroy();
      continue;
    }
    ++listed;
  }
  return listed;
}

void CZCdRecordWriters::removeWriter(uint32_t index) {
  CZCdInternalWriter::LockHolder hold(lock_);
  if (index >= writers_.getCount()) return;
  CZCdInternalWriter* writer = *writers_.at(index);
  // Recorders belong to the scan that found them.
  if (!writer || !(writer->capabilities & kCapImageFile)) return;
  writer->destroy();
  *writers_.at(index) = nullptr;
  dropEmptyTail();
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
