/*
 * Lists a store's online orders, newest first, and moves a single order to a new status. The list
 * and its total are read from one snapshot, and a status change is written with its sync queue
 * entry in one transaction. Both work only on orders of the configured store.
 */
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {

http::Reply Handler::ListOnlineOrders(http::Context& c) {
  const std::string status = c.query("status");
  const http::Page page = paginationParams(c);

  // One constant statement pair per filter, so each keeps its own index plan.
  const bool byStatus = !status.empty();
  const char* list = byStatus ? "SELECT * FROM online_orders WHERE supermarket_id = ? AND status = ? "
                                "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?"
                              : "SELECT * FROM online_orders WHERE supermarket_id = ? "
                                "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  const char* count =
      byStatus ? "SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ? AND status = ?"
               : "SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ?";
  // Shared by both statements, with the store before the status as in their WHERE; the list then
  // adds limit and offset at the end.
  db::Params conditions{config.SupermarketID};
  if (byStatus) conditions.emplace_back(status);

  db::Params listParams = conditions;
  listParams.insert(listParams.end(), {page.limit, page.offset});
  auto snapshot = DB.read();
  if (!snapshot) return http::dbError("Failed to fetch online orders");
  auto rows = snapshot->query(list, listParams);
  if (!rows) return http::dbError("Failed to fetch online orders");
  auto counted = snapshot->queryRow(count, conditions);
  snapshot->end();
  return pageReply(*rows, counted);
}

// Accepts one of five statuses. The order's present status is not read, so a change from any
// status to any of the five passes, and notes left out keep their old text.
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

  // The order is looked up first because an UPDATE that matches no row is not an error in itself.
  auto found =
      tx->queryRow("SELECT COUNT(*) FROM online_orders WHERE id = ? AND supermarket_id = ?",
                   {id, config.SupermarketID});
  if (!found || !*found || (*found)->integer(0) == 0) {
    return http::notFound("Online order not found");
  }

  // Setting "completed" or "dispatched" stamps its time column again each time.
  auto updated = tx->exec(
      "UPDATE online_orders SET status = ?, notes = COALESCE(?, notes), "
      "completed_at = CASE WHEN ? = 'completed' THEN datetime('now') ELSE completed_at END, "
      "dispatched_at = CASE WHEN ? = 'dispatched' THEN datetime('now') ELSE dispatched_at END "
      "WHERE id = ? AND supermarket_id = ?",
      {status, notes, status, status, id, config.SupermarketID});
  if (!updated) return http::dbError("Failed to update order");

  // The same object goes to the queue and to the caller.
  const json changed{{"id", id}, {"status", status}};
  addToSyncQueue(*tx, "online_orders", id, "UPDATE", changed);
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, changed);
}

}  // namespace store
