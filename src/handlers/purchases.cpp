/*
 * Takes purchase orders from draft to received: listing, creating, reading back, changing and
 * booking the goods into stock. The handlers that write check the body first and then work in one
 * transaction, so leaving early on an error keeps nothing. Creating an order stores its lines with
 * a unit cost spread over ordered and bonus units. Receiving works that cost out again from the
 * quantity that arrived and adds the units to inventory. Once an order's status is "received",
 * both a change and another receipt are refused.
 */
#include <array>
#include <cmath>
#include <set>

#include "core/formats.h"
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// The order list and its count, one pair per combination of filters so that each keeps a plan
// of its own. CROSS JOIN keeps the orders as the outer loop, walked newest order date first on
// an index that also holds the vendor, so skipped rows are never read from the table; the
// vendor and the row id break ties so that pages neither repeat nor skip an order.
struct OrderQueries {
  std::string list;
  std::string count;
};

// The values are bits that together form an index into the query pairs: no filter is 0, and
// kStatus with kVendor is 3. A further filter needs the next bit and twice as many pairs.
enum OrderFilter { kNoFilter = 0, kStatus = 1, kVendor = 2 };

const OrderQueries& orderQueries(int filters) {
  // Built on the first call and shared afterwards. C++ makes the initialisation of a local static
  // wait for a thread that is already doing it, so no lock is needed.
  static const std::array<OrderQueries, 4> queries = [] {
    std::array<OrderQueries, 4> built;
    for (int f = 0; f < 4; ++f) {
      // The placeholders come in a fixed order: supermarket, status, vendor. ListPurchaseOrders
      // must add its values in that same order.
      std::string where = "po.supermarket_id = ?";
      if (f & kStatus) where += " AND po.status = ?";
      if (f & kVendor) where += " AND po.vendor_id = ?";
      built[f].list =
          "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
          "CROSS JOIN vendors v ON v.id = po.vendor_id WHERE " +
          where +
          " ORDER BY po.order_date DESC, po.vendor_id DESC, po.rowid DESC LIMIT ? OFFSET ?";
      // The count leaves out the vendor join, so it agrees with the list only while the orders
      // name existing vendors. The vendorExists checks on creating and updating serve that.
      built[f].count = "SELECT COUNT(*) FROM purchase_orders po WHERE " + where;
    }
    return built;
  }();
  return queries[filters];
}

// One requested line, checked and ready to insert. The cost stays text: SQLite does the arithmetic
// on it, and the line is stored with the cost as the client wrote it.
struct OrderLine {
  std::string itemId, sku, nameAr, nameEn, unitCost;
  std::int64_t quantityOrdered = 0, bonusInternal = 0, bonusExternal = 0;
  std::int64_t units = 0;  // ordered and bonus units together
};

// What arrived for one order line. Bonus units are not part of it, as they are taken from the
// stored line.
struct ReceiptEntry {
  std::string lineId;
  std::int64_t quantityReceived = 0;
};

// a + b + c, or nothing when the sum does not fit in 64 bits.
std::optional<std::int64_t> unitsOf(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t sum = 0;
  // Each addition is checked because signed overflow is undefined in C++. For 10 ordered units
  // with 1 internal and 1 external bonus unit the result is 12.
  if (__builtin_add_overflow(a, b, &sum) || __builtin_add_overflow(sum, c, &sum)) {
    return std::nullopt;
  }
  return sum;
}

// SQLite's arithmetic on a decimal text (text that is not a number counts as 0), returned as
// the double it computed.
Result<double> computeAmount(db::Transaction& tx, std::string_view sql, const db::Params& params) {
  // A failed query comes back as an error, but a result without a usable number comes back as NaN,
  // which the caller has to test for.
  auto row = tx.queryRow(sql, params);
  if (!row) return row.error();
  // NaN comes back as NULL.
  if (!*row || (*row)->null(0)) return std::nan("");
  return (*row)->real(0);
}

constexpr std::string_view kLineTotalSql = "SELECT CAST(CAST(? AS REAL) * ? AS REAL)";
// Callers must pass more than zero units, because SQLite answers a division by zero with NULL.
constexpr std::string_view kEffectiveCostSql = "SELECT CAST(CAST(? AS REAL) / ? AS REAL)";

// The failed query is kept apart from the missing vendor, so that callers can answer one as a
// database error and the other as a bad request. It runs in the caller's transaction, together
// with the write that relies on it.
Result<bool> vendorExists(db::Transaction& tx, const std::string& vendorId) {
  auto row = tx.queryRow("SELECT COUNT(*) FROM vendors WHERE id = ?", {vendorId});
  if (!row) return row.error();
  return *row && (*row)->integer(0) > 0;
}

http::Reply unknownVendor() { return http::invalidRequest("Vendor not found"); }

}  // namespace

http::Reply Handler::ListPurchaseOrders(http::Context& c) {
  http::Page page = http::paginationParams(c);
  std::string status = c.query("status");
  std::string vendorId = c.query("vendor_id");

  int filters = kNoFilter;
  db::Params conditions{config.SupermarketID};
  // An empty parameter counts as no filter, so it sets no bit and adds no value.
  if (!status.empty()) {
    filters |= kStatus;
    conditions.emplace_back(status);
  }
  if (!vendorId.empty()) {
    filters |= kVendor;
    conditions.emplace_back(vendorId);
  }
  const OrderQueries& queries = orderQueries(filters);

  // The list needs two values more than the count, for LIMIT and OFFSET. They go into a copy, so
  // that the conditions still fit the count query.
  db::Params listParams = conditions;
  listParams.insert(listParams.end(), {page.limit, page.offset});
  auto rows = DB.query(queries.list, listParams);
  if (!rows) {
    logger.error("list purchase orders failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch purchase orders");
  }
  return pageReply(*rows, DB.queryRow(queries.count, conditions));
}

http::Reply Handler::CreatePurchaseOrder(http::Context& c) {
  http::Body body(c.body());
  std::string vendorId = body.text("vendor_id", {.required = true});
  std::string locationId = body.text("location_id");
  std::string poNumber = body.text("po_number", {.required = true});
  std::string orderDate = body.text("order_date", {.required = true});
  auto expectedDelivery = body.optionalText("expected_delivery_date");
  auto notes = body.optionalText("notes");
  bool backdated = body.boolean("is_backdated");
  // Lines are not marked as required here, unlike in a receipt. Without lines the loops below do
  // nothing and the order's totals become 0.
  auto elements = body.list("lines");
  if (!body.ok()) return http::invalidRequest();

  std::vector<OrderLine> lines;
  lines.reserve(elements.size());
  for (const json& element : elements) {
    http::Fields fields(element);
    OrderLine line;
    line.itemId = fields.text("item_id");
    line.sku = fields.text("sku");
    line.nameAr = fields.text("name_ar");
    line.nameEn = fields.text("name_en");
    line.quantityOrdered = fields.integer("quantity_ordered");
    line.unitCost = fields.text("unit_cost");
    line.bonusInternal = fields.integer("quantity_bonus_internal");
    line.bonusExternal = fields.integer("quantity_bonus_external");
    // Summed before the transaction opens, so that a total too large for 64 bits is refused
    // without touching the database.
    auto units = unitsOf(line.quantityOrdered, line.bonusInternal, line.bonusExternal);
    if (!fields.ok() || !units) return http::invalidRequest();
    line.units = *units;
    lines.push_back(std::move(line));
  }
  // An order that names no location gets the configured one. The choice matters later, since the
  // receipt books the goods at the order's location.
  if (locationId.empty()) locationId = config.LocationID;

  std::string id = NewUUID();
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  // An order of an unknown vendor could never be listed or read back.
  auto known = vendorExists(*tx, vendorId);
  if (!known) return http::dbError("Failed to create purchase order");
  if (!*known) return unknownVendor();

  auto header = tx->exec(
      "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
      "order_date, expected_delivery_date, notes, status, is_backdated, created_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?)",
      {id, config.SupermarketID, locationId, vendorId, poNumber, orderDate, expectedDelivery, notes,
       backdated, c.userId});
  if (!header) {
    logger.error("create PO failed", {{"error", header.error().message}});
    return http::dbError("Failed to create purchase order");
  }

  double subtotal = 0;
  for (const OrderLine& line : lines) {
    // Only the ordered units are charged. Ten units at 3 make a line total of 30; with 2 bonus
    // units on top, the effective cost below is 30 / 12 = 2.5.
    auto lineTotal = computeAmount(*tx, kLineTotalSql, {line.unitCost, line.quantityOrdered});
    if (!lineTotal) {
      logger.error("insert PO line failed", {{"error", lineTotal.error().message}});
      return http::dbError("Failed to add PO line");
    }
    // A cost beyond the range of a double has no total to store.
    if (!std::isfinite(*lineTotal)) return http::invalidRequest();
    std::string lineTotalText = formatAmount(*lineTotal);

    std::string effectiveCost = line.unitCost;
    // With no units there is nothing to divide by, and the unit cost stands as given.
    if (line.units > 0) {
      // Divides the formatted text that is stored as line_total, because a receipt starts from
      // that stored figure too.
      auto perUnit = computeAmount(*tx, kEffectiveCostSql, {lineTotalText, line.units});
      if (!perUnit) {
        logger.error("insert PO line failed", {{"error", perUnit.error().message}});
        return http::dbError("Failed to add PO line");
      }
      effectiveCost = formatAmount(*perUnit);
    }

    auto inserted = tx->exec(
        "INSERT INTO purchase_order_lines (id, purchase_order_id, supermarket_id, item_id, sku, "
        "name_ar, name_en, quantity_ordered, unit_cost, line_total, effective_unit_cost, "
        "quantity_bonus_internal, quantity_bonus_external) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {NewUUID(), id, config.SupermarketID, line.itemId, line.sku, line.nameAr, line.nameEn,
         line.quantityOrdered, line.unitCost, lineTotalText, effectiveCost, line.bonusInternal,
         line.bonusExternal});
    if (!inserted) {
      logger.error("insert PO line failed", {{"error", inserted.error().message}});
      return http::dbError("Failed to add PO line");
    }
    subtotal += *lineTotal;
  }
  // Finite line totals can still add up to infinity: two of 1e308 do. Returning here drops the
  // header and the lines inserted so far.
  if (!std::isfinite(subtotal)) return http::invalidRequest();

  // The header had to go in before its lines, when the sum was not yet known, so the totals are
  // filled in afterwards.
  auto totals = tx->exec(
      "UPDATE purchase_orders SET subtotal = CAST(? AS REAL), total_amount = CAST(? AS REAL) "
      "WHERE id = ?",
      {subtotal, subtotal, id});
  if (!totals) {
    logger.error("update PO totals failed", {{"error", totals.error().message}});
    return http::dbError("Failed to update PO totals");
  }

  addToSyncQueue(*tx, "purchase_orders", id, "INSERT", json{{"id", id}, {"po_number", poNumber}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(201, json{{"id", id}, {"po_number", poNumber}, {"status", "draft"}});
}

http::Reply Handler::GetPurchaseOrder(http::Context& c) {
  std::string id = c.param("id");
  auto order = DB.queryRow(
      "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
      "JOIN vendors v ON v.id = po.vendor_id WHERE po.id = ? AND po.supermarket_id = ?",
      {id, config.SupermarketID});
  // A failed query is answered as not found too.
  if (!order || !*order) return http::notFound("Purchase order not found");

  // The names are the item's current ones, not those copied onto the line.
  auto lines = DB.query(
      "SELECT l.id, l.purchase_order_id, l.supermarket_id, l.item_id, l.sku, l.quantity_ordered, "
      "l.unit_cost, l.line_total, l.effective_unit_cost, l.quantity_bonus_internal, "
      "l.quantity_bonus_external, l.quantity_received, l.created_at, i.name_ar, i.name_en "
      "FROM purchase_order_lines l JOIN items i ON i.id = l.item_id "
      "WHERE l.purchase_order_id = ? AND l.supermarket_id = ? ORDER BY l.rowid",
      {id, config.SupermarketID});
  if (!lines) {
    logger.error("fetch PO lines failed", {{"error", lines.error().message}});
    return http::dbError("Failed to fetch PO lines");
  }

  // The order's columns become the top-level members, with the lines added beside them. As the
  // query selects po.*, a column added to the table shows up in the reply without a change here.
  json reply = db::rowToJson(**order);
  reply["lines"] = db::rowsToJson(*lines);
  return http::jsonReply(200, reply);
}

http::Reply Handler::UpdatePurchaseOrder(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  auto vendorId = body.optionalText("vendor_id");
  auto poNumber = body.optionalText("po_number");
  auto orderDate = body.optionalText("order_date");
  auto expectedDelivery = body.optionalText("expected_delivery_date");
  auto status = body.optionalText("status");
  auto notes = body.optionalText("notes");
  auto invoiceNumber = body.optionalText("invoice_number");
  auto invoiceDate = body.optionalText("invoice_date");
  auto invoiceUrl = body.optionalText("invoice_url");
  if (!body.ok()) return http::invalidRequest();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Read in the transaction that also writes, so that no receipt can slip in between this check
  // and the update.
  auto current = tx->queryRow("SELECT status FROM purchase_orders WHERE id = ? AND supermarket_id = ?",
                              {id, config.SupermarketID});
  if (!current || !*current) return http::notFound("Purchase order not found");
  if ((*current)->text(0) == "received") {
    return http::errorReply(409, "Cannot update a received PO", "PO_RECEIVED");
  }
  // Checked only when the request names a vendor; otherwise the order keeps the one it has.
  if (vendorId) {
    auto known = vendorExists(*tx, *vendorId);
    if (!known) return http::dbError("Failed to update PO");
    if (!*known) return unknownVendor();
  }

  // A field missing from the request is bound as NULL, and COALESCE then keeps the stored value. A
  // field can therefore be replaced this way, but not set back to NULL.
  auto updated = tx->exec(
      "UPDATE purchase_orders SET vendor_id = COALESCE(?, vendor_id), "
      "po_number = COALESCE(?, po_number), order_date = COALESCE(?, order_date), "
      "expected_delivery_date = COALESCE(?, expected_delivery_date), "
      "status = COALESCE(?, status), notes = COALESCE(?, notes), "
      "invoice_number = COALESCE(?, invoice_number), invoice_date = COALESCE(?, invoice_date), "
      "invoice_url = COALESCE(?, invoice_url), updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {vendorId, poNumber, orderDate, expectedDelivery, status, notes, invoiceNumber, invoiceDate,
       invoiceUrl, id, config.SupermarketID});
  if (!updated) {
    logger.error("update PO failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update PO");
  }

  // The queued entry carries just the order's id, not the fields that changed.
  addToSyncQueue(*tx, "purchase_orders", id, "UPDATE", json{{"id", id}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"message", "Purchase order updated"}});
}

http::Reply Handler::ReceivePurchaseOrder(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  auto elements = body.list("lines", {.required = true});
  if (!body.ok()) return http::invalidRequest();

  // Naming a line twice would add both quantities to stock while the line keeps only one.
  std::vector<ReceiptEntry> entries;
  std::set<std::string> named;
  entries.reserve(elements.size());
  for (const json& element : elements) {
    http::Fields fields(element);
    ReceiptEntry entry;
    entry.lineId = fields.text("line_id");
    entry.quantityReceived = fields.integer("quantity_received");
    // insert reports false in second when the id is already in the set, which is how a repeated
    // line is caught.
    if (!fields.ok() || !named.insert(entry.lineId).second) return http::invalidRequest();
    entries.push_back(std::move(entry));
  }

  // The status is read in the receipt's own transaction: of two receipts of one order, the
  // second finds it received and moves nothing.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto order = tx->queryRow(
      "SELECT status, location_id FROM purchase_orders WHERE id = ? AND supermarket_id = ?",
      {id, config.SupermarketID});
  if (!order || !*order) return http::notFound("Purchase order not found");
  if ((*order)->text(0) == "received") {
    return http::errorReply(409, "PO already received", "PO_ALREADY_RECEIVED");
  }
  // Goods are booked at the order's own location, which may differ from the configured one.
  std::string locationId = (*order)->text(1);

  // Lines the request leaves out are not touched, and the order is marked received all the same.
  for (const ReceiptEntry& entry : entries) {
    auto line = tx->queryRow(
        "SELECT item_id, quantity_bonus_internal, quantity_bonus_external, unit_cost, line_total "
        "FROM purchase_order_lines WHERE id = ? AND purchase_order_id = ?",
        {entry.lineId, id});
    // The condition on purchase_order_id keeps a receipt from reaching into another order's lines.
    // A failed query gets the same 400 as a missing line.
    if (!line || !*line) {
      return http::errorReply(400, "PO line not found: " + entry.lineId, "LINE_NOT_FOUND");
    }
    const db::Row& stored = **line;
    std::string itemId = stored.text(0);
    std::int64_t bonusInternal = stored.integer(1);
    std::int64_t bonusExternal = stored.integer(2);
    // The receipt supplies the charged quantity and the order supplies the bonus units: 8 received
    // with 1 internal and 1 external bonus unit make 10.
    auto units = unitsOf(entry.quantityReceived, bonusInternal, bonusExternal);
    if (!units) return http::invalidRequest();

    std::string effectiveCost = stored.text(3);
    if (*units > 0) {
      // The line total stays as ordered, so a short delivery raises the unit cost: 30 over the 12
      // units expected is 2.5, but over 10 units it is 3.
      auto perUnit = computeAmount(*tx, kEffectiveCostSql, {stored.text(4), *units});
      if (!perUnit) {
        logger.error("update PO line failed", {{"error", perUnit.error().message}});
        return http::dbError("Failed to update PO line");
      }
      effectiveCost = formatAmount(*perUnit);
    }

    auto updated = tx->exec(
        "UPDATE purchase_order_lines SET quantity_received = ?, effective_unit_cost = ? "
        "WHERE id = ?",
        {entry.quantityReceived, effectiveCost, entry.lineId});
    if (!updated) {
      logger.error("update PO line failed", {{"error", updated.error().message}});
      return http::dbError("Failed to update PO line");
    }

    // The first receipt of an item at a location creates its inventory row; later ones add to it,
    // with excluded standing for the values that could not be inserted. The columns grow by
    // different amounts: 8 received with 1 internal and 1 external bonus unit add 10 on hand, 8
    // purchased and 1 external bonus.
    auto stock = tx->exec(
        "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
        "quantity_purchased, quantity_external_bonus, last_updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, datetime('now')) "
        "ON CONFLICT (supermarket_id, location_id, item_id) DO UPDATE SET "
        "quantity_on_hand = quantity_on_hand + excluded.quantity_on_hand, "
        "quantity_purchased = quantity_purchased + excluded.quantity_purchased, "
        "quantity_external_bonus = quantity_external_bonus + excluded.quantity_external_bonus, "
        "last_updated_at = excluded.last_updated_at",
        {NewUUID(), config.SupermarketID, locationId, itemId, *units, entry.quantityReceived,
         bonusExternal});
    if (!stock) {
      logger.error("inventory update on receive failed",
                   {{"error", stock.error().message}, {"item_id", itemId}});
      return http::dbError("Inventory update failed");
    }
  }

  // The status changes only after the lines have gone through. If one of them fails, the order
  // keeps its old status and the receipt can be sent again.
  auto received = tx->exec(
      "UPDATE purchase_orders SET status = 'received', received_by = ?, "
      "received_at = datetime('now'), updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {c.userId, id, config.SupermarketID});
  if (!received) {
    logger.error("update PO status failed", {{"error", received.error().message}});
    return http::dbError("Failed to update PO status");
  }

  addToSyncQueue(*tx, "purchase_orders", id, "UPDATE", json{{"id", id}, {"status", "received"}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"status", "received"}});
}

}  // namespace store
