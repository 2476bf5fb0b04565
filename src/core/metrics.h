#pragma once
// The process's own counters for monitoring: plain atomics that the till's path bumps without a
// lock, read by the /metrics exposition and the system page. Label sets are fixed in advance, so
// no request can add a series.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace store::metrics {

// Counting can be switched off only by the benchmarks, to measure what it costs.
inline std::atomic<bool> countingOn{true};
inline bool counting() { return countingOn.load(std::memory_order_relaxed); }

class Counter {
 public:
  void add(std::uint64_t n = 1) {
    if (counting()) value_.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// An amount of money kept in thousandths, the smallest unit the store's amounts carry.
class AmountCounter {
 public:
  // `text` is the decimal text of an amount; a text that is not a number adds nothing.
  void add(std::string_view text);
  double value() const {
    return static_cast<double>(thousandths_.load(std::memory_order_relaxed)) / 1000.0;
  }

 private:
  std::atomic<std::int64_t> thousandths_{0};
};

// A histogram with fixed upper bounds. Buckets count their own observations; the exposition
// makes them cumulative.
template <std::size_t N>
class Histogram {
 public:
  explicit constexpr Histogram(const std::array<double, N>& bounds) : bounds_(bounds) {}
  void observe(double value) {
    if (!counting()) return;
    std::size_t i = 0;
    while (i < N && value > bounds_[i]) ++i;
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in millionths, so that it needs no floating-point atomics.
    sumMicros_.fetch_add(static_cast<std::uint64_t>(value * 1e6 + 0.5), std::memory_order_relaxed);
  }
  void observe(std::chrono::nanoseconds duration) {
    observe(std::chrono::duration<double>(duration).count());
  }
  const std::array<double, N>& bounds() const { return bounds_; }
  // Observations in bucket `i` (i == N: above the last bound).
  std::uint64_t bucket(std::size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  std::uint64_t count() const {
    std::uint64_t total = 0;
    for (const auto& b : buckets_) total += b.load(std::memory_order_relaxed);
    return total;
  }
  double sum() const {
    return static_cast<double>(sumMicros_.load(std::memory_order_relaxed)) / 1e6;
  }

 private:
  std::array<double, N> bounds_;
  std::array<std::atomic<std::uint64_t>, N + 1> buckets_{};
  std::atomic<std::uint64_t> sumMicros_{0};
};

inline constexpr std::array<double, 13> kLatencyBounds = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
inline constexpr std::array<double, 5> kGroupSizeBounds = {1, 2, 4, 8, 16};

using LatencyHistogram = Histogram<kLatencyBounds.size()>;

enum class PushOutcome { Accepted, Refused, Unreachable, kCount };
enum class CheckpointMode { Passive, Restart, Truncate, kCount };
enum class RateLimit { Pos, Dashboard, kCount };

struct Registry {
  // The till
  Counter sales;
  AmountCounter salesAmount;
  Counter voids;
  AmountCounter voidsAmount;
  Counter returns;
  AmountCounter returnsAmount;
  Counter idempotentReplays;

  // The push to the central server
  std::array<Counter, static_cast<std::size_t>(PushOutcome::kCount)> pushes;

  // The database
  Counter readConnectionWaits;
  Histogram<kGroupSizeBounds.size()> commitGroupSize{kGroupSizeBounds};
  std::array<LatencyHistogram, static_cast<std::size_t>(CheckpointMode::kCount)> checkpoints{
      LatencyHistogram(kLatencyBounds), LatencyHistogram(kLatencyBounds),
      LatencyHistogram(kLatencyBounds)};
  // The last backup this process wrote (0: none yet).
  std::atomic<double> lastBackupSeconds{0};

  // Staff access and WhatsApp
  Counter signInsRefused;
  Counter signInsBlocked;
  Counter lockouts;
  std::array<Counter, static_cast<std::size_t>(RateLimit::kCount)> rateLimited;
  Counter campaignMessagesSent;
  Counter campaignMessagesFailed;

  // Seconds since the Unix epoch when the server started (set as it starts).
  std::atomic<double> startedAt{0};
};

// The one registry of the process.
Registry& registry();

}  // namespace store::metrics
