// The society's accounts over a year of one million sales and 20,000 members: the preview and
// the approval of a surplus distribution and the three financial statements, each through the
// running server (HTTP, JSON) next to the same statements run directly on the database file
// with the SQLite C API, in the same run, as the floor.
//
//   finance_bench [sales [members [samples]]]   (defaults 1000000, 20000, 10)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/ids.h"
#include "services/distribution.h"
#include "support/bench_support.h"
#include "support/test_server.h"

namespace {

using bench::Direct;
using bench::die;
using bench::percentiles;
using Figures = bench::Percentiles;
using Row = bench::Comparison;
using bench::measure;
// Bound to the helper itself rather than to a copy, so the row callbacks in main() can write
// text(row, column).
const auto& text = Direct::text;

using store::json;
using Clock = std::chrono::steady_clock;

// seed() and the balances insert in main() spell this id out as a literal inside their SQL. Change
// them together, or the statements below find no rows.
const char* const kStore = "sm-test";

// The statements of the operations, as the handlers issue them (a plain last day of the
// period takes in the whole day: the upper bound is the next day, exclusive).
const char* const kDistributionStatus =
    "SELECT status FROM distributions WHERE id = ? AND supermarket_id = ?";
// directCalculation() reads these columns by position: 0 is the profit, 1 the fiscal year, 2 to 5
// the percentages. A column added in the middle shifts the ones after it.
const char* const kDistributionInputs =
    "SELECT net_profit, fiscal_year_id, share_interest_percent, social_fund_percent, "
    "board_bonus_percent, dividend_pool_percent FROM distributions "
    "WHERE id = ? AND supermarket_id = ?";
// Looks the year up by id alone, whereas kYearOfStore also requires the store to match.
const char* const kYearDates = "SELECT start_date, end_date FROM fiscal_years WHERE id = ?";
const char* const kReserve =
    "SELECT statutory_reserve_ceiling_kwd, statutory_reserve_balance_kwd "
    "FROM supermarket_settings WHERE supermarket_id = ?";
// Capital for the calculation comes from active members alone. seed() makes each hundredth member
// inactive, so with 20,000 members 19,800 are summed.
const char* const kCapital =
    "SELECT COALESCE(SUM(initial_contribution), 0) FROM box_numbers "
    "WHERE supermarket_id = ? AND is_active = 1";
// The conditions on the sales stand in the ON clause, not in WHERE, so that a member without a
// matching sale keeps a row with purchases of 0. In WHERE they would drop that member. The case
// does occur: with 20,000 members, seed() gives no sale to those whose id ends in 1, 2 or 3. The
// store is bound twice, first for the sales and last for the members, with the two dates between.
const char* const kMembers =
    "SELECT bn.id, bn.box_number, bn.first_name_ar, bn.last_name_ar, "
    "bn.initial_contribution, COALESCE(SUM(st.total_amount), 0) AS annual_purchases "
    "FROM box_numbers bn LEFT JOIN sales_transactions st ON st.box_number_id = bn.id "
    "AND st.supermarket_id = ? AND st.status = 'completed' "
    "AND st.transaction_date >= ? AND st.transaction_date < ? "
    "WHERE bn.supermarket_id = ? AND bn.is_active = 1 GROUP BY bn.id";
const char* const kNetProfit = "SELECT net_profit FROM distributions WHERE id = ?";
// The status test in WHERE lets a draft be approved once; run again on the same id, the update
// changes no row. The values are bound by position, so the list in main() has to follow the order
// of these placeholders.
const char* const kApprove =
    "UPDATE distributions SET statutory_reserve_amount = ?, reserve_ceiling_met = ?, "
    "share_interest_amount = ?, social_fund_amount = ?, board_bonus_amount = ?, "
    "dividend_pool_amount = ?, available_surplus = ?, total_capital = ?, total_purchases = ?, "
    "solvency_check_passed = 1, solvency_check_notes = 'All checks passed', "
    "status = 'approved', approved_by = ?, approved_at = datetime('now'), "
    "updated_at = datetime('now') WHERE id = ? AND status = 'draft'";
// Runs once for each member line of an approval, which makes it, with kInsertSync, the most
// repeated statement of the direct side.
const char* const kInsertLine =
    "INSERT INTO distribution_lines (id, distribution_id, box_number_id, annual_purchases, "
    "purchase_dividend, share_interest, total_amount, payment_status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')";
// Adds to the stored balance in place. kReserve reads that balance in the next calculation, so a
// later approval in the same run can start from a higher reserve than an earlier one.
const char* const kAddReserve =
    "UPDATE supermarket_settings SET statutory_reserve_balance_kwd = "
    "statutory_reserve_balance_kwd + ?, updated_at = datetime('now') WHERE supermarket_id = ?";
// An approval queues one row for each distribution line and one more for the distribution itself.
const char* const kInsertSync =
    "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
    "source_location_id, source_server_type) VALUES (?, ?, ?, ?, ?, ?, ?)";

// The direct income statement starts with this lookup; its sums are then bound to fixed dates for
// 2025.
const char* const kYearOfStore =
    "SELECT start_date, end_date FROM fiscal_years WHERE id = ? AND supermarket_id = ?";
// Each query takes the same three parameters in the same order: the store, the first day, and the
// exclusive upper bound. That lets one loop run any stretch of the array. Position matters twice:
// kIncomeSums splits the array into the two statements, and main() explains the plans of entries 0
// and 6 by index.
const char* const kStatementSums[] = {
    // income
    "SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
    "WHERE supermarket_id = ? AND status = 'completed' AND transaction_date >= ? "
    "AND transaction_date < ?",
    "SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns WHERE supermarket_id = ? "
    "AND return_date >= ? AND return_date < ?",
    "SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM purchase_orders "
    "WHERE supermarket_id = ? AND status = 'received' AND received_at >= ? AND received_at < ?",
    "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM expenses WHERE supermarket_id = ? "
    "AND status = 'approved' AND expense_date >= ? AND expense_date < ?",
    "SELECT ec.name_en, CAST(SUM(e.amount) AS TEXT) FROM expenses e "
    "JOIN expense_categories ec ON ec.id = e.category_id "
    "WHERE e.supermarket_id = ? AND e.status = 'approved' "
    "AND e.expense_date >= ? AND e.expense_date < ? "
    "GROUP BY ec.id, ec.name_en ORDER BY SUM(e.amount) DESC",
    // cash flow
    "SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
    "WHERE supermarket_id = ? AND status = 'completed' AND payment_method = 'cash' "
    "AND transaction_date >= ? AND transaction_date < ?",
    "SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
    "WHERE supermarket_id = ? AND status = 'completed' AND payment_method != 'cash' "
    "AND transaction_date >= ? AND transaction_date < ?",
    "SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns WHERE supermarket_id = ? "
    "AND resolution = 'cash_refund' AND return_date >= ? AND return_date < ?",
    "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM expenses WHERE supermarket_id = ? "
    "AND status = 'approved' AND payment_method = 'cash' AND expense_date >= ? "
    "AND expense_date < ?",
    "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM vendor_payments WHERE supermarket_id = ? "
    "AND payment_date >= ? AND payment_date < ?",
};
// Entries 0 to 4 belong to the income statement and 5 to 9 to the cash flow. Raise this when an
// income query is added, or the last one is timed as cash flow. Entry 4 differs from the others in
// returning a row per expense category, 12 with the seeded data.
const std::size_t kIncomeSums = 5;
// Finds a row once main() has made the year current through the API.
const char* const kCurrentYear =
    "SELECT id FROM fiscal_years WHERE supermarket_id = ? AND is_current = 1";
const char* const kBalances =
    "SELECT balance_type, CAST(opening_balance AS TEXT) FROM financial_balances "
    "WHERE supermarket_id = ? AND fiscal_year_id = ?";
// The left join keeps stock that has no price in this store and values it at 0. With the seeded
// data, the item of rowid 41 has 41 units at 1.250 and adds 51.25 to the sum.
const char* const kInventoryValue =
    "SELECT CAST(COALESCE(SUM(inv.quantity_on_hand * COALESCE(si.selling_price, 0)), 0) AS TEXT) "
    "FROM inventory inv LEFT JOIN supermarket_items si "
    "ON si.item_id = inv.item_id AND si.supermarket_id = inv.supermarket_id "
    "WHERE inv.supermarket_id = ?";
// No date range: this is what is owed at the moment of the query. Of the 2,000 seeded orders each
// fifth is a draft, which leaves 1,600 to sum.
const char* const kPayables =
    "SELECT CAST(COALESCE(SUM(balance_due), 0) AS TEXT) FROM purchase_orders "
    "WHERE supermarket_id = ? AND status = 'received'";
// Sums the recorded contributions, inactive members' included, whereas kCapital sums the initial
// contributions of active members. The two totals therefore differ on the seeded data.
const char* const kTotalCapital =
    "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM capital_contributions "
    "WHERE supermarket_id = ?";

// A direct connection to the same database file, with the server's page cache.
// A year of sales in time order, 70 % of them by members; members, stock, returns, orders,
// payments, expenses and the reserve settings. One transaction of SQL.
void seed(store::testing::TestServer& server, int sales, int members) {
  // The counts become text because they are spliced into the SQL; tx->run() is given no parameters
  // here.
  const std::string salesN = std::to_string(sales);
  const std::string membersN = std::to_string(members);
  // Seconds between sales so that they span 2025.
  const std::string step = std::to_string(31536000.0 / sales);
  // Each recursive query counts i from 0 and derives the columns from it, so two runs with the
  // same counts hold the same data. Sale 13 of a million goes to member 13 * 7919 % 20000 = 2947,
  // costs 0.5 + 481 / 1000 = 0.981, is paid in cash and is completed. With a step of 31.536 s,
  // sale 1000 falls at 08:45:36 on 1 January. Items must come before supermarket_items and
  // inventory, which select from them. Return i names sale i * 97, at most 969,903, which exists
  // in the default million.
  const std::vector<std::string> statements = {
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + membersN +
          " - 1) INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, "
          "last_name_ar, initial_contribution, is_active) SELECT printf('m%06d', i), 'sm-test', "
          "i + 1, 'اسم' || i, 'عائلة' || i, printf('%d.000', 100 + i % 900), "
          "CASE WHEN i % 100 = 0 THEN 0 ELSE 1 END FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + salesN +
          " - 1) INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
          "receipt_number, box_number_id, transaction_date, subtotal, total_amount, "
          "payment_method, status) SELECT printf('s%07d', i), 'sm-test', 'loc-main', "
          "'cashier-' || (i % 12), printf('R%07d', i), "
          "CASE WHEN i % 10 < 7 THEN printf('m%06d', (i * 7919) % " + membersN + ") END, "
          "datetime(1735689600 + CAST(i * " + step + " AS INTEGER), 'unixepoch'), "
          "printf('%.3f', 0.5 + (i * 37 % 20000) / 1000.0), "
          "printf('%.3f', 0.5 + (i * 37 % 20000) / 1000.0), "
          "CASE WHEN i % 3 = 0 THEN 'card' ELSE 'cash' END, "
          "CASE WHEN i % 50 = 0 THEN 'voided' ELSE 'completed' END FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
      "INSERT INTO returns (id, supermarket_id, location_id, transaction_id, item_id, quantity, "
      "resolution, refund_amount, return_date) SELECT printf('r%06d', i), 'sm-test', "
      "'loc-main', printf('s%07d', i * 97), 'item', 1, "
      "CASE WHEN i % 4 = 0 THEN 'exchange' ELSE 'cash_refund' END, "
      "printf('%.3f', 1 + i % 9), datetime(1735689600 + i * 3153, 'unixepoch') FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
      "INSERT INTO items (id, internal_code, name_en, name_ar) SELECT printf('i%05d', i), "
      "printf('ITM-%05d', i), 'Item ' || i, 'صنف ' || i FROM n",
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price) "
      "SELECT 'si' || id, 'sm-test', id, printf('%d.250', rowid % 40) FROM items",
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) "
      "SELECT 'inv' || id, 'sm-test', 'loc-main', id, rowid % 120 FROM items",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
      "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
      "order_date, status, total_amount, balance_due, received_at) SELECT printf('po%05d', i), "
      "'sm-test', 'loc-main', 'v' || (i % 30), printf('PO-%05d', i), "
      "date(1735689600 + i * 15768, 'unixepoch'), "
      "CASE WHEN i % 5 = 0 THEN 'draft' ELSE 'received' END, 100 + i % 700, i % 300, "
      "CASE WHEN i % 5 = 0 THEN NULL ELSE datetime(1735689600 + i * 15768, 'unixepoch') END "
      "FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
      "INSERT INTO vendor_payments (id, supermarket_id, vendor_id, amount, payment_method, "
      "payment_date) SELECT printf('vp%04d', i), 'sm-test', 'v' || (i % 30), "
      "printf('%d.500', 50 + i), 'bank', date(1735689600 + i * 63072, 'unixepoch') FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11) "
      "INSERT INTO expense_categories (id, name_en, name_ar) SELECT 'cat' || i, "
      "'Category ' || i, 'فئة ' || i FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
      "INSERT INTO expenses (id, supermarket_id, category_id, amount, expense_date, "
      "payment_method, status, submitted_by, fiscal_year_id) SELECT printf('e%05d', i), "
      "'sm-test', 'cat' || (i % 12), printf('%d.250', 5 + i % 400), "
      "date(1735689600 + i * 15768, 'unixepoch'), CASE WHEN i % 2 = 0 THEN 'cash' ELSE 'bank' END, "
      "CASE WHEN i % 10 = 0 THEN 'rejected' ELSE 'approved' END, 'bench', 'fy' FROM n",
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + membersN +
          " - 1) INSERT INTO capital_contributions (id, supermarket_id, amount) "
          "SELECT printf('cc%06d', i), 'sm-test', 100 + i % 900 FROM n",
      "INSERT INTO supermarket_settings (supermarket_id, statutory_reserve_ceiling_kwd, "
      "statutory_reserve_balance_kwd) VALUES ('sm-test', 0, 0)",
  };
  // A single commit covers the whole seed, so main() opens its direct connection on a complete
  // data set.
  auto tx = server.db().begin();
  if (!tx) die("begin: " + tx.error().message);
  for (const std::string& sql : statements) {
    // The SQL is printed with the error because the statements look much alike and the message
    // alone may not tell which one failed.
    if (auto done = tx->run(sql); !done) die("seed: " + done.error().message + "\n" + sql);
  }
  // No ANALYZE: the server never runs it, so the plans are those of a store without statistics.
  if (!tx->commit()) die("seed commit");
}

}  // namespace

// The order of the steps matters: the seed comes first, then the fiscal year through the API,
// because the balances and the drafts need its id. The statements on the year's figures are timed
// after the approvals, on a database that already holds the approved distributions.
int main(int argc, char** argv) {
  // The arguments are positional, so giving the samples means giving the sales and members too.
  const int sales = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int members = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 10;
  // Declared before the client and the direct connection, so it is destroyed after them and
  // outlives both.
  store::testing::TestServer server;
  auto seedStart = Clock::now();
  seed(server, sales, members);
  std::printf("seeded %d sales and %d members in %.0f ms\n", sales, members, bench::millisSince(seedStart));

  std::string token = server.tokenFor("bench-manager", "supermarket_manager");
  httplib::Client client("127.0.0.1", server.port());
  // Samples reuse one connection, which keeps the cost of connecting out of the server's figures.
  client.set_keep_alive(true);
  // A reply that takes longer than these 300 seconds counts as no reply, and send() then ends the
  // bench.
  client.set_read_timeout(300, 0);
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // Returns the body unparsed, so a timed GET covers the request and the transfer but no JSON
  // parsing on the client's side.
  auto send = [&](const std::string& method, const std::string& path, const json& body) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = auth;
    if (method != "GET") {
      request.body = body.dump();
      request.set_header("Content-Type", "application/json");
    }
    auto reply = client.send(request);
    // Stops at the first failure. A refused request is often answered quickly and would otherwise
    // pass for a fast sample.
    if (!reply || reply->status >= 300) {
      die(method + " " + path + ": " + (reply ? reply->body : std::string("no reply")));
    }
    return reply->body;
  };
  auto get = [&](const std::string& path) { return send("GET", path, json()); };

  // Created through the API instead of in seed(), so the id is known only now. The balances, the
  // drafts and the income request all use it.
  const std::string year = json::parse(send("POST", "/api/v1/fiscal-years", {{"year", 2025}}))["id"];
  // The balance sheet request names no year, and its direct counterpart looks for the one with
  // is_current = 1.
  send("PATCH", "/api/v1/fiscal-years/" + year + "/set-current", json::object());
  // Not part of seed() because the rows need the id of the year just created.
  if (!server.db().exec("INSERT INTO financial_balances (id, supermarket_id, fiscal_year_id, "
                        "balance_type, opening_balance) VALUES ('fb1', 'sm-test', ?, 'cash', "
                        "1500.25), ('fb2', 'sm-test', ?, 'bank', 92000)",
                        {year, year})) {
    die("balances");
  }
  // The same body serves each draft, so preview and approvals work from the same profit and
  // percentages.
  const json draftBody = {{"fiscal_year_id", year},      {"year", 2025},
                          {"net_profit", "5000000"},     {"share_interest_percent", "5"},
                          {"social_fund_percent", "20"}, {"board_bonus_percent", "5"},
                          {"dividend_pool_percent", "10"}};
  // Each call creates another distribution for the same year. An approval uses its draft up, so
  // the loop below needs a new one for each side of each round.
  auto newDraft = [&] {
    return json::parse(send("POST", "/api/v1/distributions", draftBody))["id"].get<std::string>();
  };

  // A second connection beside the server's own, opened once the seed is committed.
  Direct direct((server.directory() / "store.db").string());
  std::printf("\nquery plans:\n");
  // Printed before the timings so that a slow figure can be read against its plan, for instance a
  // full scan where an index was expected.
  direct.explain("members with their year's purchases", kMembers);
  direct.explain("gross sales", kStatementSums[0]);
  direct.explain("card sales", kStatementSums[6]);
  direct.explain("inventory value", kInventoryValue);

  // The calculation's reads, as the handler makes them; returns the member lines.
  const std::string yearEnd = "2026-01-01";
  // The reads depend on each other: the inputs give the fiscal year, the year gives the first day,
  // and that day bounds the purchases. The direct side then makes the surplus calculation as well,
  // so its time is more than that of the SQL alone.
  auto directCalculation = [&](const std::string& id) {
    store::DistributionInputs in;
    std::string fiscalYear;
    direct.run(kDistributionInputs, {id, kStore}, [&](sqlite3_stmt* row) {
      in.netProfit = sqlite3_column_double(row, 0);
      fiscalYear = text(row, 1);
      in.shareInterestPercent = sqlite3_column_double(row, 2);
      in.socialFundPercent = sqlite3_column_double(row, 3);
      in.boardBonusPercent = sqlite3_column_double(row, 4);
      in.dividendPoolPercent = sqlite3_column_double(row, 5);
    });
    std::string start, end;
    direct.run(kYearDates, {fiscalYear}, [&](sqlite3_stmt* row) {
      start = text(row, 0);
      end = text(row, 1);
    });
    direct.run(kReserve, {kStore}, [&](sqlite3_stmt* row) {
      in.reserveCeiling = sqlite3_column_double(row, 0);
      in.reserveBalance = sqlite3_column_double(row, 1);
    });
    direct.run(kCapital, {kStore},
               [&](sqlite3_stmt* row) { in.totalCapital = sqlite3_column_double(row, 0); });
    std::vector<store::memberLine> lines;
    // The member count is an upper bound, since inactive members return no row: 20,000 places for
    // 19,800 lines. The vector never grows while rows are read.
    lines.reserve(members);
    // The upper bound is 1 January 2026, exclusive. Dates compare as text here, so a sale at
    // 2025-12-31 23:59:28 sorts before 2026-01-01 and is counted.
    direct.run(kMembers, {kStore, start, yearEnd, kStore}, [&](sqlite3_stmt* row) {
      store::memberLine line;
      line.BoxNumberID = text(row, 0);
      line.BoxNumber = sqlite3_column_int64(row, 1);
      line.FirstNameAr = text(row, 2);
      line.LastNameAr = text(row, 3);
      line.InitialContribution = sqlite3_column_double(row, 4);
      line.AnnualPurchases = sqlite3_column_double(row, 5);
      lines.push_back(std::move(line));
    });
    return store::distributeSurplus(in, std::move(lines));
  };

  std::vector<Row> table;
  {
    // One draft serves the preview samples of both sides, so they calculate the same distribution.
    const std::string previewed = newDraft();
    json preview = json::parse(get("/api/v1/distributions/" + previewed + "/preview"));
    // Taken from an untimed request, to show that the data give a plausible distribution before
    // anything is measured.
    std::printf("\npreview: %lld member lines, total to distribute %.3f, solvent %s\n",
                preview["member_count"].get<long long>(),
                preview["summary"]["total_to_distribute"].get<double>(),
                preview["summary"]["solvent"].get<bool>() ? "yes" : "no");
    table.push_back(
        {"GET /distributions/:id/preview",
         measure(samples, [&] { get("/api/v1/distributions/" + previewed + "/preview"); }),
         measure(samples, [&] {
           // The row is not used; the read is here because it belongs to the work being compared.
           direct.run(kDistributionStatus, {previewed, kStore});
           auto result = directCalculation(previewed);
           direct.run(kNetProfit, {previewed});
           // An empty result would mean that the floor was measured on a calculation without
           // members.
           if (result.Members.empty()) die("no members");
         })});
  }

  // Approvals: a fresh draft each time (not timed), alternating server and direct.
  std::vector<double> approveServer, approveDirect;
  // Runs one round more than asked, and round 0 is the warm-up: 10 samples take 11 rounds and 22
  // drafts. Each approval adds rows to the tables, and taking turns spreads that growth over both
  // sides instead of burdening the one measured last.
  for (int i = 0; i <= samples; ++i) {
    const std::string viaServer = newDraft();
    auto start = Clock::now();
    // The parsing of the reply falls inside the timed span, unlike in the GET measurements.
    json approved = json::parse(send("PUT", "/api/v1/distributions/" + viaServer + "/approve",
                                     json::object()));
    double ms = bench::millisSince(start);
    if (approved["lines_generated"].get<int>() == 0) die("no lines");
    if (i > 0) approveServer.push_back(ms);

    // Needs its own draft: the previous one is no longer a draft, and kApprove would change
    // nothing on it.
    const std::string viaDirect = newDraft();
    start = Clock::now();
    // Takes the write lock before the first read. A plain BEGIN would take it at the first write,
    // where SQLite can refuse the upgrade if another connection has written in the meantime.
    direct.exec("BEGIN IMMEDIATE");
    direct.run(kDistributionStatus, {viaDirect, kStore});
    auto result = directCalculation(viaDirect);
    direct.run(kNetProfit, {viaDirect});
    // The values stand in the order of the placeholders in kApprove. The ceiling flag is wrapped
    // so that it is bound as an integer.
    direct.run(kApprove, {result.ReserveDeduction, std::int64_t{result.ReserveCeilingMet},
                          result.TotalShareInterest, result.SocialFundDeduction,
                          result.BoardRemuneration, result.TotalPurchaseDividends,
                          result.AvailableSurplus, result.TotalCapital,
                          result.TotalPurchaseDividends, "bench", viaDirect});
    // The ids are kept because the sync rows further down must name the same records. Entry n
    // belongs to result.Members[n], so neither list may be reordered between the two loops.
    std::vector<std::string> lineIds;
    lineIds.reserve(result.Members.size());
    for (const store::memberLine& line : result.Members) {
      lineIds.push_back(store::NewUUID());
      direct.run(kInsertLine, {lineIds.back(), viaDirect, line.BoxNumberID, line.AnnualPurchases,
                               line.PurchaseDividend, line.ShareInterest, line.TotalAmount});
    }
    direct.run(kAddReserve, {result.ReserveDeduction, kStore});
    // Building the JSON text for each line is part of the timed work, as are the inserts.
    for (std::size_t n = 0; n < lineIds.size(); ++n) {
      std::string payload = json{{"box_number_id", result.Members[n].BoxNumberID},
                                 {"distribution_id", viaDirect},
                                 {"id", lineIds[n]}}
                                .dump();
      direct.run(kInsertSync, {"distribution_lines", lineIds[n], "INSERT", payload, kStore,
                               "loc-main", "branch"});
    }
    direct.run(kInsertSync, {"distributions", viaDirect, "UPDATE",
                             json{{"id", viaDirect}, {"status", "approved"}}.dump(), kStore,
                             "loc-main", "branch"});
    // Inside the timed span, so the cost of making the transaction durable counts for the direct
    // side.
    direct.exec("COMMIT");
    ms = bench::millisSince(start);
    if (i > 0) approveDirect.push_back(ms);
  }
  // Uses percentiles() on times collected by hand, because measure() would have to time the
  // creation of the drafts too.
  table.push_back({"PUT /distributions/:id/approve", percentiles(approveServer),
                   percentiles(approveDirect)});

  const std::string from = "2025-01-01";
  table.push_back(
      {"GET /financials/income?fiscal_year_id",
       measure(samples, [&] { get("/api/v1/financials/income?fiscal_year_id=" + year); }),
       measure(samples, [&] {
         // Runs the lookup and then the five income queries, each over the same year.
         direct.run(kYearOfStore, {year, kStore});
         for (std::size_t i = 0; i < kIncomeSums; ++i) {
           direct.run(kStatementSums[i], {kStore, from, yearEnd});
         }
       })});
  // The request names 31 December as its last day while the direct side binds 1 January as an
  // exclusive bound; both mean the whole of 2025.
  table.push_back(
      {"GET /financials/cashflow (a year)",
       measure(samples,
               [&] {
                 get("/api/v1/financials/cashflow?date_from=2025-01-01&date_to=2025-12-31");
               }),
       measure(samples, [&] {
         // Starts where the income queries end and runs to the end of the array, so a query
         // appended there joins the cash flow without another change.
         for (std::size_t i = kIncomeSums; i < std::size(kStatementSums); ++i) {
           direct.run(kStatementSums[i], {kStore, from, yearEnd});
         }
       })});
  table.push_back({"GET /financials/balance-sheet",
                   measure(samples, [&] { get("/api/v1/financials/balance-sheet"); }),
                   measure(samples, [&] {
                     // The id is already known and the row is dropped; the lookup is run for its
                     // cost. Unlike the sums above, the three totals that follow have no date
                     // range.
                     direct.run(kCurrentYear, {kStore});
                     direct.run(kBalances, {kStore, year});
                     direct.run(kInventoryValue, {kStore});
                     direct.run(kPayables, {kStore});
                     direct.run(kTotalCapital, {kStore});
                   })});

  // An untimed request whose figures can be checked by eye against the seeded data.
  std::printf("\nincome: %s\n", get("/api/v1/financials/income?fiscal_year_id=" + year).c_str());
  bench::printComparisons(table);
  std::printf("\n%d samples each after one warm-up; p99 of so few samples is their slowest.\n",
              samples);
  return 0;
}
