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
// need not be kept: '[' when made, ']' at finish(). Until finish() the text may end with room
// made for what comes next (zero bytes); finish() cuts it.
class RowsTextWriter {
 public:
  RowsTextWriter(std::string& out, const Columns& columns);
  // `cells` holds one cell per column, in the columns' order.
  void append(const std::vector<CellView>& cells);
  void finish();
  std::size_t rows() const { return rows_; }
  // The size of the text written so far, room excluded.
  std::size_t written() const { return used_; }

 private:
  // Room for `bytes` more after what is written: rows are written in place, with one check of
  // the room per piece rather than an append per piece.
  char* room(std::size_t bytes) {
    if (out_.size() - used_ < bytes) grow(bytes);
    return out_.data() + used_;
  }
  void grow(std::size_t bytes);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void writeText(std::string_view text);
  void wrote(const char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }

  std::string& out_;
  std::size_t used_;
  // Keys with their quotes and separators, in the order a JSON object writes them (ascending,
  // the last of equal names), each with the column it takes its value from.
  std::vector<std::pair<std::string, std::size_t>> keys_;
  std::vector<bool> dateTimes_;
  std::size_t rows_ = 0;
};

void appendRowsJson(std::string& out, const Rows& rows);

}  // namespace store::db
