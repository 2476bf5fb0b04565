/*
 * Writes a copy of the database when a migration is waiting to be applied, and names the copy
 * after the first such migration and the current time. It has to run before the migrations do,
 * since afterwards none is pending and no copy is made. A database without tables or without
 * pending migrations counts as success and leaves no file.
 */
#include "services/upgrade_backup.h"

#include <ctime>
#include <filesystem>

#include "core/metrics.h"
#include "db/migrations.h"
#include "platform/platform.h"
#include "services/backup.h"

namespace store::services {
namespace fs = std::filesystem;
namespace {

// The first migration file not yet applied; empty when there is none.
Result<std::string> firstPending(db::Database& database, const std::string& migrationsFolder) {
  auto hasTable = database.queryRow(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
  if (!hasTable || !*hasTable) return Error{"cannot read the schema: " + hasTable.error().message};
  const bool recorded = (*hasTable)->integer(0) > 0;
  // Files are checked in the order the list gives them, and the first one without a record ends
  // the search.
  for (const std::string& path : db::migrationFiles(migrationsFolder)) {
    const std::string version = fs::path(path).filename().string();
    // Without the record table no migration can have been recorded, so the first file is already
    // the answer.
    if (!recorded) return version;
    auto applied =
        database.queryRow("SELECT COUNT(*) FROM schema_migrations WHERE version = ?", {version});
    if (!applied || !*applied) {
      return Error{"failed to check migration " + version + ": " + applied.error().message};
    }
    if ((*applied)->integer(0) == 0) return version;
  }
  return std::string();
}

std::string stamp(TimePoint now) {
  // The clock's time point may be finer than the system clock's, and to_time_t takes only the
  // latter, hence the cast.
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
  std::tm utc = platform::utcTime(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

}  // namespace

Status backupBeforeUpgrade(db::Database& database, const std::string& databasePath,
                           const std::string& backupFolder, const std::string& migrationsFolder,
                           Logger& logger, const Clock& clock) {
  auto tables = database.queryRow(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!tables || !*tables) return Error{"cannot read the schema: " + tables.error().message};
  if ((*tables)->integer(0) == 0) return Status::success();  // a new store: nothing to lose

  auto pending = firstPending(database, migrationsFolder);
  if (!pending) return pending.error();
  if (pending->empty()) return Status::success();

  // Without a configured folder the copy goes beside the database; a bare file name has no parent
  // path, so the current folder is used.
  fs::path folder = backupFolder.empty() ? fs::path(databasePath).parent_path() : fs::path(backupFolder);
  if (folder.empty()) folder = ".";
  std::error_code code;
  // The error code overload reports failure without throwing, and a folder that already exists is
  // no error.
  fs::create_directories(folder, code);
  if (code) return Error{"cannot create " + folder.string() + ": " + code.message()};

  std::string stem = fs::path(databasePath).stem().string();
  if (stem.empty()) stem = "store";
  std::string before = *pending;
  // For shop.db and a pending 0042_x.sql the copy is named like
  // shop-before-0042_x-20240305-140709.db.
  if (before.ends_with(".sql")) before.resize(before.size() - 4);
  const fs::path target = folder / (stem + "-before-" + before + "-" + stamp(clock.now()) + ".db");

  auto report = backupDatabase(databasePath, target);
  // A failed copy is returned as an error, so the caller can stop before the schema is changed.
  if (!report) return Error{"cannot write " + target.string() + ": " + report.error().message};
  metrics::registry().lastBackupSeconds = std::chrono::duration<double>(report->duration).count();
  logger.info("Upgrade backup written", {{"file", report->file.string()},
                                         {"before", *pending},
                                         {"bytes", static_cast<std::int64_t>(report->bytes)},
                                         {"duration", seconds(report->duration)}});
  return Status::success();
}

}  // namespace store::services
