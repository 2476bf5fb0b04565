#pragma once
// The store's database: one writer connection, a small pool of read-only connections and a
// checkpoint thread.
//
// Every write goes through the writer: `exec`, or a Transaction from `begin()`, which holds the
// writer from begin to commit or rollback and is then the only way to the database. Each
// transaction is a savepoint of a shared write transaction (a commit group): a transaction that
// ends while others wait for the writer hands the open group on, and the last one commits it, so
// that one sync to disk makes a whole queue of sales durable. `commit()` returns once its group
// is committed, with the group's outcome; a rollback undoes only its own transaction. `query`
// and `queryRow` outside a transaction run on a read connection; each starts its read after
// every commit that returned before it, so a read that follows a write sees it. `read()` gives
// one read connection inside a read transaction, for statements that must see the same data
// (a list and its count).
//
// A thread that holds a Transaction or a ReadTransaction and asks the Database for another
// statement is a programming error that stops the process at once, instead of waiting for
// itself for ever.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "db/value.h"

namespace store {
class Clock;
}

namespace store::db {

class Transaction;
class ReadTransaction;
struct CommitGroup;

class ConnectionLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  bool heldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

struct DatabaseOptions {
  // Read-only connections at most; 0 takes the number of cores (at least 2).
  int readConnections = 0;
  // A passive checkpoint runs once the write-ahead log has grown by this many pages.
  std::int64_t checkpointPages = 1000;
  // Once the log holds this many pages, the checkpoint thread takes its turn between two
  // writes to complete a checkpoint, so that the next write starts the log over.
  std::int64_t walRestartPages = 8192;
  // No write for this long: the log is checkpointed and truncated to nothing.
  std::int64_t quietMillis = 1000;
  // What SQLite may take from the heap beside the page-cache block (statements, sorting, pages
  // beyond the block) before sorts spill to temporary files sooner; 0 leaves it unbounded.
  // Applies to the process.
  std::int64_t memoryLimitBytes = std::int64_t{64} << 20;
};

struct ReadPoolState {
  int open = 0;
  int idle = 0;
  std::int64_t discarded = 0;  // connections dropped after a failure, opened anew when needed
};

class Database {
 public:
  // Opens the database at `address` ("path?_pragma=name(value)&..."), creating its folder.
  // SQLite's 'now' follows `clock`, which must outlive the database.
  static Result<std::unique_ptr<Database>> Connect(const std::string& address, const Clock& clock);
  static Result<std::unique_ptr<Database>> Connect(const std::string& address, const Clock& clock,
                                                   const DatabaseOptions& options);
  ~Database();

  // On a read connection.
  Result<Rows> query(std::string_view sql, const Params& params = {});
  // The first row, or none.
  Result<std::optional<Row>> queryRow(std::string_view sql, const Params& params = {});
  // The rows written to `out` as a JSON array while they are read (db/row_text.h), for replies
  // of thousands of rows; the number of rows.
  Result<std::size_t> queryJson(std::string& out, std::string_view sql, const Params& params = {});
  // On the writer.
  Result<ExecResult> exec(std::string_view sql, const Params& params = {});

  // Begins a write transaction (BEGIN IMMEDIATE).
  Result<Transaction> begin();
  // Begins a read transaction on a read connection: its statements see one state of the data.
  Result<ReadTransaction> read();

  ReadPoolState readPoolState();
  // Threads waiting for the writer at this moment.
  int waitingWriters() const { return writersWaiting_.load(std::memory_order_relaxed); }
  // Interrupts the statements running on read connections (a stopping server does not wait
  // for a long report); those connections are replaced.
  void interruptReads();
  // Copies the whole write-ahead log into the database file and empties it (a stopping server
  // leaves one tidy file); waits for the writer, and for reads in progress up to the busy
  // time-out.
  Status truncateLog();

 private:
  friend class Transaction;
  friend class ReadTransaction;
  Database() = default;

  enum class Role { Writer, Reader, Checkpointer };
  // The writer, counting the threads that wait for it: a transaction that ends while one waits
  // hands its open commit group on instead of committing it.
  std::unique_lock<ConnectionLock> lockWriter();
  // The writer with no commit group open (committed first), for work that must not run inside
  // one: checkpoints, statements on their own.
  std::unique_lock<ConnectionLock> lockWriterAlone();
  bool tryLockWriterAlone(std::unique_lock<ConnectionLock>& lock);
  // The holder of the writer ends its turn: hands the open group on, or commits it.
  void endTurn(std::unique_lock<ConnectionLock>& lock);
  // Commits the open group, if any, and tells its transactions the outcome.
  void settleOpenGroup();
  // The open group is lost (SQLite rolled it back, or it could not be kept): rolls back what is
  // left and tells its transactions.
  void failOpenGroup(const Error& error);
  Result<std::unique_ptr<Connection>> openConnection(Role role);
  void checkNotInsideTransaction() const;

  struct ReadPool;
  Result<std::unique_ptr<Connection>> acquireReader();
  void releaseReader(std::unique_ptr<Connection> connection);

  std::string path_;
  std::vector<std::string> pragmas_;
  DatabaseOptions options_;
  ConnectionLock lock_;
  std::atomic<int> writersWaiting_{0};
  std::unique_ptr<Connection> connection_;
  // Only touched by the holder of the writer.
  std::shared_ptr<CommitGroup> openGroup_;
  struct ClockVfs;
  std::unique_ptr<ClockVfs> vfs_;
  std::unique_ptr<ReadPool> readers_;
  class Checkpointer;
  std::unique_ptr<Checkpointer> checkpointer_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  // Rolls back when neither committed nor rolled back.
  ~Transaction();

  Result<Rows> query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> queryRow(std::string_view sql, const Params& params = {});
  Result<ExecResult> exec(std::string_view sql, const Params& params = {});
  // A one-off statement that is not cached (migrations).
  Status run(std::string_view sql);

  // Runs `body` inside a savepoint: when it fails, only its own changes are undone and the
  // transaction goes on.
  template <class Body>
  Status savepoint(Body&& body) {
    if (!open_) return closedError();
    if (auto started = connection_->run("SAVEPOINT nested"); !started) return started;
    Status result = body(*this);
    if (result) return connection_->run("RELEASE nested");
    (void)connection_->run("ROLLBACK TO nested");
    (void)connection_->run("RELEASE nested");
    return result;
  }

  // Returns once the commit group holding this transaction is on disk, with its outcome. A
  // failed commit rolls the transaction back. A transaction that wrote nothing still waits: what
  // it read of earlier transactions of its group is then committed too.
  Status commit();
  // Undoes this transaction's own work; earlier transactions of its group are kept.
  void rollback();

 private:
  friend class Database;
  Transaction(Database* database, std::unique_lock<ConnectionLock> lock,
              std::shared_ptr<CommitGroup> group);
  static Error closedError();
  // SQLite rolled the whole group back after a failed statement: this transaction is over.
  void closeIfGroupLost();
  void endTurn();

  Database* database_;
  Connection* connection_;
  std::unique_lock<ConnectionLock> lock_;
  std::shared_ptr<CommitGroup> group_;
  bool open_ = true;
};

// A read connection taken from the pool inside BEGIN ... COMMIT: the state of the data its
// first statement sees stays the same until it ends. Ends, and gives the connection back, when
// destroyed. Belongs to the thread that began it.
class ReadTransaction {
 public:
  ReadTransaction(ReadTransaction&& other) noexcept;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ~ReadTransaction();

  Result<Rows> query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> queryRow(std::string_view sql, const Params& params = {});
  Result<std::size_t> queryJson(std::string& out, std::string_view sql, const Params& params = {});

  // Ends the read now and gives the connection back (before a long rendering of the rows).
  void end();

 private:
  friend class Database;
  ReadTransaction(Database* database, std::unique_ptr<Connection> connection)
      : database_(database), connection_(std::move(connection)) {}

  Database* database_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace store::db
