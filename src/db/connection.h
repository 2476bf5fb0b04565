#pragma once
// One SQLite connection with its cache of prepared statements. Not safe for concurrent
// use: Database hands each connection to one thread at a time.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "db/value.h"

namespace store::db {

class Connection {
 public:
  // `create`: a missing file is created; otherwise opening it fails.
  static Result<std::unique_ptr<Connection>> open(const std::string& path, const char* vfsName,
                                                  bool create = true);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Cached prepared statements: the SQL text must be a constant of the program.
  Result<Rows> query(std::string_view sql, const Params& params);
  Result<ExecResult> exec(std::string_view sql, const Params& params);
  // The rows written to `out` as a JSON array as they are read (see db/row_text.h), without
  // keeping them; the number of rows.
  Result<std::size_t> appendQueryJson(std::string& out, std::string_view sql, const Params& params);
  // A one-off statement that is not cached (migrations, transaction control).
  Status run(std::string_view sql);

  sqlite3* handle() { return db_; }

  // The last statement failed in a way that leaves the connection unfit for further use (an
  // I/O error, a damaged file, memory exhausted, an interrupt), as opposed to a fault of the
  // statement itself.
  bool lost() const { return lost_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  Status bind(sqlite3_stmt* statement, const Params& params);
  Error lastError();

  sqlite3* db_;
  bool lost_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace store::db
