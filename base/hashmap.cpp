#include "base/hashmap.h"

#include "base/uint128.h"

namespace {

struct SizingRatios {
  uint32_t loadNumerator, loadDenominator, growNumerator, growDenominator;
};

// Grow once more than twice as many items as buckets are in use, to a
// bucket count of three quarters of the (slightly raised) item count.
const SizingRatios kDefaultRatios = {3, 4, 2, 1};

}  // namespace

HashSizingPolicy::HashSizingPolicy()
    : HashSizingPolicy(kDefaultRatios.loadNumerator, kDefaultRatios.loadDenominator,
                       kDefaultRatios.growNumerator, kDefaultRatios.growDenominator) {}

HashSizingPolicy::HashSizingPolicy(uint32_t loadNum, uint32_t loadDen,
                                   uint32_t growNum, uint32_t growDen)
    : loadNumerator(loadDen != 0 ? loadNum : 0xFFFFFFFFu),
      loadDenominator(loadDen != 0 ? loadDen : 1),
      growNumerator(growDen != 0 ? growNum : 0xFFFFFFFFu),
      growDenominator(growDen != 0 ? growDen : 1),
      threshold(0) {}

uint32_t HashSizingPolicy::neededBuckets(uint32_t itemCount) const {
  if (threshold >= itemCount) return 0;
  const uint64_t raised = itemCount >= 17 ? uint64_t(itemCount) + itemCount / 5 : 17;
  const uint64_t wanted = mulDivCeil64(raised, loadNumerator, loadDenominator);
  return wanted <= 0xFFFFFFFFu ? nextPrime(uint32_t(wanted)) : 0;
}

void HashSizingPolicy::setBucketCount(uint32_t buckets) {
  const uint64_t limit = mulDivCeil64(buckets, growNumerator, growDenominator);
  if (limit < 0xFFFFFFFFu) threshold = limit < 17 ? 17 : uint32_t(limit);
}
