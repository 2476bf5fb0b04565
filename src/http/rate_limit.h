#pragma once
// Token buckets per key ("pos:" or "dash:" followed by the client address).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/router.h"

namespace store {
class Clock;
}

namespace store::http {

// Tokens are kept as nanoseconds of accrued time (one token = one refill interval), so that
// refills are exact: one token every 6 s means exactly 6 s, not 5.999999.
class TokenBucket {
 public:
  TokenBucket(std::chrono::nanoseconds perToken, std::int64_t capacity, std::int64_t nowNanos)
      : perToken_(perToken.count()),
        capacityNanos_(perToken.count() * capacity),
        creditNanos_(capacityNanos_),
        last_(nowNanos) {}
  // Takes one token when there is one.
  bool take(std::int64_t nowNanos);

 private:
  std::mutex mutex_;
  std::int64_t perToken_;
  std::int64_t capacityNanos_;
  std::int64_t creditNanos_;
  std::int64_t last_;
};

class RateLimiters {
 public:
  explicit RateLimiters(const Clock& clock) : clock_(clock) {}
  // Finds or creates the bucket of `key`; an existing bucket keeps its rate and capacity.
  std::shared_ptr<TokenBucket> getRateLimiter(const std::string& key,
                                              std::chrono::nanoseconds perToken,
                                              std::int64_t capacity);
  bool allow(const std::string& key, std::chrono::nanoseconds perToken, std::int64_t capacity);

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<TokenBucket>> buckets_;
};

// One token per second, capacity 20, per client address.
Middleware RateLimitPOS(RateLimiters& limiters);
// One token per 6 seconds, capacity 5, per client address.
Middleware RateLimitDashboard(RateLimiters& limiters);

}  // namespace store::http
