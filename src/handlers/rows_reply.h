#pragma once
// Replies that carry a list of rows under "data", written straight from the rows (beside the
// paged lists' pageReply).
#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "db/value.h"
#include "handlers/report_range.h"
#include "http/reply.h"

namespace store {

// {"data": [rows...]} with the members of `others` (an object), keys in ascending byte order
// as in every reply object.
http::Reply rowsReply(const db::Rows& rows, const json& others = json::object());

// A report over a date range: {"data": [rows...], "date_from", "date_to"} with the dates as
// sent; when the rows could not be read, the failure is logged as `logMessage` and answered as
// the database error `failure`.
http::Reply rangeReportReply(const Result<db::Rows>& rows, const DateRange& range, Logger& logger,
                             std::string_view logMessage, std::string_view failure);

}  // namespace store
