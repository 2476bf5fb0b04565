#include "db/row_json.h"

#include <algorithm>

#include "core/formats.h"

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
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = isDateTimeType(columns.declaredTypes[i]);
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

}  // namespace store::db
