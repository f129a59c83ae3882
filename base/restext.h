// Texts by string-table id, in 8-bit and UTF-16 form.
//
// The service asks a chain of registered text providers, converts the answer
// to the width asked for (ANSI code page) and caches it per width and
// language for the life of the process: a returned pointer stays valid until
// the process ends (the caches and the chain are never destroyed, so lookups
// from destructors at exit work too), and callers never free it. An id that
// no provider knows gives "Unknown resource", which is not cached, so the
// providers are asked again on the next lookup. Any thread may look texts up.
#pragma once

#include <stdint.h>

// A provider's answer. kind 1: 8-bit text; 2 or 3: UTF-16 text. A null text
// means no answer. length is in units without the terminator, -1 when the
// text runs to its NUL. An owned text is a block from malloc that the
// receiver frees; it must end with a NUL at its length.
struct ResourceTextAnswer {
  uint32_t kind;
  bool owned;
  void* text;
  int32_t length;
};

// Fills *out for the language and id (or leaves its text null) and returns
// out. Providers run without any lock of the service held: they may look
// resource texts up and register providers themselves, and several threads
// may run one provider at once.
using TextProvider = ResourceTextAnswer* (*)(ResourceTextAnswer* out, int32_t language,
                                             int32_t id);

// Adds a provider; later providers are asked first. False, with the chain
// unchanged, for a null provider or when memory runs out.
bool registerTextProvider(TextProvider provider);

// The text of id in the current language. *length (when given) receives its
// length, without the terminator, in units of the text returned (bytes for
// the 8-bit form, which in a code page of two-byte characters may be more
// than the UTF-16 answer's units); it is left untouched for "Unknown
// resource".
const char* getResourceString(int32_t id, uint32_t* length = nullptr);
const wchar_t* getResourceStringW(int32_t id, uint32_t* length = nullptr);

// The current language, 0 at start; part of every lookup.
int32_t getTextLanguage();
void setTextLanguage(int32_t language);
int32_t* textLanguageValue();

// Byte-size unit names from the texts 1084 ("B") to 1092 ("YB"), by unit
// index 0-8; null for any other index.
const char* resourceSizeUnitName(int32_t unit);
const wchar_t* resourceSizeUnitNameW(int32_t unit);

// Byte counts as text (see formatSizeText) with the unit names above, or the
// built-in names when plainUnits is set. 0, writing nothing, for a null
// buffer or a size below 1; else the length written.
int32_t formatResourceSizeText(uint64_t bytes, char* buffer, int32_t size, bool plainUnits);
int32_t formatResourceSizeText(uint64_t bytes, wchar_t* buffer, int32_t size, bool plainUnits);
int32_t formatResourceSizeTextSigned(int64_t bytes, char* buffer, int32_t size,
                                     bool plainUnits);
int32_t formatResourceSizeTextSigned(int64_t bytes, wchar_t* buffer, int32_t size,
                                     bool plainUnits);
