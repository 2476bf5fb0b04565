#pragma once
// Failed sign-ins per client address, and the lock-out they lead to.
#include <string>

namespace store {

class Clock;

class LoginAttempts {
 public:
  explicit LoginAttempts(const Clock& clock) : clock_(clock) {}

 private:
  [[maybe_unused]] const Clock& clock_;
};

}  // namespace store
