#include "auth/one_time_codes.h"

namespace store::auth {

void ResetCodes::put(const std::string& key, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(entry);
}

std::optional<ResetCodes::Entry> ResetCodes::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

std::size_t CodeFailures::record(const std::string& key, TimePoint now) {
  std::lock_guard lock(mutex_);
  forgetStale(now);
  auto& times = failures_[key];
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
  times.push_back(now);
  return times.size();
}

void CodeFailures::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

// Keys whose last failure left the window are dropped, at most once per window, so that
// numbers tried once do not pile up.
void CodeFailures::forgetStale(TimePoint now) {
  if (now - lastSweep_ < window_) return;
  lastSweep_ = now;
  std::erase_if(failures_, [&](const auto& item) {
    return item.second.empty() || item.second.back() <= now - window_;
  });
}

}  // namespace store::auth
