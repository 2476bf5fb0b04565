/*
 * Reads the cells of a result row as the type the caller asks for, whatever type SQLite stored.
 * The typed reads try the held alternatives in turn and fall through to zero or empty text for
 * NULL. Positions are not range-checked, so an index must lie within the row.
 */
#include "db/value.h"

#include <cstdlib>
#include <string>

#include "core/formats.h"

namespace store::db {
namespace {
// Static lifetime lets the lookup by name return a reference to it for an unknown column.
const Value kNull = nullptr;

// SQLite's reading of a text as a number: the longest numeric prefix, else 0.
double textToReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
}  // namespace

const Value& Row::operator[](std::string_view name) const {
  int index = columns_->indexOf(name);
  return index < 0 ? kNull : values_[static_cast<std::size_t>(index)];
}

std::int64_t Row::integer(std::size_t index) const {
  const Value& value = values_[index];
  if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  // Goes through a double and is cut toward zero: "12.7kg" reads as 12, "abc" as 0.
  if (auto* s = std::get_if<std::string>(&value)) return static_cast<std::int64_t>(textToReal(*s));
  return 0;
}

double Row::real(std::size_t index) const {
  const Value& value = values_[index];
  if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&value)) return *d;
  if (auto* s = std::get_if<std::string>(&value)) return textToReal(*s);
  return 0;
}

std::string Row::text(std::size_t index) const {
  const Value& value = values_[index];
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) return formatAmount(*d);
  return {};
}

std::optional<std::string> Row::optionalText(std::size_t index) const {
  // Keeps NULL apart from stored empty text, which text() would merge.
  if (null(index)) return std::nullopt;
  return text(index);
}

}  // namespace store::db
