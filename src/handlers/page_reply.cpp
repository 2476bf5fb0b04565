#include "handlers/page_reply.h"
#include "handlers/rows_reply.h"

#include "core/json_text.h"
#include "db/row_text.h"

namespace store {

http::Reply rowsReply(const db::Rows& rows, const json& others) {
  std::string body = "{";
  bool dataWritten = false;
  auto writeData = [&] {
    if (body.size() > 1) body += ',';
    body += "\"data\":";
    db::appendRowsJson(body, rows);
    dataWritten = true;
  };
  for (auto it = others.begin(); it != others.end(); ++it) {
    if (it.key() == "data") continue;
    if (!dataWritten && it.key() > "data") writeData();
    if (body.size() > 1) body += ',';
    appendJsonString(body, it.key());
    body += ':';
    appendJsonText(body, it.value());
  }
  if (!dataWritten) writeData();
  body += '}';
  return http::Reply{200, std::move(body), http::kJsonContentType, {}, false};
}

http::Reply pageReply(const db::Rows& rows, const Result<std::optional<db::Row>>& counted) {
  const std::int64_t total = counted && *counted ? (*counted)->integer(0) : 0;
  return rowsReply(rows, json{{"total", total}});
}

http::Reply rangeReportReply(const Result<db::Rows>& rows, const DateRange& range, Logger& logger,
                             std::string_view logMessage, std::string_view failure) {
  if (!rows) {
    logger.error(logMessage, {{"error", rows.error().message}});
    return http::dbError(failure);
  }
  return rowsReply(*rows, json{{"date_from", range.from}, {"date_to", range.to}});
}

}  // namespace store
