/*
 * Runs SQL on one SQLite handle and keeps prepared statements for reuse. query, appendQueryJson
 * and exec take the same path: prepare through the cache, bind, step to the end, and reset when
 * the scope closes. run instead prepares a statement for one use and finalizes it. Failures
 * reported by SQLite after opening pass through lastError, which also marks the connection lost
 * for certain codes. The handle is opened without SQLite's own mutex, so two threads must not use
 * one connection at the same time.
 */
#include "db/connection.h"

#include "db/row_text.h"

namespace store::db {
namespace {

// Resets a statement when the scope ends, so that a cached statement never keeps a read
// transaction open or holds stale bindings.
struct ResetOnExit {
  sqlite3_stmt* statement;
  ~ResetOnExit() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

Value readColumn(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    case SQLITE_NULL:
      return nullptr;
    default: {
      // The text is fetched before its size, because fetching may convert the value and change its
      // length. Using the size keeps any zero bytes inside the text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      int size = sqlite3_column_bytes(statement, index);
      return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(size));
    }
  }
}

// The names and declared types of a prepared statement's result columns.
Columns columnsOf(sqlite3_stmt* statement) {
  Columns columns;
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    columns.names.emplace_back(sqlite3_column_name(statement, i));
    // SQLite gives a declared type only for a column taken straight from a table; an expression
    // such as count(*) gets the empty text.
    const char* declared = sqlite3_column_decltype(statement, i);
    columns.declaredTypes.emplace_back(declared == nullptr ? "" : declared);
  }
  return columns;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, const char* vfsName,
                                                     bool create) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int code = sqlite3_open_v2(path.c_str(), &db, flags, vfsName);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The message is copied first because closing frees it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close(db);
    return Error{message};
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Statements go before the handle: sqlite3_close_v2 would otherwise keep the database open until
  // the last of them was finalized.
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

Error Connection::lastError() {
  // Extended codes carry the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xff is 10, SQLITE_IOERR.
  switch (sqlite3_errcode(db_) & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT:
    case SQLITE_FULL:
    case SQLITE_PROTOCOL:
    case SQLITE_MISUSE:
      // A failed constraint or a busy database does not set this, since the connection itself
      // still works.
      lost_ = true;
      break;
    default:
      break;
  }
  return Error{sqlite3_errmsg(db_)};
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  // The key is the exact SQL text, so values belong in parameters; written into the text, each new
  // value would add another cached statement.
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) return lastError();
  // Text holding only white space or a comment compiles without an error but yields no statement.
  if (statement == nullptr) return Error{"empty statement"};
  cache_.emplace(std::string(sql), statement);
  return statement;
}

Status Connection::bind(sqlite3_stmt* statement, const Params& params) {
  int expected = sqlite3_bind_parameter_count(statement);
  // SQLite treats an unbound parameter as NULL, so without this check a missing value would go
  // unnoticed.
  if (expected != static_cast<int>(params.size())) {
    return Error{"statement expects " + std::to_string(expected) + " parameters, got " +
                 std::to_string(params.size())};
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1.
    int index = static_cast<int>(i) + 1;
    const Value& value = params[i].value();
    int code = SQLITE_OK;
    if (auto* integer = std::get_if<std::int64_t>(&value)) {
      code = sqlite3_bind_int64(statement, index, *integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      code = sqlite3_bind_double(statement, index, *real);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the parameters need not outlive this
      // call.
      code = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    } else {
      code = sqlite3_bind_null(statement, index);
    }
    if (code != SQLITE_OK) return lastError();
  }
  return Status::success();
}

Result<Rows> Connection::query(std::string_view sql, const Params& params) {
  auto prepared = prepare(sql);
  if (!prepared) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  // Set up before binding, so that a bind that fails halfway is cleared as well.
  ResetOnExit reset{statement};
  if (auto bound = bind(statement, params); !bound) return bound.error();

  // Built once and shared by all rows of the result instead of being copied into each.
  auto columns = std::make_shared<const Columns>(columnsOf(statement));
  const int count = sqlite3_column_count(statement);
  Rows rows{columns, {}};
  while (true) {
    int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) break;
    // The error is built before the guard's reset runs, so it describes the step that failed.
    if (code != SQLITE_ROW) return lastError();
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(readColumn(statement, i));
    rows.rows.emplace_back(columns, std::move(values));
  }
  return rows;
}

Result<std::size_t> Connection::appendQueryJson(std::string& out, std::string_view sql,
                                                const Params& params) {
  auto prepared = prepare(sql);
  if (!prepared) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  ResetOnExit reset{statement};
  if (auto bound = bind(statement, params); !bound) return bound.error();

  const Columns columns = columnsOf(statement);
  const int count = sqlite3_column_count(statement);
  const std::size_t start = out.size();
  RowsTextWriter writer(out, columns);
  // One buffer serves every row; each pass overwrites the kind and, unless the cell is null, the
  // matching field.
  std::vector<CellView> cells(static_cast<std::size_t>(count));
  while (true) {
    int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) {
      // Cuts the output back to its length on entry, so a failure in the middle leaves the
      // caller's earlier text and no partial rows.
      out.resize(start);
      return lastError();
    }
    for (int i = 0; i < count; ++i) {
      CellView& cell = cells[static_cast<std::size_t>(i)];
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
          cell.kind = CellView::Kind::Integer;
          cell.integer = sqlite3_column_int64(statement, i);
          break;
        case SQLITE_FLOAT:
          cell.kind = CellView::Kind::Real;
          cell.real = sqlite3_column_double(statement, i);
          break;
        case SQLITE_NULL:
          cell.kind = CellView::Kind::Null;
          break;
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          cell.kind = CellView::Kind::Text;
          // The view points into SQLite's memory and holds only until the next step or reset, so
          // the row must be written before the loop continues.
          cell.text =
              std::string_view(text == nullptr ? "" : text,
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        }
      }
    }
    writer.append(cells);
  }
  writer.finish();
  return writer.rows();
}

Result<ExecResult> Connection::exec(std::string_view sql, const Params& params) {
  auto prepared = prepare(sql);
  if (!prepared) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  ResetOnExit reset{statement};
  if (auto bound = bind(statement, params); !bound) return bound.error();
  int code;
  // Rows, as from a RETURNING clause, are stepped over and dropped, because the statement is
  // complete only at SQLITE_DONE.
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (code != SQLITE_DONE) return lastError();
  // SQLite counts changes for the latest INSERT, UPDATE or DELETE on the connection, so after
  // another kind of statement both numbers still describe that earlier one.
  return ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

Status Connection::run(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (code != SQLITE_OK) return lastError();
  // Empty text counts as success here, whereas prepare reports it as an error.
  if (statement == nullptr) return Status::success();
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  // The error is read before the statement is finalized, since later calls on the handle may
  // replace it.
  Status result = code == SQLITE_DONE ? Status::success() : Status(lastError());
  sqlite3_finalize(statement);
  return result;
}

}  // namespace store::db
