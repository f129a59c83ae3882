/*
 * Produces random bytes by hashing one shared state repeatedly with SHA-256, each digest giving up
 * to 32 bytes. The state is seeded lazily: a counter of 0 at the start of a request triggers it,
 * and the counter then moves with every block so that successive hash inputs differ. A spin lock
 * covers seeding, hashing and the test hooks, while random32 and random64 merely assemble integers
 * from the byte stream.
 */
#include "base/random.h"

#include <windows.h>

#include <cstring>

#include "base/atomic.h"
#include "base/portable.h"
#include "base/random_internal.h"
#include "base/sha.h"

namespace {

struct RandomGenerator {
  SpinLock lock;
  RandomState state{};
  RandomSeedSource seedSource = getSystemRandomBytes;
};

// The function-local static is built on first use, so callers during static initialization also
// find it ready.
RandomGenerator& generator() {
  static RandomGenerator instance;
  return instance;
}

}  // namespace

bool getSystemRandomBytes(void* buffer, uint32_t count) {
  if (!buffer || count == 0) return false;
  // A missing DLL must not pop up a message box in front of the user.
  const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  SetErrorMode(previousMode);
  if (!advapi) return false;
  using RtlGenRandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);
  const auto genRandom = reinterpret_cast<RtlGenRandomFunction>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
  const bool ok = genRandom && genRandom(buffer, count);
  // genRandom points into the library, so it must not be called after this.
  FreeLibrary(advapi);
  return ok;
}

void generateRandomBytes(void* output, uint32_t count, uint32_t tag) {
  if (!output || count == 0) return;
  RandomGenerator& g = generator();
  uint8_t* out = static_cast<uint8_t*>(output);
  ScopedSpinLock guard(g.lock);
  RandomState& s = g.state;
  if (s.counter == 0) {
    // Without a system seed the clock, tick count and process id still make
    // the stream differ between runs.
    if (!g.seedSource(s.seed, sizeof(s.seed))) std::memset(s.seed, 0, sizeof(s.seed));
    s.processId = GetCurrentProcessId();
  }
  while (count != 0) {
    // Counter 0 satisfies both tests, so the first block already has a time and a tick count.
    if (s.counter % 1017 == 0) s.time = utcNowTicks();
    if (s.counter % 117 == 0) s.tickCount = GetTickCount();
    s.counter += 1;
    s.tag = tag;
    Sha256State sha;
    sha256Init(sha);
    sha256Update(sha, &s, sizeof(s));
    const uint8_t* digest = sha256Final(sha);
    // A request for 70 bytes takes 32, 32 and 6; the rest of the last digest is discarded, not
    // kept for the next call.
    const uint32_t take = count < 32 ? count : 32;
    std::memcpy(out, digest, take);
    out += take;
    count -= take;
  }
}

uint32_t random32(uint32_t tag) {
  uint8_t b[4];
  generateRandomBytes(b, sizeof(b), tag);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint64_t random64(uint32_t tag) {
  uint8_t b[8];
  generateRandomBytes(b, sizeof(b), tag);
  uint64_t value = 0;
  // Starting from b[7] makes b[0] the lowest byte, the same order as in random32.
  for (int i = 7; i >= 0; --i) value = (value << 8) | b[i];
  return value;
}

void setRandomSeedSourceForTest(RandomSeedSource source) {
  RandomGenerator& g = generator();
  ScopedSpinLock guard(g.lock);
  g.seedSource = source ? source : getSystemRandomBytes;
  g.state.counter = 0;
}

RandomState readRandomStateForTest() {
  RandomGenerator& g = generator();
  ScopedSpinLock guard(g.lock);
  return g.state;
}
