#pragma once
// Rows written straight to reply text, for lists of thousands of rows: the same text as
// toJsonText(rowsToJson(rows)) (see db/row_json.h), without building a value per row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/value.h"

namespace store::db {

// One cell as read, for writing at once: its text belongs to the row or the statement.
struct CellView {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// Writes a JSON array of row objects one row at a time, so that rows read from a statement
// need not be kept: '[' when made, ']' at finish().
class RowsTextWriter {
 public:
  RowsTextWriter(std::string& out, const Columns& columns);
  // `cells` holds one cell per column, in the columns' order.
  void append(const std::vector<CellView>& cells);
  void finish();
  std::size_t rows() const { return rows_; }

 private:
  std::string& out_;
  // Keys with their quotes and separators, in the order a JSON object writes them (ascending,
  // the last of equal names), each with the column it takes its value from.
  std::vector<std::pair<std::string, std::size_t>> keys_;
  std::vector<bool> dateTimes_;
  std::size_t rows_ = 0;
};

void appendRowsJson(std::string& out, const Rows& rows);

}  // namespace store::db
