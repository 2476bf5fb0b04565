// Sales, stock, cashier and cash reports. A row counts when its date is at or after date_from
// and before the day after date_to, in text order; a date_to that is not a date matches nothing.
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/report_range.h"

namespace store {
namespace {

// The location a report covers: the parameter as sent when present, else this server's own.
std::string reportLocation(const http::Context& c, const Config& config) {
  return c.hasQuery("location_id") ? c.query("location_id") : config.LocationID;
}

}  // namespace

http::Reply Handler::SalesReport(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  const std::string location = reportLocation(c, config);
  const db::Params params{config.SupermarketID, range->from, range->to, location};

  auto summary = DB.queryRow(
      "SELECT CAST(COALESCE(SUM(CASE WHEN status = 'completed' THEN total_amount END), 0) AS TEXT), "
      "CAST(COALESCE(SUM(CASE WHEN status = 'voided' THEN total_amount END), 0) AS TEXT), "
      "COUNT(CASE WHEN status = 'completed' THEN 1 END), "
      "COUNT(CASE WHEN status = 'voided' THEN 1 END) "
      "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
      "AND transaction_date < datetime(?, '+1 day') AND location_id = ?",
      params);
  if (!summary || !*summary) {
    if (!summary) logger.error("sales report failed", {{"error", summary.error().message}});
    return http::dbError("Failed to generate sales report");
  }
  const db::Row& totals = **summary;

  auto breakdown = DB.query(
      "SELECT payment_method, CAST(COALESCE(SUM(total_amount), 0) AS TEXT), COUNT(*) "
      "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
      "AND transaction_date < datetime(?, '+1 day') AND location_id = ? AND status = 'completed' "
      "GROUP BY payment_method",
      params);
  if (!breakdown) {
    logger.error("sales report payment breakdown failed", {{"error", breakdown.error().message}});
    return http::dbError("Failed to fetch payment breakdown");
  }
  json methods = json::array();
  for (const db::Row& row : *breakdown) {
    methods.push_back({{"payment_method", db::valueToJson(row[0])},
                       {"total", row.text(1)},
                       {"count", row.integer(2)}});
  }

  // The refunds are a side figure: when they cannot be read the report still stands.
  auto refunds = DB.queryRow(
      "SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns "
      "WHERE supermarket_id = ? AND return_date >= ? AND return_date < datetime(?, '+1 day') "
      "AND location_id = ?",
      params);
  std::string returnsTotal = refunds && *refunds ? (*refunds)->text(0) : "";

  return http::jsonReply(200, json{{"date_from", range->from},
                                   {"date_to", range->to},
                                   {"total_sales", totals.text(0)},
                                   {"total_voided", totals.text(1)},
                                   {"transaction_count", totals.integer(2)},
                                   {"voided_count", totals.integer(3)},
                                   {"returns_total", returnsTotal},
                                   {"payment_breakdown", methods}});
}

http::Reply Handler::InventoryReport(http::Context& c) {
  const std::string location = reportLocation(c, config);
  auto rows = DB.query(
      "SELECT inv.item_id, i.name_en, i.name_ar, i.internal_code, inv.quantity_on_hand, "
      "inv.quantity_sold, inv.quantity_purchased, inv.quantity_returned, inv.quantity_defective, "
      "inv.quantity_external_bonus, si.selling_price, "
      "CAST(inv.quantity_on_hand * si.selling_price AS REAL) AS stock_value "
      "FROM inventory inv JOIN items i ON i.id = inv.item_id "
      "LEFT JOIN supermarket_items si "
      "ON si.supermarket_id = inv.supermarket_id AND si.item_id = inv.item_id "
      "WHERE inv.supermarket_id = ? AND inv.location_id = ? ORDER BY i.name_en",
      {config.SupermarketID, location});
  if (!rows) {
    logger.error("inventory report failed", {{"error", rows.error().message}});
    return http::dbError("Failed to generate inventory report");
  }

  auto value = DB.queryRow(
      "SELECT CAST(COALESCE(SUM(inv.quantity_on_hand * si.selling_price), 0) AS TEXT) "
      "FROM inventory inv LEFT JOIN supermarket_items si "
      "ON si.supermarket_id = inv.supermarket_id AND si.item_id = inv.item_id "
      "WHERE inv.supermarket_id = ? AND inv.location_id = ?",
      {config.SupermarketID, location});
  std::string stockValue = value && *value ? (*value)->text(0) : "";

  json reply = json::object();
  // Moved in, not copied: a list of thousands of rows is built once.
  reply["data"] = db::rowsToJson(*rows);
  reply["total_items"] = static_cast<std::int64_t>(rows->size());
  reply["total_stock_value"] = stockValue;
  return http::jsonReply(200, reply);
}

http::Reply Handler::CashierPerformance(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  auto rows = DB.query(
      "SELECT u.id AS cashier_id, u.full_name_en, u.full_name_ar, u.username, "
      "COALESCE(s.completed_count, 0) AS transaction_count, "
      "CAST(COALESCE(s.completed_total, 0) AS TEXT) AS total_sales, "
      "COALESCE(s.voided_count, 0) AS void_count, "
      "CAST(COALESCE(s.voided_total, 0) AS TEXT) AS voided_amount "
      "FROM users u LEFT JOIN ("
      "  SELECT cashier_id, "
      "  COUNT(CASE WHEN status = 'completed' THEN 1 END) AS completed_count, "
      "  SUM(CASE WHEN status = 'completed' THEN total_amount END) AS completed_total, "
      "  COUNT(CASE WHEN status = 'voided' THEN 1 END) AS voided_count, "
      "  SUM(CASE WHEN status = 'voided' THEN total_amount END) AS voided_total "
      "  FROM sales_transactions WHERE supermarket_id = ?1 AND transaction_date >= ?2 "
      "  AND transaction_date < datetime(?3, '+1 day') GROUP BY cashier_id"
      ") s ON s.cashier_id = u.id "
      "WHERE u.supermarket_id = ?1 AND u.role = 'cashier' AND u.is_active = 1 "
      "ORDER BY COALESCE(s.completed_total, 0) DESC",
      {config.SupermarketID, range->from, range->to});
  if (!rows) {
    logger.error("cashier report failed", {{"error", rows.error().message}});
    return http::dbError("Failed to generate cashier report");
  }
  json reply = json::object();
  reply["data"] = db::rowsToJson(*rows);
  reply["date_from"] = range->from;
  reply["date_to"] = range->to;
  return http::jsonReply(200, reply);
}

http::Reply Handler::ReconciliationReport(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  auto rows = DB.query(
      "SELECT p.id AS session_id, u.full_name_en AS cashier_name, u.username, p.terminal_id, "
      "p.opened_at, p.closed_at, CAST(p.opening_cash AS TEXT) AS opening_cash, "
      "CAST(p.closing_cash AS TEXT) AS closing_cash, "
      "CAST(p.expected_cash AS TEXT) AS expected_cash, "
      "CAST(p.cash_difference AS TEXT) AS cash_difference, p.status "
      "FROM pos_sessions p JOIN users u ON u.id = p.cashier_id "
      "WHERE p.supermarket_id = ? AND p.opened_at >= ? AND p.opened_at < datetime(?, '+1 day') "
      "ORDER BY p.opened_at DESC",
      {config.SupermarketID, range->from, range->to});
  if (!rows) {
    logger.error("reconciliation report failed", {{"error", rows.error().message}});
    return http::dbError("Failed to generate reconciliation report");
  }
  json reply = json::object();
  reply["data"] = db::rowsToJson(*rows);
  reply["date_from"] = range->from;
  reply["date_to"] = range->to;
  return http::jsonReply(200, reply);
}

}  // namespace store
