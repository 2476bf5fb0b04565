/*
 * Drives the rate-limit middlewares with a clock that moves only when a test advances it, so
 * refills are exact. The fixture's call() sends one request through a middleware and returns the
 * status, 200 from the handler or 429 from an empty bucket. Buckets live in one shared
 * RateLimiters and are found by key, so a test first spends a bucket and then probes its refill.
 */
#include "http/rate_limit.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"

namespace store::http {
namespace {

class RateLimitTest : public ::testing::Test {
 protected:
  int call(const Middleware& limit, const std::string& address) {
    httplib::Request request;
    request.remote_addr = address;
    request.set_header("X-Forwarded-For", "10.9.9.9");
    Context context(request);
    return limit(context, [] { return jsonReply(200, json::object()); }).status;
  }

  ManualClock clock{TimePoint(std::chrono::seconds(1700000000))};
  RateLimiters limiters{clock};
};

TEST_F(RateLimitTest, PointOfSaleAllowsABurstOfTwentyThenOnePerSecond) {
  Middleware limit = RateLimitPOS(limiters);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(call(limit, "10.0.0.1"), 200) << i;
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
  EXPECT_EQ(call(limit, "10.0.0.2"), 200);  // another address has its own bucket
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(call(limit, "10.0.0.1"), 200);
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
  clock.advance(std::chrono::hours(1));  // refills only up to the capacity
  for (int i = 0; i < 20; ++i) ASSERT_EQ(call(limit, "10.0.0.1"), 200);
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
}

TEST_F(RateLimitTest, DashboardAllowsFiveThenOnePerSixSeconds) {
  Middleware limit = RateLimitDashboard(limiters);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call(limit, "10.0.0.1"), 200);
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
  clock.advance(std::chrono::seconds(5));
  // Five seconds are short of a token; the sixth completes it, so this refused call has cost
  // nothing.
  EXPECT_EQ(call(limit, "10.0.0.1"), 429);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(call(limit, "10.0.0.1"), 200);
  // Separate key spaces: the till's bucket of the same address is untouched.
  EXPECT_EQ(call(RateLimitPOS(limiters), "10.0.0.1"), 200);
}

TEST_F(RateLimitTest, ConcurrentRequestsNeverShareAToken) {
  Middleware limit = RateLimitPOS(limiters);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (call(limit, "10.0.0.7") == 200) ++allowed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The clock stands still, so 400 attempts can share only the initial 20 tokens.
  EXPECT_EQ(allowed.load(), 20);
}

TEST_F(RateLimitTest, AnExistingBucketKeepsItsRateAndCapacity) {
  using std::chrono::seconds;
  auto first = limiters.getRateLimiter("k", seconds(1), 2);
  auto second = limiters.getRateLimiter("k", std::chrono::milliseconds(1), 100);
  EXPECT_EQ(first, second);
  // The bucket still holds its first capacity of 2, so the third call fails although 100 is
  // passed.
  EXPECT_TRUE(limiters.allow("k", seconds(0), 100));
  EXPECT_TRUE(limiters.allow("k", seconds(0), 100));
  EXPECT_FALSE(limiters.allow("k", seconds(0), 100));
}

}  // namespace
}  // namespace store::http
