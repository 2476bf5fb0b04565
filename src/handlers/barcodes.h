#pragma once
// The codes a till scans for an item, read with the item's row as one SQL column
// (`json_group_array`) and answered as an array of their own.
#include "core/json.h"

namespace store {

// SELECT text of the column "barcodes" for the item `itemColumn` of the store `storeColumn`:
// the primary code first, then the others in the order they were added.
inline std::string barcodesColumn(const std::string& itemColumn, const std::string& storeColumn) {
  return "(SELECT json_group_array(sku) FROM (SELECT s.sku FROM supermarket_skus s "
         "WHERE s.item_id = " +
         itemColumn + " AND s.supermarket_id = " + storeColumn +
         " ORDER BY s.is_primary DESC, s.created_at, s.sku)) AS barcodes";
}

// Turns each row's "barcodes" text into the array it holds.
inline void expandBarcodes(json& rows) {
  for (json& row : rows) {
    json codes = json::array();
    if (auto found = row.find("barcodes"); found != row.end() && found->is_string()) {
      json parsed = json::parse(found->get<std::string>(), nullptr, false);
      if (parsed.is_array()) codes = std::move(parsed);
    }
    row["barcodes"] = std::move(codes);
  }
}

}  // namespace store
