#pragma once
// A report over a long date range is read a span of days at a time, each span in a read
// transaction of its own, and the spans' figures added up. One read over a year of sales lasts
// seconds, and for as long as it lasts the write-ahead log cannot start over: every sale made
// meanwhile lengthens it. Spans of a week keep each read short.
//
// The spans divide the rows of the range exactly: [date_from, s1), [s1, s2), ... [sn, upper),
// where upper is the day after date_to, all compared as text like the reports' own conditions.
// Each span's figures are of one moment; two spans may be read a moment apart, while sales go on.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "db/value.h"
#include "handlers/report_range.h"

namespace store {

struct ReportSpan {
  std::string lower;  // included
  db::Value upper;    // excluded; NULL when date_to is not a date (no row matches)
};

// The range cut into spans of a week or more (at most about a hundred spans); one span when
// date_from is not a date.
Result<std::vector<ReportSpan>> reportSpans(db::Database& database, const DateRange& range);

// SQLite's SUM over the whole range from the sums of its spans: an integer while every sum is
// one, else a real. A span without a value (NULL) adds nothing.
class SpanSum {
 public:
  void add(const db::Value& partial);
  double number() const { return real_ ? realSum_ : static_cast<double>(integerSum_); }
  // The text CAST(COALESCE(sum, 0) AS TEXT) gives.
  std::string text() const;

 private:
  bool real_ = false;
  std::int64_t integerSum_ = 0;
  double realSum_ = 0;
};

}  // namespace store
