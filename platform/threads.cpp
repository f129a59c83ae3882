/*
 * Wraps Win32 threads, semaphores and events in owning objects, and builds a condition variable
 * and a set of up to kMaxEvents events on top. Thread::start hands a heap record to
 * threadTrampoline, which frees it, runs the start hook and then the routine. ConditionWait gives
 * each waiter an event of its own and keeps the nodes in a waiting list and a free list, both
 * guarded by lists_, while user_ is the lock that callers hold around wait. Most waits report one
 * of three codes: signalled, timed out or failed.
 */
#include "platform/threads.h"

#include <process.h>

#include "base/allocation.h"
#include "platform/critsect.h"
#include "platform/dllapi.h"

namespace {

// The hook is read when a new thread begins to run, not when start is called.
ThreadStartHook g_startHook = nullptr;

// What the trampoline needs on the new thread.
struct StartRecord {
  ThreadRoutine routine;
  void* argument;
};

// ntdll RtlFreeUserThreadStack (process, thread); absent on most releases
// after XP and under Wine.
class CWNTThreadStackApi : public CADllApi {
 public:
  CWNTThreadStackApi() : CADllApi("ntdll.dll") {
    ok = bindInOrder(entry(RtlFreeUserThreadStack, "RtlFreeUserThreadStack"));
  }
  VOID(NTAPI* RtlFreeUserThreadStack)(HANDLE, HANDLE) = nullptr;
};

// The static is built on the first call, so ntdll is searched only once a thread is to be
// terminated.
const CWNTThreadStackApi& threadStackApi() {
  static const CWNTThreadStackApi api;
  return api;
}

// Input, posted messages, timers, paint and hot keys. Messages sent from
// other threads do not wake the pump; they are delivered when it next peeks.
constexpr DWORD kPumpWakeMask = 0xBF;

}  // namespace

// Every other result, such as WAIT_ABANDONED or WAIT_FAILED, counts as a failure.
int waitResultCode(DWORD systemResult) {
  if (systemResult == WAIT_OBJECT_0) return kWaitSignalled;
  if (systemResult == WAIT_TIMEOUT) return kWaitTimedOut;
  return kWaitFailed;
}

void setThreadStartHook(ThreadStartHook hook) { g_startHook = hook; }

ThreadStartHook threadStartHook() { return g_startHook; }

unsigned __stdcall threadTrampoline(void* record) {
  // Once the thread runs, the record is its own. It is copied and freed first because the routine
  // may leave through exitCurrentThread and never come back here.
  StartRecord start = *static_cast<StartRecord*>(record);
  memFree(record);
  if (ThreadStartHook hook = g_startHook) hook();
  return start.routine(start.argument);
}

bool yieldThread() {
  Sleep(0);
  return true;
}

void exitCurrentThread(unsigned exitCode) {
  // Unlike _endthread, this leaves the thread handle open, so the Thread object that started it
  // still has to close it.
  _endthreadex(exitCode);
  // _endthreadex does not return; this only tells the compiler so.
  ExitThread(exitCode);
}

// ---------------------------------------------------------------------------
// Thread

Thread::~Thread() { close(); }

void Thread::attachCurrent(bool withHandle) {
  close();
  if (withHandle) {
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Other threads
    // therefore cannot use this object's handle; duplicateFrom, called on the attached thread
    // itself, turns it into a real one.
    handle_ = GetCurrentThread();
    pseudoHandle_ = true;
  }
  id_ = GetCurrentThreadId();
}

bool Thread::start(ThreadRoutine routine, void* argument, unsigned stackSize) {
  // An object that still holds a handle is refused, even when its thread has ended; close() makes
  // it usable again.
  if (handle_ != nullptr || routine == nullptr) return false;
  auto* record = static_cast<StartRecord*>(memAlloc(sizeof(StartRecord)));
  if (record == nullptr) return false;
  record->routine = routine;
  record->argument = argument;
  unsigned id = 0;
  uintptr_t made = _beginthreadex(nullptr, stackSize, threadTrampoline, record, 0, &id);
  if (made == 0) {
    // The thread never ran, so the record is still ours.
    memFree(record);
    return false;
  }
  handle_ = reinterpret_cast<HANDLE>(made);
  pseudoHandle_ = false;
  id_ = id;
  return true;
}

bool Thread::duplicateFrom(const Thread& other) {
  // Duplicating from itself is refused because close() below would destroy the source. If the
  // duplication fails later, this object stays empty, its former handle already gone.
  if (this == &other || other.handle_ == nullptr) return false;
  close();
  HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, other.handle_, process, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  handle_ = copy;
  pseudoHandle_ = false;
  id_ = other.id_;
  return true;
}

// Closing gives up the handle only; a running thread goes on.
void Thread::close() {
  if (handle_ != nullptr && !pseudoHandle_) CloseHandle(handle_);
  handle_ = nullptr;
  pseudoHandle_ = false;
  id_ = 0;
}

// A thread that still runs yields 259 (STILL_ACTIVE), and 0 can mean a failed query as well as a
// real exit code.
uint32_t Thread::exitCode() const {
  DWORD code = 0;
  if (handle_ == nullptr || !GetExitCodeThread(handle_, &code)) return 0;
  return code;
}

bool Thread::join() const {
  if (handle_ == nullptr) return false;
  // A thread must not join itself, as this wait has no time limit.
  return WaitForSingleObject(handle_, INFINITE) != WAIT_FAILED;
}

bool Thread::terminate(uint32_t exitCode) {
  if (handle_ == nullptr) return false;
  const CWNTThreadStackApi& api = threadStackApi();
  if (api.isOk()) {
    // Suspended first: its stack must not be in use when it goes.
    SuspendThread(handle_);
    api.RtlFreeUserThreadStack(GetCurrentProcess(), handle_);
  }
  return TerminateThread(handle_, exitCode) != FALSE;
}

int Thread::priority() const {
  int value = handle_ != nullptr ? GetThreadPriority(handle_) : THREAD_PRIORITY_ERROR_RETURN;
  return value == THREAD_PRIORITY_ERROR_RETURN ? kThreadPriorityUnknown : value;
}

int Thread::setPriority(int priority) {
  if (handle_ != nullptr) SetThreadPriority(handle_, priority);
  // Reading the priority back shows the caller what is in force, also when the change was refused.
  return this->priority();
}

int Thread::waitWithMessagePump() const {
  if (handle_ == nullptr) return kWaitFailed;
  HANDLE handle = handle_;
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, kPumpWakeMask);
    if (result == WAIT_OBJECT_0) return kWaitSignalled;
    // With one handle, WAIT_OBJECT_0 + 1 means that messages have arrived.
    if (result != WAIT_OBJECT_0 + 1) return kWaitFailed;
    MSG message;
    // The queue is emptied before the next wait, because messages that a peek has already seen do
    // not wake MsgWaitForMultipleObjects again.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// ---------------------------------------------------------------------------
// Semaphore and Event

bool Semaphore::create(LONG initialCount) {
  close();
  handle_ = CreateSemaphoreW(nullptr, initialCount, kSemaphoreMaximum, nullptr);
  return handle_ != nullptr;
}

void Semaphore::close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

bool Semaphore::release(LONG count) {
  // A release that would exceed the maximum fails and leaves the count unchanged.
  return handle_ != nullptr && ReleaseSemaphore(handle_, count, nullptr) != FALSE;
}

int Semaphore::wait(DWORD milliseconds) {
  if (handle_ == nullptr) return kWaitFailed;
  return waitResultCode(WaitForSingleObject(handle_, milliseconds));
}

bool Event::create(bool manualReset, bool initiallySet) {
  close();
  handle_ = CreateEventW(nullptr, manualReset, initiallySet, nullptr);
  return handle_ != nullptr;
}

void Event::close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

bool Event::set() { return handle_ != nullptr && SetEvent(handle_) != FALSE; }
bool Event::reset() { return handle_ != nullptr && ResetEvent(handle_) != FALSE; }
// A pulse frees only threads that wait at that moment; with none waiting it is lost.
bool Event::pulse() { return handle_ != nullptr && PulseEvent(handle_) != FALSE; }

int Event::wait(DWORD milliseconds) {
  if (handle_ == nullptr) return kWaitFailed;
  return waitResultCode(WaitForSingleObject(handle_, milliseconds));
}

// ---------------------------------------------------------------------------
// ConditionWait

ConditionWait::ConditionWait() {
  initCriticalSection(&lists_, kDefaultSpinCount);
  initCriticalSection(&user_, kDefaultSpinCount);
}

// No thread may be inside wait any more, since its node, event and both locks go away here.
ConditionWait::~ConditionWait() {
  for (Node* lists[] = {head_, free_}; Node * node : lists) {
    while (node != nullptr) {
      Node* next = node->next;
      CloseHandle(node->event);
      memFree(node);
      node = next;
    }
  }
  DeleteCriticalSection(&lists_);
  DeleteCriticalSection(&user_);
}

// The caller must hold user_, and exactly once: the single leave below would not free a lock
// entered twice. The node is queued before user_ is released, so a notify that follows a change
// made under user_ cannot miss this waiter. The event is auto-reset and keeps its signal, so a
// notify that comes before the actual wait still counts. When no node or event can be made, the
// call fails with user_ still held.
int ConditionWait::wait(DWORD milliseconds) {
  EnterCriticalSection(&lists_);
  Node* node = free_;
  if (node != nullptr) {
    free_ = node->next;
  } else {
    node = static_cast<Node*>(memAlloc(sizeof(Node)));
    HANDLE event = node != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (event == nullptr) {
      memFree(node);
      LeaveCriticalSection(&lists_);
      return kWaitFailed;
    }
    node->event = event;
  }
  node->notified = false;
  node->next = nullptr;
  node->previous = tail_;
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  LeaveCriticalSection(&lists_);

  LeaveCriticalSection(&user_);
  int result = waitResultCode(WaitForSingleObject(node->event, milliseconds));
  // user_ is taken before lists_, the same order as on entry, so that two threads cannot block
  // each other.
  EnterCriticalSection(&user_);

  EnterCriticalSection(&lists_);
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    head_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    tail_ = node->previous;
  }
  if (node->notified && result != kWaitSignalled) {
    // Notified between the time-out and this point: the notifier counted
    // this waiter as woken, so the wait reports the wake-up, and the event
    // it set is consumed here, where no notify can reach the node any more,
    // instead of waking whoever takes the node next.
    ResetEvent(node->event);
    result = kWaitSignalled;
  }
  node->previous = nullptr;
  node->next = free_;
  free_ = node;
  LeaveCriticalSection(&lists_);
  return result;
}

void ConditionWait::notify(bool all) {
  EnterCriticalSection(&lists_);
  for (Node* node = head_; node != nullptr; node = node->next) {
    // A woken waiter stays listed until it runs again, so it is skipped: with A, B and C waiting,
    // two calls for one waiter wake A and then B.
    if (node->notified) continue;
    node->notified = true;
    SetEvent(node->event);
    if (!all) break;
  }
  LeaveCriticalSection(&lists_);
}

// Waiters already notified but not yet unlinked are counted too.
size_t ConditionWait::waitingCount() {
  EnterCriticalSection(&lists_);
  size_t count = 0;
  for (Node* node = head_; node != nullptr; node = node->next) ++count;
  LeaveCriticalSection(&lists_);
  return count;
}

size_t ConditionWait::freeCount() {
  EnterCriticalSection(&lists_);
  size_t count = 0;
  for (Node* node = free_; node != nullptr; node = node->next) ++count;
  LeaveCriticalSection(&lists_);
  return count;
}

// ---------------------------------------------------------------------------
// EventSet

EventSet::EventSet(uint32_t count, bool manualReset, uint32_t initialBits) {
  if (count > kMaxEvents) count = kMaxEvents;
  storage_ = static_cast<Storage*>(memAllocZeroed(sizeof(Storage)));
  if (storage_ == nullptr) return;
  storage_->manualReset = manualReset;
  // Bit i sets the initial state of event i: initialBits 5 starts events 0 and 2 signalled. The
  // first failure ends the loop, so count_ can be lower than requested, but the events below it
  // all exist.
  for (uint32_t i = count_; i < count; ++i) {
    HANDLE event =
        CreateEventW(nullptr, manualReset, ((initialBits >> i) & 1u) != 0, nullptr);
    if (event == nullptr) break;
    storage_->events[i] = event;
    count_ = i + 1;
  }
}

HANDLE EventSet::eventAt(uint32_t index) const {
  if (storage_ == nullptr || index >= count_) return nullptr;
  return storage_->events[index];
}

bool EventSet::set(uint32_t index) {
  HANDLE event = eventAt(index);
  return event != nullptr && SetEvent(event) != FALSE;
}

bool EventSet::reset(uint32_t index) {
  HANDLE event = eventAt(index);
  return event != nullptr && ResetEvent(event) != FALSE;
}

bool EventSet::pulse(uint32_t index) {
  HANDLE event = eventAt(index);
  return event != nullptr && PulseEvent(event) != FALSE;
}

int EventSet::wait(uint32_t mask, bool waitAll, DWORD milliseconds, uint32_t* index) {
  HANDLE handles[kMaxEvents];
  uint32_t indexes[kMaxEvents];
  DWORD selected = 0;
  // The chosen events are packed together and indexes remembers their places. Mask 10 selects
  // events 1 and 3; a result of WAIT_OBJECT_0 + 1 then reports index 3. Bits from count_ upwards
  // are ignored, and a mask that selects nothing fails at once.
  for (uint32_t i = 0; i < count_; ++i) {
    if (((mask >> i) & 1u) == 0 || storage_->events[i] == nullptr) continue;
    handles[selected] = storage_->events[i];
    indexes[selected] = i;
    ++selected;
  }
  if (selected == 0) return kWaitFailed;
  DWORD result = WaitForMultipleObjects(selected, handles, waitAll, milliseconds);
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + selected) {
    // With waitAll no single event ended the wait, so the lowest selected index is reported.
    if (index != nullptr) *index = waitAll ? indexes[0] : indexes[result - WAIT_OBJECT_0];
    return kWaitSignalled;
  }
  return result == WAIT_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

void EventSet::destroy() {
  if (storage_ != nullptr) {
    for (uint32_t i = 0; i < count_; ++i) {
      if (storage_->events[i] != nullptr) CloseHandle(storage_->events[i]);
    }
    memFree(storage_);
  }
  // With the fields cleared, a second destroy does nothing and eventAt returns null.
  storage_ = nullptr;
  count_ = 0;
}
