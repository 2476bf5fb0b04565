/*
 * Takes goods back from customers and searches the returns already recorded. Recording reads the
 * whole request first, then does the rest in one write transaction: the comparison with the sale,
 * the stock change, the refund, the row in returns, the sync queue entry and the reply kept for a
 * repeated request. The metrics are raised only once that transaction has committed. Searching is
 * a single read whose SQL text grows with the filters given, while its parameters are appended in
 * the same order.
 */
#include "core/formats.h"
#include "core/ids.h"
#include "core/metrics.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "http/binding.h"
#include "http/pagination.h"
#include "services/idempotency.h"

namespace store {

// The steps run from cheap to costly: request fields, idempotency key, then the transaction. A
// return without a transaction_id has no sale to compare with, so it skips the quantity check and
// is recorded as sent. Each refusal or failure after the begin leaves the method before the
// commit.
http::Reply Handler::ProcessReturn(http::Context& c) {
  http::Body body(c.body());
  auto transactionID = body.optionalText("transaction_id");
  std::string itemID = body.text("item_id", {.required = true});
  std::string sku = body.text("sku");
  std::int64_t quantity = body.integer("quantity", {.required = true, .min = 1});
  bool defective = body.boolean("is_defective");
  std::string reason = body.text("reason");
  std::string resolution =
      body.text("resolution", {.required = true, .oneOf = {"cash_refund", "exchange"}});
  auto exchangeItemID = body.optionalText("exchange_item_id");
  auto exchangeSku = body.optionalText("exchange_sku");
  auto exchangeQuantity = body.optionalInteger("exchange_quantity");
  auto exchangePriceDifference = body.optionalText("exchange_price_difference");
  // A negative replacement quantity would put goods into stock that never came in.
  if (exchangeQuantity && *exchangeQuantity < 0) body.fail();
  // The reads above are not tested one by one; this single test covers them and the exchange
  // quantity, before the key is read or a transaction opened.
  if (!body.ok()) return http::invalidRequest();
  auto idempotency = services::readIdempotencyKey(c, config.SupermarketID);
  // The variant holds a refusal, a key or neither. In the last case the pointer below is null, and
  // both the look-up and the storing of the reply are skipped.
  if (auto* refusal = std::get_if<http::Reply>(&idempotency)) return std::move(*refusal);
  const auto* idempotencyKey = std::get_if<services::IdempotencyKey>(&idempotency);

  // The sold-quantity check runs inside the write transaction, so two returns of one sale that
  // arrive together cannot together return more than it sold.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  if (idempotencyKey) {
    // A request that was already answered under this key gets its stored reply here, before the
    // stock is touched a second time.
    if (auto stored = services::storedReply(*tx, *idempotencyKey)) return std::move(*stored);
  }

  if (transactionID) {
    // A sale can list the same item on several lines, so their quantities are summed: lines of 2
    // and 3 give 5. SUM over no lines is NULL, which COALESCE turns into 0, and that is how an
    // item missing from the sale is recognised.
    auto sold = tx->queryRow(
        "SELECT COALESCE(SUM(quantity), 0) FROM sales_transaction_lines "
        "WHERE transaction_id = ? AND item_id = ? AND supermarket_id = ?",
        {*transactionID, itemID, config.SupermarketID});
    const std::int64_t soldQuantity = sold && *sold ? (*sold)->integer(0) : 0;
    if (soldQuantity == 0) {
      return http::errorReply(400, "Item not found in this transaction", "ITEM_NOT_IN_TRANSACTION");
    }
    auto returned = tx->queryRow(
        "SELECT COALESCE(SUM(quantity), 0) FROM returns "
        "WHERE transaction_id = ? AND item_id = ? AND supermarket_id = ?",
        {*transactionID, itemID, config.SupermarketID});
    const std::int64_t alreadyReturned = returned && *returned ? (*returned)->integer(0) : 0;
    // With 5 sold and 3 already returned, 2 are left: a request for 2 passes and one for 3 is
    // refused with the three numbers. Comparing with the remainder, instead of adding quantity to
    // the earlier returns, keeps a huge requested number from overflowing the sum.
    if (quantity > soldQuantity - alreadyReturned) {
      return http::errorReply(409, "Return quantity exceeds sold quantity", "EXCESS_RETURN",
                              json{{"sold", soldQuantity},
                                   {"already_returned", alreadyReturned},
                                   {"requested", quantity}});
    }
  }

  // Sound goods go back on hand; defective ones are added to quantity_defective and leave
  // quantity_on_hand as it was. Both kinds raise quantity_returned.
  auto adjusted =
      defective
          ? tx->exec(
                "UPDATE inventory SET quantity_defective = quantity_defective + ?, "
                "quantity_returned = quantity_returned + ?, last_updated_at = datetime('now') "
                "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
                {quantity, quantity, config.SupermarketID, config.LocationID, itemID})
          : tx->exec(
                "UPDATE inventory SET quantity_on_hand = quantity_on_hand + ?, "
                "quantity_returned = quantity_returned + ?, last_updated_at = datetime('now') "
                "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
                {quantity, quantity, config.SupermarketID, config.LocationID, itemID});
  if (!adjusted) {
    logger.error("inventory adjustment failed on return", {{"error", adjusted.error().message}});
    return http::dbError("Inventory adjustment failed");
  }

  // Refunded at today's price, not the price on the sale's line.
  std::string refundAmount = "0.000";
  // The database does the arithmetic: a price of 1.250 and a quantity of 2 give 2.5. An item
  // without a price keeps the 0.000 set above, and its return is still recorded.
  auto refund = tx->queryRow(
      "SELECT CAST(CAST(si.selling_price AS REAL) * ? AS REAL) FROM supermarket_items si "
      "WHERE si.supermarket_id = ? AND si.item_id = ?",
      {quantity, config.SupermarketID, itemID});
  if (refund && *refund && !(*refund)->null(0)) refundAmount = (*refund)->text(0);

  // Replacement goods leave stock only when the resolution is an exchange and both item and
  // quantity were sent. The goods brought back are already booked above, so swapping one sound
  // unit for another of the same item leaves quantity_on_hand where it started.
  if (resolution == "exchange" && exchangeItemID && exchangeQuantity) {
    auto exchanged = tx->exec(
        "UPDATE inventory SET quantity_on_hand = quantity_on_hand - ?, "
        "quantity_sold = quantity_sold + ?, last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {*exchangeQuantity, *exchangeQuantity, config.SupermarketID, config.LocationID,
         *exchangeItemID});
    if (!exchanged) {
      logger.error("exchange inventory deduction failed", {{"error", exchanged.error().message}});
      return http::dbError("Exchange inventory adjustment failed");
    }
  }

  // The id is shared by the row, the queue entry and the reply, and the time by the row and the
  // reply, so each is taken once.
  const std::string id = NewUUID();
  const TimePoint returnDate = clock.now();
  auto inserted = tx->exec(
      "INSERT INTO returns (id, supermarket_id, location_id, transaction_id, item_id, sku, "
      "quantity, is_defective, reason, resolution, refund_amount, exchange_item_id, exchange_sku, "
      "exchange_quantity, exchange_price_difference, processed_by, return_date) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, config.SupermarketID, config.LocationID, transactionID, itemID, sku, quantity, defective,
       reason, resolution, refundAmount, exchangeItemID, exchangeSku, exchangeQuantity,
       exchangePriceDifference, c.userId.value_or(""), formatClockTimestamp(returnDate)});
  if (!inserted) {
    logger.error("insert return failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to save return");
  }

  const json recorded{{"id", id},
                      {"item_id", itemID},
                      {"quantity", quantity},
                      {"is_defective", defective},
                      {"resolution", resolution},
                      {"refund_amount", refundAmount}};
  // Queued through the same transaction as the row, so the entry is not committed without the
  // return. The return date is added afterwards, to the reply alone.
  addToSyncQueue(*tx, "returns", id, "INSERT", recorded);
  json reply = recorded;
  reply["return_date"] = formatRfc3339(returnDate);
  http::Reply answer = http::jsonReply(201, reply);
  // The reply has to be complete before the commit, because it is stored under the key together
  // with the return. Storing it after the commit would leave a gap in which a repeated request
  // finds no reply and books the goods again.
  if (idempotencyKey) {
    if (auto kept = services::rememberReply(*tx, *idempotencyKey, answer); !kept) {
      logger.error("idempotency key insert failed", {{"error", kept.error().message}});
      return http::dbError("Failed to save return");
    }
  }
  if (!tx->commit()) return http::txCommitError();
  // Raised after the commit so that a failed one does not count. A repeated request answered from
  // its stored reply never gets this far and is not counted twice.
  metrics::registry().returns.add();
  metrics::registry().returnsAmount.add(refundAmount);

  return answer;
}

// The filters combine with AND and an empty one is left out; with none given, the store's returns
// are listed newest first, one page at a time.
http::Reply Handler::SearchReturns(http::Context& c) {
  const std::string receipt = c.query("receipt");
  const std::string boxNumber = c.query("box_number");
  const std::string sku = c.query("sku");
  const http::Page page = paginationParams(c);

  // Each filter given adds one fixed condition, so the statement is one of a few constant texts.
  // A search by receipt or member starts from the sales that match (CROSS JOIN keeps that
  // order): a few rows, instead of every return of the store walked newest first.
  const bool bySale = !receipt.empty() || !boxNumber.empty();
  std::string sql = bySale ? "SELECT r.*, i.name_ar, i.name_en FROM sales_transactions st "
                             "CROSS JOIN returns r ON r.transaction_id = st.id "
                             "JOIN items i ON i.id = r.item_id WHERE r.supermarket_id = ?"
                           : "SELECT r.*, i.name_ar, i.name_en FROM returns r "
                             "JOIN items i ON i.id = r.item_id WHERE r.supermarket_id = ?";
  // The values must stay in the order of the placeholders. With receipt and sku given they are:
  // store, store, receipt, sku, limit, offset. A new condition needs its text and its values added
  // in the same branch.
  db::Params params{config.SupermarketID};
  if (!receipt.empty()) {
    sql += " AND st.supermarket_id = ? AND st.receipt_number = ?";
    params.insert(params.end(), {config.SupermarketID, receipt});
  }
  // The number is turned into ids within this store, so an equal number in another store does not
  // match.
  if (!boxNumber.empty()) {
    sql +=
        " AND st.box_number_id IN (SELECT id FROM box_numbers "
        "WHERE supermarket_id = ? AND box_number = ?)";
    params.insert(params.end(), {config.SupermarketID, boxNumber});
  }
  if (!sku.empty()) {
    sql += " AND r.sku = ?";
    params.emplace_back(sku);
  }
  // The id settles the order of returns with the same date; without it a row could appear on two
  // pages or on none.
  sql += " ORDER BY r.return_date DESC, r.id DESC LIMIT ? OFFSET ?";
  params.insert(params.end(), {page.limit, page.offset});

  auto rows = DB.query(sql, params);
  if (!rows) return http::dbError("Search failed");
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

}  // namespace store
