#pragma once
// The running server: database, handler, sync worker and HTTP engine, built in start-up order.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "auth/login_attempts.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "dashboard/serve.h"
#include "db/database.h"
#include "handlers/handler.h"
#include "http/low_priority.h"
#include "http/rate_limit.h"
#include "http/router.h"
#include "http/server.h"
#include "services/backup.h"
#include "services/sync_worker.h"

namespace store {

struct StartupFailure {
  std::string message;  // the fatal log line's message
  std::string error;    // its "error" field
};

class App {
 public:
  // Opens the database, applies the migrations of `migrationsFolder`, builds the handler,
  // starts the sync worker and builds the HTTP engine.
  static std::variant<std::unique_ptr<App>, StartupFailure> create(
      const Config& config, Logger& logger, const Clock& clock,
      const std::string& migrationsFolder = "migrations", http::ServerLimits limits = {},
      SyncWorkerOptions syncOptions = {});
  ~App();

  // Binds every interface on the configured port ("0": a free port).
  Status bind(const std::string& host = "0.0.0.0");
  Status serve();
  void stop();

  // The orderly stop (app/orderly_stop.h runs it). beginStop, from any thread: the server stops
  // accepting connections and no campaign starts another message; serve() returns once the
  // requests in progress have finished. stopWorkers: the sync worker and the daily backup end,
  // a push in hand finishing until `deadline`.
  void beginStop();
  void stopWorkers(std::chrono::steady_clock::time_point deadline);
  bool stopping() const { return stopping_.load(); }
  // How long requests in progress are given to finish.
  static constexpr std::chrono::seconds kStopGrace{10};
  int port() const { return server_->port(); }

  db::Database& database() { return *database_; }
  Handler& handler() { return *handler_; }
  SyncWorker& syncWorker() { return *syncWorker_; }
  http::Server& server() { return *server_; }
  const http::Router& router() const { return router_; }

 private:
  App(const Config& config, Logger& logger, const Clock& clock)
      : config_(config), logger_(logger), clock_(clock), limiters_(clock), loginAttempts_(clock) {}

  const Config& config_;
  Logger& logger_;
  const Clock& clock_;
  http::RateLimiters limiters_;
  LoginAttempts loginAttempts_;
  std::unique_ptr<db::Database> database_;
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<SyncWorker> syncWorker_;
  std::unique_ptr<services::DailyBackup> dailyBackup_;
  // Before the server, so that the server stops first.
  http::LowPriorityWorkers longReads_;
  http::Router router_;
  std::unique_ptr<dashboard::Dashboard> dashboard_;
  std::unique_ptr<http::Server> server_;
  std::atomic<bool> stopping_{false};
};

}  // namespace store
