// Inventory reconciliation of a fiscal year and the defective-returns reports.
#include <charconv>
#include <optional>

#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/report_range.h"

namespace store {
namespace {

// A stored quantity as a number: reals kept, integers converted, NULL 0, text read as a decimal
// number (0 when it is not one).
double asFloat(const db::Value& value) {
  if (auto* real = std::get_if<double>(&value)) return *real;
  if (auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  if (auto* text = std::get_if<std::string>(&value)) {
    double parsed = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, error] = std::from_chars(begin, end, parsed);
    if (error != std::errc() || ptr != end) return 0;
    return parsed;
  }
  return 0;
}

json textOrNull(const db::Value& value) { return db::isNull(value) ? json() : db::valueToJson(value); }

// One line per stock row of the location. Each in-year figure is aggregated once over the year
// and joined by item, rather than summed again for every stock row. A date counts from the
// year's start date up to the end of its end date.
constexpr const char* kReconciliationSql =
    "WITH purchased AS ("
    "  SELECT l.item_id, SUM(l.quantity_received) AS quantity "
    "  FROM purchase_orders o JOIN purchase_order_lines l ON l.purchase_order_id = o.id "
    "  WHERE o.supermarket_id = ?1 AND o.location_id = ?2 AND o.status = 'received' "
    "  AND o.received_at >= ?3 AND o.received_at < date(?4, '+1 day') "
    "  GROUP BY l.item_id), "
    "sold AS ("
    "  SELECT l.item_id, SUM(l.quantity) AS quantity "
    "  FROM sales_transactions s JOIN sales_transaction_lines l ON l.transaction_id = s.id "
    "  WHERE s.supermarket_id = ?1 AND s.transaction_date >= ?3 "
    "  AND s.transaction_date < date(?4, '+1 day') AND s.location_id = ?2 "
    "  AND s.status = 'completed' "
    "  GROUP BY l.item_id), "
    "returned AS ("
    "  SELECT item_id, SUM(CASE WHEN is_defective = 0 THEN quantity END) AS good, "
    "  SUM(CASE WHEN is_defective = 1 THEN quantity END) AS defective "
    "  FROM returns WHERE supermarket_id = ?1 AND return_date >= ?3 "
    "  AND return_date < date(?4, '+1 day') AND location_id = ?2 "
    "  GROUP BY item_id) "
    "SELECT inv.item_id, i.internal_code, i.name_en, i.name_ar, "
    "COALESCE(o.quantity, 0), COALESCE(p.quantity, 0), COALESCE(s.quantity, 0), "
    "COALESCE(r.good, 0), COALESCE(r.defective, 0), COALESCE(inv.quantity_external_bonus, 0), "
    "inv.quantity_on_hand "
    "FROM inventory inv JOIN items i ON i.id = inv.item_id "
    "LEFT JOIN inventory_opening o ON o.supermarket_id = inv.supermarket_id "
    "AND o.location_id = inv.location_id AND o.item_id = inv.item_id AND o.fiscal_year_id = ?5 "
    "LEFT JOIN purchased p ON p.item_id = inv.item_id "
    "LEFT JOIN sold s ON s.item_id = inv.item_id "
    "LEFT JOIN returned r ON r.item_id = inv.item_id "
    "WHERE inv.supermarket_id = ?1 AND inv.location_id = ?2 "
    "ORDER BY i.internal_code";

ordered_json reconciliationLine(const db::Row& row, const std::string& view) {
  const double opening = asFloat(row[4]);
  const double purchased = asFloat(row[5]);
  const double sold = asFloat(row[6]);
  const double returnedGood = asFloat(row[7]);
  const double defective = asFloat(row[8]);
  const double externalBonus = asFloat(row[9]);
  const double onHand = asFloat(row[10]);

  double expected = (((opening + purchased) - sold) + returnedGood) - defective;
  if (view == "physical") expected += externalBonus;
  const double variance = onHand - expected;
  const double variancePct = expected > 0 ? variance / expected * 100 : 0;

  ordered_json line = ordered_json::object();
  line["item_id"] = row.text(0);
  line["internal_code"] = textOrNull(row[1]);
  line["name_en"] = textOrNull(row[2]);
  line["name_ar"] = textOrNull(row[3]);
  line["opening_qty"] = opening;
  line["purchased_qty"] = purchased;
  line["sold_qty"] = sold;
  line["returned_good_qty"] = returnedGood;
  line["defective_qty"] = defective;
  line["external_bonus_qty"] = externalBonus;
  line["actual_on_hand"] = onHand;
  line["expected_closing"] = expected;
  line["variance"] = variance;
  line["variance_pct"] = variancePct;
  line["view"] = view;
  return line;
}

}  // namespace

http::Reply Handler::InventoryReconciliation(http::Context& c) {
  const std::string location = c.hasQuery("location_id") ? c.query("location_id") : config.LocationID;
  const std::string view = c.hasQuery("view") ? c.query("view") : "financial";

  // The year is one of this store's; an id that names none is refused rather than reported as
  // a year without activity.
  std::optional<db::Row> year;
  std::string fiscalYearId = c.query("fiscal_year_id");
  if (fiscalYearId.empty()) {
    auto current = DB.queryRow(
        "SELECT id, start_date, end_date FROM fiscal_years "
        "WHERE supermarket_id = ? AND is_current = 1",
        {config.SupermarketID});
    if (!current) {
      logger.error("reconciliation fiscal year failed", {{"error", current.error().message}});
      return http::dbError("Reconciliation query failed");
    }
    if (!*current) {
      return http::errorReply(400, "No current fiscal year. Provide fiscal_year_id.",
                              "NO_FISCAL_YEAR");
    }
    year = std::move(*current);
  } else {
    auto named = DB.queryRow(
        "SELECT id, start_date, end_date FROM fiscal_years WHERE id = ? AND supermarket_id = ?",
        {fiscalYearId, config.SupermarketID});
    if (!named) {
      logger.error("reconciliation fiscal year failed", {{"error", named.error().message}});
      return http::dbError("Reconciliation query failed");
    }
    if (!*named) return http::errorReply(400, "Fiscal year not found", "NO_FISCAL_YEAR");
    year = std::move(*named);
  }
  fiscalYearId = year->text(0);
  const std::string startDate = year->text(1);
  const std::string endDate = year->text(2);

  auto rows = DB.query(kReconciliationSql,
                       {config.SupermarketID, location, startDate, endDate, fiscalYearId});
  if (!rows) {
    logger.error("reconciliation failed", {{"error", rows.error().message}});
    return http::dbError("Reconciliation query failed");
  }
  ordered_json lines = ordered_json::array();
  for (const db::Row& row : *rows) lines.push_back(reconciliationLine(row, view));

  ordered_json reply = ordered_json::object();
  reply["data"] = std::move(lines);
  reply["date_from"] = startDate;
  reply["date_to"] = endDate;
  reply["fiscal_year_id"] = fiscalYearId;
  reply["view"] = view;
  return http::jsonReply(200, reply);
}

http::Reply Handler::DefectiveReturnsByVendor(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  // Each return counts once for every vendor that this store has ordered the item from.
  auto rows = DB.query(
      "WITH in_range AS ("
      "  SELECT item_id, quantity, is_defective FROM returns "
      "  WHERE supermarket_id = ?1 AND return_date >= ?2 "
      "  AND return_date <= datetime(?3, '+1 day')), "
      "suppliers AS ("
      "  SELECT DISTINCT l.item_id, o.vendor_id "
      "  FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.purchase_order_id "
      "  WHERE o.supermarket_id = ?1 AND l.item_id IN (SELECT item_id FROM in_range)) "
      "SELECT v.id AS vendor_id, v.name AS vendor_name, v.name_ar AS vendor_name_ar, "
      "COUNT(*) AS total_returns, "
      "COUNT(CASE WHEN r.is_defective = 1 THEN 1 END) AS defective_count, "
      "CAST(COALESCE(SUM(CASE WHEN r.is_defective = 1 THEN r.quantity END), 0) AS REAL) "
      "AS defective_qty "
      "FROM in_range r JOIN suppliers s ON s.item_id = r.item_id "
      "JOIN vendors v ON v.id = s.vendor_id "
      "GROUP BY v.id, v.name, v.name_ar ORDER BY defective_count DESC",
      {config.SupermarketID, range->from, range->to});
  if (!rows) {
    logger.error("defective returns by vendor failed", {{"error", rows.error().message}});
    return http::dbError("Query failed");
  }
  json reply = json::object();
  reply["data"] = db::rowsToJson(*rows);
  reply["date_from"] = range->from;
  reply["date_to"] = range->to;
  return http::jsonReply(200, reply);
}

http::Reply Handler::DefectiveReturnsByEmployee(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  auto rows = DB.query(
      "SELECT u.id AS employee_id, u.full_name_en, u.full_name_ar, u.username, "
      "COUNT(*) AS total_returns, "
      "COUNT(CASE WHEN r.is_defective = 1 THEN 1 END) AS defective_count, "
      "CAST(COALESCE(SUM(CASE WHEN r.is_defective = 1 THEN r.quantity END), 0) AS REAL) "
      "AS defective_qty "
      "FROM returns r JOIN users u ON u.id = r.processed_by "
      "WHERE r.supermarket_id = ? AND r.return_date >= ? "
      "AND r.return_date <= datetime(?, '+1 day') "
      "GROUP BY u.id, u.full_name_en, u.full_name_ar, u.username "
      "ORDER BY defective_count DESC",
      {config.SupermarketID, range->from, range->to});
  if (!rows) {
    logger.error("defective returns by employee failed", {{"error", rows.error().message}});
    return http::dbError("Query failed");
  }
  json reply = json::object();
  reply["data"] = db::rowsToJson(*rows);
  reply["date_from"] = range->from;
  reply["date_to"] = range->to;
  return http::jsonReply(200, reply);
}

}  // namespace store
