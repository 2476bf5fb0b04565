#include "http/rate_limit.h"

#include <algorithm>

#include "core/clock.h"

namespace store::http {

bool TokenBucket::take(std::int64_t nowNanos) {
  std::lock_guard lock(mutex_);
  if (nowNanos > last_) {
    tokens_ = std::min(capacity_, tokens_ + rate_ * static_cast<double>(nowNanos - last_) / 1e9);
    last_ = nowNanos;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::shared_ptr<TokenBucket> RateLimiters::getRateLimiter(const std::string& key,
                                                          double tokensPerSecond,
                                                          double capacity) {
  std::lock_guard lock(mutex_);
  auto& bucket = buckets_[key];
  if (!bucket) {
    bucket = std::make_shared<TokenBucket>(tokensPerSecond, capacity,
                                           clock_.now().time_since_epoch().count());
  }
  return bucket;
}

bool RateLimiters::allow(const std::string& key, double tokensPerSecond, double capacity) {
  return getRateLimiter(key, tokensPerSecond, capacity)
      ->take(clock_.now().time_since_epoch().count());
}

namespace {

Middleware limitBy(RateLimiters& limiters, std::string prefix, double rate, double capacity) {
  return [&limiters, prefix = std::move(prefix), rate, capacity](Context& context,
                                                                 const Next& next) -> Reply {
    if (!limiters.allow(prefix + context.clientAddress(), rate, capacity)) {
      return errorReply(429, "Rate limit exceeded", "RATE_LIMITED");
    }
    return next();
  };
}

}  // namespace

Middleware RateLimitPOS(RateLimiters& limiters) { return limitBy(limiters, "pos:", 1.0, 20); }
Middleware RateLimitDashboard(RateLimiters& limiters) {
  return limitBy(limiters, "dash:", 1.0 / 6.0, 5);
}

}  // namespace store::http
