/*
 * Limits requests per client with token buckets. The middleware joins its prefix to the client
 * address, allow() finds or creates the bucket of that key, and take() credits the time passed
 * before it charges a token. A refusal is counted and answered with 429, and the rest of the chain
 * does not run. The map's lock is released before the bucket's own is taken.
 */
#include "http/rate_limit.h"

#include <algorithm>

#include "core/clock.h"
#include "core/metrics.h"

namespace store::http {

bool TokenBucket::take(std::int64_t nowNanos) {
  std::lock_guard lock(mutex_);
  // A time at or before last_ changes nothing, so calls arriving out of order cannot credit the
  // same span twice.
  if (nowNanos > last_) {
    creditNanos_ = std::min(capacityNanos_, creditNanos_ + (nowNanos - last_));
    last_ = nowNanos;
  }
  // At 6 s a token and capacity 5 the credit stops at 30 s: five requests pass at once, and the
  // next needs 6 s more.
  if (creditNanos_ < perToken_) return false;
  creditNanos_ -= perToken_;
  return true;
}

std::shared_ptr<TokenBucket> RateLimiters::getRateLimiter(const std::string& key,
                                                          std::chrono::nanoseconds perToken,
                                                          std::int64_t capacity) {
  std::lock_guard lock(mutex_);
  auto& bucket = buckets_[key];
  if (!bucket) {
    bucket = std::make_shared<TokenBucket>(perToken, capacity,
                                           clock_.now().time_since_epoch().count());
  }
  return bucket;
}

bool RateLimiters::allow(const std::string& key, std::chrono::nanoseconds perToken,
                         std::int64_t capacity) {
  return getRateLimiter(key, perToken, capacity)
      ->take(clock_.now().time_since_epoch().count());
}

namespace {

Middleware limitBy(RateLimiters& limiters, std::string prefix, std::chrono::nanoseconds perToken,
                   std::int64_t capacity, metrics::RateLimit limit) {
  // The limiters are held by reference and must outlive the middleware.
  return [&limiters, prefix = std::move(prefix), perToken, capacity, limit](
             Context& context, const Next& next) -> Reply {
    if (!limiters.allow(prefix + context.clientAddress(), perToken, capacity)) {
      metrics::registry().rateLimited[static_cast<std::size_t>(limit)].add();
      return errorReply(429, "Rate limit exceeded", "RATE_LIMITED");
    }
    return next();
  };
}

}  // namespace

Middleware RateLimitPOS(RateLimiters& limiters) {
  return limitBy(limiters, "pos:", std::chrono::seconds(1), 20, metrics::RateLimit::Pos);
}
Middleware RateLimitDashboard(RateLimiters& limiters) {
  return limitBy(limiters, "dash:", std::chrono::seconds(6), 5, metrics::RateLimit::Dashboard);
}

}  // namespace store::http
