// The process-wide COM set-up that every COM client of the program goes
// through: COM initialised once per thread, and the process security set once.
//
// A thread is initialised with CoInitialize (a single-threaded apartment).
// A thread that its owner had already put in the multithreaded apartment
// answers RPC_E_CHANGED_MODE there; COM is usable on it all the same, so it
// counts as initialised (without a COM reference of ours to give back). No
// thread is ever uninitialised one by one; the thread that built the
// process-wide instance gives its reference back at process exit.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>

#include "base/atomic.h"
#include "base/dynarray.h"

// The COM set-up calls, so that tests can script what the system answers.
struct ComSetupCalls {
  HRESULT(WINAPI* coInitialize)(LPVOID reserved);
  HRESULT(WINAPI* coInitializeSecurity)(PSECURITY_DESCRIPTOR descriptor, LONG serviceCount,
                                        SOLE_AUTHENTICATION_SERVICE* services, void* reserved1,
                                        DWORD authenticationLevel, DWORD impersonationLevel,
                                        void* authenticationList, DWORD capabilities,
                                        void* reserved3);
  void(WINAPI* coUninitialize)();
};

// The table of the real ole32 functions.
const ComSetupCalls& realComSetupCalls();

// How a thread came to have COM.
enum class ComThreadState {
  kFailed,         // COM could not be initialised on the thread
  kInitialized,    // CoInitialize succeeded (S_OK or S_FALSE): a reference of ours
  kMultithreaded,  // the thread was in the multithreaded apartment already
  kDoneBefore      // this instance had made COM usable on the thread before
};

// COM initialised per thread and the process security, over a table of
// calls. The program uses one instance (getComInitializer); tests build their
// own over scripted calls. The calls table must outlive the instance.
class ComInitializer {
 public:
  // Initialises COM on the calling thread and, when that works, sets the
  // process security: authentication level packet privacy (6),
  // impersonation level identify (2), no capabilities. Security already set
  // by the process (RPC_E_TOO_LATE) counts as set.
  explicit ComInitializer(const ComSetupCalls& calls = realComSetupCalls());
  // Gives back the COM reference of the building thread when it holds one
  // and the destructor runs on that thread (another thread has no reference
  // of ours to give back).
  ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

  // Makes COM usable on the calling thread: true when this instance has
  // initialised it before, or CoInitialize now succeeds, or the thread is in
  // the multithreaded apartment already. A thread whose CoInitialize failed
  // otherwise is tried again on its next call. When the security has not
  // been tried yet (the building thread could not have COM), it is tried on
  // the first thread that can. Safe to call from several threads at once.
  bool initThread();

  // The process security is set (by this instance, or by the process before).
  // A CoInitializeSecurity failure other than RPC_E_TOO_LATE is final.
  bool securityOk() const { return securityOk_; }
  // The building thread's CoInitialize took a reference of ours.
  bool initialized() const { return initialized_; }
  // How many threads this instance has made COM usable on.
  unsigned threadCount() const;

 private:
  ComThreadState initCallingThread();
  // Sets the process security unless that was tried before; threadsLock_ held.
  void trySecurityLocked();

  const ComSetupCalls& calls_;
  // Thread ids, for the record; whether the calling thread is done is read
  // from its own slot, since Windows reuses the ids of ended threads.
  CADynArray<uint32_t> threads_;
  mutable SpinLock threadsLock_;
  DWORD slot_;
  DWORD builderThread_;
  bool securityTried_;
  bool securityOk_;
  bool initialized_;
};

// The process-wide instance, built on first use by whatever thread asks
// first (without the set-up lock).
ComInitializer& getComInitializer();

// Makes COM usable on the calling thread with the process security set; true
// when it is. The set-up and the per-thread initialisation are serialised by
// one process-wide lock. The second form works on a given instance.
bool ensureComInitialized();
bool ensureComInitialized(ComInitializer& initializer);
