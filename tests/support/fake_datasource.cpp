/*
 * Answers data requests from a list of items in memory, logging each one and failing those a test
 * has chosen. A request enters through the static callback, which finds the object by the pointer
 * that context() stored, so the object must outlive that context. The callback runs the test's
 * hook, tracks how many requests overlap, and passes the request to answer(), which works under
 * the mutex that also guards the log, the failure rules and the reported positions.
 */
#include "support/fake_datasource.h"

#include <string.h>

SimpleFsDataContext FakeDataSource::context(uint32_t fsType, uint32_t origin) {
  return {origin, fsType, 0x5A5A0001u, this, 0x5A5A0002u};
}

bool FakeDataSource::callback(SimpleFsDataRequest* request) {
  if (!request || !request->context.context) return false;
  FakeDataSource* self = static_cast<FakeDataSource*>(request->context.context);
  if (self->onRequest) self->onRequest(*request);
  // Counted before answer() takes the mutex, so requests waiting for it count as overlapping too.
  unsigned now = ++self->inFlight_;
  unsigned seen = self->maxInFlight_.load();
  // A failed exchange reloads seen, so the loop ends once the maximum is at least now, whichever
  // thread raised it.
  while (now > seen && !self->maxInFlight_.compare_exchange_weak(seen, now)) {
  }
  bool answered = self->answer(*request);
  --self->inFlight_;
  return answered;
}

void FakeDataSource::failRequests(uint32_t code, int32_t index, int times) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  failures_.push_back({code, index, times});
}

void FakeDataSource::clearFailures() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  failures_.clear();
}

// Takes no lock itself; answer() calls it with the mutex held. The first matching rule with
// failures left decides: times 2 fails two requests and is then passed over, while a negative
// times never runs out.
bool FakeDataSource::shouldFail(uint32_t code, int32_t index) {
  for (Failure& failure : failures_) {
    if (failure.code != code || failure.times == 0) continue;
    if (failure.index != kAnyItem && failure.index != index) continue;
    if (failure.times > 0) --failure.times;
    return true;
  }
  return false;
}

unsigned FakeDataSource::count(uint32_t code, int32_t index) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  unsigned n = 0;
  for (const FakeRequestRecord& record : log_)
    if (record.code == code && (index == kAnyItem || record.index == index)) ++n;
  return n;
}

unsigned FakeDataSource::total() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return unsigned(log_.size());
}

std::vector<FakeRequestRecord> FakeDataSource::log() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return log_;
}

void FakeDataSource::clearLog() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  log_.clear();
}

void FakeDataSource::reserveLog(size_t entries) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  log_.reserve(log_.size() + entries);
}

int64_t FakeDataSource::reportedPosition(int32_t index) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto found = reported_.find(index);
  return found == reported_.end() ? -1 : int64_t(found->second);
}

unsigned FakeDataSource::closeCount() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return closes_;
}

namespace {

template <class T>
bool put(const SimpleFsDataRequest& request, T value) {
  // A buffer that is too small gets nothing, not a partial value.
  if (!request.buffer || request.bufferSize < sizeof(T)) return false;
  memcpy(request.buffer, &value, sizeof(T));
  return true;
}

}  // namespace

bool FakeDataSource::answer(SimpleFsDataRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Logged before the failure check, so count() and total() include requests that are made to
  // fail.
  log_.push_back({request.code, request.index, request.offset, request.bufferSize});
  if (shouldFail(request.code, request.index)) return false;

  if (request.code == kRequestItemCount) return put<uint32_t>(request, uint32_t(items.size()));
  // A read of item -1 without a buffer is the close. It must be handled before the range check
  // below, which refuses negative indexes.
  if (request.code == kRequestReadBytes && request.index == -1 && !request.buffer) {
    ++closes_;
    return true;
  }
  if (request.index < 0 || size_t(request.index) >= items.size()) return false;
  const FakeItem& item = items[size_t(request.index)];
  switch (request.code) {
    case kRequestItemKind:
      return put<uint32_t>(request, item.kind);
    case kRequestItemName: {
      // The size is in bytes and a unit takes two: 8 bytes hold a three-letter name and its
      // terminator. A longer name is cut to the capacity.
      size_t capacity = request.bufferSize / 2;
      if (!request.buffer || capacity == 0) return false;
      size_t units = item.name.size() + 1 < capacity ? item.name.size() + 1 : capacity;
      std::wstring terminated = item.name + L'\0';
      memcpy(request.buffer, terminated.data(), units * 2);
      return true;
    }
    case kRequestItemSize:
      // A sizeAnswer of 0 or more replaces the true size, so the two can disagree; reads still go
      // by the bytes held.
      return put<uint64_t>(request, item.sizeAnswer >= 0 ? uint64_t(item.sizeAnswer)
                                                         : uint64_t(item.bytes.size()));
    case kRequestItemTime:
      return put<uint64_t>(request, item.time);
    case kRequestItemAttributes:
      return put<uint32_t>(request, item.attributes);
    case kRequestReportPosition: {
      if (!request.buffer || request.bufferSize < 8) return false;
      uint64_t position;
      memcpy(&position, request.buffer, 8);
      auto found = reported_.find(request.index);
      // False here means the position is the same as last time, not that the request failed.
      bool changed =
          positionsAlwaysChange || found == reported_.end() || found->second != position;
      reported_[request.index] = position;
      return changed;
    }
    case kRequestFixedPosition:
      if (item.fixedPosition < 0) return false;
      return put<uint64_t>(request, uint64_t(item.fixedPosition));
    case kRequestReadBytes:
      // Testing the offset first keeps the subtraction from wrapping. Reads are all or nothing: of
      // 10 bytes, 2 at offset 8 succeed and 3 are refused.
      if (!request.buffer || request.offset > item.bytes.size() ||
          request.bufferSize > item.bytes.size() - request.offset)
        return false;
      memcpy(request.buffer, item.bytes.data() + request.offset, request.bufferSize);
      return true;
    default:
      return false;
  }
}
