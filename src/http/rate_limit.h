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

class TokenBucket {
 public:
  TokenBucket(double tokensPerSecond, double capacity, std::int64_t nowNanos)
      : rate_(tokensPerSecond), capacity_(capacity), tokens_(capacity), last_(nowNanos) {}
  // Takes one token when there is one.
  bool take(std::int64_t nowNanos);

 private:
  std::mutex mutex_;
  double rate_;
  double capacity_;
  double tokens_;
  std::int64_t last_;
};

class RateLimiters {
 public:
  explicit RateLimiters(const Clock& clock) : clock_(clock) {}
  // Finds or creates the bucket of `key`; an existing bucket keeps its rate and capacity.
  std::shared_ptr<TokenBucket> getRateLimiter(const std::string& key, double tokensPerSecond,
                                              double capacity);
  bool allow(const std::string& key, double tokensPerSecond, double capacity);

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
