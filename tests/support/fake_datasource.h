// A table-driven data source for tests: it answers the real protocol from a
// list of items, logs and counts every request, fails chosen requests on
// demand and lets a test change its answers between calls.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fsimage/datasource.h"

struct FakeItem {
  std::wstring name;
  uint32_t kind = 0;
  std::string bytes;
  uint64_t time = 0;
  uint32_t attributes = 0;
  int64_t fixedPosition = -1;  // -1: request 25 is not answered
  int64_t sizeAnswer = -1;     // -1: the size of bytes
};

struct FakeRequestRecord {
  uint32_t code;
  int32_t index;
  uint64_t offset;
  uint32_t size;
};

class FakeDataSource {
 public:
  static const int32_t kAnyItem = -2;

  std::vector<FakeItem> items;
  // Position reports (request 24) answer true when the reported value differs
  // from the stored one; with this set, always (a source that never settles).
  bool positionsAlwaysChange = false;
  // Runs at the start of every request, before it is answered and outside
  // the source's own lock; it may change items or call other objects.
  std::function<void(const SimpleFsDataRequest&)> onRequest;

  // The context record for a set served by this source.
  SimpleFsDataContext context(uint32_t fsType = 0, uint32_t origin = kOriginBuilderIo);
  // The callback to hand to a set.
  static bool callback(SimpleFsDataRequest* request);

  // Requests of code (about item index, or any item) fail times times
  // (-1: always).
  void failRequests(uint32_t code, int32_t index = kAnyItem, int times = -1);
  void clearFailures();

  unsigned count(uint32_t code, int32_t index = kAnyItem) const;
  unsigned total() const;
  std::vector<FakeRequestRecord> log() const;
  void clearLog();
  // Room for entries log records, so that logging needs no heap (for tests
  // on a failing heap).
  void reserveLog(size_t entries);
  // The most requests that were ever being answered at once.
  unsigned maxConcurrentCalls() const { return maxInFlight_.load(); }
  // The last position reported for item (request 24), -1 when none.
  int64_t reportedPosition(int32_t index) const;
  // Close requests (32 with index -1 and no buffer) received.
  unsigned closeCount() const;

 private:
  struct Failure {
    uint32_t code;
    int32_t index;
    int times;
  };

  bool answer(SimpleFsDataRequest& request);
  bool shouldFail(uint32_t code, int32_t index);

  mutable std::recursive_mutex mutex_;
  std::vector<FakeRequestRecord> log_;
  std::vector<Failure> failures_;
  std::map<int32_t, uint64_t> reported_;
  unsigned closes_ = 0;
  std::atomic<unsigned> inFlight_{0};
  std::atomic<unsigned> maxInFlight_{0};
};
