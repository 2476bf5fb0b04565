#pragma once
// Copies of the live database, made with SQLite's online backup from a connection of their
// own while the server keeps serving, and the database checks of `store-server check`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"

namespace store::services {

struct BackupReport {
  std::filesystem::path file;
  std::uintmax_t bytes = 0;
  std::chrono::nanoseconds duration{};
};

// Copies the database at `databasePath` into `target`. The copy is written beside the target,
// synced, checked with PRAGMA integrity_check and renamed into place only when it is sound;
// a failed copy leaves `target` as it was.
Result<BackupReport> backupDatabase(const std::string& databasePath,
                                    const std::filesystem::path& target);

// A copy named after the database and the time ("zode_local-20250304-100000.db") in `folder`
// (created when missing); afterwards only the newest `keep` copies of that database remain.
Result<BackupReport> backupIntoFolder(const std::string& databasePath,
                                      const std::filesystem::path& folder, std::int64_t keep,
                                      TimePoint now);

struct CheckReport {
  std::vector<std::string> integrityProblems;   // empty when PRAGMA integrity_check says ok
  std::vector<std::string> foreignKeyProblems;  // one line per row of PRAGMA foreign_key_check
  bool sound() const { return integrityProblems.empty() && foreignKeyProblems.empty(); }
};

// Opens the database read-only; fails when it cannot be opened or read.
Result<CheckReport> checkDatabase(const std::string& databasePath);

// Backs the database up into a folder once a day: at start when the newest copy there is a day
// old or older (or there is none), then each time the newest copy turns a day old.
class DailyBackup {
 public:
  DailyBackup(std::string databasePath, std::filesystem::path folder, std::int64_t keep,
              Logger& logger, const Clock& clock);
  ~DailyBackup();
  DailyBackup(const DailyBackup&) = delete;
  DailyBackup& operator=(const DailyBackup&) = delete;

  void Start();
  void Stop();
  // One backup now, logged like the scheduled ones.
  Status runOnce();

 private:
  void run();
  // How long until the newest copy in the folder is a day old; zero when that is past.
  std::chrono::nanoseconds untilDue() const;

  std::string databasePath_;
  std::filesystem::path folder_;
  std::int64_t keep_;
  Logger& logger_;
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace store::services
