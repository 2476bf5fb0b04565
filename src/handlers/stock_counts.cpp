/*
 * Takes a stock count from its creation to its approval or rejection. Creating one copies the
 * on-hand quantities of a location into count lines; entries then fill in what was counted,
 * closing demands that no line is left uncounted, and approval writes the counted quantities into
 * the inventory. The status keeps this order: draft, in_progress, pending_approval, then approved
 * or rejected. Each method that changes an existing count reads the status inside its own
 * transaction before writing, and queues a sync entry before it commits.
 */
#include <cmath>

#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/barcodes.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// The comparison is exact, so "Annual" with a capital is refused.
bool isCountType(const std::string& type) {
  return type == "annual" || type == "periodic" || type == "surprise";
}

// Stock is held in whole units and the till reads on-hand quantities as integers, so a count
// must be a whole number that a double holds exactly.
bool isWholeQuantity(double quantity) {
  // Beyond this value neighbouring doubles are 2 apart, so 9007199254740993 could not be told from
  // the number next to it.
  constexpr double kLargestExact = 9007199254740992.0;  // 2^53
  // 12.0 equals its truncated value and passes; 12.5 is cut to 12 and fails. NaN equals nothing,
  // itself included, so the first test refuses it, while infinity passes that test and is stopped
  // by the range.
  return std::trunc(quantity) == quantity && std::fabs(quantity) <= kLargestExact;
}

// One element of a submitted list, already checked. The whole list is turned into these before a
// transaction opens, so one bad element refuses the request with nothing written.
struct CountEntry {
  std::string itemId;
  double countedQuantity = 0;
};

// The status of a count of this store, read through the request's transaction.
Result<std::optional<std::string>> countStatus(db::Transaction& tx, const std::string& id,
                                               const std::string& supermarketId) {
  // There are three outcomes: an error when the query failed, an empty optional when this store
  // has no such count, and otherwise the status. Callers must test both layers before they read
  // **status.
  auto row = tx.queryRow("SELECT status FROM stock_counts WHERE id = ? AND supermarket_id = ?",
                         {id, supermarketId});
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->text(0));
}

}  // namespace

// Lists the store's counts newest first, with page and total read from one snapshot so that they
// describe the same state.
http::Reply Handler::ListStockCounts(http::Context& c) {
  http::Page page = http::paginationParams(c);
  auto snapshot = DB.read();
  if (!snapshot) {
    logger.error("list stock counts failed", {{"error", snapshot.error().message}});
    return http::dbError("Failed to fetch stock counts");
  }
  // The id settles the order of counts created at the same moment, which keeps the pages from
  // repeating or dropping one.
  auto rows = snapshot->query(
      "SELECT * FROM stock_counts WHERE supermarket_id = ? ORDER BY created_at DESC, id DESC "
      "LIMIT ? OFFSET ?",
      {config.SupermarketID, page.limit, page.offset});
  if (!rows) {
    logger.error("list stock counts failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch stock counts");
  }
  auto counted = snapshot->queryRow("SELECT COUNT(*) FROM stock_counts WHERE supermarket_id = ?",
                                    {config.SupermarketID});
  snapshot->end();
  return pageReply(*rows, counted);
}

// Each line keeps the quantity on hand at this moment as its system_quantity, and later variances
// are measured against that, not against the stock at the time of counting. The count, its lines
// and the queue entry share one transaction, so a count is not committed with only some of its
// lines.
http::Reply Handler::CreateStockCount(http::Context& c) {
  http::Body body(c.body());
  std::string title = body.text("title", {.required = true});
  std::string locationId = body.text("location_id", {.required = true});
  std::string countType = body.text("count_type", {.required = true});
  std::string countDate = body.text("count_date", {.required = true});
  (void)body.optionalText("fiscal_year_id");  // accepted, not stored
  auto periodFrom = body.optionalText("period_from");
  auto periodTo = body.optionalText("period_to");
  auto notes = body.optionalText("notes");
  if (!body.ok()) return http::invalidRequest();
  // Tested apart from the other fields so that the answer can name the permitted values.
  if (!isCountType(countType)) {
    return http::errorReply(400, "count_type must be 'annual', 'periodic', or 'surprise'",
                            "INVALID_COUNT_TYPE");
  }

  std::string countId = NewUUID();
  std::string userId = c.userId.value_or("");
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  // The status and blind_mode are fixed in the statement; the request has no say in them.
  auto count = tx->exec(
      "INSERT INTO stock_counts (id, supermarket_id, title, count_type, count_date, period_from, "
      "period_to, status, blind_mode, initiated_by, notes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 'draft', 1, ?, ?)",
      {countId, config.SupermarketID, title, countType, countDate, periodFrom, periodTo, userId,
       notes});
  if (!count) {
    logger.error("create stock count failed", {{"error", count.error().message}});
    return http::dbError("Failed to create stock count");
  }

  // The location comes from the request, not from config.LocationID, so a count can cover another
  // location of the store. An item without an inventory row there gets no line.
  auto stock = tx->query(
      "SELECT item_id, quantity_on_hand FROM inventory WHERE supermarket_id = ? AND location_id = "
      "?",
      {config.SupermarketID, locationId});
  if (!stock) {
    logger.error("fetch inventory for stock count failed", {{"error", stock.error().message}});
    return http::dbError("Failed to fetch inventory");
  }

  std::int64_t lines = 0;
  for (const db::Row& row : *stock) {
    // A row without an item or a quantity cannot form a line. A quantity of 0 is not NULL and does
    // get one, so goods that should have run out are counted too.
    if (row.null(0) || row.null(1)) continue;
    std::string itemId = row.text(0);
    // counted_quantity is left out on purpose: CloseStockCount takes a NULL there to mean that the
    // line has not been counted yet.
    auto line = tx->exec(
        "INSERT INTO stock_count_lines (id, stock_count_id, supermarket_id, location_id, item_id, "
        "system_quantity) VALUES (?, ?, ?, ?, ?, ?)",
        {NewUUID(), countId, config.SupermarketID, locationId, itemId, row.real(1)});
    if (!line) {
      logger.error("insert stock count line failed",
                   {{"error", line.error().message}, {"item_id", itemId}});
      return http::dbError("Failed to create stock count line");
    }
    ++lines;
  }

  addToSyncQueue(*tx, "stock_counts", countId, "INSERT", json{{"id", countId}});
  if (!tx->commit()) return http::txCommitError();

  // The number of lines covers the rows inserted, without the inventory rows skipped above.
  return http::jsonReply(201, json{{"id", countId}, {"lines", lines}, {"status", "draft"}});
}

http::Reply Handler::GetStockCount(http::Context& c) {
  std::string countId = c.param("id");
  // The count and its lines as of one moment (an entry or an approval may be committing).
  auto snapshot = DB.read();
  if (!snapshot) return http::dbError("Failed to fetch stock count");
  auto count = snapshot->queryRow("SELECT * FROM stock_counts WHERE id = ? AND supermarket_id = ?",
                                  {countId, config.SupermarketID});
  if (!count || !*count) return http::notFound("Stock count not found");

  // The column added by barcodesColumn is reworked by expandBarcodes once the rows are JSON, so
  // the two calls belong together.
  auto lines = snapshot->query(
      "SELECT l.*, i.name_ar, i.name_en, i.internal_code, " +
          barcodesColumn("l.item_id", "l.supermarket_id") +
          " FROM stock_count_lines l "
          "JOIN items i ON i.id = l.item_id WHERE l.stock_count_id = ? AND l.supermarket_id = ?",
      {countId, config.SupermarketID});
  if (!lines) return http::dbError("Failed to fetch stock count lines");
  snapshot->end();

  // The count's own columns become the members of the reply, and its lines are added beside them
  // under one more key.
  json reply = db::rowToJson(**count);
  // The sheet finds a scanned code among its own lines, without the till's look-up.
  reply["lines"] = db::rowsToJson(*lines);
  expandBarcodes(reply["lines"]);
  return http::jsonReply(200, reply);
}

// Counting can be spread over several requests, and the first one moves the count from draft to
// in_progress. An item sent again overwrites its earlier figure, and within one request the last
// entry for it stands. The list is checked in full before the transaction begins.
http::Reply Handler::SubmitCountEntry(http::Context& c) {
  std::string countId = c.param("id");
  http::Body body(c.body());
  auto elements = body.list("entries", {.required = true, .min = 1});
  if (!body.ok()) return http::invalidRequest();
  std::vector<CountEntry> entries;
  entries.reserve(elements.size());
  for (const json& element : elements) {
    http::Fields fields(element);
    CountEntry entry;
    entry.itemId = fields.text("item_id");
    entry.countedQuantity = fields.number("counted_quantity");
    // A single unreadable or fractional quantity, such as 12.5, refuses the whole list, so the
    // sender need not work out which entries were taken.
    if (!fields.ok() || !isWholeQuantity(entry.countedQuantity)) return http::invalidRequest();
    entries.push_back(std::move(entry));
  }

  // The status is read in the same transaction as the entries, so a count closed meanwhile
  // takes no more entries.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto status = countStatus(*tx, countId, config.SupermarketID);
  if (!status || !*status) return http::notFound("Stock count not found");
  // Once a count is waiting for approval its figures are frozen: what is approved is what was
  // there at closing.
  if (**status != "draft" && **status != "in_progress") {
    return http::errorReply(409, "Stock count is not open for counting", "INVALID_STATUS");
  }
  // Only a draft is changed here; later requests find the count in_progress and leave the status
  // alone.
  if (**status == "draft") {
    auto started = tx->exec(
        "UPDATE stock_counts SET status = 'in_progress', updated_at = datetime('now') "
        "WHERE id = ? AND supermarket_id = ?",
        {countId, config.SupermarketID});
    if (!started) return http::dbError("Failed to update status");
  }

  std::string userId = c.userId.value_or("");
  std::int64_t updated = 0;
  for (const CountEntry& entry : entries) {
    if (entry.itemId.empty()) continue;  // names no line
    // The quantity is bound twice, for the column and for the variance, which is counted minus
    // system: 8 counted against 10 gives -2, and a missing system quantity counts as 0. The
    // variance is worked out in the same statement, so it cannot drift from the figure it belongs
    // to.
    auto line = tx->exec(
        "UPDATE stock_count_lines SET counted_quantity = ?, "
        "variance = ? - COALESCE(system_quantity, 0), counted_by = ?, "
        "counted_at = datetime('now'), updated_at = datetime('now') "
        "WHERE stock_count_id = ? AND item_id = ? AND supermarket_id = ?",
        {entry.countedQuantity, entry.countedQuantity, userId, countId, entry.itemId,
         config.SupermarketID});
    if (!line) {
      logger.error("update count entry failed",
                   {{"error", line.error().message}, {"item_id", entry.itemId}});
      return http::dbError("Failed to update entry for item " + entry.itemId);
    }
    // An entry for an item that is not part of this count matches no line. That is not an error,
    // but it is missing from the number returned, so the sender can notice it by comparing. An
    // item sent twice is counted twice.
    if (line->changes > 0) ++updated;
  }

  addToSyncQueue(*tx, "stock_counts", countId, "UPDATE",
                 json{{"action", "entries_submitted"}, {"id", countId}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, json{{"entries_updated", updated}, {"id", countId}});
}

// Ends the counting and hands the count over for approval; the stock is not touched yet.
http::Reply Handler::CloseStockCount(http::Context& c) {
  std::string countId = c.param("id");
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto status = countStatus(*tx, countId, config.SupermarketID);
  if (!status || !*status) return http::notFound("Stock count not found");
  // A draft passes this test as well; whether it can be closed is then decided by its uncounted
  // lines.
  if (**status != "draft" && **status != "in_progress") {
    return http::errorReply(409, "Stock count is not open", "INVALID_STATUS");
  }

  // Approval copies counted_quantity into the stock, so a line without one has to be stopped here.
  // A line counted as 0 is not NULL and is treated as counted.
  std::int64_t uncounted = 0;
  if (auto counted = tx->queryRow("SELECT COUNT(*) FROM stock_count_lines WHERE stock_count_id = ? "
                                  "AND supermarket_id = ? AND counted_quantity IS NULL",
                                  {countId, config.SupermarketID});
      counted && *counted) {
    uncounted = (*counted)->integer(0);
  }
  // If 3 of 40 lines are still open, the answer says that 3 lines have not been counted yet, and
  // the status stays as it was.
  if (uncounted > 0) {
    return http::errorReply(409, std::to_string(uncounted) + " lines have not been counted yet",
                            "INCOMPLETE_COUNT");
  }

  // From here on SubmitCountEntry refuses entries, and only ApproveStockCount and RejectStockCount
  // accept the count.
  auto closed = tx->exec(
      "UPDATE stock_counts SET status = 'pending_approval', updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {countId, config.SupermarketID});
  if (!closed) return http::dbError("Failed to close stock count");

  addToSyncQueue(*tx, "stock_counts", countId, "UPDATE",
                 json{{"id", countId}, {"status", "pending_approval"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", countId}, {"status", "pending_approval"}});
}

// Makes the counted quantities the stock on hand, then marks the count as approved. This is the
// only step of a count that writes to the inventory.
http::Reply Handler::ApproveStockCount(http::Context& c) {
  std::string countId = c.param("id");
  // Status test and stock changes in one transaction: a second approval finds the count
  // approved and changes nothing.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto status = countStatus(*tx, countId, config.SupermarketID);
  if (!status || !*status) return http::notFound("Stock count not found");
  if (**status != "pending_approval") {
    return http::errorReply(409, "Stock count must be pending_approval to approve",
                            "INVALID_STATUS");
  }

  // The location is read from each line, because the count may have been made for a location other
  // than the configured one.
  auto lines = tx->query(
      "SELECT item_id, location_id, counted_quantity FROM stock_count_lines "
      "WHERE stock_count_id = ? AND supermarket_id = ?",
      {countId, config.SupermarketID});
  if (!lines) return http::dbError("Failed to fetch count lines");

  for (const db::Row& line : *lines) {
    // An incomplete line is logged and passed over, and the other lines are still applied. Without
    // this test a NULL quantity would be written to the stock as if it were a count.
    if (line.null(0) || line.null(1) || line.null(2)) {
      logger.error("scan count line failed",
                   {{"error", "count line without item, location or counted quantity"}});
      continue;
    }
    std::string itemId = line.text(0);
    // The count replaces the quantity; stock that moved since the count was made is overwritten.
    // Counts are whole numbers, which the column's integer affinity stores as integers.
    auto adjusted = tx->exec(
        "UPDATE inventory SET quantity_on_hand = ?, last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {line.real(2), config.SupermarketID, line.text(1), itemId});
    // A failed update, unlike an incomplete line, ends the approval before the status changes and
    // before the commit.
    if (!adjusted) {
      logger.error("inventory adjustment failed",
                   {{"error", adjusted.error().message}, {"item_id", itemId}});
      return http::dbError("Failed to adjust inventory");
    }
  }

  // The new status shares the transaction with the stock changes, so stock is not committed while
  // the count still waits for approval, which would let a second approval apply it again.
  auto approved = tx->exec(
      "UPDATE stock_counts SET status = 'approved', approved_by = ?, approved_at = "
      "datetime('now'), "
      "updated_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
      {c.userId.value_or(""), countId, config.SupermarketID});
  if (!approved) return http::dbError("Failed to approve stock count");

  addToSyncQueue(*tx, "stock_counts", countId, "UPDATE",
                 json{{"id", countId}, {"status", "approved"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", countId}, {"status", "approved"}});
}

// Turns a closed count down with a reason. The inventory is neither read nor written, and the
// lines keep their figures. No method here accepts a rejected count again, so counting anew means
// creating another one.
http::Reply Handler::RejectStockCount(http::Context& c) {
  std::string countId = c.param("id");
  http::Body body(c.body());
  std::string reason = body.text("rejection_reason", {.required = true});
  if (!body.ok()) return http::invalidRequest("rejection_reason is required");

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto status = countStatus(*tx, countId, config.SupermarketID);
  if (!status || !*status) return http::notFound("Stock count not found");
  // The same starting status as for approval, tested inside the transaction, so of an approval and
  // a rejection arriving together only one takes effect.
  if (**status != "pending_approval") {
    return http::errorReply(409, "Stock count must be pending_approval to reject",
                            "INVALID_STATUS");
  }

  auto rejected = tx->exec(
      "UPDATE stock_counts SET status = 'rejected', rejection_reason = ?, "
      "updated_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
      {reason, countId, config.SupermarketID});
  if (!rejected) return http::dbError("Failed to reject stock count");

  // The reason is stored in the row only; the queue entry and the reply carry just the id and the
  // new status.
  addToSyncQueue(*tx, "stock_counts", countId, "UPDATE",
                 json{{"id", countId}, {"status", "rejected"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", countId}, {"status", "rejected"}});
}

}  // namespace store
