// Thin wrappers over Windows threads, semaphores, events, a condition-style
// wait and a set of up to 32 events, and the hook that runs at the start of
// every thread made by Thread.
//
// Every wait reports through one result code (WaitResult). None of the
// objects may be copied; each closes what it holds when destroyed.
#pragma once

#include <windows.h>

#include <cstdint>

// 0 signalled, 1 timed out, 3 failed.
enum WaitResult : int {
  kWaitSignalled = 0,
  kWaitTimedOut = 1,
  kWaitFailed = 3,
};

// Maps a system wait result: WAIT_OBJECT_0 gives signalled, WAIT_TIMEOUT
// timed out, anything else (abandoned, WAIT_FAILED, other objects) failed.
int waitResultCode(DWORD systemResult);

// Runs on each thread made by Thread::start, before its routine.
using ThreadStartHook = void (*)();

// Stores the hook (null removes it). A plain process-wide word: set it before
// threads are started, not while they start.
void setThreadStartHook(ThreadStartHook hook);
ThreadStartHook threadStartHook();

// The routine a Thread runs; its result is the thread's exit code.
using ThreadRoutine = unsigned(__stdcall*)(void* argument);

// The start routine handed to the runtime: frees the heap record made by
// Thread::start, runs the start hook when set, then the routine.
unsigned __stdcall threadTrampoline(void* record);

// Gives up the rest of the time slice; true.
bool yieldThread();

// Ends the calling thread with exitCode through the runtime, which frees its
// per-thread data.
[[noreturn]] void exitCurrentThread(unsigned exitCode);

// The value priority() and setPriority() give when the system cannot tell.
inline constexpr int kThreadPriorityUnknown = int(0x80000001u);

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Describes the calling thread: its id, and the current-thread
  // pseudo-handle when withHandle is set (else no handle). A handle held
  // before is closed.
  void attachCurrent(bool withHandle);
  // Starts routine(argument) on a new thread with stackSize bytes of stack
  // (0: the program's default). False when a thread is already held, the
  // record cannot be allocated or the runtime refuses; nothing is held then.
  bool start(ThreadRoutine routine, void* argument, unsigned stackSize);
  // Holds a duplicate of other's handle (same access) and its id. False when
  // other holds no handle or the duplication fails.
  bool duplicateFrom(const Thread& other);
  // Closes the handle (a pseudo-handle is only forgotten) and clears the id.
  void close();

  bool valid() const { return handle_ != nullptr; }
  bool sameThread(const Thread& other) const { return id_ == other.id_; }
  uint32_t id() const { return id_; }
  HANDLE handle() const { return handle_; }

  // GetExitCodeThread; 0 when it fails (STILL_ACTIVE while running).
  uint32_t exitCode() const;
  // Waits for the thread to end without time limit; true unless the wait
  // failed.
  bool join() const;
  // Ends the thread with exitCode. Where ntdll offers RtlFreeUserThreadStack
  // the thread is suspended and its stack freed first, since older systems
  // keep a terminated thread's stack. False when TerminateThread fails.
  bool terminate(uint32_t exitCode);
  // The priority, or kThreadPriorityUnknown.
  int priority() const;
  // Sets the priority and returns the value read back.
  int setPriority(int priority);
  // Waits for the thread to end and dispatches this thread's posted and input
  // messages meanwhile. kWaitSignalled or kWaitFailed.
  int waitWithMessagePump() const;

 private:
  HANDLE handle_ = nullptr;
  uint32_t id_ = 0;
  bool pseudoHandle_ = false;
};

// Semaphores are made with the maximum count 0x7FFFFFF.
inline constexpr LONG kSemaphoreMaximum = 0x7FFFFFF;

class Semaphore {
 public:
  Semaphore() = default;
  ~Semaphore() { close(); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // An unnamed semaphore; a held one is closed first. False on failure.
  bool create(LONG initialCount);
  void close();
  bool valid() const { return handle_ != nullptr; }
  // False without a handle or when the count would pass the maximum.
  bool release(LONG count);
  int wait(DWORD milliseconds);

 private:
  HANDLE handle_ = nullptr;
};

class Event {
 public:
  Event() = default;
  ~Event() { close(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // An unnamed event; a held one is closed first. False on failure.
  bool create(bool manualReset, bool initiallySet);
  void close();
  bool valid() const { return handle_ != nullptr; }
  // Each false without a handle.
  bool set();
  bool reset();
  bool pulse();
  int wait(DWORD milliseconds);
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A wait for a notification under a critical section the caller owns. Each
// waiter waits on an auto-reset event of its own node, so notify(false)
// wakes the longest waiter. Lock order: the caller's section before the
// lists' section.
class ConditionWait {
 public:
  ConditionWait();
  ~ConditionWait();
  ConditionWait(const ConditionWait&) = delete;
  ConditionWait& operator=(const ConditionWait&) = delete;

  // The section a waiter gives up while it waits.
  CRITICAL_SECTION* userSection() { return &user_; }

  // Called with the user's section held: gives it up, waits at most
  // milliseconds for a notification and takes it back before returning. A
  // notification that arrives after the time-out but before the waiter has
  // left the waiting list counts as the wake-up (kWaitSignalled); it is
  // never left behind for a later waiter. kWaitFailed when no node can be
  // made.
  int wait(DWORD milliseconds);
  // Wakes the longest waiter not yet notified, or every waiter when all is
  // set. Without waiters nothing happens.
  void notify(bool all);

  // Waiters on the list and nodes kept for reuse, for tests.
  size_t waitingCount();
  size_t freeCount();

 private:
  struct Node {
    Node* previous;
    Node* next;
    HANDLE event;
    bool notified;
  };

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  CRITICAL_SECTION lists_;
  CRITICAL_SECTION user_;
};

// Up to 32 events, selected by bit masks.
class EventSet {
 public:
  static constexpr uint32_t kMaxEvents = 32;

  // Makes count events (at most 32): manual-reset or auto-reset, event i
  // initially set when bit i of initialBits is set. Fewer are made when the
  // storage or an event cannot be made; count() tells.
  EventSet(uint32_t count, bool manualReset, uint32_t initialBits);
  ~EventSet() { destroy(); }
  EventSet(const EventSet&) = delete;
  EventSet& operator=(const EventSet&) = delete;

  uint32_t count() const { return count_; }
  // Each false for an index at or beyond count() or without a handle.
  bool set(uint32_t index);
  bool reset(uint32_t index);
  bool pulse(uint32_t index);
  // Waits for the events whose bits are set in mask (those at or beyond
  // count() are ignored), in index order: for any one, or for all when
  // waitAll is set. On success *index is the signalled event's index (the
  // first selected one when waiting for all) and the result kWaitSignalled.
  // kWaitFailed when mask selects nothing. index may be null.
  int wait(uint32_t mask, bool waitAll, DWORD milliseconds, uint32_t* index);
  // Closes the events and frees the storage; count() becomes 0.
  void destroy();

 private:
  struct Storage {
    bool manualReset;
    HANDLE events[kMaxEvents];
  };
  HANDLE eventAt(uint32_t index) const;

  uint32_t count_ = 0;
  Storage* storage_ = nullptr;
};
