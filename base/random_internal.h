// Test hooks of the random generator: not for program code.
#pragma once

#include <cstdint>

#include "base/random.h"

using RandomSeedSource = bool (*)(void* buffer, uint32_t count);

// Replaces the source of the seed (null restores getSystemRandomBytes) and
// resets the counter, so the next draw takes a new seed from it.
void setRandomSeedSourceForTest(RandomSeedSource source);

// A copy of the generator's state, taken under its lock.
RandomState readRandomStateForTest();
