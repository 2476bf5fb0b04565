#pragma once
// The one source of the current time. Tests swap in a ManualClock to move time
// (lock-outs, code and token expiry, the date of receipts, SQLite's 'now').
#include <atomic>
#include <chrono>

#include "core/formats.h"

namespace store {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : nanos_(start.time_since_epoch().count()) {}
  TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(nanos_.load())); }
  void set(TimePoint time) { nanos_ = time.time_since_epoch().count(); }
  void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }

 private:
  std::atomic<std::int64_t> nanos_;
};

}  // namespace store
