#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/pagination.h"

namespace store {

http::Reply Handler::ListNotifications(http::Context& c) {
  http::Page page = http::paginationParams(c);
  const std::string userId = c.userId.value_or("");
  const bool unreadOnly = c.query("unread") == "true";
  const std::string where =
      std::string(" WHERE supermarket_id = ? AND user_id = ?") + (unreadOnly ? " AND is_read = 0" : "");

  auto rows = DB.query("SELECT * FROM notifications" + where +
                           " ORDER BY created_at DESC LIMIT ? OFFSET ?",
                       {config.SupermarketID, userId, page.limit, page.offset});
  if (!rows) return http::dbError("Failed to fetch notifications");
  auto counted =
      DB.queryRow("SELECT COUNT(*) FROM notifications" + where, {config.SupermarketID, userId});

  // Fetching them is reading them: every unread one of the caller is marked, not only this page.
  // The list is answered whether or not the mark is stored.
  if (!rows->empty()) {
    (void)DB.exec(
        "UPDATE notifications SET is_read = 1 "
        "WHERE supermarket_id = ? AND user_id = ? AND is_read = 0",
        {config.SupermarketID, userId});
  }
  return pageReply(*rows, counted);
}

}  // namespace store
