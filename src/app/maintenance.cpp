/*
 * Runs the backup and check commands and turns their results into exit statuses. Both hand the
 * work to the backup services, working from the database's path, so neither needs an App. Either
 * returns 1 when the work could not be done; the check also returns 1 when it finds problems.
 */
#include "app/maintenance.h"

#include <cstdio>

#include "platform/platform.h"
#include "services/backup.h"

namespace store {

int runBackup(const Config& config, const std::string& file, const Clock& clock, Logger& logger) {
  // A given FILE wins over BACKUP_DIR. Having neither is made into an error of the same type, so
  // it is reported like a failed copy. The number of backups to keep matters only for the folder
  // form.
  Result<services::BackupReport> report =
      !file.empty() ? services::backupDatabase(config.DBPath, platform::pathFromUtf8(file))
      : config.BackupDir.empty()
          ? Result<services::BackupReport>(Error{"no FILE given and BACKUP_DIR is empty"})
          : services::backupIntoFolder(config.DBPath, platform::pathFromUtf8(config.BackupDir), config.BackupKeep,
                                       clock.now());
  if (!report) {
    logger.error("backup failed", {{"error", report.error().message}});
    return 1;
  }
  logger.info("Backup written", {{"file", platform::utf8(report->file)},
                                 {"bytes", static_cast<std::int64_t>(report->bytes)},
                                 {"duration", seconds(report->duration)}});
  std::printf("%s\n", platform::utf8(report->file).c_str());
  return 0;
}

int runCheck(const Config& config, Logger& logger) {
  // An error here means that the check could not run, so no verdict is printed. Problems found in
  // the data arrive in the report instead.
  auto report = services::checkDatabase(config.DBPath);
  if (!report) {
    logger.error("database check failed", {{"error", report.error().message}});
    return 1;
  }
  std::printf("database: %s\n", config.DBPath.c_str());
  // "ok" is printed only for an empty list, in which case the loop below prints nothing; otherwise
  // each problem gets its own line.
  if (report->integrityProblems.empty()) std::printf("integrity_check: ok\n");
  for (const std::string& problem : report->integrityProblems) {
    std::printf("integrity_check: %s\n", problem.c_str());
  }
  if (report->foreignKeyProblems.empty()) std::printf("foreign_key_check: ok\n");
  for (const std::string& problem : report->foreignKeyProblems) {
    std::printf("foreign_key_check: %s\n", problem.c_str());
  }
  std::printf("%s\n", report->sound() ? "sound" : "PROBLEMS FOUND");
  return report->sound() ? 0 : 1;
}

}  // namespace store
