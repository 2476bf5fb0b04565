/*
 * Lists, creates and updates the items a store carries, with the store id taken from config and
 * not from the request. An item's names, code and category sit in items, its price and stocking
 * settings in supermarket_items, its barcodes in supermarket_skus and its quantity in inventory,
 * joined by item id. Listing picks ready-made SQL by the filters in use and binds values in the
 * order of its placeholders. Creating and updating read the body first, then write their rows and
 * a sync queue entry in one transaction, committed last.
 */
#include <array>

#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/barcodes.h"
#include "handlers/handler.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// The list and its count, one statement per combination of filters so that each keeps a plan
// of its own. The page is chosen first on the name index alone and only its rows are then
// joined, so a deep page does not read every row it skips; CROSS JOIN keeps the items as the
// outer loop (without statistics SQLite would start from the store's rows and sort them all).
// The id breaks ties between equal names, so that pages neither repeat nor skip an item.
struct ItemQueries {
  std::string list;
  std::string count;
};

// Bits that combine into an index from 0 to 7: a search with a barcode is 1 | 4 = 5. A new bit
// doubles the combinations, so the array size and the loop bound in itemQueries must grow with it.
enum ItemFilter { kNoFilter = 0, kSearch = 1, kCategory = 2, kBarcode = 4 };

// Builds all eight pairs on the first call and hands out references from then on; a function's
// static is initialised once even with concurrent callers. The index is not range-checked, so
// filters must stay a combination of the three bits.
const ItemQueries& itemQueries(int filters) {
  static const std::array<ItemQueries, 8> queries = [] {
    std::array<ItemQueries, 8> built;
    for (int f = 0; f < 8; ++f) {
      std::string where;
      // Five placeholders: three patterns, the store, then the pattern again. With EXISTS instead
      // of a join, an item with several matching barcodes still yields one row and counts once.
      if (f & kSearch) {
        where +=
            " AND (i.name_en LIKE ? OR i.name_ar LIKE ? OR i.internal_code LIKE ? OR EXISTS "
            "(SELECT 1 FROM supermarket_skus s WHERE s.item_id = i.id AND s.supermarket_id = ? "
            "AND s.sku LIKE ?))";
      }
      // Filters are appended in the order search, category, barcode, and ListLocalItems has to add
      // its values in that same order.
      if (f & kCategory) where += " AND i.category = ?";
      if (f & kBarcode) {
        where +=
            " AND EXISTS (SELECT 1 FROM supermarket_skus s WHERE s.item_id = i.id "
            "AND s.supermarket_id = ? AND s.sku = ?)";
      }
      // Shared by the page and the count, so both select the same items. WHERE 1 = 1 lets each
      // filter begin with AND and keeps the statement valid when there is none.
      const std::string matching =
          "FROM items i CROSS JOIN supermarket_items si ON si.item_id = i.id "
          "AND si.supermarket_id = ? "
          "WHERE 1 = 1" +
          where;
      // Placeholders run: store, filter values, limit, offset, store, store, location. The outer
      // ORDER BY repeats the inner one because a join does not promise to keep a subquery's order.
      // The LEFT JOIN keeps an item with no inventory row at this location and shows its quantity
      // as 0.
      built[f].list =
          "SELECT i.*, si.selling_price, si.unit_type, si.is_active AS si_active, "
          "si.low_stock_threshold, si.replenishment_status, "
          "COALESCE(inv.quantity_on_hand, 0) AS quantity_on_hand, " +
          barcodesColumn("i.id", "si.supermarket_id") +
          " FROM (SELECT i.id AS page_item_id " +
          matching +
          " ORDER BY i.name_en, i.id LIMIT ? OFFSET ?) page "
          "JOIN items i ON i.id = page.page_item_id "
          "JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
          "LEFT JOIN inventory inv ON inv.item_id = i.id AND inv.supermarket_id = ? "
          "AND inv.location_id = ? "
          "ORDER BY i.name_en, i.id";
      built[f].count = "SELECT COUNT(*) " + matching;
    }
    return built;
  }();
  return queries[filters];
}

}  // namespace

// Answers one page of items with the total over all pages. Each filter sets its bit and adds its
// values in the same step, which keeps the chosen statement and the bound values matched; an empty
// query parameter counts as no filter.
http::Reply Handler::ListLocalItems(http::Context& c) {
  std::string search = c.query("search");
  std::string category = c.query("category");
  std::string barcode = c.query("sku");
  http::Page page = http::paginationParams(c);

  int filters = kNoFilter;
  db::Params conditions;
  if (!search.empty()) {
    // SQLite's LIKE: ASCII letters match regardless of case, and % and _ typed by the user are
    // wildcards too.
    std::string pattern = "%" + search + "%";
    filters |= kSearch;
    conditions.insert(conditions.end(),
                      {pattern, pattern, pattern, config.SupermarketID, pattern});
  }
  if (!category.empty()) {
    filters |= kCategory;
    conditions.emplace_back(category);
  }
  if (!barcode.empty()) {
    filters |= kBarcode;
    conditions.insert(conditions.end(), {config.SupermarketID, barcode});
  }
  const ItemQueries& queries = itemQueries(filters);

  db::Params listParams{config.SupermarketID};
  listParams.insert(listParams.end(), conditions.begin(), conditions.end());
  // With only a category given, the values are store, category, limit, offset, store, store,
  // location: seven for seven placeholders.
  listParams.insert(listParams.end(), {page.limit, page.offset, config.SupermarketID,
                                       config.SupermarketID, config.LocationID});
  // The page and its count read the same state of the catalogue.
  auto snapshot = DB.read();
  if (!snapshot) {
    logger.error("list items query failed", {{"error", snapshot.error().message}});
    return http::dbError("Failed to fetch items");
  }
  auto rows = snapshot->query(queries.list, listParams);
  if (!rows) {
    logger.error("list items query failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch items");
  }

  db::Params countParams{config.SupermarketID};
  countParams.insert(countParams.end(), conditions.begin(), conditions.end());
  auto counted = snapshot->queryRow(queries.count, countParams);
  // Both reads are done, so the snapshot is given up before the JSON is built.
  snapshot->end();

  json data = db::rowsToJson(*rows);
  expandBarcodes(data);
  // The checks run left to right, so the row is read only when the query succeeded and returned
  // one; otherwise total is 0 and the page is still sent.
  const std::int64_t total = counted && *counted ? (*counted)->integer(0) : 0;
  return http::jsonReply(200, json{{"data", std::move(data)}, {"total", total}});
}

// Creates the shared item, its store row, an optional barcode and a stock row as one unit. The
// rows hang on the itemId made up front, and a failed insert returns before the commit is reached.
http::Reply Handler::CreateLocalItem(http::Context& c) {
  http::Body body(c.body());
  std::string internalCode = body.text("internal_code", {.required = true});
  std::string nameEn = body.text("name_en", {.required = true});
  std::string nameAr = body.text("name_ar", {.required = true});
  auto category = body.optionalText("category");
  std::string unitType = body.text("unit_type");
  auto unitsPerPackage = body.optionalInteger("units_per_package");
  std::string sellingPrice = body.text("selling_price", {.required = true});
  auto boxSellingPrice = body.optionalText("box_selling_price");
  std::string sku = body.text("sku");
  auto primaryVendorId = body.optionalText("primary_vendor_id");
  auto lowStockThreshold = body.optionalInteger("low_stock_threshold");
  if (!body.ok()) return http::invalidRequest();
  if (unitType.empty()) unitType = "piece";

  std::string userId = c.userId.value_or("");
  std::string itemId = NewUUID();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  // A taken code is the caller's mistake, not a failure of the server.
  auto taken = tx->queryRow("SELECT 1 FROM items WHERE internal_code = ?", {internalCode});
  if (!taken) {
    logger.error("create item failed", {{"error", taken.error().message}});
    return http::dbError("Failed to create item (code may already exist)");
  }
  if (*taken) return http::errorReply(409, "Item code already exists", "DUPLICATE_CODE");

  auto item = tx->exec(
      "INSERT INTO items (id, internal_code, name_en, name_ar, category, source, created_by) "
      "VALUES (?, ?, ?, ?, ?, 'supermarket', ?)",
      {itemId, internalCode, nameEn, nameAr, category, userId});
  if (!item) {
    logger.error("create item failed", {{"error", item.error().message}});
    return http::dbError("Failed to create item (code may already exist)");
  }

  // The threshold falls back to 10 only when absent; an explicit 0 is stored as 0.
  auto storeItem = tx->exec(
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, units_per_package, "
      "selling_price, box_selling_price, primary_vendor_id, low_stock_threshold) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {NewUUID(), config.SupermarketID, itemId, unitType, unitsPerPackage, sellingPrice,
       boxSellingPrice, primaryVendorId, lowStockThreshold.value_or(10)});
  if (!storeItem) {
    logger.error("create supermarket item failed", {{"error", storeItem.error().message}});
    return http::dbError("Failed to create item config");
  }

  // A barcode is optional at creation; the one given becomes the item's primary, of type unit.
  if (!sku.empty()) {
    auto skuRow = tx->exec(
        "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, sku_type) "
        "VALUES (?, ?, ?, ?, 1, 'unit')",
        {NewUUID(), config.SupermarketID, itemId, sku});
    if (!skuRow) {
      logger.error("create SKU failed", {{"error", skuRow.error().message}});
      return http::dbError("Failed to create SKU (may be duplicate)");
    }
  }

  // Stock starts at 0 and at the configured location only.
  auto stockRow = tx->exec(
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
      "last_updated_at) VALUES (?, ?, ?, ?, 0, datetime('now'))",
      {NewUUID(), config.SupermarketID, config.LocationID, itemId});
  if (!stockRow) {
    logger.error("create inventory row failed", {{"error", stockRow.error().message}});
    return http::dbError("Failed to create inventory record");
  }

  // Queued through the same open transaction, so this has to come before the commit.
  addToSyncQueue(*tx, "items", itemId, "INSERT",
                 json{{"id", itemId},
                      {"internal_code", internalCode},
                      {"name_en", nameEn},
                      {"name_ar", nameAr}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(201, json{{"id", itemId},
                                   {"internal_code", internalCode},
                                   {"name_en", nameEn},
                                   {"name_ar", nameAr},
                                   {"selling_price", sellingPrice}});
}

// Changes only the fields sent: COALESCE keeps the column when its parameter is NULL. For the same
// reason a column cannot be set back to NULL through this route.
http::Reply Handler::UpdateLocalItem(http::Context& c) {
  std::string itemId = c.param("id");
  http::Body body(c.body());
  auto nameEn = body.optionalText("name_en");
  auto nameAr = body.optionalText("name_ar");
  auto category = body.optionalText("category");
  auto isActive = body.optionalBoolean("is_active");
  auto sellingPrice = body.optionalText("selling_price");
  auto boxSellingPrice = body.optionalText("box_selling_price");
  auto unitType = body.optionalText("unit_type");
  auto primaryVendorId = body.optionalText("primary_vendor_id");
  auto replenishmentStatus = body.optionalText("replenishment_status");
  auto unitsPerPackage = body.optionalInteger("units_per_package");
  auto lowStockThreshold = body.optionalInteger("low_stock_threshold");
  if (!body.ok()) return http::invalidRequest();

  // Three states: absent stays empty and leaves the column alone, true becomes 1, false becomes 0.
  std::optional<std::int64_t> activeFlag;
  if (isActive) activeFlag = *isActive ? 1 : 0;

  // Both rows change together or not at all.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  // COUNT(*) returns a row even when nothing matches, so the number has to be tested and not just
  // the row's presence. This check also ties the item to the store, as the update of items below
  // goes by id alone.
  auto known = tx->queryRow(
      "SELECT COUNT(*) FROM supermarket_items WHERE item_id = ? AND supermarket_id = ?",
      {itemId, config.SupermarketID});
  if (!known || !*known || (*known)->integer(0) == 0) return http::notFound("Item not found");

  auto item = tx->exec(
      "UPDATE items SET name_en = COALESCE(?, name_en), name_ar = COALESCE(?, name_ar), "
      "category = COALESCE(?, category), is_active = COALESCE(?, is_active), "
      "updated_at = datetime('now') WHERE id = ?",
      {nameEn, nameAr, category, activeFlag, itemId});
  if (!item) return http::dbError("Failed to update item");

  auto storeItem = tx->exec(
      "UPDATE supermarket_items SET selling_price = COALESCE(?, selling_price), "
      "box_selling_price = COALESCE(?, box_selling_price), unit_type = COALESCE(?, unit_type), "
      "primary_vendor_id = COALESCE(?, primary_vendor_id), "
      "replenishment_status = COALESCE(?, replenishment_status), "
      "units_per_package = COALESCE(?, units_per_package), "
      "low_stock_threshold = COALESCE(?, low_stock_threshold), updated_at = datetime('now') "
      "WHERE item_id = ? AND supermarket_id = ?",
      {sellingPrice, boxSellingPrice, unitType, primaryVendorId, replenishmentStatus,
       unitsPerPackage, lowStockThreshold, itemId, config.SupermarketID});
  if (!storeItem) return http::dbError("Failed to update item");

  addToSyncQueue(*tx, "items", itemId, "UPDATE", json{{"id", itemId}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, json{{"id", itemId}, {"message", "Item updated"}});
}

}  // namespace store
