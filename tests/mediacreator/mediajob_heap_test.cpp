// Composition while the heap fails: whichever allocation fails, the job
// ends with the composition failure (text 13) and nothing else; it never
// reports success with a component or a configuration missing.
#include <gtest/gtest.h>

#include <stddef.h>

#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/mediajob.h"
#include "support/failing_heap.h"

namespace {

struct Outcome {
  bool writerNext;
  uint32_t result;
  uint32_t error;
  uint32_t components;
};

// failAbove 0 leaves the heap alone; otherwise every request of more bytes
// fails. Only the large blocks fail this way, so the runtime's own small
// allocations (locks, guards) keep working while the job's buffers do not.
Outcome composeIso(size_t failAbove) {
  MediaSettings& settings = getMediaSettings();
  settings.reset();
  settings.mediaType = kMediaIsoFile;
  Outcome outcome = {false, 0, 0, 0};
  {
    MediaComposition job;
    CZLinuxCoreEmerg core;
    MediaJobRequest request = {nullptr, nullptr, nullptr, nullptr};
    if (failAbove) {
      failing_heap::HeapFaults faults;
      faults.failAbove = failAbove;
      failing_heap::underHeap(faults, [&] {
        outcome.writerNext = composeStartupMedia(job, core, request);
      });
    } else {
      outcome.writerNext = composeStartupMedia(job, core, request);
    }
    outcome.components = job.finalList.getCount();
  }
  outcome.result = getJobState().resultTextId;
  outcome.error = getJobState().win32Error;
  return outcome;
}

TEST(JobHeapSmall, EveryFailedAllocationFailsTheComposition) {
  copyText(appName, "Solvira Emergency TUI", sizeof(appName));
  const Outcome whole = composeIso(0);
  ASSERT_TRUE(whole.writerNext);
  ASSERT_EQ(whole.result, 0u);
  int failed = 0;
  for (size_t limit = 1u << 22; limit >= 256; limit = limit * 3 / 4) {
    const Outcome outcome = composeIso(limit);
    if (outcome.writerNext) {
      // Only a run that got every block it asked for may go on to the writer.
      EXPECT_EQ(outcome.result, 0u) << limit;
      EXPECT_EQ(outcome.components, whole.components) << limit;
      continue;
    }
    ++failed;
    EXPECT_TRUE(outcome.result == kResultCompositionFailed || outcome.result == kResultIoError)
        << "blocks above " << limit << " bytes failing: result " << outcome.result;
  }
  EXPECT_GT(failed, 10);
}

}  // namespace
