// Inventory reconciliation of a fiscal year and the defective-returns reports.
#include <charconv>
#include <optional>

#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/report_queries.h"
#include "handlers/report_range.h"
#include "handlers/rows_reply.h"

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
    // std::from_chars accepts no leading plus sign, so it is skipped here and "+3.5" reads as 3.5.
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, error] = std::from_chars(begin, end, parsed);
    // The whole text has to be a number: "12 kg" gives 0, not 12.
    if (error != std::errc() || ptr != end) return 0;
    return parsed;
  }
  return 0;
}

json textOrNull(const db::Value& value) {
  return db::isNull(value) ? json() : db::valueToJson(value);
}

// Works out one stock row's expected closing quantity and how far the stock on hand is from it.
// Columns are read by position, so the order must match the SELECT list of
// kInventoryReconciliationSql.
ordered_json reconciliationLine(const db::Row& row, const std::string& view) {
  const double opening = asFloat(row[4]);
  const double purchased = asFloat(row[5]);
  const double sold = asFloat(row[6]);
  const double returnedGood = asFloat(row[7]);
  const double defective = asFloat(row[8]);
  const double externalBonus = asFloat(row[9]);
  const double onHand = asFloat(row[10]);

  // Opening 100, purchased 50, sold 60, returned good 12 and defective 2 give 100. With 95 on hand
  // the variance is -5, or -5 percent; a negative variance means less stock than expected.
  double expected = (((opening + purchased) - sold) + returnedGood) - defective;
  // With an external bonus of 10 the same row expects 110 in the physical view. Any other view
  // leaves the bonus out of the sum, though the line still shows it.
  if (view == "physical") expected += externalBonus;
  const double variance = onHand - expected;
  // An expected quantity of zero or less has no meaningful percentage and would divide by zero at
  // 0, so 0 is reported; the variance itself still shows the difference.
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

// Settles the fiscal year first, from the given id or the store's current year, because its stored
// dates bound every in-year figure. One statement then supplies all the rows.
http::Reply Handler::InventoryReconciliation(http::Context& c) {
  const std::string location =
      c.hasQuery("location_id") ? c.query("location_id") : config.LocationID;
  const std::string view = c.hasQuery("view") ? c.query("view") : "financial";

  // The year is one of this store's; an id that names none is refused rather than reported as
  // a year without activity.
  std::optional<db::Row> year;
  std::string fiscalYearId = c.query("fiscal_year_id");
  if (fiscalYearId.empty()) {
    auto current = DB.queryRow(reports::kCurrentFiscalYearSql, {config.SupermarketID});
    if (!current) {
      logger.error("reconciliation fiscal year failed", {{"error", current.error().message}});
      return http::dbError("Reconciliation query failed");
    }
    // The query worked but found no current year, which the caller can mend by naming one; hence a
    // 400 and not a database error.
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
  // From here on the id is the stored one, so the reply names the year even when the request did
  // not.
  fiscalYearId = year->text(0);
  const std::string startDate = year->text(1);
  const std::string endDate = year->text(2);

  // The statement uses numbered parameters, several of them more than once, so these five values
  // must stay in the order ?1 to ?5.
  auto rows = DB.query(reports::kInventoryReconciliationSql,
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

// A defective return of an item ordered from two vendors appears under both, so the vendors'
// counts can add up to more than the returns made. Vendors whose returns were all good are listed
// too, with a defective count of 0.
http::Reply Handler::DefectiveReturnsByVendor(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  return rangeReportReply(DB, reports::kDefectiveByVendorSql,
                          {config.SupermarketID, range->from, range->to}, *range, logger,
                          "defective returns by vendor failed", "Query failed");
}

// Here a return counts once, under the user who processed it, so these counts do not overlap. A
// return whose processed_by matches no user is left out by the join.
http::Reply Handler::DefectiveReturnsByEmployee(http::Context& c) {
  auto range = requiredDateRange(c);
  if (!range) return dateRangeRequired();
  return rangeReportReply(DB, reports::kDefectiveByEmployeeSql,
                          {config.SupermarketID, range->from, range->to}, *range, logger,
                          "defective returns by employee failed", "Query failed");
}

}  // namespace store
