// The thread that runs a media-creation job, the progress-poll thread that
// watches a running write, and the write of a component list through a
// components writer.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "mediacreator/componentswriter.h"

// Runs one job: 1 at once when a job already runs (the JobState event is
// signalled), else 0 after the job, whose outcome is in JobState. Progress
// 0 goes out before the job and 255 after it. The progress page starts it
// as a thread; the windowless modes call it on the main thread.
uint32_t mediaJobThread(HWND owner);

// What the job thread shares with the progress-poll thread during a write.
struct PollRecord {
  CComponentsWriter* writer;
  volatile bool running;
  int32_t status;  // -1 until the write returns
};

// Every 250 ms while record->running: passes a cancel request on to the
// writer and sends the writer's progress (0-255) when its estimate has an
// end after its start. 0 at once for a null record.
DWORD WINAPI progressPollThread(void* record);

// The progress value (0-255) of now within [start, end); nothing to send
// (false) unless end > start. Products in 64 bits; now past the end gives 255.
bool progressValue(uint32_t start, uint32_t end, uint32_t now, uint32_t& value);

// Writes with writer on this thread while a poll thread watches, then
// destroys the writer. The writer's status, or -1 without a writer.
int32_t runComponentWrite(CComponentsWriter* writer);
