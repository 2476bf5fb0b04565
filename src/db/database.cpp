#include "db/database.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/clock.h"
#include "core/metrics.h"
#include "platform/platform.h"

namespace store::db {

namespace {

// Transaction control runs for every sale: through the connection's statement cache rather
// than prepared anew each time.
Status control(Connection& connection, std::string_view sql) {
  auto done = connection.exec(sql, {});
  if (!done) return done.error();
  return Status::success();
}

[[noreturn]] void stopWaitingForItself() {
  std::fputs(
      "fatal: a statement was issued outside the open transaction of the same thread; it would "
      "wait for ever\n",
      stderr);
  std::abort();
}

// The databases whose read transactions this thread holds, one entry per transaction.
thread_local std::vector<const Database*> heldReadTransactions;

// Page caches. The writer's stays valid from one write to the next: 32 MiB keep the pages every
// sale touches (the upper levels of each table and index, the items, the stock rows). A read
// connection's cache is emptied whenever another connection has written since its last read,
// which while the tills sell is every time: it serves one read only, and a larger one would only
// be filled anew by each report. The checkpoint thread's keeps SQLite's default. An address
// option may still set other sizes.
constexpr std::int64_t kWriterCacheKiB = 32768;
constexpr std::int64_t kReaderCacheKiB = 4096;
constexpr std::int64_t kCheckpointerCacheKiB = 2000;
constexpr std::int64_t kPageBytes = 4096;

// Reserves, once per process and before SQLite starts, the one block of memory that every page
// cache takes its pages from. Caches are emptied and filled again all day (a read connection's
// after every write elsewhere): from the heap, their thousands of pages freed and taken anew
// fragmented it, and the process grew for months while the caches filled as the database
// outgrew them. From one block the process holds its full size from the start; once the block
// is nearly used up, every cache reuses its own pages.
void reservePageCacheBlock(std::int64_t bytes) {
  static std::once_flag once;
  std::call_once(once, [bytes] {
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
    const std::int64_t slot = (kPageBytes + header + 7) / 8 * 8;
    const std::int64_t slots = bytes / slot;
    // Kept for the life of the process: SQLite hands its pages out until the end.
    static void* block = nullptr;
    block = std::malloc(static_cast<std::size_t>(slot * slots));
    if (block == nullptr) return;
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, static_cast<int>(slot),
                       static_cast<int>(slots)) != SQLITE_OK) {
      std::free(block);
      block = nullptr;
    }
  });
}

}  // namespace

void ConnectionLock::lock() {
  if (heldByThisThread()) stopWaitingForItself();
  mutex_.lock();
  owner_ = std::this_thread::get_id();
}

bool ConnectionLock::try_lock() {
  if (heldByThisThread() || !mutex_.try_lock()) return false;
  owner_ = std::this_thread::get_id();
  return true;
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

struct Database::ReadPool {
  std::mutex mutex;
  std::condition_variable available;
  std::vector<std::unique_ptr<Connection>> idle;
  struct InUse {
    Connection* connection;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<InUse> inUse;
  int open = 0;  // idle, in use, and being opened
  int capacity = 2;
  std::int64_t discarded = 0;
  // The checkpoint thread waits for a moment without reads in progress (`drained`); the read
  // that ends last then closes the gate, and new reads wait until it opens again.
  bool drainWanted = false;
  bool gateClosed = false;
  std::condition_variable drained;

  // Waits up to `natural` for a moment without reads, or else keeps new reads waiting and gives
  // those in progress up to `forced` to finish. True when the gate is then closed with no read
  // in progress, until openGate().
  bool closeGate(std::chrono::milliseconds natural, std::chrono::milliseconds forced);
  static constexpr std::chrono::seconds kLongRead{1};
  void openGate();
};

bool Database::ReadPool::closeGate(std::chrono::milliseconds natural,
                                   std::chrono::milliseconds forced) {
  ReadPool& pool = *this;
  std::unique_lock guard(pool.mutex);
  pool.drainWanted = true;
  if (pool.inUse.empty()) pool.gateClosed = true;
  pool.drained.wait_for(guard, natural, [&] { return pool.gateClosed; });
  // A read that has already run for a long while (a report over a year) will not end within
  // the pause: keeping new reads waiting would only hold up the tills' look-ups for nothing.
  const auto now = std::chrono::steady_clock::now();
  const bool longReadInProgress =
      std::any_of(pool.inUse.begin(), pool.inUse.end(),
                  [&](const InUse& read) { return now - read.since > kLongRead; });
  if (!pool.gateClosed && longReadInProgress) {
    pool.drainWanted = false;
    return false;
  }
  if (!pool.gateClosed) {
    // Reads overlap without a pause: new ones wait, and those in progress may finish.
    pool.gateClosed = true;
    if (!pool.drained.wait_for(guard, forced, [&] { return pool.inUse.empty(); })) {
      pool.drainWanted = false;
      pool.gateClosed = false;
      guard.unlock();
      pool.available.notify_all();
      return false;
    }
  }
  pool.drainWanted = false;
  return true;
}

void Database::ReadPool::openGate() {
  {
    std::lock_guard guard(mutex);
    gateClosed = false;
  }
  available.notify_all();
}

// Checkpoints the write-ahead log on a connection of its own, so that no write ever runs one:
// passive checkpoints (which neither wait for nor hold up anyone) while writes flow; when the
// log has grown long, one checkpoint between two writes, so that the next write starts the log
// over; and when no write came for a while, a checkpoint that truncates the log (that one on
// the writer's connection, held alone meanwhile, so that the writer keeps its cache). A
// checkpoint that a long read keeps from completing is tried again at the next turn.
class Database::Checkpointer {
 public:
  Checkpointer(Database& database, std::unique_ptr<Connection> connection)
      : database_(database), connection_(std::move(connection)), options_(database.options_) {
    wakeAt_ = options_.checkpointPages;
    auto timeout = database.connection_->query("PRAGMA busy_timeout", {});
    if (timeout && !timeout->empty()) {
      writerBusyMillis_ = static_cast<int>((*timeout)[0].integer(0));
    }
    sqlite3_busy_handler(connection_->handle(), &Checkpointer::waitForReaders, this);
    thread_ = std::thread([this] { run(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // SQLite's hook after each commit of the writer, with the pages the log now holds.
  static int committed(void* self, sqlite3*, const char*, int pages) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    checkpointer->pages_.store(pages, std::memory_order_relaxed);
    checkpointer->lastCommit_.store(Steady::now().time_since_epoch().count(),
                                    std::memory_order_relaxed);
    checkpointer->commits_.fetch_add(1, std::memory_order_relaxed);
    if (pages >= checkpointer->wakeAt_.load(std::memory_order_relaxed)) {
      checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
  }

 private:
  using Steady = std::chrono::steady_clock;

  // A checkpoint that must wait for reads still using the log waits until `waitUntil_` only.
  static int waitForReaders(void* self, int) {
    if (Steady::now() >= static_cast<Checkpointer*>(self)->waitUntil_) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 1;
  }

  // SQLITE_OK when every page of the log is now in the database file.
  int checkpoint(int mode, std::int64_t& backfilled, Steady::duration wait = {}) {
    return checkpointOn(connection_->handle(), mode, backfilled, wait);
  }

  // Empties the log on the writer's own connection, which the caller holds alone and whose
  // waits for reads are cut short meanwhile. Another connection that truncates the log starts
  // it over under the writer, which then takes its page cache for stale and empties it: after
  // every pause in the sales, the pages every sale needs were read again, and the churn of
  // thousands of freed and retaken pages fragmented the heap.
  int truncateOnWriter(std::int64_t& backfilled) {
    sqlite3* writer = database_.connection_->handle();
    sqlite3_busy_handler(writer, &Checkpointer::waitForReaders, this);
    const int code = checkpointOn(writer, SQLITE_CHECKPOINT_TRUNCATE, backfilled, {});
    sqlite3_busy_timeout(writer, writerBusyMillis_);
    return code;
  }

  int checkpointOn(sqlite3* connection, int mode, std::int64_t& backfilled, Steady::duration wait) {
    const Steady::time_point started = Steady::now();
    waitUntil_ = started + wait;
    int logPages = 0;
    int donePages = 0;
    int code = sqlite3_wal_checkpoint_v2(connection, nullptr, mode, &logPages, &donePages);
    const auto kind = mode == SQLITE_CHECKPOINT_PASSIVE ? metrics::CheckpointMode::Passive
                      : mode == SQLITE_CHECKPOINT_RESTART ? metrics::CheckpointMode::Restart
                                                          : metrics::CheckpointMode::Truncate;
    metrics::registry().checkpoints[static_cast<std::size_t>(kind)].observe(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - started));
    if (logPages >= 0 && donePages >= 0) backfilled = donePages;
    if (code == SQLITE_OK && donePages < logPages) code = SQLITE_BUSY;
    return code;
  }

  void run() {
    const auto tick = std::chrono::milliseconds(std::clamp<std::int64_t>(options_.quietMillis / 4, 5, 100));
    const auto quiet = std::chrono::milliseconds(options_.quietMillis);
    std::int64_t backfilled = 0;  // pages of the current log already in the database file
    std::int64_t lastPages = 0;
    bool passiveIncomplete = false;
    std::uint64_t restartedAt = ~std::uint64_t{0};  // commit count when the log was made restartable
    std::uint64_t truncatedAt = 0;                   // commit count when it was last truncated
    Steady::time_point nextRestart{};
    Steady::duration retryDelay = tick;
    std::chrono::milliseconds forcedPause = kFirstForcedPause;

    std::unique_lock guard(mutex_);
    while (!stopping_) {
      wake_.wait_for(guard, tick);
      if (stopping_) break;
      guard.unlock();

      const std::int64_t pages = pages_.load(std::memory_order_relaxed);
      const std::uint64_t commits = commits_.load(std::memory_order_relaxed);
      if (pages < lastPages) backfilled = 0;  // the log started over
      lastPages = pages;

      if (passiveIncomplete || pages - backfilled >= options_.checkpointPages) {
        passiveIncomplete = checkpoint(SQLITE_CHECKPOINT_PASSIVE, backfilled) != SQLITE_OK;
      }
      const Steady::time_point now = Steady::now();
      if (pages >= options_.walRestartPages && restartedAt != commits && now >= nextRestart) {
        // The log starts over only when every page of it is in the database file and no read
        // still uses it. First the pages so far, without holding anyone up; then, at a moment
        // without reads (new ones wait for the reads in progress, a few milliseconds) and
        // between two writes, the few pages written meanwhile.
        (void)checkpoint(SQLITE_CHECKPOINT_PASSIVE, backfilled);
        bool restarted = false;
        // A first try waits for a natural pause between reads; later ones barely, as reads
        // that overlap back to back will not leave one.
        const auto naturalPause = forcedPause == kFirstForcedPause ? kNaturalPause : kRetryNaturalPause;
        if (database_.readers_->closeGate(naturalPause, forcedPause)) {
          {
            auto writer = database_.lockWriterAlone();
            restarted = checkpoint(SQLITE_CHECKPOINT_RESTART, backfilled, kFirstReaderWait) == SQLITE_OK;
          }
          database_.readers_->openGate();
        }
        if (restarted) {
          restartedAt = commits_.load(std::memory_order_relaxed);
          retryDelay = tick;
          forcedPause = kFirstForcedPause;
        } else {
          // Reads that keep overlapping are given longer to finish at each new try, soon enough
          // that the log stays bounded under a steady stream of sales; tries space out only
          // once the longest pause has not been enough.
          nextRestart = now + retryDelay;
          if (forcedPause == kLongestForcedPause) {
            retryDelay = std::min<Steady::duration>(retryDelay * 2, kLongestRetryDelay);
          }
          forcedPause = std::min(forcedPause * 4, kLongestForcedPause);
        }
      }
      const Steady::time_point lastCommit(
          Steady::duration(lastCommit_.load(std::memory_order_relaxed)));
      std::unique_lock<ConnectionLock> writer;
      if (commits != truncatedAt && now - lastCommit >= quiet && database_.tryLockWriterAlone(writer)) {
        if (truncateOnWriter(backfilled) == SQLITE_OK) {
          truncatedAt = commits_.load(std::memory_order_relaxed);
          backfilled = 0;
          lastPages = 0;
          pages_.store(0, std::memory_order_relaxed);
        }
        writer.unlock();
      }
      wakeAt_.store(backfilled + options_.checkpointPages, std::memory_order_relaxed);
      guard.lock();
    }
  }

  static constexpr Steady::duration kFirstReaderWait = std::chrono::milliseconds(1);
  static constexpr std::chrono::milliseconds kNaturalPause{200};
  static constexpr std::chrono::milliseconds kFirstForcedPause{5};
  static constexpr std::chrono::milliseconds kRetryNaturalPause{20};
  static constexpr std::chrono::milliseconds kLongestForcedPause{160};
  static constexpr Steady::duration kLongestRetryDelay = std::chrono::seconds(1);

  Database& database_;
  std::unique_ptr<Connection> connection_;
  const DatabaseOptions options_;
  Steady::time_point waitUntil_;
  int writerBusyMillis_ = 0;  // the writer's own wait for reads, put back after a truncation
  std::atomic<std::int64_t> pages_{0};
  std::atomic<std::int64_t> wakeAt_{0};
  std::atomic<Steady::rep> lastCommit_{0};
  std::atomic<std::uint64_t> commits_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

Result<std::unique_ptr<Database>> Database::Connect(const std::string& address,
                                                    const Clock& clock) {
  return Connect(address, clock, DatabaseOptions{});
}

Result<std::unique_ptr<Database>> Database::Connect(const std::string& address, const Clock& clock,
                                                    const DatabaseOptions& options) {
  std::string path = address.substr(0, address.find('?'));
  std::string optionText = address.find('?') == std::string::npos
                               ? std::string()
                               : address.substr(address.find('?') + 1);

  std::filesystem::path directory = platform::pathFromUtf8(path).parent_path();
  if (!directory.empty() && directory != ".") {
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) return Error{"failed to create database directory: " + errorText(code)};
    std::filesystem::permissions(directory, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, code);
  }

  std::unique_ptr<Database> database(new Database());
  database->path_ = path;
  database->options_ = options;
  std::size_t start = 0;
  while (start < optionText.size()) {
    std::size_t end = optionText.find('&', start);
    if (end == std::string::npos) end = optionText.size();
    std::string_view option(optionText.data() + start, end - start);
    start = end + 1;
    if (!option.starts_with("_pragma=")) continue;
    auto statement = pragmaStatement(option.substr(8));
    if (!statement) return Error{"failed to connect to database: bad pragma " + std::string(option)};
    database->pragmas_.push_back(*statement);
  }

  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int readerCapacity =
      options.readConnections > 0 ? options.readConnections : std::clamp(cores, 2, 8);
  // Before anything else of SQLite runs (finding a VFS starts it): room for every cache at its
  // size.
  reservePageCacheBlock(
      (kWriterCacheKiB + readerCapacity * kReaderCacheKiB + kCheckpointerCacheKiB) * 1024);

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

  // A bound for what SQLite takes from the heap beside the page-cache block (the block bounds
  // the caches themselves): beyond it, sorts spill to temporary files sooner.
  if (options.memoryLimitBytes > 0) sqlite3_soft_heap_limit64(options.memoryLimitBytes);

  auto writer = database->openConnection(Role::Writer);
  if (!writer) return Error{"failed to connect to database: " + writer.error().message};
  database->connection_ = std::move(*writer);

  database->readers_ = std::make_unique<ReadPool>();
  database->readers_->capacity = readerCapacity;

  auto mode = database->connection_->query("PRAGMA journal_mode", {});
  if (mode && !mode->empty() && (*mode)[0].text(0) == "wal") {
    // The log is checkpointed by a thread of its own, never by a commit; a log that grew long
    // under a burst shrinks back once it starts over.
    for (const char* setting : {"PRAGMA wal_autocheckpoint = 0", "PRAGMA journal_size_limit = 67108864"}) {
      if (auto set = database->connection_->run(setting); !set) {
        return Error{"failed to connect to database: " + set.error().message};
      }
    }
    auto checkpointing = database->openConnection(Role::Checkpointer);
    if (!checkpointing) return Error{"failed to connect to database: " + checkpointing.error().message};
    database->checkpointer_ = std::make_unique<Checkpointer>(*database, std::move(*checkpointing));
    sqlite3_wal_hook(database->connection_->handle(), &Checkpointer::committed,
                     database->checkpointer_.get());
  }
  return database;
}

Result<std::unique_ptr<Connection>> Database::openConnection(Role role) {
  auto opened = Connection::open(path_, vfs_->name.c_str(), role == Role::Writer);
  if (!opened) return opened.error();
  Connection& connection = **opened;
  if (role != Role::Checkpointer) {
    const std::int64_t kib = role == Role::Writer ? kWriterCacheKiB : kReaderCacheKiB;
    const std::string size = "PRAGMA cache_size = -" + std::to_string(kib);
    if (auto sized = connection.run(size); !sized) return sized.error();
  }
  for (const std::string& pragma : pragmas_) {
    if (auto applied = connection.run(pragma); !applied) return applied.error();
  }
  if (role == Role::Reader) {
    if (auto readOnly = connection.run("PRAGMA query_only = 1"); !readOnly) return readOnly.error();
  }
  if (auto ping = connection.run("SELECT 1"); !ping) return ping.error();
  return opened;
}

Database::~Database() {
  if (checkpointer_) sqlite3_wal_hook(connection_->handle(), nullptr, nullptr);
  checkpointer_.reset();
  readers_.reset();
  connection_.reset();
  if (vfs_) sqlite3_vfs_unregister(&vfs_->registered.vfs);
}

Status Database::truncateLog() {
  checkNotInsideTransaction();
  auto writer = lockWriterAlone();
  int logPages = -1;
  int donePages = -1;
  int code = sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                       &logPages, &donePages);
  if (code != SQLITE_OK) return Error{std::string("final checkpoint: ") + sqlite3_errstr(code)};
  return Status::success();
}

void Database::checkNotInsideTransaction() const {
  if (lock_.heldByThisThread()) stopWaitingForItself();
  if (std::find(heldReadTransactions.begin(), heldReadTransactions.end(), this) !=
      heldReadTransactions.end()) {
    stopWaitingForItself();
  }
}

Result<std::unique_ptr<Connection>> Database::acquireReader() {
  ReadPool& pool = *readers_;
  std::unique_lock guard(pool.mutex);
  auto free = [&] { return !pool.gateClosed && (!pool.idle.empty() || pool.open < pool.capacity); };
  if (!free()) {
    metrics::registry().readConnectionWaits.add();
    pool.available.wait(guard, free);
  }
  if (!pool.idle.empty()) {
    std::unique_ptr<Connection> connection = std::move(pool.idle.back());
    pool.idle.pop_back();
    pool.inUse.push_back({connection.get(), std::chrono::steady_clock::now()});
    return connection;
  }
  ++pool.open;
  guard.unlock();
  auto opened = openConnection(Role::Reader);
  guard.lock();
  if (!opened) {
    --pool.open;
    pool.available.notify_one();
    return Error{"failed to open a read connection: " + opened.error().message};
  }
  pool.inUse.push_back({opened->get(), std::chrono::steady_clock::now()});
  return opened;
}

void Database::releaseReader(std::unique_ptr<Connection> connection) {
  ReadPool& pool = *readers_;
  std::unique_ptr<Connection> discarded;
  {
    std::lock_guard guard(pool.mutex);
    std::erase_if(pool.inUse, [&](const ReadPool::InUse& read) { return read.connection == connection.get(); });
    if (pool.drainWanted && pool.inUse.empty()) {
      pool.gateClosed = true;
      pool.drained.notify_one();
    }
    if (connection->lost()) {
      --pool.open;
      ++pool.discarded;
      discarded = std::move(connection);
    } else {
      pool.idle.push_back(std::move(connection));
    }
  }
  pool.available.notify_one();
}

ReadPoolState Database::readPoolState() {
  std::lock_guard guard(readers_->mutex);
  return ReadPoolState{readers_->open, static_cast<int>(readers_->idle.size()),
                       readers_->discarded};
}

void Database::interruptReads() {
  std::lock_guard guard(readers_->mutex);
  for (const ReadPool::InUse& read : readers_->inUse) sqlite3_interrupt(read.connection->handle());
}

Result<Rows> Database::query(std::string_view sql, const Params& params) {
  checkNotInsideTransaction();
  auto reader = acquireReader();
  if (!reader) return reader.error();
  auto rows = (*reader)->query(sql, params);
  releaseReader(std::move(*reader));
  return rows;
}

Result<std::size_t> Database::queryJson(std::string& out, std::string_view sql,
                                        const Params& params) {
  checkNotInsideTransaction();
  auto reader = acquireReader();
  if (!reader) return reader.error();
  auto rows = (*reader)->appendQueryJson(out, sql, params);
  releaseReader(std::move(*reader));
  return rows;
}

Result<std::optional<Row>> Database::queryRow(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(rows->rows.front());
}

Result<ExecResult> Database::exec(std::string_view sql, const Params& params) {
  // On its own, outside any transaction: some statements (pragmas) cannot run inside one.
  std::unique_lock guard = lockWriterAlone();
  return connection_->exec(sql, params);
}

// A shared write transaction: the transactions that take the writer one after another while
// others wait for it, each inside a savepoint of its own, committed at once by the last.
struct CommitGroup {
  int members = 0;
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Status> outcome;

  void settle(Status status) {
    {
      std::lock_guard guard(mutex);
      outcome = std::move(status);
    }
    settled.notify_all();
  }
  Status wait() {
    std::unique_lock guard(mutex);
    settled.wait(guard, [&] { return outcome.has_value(); });
    return *outcome;
  }
};

namespace {

// A group takes in at most this many transactions, so that the first of them is not kept
// waiting for its commit while a steady stream of others joins.
constexpr int kMaxGroupMembers = 16;

}  // namespace

std::unique_lock<ConnectionLock> Database::lockWriter() {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    writersWaiting_.fetch_add(1, std::memory_order_relaxed);
    guard.lock();
    writersWaiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  return guard;
}

std::unique_lock<ConnectionLock> Database::lockWriterAlone() {
  std::unique_lock guard(lock_);
  settleOpenGroup();
  return guard;
}

bool Database::tryLockWriterAlone(std::unique_lock<ConnectionLock>& lock) {
  lock = std::unique_lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  settleOpenGroup();
  return true;
}

void Database::endTurn(std::unique_lock<ConnectionLock>& lock) {
  const bool handOn = openGroup_ && openGroup_->members < kMaxGroupMembers &&
                      writersWaiting_.load(std::memory_order_relaxed) > 0;
  if (!handOn) settleOpenGroup();
  lock.unlock();
}

void Database::settleOpenGroup() {
  if (!openGroup_) return;
  std::shared_ptr<CommitGroup> group = std::move(openGroup_);
  metrics::registry().commitGroupSize.observe(static_cast<double>(group->members));
  Status committed = control(*connection_, "COMMIT");
  if (!committed && sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)control(*connection_, "ROLLBACK");
  }
  group->settle(std::move(committed));
}

void Database::failOpenGroup(const Error& error) {
  if (!openGroup_) return;
  std::shared_ptr<CommitGroup> group = std::move(openGroup_);
  if (sqlite3_get_autocommit(connection_->handle()) == 0) (void)control(*connection_, "ROLLBACK");
  group->settle(error);
}

Result<Transaction> Database::begin() {
  std::unique_lock guard = lockWriter();
  if (!openGroup_) {
    if (auto started = control(*connection_, "BEGIN IMMEDIATE"); !started) {
      guard.unlock();
      return started.error();
    }
    openGroup_ = std::make_shared<CommitGroup>();
  }
  if (auto joined = control(*connection_, "SAVEPOINT member"); !joined) {
    failOpenGroup(joined.error());
    guard.unlock();
    return joined.error();
  }
  ++openGroup_->members;
  return Transaction(this, std::move(guard), openGroup_);
}

Result<ReadTransaction> Database::read() {
  checkNotInsideTransaction();
  auto reader = acquireReader();
  if (!reader) return reader.error();
  if (auto started = control(**reader, "BEGIN"); !started) {
    releaseReader(std::move(*reader));
    return started.error();
  }
  heldReadTransactions.push_back(this);
  return ReadTransaction(this, std::move(*reader));
}

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : database_(other.database_), connection_(std::move(other.connection_)) {}

ReadTransaction::~ReadTransaction() { end(); }

void ReadTransaction::end() {
  if (!connection_) return;
  if (!control(*connection_, "COMMIT")) (void)control(*connection_, "ROLLBACK");
  auto held = std::find(heldReadTransactions.begin(), heldReadTransactions.end(), database_);
  if (held != heldReadTransactions.end()) heldReadTransactions.erase(held);
  database_->releaseReader(std::move(connection_));
}

Result<Rows> ReadTransaction::query(std::string_view sql, const Params& params) {
  if (!connection_) return Error{"read transaction is not open"};
  return connection_->query(sql, params);
}

Result<std::size_t> ReadTransaction::queryJson(std::string& out, std::string_view sql,
                                               const Params& params) {
  if (!connection_) return Error{"read transaction is not open"};
  return connection_->appendQueryJson(out, sql, params);
}

Result<std::optional<Row>> ReadTransaction::queryRow(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(rows->rows.front());
}

Transaction::Transaction(Database* database, std::unique_lock<ConnectionLock> lock,
                         std::shared_ptr<CommitGroup> group)
    : database_(database),
      connection_(database->connection_.get()),
      lock_(std::move(lock)),
      group_(std::move(group)) {}

Transaction::Transaction(Transaction&& other) noexcept
    : database_(other.database_),
      connection_(other.connection_),
      lock_(std::move(other.lock_)),
      group_(std::move(other.group_)),
      open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() { rollback(); }

// After commit or rollback the connection belongs to others again: refuse, never run unlocked.
Error Transaction::closedError() { return Error{"transaction is not open"}; }

// On some errors (a full database, out of memory, I/O) SQLite rolls the whole write transaction
// back by itself, with the earlier transactions of the group. The transaction is then over: what
// its owner runs next must fail, not run one statement at a time outside any transaction and
// stay written. The connection stays held until the Transaction object ends.
void Transaction::closeIfGroupLost() {
  if (open_ && sqlite3_get_autocommit(connection_->handle()) != 0) {
    open_ = false;
    database_->failOpenGroup(Error{"the write transaction was rolled back"});
  }
}

void Transaction::endTurn() {
  if (lock_.owns_lock()) database_->endTurn(lock_);
}

Result<Rows> Transaction::query(std::string_view sql, const Params& params) {
  if (!open_) return closedError();
  auto rows = connection_->query(sql, params);
  if (!rows) closeIfGroupLost();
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
  if (!done) closeIfGroupLost();
  return done;
}

Status Transaction::run(std::string_view sql) {
  if (!open_) return closedError();
  Status done = connection_->run(sql);
  if (!done) closeIfGroupLost();
  return done;
}

Status Transaction::commit() {
  if (!open_) return closedError();
  // A deferred foreign key left unresolved would fail the commit of the whole group: it fails
  // this transaction alone. Earlier transactions of the group left none.
  int unresolved = 0;
  int highwater = 0;
  sqlite3_db_status(connection_->handle(), SQLITE_DBSTATUS_DEFERRED_FKS, &unresolved, &highwater, 0);
  if (unresolved != 0) {
    rollback();
    return Error{"FOREIGN KEY constraint failed"};
  }
  if (Status released = control(*connection_, "RELEASE member"); !released) {
    closeIfGroupLost();
    rollback();
    return released;
  }
  open_ = false;
  std::shared_ptr<CommitGroup> group = group_;
  endTurn();
  return group->wait();
}

void Transaction::rollback() {
  if (open_) {
    open_ = false;
    Status undone = control(*connection_, "ROLLBACK TO member");
    if (undone) undone = control(*connection_, "RELEASE member");
    if (!undone) database_->failOpenGroup(undone.error());
  }
  endTurn();
}

}  // namespace store::db
