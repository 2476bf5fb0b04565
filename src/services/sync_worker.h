#pragma once
// Pushes the unsent rows of the sync queue to the central server in the background: one pass
// at start, then one every 60 seconds; each pass reads up to 100 rows and posts them one by
// one in queue order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "db/database.h"

namespace store {

struct SyncWorkerOptions {
  // Whole exchange, from connecting to the end of the reply's body.
  std::chrono::milliseconds requestTimeout{30000};
  std::chrono::milliseconds period{60000};
};

// What one pass did.
struct SyncPassReport {
  std::size_t read = 0;      // rows read from the queue
  std::size_t accepted = 0;  // marked synced
  std::size_t failed = 0;    // failures recorded
  std::size_t left = 0;      // read but not pushed: the pass ended at a connectivity failure
};

class SyncHttpClient;

class SyncWorker {
 public:
  // The worker's timestamps are SQLite's 'now', which follows the database's clock.
  SyncWorker(db::Database& database, const Config& config, Logger& logger, const Clock& clock);
  SyncWorker(db::Database& database, const Config& config, Logger& logger, const Clock& clock,
             SyncWorkerOptions options);
  ~SyncWorker();
  SyncWorker(const SyncWorker&) = delete;
  SyncWorker& operator=(const SyncWorker&) = delete;

  // Starts the background task and returns at once; its first pass runs immediately.
  void Start();
  // Ends the background task and waits for it. No push starts any more; one in flight may
  // finish, and its outcome is recorded, until `finishBy`: past that it is abandoned and its
  // row left as it was. A pass that starts afterwards ends at once.
  void Stop(std::chrono::steady_clock::time_point finishBy = {});

  // Runs one pass on the calling thread, after any pass in progress.
  SyncPassReport runOnce();

 private:
  struct Item;
  struct Outcome;

  void run();
  SyncPassReport processBatch();
  Outcome syncItem(const Item& item);

  db::Database& database_;
  const Config& config_;
  Logger& logger_;
  SyncWorkerOptions options_;
  std::unique_ptr<SyncHttpClient> client_;

  std::mutex passMutex_;
  std::mutex stateMutex_;
  std::condition_variable wake_;
  std::atomic<bool> finishing_{false};  // no push starts
  std::atomic<bool> stopping_{false};   // a push in flight is abandoned
  bool finished_ = false;               // the background task has ended
  std::once_flag stopOnce_;
  std::thread thread_;
};

}  // namespace store
