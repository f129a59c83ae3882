/*
 * Gives each calling thread COM once and sets the process's COM security once, reaching COM
 * through a replaceable table of calls. A thread is first looked up in a TLS slot, or in a list of
 * thread ids when no slot could be had, and only an unknown thread calls CoInitialize. Security is
 * attempted after a thread has COM, and its one result is kept for all later callers.
 */
#include "platform/cominit.h"

namespace {

HRESULT WINAPI realCoInitialize(LPVOID reserved) { return CoInitialize(reserved); }

HRESULT WINAPI realCoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG serviceCount,
                                        SOLE_AUTHENTICATION_SERVICE* services,
                                        void* reserved1, DWORD authenticationLevel,
                                        DWORD impersonationLevel, void* authenticationList,
                                        DWORD capabilities, void* reserved3) {
  return CoInitializeSecurity(descriptor, serviceCount, services, reserved1,
                              authenticationLevel, impersonationLevel, authenticationList,
                              capabilities, reserved3);
}

void WINAPI realCoUninitialize() { CoUninitialize(); }

const ComSetupCalls kRealCalls = {realCoInitialize, realCoInitializeSecurity,
                                  realCoUninitialize};

// What a thread's slot holds once the thread has COM (any non-null value).
void* const kThreadDone = reinterpret_cast<void*>(1);

SpinLock& setupLock() {
  static SpinLock lock;
  return lock;
}

}  // namespace

const ComSetupCalls& realComSetupCalls() { return kRealCalls; }

ComInitializer::ComInitializer(const ComSetupCalls& calls)
    : calls_(calls),
      slot_(TlsAlloc()),
      builderThread_(GetCurrentThreadId()),
      securityTried_(false),
      securityOk_(false),
      initialized_(false) {
  ComThreadState state = initCallingThread();
  if (state == ComThreadState::kFailed) return;
  // A thread already in the multithreaded mode leaves this false: its CoInitialize failed, so
  // there is nothing for the destructor to balance.
  initialized_ = state == ComThreadState::kInitialized;
  ScopedSpinLock hold(threadsLock_);
  trySecurityLocked();
}

ComInitializer::~ComInitializer() {
  // CoUninitialize balances one CoInitialize of the calling thread; on any
  // other thread it would take away the COM of whoever owns that thread.
  if (initialized_ && GetCurrentThreadId() == builderThread_) calls_.coUninitialize();
  if (slot_ != TLS_OUT_OF_INDEXES) TlsFree(slot_);
}

ComThreadState ComInitializer::initCallingThread() {
  uint32_t id = GetCurrentThreadId();
  if (slot_ != TLS_OUT_OF_INDEXES) {
    if (TlsGetValue(slot_)) return ComThreadState::kDoneBefore;
  } else {
    ScopedSpinLock hold(threadsLock_);
    if (threads_.contains(&id)) return ComThreadState::kDoneBefore;
  }
  HRESULT result = calls_.coInitialize(nullptr);
  ComThreadState state;
  // S_FALSE means the thread already had COM in this mode; it still counts as a success that needs
  // its own CoUninitialize.
  if (result == S_OK || result == S_FALSE)
    state = ComThreadState::kInitialized;
  else if (result == RPC_E_CHANGED_MODE)
    state = ComThreadState::kMultithreaded;
  else
    return ComThreadState::kFailed;
  // Reached only when the thread has COM; a failed thread stays unmarked, so its next call tries
  // again.
  if (slot_ != TLS_OUT_OF_INDEXES) TlsSetValue(slot_, kThreadDone);
  ScopedSpinLock hold(threadsLock_);
  threads_.addUnique(&id);
  return state;
}

bool ComInitializer::initThread() {
  if (initCallingThread() == ComThreadState::kFailed) return false;
  ScopedSpinLock hold(threadsLock_);
  trySecurityLocked();
  return true;
}

// The caller holds threadsLock_, so two threads cannot both find securityTried_ false. The flag is
// set before the call, so a failure is final too.
void ComInitializer::trySecurityLocked() {
  if (securityTried_) return;
  securityTried_ = true;
  HRESULT result = calls_.coInitializeSecurity(
      nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IDENTIFY,
      nullptr, EOAC_NONE, nullptr);
  // RPC_E_TOO_LATE means the process's security was already settled, which is accepted as it
  // stands.
  securityOk_ = result == S_OK || result == RPC_E_TOO_LATE;
}

unsigned ComInitializer::threadCount() const {
  ScopedSpinLock hold(threadsLock_);
  return threads_.getCount();
}

ComInitializer& getComInitializer() {
  static ComInitializer initializer;
  return initializer;
}

// False can also mean that only security failed; the thread then has COM all the same, and later
// calls return false again.
bool ensureComInitialized(ComInitializer& initializer) {
  ScopedSpinLock hold(setupLock());
  return initializer.initThread() && initializer.securityOk();
}

bool ensureComInitialized() {
  // Taken before the instance is fetched, so its construction on the first call also runs under
  // the lock.
  ScopedSpinLock hold(setupLock());
  ComInitializer& initializer = getComInitializer();
  return initializer.initThread() && initializer.securityOk();
}
