#include "db/database.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/clock.h"

namespace store::db {

void ConnectionLock::lock() {
  if (owner_.load() == std::this_thread::get_id()) {
    std::fputs(
        "fatal: a statement was issued outside the open transaction of the same thread; it would "
        "wait for ever\n",
        stderr);
    std::abort();
  }
  mutex_.lock();
  owner_ = std::this_thread::get_id();
}

void ConnectionLock::unlock() {
  owner_ = std::thread::id{};
  mutex_.unlock();
}

// A copy of the default VFS whose notion of the current time is the server's clock, so that
// datetime('now') and date('now') move with a test clock.
// The copied VFS keeps the default's pAppData (the unix VFS reads it), so the clock sits beside
// the struct: `vfs` is the first member of a standard-layout record, which makes the cast back
// from the sqlite3_vfs pointer valid.
struct Database::ClockVfs {
  struct Registered {
    sqlite3_vfs vfs;
    const Clock* clock;
  };
  Registered registered{};
  std::string name;

  static int currentTimeInt64(sqlite3_vfs* self, sqlite3_int64* julianMillis) {
    const Clock* clock = reinterpret_cast<Registered*>(self)->clock;
    auto sinceEpoch = clock->now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    *julianMillis = millis + 210866760000000LL;  // the Unix epoch in Julian-day milliseconds
    return SQLITE_OK;
  }
  static int currentTime(sqlite3_vfs* self, double* julianDay) {
    sqlite3_int64 millis = 0;
    currentTimeInt64(self, &millis);
    *julianDay = static_cast<double>(millis) / 86400000.0;
    return SQLITE_OK;
  }
};

namespace {

std::string errorText(const std::error_code& code) { return code.message(); }

// "journal_mode(WAL)" → "PRAGMA journal_mode = WAL"; only names and simple values pass.
std::optional<std::string> pragmaStatement(std::string_view option) {
  auto open = option.find('(');
  if (open == std::string_view::npos || option.back() != ')') return std::nullopt;
  std::string_view name = option.substr(0, open);
  std::string_view value = option.substr(open + 1, option.size() - open - 2);
  auto plain = [](std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    return true;
  };
  if (!plain(name) || !plain(value)) return std::nullopt;
  return "PRAGMA " + std::string(name) + " = " + std::string(value);
}

}  // namespace

Result<std::unique_ptr<Database>> Database::Connect(const std::string& address,
                                                    const Clock& clock) {
  std::string path = address.substr(0, address.find('?'));
  std::string options = address.find('?') == std::string::npos
                            ? std::string()
                            : address.substr(address.find('?') + 1);

  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  if (!directory.empty() && directory != ".") {
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) return Error{"failed to create database directory: " + errorText(code)};
    std::filesystem::permissions(directory, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, code);
  }

  std::unique_ptr<Database> database(new Database());
  static std::atomic<int> vfsCounter{0};
  database->vfs_ = std::make_unique<ClockVfs>();
  ClockVfs& vfs = *database->vfs_;
  vfs.name = "store_clock_" + std::to_string(vfsCounter++);
  vfs.registered.vfs = *sqlite3_vfs_find(nullptr);
  vfs.registered.clock = &clock;
  vfs.registered.vfs.zName = vfs.name.c_str();
  vfs.registered.vfs.pNext = nullptr;
  vfs.registered.vfs.xCurrentTime = &ClockVfs::currentTime;
  if (vfs.registered.vfs.iVersion >= 2) {
    vfs.registered.vfs.xCurrentTimeInt64 = &ClockVfs::currentTimeInt64;
  }
  sqlite3_vfs_register(&vfs.registered.vfs, 0);

  auto connection = Connection::open(path, vfs.name.c_str());
  if (!connection) return Error{"failed to connect to database: " + connection.error().message};
  database->connection_ = std::move(*connection);
  // SQLite's default page cache is 2 MiB: a list page that reads a few thousand rows evicts the
  // pages every barcode look-up needs, so look-ups go to the file while a report runs. 64 MiB
  // holds a branch's hot tables; an address option may still set another size.
  if (auto sized = database->connection_->run("PRAGMA cache_size = -65536"); !sized) {
    return Error{"failed to connect to database: " + sized.error().message};
  }

  std::size_t start = 0;
  while (start < options.size()) {
    std::size_t end = options.find('&', start);
    if (end == std::string::npos) end = options.size();
    std::string_view option(options.data() + start, end - start);
    start = end + 1;
    if (!option.starts_with("_pragma=")) continue;
    auto statement = pragmaStatement(option.substr(8));
    if (!statement) return Error{"failed to connect to database: bad pragma " + std::string(option)};
    if (auto applied = database->connection_->run(*statement); !applied) {
      return Error{"failed to connect to database: " + applied.error().message};
    }
  }
  if (auto ping = database->connection_->run("SELECT 1"); !ping) {
    return Error{"failed to connect to database: " + ping.error().message};
  }
  return database;
}

Database::~Database() {
  connection_.reset();
  if (vfs_) sqlite3_vfs_unregister(&vfs_->registered.vfs);
}

Result<Rows> Database::query(std::string_view sql, const Params& params) {
  std::lock_guard guard(lock_);
  return connection_->query(sql, params);
}

Result<std::optional<Row>> Database::queryRow(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(rows->rows.front());
}

Result<ExecResult> Database::exec(std::string_view sql, const Params& params) {
  std::lock_guard guard(lock_);
  return connection_->exec(sql, params);
}

Result<Transaction> Database::begin() {
  std::unique_lock guard(lock_);
  if (auto started = connection_->run("BEGIN IMMEDIATE"); !started) return started.error();
  return Transaction(connection_.get(), std::move(guard));
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), lock_(std::move(other.lock_)), open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() { rollback(); }

// After commit or rollback the connection belongs to others again: refuse, never run unlocked.
Error Transaction::closedError() { return Error{"transaction is not open"}; }

namespace {

// On some errors (a full database, out of memory, I/O) SQLite rolls the whole transaction back
// by itself. The transaction is then over: what its owner runs next must fail, not run one
// statement at a time outside any transaction and stay written. The connection stays held
// until the Transaction object ends.
void closeIfRolledBack(Connection* connection, bool& open) {
  if (open && sqlite3_get_autocommit(connection->handle()) != 0) open = false;
}

}  // namespace

Result<Rows> Transaction::query(std::string_view sql, const Params& params) {
  if (!open_) return closedError();
  auto rows = connection_->query(sql, params);
  if (!rows) closeIfRolledBack(connection_, open_);
  return rows;
}

Result<std::optional<Row>> Transaction::queryRow(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(rows->rows.front());
}

Result<ExecResult> Transaction::exec(std::string_view sql, const Params& params) {
  if (!open_) return closedError();
  auto done = connection_->exec(sql, params);
  if (!done) closeIfRolledBack(connection_, open_);
  return done;
}

Status Transaction::run(std::string_view sql) {
  if (!open_) return closedError();
  Status done = connection_->run(sql);
  if (!done) closeIfRolledBack(connection_, open_);
  return done;
}

Status Transaction::commit() {
  if (!open_) return closedError();
  Status committed = connection_->run("COMMIT");
  if (!committed) {
    rollback();
    return committed;
  }
  open_ = false;
  if (lock_.owns_lock()) lock_.unlock();
  return committed;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  (void)connection_->run("ROLLBACK");
  if (lock_.owns_lock()) lock_.unlock();
}

}  // namespace store::db
