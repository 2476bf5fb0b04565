/*
 * Hands a job straight to the worker that went idle last, or queues it when none is idle. One
 * mutex guards the idle list, the queue, the job slots and the stop flag, while jobs run outside
 * it. A worker leaves only when stopping finds its slot and the queue empty.
 */
#include "http/worker_pool.h"

#include <algorithm>
#include <utility>

namespace store::http {

WorkerPool::WorkerPool(std::size_t threads) {
  workers_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    threads_.emplace_back([this, worker = workers_.back().get()] { serve(*worker); });
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (idle_.empty()) {
    queued_.push_back(std::move(job));
    return;
  }
  Worker* worker = idle_.back();
  idle_.pop_back();
  worker->job = std::move(job);
  lock.unlock();
  worker->wake.notify_one();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& worker : workers_) worker->wake.notify_one();
  for (auto& thread : threads_) {
    // The destructor calls this again after an explicit shutdown; threads already joined are
    // skipped.
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::serve(Worker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> job;
    if (self.job) {
      job = std::exchange(self.job, nullptr);
    } else if (!queued_.empty()) {
      job = std::move(queued_.front());
      queued_.pop_front();
    } else if (stopping_) {
      return;
    } else {
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.job != nullptr || stopping_; });
      // A worker woken by a job was already popped by enqueue; one woken by stopping must remove
      // its own entry.
      if (!self.job) idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
      continue;
    }
    lock.unlock();
    job();
    job = nullptr;  // what the job holds (a connection's state) is let go outside the lock
    lock.lock();
  }
}

}  // namespace store::http
