/*
 * Builds a health report from live readings: file sizes, free disk space, the newest backup and
 * recent request counts. One clock reading serves both the backup's age and the load window, so
 * the two agree. A reading that cannot be had becomes null or 0 and the reply is still a 200.
 */
#include <filesystem>

#include "core/build_info.h"
#include "core/formats.h"
#include "core/metrics.h"
#include "handlers/handler.h"
#include "http/route_metrics.h"
#include "platform/platform.h"
#include "services/backup_status.h"

namespace store {
namespace {

constexpr int kLoadMinutes = 15;

// The error_code overload reports a missing file through code instead of throwing, and that counts
// as 0 bytes. This matters for the -wal file, which need not exist.
std::int64_t fileBytes(const std::string& path) {
  std::error_code code;
  auto bytes = std::filesystem::file_size(path, code);
  return code ? 0 : static_cast<std::int64_t>(bytes);
}

}  // namespace

// The manager's view of the server's health: the build, the database's files and the disk
// they live on, the newest backup, and the requests of the last minutes. The push's health is
// the sync status route's.
http::Reply Handler::SystemStatus(http::Context&) {
  const TimePoint now = clock.now();
  // startedAt is taken as fractional seconds since the epoch: 1.5 becomes 1,500,000,000 ns.
  const auto started = TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(metrics::registry().startedAt)));

  json disk = nullptr;
  std::filesystem::path folder = platform::pathFromUtf8(config.DBPath).parent_path();
  // A bare file name has an empty parent path, which space() could not look up, so the working
  // directory stands in.
  if (folder.empty()) folder = ".";
  std::error_code code;
  auto space = std::filesystem::space(folder, code);
  if (!code) {
    disk = json{{"free_bytes", static_cast<std::int64_t>(space.available)},
                {"total_bytes", static_cast<std::int64_t>(space.capacity)}};
  }

  json backup = nullptr;
  if (auto latest = services::latestBackup(config.DBPath, config.BackupDir)) {
    // A backup stamped 5 seconds ahead of the clock gives -5 here, which the reply raises to 0.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - latest->writtenAt).count();
    backup = json{{"at", formatRfc3339(latest->writtenAt)},
                  {"size_bytes", static_cast<std::int64_t>(latest->bytes)},
                  {"age_seconds", std::max<std::int64_t>(age, 0)},
                  {"file", platform::utf8(latest->file.filename())}};
  }

  json minutes = json::array();
  for (const http::MinuteLoad& load : http::recentLoad(kLoadMinutes, now)) {
    // load.minute counts whole minutes since the epoch, so it converts straight to a time point.
    minutes.push_back(json{
        {"minute", formatRfc3339(TimePoint(std::chrono::minutes(load.minute)))},
        {"reads", static_cast<std::int64_t>(load.reads)},
        {"writes", static_cast<std::int64_t>(load.writes)}});
  }

  return http::jsonReply(
      200, json{{"version", buildVersion()},
                {"commit", buildCommit()},
                {"started_at", formatRfc3339(started)},
                {"database", json{{"size_bytes", fileBytes(config.DBPath)},
                                  {"wal_size_bytes", fileBytes(config.DBPath + "-wal")}}},
                {"disk", disk},
                {"backups_enabled", !config.BackupDir.empty()},
                {"last_backup", backup},
                {"load", minutes}});
}

}  // namespace store
