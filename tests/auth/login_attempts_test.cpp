#include "auth/login_attempts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/clock.h"

namespace store {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TimePoint start() { return TimePoint(seconds(1741082400)); }

void fail(LoginAttempts& attempts, const std::string& address, int times) {
  for (int i = 0; i < times; ++i) attempts.RecordFailedLogin(address);
}

TEST(LoginAttempts, FiveFailuresLockForFifteenMinutes) {
  ManualClock clock(start());
  LoginAttempts attempts(clock);
  const std::string ip = "10.0.0.1";

  EXPECT_TRUE(attempts.CheckLoginAttempts(ip));
  fail(attempts, ip, 4);
  // Failures below the limit never age out.
  clock.advance(std::chrono::hours(48));
  EXPECT_TRUE(attempts.CheckLoginAttempts(ip));

  fail(attempts, ip, 1);
  EXPECT_FALSE(attempts.CheckLoginAttempts(ip));
  EXPECT_TRUE(attempts.CheckLoginAttempts("10.0.0.2"));  // other addresses are not affected

  // Refused checks do not extend the lock; it ends exactly 15 minutes after the fifth failure.
  clock.advance(minutes(15) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(attempts.CheckLoginAttempts(ip));
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(attempts.CheckLoginAttempts(ip));
  EXPECT_EQ(attempts.size(), 0u);

  // The count starts from zero again.
  fail(attempts, ip, 4);
  EXPECT_TRUE(attempts.CheckLoginAttempts(ip));
}

TEST(LoginAttempts, ClearForgetsTheCount) {
  ManualClock clock(start());
  LoginAttempts attempts(clock);
  fail(attempts, "10.0.0.1", 4);
  attempts.ClearFailedLogins("10.0.0.1");
  fail(attempts, "10.0.0.1", 4);
  EXPECT_TRUE(attempts.CheckLoginAttempts("10.0.0.1"));
  attempts.RecordFailedLogin("10.0.0.1");
  EXPECT_FALSE(attempts.CheckLoginAttempts("10.0.0.1"));
}

TEST(LoginAttempts, SimultaneousFailuresAllCount) {
  ManualClock clock(start());
  LoginAttempts attempts(clock);
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        attempts.RecordFailedLogin("10.0.0.1");
        attempts.RecordFailedLogin("10.0.0." + std::to_string(2 + i % 3));
        (void)attempts.CheckLoginAttempts("10.0.0.1");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(attempts.CheckLoginAttempts("10.0.0.1"));
  EXPECT_EQ(attempts.size(), 4u);

  // Exactly four concurrent failures leave the address one short of the lock.
  LoginAttempts four(clock);
  threads.clear();
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { four.RecordFailedLogin("10.0.0.9"); });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(four.CheckLoginAttempts("10.0.0.9"));
  four.RecordFailedLogin("10.0.0.9");
  EXPECT_FALSE(four.CheckLoginAttempts("10.0.0.9"));
}

TEST(LoginAttempts, BoundedWithoutDroppingRunningLocks) {
  ManualClock clock(start());
  LoginAttempts attempts(clock, 10);

  // Four locked addresses, then counting addresses until the map is full.
  for (int i = 0; i < 4; ++i) fail(attempts, "locked-" + std::to_string(i), 5);
  for (int i = 0; i < 6; ++i) {
    clock.advance(seconds(1));
    attempts.RecordFailedLogin("counting-" + std::to_string(i));
  }
  EXPECT_EQ(attempts.size(), 10u);

  // A new address makes room by dropping the oldest counting address, never a lock.
  attempts.RecordFailedLogin("newcomer");
  EXPECT_LE(attempts.size(), 10u);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(attempts.CheckLoginAttempts("locked-" + std::to_string(i)));
  fail(attempts, "newcomer", 4);
  EXPECT_FALSE(attempts.CheckLoginAttempts("newcomer"));
  fail(attempts, "counting-5", 4);
  EXPECT_FALSE(attempts.CheckLoginAttempts("counting-5"));  // the newest counting one stayed

  // Ten running locks: a new address cannot be remembered, and no lock is dropped for it.
  LoginAttempts full(clock, 10);
  for (int i = 0; i < 10; ++i) fail(full, "locked-" + std::to_string(i), 5);
  fail(full, "stranger", 5);
  EXPECT_EQ(full.size(), 10u);
  EXPECT_TRUE(full.CheckLoginAttempts("stranger"));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(full.CheckLoginAttempts("locked-" + std::to_string(i)));

  // Once those locks have run out, they make room.
  clock.advance(minutes(15));
  fail(full, "stranger", 5);
  EXPECT_FALSE(full.CheckLoginAttempts("stranger"));
  EXPECT_EQ(full.size(), 1u);
}

}  // namespace
}  // namespace store
