// Sales, stock, cashier and cash reports, and the reports' rate limit.
#include <algorithm>
#include <cstdio>
#include <random>

#include "db/row_json.h"
#include "handlers/report_queries.h"
#include "handlers/reports_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

// Checks the sales, stock, cashier and cash-session reports over HTTP, on rows inserted directly
// with chosen dates, statuses, locations and stores. Most expected figures are written out by
// hand; for long ranges they come from running the report queries once over the whole range.
// Requests normally go through report or reportJson, which move the test clock so that the rate
// limit stays out of the way. The rate limit test calls the server directly instead, because there
// the clock must stand still until the test moves it.
class Reports : public ReportsTest {};

// The rows are taken by value, so the caller's array keeps its order. Each row must contain the
// key, because reading a missing key from a const json object is undefined.
json sortedBy(json rows, const std::string& key) {
  std::sort(rows.begin(), rows.end(),
            [&key](const json& a, const json& b) { return a[key] < b[key]; });
  return rows;
}

TEST_F(Reports, SalesReportCountsTheWholeLastDayOfItsLocation) {
  addLocation("loc-other", "BR02");
  // The day runs from midnight up to, but not including, the next midnight. The sale at 23:59:59.5
  // counts; those at 00:00:00 on March 2 and one second before March 1 do not.
  addSale({.date = "2025-03-01 00:00:00 +0000 UTC", .total = "12.5"});
  addSale({.date = "2025-03-01 23:59:59.5 +0000 UTC", .total = "7.5", .payment = "card"});
  addSale({.date = "2025-03-01 15:00:00 +0000 UTC", .total = "5"});
  // A voided sale goes into its own total and count. The pending one appears in no figure, not
  // even in the payment breakdown.
  addSale({.date = "2025-03-01 16:00:00 +0000 UTC", .total = "4", .status = "voided"});
  addSale({.date = "2025-03-01 17:00:00 +0000 UTC", .total = "100", .status = "pending"});
  addSale({.date = "2025-03-02 00:00:00 +0000 UTC", .total = "1000"});
  addSale({.date = "2025-02-28 23:59:59 +0000 UTC", .total = "2000"});
  addSale({.total = "300", .location = "loc-other"});
  addSale({.total = "400", .store = "sm-other"});
  // Refunds follow the same day and location limits as sales: 2.5 + 1 = 3.5, without the 50 of the
  // other location or the 9 of the next day.
  addReturn({.refund = "2.5"});
  addReturn({.date = "2025-03-01 23:00:00 +0000 UTC", .refund = "1"});
  addReturn({.refund = "50", .location = "loc-other"});
  addReturn({.date = "2025-03-02 00:00:00 +0000 UTC", .refund = "9"});

  json own = reportJson("/api/v1/reports/sales?date_from=2025-03-01&date_to=2025-03-01");
  // The order of payment methods is not part of what is checked, so the rows are sorted before the
  // comparison.
  own["payment_breakdown"] = sortedBy(own["payment_breakdown"], "payment_method");
  // Amounts are decimal strings that keep their scale, while counts are numbers: 12.5 + 7.5 + 5 is
  // "25.0", and cash alone is 12.5 + 5 = "17.5".
  EXPECT_EQ(own, json::parse(R"({"date_from": "2025-03-01", "date_to": "2025-03-01",
      "total_sales": "25.0", "total_voided": "4", "transaction_count": 3, "voided_count": 1,
      "returns_total": "3.5", "payment_breakdown": [
        {"payment_method": "card", "total": "7.5", "count": 1},
        {"payment_method": "cash", "total": "17.5", "count": 2}]})"));

  json other = reportJson(
      "/api/v1/reports/sales?date_from=2025-03-01&date_to=2025-03-01&location_id=loc-other");
  // Naming a location replaces the manager's own one, so just the sale of 300 and the refund of 50
  // are left.
  EXPECT_EQ(other["total_sales"], "300");
  EXPECT_EQ(other["returns_total"], "50");
  EXPECT_EQ(other["payment_breakdown"],
            json::parse(R"([{"payment_method": "cash", "total": "300", "count": 1}])"));
}

TEST_F(Reports, SalesReportRangesThatHoldNothing) {
  addSale({.total = "10"});
  addReturn({.refund = "1"});
  const json nothing = json::parse(R"({"total_sales": "0", "total_voided": "0",
      "transaction_count": 0, "voided_count": 0, "returns_total": "0", "payment_breakdown": []})");
  // The ranges are one without sales, one reversed and one with an unreadable end. In the last
  // query the range does hold the sale, but an empty location_id is taken literally and does not
  // fall back to the manager's location.
  for (const std::string query : {"date_from=2024-01-01&date_to=2024-01-31",
                                  "date_from=2025-03-02&date_to=2025-03-01",
                                  "date_from=2025-03-01&date_to=not-a-date",
                                  "date_from=2025-03-01&date_to=2025-03-01&location_id="}) {
    SCOPED_TRACE(query);
    json reply = reportJson("/api/v1/reports/sales?" + query);
    // The dates differ from query to query, so they are removed before the remaining fields are
    // compared with the shared answer.
    reply.erase("date_from");
    reply.erase("date_to");
    EXPECT_EQ(reply, nothing);
  }
}

TEST_F(Reports, DateRangeIsRequired) {
  // A missing date and an empty one are refused alike. The six requests would exceed the burst of
  // five if report did not advance the clock before each.
  for (const std::string path :
       {"/api/v1/reports/sales?date_from=2025-03-01", "/api/v1/reports/sales?date_to=2025-03-01",
        "/api/v1/reports/cashier-performance?date_from=&date_to=2025-03-01",
        "/api/v1/reports/reconciliation", "/api/v1/reports/defective-by-vendor?date_from=2025-03-01",
        "/api/v1/reports/defective-by-employee?date_to=2025-03-01"}) {
    Response r = report(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, R"({"error":"date_from and date_to required","code":"INVALID_REQUEST"})")
        << path;
  }
}

TEST_F(Reports, InventoryReportValuesStockAtSellingPrice) {
  addLocation("loc-other", "BR02");
  const std::string bread = addItem({.nameEn = "Bread", .price = "0.5", .onHand = 10});
  const std::string apple = addItem({.nameEn = "Apple", .price = "1.25", .onHand = 4});
  const std::string cheese = addItem({.nameEn = "Cheese", .onHand = 3, .storeItem = false});
  addItem({.nameEn = "Elsewhere", .price = "9", .onHand = 7, .location = "loc-other"});
  // The quantities are all different, and differ from the 4 on hand, so that two swapped columns
  // would show in the reply.
  exec(
      "UPDATE inventory SET quantity_sold = 6, quantity_purchased = 12, quantity_returned = 1, "
      "quantity_defective = 2, quantity_external_bonus = 3 WHERE item_id = ?",
      {apple});
  // A stock row whose item is missing from the catalogue is not listed but still has a value.
  exec(
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) "
      "VALUES ('inv-ghost', ?, ?, 'ghost', 2)",
      {kStore, kLocation});
  // With this price the row missing from the catalogue is worth 2 x 3 = 6, which enters the total
  // although the row is not listed.
  exec(
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price) "
      "VALUES ('si-ghost', ?, 'ghost', 'piece', '3')",
      {kStore});

  json reply = reportJson("/api/v1/reports/inventory");
  ASSERT_EQ(reply["data"].size(), 3u);
  // The item count covers the three listed rows, but the value also includes the unlisted one: 10
  // x 0.5 + 4 x 1.25 + 6 = 16.0. Cheese has no price and adds nothing.
  EXPECT_EQ(reply["total_items"], 3);
  EXPECT_EQ(reply["total_stock_value"], "16.0");
  const std::string appleCode = text("SELECT internal_code FROM items WHERE id = ?", {apple});
  // Rows come in order of their English names, so Apple is first although Bread was added before
  // it. The stock value of a row is a number, while the price and the overall total are strings.
  EXPECT_EQ(reply["data"][0], json({{"item_id", apple},
                                    {"name_en", "Apple"},
                                    {"name_ar", "حليب"},
                                    {"internal_code", appleCode},
                                    {"quantity_on_hand", 4},
                                    {"quantity_sold", 6},
                                    {"quantity_purchased", 12},
                                    {"quantity_returned", 1},
                                    {"quantity_defective", 2},
                                    {"quantity_external_bonus", 3},
                                    {"selling_price", "1.25"},
                                    {"stock_value", 5.0}}));
  EXPECT_EQ(reply["data"][1]["item_id"], bread);
  EXPECT_EQ(reply["data"][1]["stock_value"], 5.0);
  EXPECT_EQ(reply["data"][2]["item_id"], cheese);
  // Without a store price the value is null rather than zero, so an unpriced item can be told from
  // a worthless one.
  EXPECT_TRUE(reply["data"][2]["stock_value"].is_null());
  EXPECT_TRUE(reply["data"][2]["selling_price"].is_null());

  EXPECT_EQ(reportJson("/api/v1/reports/inventory?location_id=loc-other")["total_stock_value"],
            "63");
  // A location without stock rows gives an empty list and a total of "0", not an error.
  EXPECT_EQ(reportJson("/api/v1/reports/inventory?location_id=loc-empty"),
            json::parse(R"({"data": [], "total_items": 0, "total_stock_value": "0"})"));
}

TEST_F(Reports, CashierPerformanceListsActiveCashiersByTheirSales) {
  addLocation("loc-other", "BR02");
  const std::string a = addUser("a", "cashier");
  const std::string b = addUser("b", "cashier");
  const std::string c = addUser("c", "cashier");
  const std::string idle = addUser("idle", "cashier");
  const std::string gone = addUser("gone", "cashier", false);
  const std::string boss = addUser("boss", "supervisor");
  addUser("away", "cashier", true, "sm-other");
  // The totals 9.5, 80 and 700 are chosen so that sorting them as text would give the opposite
  // order to sorting them as numbers.
  addSale({.cashier = a, .total = "9.5"});
  addSale({.cashier = a, .date = "2025-03-05 10:00:00 +0000 UTC", .total = "10000"});
  addSale({.cashier = b, .total = "30"});
  // Cashier performance is not limited to one location: b's 30 and 50 add up to 80. The voided 20
  // is shown apart, and the 60 of the other store is left out.
  addSale({.cashier = b, .total = "50", .location = "loc-other"});
  addSale({.cashier = b, .total = "20", .status = "voided"});
  addSale({.cashier = b, .total = "60", .store = "sm-other"});
  addSale({.cashier = c, .total = "700"});
  // An inactive cashier and a supervisor are not listed, even with completed sales in the range.
  addSale({.cashier = gone, .total = "100"});
  addSale({.cashier = boss, .total = "1000"});

  json reply =
      reportJson("/api/v1/reports/cashier-performance?date_from=2025-03-01&date_to=2025-03-01");
  EXPECT_EQ(reply["date_from"], "2025-03-01");
  EXPECT_EQ(reply["date_to"], "2025-03-01");
  // Builds an expected row from the username, because addUser derives both full names from it.
  auto row = [](const std::string& id, const std::string& name, int count, const char* total,
                int voids, const char* voided) {
    return json{{"cashier_id", id},          {"full_name_en", "Name " + name},
                {"full_name_ar", "اسم " + name}, {"username", name},
                {"transaction_count", count}, {"total_sales", total},
                {"void_count", voids},        {"voided_amount", voided}};
  };
  // The largest total comes first, and the active cashier without sales is kept with zeros instead
  // of being dropped.
  EXPECT_EQ(reply["data"], json::array({row(c, "c", 1, "700", 0, "0"),
                                        row(b, "b", 2, "80", 1, "20"),
                                        row(a, "a", 1, "9.5", 0, "0"),
                                        row(idle, "idle", 0, "0", 0, "0")}));
}

// Long ranges are read a week or more at a time: the figures must be those of one read of the
// whole range, with sales on the spans' edges (midnight) counted once.
TEST_F(Reports, LongRangesGiveTheFiguresOfOneReadOfTheWholeRange) {
  const std::vector<std::string> cashiers = {addUser("a", "cashier"), addUser("b", "cashier"),
                                             addUser("c", "cashier")};
  // The seed is fixed so that a failing run can be repeated with the same sales.
  std::mt19937 random(20251);
  for (int i = 0; i < 600; ++i) {
    char date[48];
    // The number gives a month and a day that exist in 2025: 40 becomes month 1 + 40 / 31 = 2 and
    // day 1 + 40 % 28 = 13. The remainder by 12 brings 372 and above back to January, and days
    // stop at 28 so that February needs no special case.
    const int day = static_cast<int>(random() % 400);
    // About a quarter of the sales fall exactly on midnight, where two neighbouring spans meet and
    // a sale could be counted twice or missed.
    const bool midnight = random() % 4 == 0;
    std::snprintf(date, sizeof date, "2025-%02d-%02d %02d:%02d:00 +0000 UTC", 1 + day / 31 % 12,
                  1 + day % 28, midnight ? 0 : static_cast<int>(random() % 24),
                  midnight ? 0 : static_cast<int>(random() % 60));
    char total[16];
    // Whole totals are mixed with three-decimal ones, so sums must cope with different scales. The
    // short format ignores the second number; the long one pads it, so 7 and 5 give "7.005".
    std::snprintf(total, sizeof total, random() % 5 == 0 ? "%u" : "%u.%03u",
                  static_cast<unsigned>(random() % 90 + 1), static_cast<unsigned>(random() % 1000));
    addSale({.cashier = cashiers[random() % cashiers.size()],
             .date = date,
             .total = total,
             .status = random() % 9 == 0 ? "voided" : "completed",
             .payment = std::vector<std::string>{"cash", "card", "knet"}[random() % 3]});
  }
  // Runs one query directly and returns its rows as arrays in column order. The values pass
  // through valueToJson, so they can be compared with the JSON of a reply.
  auto oneRead = [&](const char* sql, const db::Params& params) {
    auto rows = server.db().query(sql, params);
    EXPECT_TRUE(rows) << sql;
    json out = json::array();
    for (const db::Row& row : *rows) {
      json values = json::array();
      for (const db::Value& value : row.values()) values.push_back(db::valueToJson(value));
      out.push_back(values);
    }
    return out;
  };
  // The ranges cover the full year, a start at noon so that spans need not begin at midnight,
  // limits wider than the data, the extreme years 0001 and 9999, and a single day.
  for (auto [from, to] : {std::pair{"2025-01-01", "2025-12-31"}, {"2025-02-03 12:00:00", "2025-07-15"},
                          {"2024-06-01", "2026-01-01"}, {"0001-01-01", "9999-12-31"},
                          {"2025-03-08", "2025-03-08"}}) {
    SCOPED_TRACE(std::string(from) + " to " + to);
    const std::string range = std::string("date_from=") + from + "&date_to=" + to;
    json sales = reportJson("/api/v1/reports/sales?" + range);
    // The parameters are bound by position, in the order store, from, to, location. The columns of
    // the summary row are likewise read by position, so changing the query's column list means
    // changing the indexes here.
    const json summary = oneRead(reports::kSalesSummarySql, {kStore, from, to, kLocation})[0];
    EXPECT_EQ(sales["total_sales"], summary[0]);
    EXPECT_EQ(sales["total_voided"], summary[1]);
    EXPECT_EQ(sales["transaction_count"], summary[2]);
    EXPECT_EQ(sales["voided_count"], summary[3]);
    json methods = json::array();
    for (const json& method : oneRead(reports::kPaymentBreakdownSql, {kStore, from, to, kLocation})) {
      methods.push_back({{"payment_method", method[0]}, {"total", method[1]}, {"count", method[2]}});
    }
    EXPECT_EQ(sortedBy(sales["payment_breakdown"], "payment_method"), sortedBy(methods, "payment_method"));

    json performance = reportJson("/api/v1/reports/cashier-performance?" + range);
    json expected = json::array();
    // This query takes no location. Its rows are compared unsorted, so the order of the cashiers
    // must also match that of the single read.
    for (const json& row : oneRead(reports::kCashierPerformanceSql, {kStore, from, to})) {
      expected.push_back({{"cashier_id", row[0]}, {"full_name_en", row[1]}, {"full_name_ar", row[2]},
                          {"username", row[3]}, {"transaction_count", row[4]}, {"total_sales", row[5]},
                          {"void_count", row[6]}, {"voided_amount", row[7]}});
    }
    EXPECT_EQ(performance["data"], expected);
  }
}

TEST_F(Reports, ReconciliationReportListsTheSessionsOpenedInTheRange) {
  const std::string cashierId = addUser("till", "cashier");
  // An empty who stands for the cashier added above; another value lets a session name a user that
  // does not exist.
  auto session = [&](const std::string& id, const std::string& opened, const db::Value& closed,
                     const db::Value& closing, const db::Value& expected,
                     const db::Value& difference, const std::string& status,
                     const std::string& store = kStore, const std::string& who = "") {
    exec(
        "INSERT INTO pos_sessions (id, supermarket_id, location_id, cashier_id, terminal_id, "
        "opened_at, closed_at, opening_cash, closing_cash, expected_cash, cash_difference, status) "
        "VALUES (?, ?, ?, ?, 'T1', ?, ?, '100', ?, ?, ?, ?)",
        {id, store, kLocation, who.empty() ? cashierId : who, opened, closed, closing, expected,
         difference, status});
  };
  // The closing cash is stored as text and the expected cash as a number, yet both must come back
  // as strings.
  session("s-closed", "2025-03-01 08:00:00 +0000 UTC", "2025-03-01 16:00:00 +0000 UTC",
          "250.5", 250.75, "-0.25", "closed");
  session("s-open", "2025-03-01 14:00:00 +0000 UTC", nullptr, nullptr, nullptr, nullptr, "open");
  session("s-next-day", "2025-03-02 00:00:00 +0000 UTC", nullptr, nullptr, nullptr, nullptr,
          "closed");
  session("s-other-store", "2025-03-01 09:00:00 +0000 UTC", nullptr, nullptr, nullptr, nullptr,
          "open", "sm-other");
  // The session lies in the range, but its cashier matches no user, so it is not listed.
  session("s-unknown-cashier", "2025-03-01 09:00:00 +0000 UTC", nullptr, nullptr, nullptr,
          nullptr, "open", kStore, "nobody");

  json reply =
      reportJson("/api/v1/reports/reconciliation?date_from=2025-03-01&date_to=2025-03-01");
  // Sessions come latest opening first, so the one from 14:00 precedes the one from 08:00. The
  // session opened at the next midnight is outside the range, and an open session keeps null in
  // its closing fields.
  EXPECT_EQ(reply, json::parse(R"({"date_from": "2025-03-01", "date_to": "2025-03-01", "data": [
      {"session_id": "s-open", "cashier_name": "Name till", "cashier_name_ar": "اسم till", "username": "till",
       "terminal_id": "T1", "opened_at": "2025-03-01 14:00:00 +0000 UTC", "closed_at": null,
       "opening_cash": "100", "closing_cash": null, "expected_cash": null,
       "cash_difference": null, "status": "open"},
      {"session_id": "s-closed", "cashier_name": "Name till", "cashier_name_ar": "اسم till", "username": "till",
       "terminal_id": "T1", "opened_at": "2025-03-01 08:00:00 +0000 UTC",
       "closed_at": "2025-03-01 16:00:00 +0000 UTC", "opening_cash": "100",
       "closing_cash": "250.5", "expected_cash": "250.75", "cash_difference": "-0.25",
       "status": "closed"}]})"));
}

TEST_F(Reports, RateLimitIsTakenBeforeTheManagerGuard) {
  const std::string path = "/api/v1/reports/sales?date_from=2025-03-01&date_to=2025-03-01";
  // Ten requests without a token are twice the burst of five and still get 401, then leave the
  // burst intact for the next user: authentication comes before the limit.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(server.get(path).status, 401);
  const std::string purchases = server.tokenFor("buyer-1", "purchases_staff");
  // The wrong role is refused with 403, but each refusal still uses up one request of the burst.
  for (int i = 0; i < 5; ++i) {
    Response refused = server.get(path, purchases);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})");
  }
  const std::string manager = server.tokenFor("manager-1", "supermarket_manager");
  // The manager has sent nothing yet and asks for a different report, but is limited at once: the
  // users and the reports here share one allowance.
  Response limited = server.get("/api/v1/reports/inventory", manager);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"Rate limit exceeded","code":"RATE_LIMITED"})");
  // Six seconds give back exactly one request, so the first call passes and the second is refused.
  server.clock.advance(6s);
  EXPECT_EQ(server.get(path, manager).status, 200);
  EXPECT_EQ(server.get(path, manager).status, 429);
  // The audit log and notifications are outside the reports' limit.
  EXPECT_EQ(server.get("/api/v1/audit-log", manager).status, 200);
  EXPECT_EQ(server.get("/api/v1/notifications", manager).status, 200);
}

}  // namespace
}  // namespace store::testing
