#include "http/low_priority.h"

#include <exception>

#include "platform/platform.h"

namespace store::http {

LowPriorityWorkers::~LowPriorityWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

Reply LowPriorityWorkers::run(const std::function<Reply()>& work) {
  Job job{&work, {}};
  std::future<Reply> reply = job.reply.get_future();
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      // Work that arrives while the workers are being stopped runs on its caller's thread.
      lock.unlock();
      return work();
    }
    waiting_.push_back(&job);
    // Each idle worker takes one piece of work; any more gets a new worker.
    if (waiting_.size() > idle_) threads_.emplace_back([this] { serve(); });
  }
  wake_.notify_one();
  return reply.get();
}

std::size_t LowPriorityWorkers::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void LowPriorityWorkers::serve() {
  // Failing to lower it only costs the tills.
  platform::lowerThreadPriority(niceness_);
  std::unique_lock lock(mutex_);
  ++idle_;
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Job* job = waiting_.front();
    waiting_.pop_front();
    --idle_;
    // The job lives on its caller's stack until its reply is ready; the promise that makes it
    // ready is held here, so nothing of the job is touched after that.
    const std::function<Reply()>& work = *job->work;
    std::promise<Reply> promise = std::move(job->reply);
    lock.unlock();
    Reply reply;
    std::exception_ptr failure;
    try {
      reply = work();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Idle again before the caller can go on, so that its next piece of work finds this worker.
    ++idle_;
    if (failure) {
      promise.set_exception(failure);
    } else {
      promise.set_value(std::move(reply));
    }
    // What reads held for sorting and for their rows is free by now: handed back once the reply
    // is on its way, off the threads that serve tills, and at most every half minute, because
    // the allocator locks each of its pools while it gives pages back and a till allocating
    // then waits.
    if (const auto now = std::chrono::steady_clock::now(); now - lastRelease_ >= kReleaseEvery) {
      lastRelease_ = now;
      lock.unlock();
      platform::releaseFreeMemory();
      lock.lock();
    }
  }
}

Middleware AtLowPriority(LowPriorityWorkers& workers) {
  return [&workers](Context&, const Next& next) { return workers.run(next); };
}

}  // namespace store::http
