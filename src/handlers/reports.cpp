// Sales, stock, cashier and cash reports.
#include <algorithm>
#include <map>

#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/report_queries.h"
#include "handlers/report_range.h"
#include "handlers/report_spans.h"
#include "handlers/rows_reply.h"

namespace store {
namespace {

// The location a report covers: the parameter as sent when present, else this server's own.
std::string reportLocation(const http::Context& c, const Config& config) {
  return c.hasQuery("location_id") ? c.query("location_id") : config.LocationID;
}

}  // namespace

// Totals and payment methods are gathered span by span, and the reply is built only once every
// span has been read. A failure in any span ends the report with an error, so totals of part of
// the range are never sent.
http::Reply Handler::SalesReport(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  const std::string location = reportLocation(c, config);
  auto failed = [&](std::string_view message, const Error& error, std::string_view reply) {
    logger.error(message, {{"error", error.message}});
    return http::dbError(reply);
  };

  auto spans = reportSpans(DB, *range);
  if (!spans) return failed("sales report failed", spans.error(), "Failed to generate sales report");
  SpanSum completedTotal, voidedTotal;
  std::int64_t completedCount = 0, voidedCount = 0;
  // The name stays the stored value rather than its text, so that it can be compared with later
  // rows and written as JSON unchanged.
  struct Method {
    db::Value name;
    SpanSum total;
    std::int64_t count = 0;
  };
  std::vector<Method> methods;
  for (const ReportSpan& span : *spans) {
    // A span's totals and breakdown from one snapshot: they describe the same sales.
    auto snapshot = DB.read();
    if (!snapshot) return failed("sales report failed", snapshot.error(), "Failed to generate sales report");
    // One parameter list serves both statements: they take store, lower, upper and location in the
    // same order.
    const db::Params params{config.SupermarketID, span.lower, span.upper, location};
    auto summary = snapshot->queryRow(reports::kSalesSummarySpanSql, params);
    if (!summary) return failed("sales report failed", summary.error(), "Failed to generate sales report");
    // An aggregate without GROUP BY gives one row even when no sale matches, so a missing row is a
    // failure and not an empty span.
    if (!*summary) return http::dbError("Failed to generate sales report");
    const db::Row& totals = **summary;
    // The sums are passed on as raw values because their type matters: NULL (no such sale in the
    // span) adds nothing, and a real turns the whole total into a real.
    completedTotal.add(totals[0]);
    voidedTotal.add(totals[1]);
    completedCount += totals.integer(2);
    voidedCount += totals.integer(3);

    auto breakdown = snapshot->query(reports::kPaymentBreakdownSpanSql, params);
    if (!breakdown) {
      return failed("sales report payment breakdown failed", breakdown.error(),
                    "Failed to fetch payment breakdown");
    }
    for (const db::Row& row : *breakdown) {
      // Each span groups its own sales, so a method can come back in every span. Cash with 10 from
      // one sale in the first week and 5 from one sale in the second ends as a single entry of 15
      // with count 2. Entries keep the order in which they were first met.
      auto method = std::find_if(methods.begin(), methods.end(),
                                 [&](const Method& known) { return known.name == row[0]; });
      if (method == methods.end()) method = methods.insert(methods.end(), Method{row[0], {}, 0});
      method->total.add(row[1]);
      method->count += row.integer(2);
    }
  }
  json breakdown = json::array();
  for (const Method& method : methods) {
    breakdown.push_back({{"payment_method", db::valueToJson(method.name)},
                         {"total", method.total.text()},
                         {"count", method.count}});
  }

  // The refunds are a side figure: when they cannot be read the report still stands.
  auto refunds = DB.queryRow(reports::kRefundsSql, {config.SupermarketID, range->from, range->to, location});
  // An empty text means that the refunds could not be read; a range without refunds gives "0".
  std::string returnsTotal = refunds && *refunds ? (*refunds)->text(0) : "";

  return http::jsonReply(200, json{{"date_from", range->from},
                                   {"date_to", range->to},
                                   {"total_sales", completedTotal.text()},
                                   {"total_voided", voidedTotal.text()},
                                   {"transaction_count", completedCount},
                                   {"voided_count", voidedCount},
                                   {"returns_total", returnsTotal},
                                   {"payment_breakdown", breakdown}});
}

// The stock rows decide whether this report succeeds, while the total value is secondary. An item
// without a price in this store is still listed, but adds nothing to the total value.
http::Reply Handler::InventoryReport(http::Context& c) {
  const std::string location = reportLocation(c, config);
  // The rows and their total value from one state of the stock.
  auto read = DB.read();
  if (!read) {
    logger.error("inventory report failed", {{"error", read.error().message}});
    return http::dbError("Failed to generate inventory report");
  }
  auto value = read->queryRow(reports::kStockValueSql, {config.SupermarketID, location});
  // A failed read of the value leaves this text empty and the report goes on.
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

// Sales are summed per cashier id over the spans and then matched in memory with the list of
// active cashiers. No location is applied: the figures cover the whole store.
http::Reply Handler::CashierPerformance(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  auto failed = [&](const Error& error) {
    logger.error("cashier report failed", {{"error", error.message}});
    return http::dbError("Failed to generate cashier report");
  };
  auto cashiers = DB.query(reports::kActiveCashiersSql, {config.SupermarketID});
  if (!cashiers) return failed(cashiers.error());
  auto spans = reportSpans(DB, *range);
  if (!spans) return failed(spans.error());

  struct Figures {
    std::int64_t completedCount = 0, voidedCount = 0;
    SpanSum completedTotal, voidedTotal;
  };
  // Keyed by the id as text, the same form used for the lookup below. Sales rung up by users who
  // are not active cashiers land here too, but get no line in the reply.
  std::map<std::string, Figures> byCashier;
  for (const ReportSpan& span : *spans) {
    auto rows = DB.query(reports::kCashierSpanSql, {config.SupermarketID, span.lower, span.upper});
    if (!rows) return failed(rows.error());
    for (const db::Row& row : *rows) {
      Figures& figures = byCashier[row.text(0)];
      figures.completedCount += row.integer(1);
      figures.completedTotal.add(row[2]);
      figures.voidedCount += row.integer(3);
      figures.voidedTotal.add(row[4]);
    }
  }

  struct Line {
    double total;
    json row;
  };
  std::vector<Line> lines;
  // Stands in for a cashier without sales in the range, who is still listed with counts of 0 and
  // totals of "0". It is declared outside the loop because the reference below binds to it.
  const Figures none;
  for (const db::Row& cashier : *cashiers) {
    auto found = byCashier.find(cashier.text(0));
    const Figures& figures = found != byCashier.end() ? found->second : none;
    // The number is kept beside the finished row only for sorting, since the reply carries the
    // total as text and "90" would sort above "100".
    lines.push_back({figures.completedTotal.number(),
                     json{{"cashier_id", db::valueToJson(cashier[0])},
                          {"full_name_en", db::valueToJson(cashier[1])},
                          {"full_name_ar", db::valueToJson(cashier[2])},
                          {"username", db::valueToJson(cashier[3])},
                          {"transaction_count", figures.completedCount},
                          {"total_sales", figures.completedTotal.text()},
                          {"void_count", figures.voidedCount},
                          {"voided_amount", figures.voidedTotal.text()}}});
  }
  // Highest completed sales first. Totals of 0, 300, 0 and 120.5 become 300, 120.5, 0, 0, and the
  // two zeros stay in the order the cashiers were read.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.total > b.total; });
  json data = json::array();
  for (Line& line : lines) data.push_back(std::move(line.row));
  return http::jsonReply(200, json{{"data", std::move(data)}, {"date_from", range->from}, {"date_to", range->to}});
}

// A session belongs to the day it was opened: one opened late on the last day of the range and
// closed after midnight is included. Sessions of every location in the store are listed.
http::Reply Handler::ReconciliationReport(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  return rangeReportReply(
      DB, reports::kCashSessionsSql, {config.SupermarketID, range->from, range->to}, *range, logger,
      "reconciliation report failed", "Failed to generate reconciliation report");
}

}  // namespace store
