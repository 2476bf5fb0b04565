/*
 * Serves the till: looking up a scanned SKU, recording a sale and voiding one. A sale and a void
 * each read the request first and then do their SQL in one transaction, where a keyed repeat is
 * answered from the stored reply before anything is written. A sale takes its pieces out of stock,
 * and a void adds the recorded quantities back. The sync-queue entry and the remembered reply are
 * written before the commit, so they stand or fall with the change, while the metrics are counted
 * only after it.
 */
#include <cmath>

#include "core/formats.h"
#include "core/ids.h"
#include "core/metrics.h"
#include "handlers/handler.h"
#include "http/binding.h"
#include "services/idempotency.h"
#include "services/receipt_numbers.h"

namespace store {
namespace {

// A stock quantity read as a whole number. A stock count may leave a fraction in a quantity;
// such a value is not a count of pieces and is refused like an unreadable row.
std::optional<std::int64_t> wholeQuantity(const db::Value& value) {
  if (auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (auto* real = std::get_if<double>(&value)) {
    // The bound stays just below 2^63, about 9.22e18, because casting a larger double to a 64-bit
    // integer is undefined. So 3.0 gives 3, while 2.5, NaN and infinity give nothing.
    if (std::isfinite(*real) && std::trunc(*real) == *real && std::fabs(*real) < 9.2e18) {
      return static_cast<std::int64_t>(*real);
    }
  }
  return std::nullopt;
}

// One line as the client sent it, plus the id its stored row will carry. Name and price are absent
// because the sale reads them from the database.
struct SaleLine {
  std::string itemID;
  std::string sku;
  std::int64_t quantity = 0;
  std::string id;
};

}  // namespace

http::Reply Handler::POSScan(http::Context& c) {
  http::Body body(c.body());
  std::string sku = body.text("sku", {.required = true});
  if (!body.ok()) return http::invalidRequest("SKU required");

  // The LEFT JOIN keeps an item that has no inventory row at this location and reports zero
  // quantities for it. An item without a supermarket_items row drops out, since it has no selling
  // price here.
  auto rows = DB.query(
      "SELECT s.id, s.item_id, i.name_ar, i.name_en, si.selling_price, s.sku_type, si.unit_type, "
      "COALESCE(inv.quantity_on_hand, 0), COALESCE(inv.quantity_reserved, 0) "
      "FROM supermarket_skus s "
      "JOIN items i ON i.id = s.item_id "
      "JOIN supermarket_items si ON si.item_id = s.item_id AND si.supermarket_id = "
      "s.supermarket_id "
      "LEFT JOIN inventory inv ON inv.item_id = s.item_id "
      "AND inv.supermarket_id = s.supermarket_id AND inv.location_id = ? "
      "WHERE s.sku = ? AND s.supermarket_id = ?",
      {config.LocationID, sku, config.SupermarketID});
  // One answer serves a failed query, an unknown SKU and a row that cannot be used, so the till
  // gets the same 404 in each case.
  auto notFound = [] { return http::errorReply(404, "SKU not found", "SKU_NOT_FOUND"); };
  if (!rows) return notFound();

  // SKUResult, in its field order. A row that does not fit it fails the whole look-up.
  std::vector<ordered_json> results;
  for (const db::Row& row : *rows) {
    // Columns 0 to 6 are copied as text and must not be null. The two quantities after them cannot
    // be null, thanks to COALESCE, but they still have to be whole.
    for (std::size_t text = 0; text < 7; ++text) {
      if (row.null(text)) return notFound();
    }
    auto onHand = wholeQuantity(row[7]);
    auto reserved = wholeQuantity(row[8]);
    if (!onHand || !reserved) return notFound();
    ordered_json result = ordered_json::object();
    result["sku_id"] = row.text(0);
    result["item_id"] = row.text(1);
    result["name_ar"] = row.text(2);
    result["name_en"] = row.text(3);
    result["selling_price"] = row.text(4);
    result["sku_type"] = row.text(5);
    result["unit_type"] = row.text(6);
    result["quantity_on_hand"] = *onHand;
    result["quantity_reserved"] = *reserved;
    results.push_back(std::move(result));
  }
  if (results.empty()) return notFound();
  if (results.size() == 1) return http::jsonReply(200, results.front());

  // When several items share the SKU, the caller gets them under a 409, each with the fields of a
  // single hit, so that it can choose one.
  ordered_json conflict = ordered_json::object();
  conflict["code"] = "SKU_CONFLICT";
  conflict["items"] = results;
  conflict["message"] = "Multiple items found for this SKU";
  return http::jsonReply(409, conflict);
}

http::Reply Handler::POSTransaction(http::Context& c) {
  http::Body body(c.body());
  auto boxNumberID = body.optionalText("box_number_id");
  std::string paymentMethod = body.text("payment_method", {.required = true});
  auto cashReceived = body.optionalText("cash_received");
  auto changeGiven = body.optionalText("change_given");
  std::string sessionID = body.text("session_id", {.required = true});
  auto onlineOrderID = body.optionalText("online_order_id");
  std::vector<SaleLine> lines;
  for (const json& element : body.list("lines", {.required = true, .min = 1})) {
    http::Fields line(element);
    SaleLine bound{line.text("item_id"), line.text("sku"), line.integer("quantity"), NewUUID()};
    // A bad line marks the whole body as bad. The loop runs on, and the one check after it refuses
    // the request before the database is touched.
    if (!line.ok()) body.fail();
    lines.push_back(std::move(bound));
  }
  if (!body.ok()) return http::invalidRequest();
  // The result may hold a refusal, which is sent back at once, or a key. Without a key the pointer
  // below is null, and the sale is neither looked up nor remembered.
  auto idempotency = services::readIdempotencyKey(c, config.SupermarketID);
  if (auto* refusal = std::get_if<http::Reply>(&idempotency)) return std::move(*refusal);
  const auto* idempotencyKey = std::get_if<services::IdempotencyKey>(&idempotency);
  // Ids are drawn before the transaction, so that the connection is held only for the SQL.
  const std::string saleID = NewUUID();

  // Every statement up to the commit goes through this transaction; it holds the connection,
  // so receipt numbers and stock checks cannot interleave with another sale, and a repeat of
  // a keyed request waits here for the first one and then finds its reply.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  if (idempotencyKey) {
    // This has to come before the receipt number is drawn, so that a repeat uses up neither a
    // number nor stock.
    if (auto stored = services::storedReply(*tx, *idempotencyKey)) return std::move(*stored);
  }

  auto receipt = services::NextReceiptNumber(*tx, clock, config.SupermarketID, config.LocationID);
  if (!receipt) {
    logger.error("receipt number generation failed", {{"error", receipt.error().message}});
    return http::errorReply(500, "Failed to generate receipt number", "RECEIPT_ERROR");
  }

  double runningTotal = 0;
  ordered_json details = ordered_json::array();

  for (const SaleLine& line : lines) {
    // Zero or a negative quantity would pass the stock check below, and a negative one would even
    // add stock in the update. Returning here also undoes the lines already handled, because
    // nothing has been committed.
    if (line.quantity < 1) {
      return http::errorReply(400, "Invalid quantity for item " + line.itemID, "INVALID_QUANTITY");
    }

    auto stock = tx->queryRow(
        "SELECT quantity_on_hand, quantity_reserved FROM inventory "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {config.SupermarketID, config.LocationID, line.itemID});
    // An answered query without a row is the client's mistake and gets a 400. A failed query, or a
    // quantity that is not whole, leaves an optional empty and ends in a database error instead.
    if (stock && !*stock) {
      return http::errorReply(400, "Item " + line.itemID + " not in inventory",
                              "ITEM_NOT_IN_INVENTORY");
    }
    std::optional<std::int64_t> onHand, reserved;
    if (stock) {
      onHand = wholeQuantity((**stock)[0]);
      reserved = wholeQuantity((**stock)[1]);
    }
    if (!onHand || !reserved) return http::dbError("Inventory lookup failed");

    // Reserved pieces are not for sale: with 10 on hand and 3 reserved, 7 are available and a
    // request for 8 gets the 409. Stock is read anew for each line, so a second line for the same
    // item sees what the first one took.
    const std::int64_t available = *onHand - *reserved;
    if (line.quantity > available) {
      return http::errorReply(
          409,
          "Insufficient stock for item " + line.itemID + ": available=" +
              std::to_string(available) + ", requested=" + std::to_string(line.quantity),
          "INSUFFICIENT_STOCK",
          json{{"item_id", line.itemID}, {"available", available}, {"requested", line.quantity}});
    }

    // Both counts move by the same quantity. Since the line fits into what is available,
    // quantity_on_hand cannot fall below quantity_reserved here.
    auto taken = tx->exec(
        "UPDATE inventory SET quantity_on_hand = quantity_on_hand - ?, "
        "quantity_sold = quantity_sold + ?, last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {line.quantity, line.quantity, config.SupermarketID, config.LocationID, line.itemID});
    if (!taken) {
      logger.error("inventory update failed", {{"error", taken.error().message}});
      return http::dbError("Inventory update failed");
    }

    // Names and price come from the database, not from the request, and are copied onto the line
    // so that later changes to the item leave the recorded sale alone. An item in stock but
    // without a supermarket_items row ends the sale here.
    auto item = tx->queryRow(
        "SELECT i.name_ar, i.name_en, si.selling_price FROM items i "
        "JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
        "WHERE i.id = ?",
        {config.SupermarketID, line.itemID});
    if (!item || !*item) return http::dbError("Item lookup failed");
    const std::string nameAr = (*item)->text(0);
    const std::string nameEn = (*item)->text(1);
    const std::string unitPrice = (*item)->text(2);

    // SQLite reads the price text as a number and multiplies it: '1.250' times 3 gives 3.75.
    auto product =
        tx->queryRow("SELECT CAST(CAST(? AS REAL) * ? AS REAL)", {unitPrice, line.quantity});
    if (!product || !*product) return http::dbError("Calculation failed");
    const std::string lineTotal = (*product)->text(0);

    auto inserted = tx->exec(
        "INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, item_id, sku, "
        "name_ar, name_en, quantity, unit_price, line_total) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {line.id, saleID, config.SupermarketID, line.itemID, line.sku, nameAr, nameEn, line.quantity,
         unitPrice, lineTotal});
    if (!inserted) {
      logger.error("insert transaction line failed", {{"error", inserted.error().message}});
      return http::dbError("Failed to save transaction line");
    }

    // These keys are spelled differently from the members around them. They reach both the client
    // and the sync queue, so renaming one changes both.
    ordered_json detail = ordered_json::object();
    detail["ID"] = line.id;
    detail["ItemID"] = line.itemID;
    detail["SKU"] = line.sku;
    detail["NameAr"] = nameAr;
    detail["NameEn"] = nameEn;
    detail["Quantity"] = line.quantity;
    detail["UnitPrice"] = unitPrice;
    detail["LineTotal"] = lineTotal;
    details.push_back(std::move(detail));

    // The line total goes through the same kind of CAST as the price, and the sum is carried to
    // the next line as a double: 3.75 and then 2.5 make 6.25.
    auto sum = tx->queryRow("SELECT CAST(? AS REAL) + CAST(? AS REAL)", {runningTotal, lineTotal});
    if (!sum || !*sum) return http::dbError("Calculation failed");
    runningTotal = (*sum)->real(0);
  }

  // This one text becomes the subtotal, the total, the addition to expected cash and the amount in
  // the reply, so they agree. Subtotal and total are equal because the discount is stored as zero.
  auto total = tx->queryRow("SELECT CAST(? AS REAL)", {runningTotal});
  if (!total || !*total) return http::dbError("Calculation failed");
  const std::string totalAmount = (*total)->text(0);

  // The cashier id is stored as empty text when the request carries no user id.
  auto sale = tx->exec(
      "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
      "receipt_number, box_number_id, transaction_date, subtotal, total_amount, discount_amount, "
      "payment_method, cash_received, change_given, status, online_order_id) "
      "VALUES (?, ?, ?, ?, ?, ?, datetime('now'), ?, ?, 0.000, ?, ?, ?, 'completed', ?)",
      {saleID, config.SupermarketID, config.LocationID, c.userId.value_or(""), *receipt,
       boxNumberID, totalAmount, totalAmount, paymentMethod, cashReceived, changeGiven,
       onlineOrderID});
  if (!sale) {
    logger.error("insert sales transaction failed", {{"error", sale.error().message}});
    return http::dbError("Failed to save transaction");
  }

  // A reconciled session's expected cash is final: a sale naming a closed or unknown session
  // is recorded, but its cash counts towards no session.
  if (paymentMethod == "cash") {
    // The sale total is added, not the cash handed over: 20 received with 5 given back for a sale
    // of 15 raises expected cash by 15. A failure here is only logged, and the sale still goes on
    // to its commit.
    auto cash = tx->exec(
        "UPDATE pos_sessions SET expected_cash = COALESCE(expected_cash, 0) + ? "
        "WHERE id = ? AND supermarket_id = ? AND status = 'open'",
        {totalAmount, sessionID, config.SupermarketID});
    if (!cash) {
      logger.warn("failed to update session totals", {{"error", cash.error().message}});
    } else if (cash->changes == 0) {
      logger.warn("sale names a session that is not open", {{"session_id", sessionID}});
    }
  }

  // Keys in ascending order; the queued copy is the reply without its status.
  ordered_json reply = ordered_json::object();
  reply["id"] = saleID;
  reply["lines"] = std::move(details);
  reply["payment_method"] = paymentMethod;
  reply["receipt_number"] = *receipt;
  reply["status"] = "completed";
  reply["total_amount"] = totalAmount;
  ordered_json payload = reply;
  payload.erase("status");
  addToSyncQueue(*tx, "sales_transactions", saleID, "INSERT", payload);
  http::Reply answer = http::jsonReply(201, reply);
  if (idempotencyKey) {
    // The sale fails if its reply cannot be kept: committed without it, a repeat of the same
    // request would sell the goods a second time.
    if (auto kept = services::rememberReply(*tx, *idempotencyKey, answer); !kept) {
      logger.error("idempotency key insert failed", {{"error", kept.error().message}});
      return http::dbError("Failed to save transaction");
    }
  }

  if (auto committed = tx->commit(); !committed) {
    logger.error("transaction commit failed", {{"error", committed.error().message}});
    return http::errorReply(500, "Transaction commit failed", "TX_ERROR");
  }
  metrics::registry().sales.add();
  metrics::registry().salesAmount.add(totalAmount);

  return answer;
}

http::Reply Handler::POSVoidTransaction(http::Context& c) {
  const std::string saleID = c.param("id");
  http::Body body(c.body());
  std::string reason = body.text("void_reason", {.required = true});
  auto note = body.optionalText("void_reason_note");
  if (!body.ok()) return http::invalidRequest("void_reason required");
  auto idempotency = services::readIdempotencyKey(c, config.SupermarketID);
  if (auto* refusal = std::get_if<http::Reply>(&idempotency)) return std::move(*refusal);
  const auto* idempotencyKey = std::get_if<services::IdempotencyKey>(&idempotency);
  const std::string voidedBy = c.userId.value_or("");

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Looked up before the status check, so that a keyed repeat of a successful void gets the first
  // reply again rather than the 409 for a sale already voided.
  if (idempotencyKey) {
    if (auto stored = services::storedReply(*tx, *idempotencyKey)) return std::move(*stored);
  }

  auto sale =
      tx->queryRow("SELECT id, status, total_amount FROM sales_transactions WHERE id = ? AND "
                   "supermarket_id = ?",
                   {saleID, config.SupermarketID});
  if (!sale || !*sale) return http::notFound("Transaction not found");
  // A second void would put the same pieces back into stock twice.
  if ((*sale)->text(1) == "voided") {
    return http::errorReply(409, "Transaction already voided", "ALREADY_VOIDED");
  }

  auto voided = tx->exec(
      "UPDATE sales_transactions SET status = 'voided', voided_by = ?, voided_at = "
      "datetime('now'), "
      "voided_reason = ?, voided_reason_note = ? WHERE id = ? AND supermarket_id = ?",
      {voidedBy, reason, note, saleID, config.SupermarketID});
  if (!voided) return http::dbError("Failed to void transaction");

  // The quantities to restore are those recorded with the sale, so the request does not have to
  // name them.
  auto lines = tx->query(
      "SELECT item_id, quantity FROM sales_transaction_lines "
      "WHERE transaction_id = ? AND supermarket_id = ?",
      {saleID, config.SupermarketID});
  if (!lines) return http::dbError("Failed to read transaction lines");

  // A void is all or nothing: a line whose stock cannot be restored undoes the whole void.
  for (const db::Row& line : *lines) {
    // Each line adds its full quantity back on hand, while MAX keeps the sold count from going
    // below zero: with 2 counted as sold, restoring 3 leaves 0 sold and 3 more on hand.
    auto restored = tx->exec(
        "UPDATE inventory SET quantity_on_hand = quantity_on_hand + ?, "
        "quantity_sold = MAX(quantity_sold - ?, 0), last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {line[1], line[1], config.SupermarketID, config.LocationID, line[0]});
    if (!restored) {
      logger.error("failed to reverse inventory on void",
                   {{"error", restored.error().message}, {"item_id", line.text(0)}});
      return http::dbError("Failed to void transaction");
    }
  }

  addToSyncQueue(
      *tx, "sales_transactions", saleID, "UPDATE",
      json{{"id", saleID}, {"status", "voided"}, {"voided_by", voidedBy}, {"void_reason", reason}});
  http::Reply answer = http::jsonReply(200, json{{"id", saleID}, {"status", "voided"}});
  if (idempotencyKey) {
    if (auto kept = services::rememberReply(*tx, *idempotencyKey, answer); !kept) {
      logger.error("idempotency key insert failed", {{"error", kept.error().message}});
      return http::dbError("Failed to void transaction");
    }
  }
  if (!tx->commit()) return http::txCommitError();
  metrics::registry().voids.add();
  // The amount is the sale's stored total, read before its status was changed.
  metrics::registry().voidsAmount.add((*sale)->text(2));

  return answer;
}

}  // namespace store
