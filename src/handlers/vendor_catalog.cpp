/*
 * Lets a manager list the pending catalogue proposals of this store and approve or reject them.
 * Both decisions follow the same path: begin a transaction, check that the proposal belongs to
 * this store, update it, queue the change for sync, commit. A return before the commit leaves the
 * decision uncommitted. The new status takes the proposal out of the pending list.
 */
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// Whether a catalogue proposal of this store exists, read through the request's transaction.
bool vendorItemExists(db::Transaction& tx, const std::string& id, const std::string& supermarketId) {
  auto row = tx.queryRow("SELECT COUNT(*) FROM vendor_items WHERE id = ? AND supermarket_id = ?",
                         {id, supermarketId});
  // COUNT(*) yields a row even when nothing matches, so the number decides. A failed query also
  // gives false, which callers answer with not found.
  return row && *row && (*row)->integer(0) > 0;
}

}  // namespace

http::Reply Handler::ListPendingVendorItems(http::Context& c) {
  http::Page page = http::paginationParams(c);
  // The left joins keep a proposal whose vendor or item row is missing, with null names. Ordering
  // by id after created_at fixes the order of proposals created in the same second, so pages do
  // not overlap on ties.
  auto rows = DB.query(
      "SELECT vi.*, v.name AS vendor_name, v.name_ar AS vendor_name_ar, i.name AS item_name, "
      "i.name_ar AS item_name_ar FROM vendor_items vi "
      "LEFT JOIN vendors v ON v.id = vi.vendor_id LEFT JOIN items i ON i.id = vi.item_id "
      "WHERE vi.supermarket_id = ? AND vi.status = 'pending' "
      "ORDER BY vi.created_at DESC, vi.id LIMIT ? OFFSET ?",
      {config.SupermarketID, page.limit, page.offset});
  if (!rows) {
    logger.error("list pending vendor items failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch pending vendor items");
  }
  // The total repeats the list's filter without LIMIT and OFFSET, so the two conditions must
  // change together.
  return pageReply(*rows, DB.queryRow("SELECT COUNT(*) FROM vendor_items "
                                      "WHERE supermarket_id = ? AND status = 'pending'",
                                      {config.SupermarketID}));
}

http::Reply Handler::ApproveVendorItem(http::Context& c) {
  std::string id = c.param("id");
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // The check runs in the transaction that does the update, because an UPDATE matching no row is
  // not an error and would look like a success.
  if (!vendorItemExists(*tx, id, config.SupermarketID)) {
    return http::notFound("Vendor item not found");
  }

  auto approved = tx->exec(
      "UPDATE vendor_items SET status = 'approved', approved_by = ?, approved_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {c.userId, id, config.SupermarketID});
  if (!approved) {
    logger.error("approve vendor item failed", {{"error", approved.error().message}});
    return http::dbError("Failed to approve vendor item");
  }

  // Queued before the commit and on the same transaction, so the queue row cannot be committed
  // without the approval.
  addToSyncQueue(*tx, "vendor_items", id, "UPDATE", json{{"id", id}, {"status", "approved"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"message", "Vendor item approved"}});
}

http::Reply Handler::RejectVendorItem(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  std::string reason = body.text("rejection_reason", {.required = true});
  // The reason is checked before a transaction is opened, so a bad request does not touch the
  // database.
  if (!body.ok()) return http::invalidRequest("rejection_reason required");

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  if (!vendorItemExists(*tx, id, config.SupermarketID)) {
    return http::notFound("Vendor item not found");
  }

  // datetime('now') is UTC text such as "2024-05-01 09:30:00".
  auto rejected = tx->exec(
      "UPDATE vendor_items SET status = 'rejected', rejected_by = ?, rejected_at = datetime('now'), "
      "rejection_reason = ? WHERE id = ? AND supermarket_id = ?",
      {c.userId, reason, id, config.SupermarketID});
  if (!rejected) {
    logger.error("reject vendor item failed", {{"error", rejected.error().message}});
    return http::dbError("Failed to reject vendor item");
  }

  addToSyncQueue(*tx, "vendor_items", id, "UPDATE", json{{"id", id}, {"status", "rejected"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(
      200, json{{"id", id}, {"message", "Vendor item rejected"}, {"reason", reason}});
}

}  // namespace store
