#pragma once
// A copy of the store taken before the start-up applies new migrations to it, so that an
// upgrade that goes wrong can be undone.
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "db/database.h"

namespace store::services {

// When `migrationsFolder` holds a migration that the database has not applied and the database
// already holds tables, copies it (as `store-server backup` does) into `backupFolder`, or beside
// the database when that is empty, as "<name>-before-<first pending migration>-<time>.db", and
// logs "Upgrade backup written". Does nothing for a new database or one that is up to date.
// A failure means the migrations must not run.
Status backupBeforeUpgrade(db::Database& database, const std::string& databasePath,
                           const std::string& backupFolder, const std::string& migrationsFolder,
                           Logger& logger, const Clock& clock);

struct UpgradeFailure {
  std::string what;  // "failed to back up the database before migrating" or "failed to run migrations"
  std::string why;
};

// Brings the database up to `migrationsFolder`: the copy above first, then the migrations. Every
// way into the database (the server and each subcommand) goes through here, so that no upgrade
// skips its copy. Nothing when all went well.
std::optional<UpgradeFailure> upgradeDatabase(db::Database& database, const std::string& databasePath,
                                              const std::string& backupFolder,
                                              const std::string& migrationsFolder, Logger& logger,
                                              const Clock& clock);

}  // namespace store::services
