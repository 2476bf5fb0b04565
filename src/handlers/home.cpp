// The home page's figures in one read. It spends no rate limit, so reloading the home page never
// uses up the reports' allowance; the figures a role may not read are null.
#include "handlers/handler.h"
#include "handlers/report_queries.h"

namespace store {
namespace {

// Parameters: store, location.
constexpr const char* kLowStockSql =
    "SELECT COUNT(*) FROM inventory inv LEFT JOIN supermarket_items si "
    "ON si.item_id = inv.item_id AND si.supermarket_id = inv.supermarket_id "
    "WHERE inv.supermarket_id = ? AND inv.location_id = ? "
    "AND inv.quantity_on_hand <= COALESCE(si.low_stock_threshold, 10)";

// Parameters: store.
constexpr const char* kCountsSql =
    "SELECT (SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ?1 AND status = 'pending'), "
    "(SELECT COUNT(*) FROM pos_sessions WHERE supermarket_id = ?1 AND status = 'open')";

// What a new store still lacks before its first day of trade. Parameters: store, the caller.
constexpr const char* kFirstDaySql =
    "SELECT EXISTS (SELECT 1 FROM fiscal_years WHERE supermarket_id = ?1 AND status = 'open'), "
    "EXISTS (SELECT 1 FROM supermarket_items WHERE supermarket_id = ?1), "
    "EXISTS (SELECT 1 FROM stock_counts WHERE supermarket_id = ?1 AND status = 'approved'), "
    "EXISTS (SELECT 1 FROM users WHERE supermarket_id = ?1 AND is_active = 1 AND id <> ?2), "
    "EXISTS (SELECT 1 FROM whatsapp_accounts WHERE supermarket_id = ?1 AND is_active = 1)";

}  // namespace

http::Reply Handler::Home(http::Context& c) {
  const bool manager = c.role == "supermarket_manager";
  // Comes from the handler's clock, not from SQLite's, so the date in the reply and the date used
  // for the sales figures are the same value.
  const std::string today = formatDate(clock.now());

  auto snapshot = DB.read();
  if (!snapshot) {
    logger.error("home figures failed", {{"error", snapshot.error().message}});
    return http::dbError("Failed to read the home page's figures");
  }
  // Covers this server's location only. A threshold that is missing falls back to 10, and reaching
  // it counts as low: 10 on hand is included, 11 is not.
  auto lowStock = snapshot->queryRow(kLowStockSql, {config.SupermarketID, config.LocationID});
  auto counts = snapshot->queryRow(kCountsSql, {config.SupermarketID});
  // These queries return exactly one row even when nothing matches, so a missing row is treated as
  // a failure and not as zero.
  if (!lowStock || !*lowStock || !counts || !*counts) {
    logger.error("home figures failed", {{"error", !lowStock   ? lowStock.error().message
                                                   : !counts ? counts.error().message
                                                             : std::string("no row")}});
    return http::dbError("Failed to read the home page's figures");
  }
  // All keys are present for every role. The open sessions were already read with the pending
  // orders, but stay null here until the manager branch fills them in.
  json reply{{"date", today},
             {"low_stock", (**lowStock).integer(0)},
             {"pending_orders", (**counts).integer(0)},
             {"open_sessions", nullptr},
             {"sales", nullptr},
             {"first_day", nullptr}};
  if (manager) {
    // Today is bound twice, once for each date parameter. The columns are read by position below,
    // so a change to the shared query's column order must be matched here.
    auto sales = snapshot->queryRow(reports::kSalesSummarySql,
                                    {config.SupermarketID, today, today, config.LocationID});
    // The caller is excluded from the staff test, so a manager who is the only active user still
    // sees it as not done.
    auto firstDay = snapshot->queryRow(kFirstDaySql, {config.SupermarketID, c.userId.value_or("")});
    if (!sales || !*sales || !firstDay || !*firstDay) {
      logger.error("home figures failed", {{"error", !sales      ? sales.error().message
                                                     : !firstDay ? firstDay.error().message
                                                                 : std::string("no row")}});
      return http::dbError("Failed to read the home page's figures");
    }
    const db::Row& totals = **sales;
    const db::Row& done = **firstDay;
    reply["open_sessions"] = (**counts).integer(1);
    // The sales total is passed on as text, which avoids a conversion to floating point; the
    // transaction count is a plain integer.
    reply["sales"] = {{"total_sales", totals.text(0)}, {"transaction_count", totals.integer(2)}};
    // EXISTS yields 0 or 1, turned into JSON booleans here. The positions follow the order of the
    // tests in kFirstDaySql, so the two must change together.
    reply["first_day"] = {{"fiscal_year", done.integer(0) != 0},
                          {"items", done.integer(1) != 0},
                          {"stock_count", done.integer(2) != 0},
                          {"staff", done.integer(3) != 0},
                          {"whatsapp", done.integer(4) != 0}};
  }
  // Ended only after the last query, which for a manager is the first-day check.
  snapshot->end();
  return http::jsonReply(200, reply);
}

}  // namespace store
