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

json rowToJson(const Row& row) {
  json object = json::object();
  const Columns& columns = row.columns();
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Value& value = row[i];
    if (auto* text = std::get_if<std::string>(&value);
        text != nullptr && isDateTimeType(columns.declaredTypes[i])) {
      if (auto time = parseDateTime(*text)) {
        object[columns.names[i]] = formatRfc3339(*time);
        continue;
      }
    }
    object[columns.names[i]] = valueToJson(value);
  }
  return object;
}

json rowsToJson(const Rows& rows) {
  json array = json::array();
  for (const Row& row : rows) array.push_back(rowToJson(row));
  return array;
}

}  // namespace store::db
