/*
 * Copies an SQLite database into stamped files, prunes old ones and checks a database for damage.
 * The daily thread reads the age of the newest copy from the folder itself, so the schedule
 * survives a restart, and a due backup passes through runOnce, backupIntoFolder and
 * backupDatabase, with errors returned the same way. The name that backupIntoFolder builds must
 * stay in step with isCopyOf, which pruning and scheduling both rely on. The mutex covers the stop
 * flag and the thread's start, not a backup in progress.
 */
#include "services/backup.h"
#include "core/metrics.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/platform.h"

namespace store::services {
namespace fs = std::filesystem;
namespace {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, CloseConnection>;

Result<ConnectionPtr> openConnection(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the code is looked at, because SQLite usually hands back a handle even when
  // opening fails, and that handle must be closed too. It is null only when none could be
  // allocated, hence the two sources of the message below.
  ConnectionPtr db(raw);
  if (code != SQLITE_OK) {
    return Error{"cannot open " + path + ": " +
                 (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code))};
  }
  // A lock held by another connection is waited for up to five seconds before a call gives up as
  // busy.
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

// Every row of a statement's first columns, joined with ", ".
Result<std::vector<std::string>> rowsOf(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return Error{sqlite3_errmsg(db)};
  }
  std::vector<std::string> rows;
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string line;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) line += ", ";
      const unsigned char* text = sqlite3_column_text(statement, column);
      // A null column has no text pointer, and appending one to a string would be undefined.
      line += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(std::move(line));
  }
  sqlite3_finalize(statement);
  // The loop ends on an error as well as on the last row; rows gathered before an error are
  // dropped, so a partial list never passes for a full one.
  if (code != SQLITE_DONE) return Error{sqlite3_errmsg(db)};
  return rows;
}

Result<std::vector<std::string>> integrityProblems(sqlite3* db) {
  auto rows = rowsOf(db, "PRAGMA integrity_check");
  if (!rows) return rows.error();
  // A healthy database answers with the single row "ok", which is cleared so that an empty list
  // means no problems.
  if (rows->size() == 1 && rows->front() == "ok") rows->clear();
  return rows;
}

std::string stemOf(const std::string& databasePath) {
  std::string stem = platform::utf8(platform::pathFromUtf8(databasePath).stem());
  return stem.empty() ? std::string("store") : stem;
}

// The 19 is a dash, 8 date digits, a dash, 6 time digits and ".db": for the stem "store" a name
// must have 24 characters. The exact length keeps files with other endings after the stem out of
// the pruning.
bool isCopyOf(const fs::path& file, const std::string& stem) {
  std::string name = platform::utf8(file.filename());
  // stem-YYYYMMDD-HHMMSS.db
  return name.size() == stem.size() + 19 && name.starts_with(stem + "-") &&
         name.ends_with(".db");
}

std::vector<fs::path> copiesOf(const fs::path& folder, const std::string& stem) {
  std::vector<fs::path> copies;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code)) {
    if (entry.is_regular_file() && isCopyOf(entry.path(), stem)) copies.push_back(entry.path());
  }
  // With one stem and a fixed-width stamp, name order is time order: the oldest copy comes first
  // and the newest is at the back, as both callers expect.
  std::sort(copies.begin(), copies.end());
  return copies;
}

}  // namespace

Result<BackupReport> backupDatabase(const std::string& databasePath, const fs::path& target) {
  const auto started = std::chrono::steady_clock::now();
  if (!fs::exists(platform::pathFromUtf8(databasePath))) return Error{"no database at " + databasePath};
  auto source = openConnection(databasePath, SQLITE_OPEN_READONLY);
  if (!source) return source.error();

  fs::path partial = target;
  partial += ".partial";
  std::error_code ignored;
  // A leftover of an interrupted run would otherwise be opened as an existing database.
  fs::remove(partial, ignored);
  {
    auto copy = openConnection(platform::utf8(partial), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!copy) return copy.error();
    // One step copies the whole file inside one read transaction: a consistent snapshot, and
    // in write-ahead mode the server's writers go on meanwhile.
    sqlite3_backup* backup = sqlite3_backup_init(copy->get(), "main", source->get(), "main");
    if (backup == nullptr) {
      std::string message = sqlite3_errmsg(copy->get());
      fs::remove(partial, ignored);
      return Error{"backup failed: " + message};
    }
    int stepped = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    // Both codes count: a step that ended busy or locked is not reported again by the finish call.
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
      std::string message = sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished);
      copy->reset();
      fs::remove(partial, ignored);
      return Error{"backup failed: " + message};
    }
    auto problems = integrityProblems(copy->get());
    if (!problems || !problems->empty()) {
      std::string message = !problems ? problems.error().message : problems->front();
      // The connection is closed before the removal, since Windows refuses to delete a file SQLite
      // holds open; the message was copied out first.
      copy->reset();
      fs::remove(partial, ignored);
      return Error{"the copy failed its integrity check: " + message};
    }
  }
  // The block above has closed the copy by now. Its contents are flushed before the rename, so
  // that the final name does not come to stand for data still unwritten.
  if (auto synced = platform::flushFile(partial); !synced) {
    fs::remove(partial, ignored);
    return synced.error();
  }
  if (auto renamed = platform::replaceFile(partial, target); !renamed) {
    fs::remove(partial, ignored);
    return Error{"cannot move the copy into place: " + renamed.error().message};
  }
  // A bare file name has an empty parent, which means the current folder.
  platform::flushFolder(target.parent_path().empty() ? fs::path(".") : target.parent_path());

  BackupReport report;
  report.file = target;
  report.bytes = fs::file_size(target, ignored);
  report.duration = std::chrono::steady_clock::now() - started;
  return report;
}

Result<BackupReport> backupIntoFolder(const std::string& databasePath, const fs::path& folder,
                                      std::int64_t keep, TimePoint now) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return Error{"cannot create " + platform::utf8(folder) + ": " + code.message()};

  const std::string stem = stemOf(databasePath);
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
  const std::tm utc = platform::utcTime(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  auto report = backupDatabase(databasePath, folder / platform::pathFromUtf8(stem + "-" + stamp + ".db"));
  // Returning here keeps a failed backup from costing any older copy.
  if (!report) return report;

  std::vector<fs::path> copies = copiesOf(folder, stem);
  // A keep of zero or less counts as 1, so the copy just written survives. With 10 copies and a
  // keep of 7, the indexes 0 to 2 are removed, the oldest three.
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(keep, 1));
  for (std::size_t i = 0; i + kept < copies.size(); ++i) fs::remove(copies[i], code);
  return report;
}

Result<CheckReport> checkDatabase(const std::string& databasePath) {
  if (!fs::exists(platform::pathFromUtf8(databasePath))) return Error{"no database at " + databasePath};
  auto db = openConnection(databasePath, SQLITE_OPEN_READONLY);
  if (!db) return db.error();
  CheckReport report;
  auto integrity = integrityProblems(db->get());
  if (!integrity) return Error{"integrity check failed to run: " + integrity.error().message};
  report.integrityProblems = std::move(*integrity);
  auto foreignKeys = rowsOf(db->get(), "PRAGMA foreign_key_check");
  if (!foreignKeys) return Error{"foreign key check failed to run: " + foreignKeys.error().message};
  report.foreignKeyProblems = std::move(*foreignKeys);
  return report;
}

DailyBackup::DailyBackup(std::string databasePath, fs::path folder, std::int64_t keep,
                         Logger& logger, const Clock& clock)
    : databasePath_(std::move(databasePath)),
      folder_(std::move(folder)),
      keep_(keep),
      logger_(logger),
      clock_(clock) {}

DailyBackup::~DailyBackup() { Stop(); }

void DailyBackup::Start() {
  std::lock_guard lock(mutex_);
  // A second call while the thread exists does nothing, and since the stop flag is never cleared,
  // a stopped object cannot be started again.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void DailyBackup::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which the thread needs to take again before it can see the flag. A
  // backup under way is finished first, so this can block for its whole length.
  if (thread_.joinable()) thread_.join();
}

Status DailyBackup::runOnce() {
  auto report = backupIntoFolder(databasePath_, folder_, keep_, clock_.now());
  if (!report) {
    logger_.error("backup failed", {{"error", report.error().message}});
    return report.error();
  }
  metrics::registry().lastBackupSeconds = std::chrono::duration<double>(report->duration).count();
  logger_.info("Backup written", {{"file", platform::utf8(report->file)},
                                  {"bytes", static_cast<std::int64_t>(report->bytes)},
                                  {"duration", seconds(report->duration)}});
  return {};
}

// A copy written 20 hours ago gives 4 hours; one of 30 hours gives minus 6, raised to zero. A
// missing folder, no copies or an unreadable time also give zero, which run takes as due now.
std::chrono::nanoseconds DailyBackup::untilDue() const {
  std::vector<fs::path> copies = copiesOf(folder_, stemOf(databasePath_));
  if (copies.empty()) return {};
  std::error_code code;
  auto written = fs::last_write_time(copies.back(), code);
  if (code) return {};
  auto age = fs::file_time_type::clock::now() - written;
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24) - age);
  return std::max(left, std::chrono::nanoseconds(0));
}

void DailyBackup::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Released during the backup so that Stop can set the flag meanwhile; the predicate of the
    // wait below then sees it at once, even if the notification came before the wait began.
    lock.unlock();
    auto wait = untilDue();
    if (wait == std::chrono::nanoseconds(0)) {
      // A failed backup is tried again an hour later.
      wait = runOnce() ? std::chrono::nanoseconds(std::chrono::hours(24))
                       : std::chrono::nanoseconds(std::chrono::hours(1));
    }
    lock.lock();
    wake_.wait_for(lock, wait, [this] { return stopping_; });
  }
}

}  // namespace store::services
