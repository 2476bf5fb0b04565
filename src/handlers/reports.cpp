// Sales, stock, cashier and cash reports.
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/report_queries.h"
#include "handlers/report_range.h"
#include "handlers/rows_reply.h"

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

  // One snapshot: the totals, the breakdown and the refunds describe the same sales.
  auto snapshot = DB.read();
  if (!snapshot) {
    logger.error("sales report failed", {{"error", snapshot.error().message}});
    return http::dbError("Failed to generate sales report");
  }
  auto summary = snapshot->queryRow(reports::kSalesSummarySql, params);
  if (!summary || !*summary) {
    if (!summary) logger.error("sales report failed", {{"error", summary.error().message}});
    return http::dbError("Failed to generate sales report");
  }
  const db::Row& totals = **summary;

  auto breakdown = snapshot->query(reports::kPaymentBreakdownSql, params);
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
  auto refunds = snapshot->queryRow(reports::kRefundsSql, params);
  snapshot->end();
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
  // The rows and their total value from one state of the stock.
  auto read = DB.read();
  if (!read) {
    logger.error("inventory report failed", {{"error", read.error().message}});
    return http::dbError("Failed to generate inventory report");
  }
  auto value = read->queryRow(reports::kStockValueSql, {config.SupermarketID, location});
  const std::string stockValue = value && *value ? (*value)->text(0) : "";
  auto reply = streamedRowsReply(
      [&](std::string& out) {
        return read->queryJson(out, reports::kStockRowsSql, {config.SupermarketID, location});
      },
      [&](std::size_t rows) {
        return json{{"total_items", static_cast<std::int64_t>(rows)},
                    {"total_stock_value", stockValue}};
      });
  if (!reply) {
    logger.error("inventory report failed", {{"error", reply.error().message}});
    return http::dbError("Failed to generate inventory report");
  }
  return std::move(*reply);
}

http::Reply Handler::CashierPerformance(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  return rangeReportReply(DB, reports::kCashierPerformanceSql,
                          {config.SupermarketID, range->from, range->to}, *range, logger,
                          "cashier report failed", "Failed to generate cashier report");
}

http::Reply Handler::ReconciliationReport(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  return rangeReportReply(
      DB, reports::kCashSessionsSql, {config.SupermarketID, range->from, range->to}, *range, logger,
      "reconciliation report failed", "Failed to generate reconciliation report");
}

}  // namespace store
