/*
 * Builds 200 JSON replies whose rows sit under "data", appending the text to one string instead of
 * first making a json value of the rows. pageReply hands a page and its count to rowsReply, which
 * slots the rows in among the other members. streamedRowsReply lets a callback append the rows
 * first, then asks for the members that follow, and rangeReportReply feeds it from a database
 * query.
 */
#include "handlers/page_reply.h"

#include <cassert>

#include "core/json_text.h"
#include "db/row_text.h"
#include "handlers/rows_reply.h"
#include "http/reply_buffers.h"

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
    // json walks its keys in ascending order, so the rows go in just before the first key that
    // sorts after "data".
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

namespace {
constexpr std::size_t kStreamedReplyRoom = std::size_t{4} << 20;
}  // namespace

Result<http::Reply> streamedRowsReply(
    const std::function<Result<std::size_t>(std::string&)>& writeRows,
    const std::function<json(std::size_t rows)>& others) {
  // Room for a report of megabytes up front: growing it step by step would copy it over and
  // over. Untouched room costs address space, not memory; room used by an earlier reply is
  // taken first.
  std::string body = http::ReplyBuffers::take();
  body.reserve(kStreamedReplyRoom);
  body += "{\"data\":";
  auto rows = writeRows(body);
  // On failure the half-written text is dropped and just the error goes back.
  if (!rows) return rows.error();
  const json members = others(*rows);
  for (auto it = members.begin(); it != members.end(); ++it) {
    // The rows are already in the text, so a key sorting before "data" would break the ascending
    // order; date_from and date_to both sort after it.
    assert(it.key() > "data");
    body += ',';
    appendJsonString(body, it.key());
    body += ':';
    appendJsonText(body, it.value());
  }
  body += '}';
  return http::Reply{200, std::move(body), http::kJsonContentType, {}, false};
}

http::Reply rangeReportReply(db::Database& database, std::string_view sql, const db::Params& params,
                             const DateRange& range, Logger& logger, std::string_view logMessage,
                             std::string_view failure) {
  auto reply =
      streamedRowsReply([&](std::string& out) { return database.queryJson(out, sql, params); },
                        [&](std::size_t) {
                          return json{{"date_from", range.from}, {"date_to", range.to}};
                        });
  if (!reply) {
    logger.error(logMessage, {{"error", reply.error().message}});
    return http::dbError(failure);
  }
  return std::move(*reply);
}

}  // namespace store
