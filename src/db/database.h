#pragma once
// The store's single connection. Statements of all threads run one after another. A
// Transaction holds the connection from begin to commit or rollback, and is then the only way
// to the database: the thread that holds it and asks the Database for another statement is a
// programming error that stops the process at once, instead of waiting for itself for ever.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "db/connection.h"
#include "db/value.h"

namespace store {
class Clock;
}

namespace store::db {

class Transaction;

class ConnectionLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

class Database {
 public:
  // Opens the database at `address` ("path?_pragma=name(value)&..."), creating its folder.
  // SQLite's 'now' follows `clock`, which must outlive the database.
  static Result<std::unique_ptr<Database>> Connect(const std::string& address, const Clock& clock);
  ~Database();

  Result<Rows> query(std::string_view sql, const Params& params = {});
  // The first row, or none.
  Result<std::optional<Row>> queryRow(std::string_view sql, const Params& params = {});
  Result<ExecResult> exec(std::string_view sql, const Params& params = {});

  // Begins a write transaction (BEGIN IMMEDIATE).
  Result<Transaction> begin();

 private:
  friend class Transaction;
  Database() = default;

  ConnectionLock lock_;
  std::unique_ptr<Connection> connection_;
  struct ClockVfs;
  std::unique_ptr<ClockVfs> vfs_;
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

  // A failed commit rolls the transaction back.
  Status commit();
  void rollback();

 private:
  friend class Database;
  Transaction(Connection* connection, std::unique_lock<ConnectionLock> lock)
      : connection_(connection), lock_(std::move(lock)) {}
  static Error closedError();

  Connection* connection_;
  std::unique_lock<ConnectionLock> lock_;
  bool open_ = true;
};

}  // namespace store::db
