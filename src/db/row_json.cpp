#include "db/row_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/formats.h"
#include "core/json_text.h"
#include "db/row_text.h"

namespace store::db {
namespace {

bool isDateTimeType(std::string declared) {
  std::transform(declared.begin(), declared.end(), declared.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return declared == "DATE" || declared == "DATETIME" || declared == "TIMESTAMP";
}

}  // namespace

json valueToJson(const Value& value) {
  if (auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (auto* real = std::get_if<double>(&value)) return *real;
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

namespace {

// Which columns hold date-times, decided once per result rather than once per cell.
std::vector<bool> dateTimeColumns(const Columns& columns) {
  std::vector<bool> flags(columns.declaredTypes.size());
  for (std::size_t i = 0; i < flags.size(); ++i)
    flags[i] = isDateTimeType(columns.declaredTypes[i]);
  return flags;
}

json renderRow(const Row& row, const std::vector<bool>& dateTimes) {
  json object = json::object();
  const Columns& columns = row.columns();
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Value& value = row[i];
    if (auto* text = std::get_if<std::string>(&value); text != nullptr && dateTimes[i]) {
      if (auto time = parseDateTime(*text)) {
        object[columns.names[i]] = formatRfc3339(*time);
        continue;
      }
    }
    object[columns.names[i]] = valueToJson(value);
  }
  return object;
}

}  // namespace

json rowToJson(const Row& row) { return renderRow(row, dateTimeColumns(row.columns())); }

json rowsToJson(const Rows& rows) {
  json array = json::array();
  if (rows.empty()) return array;
  const std::vector<bool> dateTimes = dateTimeColumns(rows.rows.front().columns());
  for (const Row& row : rows) array.push_back(renderRow(row, dateTimes));
  return array;
}

RowsTextWriter::RowsTextWriter(std::string& out, const Columns& columns)
    : out_(out), used_(out.size()), dateTimes_(dateTimeColumns(columns)) {
  // A json object writes its keys in ascending byte order and keeps the last of equal names;
  // the keys, with their quotes, are written once here in that order.
  for (std::size_t i = 0; i < columns.names.size(); ++i) {
    auto same = std::find_if(keys_.begin(), keys_.end(), [&](const auto& key) {
      return columns.names[key.second] == columns.names[i];
    });
    if (same != keys_.end()) {
      same->second = i;
    } else {
      keys_.emplace_back(std::string(), i);
    }
  }
  std::sort(keys_.begin(), keys_.end(), [&](const auto& a, const auto& b) {
    return columns.names[a.second] < columns.names[b.second];
  });
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    std::string key(1, k == 0 ? '{' : ',');
    appendJsonString(key, columns.names[keys_[k].second]);
    key += ':';
    keys_[k].first = std::move(key);
  }
  put('[');
}

void RowsTextWriter::grow(std::size_t bytes) {
  // Doubling, within what the caller reserved as long as it is enough: the text is zero-filled
  // about once over and copied only when it outgrows that.
  const std::size_t needed = used_ + bytes;
  std::size_t size = std::max({needed, out_.size() * 2, std::size_t{4096}});
  if (needed <= out_.capacity()) size = std::min(size, out_.capacity());
  out_.resize(size);
}

void RowsTextWriter::writeText(std::string_view text) {
  if (char* end = writePlainJsonString(room(text.size() + 2), text)) {
    wrote(end);
    return;
  }
  // Text to escape, which is rare: written by the general writer at the true end of the text.
  out_.resize(used_);
  appendJsonString(out_, text);
  used_ = out_.size();
}

void RowsTextWriter::append(const std::vector<CellView>& cells) {
  if (rows_++ > 0) put(',');
  if (keys_.empty()) put('{');
  for (const auto& [key, index] : keys_) {
    char* at = room(key.size() + 24);
    std::memcpy(at, key.data(), key.size());
    at += key.size();
    const CellView& cell = cells[index];
    switch (cell.kind) {
      case CellView::Kind::Text:
        wrote(at);
        if (dateTimes_[index]) {
          if (auto time = parseDateTime(cell.text)) {
            writeText(formatRfc3339(*time));
            break;
          }
        }
        writeText(cell.text);
        break;
      case CellView::Kind::Integer:
        wrote(std::to_chars(at, at + 24, cell.integer).ptr);
        break;
      case CellView::Kind::Real:
        wrote(at);
        wrote(writeJsonNumber(room(kJsonNumberRoom), cell.real));
        break;
      case CellView::Kind::Null:
        std::memcpy(at, "null", 4);
        wrote(at + 4);
        break;
    }
  }
  put('}');
}

void RowsTextWriter::finish() {
  put(']');
  out_.resize(used_);
}

void appendRowsJson(std::string& out, const Rows& rows) {
  if (rows.empty()) {
    out += "[]";
    return;
  }
  const std::size_t start = out.size();
  RowsTextWriter writer(out, rows.rows.front().columns());
  std::vector<CellView> cells;
  for (const Row& row : rows) {
    if (writer.rows() == 1) {
      // Room for all rows at once, judged by the first: growing a text of megabytes step by
      // step costs more than writing it.
      out.reserve(writer.written() + (writer.written() - start) * rows.size() * 9 / 8);
    }
    cells.assign(row.size(), CellView{});
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Value& value = row[i];
      CellView& cell = cells[i];
      if (auto* text = std::get_if<std::string>(&value)) {
        cell.kind = CellView::Kind::Text;
        cell.text = *text;
      } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
        cell.kind = CellView::Kind::Integer;
        cell.integer = *integer;
      } else if (auto* real = std::get_if<double>(&value)) {
        cell.kind = CellView::Kind::Real;
        cell.real = *real;
      }
    }
    writer.append(cells);
  }
  writer.finish();
}

}  // namespace store::db
