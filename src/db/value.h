#pragma once
// Values as SQLite holds them, and the parameters bound to statements.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace store::db {

// NULL, INTEGER, REAL, TEXT (a BLOB is read as text).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

inline bool isNull(const Value& value) { return std::holds_alternative<std::nullptr_t>(value); }

// A statement parameter; built implicitly from the usual C++ types.
class Param {
 public:
  Param(std::nullptr_t) : value_(nullptr) {}
  Param(int value) : value_(static_cast<std::int64_t>(value)) {}
  Param(long value) : value_(static_cast<std::int64_t>(value)) {}
  Param(long long value) : value_(static_cast<std::int64_t>(value)) {}
  Param(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
  Param(bool value) : value_(static_cast<std::int64_t>(value ? 1 : 0)) {}
  Param(double value) : value_(value) {}
  Param(const char* value) : value_(std::string(value)) {}
  Param(std::string_view value) : value_(std::string(value)) {}
  Param(const std::string& value) : value_(value) {}
  Param(std::string&& value) : value_(std::move(value)) {}
  Param(const Value& value) : value_(value) {}
  template <class T>
  Param(const std::optional<T>& value) : value_(nullptr) {
    if (value) value_ = Param(*value).value_;
  }

  const Value& value() const { return value_; }

 private:
  Value value_;
};

using Params = std::vector<Param>;

struct Columns {
  std::vector<std::string> names;
  std::vector<std::string> declaredTypes;  // empty for expressions
  int indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

class Row {
 public:
  Row(std::shared_ptr<const Columns> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const Value& operator[](std::size_t index) const { return values_[index]; }
  // The value of a named column; NULL when the row has no such column.
  const Value& operator[](std::string_view name) const;
  const Columns& columns() const { return *columns_; }
  const std::vector<Value>& values() const { return values_; }

  // Typed reads with SQLite's own conversions (NULL reads as 0 or "").
  std::int64_t integer(std::size_t index) const;
  double real(std::size_t index) const;
  std::string text(std::size_t index) const;
  bool null(std::size_t index) const { return isNull(values_[index]); }
  std::optional<std::string> optionalText(std::size_t index) const;

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<Value> values_;
};

struct Rows {
  std::shared_ptr<const Columns> columns;
  std::vector<Row> rows;
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
  const Row& operator[](std::size_t i) const { return rows[i]; }
};

struct ExecResult {
  std::int64_t changes = 0;
  std::int64_t lastInsertRowid = 0;
};

}  // namespace store::db
