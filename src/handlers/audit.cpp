/*
 * Answers one page of the store's audit log, newest first, with the names of each entry's user
 * joined in. One WHERE text and one parameter list serve both the page query and the count, so the
 * total agrees with the filters.
 */
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/pagination.h"

namespace store {

http::Reply Handler::ListAuditLog(http::Context& c) {
  http::Page page = http::paginationParams(c);
  // Only fixed clauses enter the text; the values are bound.
  std::string where = " WHERE a.supermarket_id = ?";
  db::Params params{config.SupermarketID};
  for (const char* column : {"action", "table_name", "user_id"}) {
    std::string value = c.query(column);
    if (value.empty()) continue;
    where += std::string(" AND a.") + column + " = ?";
    params.emplace_back(std::move(value));
  }

  // Copied before the paging values go in, because the count query has no LIMIT or OFFSET
  // placeholders to take them.
  db::Params pageParams = params;
  pageParams.emplace_back(page.limit);
  pageParams.emplace_back(page.offset);
  auto rows = DB.query(
      "SELECT a.*, u.username, u.full_name_en, u.full_name_ar FROM audit_log a "
      "LEFT JOIN users u ON u.id = a.user_id" +
          where + " ORDER BY a.created_at DESC LIMIT ? OFFSET ?",
      pageParams);
  if (!rows) return http::dbError("Failed to fetch audit log");
  return pageReply(*rows, DB.queryRow("SELECT COUNT(*) FROM audit_log a" + where, params));
}

}  // namespace store
