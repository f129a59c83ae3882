// Code-page steps of the text conversion module, open to its tests so that
// they can name a code page that the test system does not use by default.
#pragma once

#include <cstdint>

#include "base/textconv.h"

// False for the code pages whose conversions refuse every flag (and, towards
// 8 bits, a default character): UTF-8, UTF-7, Symbol, GB18030, the ISO-2022
// and ISCII families. The system's ANSI code page can be UTF-8.
bool codePageTakesConversionFlags(uint32_t codePage);

// textToWide / wideToText through the given code page instead of the one the
// code names; bits 0-7 and 25 of the code still apply.
int32_t textToWideWithCodePage(uint32_t codePage, const char* source, int32_t sourceLength,
                               wchar_t* destination, int32_t capacity, TextConvCode code);
int32_t wideToTextWithCodePage(uint32_t codePage, const wchar_t* source,
                               int32_t sourceLength, char* destination, int32_t capacity,
                               TextConvCode code);
