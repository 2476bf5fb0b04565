/*
 * Finds the newest copy by scanning the folder once and comparing write times, not the stamps in
 * the names. The stem, with its fallback "store", must follow the same rule as the code that names
 * the copies.
 */
#include "services/backup_status.h"

#include <chrono>

#include "platform/platform.h"

namespace store::services {
namespace fs = std::filesystem;

std::optional<BackupFile> latestBackup(const std::string& databasePath, const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::string stem = platform::utf8(platform::pathFromUtf8(databasePath).stem());
  if (stem.empty()) stem = "store";
  std::optional<BackupFile> newest;
  fs::file_time_type newestTime;
  std::error_code code;
  for (fs::directory_iterator it(platform::pathFromUtf8(folder), code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = platform::utf8(it->path().filename());
    std::error_code entryCode;
    if (!name.starts_with(stem + "-") || !name.ends_with(".db") || !it->is_regular_file(entryCode)) {
      continue;
    }
    auto written = it->last_write_time(entryCode);
    // An entry whose time cannot be read is passed over, and on equal times the first one met
    // stays.
    if (entryCode || (newest && written <= newestTime)) continue;
    newestTime = written;
    newest = BackupFile{it->path(), it->file_size(entryCode), {}};
  }
  if (newest) {
    // The file clock may count from another epoch than the system clock, so the winner's time is
    // converted.
    newest->writtenAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(newestTime));
  }
  return newest;
}

}  // namespace store::services
