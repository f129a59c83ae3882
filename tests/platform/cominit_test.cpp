// The COM set-up: per-thread initialisation and the process security, first
// over scripted calls (what the system answers, how often it is asked), then
// over the real COM of the process.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/cominit.h"
#include "platform/wmi.h"

namespace {

// What the scripted calls answer and what they were asked.
struct ComScript {
  HRESULT initAnswer = S_OK;
  HRESULT securityAnswer = S_OK;
  std::atomic<int> initCalls{0};
  std::atomic<int> securityCalls{0};
  std::atomic<int> uninitCalls{0};
  DWORD uninitThread = 0;
  LONG serviceCount = 0;
  DWORD authenticationLevel = 0;
  DWORD impersonationLevel = 0;
  DWORD capabilities = 99;
  bool nullDescriptor = false;
};

ComScript* script = nullptr;

HRESULT WINAPI scriptedInit(LPVOID) {
  ++script->initCalls;
  return script->initAnswer;
}

HRESULT WINAPI scriptedSecurity(PSECURITY_DESCRIPTOR descriptor, LONG serviceCount,
                                SOLE_AUTHENTICATION_SERVICE*, void*, DWORD authenticationLevel,
                                DWORD impersonationLevel, void*, DWORD capabilities, void*) {
  ++script->securityCalls;
  script->nullDescriptor = descriptor == nullptr;
  script->serviceCount = serviceCount;
  script->authenticationLevel = authenticationLevel;
  script->impersonationLevel = impersonationLevel;
  script->capabilities = capabilities;
  return script->securityAnswer;
}

void WINAPI scriptedUninit() {
  ++script->uninitCalls;
  script->uninitThread = GetCurrentThreadId();
}

const ComSetupCalls kScripted = {scriptedInit, scriptedSecurity, scriptedUninit};

class ScriptedComTest : public ::testing::Test {
 protected:
  ScriptedComTest() { script = &script_; }
  ~ScriptedComTest() override { script = nullptr; }

  // Runs work on a thread of its own and waits for it.
  template <class Work>
  static void onNewThread(Work work) {
    std::thread thread(work);
    thread.join();
  }

  ComScript script_;
};

TEST_F(ScriptedComTest, BuildingInitialisesTheThreadAndSetsTheSecurityOnce) {
  ComInitializer initializer(kScripted);
  EXPECT_EQ(script_.initCalls, 1);
  EXPECT_EQ(script_.securityCalls, 1);
  EXPECT_TRUE(initializer.initialized());
  EXPECT_TRUE(initializer.securityOk());
  // Packet privacy, identify, the system's choice of services, no
  // capabilities.
  EXPECT_TRUE(script_.nullDescriptor);
  EXPECT_EQ(script_.serviceCount, -1);
  EXPECT_EQ(script_.authenticationLevel, 6u);
  EXPECT_EQ(script_.impersonationLevel, 2u);
  EXPECT_EQ(script_.capabilities, 0u);

  // The same thread again: no second CoInitialize.
  EXPECT_TRUE(ensureComInitialized(initializer));
  EXPECT_TRUE(initializer.initThread());
  EXPECT_EQ(script_.initCalls, 1);
  EXPECT_EQ(initializer.threadCount(), 1u);

  // A new thread is initialised once, the security is not set again.
  bool first = false, second = false;
  onNewThread([&] {
    first = ensureComInitialized(initializer);
    second = ensureComInitialized(initializer);
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(script_.initCalls, 2);
  EXPECT_EQ(script_.securityCalls, 1);
  EXPECT_EQ(initializer.threadCount(), 2u);
}

TEST_F(ScriptedComTest, SecurityAnswersDecideTheSetUp) {
  struct Case {
    HRESULT answer;
    bool ok;
  };
  const Case cases[] = {
      {S_OK, true},
      {RPC_E_TOO_LATE, true},  // set by the process before: usable
      {E_FAIL, false},
      {E_ACCESSDENIED, false},
      {RPC_E_NO_GOOD_SECURITY_PACKAGES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.answer);
    ComScript fresh;
    script = &fresh;
    fresh.securityAnswer = c.answer;
    ComInitializer initializer(kScripted);
    EXPECT_EQ(initializer.securityOk(), c.ok);
    EXPECT_EQ(ensureComInitialized(initializer), c.ok);
    // A failure is final: no later thread tries again.
    bool other = !c.ok;
    onNewThread([&] { other = ensureComInitialized(initializer); });
    EXPECT_EQ(other, c.ok);
    EXPECT_EQ(fresh.securityCalls, 1);
    EXPECT_EQ(fresh.initCalls, 2);
  }
  script = &script_;
}

TEST_F(ScriptedComTest, InitialisationAnswersOfTheBuildingThread) {
  struct Case {
    HRESULT answer;
    bool threadOk;
    bool holdsReference;
  };
  const Case cases[] = {
      {S_OK, true, true},
      {S_FALSE, true, true},            // initialised by someone else: still a reference
      {RPC_E_CHANGED_MODE, true, false},  // in the multithreaded apartment
      {E_OUTOFMEMORY, false, false},
      {E_UNEXPECTED, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.answer);
    ComScript fresh;
    script = &fresh;
    fresh.initAnswer = c.answer;
    {
      ComInitializer initializer(kScripted);
      EXPECT_EQ(initializer.initialized(), c.holdsReference);
      EXPECT_EQ(initializer.securityOk(), c.threadOk);
      EXPECT_EQ(fresh.securityCalls, c.threadOk ? 1 : 0);
      EXPECT_EQ(ensureComInitialized(initializer), c.threadOk);
      EXPECT_EQ(initializer.threadCount(), c.threadOk ? 1u : 0u);
    }
    // Only a reference of ours is given back.
    EXPECT_EQ(fresh.uninitCalls, c.holdsReference ? 1 : 0);
  }
  script = &script_;
}

TEST_F(ScriptedComTest, AMultithreadedFirstCallerLeavesTheProcessUsable) {
  script_.initAnswer = RPC_E_CHANGED_MODE;
  ComInitializer initializer(kScripted);
  EXPECT_TRUE(ensureComInitialized(initializer));
  // Later threads in single-threaded apartments work too.
  script_.initAnswer = S_OK;
  bool other = false;
  onNewThread([&] { other = ensureComInitialized(initializer); });
  EXPECT_TRUE(other);
  EXPECT_EQ(script_.securityCalls, 1);
  EXPECT_EQ(initializer.threadCount(), 2u);
}

TEST_F(ScriptedComTest, ABuildingThreadWithoutComLeavesTheSecurityToTheNextThread) {
  script_.initAnswer = E_OUTOFMEMORY;
  ComInitializer initializer(kScripted);
  EXPECT_FALSE(initializer.securityOk());
  EXPECT_EQ(script_.securityCalls, 0);
  EXPECT_FALSE(ensureComInitialized(initializer));
  EXPECT_EQ(script_.initCalls, 2);  // a failed thread is asked again

  script_.initAnswer = S_OK;
  bool other = false;
  onNewThread([&] { other = ensureComInitialized(initializer); });
  EXPECT_TRUE(other);
  EXPECT_EQ(script_.securityCalls, 1);
  EXPECT_TRUE(initializer.securityOk());
  // The building thread recovers once its CoInitialize works.
  EXPECT_TRUE(ensureComInitialized(initializer));
  EXPECT_EQ(initializer.threadCount(), 2u);
  EXPECT_EQ(script_.securityCalls, 1);
}

TEST_F(ScriptedComTest, OnlyTheBuildingThreadGivesItsReferenceBack) {
  {
    ComInitializer initializer(kScripted);
    EXPECT_TRUE(initializer.initialized());
  }
  EXPECT_EQ(script_.uninitCalls, 1);
  EXPECT_EQ(script_.uninitThread, GetCurrentThreadId());

  ComScript fresh;
  script = &fresh;
  ComInitializer* initializer = new ComInitializer(kScripted);
  onNewThread([&] { delete initializer; });
  EXPECT_EQ(fresh.uninitCalls, 0);
  script = &script_;
}

TEST_F(ScriptedComTest, AThreadThatGetsTheIdOfAnEndedOneIsInitialisedAgain) {
  ComInitializer initializer(kScripted);
  // Threads one after another until one is given the id of an ended one
  // (Wine 8 reuses ids after a few hundred threads).
  std::set<DWORD> ids;
  int created = 0;
  bool reused = false;
  while (!reused && created < 3000) {
    onNewThread([&] {
      reused = !ids.insert(GetCurrentThreadId()).second;
      EXPECT_TRUE(ensureComInitialized(initializer));
    });
    ++created;
  }
  ASSERT_TRUE(reused) << "no thread id was reused in " << created << " threads";
  // Each new thread had no COM yet, whatever id it was given.
  EXPECT_EQ(script_.initCalls, 1 + created);
}

TEST_F(ScriptedComTest, ManyThreadsAtOnceEachInitialiseOnce) {
  ComInitializer initializer(kScripted);
  std::atomic<int> ok{0};
  std::thread threads[8];
  for (std::thread& thread : threads) {
    thread = std::thread([&] {
      for (int i = 0; i < 50; ++i)
        if (ensureComInitialized(initializer)) ++ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, 8 * 50);
  EXPECT_EQ(script_.initCalls, 9);
  EXPECT_EQ(initializer.threadCount(), 9u);
  EXPECT_EQ(script_.securityCalls, 1);
}

// --- The real COM of the process ---

// COM's answer to a single-threaded initialisation of a thread that is in a
// single-threaded apartment already is S_FALSE, in the multithreaded one
// RPC_E_CHANGED_MODE, and on a thread without COM S_OK. The probe gives
// back what it took.
HRESULT probeApartment() {
  HRESULT answer = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(answer)) CoUninitialize();
  return answer;
}

TEST(RealComSetUp, ThreadsGetSingleThreadedApartments) {
  EXPECT_EQ(probeApartment(), S_OK);  // the probe itself is clean
  ASSERT_TRUE(ensureComInitialized());
  EXPECT_TRUE(getComInitializer().securityOk());
  EXPECT_EQ(probeApartment(), S_FALSE);
  unsigned before = getComInitializer().threadCount();
  HRESULT seen = S_OK;
  bool ok = false;
  std::thread thread([&] {
    ok = ensureComInitialized() && ensureComInitialized();
    seen = probeApartment();
  });
  thread.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, S_FALSE);
  EXPECT_EQ(getComInitializer().threadCount(), before + 1);
}

TEST(RealComSetUp, AThreadInTheMultithreadedApartmentStaysThere) {
  ASSERT_TRUE(ensureComInitialized());
  bool ok = false;
  HRESULT seen = S_OK, connected = S_OK;
  std::thread thread([&] {
    HRESULT own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ok = ensureComInitialized();
    seen = probeApartment();
    smart_ptr<CAWmiServices> services = connectWmi("root\\cimv2", &connected);
    services.release();
    if (SUCCEEDED(own)) CoUninitialize();
  });
  thread.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, RPC_E_CHANGED_MODE);
  EXPECT_GE(connected, 0);
}

// Run alone in a process of its own (see cominit_test.cmake): the first
// thread to ask for COM is in the multithreaded apartment.
TEST(ComFirstCallerMta, DoesNotDisableComForTheProcess) {
  // An empty namespace is refused before COM is touched: the thread has no
  // COM afterwards.
  HRESULT refused = S_OK;
  EXPECT_FALSE(connectWmi("", &refused));
  EXPECT_EQ(refused, E_NOINTERFACE);
  EXPECT_EQ(probeApartment(), S_OK);

  bool ok = false;
  bool referenceHeld = true;
  HRESULT connected = E_FAIL;
  std::thread first([&] {
    HRESULT own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ok = ensureComInitialized();
    referenceHeld = getComInitializer().initialized();
    smart_ptr<CAWmiServices> services = connectWmi("root\\cimv2", &connected);
    services.release();
    if (SUCCEEDED(own)) CoUninitialize();
  });
  first.join();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(referenceHeld);
  EXPECT_TRUE(getComInitializer().securityOk());
  EXPECT_GE(connected, 0);

  // A later thread in a single-threaded apartment connects too.
  EXPECT_TRUE(ensureComInitialized());
  EXPECT_EQ(probeApartment(), S_FALSE);
  HRESULT later = E_FAIL;
  smart_ptr<CAWmiServices> services = connectWmi("root\\cimv2", &later);
  EXPECT_GE(later, 0);
  EXPECT_TRUE(services);
}

}  // namespace
