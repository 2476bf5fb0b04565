#pragma once
// In-memory state of one-time codes: staff password-reset codes, and the count of wrong
// member sign-in codes per phone. Both are lost at restart and safe for concurrent use.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/formats.h"

namespace store::auth {

// One code per key; a new code replaces the old one, and taking a code removes it.
class ResetCodes {
 public:
  struct Entry {
    std::string code;
    TimePoint expiresAt;
  };

  void put(const std::string& key, Entry entry);
  // Looks up and removes the key's code in one hold of the lock.
  std::optional<Entry> take(const std::string& key);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// Wrong codes per key inside a sliding window.
class CodeFailures {
 public:
  explicit CodeFailures(std::chrono::minutes window = std::chrono::minutes(15))
      : window_(window) {}

  // Records one wrong code and returns how many fell within the window, this one included.
  std::size_t record(const std::string& key, TimePoint now);
  void clear(const std::string& key);

 private:
  void forgetStale(TimePoint now);

  std::chrono::minutes window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<TimePoint>> failures_;
  TimePoint lastSweep_{};
};

}  // namespace store::auth
