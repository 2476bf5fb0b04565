#include "handlers/page_reply.h"

#include "db/row_json.h"

namespace store {

http::Reply pageReply(const db::Rows& rows, const Result<std::optional<db::Row>>& counted) {
  const std::int64_t total = counted && *counted ? (*counted)->integer(0) : 0;
  return http::jsonReply(200, json{{"data", db::rowsToJson(rows)}, {"total", total}});
}

}  // namespace store
