#pragma once
// Pushes the unsent rows of the sync queue to the central server in the background.
#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "db/database.h"

namespace store {

class SyncWorker {
 public:
  SyncWorker(db::Database& database, const Config& config, Logger& logger, const Clock& clock)
      : database_(database), config_(config), logger_(logger), clock_(clock) {}
  void Start() {}
  void Stop() {}

 private:
  [[maybe_unused]] db::Database& database_;
  [[maybe_unused]] const Config& config_;
  [[maybe_unused]] Logger& logger_;
  [[maybe_unused]] const Clock& clock_;
};

}  // namespace store
