#include "base/restext.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/failing_heap.h"

// The chain and the caches are process-wide and keep what they got, so every
// test has providers and ids of its own.

namespace {

using failing_heap::FailingAllocations;

constexpr uint32_t kUntouched = 0xDEADBEEF;
const std::string kUnknown = "Unknown resource";
const std::wstring kUnknownW = L"Unknown resource";

// What the system's ANSI code page makes of a text, the reference for the
// conversions between the widths. Characters the code page lacks become
// blanks, the replacement that the service's conversions ask for.
std::wstring ansiToWide(const std::string& text) {
  if (text.empty()) return L"";
  std::wstring out(text.size() * 2, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(),
                                    int(out.size()));
  out.resize(size_t(n));
  return out;
}
std::string wideToAnsi(const std::wstring& text) {
  if (text.empty()) return "";
  std::string out(text.size() * 4, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(),
                                    int(out.size()), " ", nullptr);
  out.resize(size_t(n));
  return out;
}

template <class CharT>
CharT* heapCopy(const CharT* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  CharT* copy = static_cast<CharT*>(malloc((n + 1) * sizeof(CharT)));
  memcpy(copy, text, (n + 1) * sizeof(CharT));
  return copy;
}

// ---------------------------------------------------------------------------
// Answers of every kind.

struct AnswerCase {
  int32_t id;
  uint32_t kind;
  bool owned;
  const char* text8;      // for kind 1
  const wchar_t* text16;  // for kinds 2 and 3
  int32_t length;
  bool known;
};

const AnswerCase kAnswerCases[] = {
    {100, 1, false, "Plain", nullptr, -1, true},
    {101, 1, false, "Hello world", nullptr, 5, true},
    {102, 1, true, "Owned", nullptr, -1, true},
    {103, 1, true, "Sized", nullptr, 5, true},
    {104, 2, false, nullptr, L"Wide", -1, true},
    {105, 2, false, nullptr, L"Wide text", 4, true},
    {106, 3, true, nullptr, L"Three", -1, true},
    {107, 3, false, nullptr, L"Kind three", -1, true},
    {108, 1, false, "", nullptr, -1, true},
    {109, 2, false, nullptr, L"", 0, true},
    {110, 1, false, "caf\xE9 cr\xE8me", nullptr, -1, true},
    {111, 2, true, nullptr, L"na\u00EFve \u00C9t\u00E9", -1, true},
    {112, 7, true, "Unknown kind", nullptr, -1, false},
    {113, 0, false, "Kind zero", nullptr, -1, false},
    {114, 1, false, nullptr, nullptr, -1, false},
    {115, 2, false, nullptr, nullptr, 3, false},
    // Three characters that code page 932 writes in six bytes (the bytes
    // from Python's cp932 codec), in both widths: the two widths of one
    // text differ in length there.
    {116, 1, false, "\x93\xfa\x96\x7b\x8c\xea", nullptr, -1, true},
    {117, 1, true, "\x93\xfa\x96\x7b\x8c\xea", nullptr, -1, true},
    {118, 2, false, nullptr, L"\u65E5\u672C\u8A9E", -1, true},
    {119, 3, true, nullptr, L"\u65E5\u672C\u8A9E", -1, true},
    {120, 1, false, "\x93\xfa\x96\x7b\x8c\xea and more", nullptr, 6, true},
};
constexpr int32_t kFirstAnswerId = 100;
constexpr size_t kAnswerCount = sizeof kAnswerCases / sizeof kAnswerCases[0];

int answerCalls[kAnswerCount];
void* lastHandedOut[kAnswerCount];

ResourceTextAnswer* answerProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  const size_t index = size_t(id - kFirstAnswerId);
  if (id < kFirstAnswerId || index >= kAnswerCount) return out;
  const AnswerCase& c = kAnswerCases[index];
  ++answerCalls[index];
  const void* text = c.kind == 1 || c.kind == 0 || c.kind == 7
                         ? static_cast<const void*>(c.text8)
                         : static_cast<const void*>(c.text16);
  if (text != nullptr && c.owned) {
    text = c.text8 != nullptr ? static_cast<void*>(heapCopy(c.text8))
                              : static_cast<void*>(heapCopy(c.text16));
  }
  *out = {c.kind, c.owned, const_cast<void*>(text), c.length};
  lastHandedOut[index] = const_cast<void*>(text);
  return out;
}

// The answer's own length in its units.
uint32_t answerUnits(const AnswerCase& c) {
  if (c.length >= 0) return uint32_t(c.length);
  return uint32_t(c.kind == 1 ? strlen(c.text8) : wcslen(c.text16));
}

std::string expected8(const AnswerCase& c) {
  if (c.kind == 1) return c.length < 0 ? c.text8 : std::string(c.text8, size_t(c.length));
  const std::wstring wide = c.length < 0 ? c.text16 : std::wstring(c.text16, size_t(c.length));
  return wideToAnsi(wide);
}

std::wstring expected16(const AnswerCase& c) {
  if (c.kind != 1) return c.length < 0 ? c.text16 : std::wstring(c.text16, size_t(c.length));
  return ansiToWide(c.length < 0 ? c.text8 : std::string(c.text8, size_t(c.length)));
}

TEST(ResourceText, AnswersOfEveryKindInBothWidths) {
  ASSERT_TRUE(registerTextProvider(answerProvider));
  for (size_t i = 0; i < kAnswerCount; ++i) {
    const AnswerCase& c = kAnswerCases[i];
    SCOPED_TRACE("id " + std::to_string(c.id));
    uint32_t length = kUntouched;
    const char* text = getResourceString(c.id, &length);
    const void* handedOut8 = lastHandedOut[i];
    uint32_t lengthW = kUntouched;
    const wchar_t* textW = getResourceStringW(c.id, &lengthW);
    const void* handedOut16 = lastHandedOut[i];
    EXPECT_EQ(answerCalls[i], 2) << "once per width";
    if (!c.known) {
      EXPECT_EQ(text, kUnknown);
      EXPECT_EQ(textW, kUnknownW);
      EXPECT_EQ(length, kUntouched);
      EXPECT_EQ(lengthW, kUntouched);
      // Not cached: asked again.
      getResourceString(c.id);
      getResourceStringW(c.id);
      EXPECT_EQ(answerCalls[i], 4);
      continue;
    }
    EXPECT_EQ(text, expected8(c));
    EXPECT_EQ(textW, expected16(c));
    // Each length is in the units of the text it comes with: the answer's
    // own for its width, the converted text's for the other.
    EXPECT_EQ(length, expected8(c).size());
    EXPECT_EQ(lengthW, expected16(c).size());
    EXPECT_EQ(c.kind == 1 ? length : lengthW, answerUnits(c));
    // An owned text of the width asked for is kept as it is; any other is a
    // copy of the cache's own.
    const bool wideAnswer = c.kind != 1;
    EXPECT_EQ(text == handedOut8, c.owned && !wideAnswer);
    EXPECT_EQ(textW == handedOut16, c.owned && wideAnswer);
    // Cached: the same pointers, and nobody is asked again.
    uint32_t again = kUntouched;
    EXPECT_EQ(getResourceString(c.id, &again), text);
    EXPECT_EQ(again, length);
    EXPECT_EQ(getResourceStringW(c.id, nullptr), textW);
    again = kUntouched;
    EXPECT_EQ(getResourceStringW(c.id, &again), textW);
    EXPECT_EQ(again, lengthW);
    EXPECT_EQ(answerCalls[i], 2);
  }
}

// ---------------------------------------------------------------------------
// The chain.

ResourceTextAnswer* earlyProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 2000) *out = {1, false, const_cast<char*>("early 2000"), -1};
  if (id == 2001) *out = {1, false, const_cast<char*>("early 2001"), -1};
  return out;
}

ResourceTextAnswer* lateProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 2000) *out = {2, false, const_cast<wchar_t*>(L"late 2000"), -1};
  // An answer without text is no answer: the earlier provider is asked.
  if (id == 2001) *out = {2, false, nullptr, -1};
  return out;
}

TEST(ResourceText, LaterProvidersAreAskedFirst) {
  EXPECT_FALSE(registerTextProvider(nullptr));
  ASSERT_TRUE(registerTextProvider(earlyProvider));
  ASSERT_TRUE(registerTextProvider(lateProvider));
  EXPECT_STREQ(getResourceString(2000), "late 2000");
  EXPECT_STREQ(getResourceStringW(2000), L"late 2000");
  EXPECT_STREQ(getResourceString(2001), "early 2001");
  EXPECT_STREQ(getResourceStringW(2001), L"early 2001");
  EXPECT_EQ(getResourceString(2002), kUnknown);
}

// ---------------------------------------------------------------------------
// Languages.

int32_t languagesSeen[4];

ResourceTextAnswer* languageProvider(ResourceTextAnswer* out, int32_t language, int32_t id) {
  if (id != 5000) return out;
  char text[40];
  snprintf(text, sizeof text, "language %d", int(language));
  *out = {1, true, heapCopy(text), -1};
  if (language >= 0 && language < 4) ++languagesSeen[language];
  return out;
}

TEST(ResourceText, TheLanguageIsPartOfTheKey) {
  ASSERT_TRUE(registerTextProvider(languageProvider));
  EXPECT_EQ(getTextLanguage(), 0);
  const char* zero = getResourceString(5000);
  EXPECT_STREQ(zero, "language 0");
  setTextLanguage(3);
  EXPECT_EQ(getTextLanguage(), 3);
  EXPECT_EQ(*textLanguageValue(), 3);
  const char* three = getResourceString(5000);
  EXPECT_STREQ(three, "language 3");
  EXPECT_STREQ(getResourceStringW(5000), L"language 3");
  *textLanguageValue() = 0;
  EXPECT_EQ(getTextLanguage(), 0);
  EXPECT_EQ(getResourceString(5000), zero);
  setTextLanguage(3);
  EXPECT_EQ(getResourceString(5000), three);
  setTextLanguage(0);
  EXPECT_EQ(languagesSeen[0], 1);
  EXPECT_EQ(languagesSeen[3], 2);
}

// ---------------------------------------------------------------------------
// Low memory.

ResourceTextAnswer* lowMemoryProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id >= 7000 && id < 7100) *out = {1, false, const_cast<char*>("memory text"), -1};
  if (id >= 7100 && id < 7200) *out = {2, false, const_cast<wchar_t*>(L"wide memory"), -1};
  return out;
}

TEST(ResourceText, FailedCopiesGiveTheUnknownTextUncached) {
  ASSERT_TRUE(registerTextProvider(lowMemoryProvider));
  // Build both caches first: their buckets are not what is under test here.
  getResourceString(7000);
  getResourceStringW(7000);
  int32_t nextId[2] = {7001, 7101};
  int unknownSeen = 0;
  int textSeen = 0;
  for (int successes = 0; successes < 6; ++successes) {
    for (int source = 0; source < 2; ++source) {
      for (bool wide : {false, true}) {
        const int32_t id = nextId[source]++;
        const std::string want = source == 0 ? "memory text" : "wide memory";
        SCOPED_TRACE("id " + std::to_string(id) + " successes " + std::to_string(successes));
        uint32_t length = kUntouched;
        const void* text;
        {
          FailingAllocations failing(successes);
          text = wide ? static_cast<const void*>(getResourceStringW(id, &length))
                      : static_cast<const void*>(getResourceString(id, &length));
        }
        const std::string got = wide ? wideToAnsi(static_cast<const wchar_t*>(text))
                                     : std::string(static_cast<const char*>(text));
        const void* later = wide ? static_cast<const void*>(getResourceStringW(id))
                                 : static_cast<const void*>(getResourceString(id));
        if (got == kUnknown) {
          ++unknownSeen;
          EXPECT_EQ(length, kUntouched);
          EXPECT_NE(later, text);
        } else {
          ++textSeen;
          EXPECT_EQ(got, want);
          EXPECT_EQ(length, want.size());
          EXPECT_EQ(later, text);
        }
        const std::string laterText = wide ? wideToAnsi(static_cast<const wchar_t*>(later))
                                           : std::string(static_cast<const char*>(later));
        EXPECT_EQ(laterText, want);
      }
    }
  }
  EXPECT_GT(unknownSeen, 0);
  EXPECT_GT(textSeen, 0);
}

// ---------------------------------------------------------------------------
// Concurrent lookups.

constexpr int32_t kFirstThreadId = 6000;
constexpr int kThreadIds = 200;
std::atomic<int> threadAsks[kThreadIds];
std::string threadTexts[kThreadIds];

ResourceTextAnswer* threadProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  const int index = id - kFirstThreadId;
  if (index < 0 || index >= kThreadIds) return out;
  ++threadAsks[index];
  const char* text = threadTexts[index].c_str();
  // Half the answers are blocks the cache must take over.
  if (index % 2 == 0) {
    *out = {1, true, heapCopy(text), -1};
  } else {
    *out = {1, false, const_cast<char*>(text), -1};
  }
  return out;
}

TEST(ResourceText, ConcurrentLookupsAgreeOnOneText) {
  for (int i = 0; i < kThreadIds; ++i) threadTexts[i] = "thread text " + std::to_string(i);
  ASSERT_TRUE(registerTextProvider(threadProvider));
  constexpr int kThreads = 8;
  struct Seen {
    const char* narrow[kThreadIds];
    const wchar_t* wide[kThreadIds];
    bool allMatch = true;
  };
  std::vector<Seen> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kThreadIds; ++k) {
          // Each thread walks the ids from another starting point.
          const int index = (k + t * 25) % kThreadIds;
          const char* narrow = getResourceString(kFirstThreadId + index);
          const wchar_t* wide = getResourceStringW(kFirstThreadId + index);
          if (round == 0) {
            seen[t].narrow[index] = narrow;
            seen[t].wide[index] = wide;
          } else if (seen[t].narrow[index] != narrow || seen[t].wide[index] != wide) {
            seen[t].allMatch = false;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(seen[t].allMatch) << "thread " << t;
  for (int i = 0; i < kThreadIds; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(seen[0].narrow[i], threadTexts[i]);
    EXPECT_EQ(seen[0].wide[i], ansiToWide(threadTexts[i]));
    for (int t = 1; t < kThreads; ++t) {
      EXPECT_EQ(seen[t].narrow[i], seen[0].narrow[i]);
      EXPECT_EQ(seen[t].wide[i], seen[0].wide[i]);
    }
    // At least once and at most once per thread, for each width.
    EXPECT_GE(threadAsks[i].load(), 2);
    EXPECT_LE(threadAsks[i].load(), 2 * kThreads);
  }
}

// ---------------------------------------------------------------------------
// Byte-size texts.

const wchar_t* const kUnitTexts[] = {L"Bytes", L"Kilo", L"Mega", L"Giga", L"Tera",
                                     L"Peta",  L"Exa",  L"Zetta", L"Yotta"};

ResourceTextAnswer* unitProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id >= 1084 && id <= 1092) *out = {2, false, const_cast<wchar_t*>(kUnitTexts[id - 1084]), -1};
  return out;
}

TEST(ResourceText, SizeTextsTakeTheirUnitNamesFromTheTexts) {
  ASSERT_TRUE(registerTextProvider(unitProvider));
  for (int32_t unit = 0; unit < 9; ++unit) {
    EXPECT_STREQ(resourceSizeUnitNameW(unit), kUnitTexts[unit]);
    EXPECT_EQ(resourceSizeUnitName(unit), wideToAnsi(kUnitTexts[unit]));
  }
  for (int32_t unit : {-1, 9, 100}) {
    EXPECT_EQ(resourceSizeUnitName(unit), nullptr);
    EXPECT_EQ(resourceSizeUnitNameW(unit), nullptr);
  }

  char text[32];
  wchar_t textW[32];
  EXPECT_EQ(formatResourceSizeText(1536, text, 32, false), 8);
  EXPECT_STREQ(text, "1.50Kilo");
  EXPECT_EQ(formatResourceSizeText(1536, textW, 32, false), 8);
  EXPECT_STREQ(textW, L"1.50Kilo");
  EXPECT_EQ(formatResourceSizeTextSigned(-1536, text, 32, false), 9);
  EXPECT_STREQ(text, "-1.50Kilo");
  EXPECT_EQ(formatResourceSizeTextSigned(-1536, textW, 32, false), 9);
  EXPECT_STREQ(textW, L"-1.50Kilo");
  // Plain units: the built-in names.
  formatResourceSizeText(1536, text, 32, true);
  EXPECT_STREQ(text, "1.50KB");
  formatResourceSizeTextSigned(-1536, textW, 32, true);
  EXPECT_STREQ(textW, L"-1.50KB");

  // Nothing for a missing buffer or no room.
  memset(text, 'x', sizeof text);
  wmemset(textW, L'x', 32);
  EXPECT_EQ(formatResourceSizeText(1536, text, 0, false), 0);
  EXPECT_EQ(formatResourceSizeTextSigned(1536, text, -1, false), 0);
  EXPECT_EQ(formatResourceSizeText(1536, textW, 0, false), 0);
  EXPECT_EQ(formatResourceSizeTextSigned(1536, textW, 0, true), 0);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(textW[0], L'x');
  EXPECT_EQ(formatResourceSizeText(1536, static_cast<char*>(nullptr), 32, false), 0);
  EXPECT_EQ(formatResourceSizeTextSigned(1536, static_cast<wchar_t*>(nullptr), 32, false), 0);
}

// ---------------------------------------------------------------------------
// A code page of two-byte characters.

// The run in a prefix whose ANSI code page is 932 says so through
// SV_EXPECT_ANSI_CODE_PAGE, so that a prefix that ignored the setting fails
// here instead of passing as one more run in the usual code page.
TEST(ResourceText, RunsInTheAnsiCodePageTheRunAskedFor) {
  const char* expected = getenv("SV_EXPECT_ANSI_CODE_PAGE");
  if (expected == nullptr) GTEST_SKIP() << "no code page asked for";
  EXPECT_EQ(GetACP(), UINT(atoi(expected)));
}

ResourceTextAnswer* japaneseProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 9100) *out = {2, false, const_cast<wchar_t*>(L"\u65E5\u672C\u8A9E"), -1};
  if (id == 9101) *out = {1, false, const_cast<char*>("\x93\xfa\x96\x7b\x8c\xea"), -1};
  return out;
}

TEST(ResourceText, LengthsInCodePage932AreInUnitsOfTheTextReturned) {
  if (GetACP() != 932) GTEST_SKIP() << "ANSI code page " << GetACP();
  ASSERT_TRUE(registerTextProvider(japaneseProvider));
  // Python: "\u65E5\u672C\u8A9E".encode("cp932") == b"\x93\xfa\x96{\x8c\xea".
  const std::string cp932 = "\x93\xfa\x96\x7b\x8c\xea";
  uint32_t length = kUntouched;
  EXPECT_EQ(getResourceString(9100, &length), cp932);
  EXPECT_EQ(length, 6u);
  length = kUntouched;
  EXPECT_STREQ(getResourceStringW(9101, &length), L"\u65E5\u672C\u8A9E");
  EXPECT_EQ(length, 3u);
  // The answer's own width keeps the answer's length.
  length = kUntouched;
  getResourceStringW(9100, &length);
  EXPECT_EQ(length, 3u);
  length = kUntouched;
  getResourceString(9101, &length);
  EXPECT_EQ(length, 6u);
}

// ---------------------------------------------------------------------------
// Providers that look texts up themselves.

// Composes text 9201 from text 9200, which another provider answers.
ResourceTextAnswer* composingProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 9200) *out = {1, false, const_cast<char*>("inner"), -1};
  if (id == 9201) {
    std::string text = std::string("outer around ") + getResourceString(9200);
    *out = {1, true, heapCopy(text.c_str()), -1};
  }
  return out;
}

// Runs operation on a thread of its own; false when it has not returned in
// ten seconds. A lookup that never returns holds the chain for good, so the
// program then ends at once rather than let later tests hang behind it.
DWORD WINAPI runOperation(void* parameter) {
  reinterpret_cast<void (*)()>(parameter)();
  return 0;
}

bool returnsInTime(void (*operation)()) {
  HANDLE thread =
      CreateThread(nullptr, 0, runOperation, reinterpret_cast<void*>(operation), 0, nullptr);
  if (thread == nullptr) return false;
  const bool finished = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
  if (!finished) {
    fprintf(stderr, "a lookup from inside a provider did not return: the chain stays held\n");
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(thread);
  return finished;
}

const char* composedText = nullptr;

TEST(ResourceText, AProviderMayLookTextsUp) {
  ASSERT_TRUE(registerTextProvider(composingProvider));
  ASSERT_TRUE(returnsInTime([] { composedText = getResourceString(9201); }));
  EXPECT_STREQ(composedText, "outer around inner");
  EXPECT_STREQ(getResourceStringW(9201), L"outer around inner");
}

// While one provider waits, lookups and registrations on other threads go on.
HANDLE providerEntered = nullptr;
HANDLE providerRelease = nullptr;

ResourceTextAnswer* waitingProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 9300) {
    SetEvent(providerEntered);
    WaitForSingleObject(providerRelease, 20000);
    *out = {1, false, const_cast<char*>("waited"), -1};
  }
  if (id == 9301) *out = {1, false, const_cast<char*>("not held up"), -1};
  return out;
}

ResourceTextAnswer* lateRegisteredProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 9302) *out = {1, false, const_cast<char*>("registered meanwhile"), -1};
  return out;
}

TEST(ResourceText, AWaitingProviderHoldsNoOtherThreadUp) {
  providerEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  providerRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(registerTextProvider(waitingProvider));
  std::string waited;
  std::thread slow([&] { waited = getResourceString(9300); });
  ASSERT_EQ(WaitForSingleObject(providerEntered, 10000), DWORD(WAIT_OBJECT_0));
  const bool others = returnsInTime([] {
    if (std::string(getResourceString(9301)) != "not held up") return;
    if (!registerTextProvider(lateRegisteredProvider)) return;
    composedText = getResourceString(9302);
  });
  SetEvent(providerRelease);
  slow.join();
  EXPECT_TRUE(others);
  EXPECT_STREQ(composedText, "registered meanwhile");
  EXPECT_EQ(waited, "waited");
  CloseHandle(providerEntered);
  CloseHandle(providerRelease);
}

// ---------------------------------------------------------------------------
// Lookups at exit.

// Built before any lookup, so destroyed after everything that the first
// lookups built: its destructor looks texts up as a late destructor of the
// program could. Texts freed at exit would show here as the failing heap's
// scribble or as a crash; either way the exit code tells.
ResourceTextAnswer* exitProvider(ResourceTextAnswer* out, int32_t, int32_t id) {
  if (id == 9400 || id == 9401) *out = {2, true, heapCopy(L"still here"), -1};
  return out;
}

// A fault this late is not reliably seen in the exit code (under Wine a
// crash inside the runtime's exit handlers still ends with 0), so any fault
// of the lookups ends the process with a code of its own.
LONG WINAPI endOnFault(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "lookup at exit faulted with 0x%08lx\n",
          static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 5);
  return EXCEPTION_CONTINUE_SEARCH;
}

struct LookupAtExit {
  const char* cached = nullptr;
  ~LookupAtExit() {
    if (cached == nullptr) return;
    AddVectoredExceptionHandler(1, endOnFault);
    const bool same = getResourceString(9400) == cached && strcmp(cached, "still here") == 0;
    const bool fresh = strcmp(getResourceString(9401), "still here") == 0 &&
                       wcscmp(getResourceStringW(9401), L"still here") == 0;
    if (!same || !fresh) {
      fprintf(stderr, "lookups at exit failed: cached %d, new %d\n", int(same), int(fresh));
      fflush(stderr);
      _exit(4);
    }
  }
} lookupAtExit;

TEST(ResourceText, TextsStayUsableAtExit) {
  ASSERT_TRUE(registerTextProvider(exitProvider));
  lookupAtExit.cached = getResourceString(9400);
  EXPECT_STREQ(lookupAtExit.cached, "still here");
}

}  // namespace
