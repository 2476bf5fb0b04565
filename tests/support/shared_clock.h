#pragma once
// A clock that one process moves and another reads: the time is held as nanoseconds since the
// epoch in an 8-byte file that both map. While it holds 0, the clock is the system's.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/clock.h"

namespace store::testing {

class SharedClock final : public Clock {
 public:
  explicit SharedClock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(std::int64_t)) != 0) {
      throw std::runtime_error("cannot open the clock file " + path);
    }
    void* mapped = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map the clock file " + path);
    nanos_ = static_cast<std::int64_t*>(mapped);
  }
  ~SharedClock() override { ::munmap(nanos_, sizeof(std::int64_t)); }
  SharedClock(const SharedClock&) = delete;
  SharedClock& operator=(const SharedClock&) = delete;

  TimePoint now() const override {
    const std::int64_t held = std::atomic_ref<std::int64_t>(*nanos_).load();
    if (held == 0) return system_.now();
    return TimePoint(std::chrono::nanoseconds(held));
  }
  void set(TimePoint time) {
    std::atomic_ref<std::int64_t>(*nanos_).store(time.time_since_epoch().count());
  }

 private:
  std::int64_t* nanos_;
  SystemClock system_;
};

}  // namespace store::testing
