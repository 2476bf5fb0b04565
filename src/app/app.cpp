/*
 * Assembles the store server in dependency order and takes it down again. The database is
 * connected and upgraded before the handler and the sync worker are made on top of it, and the
 * HTTP server and its routes come last. A failed connection or upgrade returns a StartupFailure in
 * place of an App. Once created, an App is bound and then served; the orderly stop goes through
 * beginStop and then stopWorkers, while the destructor stops whatever parts were built.
 */
#include "app/app.h"

#include <algorithm>

#include "app/routes.h"
#include "db/migrations.h"
#include "http/route_metrics.h"
#include "services/upgrade_backup.h"
#include "platform/platform.h"

namespace store {

std::variant<std::unique_ptr<App>, StartupFailure> App::create(const Config& config,
                                                               Logger& logger, const Clock& clock,
                                                               const std::string& migrationsFolder,
                                                               http::ServerLimits limits,
                                                               SyncWorkerOptions syncOptions) {
  // Before the first threads start: they take the pools they meet.
  platform::limitAllocatorPools();
  // The constructor is private, so make_unique cannot call it. Holding the App from here on means
  // that an early return below destroys the half-built object through ~App.
  std::unique_ptr<App> app(new App(config, logger, clock));
  metrics::registry().startedAt =
      std::chrono::duration<double>(clock.now().time_since_epoch()).count();

  db::DatabaseOptions databaseOptions;
  // The cap is applied before narrowing to int: a setting of 1000 becomes 64.
  databaseOptions.readConnections = static_cast<int>(std::min<std::int64_t>(config.DBReadConnections, 64));
  databaseOptions.checkpointPages = config.DBCheckpointPages;
  databaseOptions.walRestartPages = config.DBWalRestartPages;
  databaseOptions.quietMillis = config.DBCheckpointQuietMs;
  auto database = db::Database::Connect(config.DSN(), clock, databaseOptions);
  if (!database) return StartupFailure{"failed to connect to database", database.error().message};
  app->database_ = std::move(*database);

  // Runs before the handler and the sync worker exist, so neither can meet tables of an older
  // schema.
  if (auto failed = services::upgradeDatabase(*app->database_, config.DBPath, config.BackupDir,
                                              migrationsFolder, logger, clock)) {
    return StartupFailure{failed->what, failed->why};
  }

  app->handler_ =
      std::make_unique<Handler>(*app->database_, config, logger, clock, app->loginAttempts_);
  // Campaigns get the address of the flag that beginStop sets. The App sits on the heap, so the
  // address holds when the unique_ptr is moved to the caller.
  app->handler_->campaignPacing.stop = &app->stopping_;

  app->syncWorker_ = std::make_unique<SyncWorker>(*app->database_, config, logger, clock, syncOptions);
  app->syncWorker_->Start();

  // An empty BACKUP_DIR leaves dailyBackup_ null, hence the tests for it in stopWorkers and the
  // destructor.
  if (!config.BackupDir.empty()) {
    app->dailyBackup_ = std::make_unique<services::DailyBackup>(
        config.DBPath, platform::pathFromUtf8(config.BackupDir), config.BackupKeep, logger, clock);
    app->dailyBackup_->Start();
  }

  app->dashboard_ = std::make_unique<dashboard::Dashboard>();
  // The fallback below captures this raw pointer. dashboard_ is declared before server_, so the
  // dashboard is destroyed after the server that calls it.
  dashboard::Dashboard* dashboard = app->dashboard_.get();
  app->server_ = std::make_unique<http::Server>(
      app->router_,
      http::countFallback(
          [dashboard](http::Context& context) { return dashboard->fallback(context); }, clock),
      logger, clock, limits);
  dashboard::ServeDashboard(app->router_.root());
  registerRoutes(app->router_, *app->handler_, app->limiters_, app->longReads_, config, clock);
  // Comes after the dashboard's and the API's routes have been added to the router.
  http::countRoutes(app->router_, clock);
  return app;
}

App::~App() {
  // A long report in progress does not hold up the stop.
  if (database_) database_->interruptReads();
  // The parts are tested for null because create can give up before they are made. The server goes
  // first, ahead of the workers.
  if (server_) server_->stop();
  if (syncWorker_) syncWorker_->Stop();
  if (dailyBackup_) dailyBackup_->Stop();
}

Status App::bind(const std::string& host) {
  int port = 0;
  try {
    // stoi throws both for text without a number, such as "abc", and for one too large for an int;
    // both end in the same error.
    port = std::stoi(config_.ServerPort);
  } catch (...) {
    return Error{"listen tcp: address " + config_.ServerPort + ": invalid port"};
  }
  // Catches numbers that fit an int but are no port, such as 70000. Zero passes and asks for a
  // free port.
  if (port < 0 || port > 65535) return Error{"listen tcp: address " + config_.ServerPort + ": invalid port"};
  return server_->bind(host, port);
}

Status App::serve() { return server_->serve(); }

// Leaves stopping_ unset, so serveUntilStopped would take the end of serve() after this call for a
// failure. An orderly stop uses beginStop.
void App::stop() { server_->stop(); }

void App::beginStop() {
  // Must be set before the server stops: serveUntilStopped reads it as soon as serve() returns,
  // and finding it false would log a fatal "server failed".
  stopping_ = true;
  server_->stop();
}

void App::stopWorkers(std::chrono::steady_clock::time_point deadline) {
  syncWorker_->Stop(deadline);
  if (dailyBackup_) dailyBackup_->Stop();
}

}  // namespace store
