#pragma once
// Replies that carry a list of rows under "data", written straight from the rows (beside the
// paged lists' pageReply).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "db/database.h"
#include "db/value.h"
#include "handlers/report_range.h"
#include "http/reply.h"

namespace store {

// {"data": [rows...]} with the members of `others` (an object), keys in ascending byte order
// as in every reply object.
http::Reply rowsReply(const db::Rows& rows, const json& others = json::object());

// {"data": [rows...], others...} with the rows written by `writeRows` while they are read (a
// report of thousands of rows never holds them all); `others` is given the number of rows, and
// each of its keys sorts after "data". A failure of `writeRows` is returned.
Result<http::Reply> streamedRowsReply(
    const std::function<Result<std::size_t>(std::string&)>& writeRows,
    const std::function<json(std::size_t rows)>& others);

// A report over a date range: {"data": [rows of `sql`], "date_from", "date_to"} with the dates
// as sent; when the rows could not be read, the failure is logged as `logMessage` and answered
// as the database error `failure`.
http::Reply rangeReportReply(db::Database& database, std::string_view sql, const db::Params& params,
                             const DateRange& range, Logger& logger, std::string_view logMessage,
                             std::string_view failure);

}  // namespace store
