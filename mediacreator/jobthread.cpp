#include "mediacreator/jobthread.h"

#include "base/atomic.h"
#include "base/portable.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"

namespace {

const uint32_t kPollIntervalMs = 250;

// 1 while a job runs. Claimed with one compare-exchange: two starts that
// both found the event clear before either set it would run two jobs at
// once over the same settings and state.
int32_t jobClaimed = 0;

}  // namespace

uint32_t mediaJobThread(HWND owner) {
  JobState& state = getJobState();
  if (compareExchange(&jobClaimed, 1, 0) != 0) return 1;
  // The event also tells the pages that a job runs; one set by another
  // hand counts as a running job too.
  if (WaitForSingleObject(state.event, 0) == WAIT_OBJECT_0) {
    atomicExchange(&jobClaimed, 0);
    return 1;
  }
  SetEvent(state.event);
  state.win32Error = 0;
  state.resultTextId = kResultSuccess;
  notifyProgress(0);
  createStartupMedia(owner, nullptr, nullptr, nullptr);
  ResetEvent(state.event);
  atomicExchange(&jobClaimed, 0);
  notifyProgress(255);
  return 0;
}

bool progressValue(uint32_t start, uint32_t end, uint32_t now, uint32_t& value) {
  if (end <= start) return false;
  // Ticks wrap after 49 days; a "now" before the start is the beginning.
  uint64_t done = now >= start ? uint64_t(now - start) : 0;
  uint64_t span = uint64_t(end - start);
  uint64_t scaled = done * 255 / span;
  // A write that overran its estimate stays at the end instead of wrapping
  // around to a small value when only the low byte is sent.
  value = scaled > 255 ? 255u : uint32_t(scaled);
  return true;
}

DWORD WINAPI progressPollThread(void* parameter) {
  PollRecord* record = static_cast<PollRecord*>(parameter);
  if (!record) return 0;
  JobState& state = getJobState();
  while (record->running) {
    if (state.cancelRequest) record->writer->cancel();
    sleepMs(kPollIntervalMs);
    ComponentsProgress progress = {0, 0, 0};
    record->writer->getProgress(progress);
    uint32_t value = 0;
    if (progressValue(progress.startTick, progress.estimatedEndTick, progress.currentTick, value)) {
      notifyProgress(value);
    }
  }
  return 0;
}

int32_t runComponentWrite(CComponentsWriter* writer) {
  if (!writer) return -1;
  PollRecord record = {writer, true, -1};
  HANDLE poller = CreateThread(nullptr, 0, &progressPollThread, &record, 0, nullptr);
  uint32_t status = 0;
  writer->write(status);
  record.status = int32_t(status);
  if (poller) {
    record.running = false;
    WaitForSingleObject(poller, INFINITE);
    CloseHandle(poller);
  }
  writer->destroy();
  return record.status;
}
