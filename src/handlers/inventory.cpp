#include <array>

#include "core/ids.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// The list and its count, one statement per combination of filters. For one location the
// list walks the items in name order and looks up their stock, so that a page stops as soon as
// it is full (CROSS JOIN keeps that order of the loops; without statistics SQLite would start
// from the stock rows and sort them all). Across locations it starts from the stock rows. Equal
// names are ordered by item (and location), so that pages neither repeat nor skip a row.
struct StockQueries {
  std::string list;
  std::string count;
};

enum StockFilter { kAllLocations = 0, kOneLocation = 1, kLowStock = 2 };

const StockQueries& stockQueries(int filters) {
  static const std::array<StockQueries, 4> queries = [] {
    const std::string columns =
        "SELECT inv.*, i.name_ar, i.name_en, i.internal_code, si.selling_price, si.unit_type, "
        "si.low_stock_threshold ";
    const std::string storeItem =
        " ON si.item_id = inv.item_id AND si.supermarket_id = inv.supermarket_id";
    std::array<StockQueries, 4> built;
    for (int f = 0; f < 4; ++f) {
      std::string where = " WHERE inv.supermarket_id = ?";
      if (f & kOneLocation) where += " AND inv.location_id = ?";
      if (f & kLowStock) {
        where += " AND inv.quantity_on_hand <= COALESCE(si.low_stock_threshold, 10)";
      }
      built[f].list =
          columns +
          ((f & kOneLocation) ? "FROM items i CROSS JOIN inventory inv ON inv.item_id = i.id"
                              : "FROM inventory inv JOIN items i ON i.id = inv.item_id") +
          " LEFT JOIN supermarket_items si" + storeItem + where +
          ((f & kOneLocation) ? " ORDER BY i.name_en, i.id LIMIT ? OFFSET ?"
                              : " ORDER BY i.name_en, i.id, inv.location_id LIMIT ? OFFSET ?");
      // Counted without the join to items. The store item is joined only for the threshold
      // (at most one per item), read from the index that holds it.
      built[f].count = "SELECT COUNT(*) FROM inventory inv" +
                       ((f & kLowStock) ? " LEFT JOIN supermarket_items si INDEXED BY "
                                          "ix_supermarket_items_store_item_threshold" +
                                              storeItem
                                        : std::string()) +
                       where;
    }
    return built;
  }();
  return queries[filters];
}

// A line of a transfer or of opening stock. The keys inside a line are optional, but a line
// must name its item: a stock row for no item would be counted and never shown.
struct StockLine {
  std::string itemId;
  std::int64_t quantity = 0;
  std::string unitCost;
};

std::optional<std::vector<StockLine>> bindLines(const std::vector<json>& elements, bool withCost) {
  std::vector<StockLine> lines;
  lines.reserve(elements.size());
  for (const json& element : elements) {
    http::Fields fields(element);
    StockLine line;
    line.itemId = fields.text("item_id");
    line.quantity = fields.integer("quantity");
    if (withCost) line.unitCost = fields.text("unit_cost");
    if (!fields.ok() || line.itemId.empty()) return std::nullopt;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

http::Reply Handler::GetInventory(http::Context& c) {
  http::Page page = http::paginationParams(c);
  db::Params conditions{config.SupermarketID};
  int filters = kAllLocations;
  // Absent: this server's location; present but empty: every location of the store.
  if (!c.hasQuery("location_id")) {
    filters |= kOneLocation;
    conditions.emplace_back(config.LocationID);
  } else if (std::string location = c.query("location_id"); !location.empty()) {
    filters |= kOneLocation;
    conditions.emplace_back(location);
  }
  if (c.query("low_stock") == "true") filters |= kLowStock;
  const StockQueries& queries = stockQueries(filters);

  db::Params listParams = conditions;
  listParams.insert(listParams.end(), {page.limit, page.offset});
  auto snapshot = DB.read();
  if (!snapshot) {
    logger.error("inventory query failed", {{"error", snapshot.error().message}});
    return http::dbError("Failed to fetch inventory");
  }
  auto rows = snapshot->query(queries.list, listParams);
  if (!rows) {
    logger.error("inventory query failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch inventory");
  }
  auto counted = snapshot->queryRow(queries.count, conditions);
  snapshot->end();
  return pageReply(*rows, counted);
}

http::Reply Handler::StockTransfer(http::Context& c) {
  http::Body body(c.body());
  std::string fromLocation = body.text("from_location_id", {.required = true});
  std::string toLocation = body.text("to_location_id", {.required = true});
  std::string transferDate = body.text("transfer_date", {.required = true});
  auto notes = body.optionalText("notes");
  auto elements = body.list("lines", {.required = true, .min = 1});
  if (!body.ok()) return http::invalidRequest();
  auto lines = bindLines(elements, false);
  if (!lines) return http::invalidRequest();

  std::string userId = c.userId.value_or("");
  std::string transferId = NewUUID();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  auto transfer = tx->exec(
      "INSERT INTO stock_transfers (id, supermarket_id, from_location_id, to_location_id, status, "
      "transfer_date, notes, dispatched_by, dispatched_at, created_by) "
      "VALUES (?, ?, ?, ?, 'dispatched', ?, ?, ?, datetime('now'), ?)",
      {transferId, config.SupermarketID, fromLocation, toLocation, transferDate, notes, userId,
       userId});
  if (!transfer) {
    logger.error("create stock transfer failed", {{"error", transfer.error().message}});
    return http::dbError("Failed to create transfer");
  }

  for (const StockLine& line : *lines) {
    // No stock test: the source may go below zero, and a missing source row changes nothing.
    auto taken = tx->exec(
        "UPDATE inventory SET quantity_on_hand = quantity_on_hand - ?, "
        "last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?",
        {line.quantity, config.SupermarketID, fromLocation, line.itemId});
    if (!taken) return http::dbError("Inventory deduction failed");

    auto added = tx->exec(
        "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
        "last_updated_at) VALUES (?, ?, ?, ?, ?, datetime('now')) "
        "ON CONFLICT (supermarket_id, location_id, item_id) DO UPDATE SET "
        "quantity_on_hand = quantity_on_hand + excluded.quantity_on_hand, "
        "last_updated_at = excluded.last_updated_at",
        {NewUUID(), config.SupermarketID, toLocation, line.itemId, line.quantity});
    if (!added) return http::dbError("Inventory addition failed");

    auto saved = tx->exec(
        "INSERT INTO stock_transfer_lines (id, transfer_id, supermarket_id, item_id, "
        "quantity_requested, quantity_dispatched) VALUES (?, ?, ?, ?, ?, ?)",
        {NewUUID(), transferId, config.SupermarketID, line.itemId, line.quantity, line.quantity});
    if (!saved) return http::dbError("Failed to save transfer line");
  }

  addToSyncQueue(*tx, "stock_transfers", transferId, "INSERT", json{{"id", transferId}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(201, json{{"id", transferId}, {"status", "dispatched"}});
}

http::Reply Handler::OpeningStock(http::Context& c) {
  http::Body body(c.body());
  std::string fiscalYearId = body.text("fiscal_year_id", {.required = true});
  std::string locationId = body.text("location_id");
  auto elements = body.list("lines", {.required = true, .min = 1});
  if (!body.ok()) return http::invalidRequest();
  auto lines = bindLines(elements, true);
  if (!lines) return http::invalidRequest();
  if (locationId.empty()) locationId = config.LocationID;

  std::string userId = c.userId.value_or("");
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  for (const StockLine& line : *lines) {
    // A second recording for the same year replaces quantity and cost; id and creator stay.
    auto saved = tx->exec(
        "INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, fiscal_year_id, "
        "quantity, unit_cost, created_by, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, datetime('now')) "
        "ON CONFLICT (supermarket_id, location_id, item_id, fiscal_year_id) DO UPDATE SET "
        "quantity = excluded.quantity, unit_cost = excluded.unit_cost, "
        "updated_at = excluded.updated_at",
        {NewUUID(), config.SupermarketID, locationId, line.itemId, fiscalYearId, line.quantity,
         line.unitCost, userId});
    if (!saved) {
      logger.error("opening stock insert failed", {{"error", saved.error().message}});
      return http::dbError("Failed to save opening stock");
    }
  }
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(201,
                         json{{"lines", lines->size()}, {"message", "Opening stock recorded"}});
}

}  // namespace store
