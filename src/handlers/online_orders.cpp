#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {

http::Reply Handler::ListOnlineOrders(http::Context& c) {
  const std::string status = c.query("status");
  const http::Page page = paginationParams(c);

  Result<db::Rows> rows = Error{};
  Result<std::optional<db::Row>> count = Error{};
  if (status.empty()) {
    rows = DB.query(
        "SELECT * FROM online_orders WHERE supermarket_id = ? "
        "ORDER BY created_at DESC LIMIT ? OFFSET ?",
        {config.SupermarketID, page.limit, page.offset});
    if (rows) {
      count = DB.queryRow("SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ?",
                          {config.SupermarketID});
    }
  } else {
    rows = DB.query(
        "SELECT * FROM online_orders WHERE supermarket_id = ? AND status = ? "
        "ORDER BY created_at DESC LIMIT ? OFFSET ?",
        {config.SupermarketID, status, page.limit, page.offset});
    if (rows) {
      count =
          DB.queryRow("SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ? AND status = ?",
                      {config.SupermarketID, status});
    }
  }
  if (!rows) return http::dbError("Failed to fetch online orders");
  return pageReply(*rows, count);
}

http::Reply Handler::UpdateOnlineOrder(http::Context& c) {
  const std::string id = c.param("id");
  http::Body body(c.body());
  std::string status = body.text(
      "status",
      {.required = true, .oneOf = {"preparing", "ready", "dispatched", "completed", "cancelled"}});
  auto notes = body.optionalText("notes");
  if (!body.ok()) return http::invalidRequest();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  auto found =
      tx->queryRow("SELECT COUNT(*) FROM online_orders WHERE id = ? AND supermarket_id = ?",
                   {id, config.SupermarketID});
  if (!found || !*found || (*found)->integer(0) == 0) {
    return http::notFound("Online order not found");
  }

  // Setting "completed" or "dispatched" stamps its time column again each time.
  Result<db::ExecResult> updated = Error{};
  if (status == "completed") {
    updated = tx->exec(
        "UPDATE online_orders SET status = ?, notes = COALESCE(?, notes), "
        "completed_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
        {status, notes, id, config.SupermarketID});
  } else if (status == "dispatched") {
    updated = tx->exec(
        "UPDATE online_orders SET status = ?, notes = COALESCE(?, notes), "
        "dispatched_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
        {status, notes, id, config.SupermarketID});
  } else {
    updated = tx->exec(
        "UPDATE online_orders SET status = ?, notes = COALESCE(?, notes) "
        "WHERE id = ? AND supermarket_id = ?",
        {status, notes, id, config.SupermarketID});
  }
  if (!updated) return http::dbError("Failed to update order");

  addToSyncQueue(*tx, "online_orders", id, "UPDATE", json{{"id", id}, {"status", status}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, json{{"id", id}, {"status", status}});
}

}  // namespace store
