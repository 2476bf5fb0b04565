/*
 * Counts failed sign-ins per address in one mutex-guarded map and derives the lock from the count
 * and the time of the last failure. A sign-in calls CheckLoginAttempts first, then
 * RecordFailedLogin or ClearFailedLogins depending on the outcome. No timer runs: an expired lock
 * stays in the map until a check of that address or makeRoom removes it.
 */
#include "auth/login_attempts.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/metrics.h"

namespace store {

// Expects mutex_ to be held by the caller. The lock ends at exactly 900 seconds, because the
// comparison is strict.
bool LoginAttempts::locked(const Entry& entry, TimePoint now) const {
  return entry.count >= kMaxFailures && now - entry.blockedAt < kLockDuration;
}

bool LoginAttempts::CheckLoginAttempts(const std::string& address) {
  TimePoint now = clock_.now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return true;
  if (it->second.count < kMaxFailures) return true;
  if (locked(it->second, now)) return false;
  // Erasing the expired entry resets the count, so the address gets five fresh attempts instead of
  // being locked again by its next failure.
  entries_.erase(it);
  return true;
}

void LoginAttempts::RecordFailedLogin(const std::string& address) {
  TimePoint now = clock_.now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (!makeRoom(now)) return;
    it = entries_.emplace(address, Entry{}).first;
  }
  it->second.count += 1;
  it->second.blockedAt = now;
  // Equality, not >=, so failures beyond the fifth extend the lock without adding to the metric
  // again.
  if (it->second.count == kMaxFailures) metrics::registry().lockouts.add();
}

void LoginAttempts::ClearFailedLogins(const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}

std::size_t LoginAttempts::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Runs under the caller's lock, since mutex_ is not recursive.
bool LoginAttempts::makeRoom(TimePoint now) {
  if (entries_.size() < capacity_) return true;

  std::erase_if(entries_, [&](const auto& item) {
    return item.second.count >= kMaxFailures && !locked(item.second, now);
  });
  if (entries_.size() < capacity_) return true;

  // Drop the oldest tenth of the addresses still below the limit, so that a full map does
  // not pay this scan on every new address.
  std::vector<std::pair<TimePoint, const std::string*>> counting;
  for (const auto& [address, entry] : entries_) {
    if (entry.count < kMaxFailures) counting.emplace_back(entry.blockedAt, &address);
  }
  if (counting.empty()) return false;
  // A capacity of 100000 drops up to 10000 entries; a capacity of 5 would give 0, so at least one
  // is dropped.
  std::size_t drop = std::min(counting.size(), std::max<std::size_t>(1, capacity_ / 10));
  // Partial ordering is enough: afterwards the first `drop` items are the oldest, in no particular
  // order.
  std::nth_element(counting.begin(), counting.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   counting.end());
  // The pointers refer to keys inside the map, so the keys are copied before erasing destroys
  // them.
  std::vector<std::string> victims;
  victims.reserve(drop);
  for (std::size_t i = 0; i < drop; ++i) victims.push_back(*counting[i].second);
  for (const auto& address : victims) entries_.erase(address);
  return entries_.size() < capacity_;
}

}  // namespace store
