#pragma once
// Failed sign-ins per client address, and the lock-out they lead to: the fifth failure locks
// the address out of signing in for 15 minutes.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/formats.h"

namespace store {

class Clock;

class LoginAttempts {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kLockDuration{15 * 60};
  static constexpr std::size_t kDefaultCapacity = 100000;

  // At most `capacity` addresses are remembered. When the map is full, expired locks go
  // first, then the addresses with the oldest failures below the limit; an address whose
  // lock is running is never dropped (a new address then goes uncounted until room frees up).
  explicit LoginAttempts(const Clock& clock, std::size_t capacity = kDefaultCapacity)
      : clock_(clock), capacity_(capacity == 0 ? 1 : capacity) {}

  // Whether the address may try to sign in. A lock that has run its 15 minutes is forgotten.
  bool CheckLoginAttempts(const std::string& address);
  // Counts one failure and restarts the lock's time. Concurrent failures all count.
  void RecordFailedLogin(const std::string& address);
  // Forgets the address (after a successful sign-in).
  void ClearFailedLogins(const std::string& address);

  std::size_t size() const;

 private:
  struct Entry {
    int count = 0;
    TimePoint blockedAt;
  };

  bool locked(const Entry& entry, TimePoint now) const;
  // Makes room for one more address; false when every remembered address is locked.
  bool makeRoom(TimePoint now);

  const Clock& clock_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace store
