#pragma once
// Long reads, such as a report over a year, run on threads of lower CPU priority: on a branch's
// small machine a till's request that wakes while a report is computed gets a core first, and
// the report takes what the tills leave.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/reply.h"
#include "http/router.h"

namespace store::http {

class LowPriorityWorkers {
 public:
  // Ten steps of niceness below the thread that starts a worker: such work gets about a tenth
  // of a core that a till keeps busy.
  static constexpr int kNiceness = 10;
  static constexpr std::chrono::seconds kReleaseEvery{30};

  explicit LowPriorityWorkers(int niceness = kNiceness) : niceness_(niceness) {}
  LowPriorityWorkers(const LowPriorityWorkers&) = delete;
  LowPriorityWorkers& operator=(const LowPriorityWorkers&) = delete;
  // Finishes the work handed in and joins the workers.
  ~LowPriorityWorkers();

  // Runs `work` on a worker and returns what it returns (or throws what it throws); the caller
  // waits. A worker is added whenever none is free, so one piece of work never waits for
  // another: a thread's priority cannot be raised again without privileges, so the workers are
  // kept apart from the threads that serve tills.
  Reply run(const std::function<Reply()>& work);

  std::size_t threads() const;

 private:
  struct Job {
    const std::function<Reply()>* work;
    std::promise<Reply> reply;
  };
  void serve();

  const int niceness_;
  // When free memory was last handed back to the system (see serve()).
  std::chrono::steady_clock::time_point lastRelease_{};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Middleware that runs the rest of the chain on `workers`.
Middleware AtLowPriority(LowPriorityWorkers& workers);

}  // namespace store::http
