#include "base/restext.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#include <new>

#include "base/allocation.h"
#include "base/atomic.h"
#include "base/datetime.h"
#include "base/dynarray.h"
#include "base/hashmap.h"
#include "base/textconv.h"

namespace {

constexpr int32_t kFirstSizeUnitText = 1084;
constexpr int32_t kSizeUnitCount = 9;
constexpr DWORD kLockSpinCount = 4000;

const char kUnknownText[] = "Unknown resource";
const wchar_t kUnknownTextW[] = L"Unknown resource";

int32_t currentLanguage = 0;

// Storage for a process-wide object that is built on first use and never
// destroyed. Texts may be looked up until the process ends, also from other
// objects' destructors at exit, which run in no order this file controls; an
// object destroyed at exit would leave them reading freed memory. What such
// an object holds goes back to the system with the process.
template <class T>
class ProcessLifetime {
 public:
  ProcessLifetime() { new (storage_) T(); }
  ProcessLifetime(const ProcessLifetime&) = delete;
  ProcessLifetime& operator=(const ProcessLifetime&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

class TextProviderChain {
 public:
  bool add(TextProvider provider) {
    ScopedSpinLock guard(lock_);
    return providers_.append(provider);
  }

  // The first answer with a text, asking the newest provider first. The lock
  // is held only to read the list, never while a provider runs: a provider
  // may look texts up or register providers itself, and a slow one holds no
  // other thread up. Providers are only ever appended, so an index read once
  // keeps naming the same provider; one registered during the walk is not
  // asked by it.
  ResourceTextAnswer query(int32_t language, int32_t id) {
    unsigned i = count();
    while (i-- > 0) {
      const TextProvider provider = at(i);
      ResourceTextAnswer answer = {1, false, nullptr, -1};
      provider(&answer, language, id);
      if (answer.text != nullptr) return answer;
    }
    return {1, false, nullptr, -1};
  }

 private:
  unsigned count() {
    ScopedSpinLock guard(lock_);
    return providers_.getCount();
  }

  TextProvider at(unsigned index) {
    ScopedSpinLock guard(lock_);
    return *providers_.at(index);
  }

  SpinLock lock_;
  CADynArray<TextProvider> providers_;
};

TextProviderChain& providerChain() {
  static ProcessLifetime<TextProviderChain> chain;
  return chain.get();
}

// The texts of one width. The cache owns every text it holds and never
// frees one, so pointers handed out stay valid until the process ends.
class CAResourceTextCache {
 public:
  // The spin count is the one of the platform layer's locks. Its result only
  // tells whether old releases could make the section's event in advance; the
  // section is usable either way.
  CAResourceTextCache() : map_(1097, 10) {
    InitializeCriticalSectionAndSpinCount(&lock_, kLockSpinCount);
  }

  CAResourceTextCache(const CAResourceTextCache&) = delete;
  CAResourceTextCache& operator=(const CAResourceTextCache&) = delete;

  bool find(const CATextCacheKey& key, CATextCacheValue* value) {
    EnterCriticalSection(&lock_);
    const CATextCacheValue* found = map_.find(key);
    if (found != nullptr) *value = *found;
    LeaveCriticalSection(&lock_);
    return found != nullptr;
  }

  // Takes text for key and gives the value now stored there. When another
  // thread stored the key meanwhile, its text stays (a caller may already
  // hold it) and this one is freed. False, with text not taken, when memory
  // runs out.
  bool store(const CATextCacheKey& key, void* text, int32_t length, CATextCacheValue* value) {
    EnterCriticalSection(&lock_);
    bool stored = true;
    if (const CATextCacheValue* found = map_.find(key)) {
      *value = *found;
      memFree(text);
    } else {
      *value = {text, length};
      stored = map_.set(key, *value);
    }
    LeaveCriticalSection(&lock_);
    return stored;
  }

 private:
  CAFixedHashMap<CATextCacheKey, CATextCacheValue> map_;
  CRITICAL_SECTION lock_;
};

template <class CharT>
CAResourceTextCache& cacheOf() {
  static ProcessLifetime<CAResourceTextCache> cache;
  return cache.get();
}

size_t measureText(const char* text) { return strlen(text); }
size_t measureText(const wchar_t* text) { return wcslen(text); }

// The length of an answer's text; -1 when it does not fit in 31 bits.
template <class CharT>
int32_t answerLength(const CharT* text, int32_t length) {
  if (length >= 0) return length;
  if (length != -1) return -1;
  const size_t measured = measureText(text);
  return measured <= size_t(INT32_MAX) - 1 ? int32_t(measured) : -1;
}

// A terminated heap copy of length units.
template <class CharT>
CharT* copyText(const CharT* text, int32_t length) {
  if (size_t(length) >= SIZE_MAX / sizeof(CharT)) return nullptr;
  CharT* copy = static_cast<CharT*>(memAlloc((size_t(length) + 1) * sizeof(CharT)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, size_t(length) * sizeof(CharT));
  copy[length] = 0;
  return copy;
}

// Terminated heap conversions of length units (the source need not be
// terminated: string-table texts are not). *converted receives the length of
// the result in its own units, which in a code page of two-byte characters
// differs from the source's.
char* convertText(const wchar_t* text, int32_t length, int32_t* converted) {
  *converted = 0;
  // The converter yields nothing for an empty source.
  if (length == 0) return copyText("", 0);
  int32_t units = 0;
  char* result = wideToTextAlloc(text, length, textConvAnsi, &units, 0, -1);
  if (result != nullptr) *converted = units - 1;
  return result;
}

wchar_t* convertText(const char* text, int32_t length, int32_t* converted) {
  *converted = 0;
  if (length == 0) return copyText(L"", 0);
  int32_t units = 0;
  wchar_t* result = textToWideAlloc(text, length, textConvAnsi, &units, 0, -1);
  if (result != nullptr) *converted = units - 1;
  return result;
}

// The answer's text as an owned block of CharT (the answer's own block when
// it is owned and of this width) and, in *length, its length in CharT units;
// null when there is none. Every owned block of the answer is taken or freed.
template <class CharT, class OtherT>
CharT* textOfWidth(const ResourceTextAnswer& answer, bool sameWidth, int32_t* length) {
  if (answer.text == nullptr) return nullptr;
  CharT* result = nullptr;
  if (sameWidth) {
    CharT* text = static_cast<CharT*>(answer.text);
    *length = answerLength(text, answer.length);
    if (answer.owned) {
      if (*length >= 0) return text;
      memFree(text);
      return nullptr;
    }
    if (*length >= 0) result = copyText(text, *length);
  } else {
    OtherT* text = static_cast<OtherT*>(answer.text);
    const int32_t sourceLength = answerLength(text, answer.length);
    if (sourceLength >= 0) result = convertText(text, sourceLength, length);
    if (answer.owned) memFree(text);
  }
  return result;
}

bool isUtf16Kind(uint32_t kind) { return kind == 2 || kind == 3; }

template <class CharT, class OtherT>
const CharT* lookUpText(int32_t id, uint32_t* length, bool wide, const CharT* unknown) {
  CAResourceTextCache& cache = cacheOf<CharT>();
  const CATextCacheKey key = {currentLanguage, id};
  CATextCacheValue value;
  if (!cache.find(key, &value)) {
    // Providers and conversions run outside the cache's lock.
    const ResourceTextAnswer answer = providerChain().query(key.language, id);
    CharT* text = nullptr;
    int32_t textLength = 0;
    if (answer.kind == 1 || isUtf16Kind(answer.kind)) {
      text = textOfWidth<CharT, OtherT>(answer, isUtf16Kind(answer.kind) == wide, &textLength);
    } else if (answer.owned) {
      memFree(answer.text);
    }
    if (text == nullptr) return unknown;
    if (!cache.store(key, text, textLength, &value)) {
      memFree(text);
      return unknown;
    }
  }
  if (length != nullptr) *length = uint32_t(value.length);
  return static_cast<const CharT*>(value.text);
}

}  // namespace

bool registerTextProvider(TextProvider provider) {
  return provider != nullptr && providerChain().add(provider);
}

const char* getResourceString(int32_t id, uint32_t* length) {
  return lookUpText<char, wchar_t>(id, length, false, kUnknownText);
}

const wchar_t* getResourceStringW(int32_t id, uint32_t* length) {
  return lookUpText<wchar_t, char>(id, length, true, kUnknownTextW);
}

int32_t getTextLanguage() { return currentLanguage; }

void setTextLanguage(int32_t language) { currentLanguage = language; }

int32_t* textLanguageValue() { return &currentLanguage; }

const char* resourceSizeUnitName(int32_t unit) {
  if (unit < 0 || unit >= kSizeUnitCount) return nullptr;
  return getResourceString(kFirstSizeUnitText + unit);
}

const wchar_t* resourceSizeUnitNameW(int32_t unit) {
  if (unit < 0 || unit >= kSizeUnitCount) return nullptr;
  return getResourceStringW(kFirstSizeUnitText + unit);
}

int32_t formatResourceSizeText(uint64_t bytes, char* buffer, int32_t size, bool plainUnits) {
  if (buffer == nullptr || size < 1) return 0;
  return formatSizeText(bytes, buffer, size, plainUnits ? nullptr : resourceSizeUnitName);
}

int32_t formatResourceSizeText(uint64_t bytes, wchar_t* buffer, int32_t size, bool plainUnits) {
  if (buffer == nullptr || size < 1) return 0;
  return formatSizeText(bytes, buffer, size, plainUnits ? nullptr : resourceSizeUnitNameW);
}

int32_t formatResourceSizeTextSigned(int64_t bytes, char* buffer, int32_t size,
                                     bool plainUnits) {
  if (buffer == nullptr || size < 1) return 0;
  return formatSizeTextSigned(bytes, buffer, size, plainUnits ? nullptr : resourceSizeUnitName);
}

int32_t formatResourceSizeTextSigned(int64_t bytes, wchar_t* buffer, int32_t size,
                                     bool plainUnits) {
  if (buffer == nullptr || size < 1) return 0;
  return formatSizeTextSigned(bytes, buffer, size,
                              plainUnits ? nullptr : resourceSizeUnitNameW);
}
