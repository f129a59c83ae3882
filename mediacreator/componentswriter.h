// The interface of every writer that puts a job's component list on a
// medium. The job thread calls write; the progress-poll thread calls
// getProgress and cancel while write runs, so implementations guard what
// those two read.
#pragma once

#include <stdint.h>

// Time-based progress (GetTickCount milliseconds); all 0 when nothing runs.
// The fraction done is (now - start) / (end - start).
struct ComponentsProgress {
  uint32_t startTick;
  uint32_t estimatedEndTick;
  uint32_t currentTick;
};

class CComponentsWriter {
 public:
  // Deletes the writer.
  virtual void destroy() = 0;
  // Writes the whole list; blocks until done. status 0 is success; any
  // other value is a failure of the writer's own kind.
  virtual void write(uint32_t& status) = 0;
  virtual void getProgress(ComponentsProgress& out) = 0;
  // True when a running write can be cancelled.
  virtual bool canCancel() = 0;
  // Asks a running write to stop.
  virtual void cancel() = 0;

 protected:
  ~CComponentsWriter() {}
};
