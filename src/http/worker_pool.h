#pragma once
// The threads that serve connections. Each new connection goes to the thread that became idle
// last, so the threads that ever serve are about as many as the connections open at once. A
// pool whose threads take turns (cpp-httplib's own) warms every one of its hundreds of threads
// in time: each keeps the stack it once reached and the allocator's cache of what it freed, and
// the process grew for months, until every thread had served every kind of request.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace store::http {

class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() override;

  void enqueue(std::function<void()> job) override;
  // Runs what was handed in, then joins the threads.
  void shutdown() override;

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;  // handed to this worker while it waited
  };
  void serve(Worker& self);

  std::mutex mutex_;
  std::vector<Worker*> idle_;                 // the most recently idle last
  std::deque<std::function<void()>> queued_;  // handed in while no worker was idle
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace store::http
