/*
 * Cuts a report's date range into consecutive spans with one recursive SQLite query, and adds up
 * the partial sums read over them. A caller runs its statement once for each span and hands every
 * sum to a SpanSum. That keeps integers exact until the first real arrives.
 */
#include "handlers/report_spans.h"

#include <sqlite3.h>

namespace store {
namespace {

// The step grows with the range so that a range of decades is still a hundred reads or so.
constexpr const char* kSpansSql =
    "WITH RECURSIVE "
    "bounds(upper, step) AS (SELECT datetime(?2, '+1 day'), "
    "  '+' || MAX(7, CAST((julianday(datetime(?2, '+1 day')) - julianday(?1)) / 100 AS INTEGER) + 1)"
    "  || ' days'), "
    "span(lower) AS (SELECT ?1 UNION ALL "
    "  SELECT date(lower, (SELECT step FROM bounds)) FROM span "
    "  WHERE date(lower, (SELECT step FROM bounds)) > lower "
    "  AND date(lower, (SELECT step FROM bounds)) < (SELECT upper FROM bounds)) "
    "SELECT lower, (SELECT upper FROM bounds) FROM span";

}  // namespace

Result<std::vector<ReportSpan>> reportSpans(db::Database& database, const DateRange& range) {
  // A range of 365 days gives 365 / 100 + 1 = 4, raised to the minimum step of 7 days; 3650 days
  // give steps of 37.
  auto rows = database.query(kSpansSql, {range.from, range.to});
  if (!rows) return rows.error();
  std::vector<ReportSpan> spans;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const db::Row& row = rows->rows[i];
    db::Value upper = i + 1 < rows->size() ? db::Value(rows->rows[i + 1].text(0)) : row[1];
    spans.push_back({row.text(0), std::move(upper)});
  }
  if (spans.empty()) spans.push_back({range.from, nullptr});
  return spans;
}

void SpanSum::add(const db::Value& partial) {
  if (const auto* whole = std::get_if<std::int64_t>(&partial)) {
    integerSum_ += *whole;
    // The real sum follows the integers as well, so that 5 and then 2.5 make 7.5.
    realSum_ += static_cast<double>(*whole);
  } else if (const auto* real = std::get_if<double>(&partial)) {
    real_ = true;
    realSum_ += *real;
  }
}

std::string SpanSum::text() const {
  if (!real_) return std::to_string(integerSum_);
  // SQLite's own text of a real, as CAST gives it.
  char buffer[64];
  sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", realSum_);
  return buffer;
}

}  // namespace store
