// The back-office reports on a year of trading: one million sales with three million lines,
// their returns, sessions, purchase orders, audit log and notifications, generated in SQL in one
// transaction. Each report is called through the real server over loopback and, in the same
// run, its statements are run on SQLite directly (prepared, every column read), alternating
// run after run, so that the server's own cost shows as a ratio; the report's handler is also
// called in process, without HTTP, so that the exchange's share of the ratio shows. Then a
// till's sales and barcode look-ups are measured alone and while the heaviest report runs in a
// loop.
//
//   reports_bench [--sales N] [--items N] [--runs N] [--rounds N] [--seconds S] [--tills N]
//                 [--pace-ms MS]
//                 [--phases reports,loaded] [--only NAME] [--db PATH]
//
// --rounds: how many times the loaded phase alternates the tills alone and beside the report loop.
// --only: the reports whose name holds NAME, or only the one named NAME exactly when there is one.
//
// --db keeps the generated year in PATH and reuses it when it is already there (the migrations
// still run, so a new index is built on the kept year), since writing the year takes minutes.
//
// Report calls come from loopback addresses of their own (five calls per address, on one
// connection while the calls follow each other within a second), so the reports' rate limit
// never refuses one; tills change address every 20 calls likewise.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app.h"
#include "auth/jwt.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "handlers/report_queries.h"
#include "support/bench_support.h"
#include "support/served_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using store::json;

struct Options {
  int sales = 1000000;
  int items = 10000;
  int runs = 20;
  int rounds = 2;
  double seconds = 10;
  int tills = 2;
  int paceMs = 50;
  std::string phases = "reports,loaded";
  std::string only;
  std::string db;
  // Commas around both strings make only whole names match: "loaded" is found in
  // ",reports,loaded,", but "load" is not. The list must have no spaces after its commas.
  bool wants(const std::string& phase) const {
    return ("," + phases + ",").find("," + phase + ",") != std::string::npos;
  }
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> latencies;  // ms
  // The report phase keeps a failed call out of latencies and only counts it here, whereas tills()
  // records its time as well as counting it.
  long errors = 0;
  double percentile(double q) const { return bench::percentile(latencies, q); }
};

const char* const kStore = bench::kBenchStore;
const char* const kLocation = bench::kBenchLocation;
// The seed's fiscal year has the same two dates, and the inventory reconciliation relies on that:
// its request carries no dates, while its direct statement is given these.
const char* const kYearFrom = "2025-01-01";
const char* const kYearTo = "2025-12-31";

// The statements of each report, as the handlers run them.
struct Statement {
  std::string sql;
  std::vector<bench::Direct::Param> params;
};

// A request and the statements its handler runs for it. The ratio means something only while both
// do the same work, so a change to a handler's SQL or parameters has to be repeated here.
struct Report {
  std::string name;
  std::string path;
  std::vector<Statement> statements;
};

// The three statements take the same four parameters in the same order: store, first day, last
// day, location. One list therefore serves them all.
std::vector<Statement> salesStatements(const std::string& from, const std::string& to) {
  std::vector<bench::Direct::Param> params{kStore, from, to, kLocation};
  using namespace store::reports;
  return {{kSalesSummarySql, params}, {kPaymentBreakdownSql, params}, {kRefundsSql, params}};
}

std::vector<Report> reports() {
  using namespace store::reports;
  std::vector<Report> all;
  // Both bounds are in the query string, so the handler works on the same period as the parameters
  // given to the direct statements.
  const std::string year = std::string("date_from=") + kYearFrom + "&date_to=" + kYearTo;
  all.push_back({"sales, a year", "/api/v1/reports/sales?" + year,
                 salesStatements(kYearFrom, kYearTo)});
  all.push_back({"sales, one day", "/api/v1/reports/sales?date_from=2025-06-15&date_to=2025-06-15",
                 salesStatements("2025-06-15", "2025-06-15")});
  all.push_back(
      {"inventory",
       "/api/v1/reports/inventory",
       {{kStockRowsSql, {kStore, kLocation}}, {kStockValueSql, {kStore, kLocation}}}});
  all.push_back(
      {"cashier performance, a year",
       "/api/v1/reports/cashier-performance?" + year,
       {{kCashierPerformanceSql, {kStore, kYearFrom, kYearTo}}}});
  all.push_back(
      {"cash reconciliation, a year",
       "/api/v1/reports/reconciliation?" + year,
       {{kCashSessionsSql, {kStore, kYearFrom, kYearTo}}}});
  // The handler has to look up the current fiscal year first, so that query is part of the direct
  // work too. Its result is not passed on: the dates and 'fy-2025' are written out, and must match
  // the row that seed() inserts.
  all.push_back(
      {"inventory reconciliation, a year",
       "/api/v1/reports/inventory-reconciliation",
       {{kCurrentFiscalYearSql, {kStore}},
        {kInventoryReconciliationSql, {kStore, kLocation, kYearFrom, kYearTo, "fy-2025"}}}});
  all.push_back(
      {"defective returns by vendor, a year",
       "/api/v1/reports/defective-by-vendor?" + year,
       {{kDefectiveByVendorSql, {kStore, kYearFrom, kYearTo}}}});
  all.push_back(
      {"defective returns by employee, a year",
       "/api/v1/reports/defective-by-employee?" + year,
       {{kDefectiveByEmployeeSql, {kStore, kYearFrom, kYearTo}}}});
  all.push_back(
      {"audit log, first page of 50",
       "/api/v1/audit-log",
       {{"SELECT a.*, u.username, u.full_name_en, u.full_name_ar FROM audit_log a "
         "LEFT JOIN users u ON u.id = a.user_id WHERE a.supermarket_id = ? "
         "ORDER BY a.created_at DESC LIMIT ? OFFSET ?",
         {kStore, 50L, 0L}},
        {"SELECT COUNT(*) FROM audit_log a WHERE a.supermarket_id = ?", {kStore}}}});
  // Page 3 at 50 a page means an offset of 100. A quarter of the seeded audit rows are updates,
  // 50,000 of 200,000.
  all.push_back(
      {"audit log, one action, page 3",
       "/api/v1/audit-log?action=UPDATE&page=3",
       {{"SELECT a.*, u.username, u.full_name_en, u.full_name_ar FROM audit_log a "
         "LEFT JOIN users u ON u.id = a.user_id WHERE a.supermarket_id = ? AND a.action = ? "
         "ORDER BY a.created_at DESC LIMIT ? OFFSET ?",
         {kStore, "UPDATE", 50L, 100L}},
        {"SELECT COUNT(*) FROM audit_log a WHERE a.supermarket_id = ? AND a.action = ?",
         {kStore, "UPDATE"}}}});
  // The UPDATE changes the 2,000 seeded rows only on its first run, which is the unmeasured
  // warm-up. From then on it finds nothing unread, and the samples show the cost of looking.
  all.push_back(
      {"notifications, first page of 50",
       "/api/v1/notifications",
       {{"SELECT * FROM notifications WHERE supermarket_id = ? AND user_id = ? "
         "ORDER BY created_at DESC LIMIT ? OFFSET ?",
         {kStore, "bench-manager", 50L, 0L}},
        {"SELECT COUNT(*) FROM notifications WHERE supermarket_id = ? AND user_id = ?",
         {kStore, "bench-manager"}},
        // Listing them marks them read.
        {"UPDATE notifications SET is_read = 1 "
         "WHERE supermarket_id = ? AND user_id = ? AND is_read = 0",
         {kStore, "bench-manager"}}}});
  return all;
}

// ---------------------------------------------------------------------------------------------

void seed(store::db::Database& database, const Options& options) {
  // The whole year goes into one transaction, and each step builds on rows of earlier ones: items
  // before whatever refers to them, sales before their lines, orders before theirs.
  auto tx = database.begin();
  if (!tx) throw std::runtime_error("seed: begin");
  // Runs one seeding statement and prints its row count and time. A failure is thrown with the
  // step's name, and main turns it into exit status 1.
  auto run = [&](const char* what, const std::string& sql, const store::db::Params& params = {}) {
    auto started = Clock::now();
    auto done = tx->exec(sql, params);
    if (!done) throw std::runtime_error(std::string(what) + ": " + done.error().message);
    std::printf("  %-34s %9lld rows  %7.1f s\n", what, static_cast<long long>(done->changes),
                millis(Clock::now() - started) / 1000);
  };
  const std::int64_t sales = options.sales;
  const std::int64_t items = options.items;
  const std::int64_t yearStart = 1735689600;  // 2025-01-01 00:00:00 UTC
  // Sales and returns are placed at yearStart + k * yearSeconds / count. Multiplying before the
  // integer division keeps them evenly spread. Of a million sales, number 500,000 falls 15,768,000
  // s into the year, at noon on 2 July.
  const std::int64_t yearSeconds = 365LL * 86400;
  // One return for fifty sales, but at least one, since the count is also a divisor in the SQL
  // that spreads the returns over the year.
  const std::int64_t returns = std::max<std::int64_t>(sales / 50, 1);

  run("location",
      "INSERT INTO locations (id, supermarket_id, location_code, name_en) "
      "VALUES (?, ?, 'BN01', 'Bench')",
      {kLocation, kStore});
  // Later steps pick items by rowid from 1 to the item count, so the rows have to be inserted in
  // this order into an empty table. The ids are random and could not be computed again.
  run("items",
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
      "INSERT INTO items (id, internal_code, name_en, name_ar, category) "
      "SELECT lower(hex(randomblob(16))), printf('IC%06d', k), printf('Item number %d', k), "
      "printf('صنف رقم %d', k), 'grocery' FROM n",
      {items});
  // Prices run from 0.250 to 20.150: rowid 1 costs 0.350 and rowid 199 costs 20.150. Three items
  // cost at most 60.450, which the 100.000 in cash of the loaded phase's sales covers.
  run("store prices",
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price, "
      "low_stock_threshold) SELECT lower(hex(randomblob(16))), ?, id, 'piece', "
      "printf('%.3f', (rowid % 200) / 10.0 + 0.25), 10 FROM items",
      {kStore});
  // The code follows from the rowid, so the look-ups can compute one instead of reading it: rowid
  // 42 has 6291000000042. The scan request in main builds the same text and must change with this.
  run("barcodes",
      "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, sku_type) "
      "SELECT lower(hex(randomblob(16))), ?, id, '629' || (1000000000 + rowid), 1, 'unit' "
      "FROM items",
      {kStore});
  // A thousand million on hand keeps the sales of the loaded phase from running an item out of
  // stock, however often the random choice falls on it.
  run("stock",
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
      "quantity_sold, quantity_purchased, quantity_external_bonus) "
      "SELECT lower(hex(randomblob(16))), ?, ?, id, 1000000000, 300, 400, rowid % 7 FROM items",
      {kStore, kLocation});
  // The id is fixed because the opening stock below and the direct inventory reconciliation both
  // name it.
  run("fiscal year",
      "INSERT INTO fiscal_years (id, supermarket_id, year, start_date, end_date, is_current) "
      "VALUES ('fy-2025', ?, 2025, '2025-01-01', '2025-12-31', 1)",
      {kStore});
  run("opening stock",
      "INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, fiscal_year_id, "
      "quantity) SELECT lower(hex(randomblob(16))), ?, ?, id, 'fy-2025', 500 FROM items",
      {kStore, kLocation});
  // Rows 1 to 20 are cashiers, 21 to 25 supervisors and 26 the manager; row 23, for example, is
  // 'supervisor-3'. Sales, returns, sessions and the audit log build these ids again with the same
  // printf patterns. The password hash is a dummy, as main creates the tokens itself.
  run("staff",
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 26) "
      "INSERT INTO users (id, supermarket_id, username, password_hash, full_name_en, "
      "full_name_ar, role, is_active) "
      "SELECT CASE WHEN k <= 20 THEN printf('cashier-%02d', k) WHEN k <= 25 "
      "THEN printf('supervisor-%d', k - 20) ELSE 'bench-manager' END, ?, printf('user%02d', k), "
      "'x', printf('Staff member %d', k), printf('موظف %d', k), "
      "CASE WHEN k <= 20 THEN 'cashier' WHEN k <= 25 THEN 'supervisor' "
      "ELSE 'supermarket_manager' END, 1 FROM n",
      {kStore});
  // Sales spread evenly over the year; one in fifty voided.
  run("sales",
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < ? - 1), "
      "timed AS (SELECT k, strftime('%Y-%m-%d %H:%M:%S', ? + k * ? / ?, 'unixepoch') AS at, "
      "printf('%.3f', (k % 997) / 10.0 + 1) AS total FROM n) "
      "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
      "receipt_number, transaction_date, subtotal, total_amount, payment_method, status, "
      "created_at) "
      "SELECT lower(hex(randomblob(16))), ?, ?, printf('cashier-%02d', k % 20 + 1), "
      "printf('BN01-%07d', k), at || ' +0000 UTC', total, total, "
      "CASE WHEN k % 10 < 6 THEN 'cash' WHEN k % 10 < 9 THEN 'card' ELSE 'member_credit' END, "
      "CASE WHEN k % 50 = 7 THEN 'voided' ELSE 'completed' END, at FROM timed",
      {sales, yearStart, yearSeconds, sales, kStore, kLocation});
  // Three lines a sale, written in the order of the sales' ids so that the clustered lines
  // tree is filled from left to right.
  run("sale lines",
      "INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, item_id, sku, "
      "name_ar, name_en, quantity, unit_price, line_total) "
      "SELECT lower(hex(randomblob(16))), s.id, s.supermarket_id, i.id, '', i.name_ar, "
      "i.name_en, 1 + (s.rowid + j.k) % 3, '1.000', '1.000' "
      "FROM sales_transactions s "
      "CROSS JOIN (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) j "
      "JOIN items i ON i.rowid = 1 + (s.rowid * 7 + j.k * 1009) % ? "
      "ORDER BY s.id",
      {items});
  // The columns are derived from k. With 10,000 items, return 12 is one unit of item 373,
  // defective, with a refund of 13.000, handled by 'supervisor-3'. Since 10 is a multiple of 5,
  // the defective returns, those with k % 10 below 3, all belong to the first three supervisors.
  run("returns",
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < ? - 1) "
      "INSERT INTO returns (id, supermarket_id, location_id, item_id, quantity, is_defective, "
      "resolution, refund_amount, processed_by, return_date) "
      "SELECT lower(hex(randomblob(16))), ?, ?, "
      "(SELECT id FROM items WHERE rowid = 1 + (k * 31) % ?), 1 + k % 3, "
      "CASE WHEN k % 10 < 3 THEN 1 ELSE 0 END, 'cash_refund', printf('%.3f', 1 + k % 20), "
      "printf('supervisor-%d', k % 5 + 1), "
      "strftime('%Y-%m-%d %H:%M:%S', ? + k * ? / ?, 'unixepoch') || ' +0000 UTC' FROM n",
      {returns, kStore, kLocation, items, yearStart, yearSeconds, returns});
  run("vendors",
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 50) "
      "INSERT INTO vendors (id, name, name_ar) "
      "SELECT printf('vendor-%02d', k), printf('Vendor %d', k), printf('مورد %d', k) FROM n");
  // 2,400 orders 13,140 s apart fill the year exactly. Every fifth is still on order and the
  // others arrive a day after they were placed. As the 50 vendors repeat in step with that,
  // vendors 1, 6, 11 and so on up to 46 have no received order.
  run("purchase orders",
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 2399) "
      "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
      "order_date, status, received_at) "
      "SELECT printf('po-%05d', k), ?, ?, printf('vendor-%02d', k % 50 + 1), "
      "printf('PO-%05d', k), strftime('%Y-%m-%d', ? + k * 13140, 'unixepoch'), "
      "CASE WHEN k % 5 = 0 THEN 'ordered' ELSE 'received' END, "
      "CASE WHEN k % 5 = 0 THEN NULL ELSE "
      "strftime('%Y-%m-%d %H:%M:%S', ? + k * 13140 + 86400, 'unixepoch') || ' +0000 UTC' END "
      "FROM n",
      {kStore, kLocation, yearStart, yearStart});
  // Ten lines an order, on ten neighbouring items: the order with rowid 1 takes items 11 to 20
  // when there are 10,000, and the modulo wraps back to item 1. The CASE has no ELSE, so the
  // received quantity of an open order is NULL.
  run("purchase order lines",
      "INSERT INTO purchase_order_lines (id, purchase_order_id, supermarket_id, item_id, "
      "quantity_ordered, quantity_received) "
      "SELECT lower(hex(randomblob(16))), o.id, o.supermarket_id, i.id, 24, "
      "CASE WHEN o.status = 'received' THEN 24 END "
      "FROM purchase_orders o CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2 "
      "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 "
      "UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) j "
      "JOIN items i ON i.rowid = 1 + (o.rowid * 10 + j.j) % ?",
      {items});
  // One closed session for each of 20 cashiers on each of 365 days, 7,300 in all, from 08:00 to
  // 16:00 with 0.5 more in the till than expected.
  run("cashier sessions",
      "WITH RECURSIVE d(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM d WHERE k < 364), "
      "c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 20) "
      "INSERT INTO pos_sessions (id, supermarket_id, location_id, cashier_id, terminal_id, "
      "opened_at, closed_at, opening_cash, closing_cash, expected_cash, cash_difference, status) "
      "SELECT lower(hex(randomblob(16))), ?, ?, printf('cashier-%02d', c.k), "
      "printf('T%02d', c.k), "
      "strftime('%Y-%m-%d 08:00:00', ? + d.k * 86400, 'unixepoch') || ' +0000 UTC', "
      "strftime('%Y-%m-%d 16:00:00', ? + d.k * 86400, 'unixepoch') || ' +0000 UTC', "
      "'100.000', '1500.5', 1500.0, '0.5', 'closed' FROM d CROSS JOIN c",
      {kStore, kLocation, yearStart, yearStart});
  // 200,000 rows 157 s apart, which ends shortly before the year does. The action, the table and
  // the user repeat with periods of 4, 3 and 26, so a filter on one action picks rows spread over
  // the whole year.
  run("audit log",
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 199999) "
      "INSERT INTO audit_log (id, supermarket_id, user_id, action, table_name, record_id, "
      "details, created_at) "
      "SELECT lower(hex(randomblob(16))), ?, CASE WHEN k % 26 < 20 "
      "THEN printf('cashier-%02d', k % 26 + 1) ELSE 'bench-manager' END, "
      "CASE k % 4 WHEN 0 THEN 'INSERT' WHEN 1 THEN 'UPDATE' WHEN 2 THEN 'DELETE' "
      "ELSE 'LOGIN' END, CASE k % 3 WHEN 0 THEN 'items' WHEN 1 THEN 'sales_transactions' "
      "ELSE 'users' END, lower(hex(randomblob(16))), '{\"field\":\"value\"}', "
      "strftime('%Y-%m-%d %H:%M:%S', ? + k * 157, 'unixepoch') FROM n",
      {kStore, yearStart});
  // All 2,000 belong to the manager whose token calls the reports, and all start unread. At 15,768
  // s apart they fill the year.
  run("notifications",
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 1999) "
      "INSERT INTO notifications (id, supermarket_id, user_id, title, message, type, is_read, "
      "created_at) "
      "SELECT lower(hex(randomblob(16))), ?, 'bench-manager', 'Low stock', "
      "'An item is below its threshold', 'low_stock', 0, "
      "strftime('%Y-%m-%d %H:%M:%S', ? + k * 15768, 'unixepoch') FROM n",
      {kStore, yearStart});
  // The till's own session for the loaded phase.
  run("till session",
      "INSERT INTO pos_sessions (id, supermarket_id, location_id, cashier_id, terminal_id, "
      "opened_at, opening_cash, status) VALUES ('bench-session', ?, ?, 'bench-till', 'T99', "
      "'2026-01-01 08:00:00 +0000 UTC', '100.000', 'open')",
      {kStore, kLocation});
  auto started = Clock::now();
  if (!tx->commit()) throw std::runtime_error("seed: commit");
  // A checkpoint cannot run inside a transaction, so it follows the commit. It moves the year from
  // the write-ahead log into the database file, so that the reports do not read through a huge log
  // and the file size printed by main covers the data.
  auto checkpoint = database.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) throw std::runtime_error("checkpoint: " + checkpoint.error().message);
  std::printf("  %-34s %23.1f s\n", "commit and checkpoint", millis(Clock::now() - started) / 1000);
}

// One report call through the server from a client that has a rate-limit bucket of its own.
class ReportCaller {
 public:
  ReportCaller(int port, std::string token) : port_(port), token_(std::move(token)) {}
  // Returns the latency in ms, or a negative value on a wrong status.
  double call(const std::string& path, std::size_t* bytes = nullptr) {
    // As a browser does, a call soon after the last one reuses its connection; otherwise one
    // is opened before the clock starts (the server drops a connection idle for 5 s, which the
    // SQLite run between two calls may exceed). Every fifth call comes from a new address, so
    // that the reports' rate limit is never what is measured.
    const bool recent = client_ != nullptr && Clock::now() - lastEnded_ < std::chrono::seconds(1);
    // Calls 0 to 4 share an address, 5 to 9 the next, and so on. A reconnection after a pause
    // keeps the current address, so it still counts towards the same five calls.
    if (calls_ % 5 == 0 || !recent) {
      if (calls_ % 5 == 0) source_ = bench::nextSourceAddress(2);
      client_ = std::make_unique<bench::LoopbackClient>(source_, port_);
    }
    // Counted before the outcome is known, since a refused or failed call may use up the address's
    // allowance too.
    ++calls_;
    // The request text is built before the clock starts, so the time covers only the exchange over
    // the connection.
    const std::string request = bench::httpRequest("GET", path, token_);
    auto begin = Clock::now();
    int status = client_->call(request, &body_);
    lastEnded_ = Clock::now();
    double elapsed = millis(lastEnded_ - begin);
    // Zero stands for no usable reply. Dropping the client makes the next call open a new
    // connection instead of using the broken one.
    if (status == 0) client_.reset();
    if (bytes != nullptr) *bytes = body_.size();
    if (status != 200) {
      std::fprintf(stderr, "%s answered %d: %.200s\n", path.c_str(), status, body_.c_str());
      return -1;
    }
    return elapsed;
  }

 private:
  int port_;
  std::string token_;
  std::unique_ptr<bench::LoopbackClient> client_;
  // Kept from call to call, as a client reading reply after reply keeps its buffer.
  std::string body_;
  // The first call has calls_ at zero and so picks an address before this value could be used.
  in_addr_t source_ = 0;
  int calls_ = 0;
  // Means nothing until a client exists, which is why the test for a recent call checks client_
  // first.
  Clock::time_point lastEnded_{};
};

// One report answered by its route's handler in process: no HTTP, no middleware, the same
// reply text the server would send. Shows how much of a server figure is the exchange itself.
class HandlerCaller {
 public:
  // Keeps only a reference, so the application that owns the router has to outlive this object.
  explicit HandlerCaller(const store::http::Router& router) : router_(router) {}
  // Returns the latency in ms, or a negative value on a wrong status.
  double call(const std::string& target) {
    const std::size_t question = target.find('?');
    // Without a '?' the position is npos, and substr then returns the whole target as the path.
    const std::string path = target.substr(0, question);
    httplib::Request request;
    request.method = "GET";
    request.path = path;
    if (question != std::string::npos) {
      // Fills params as the server would from the request line, since no HTTP parsing happens
      // here. The function is in httplib's detail namespace, so check it when the library is
      // upgraded.
      httplib::detail::parse_query_text(target.substr(question + 1), request.params);
    }
    auto begin = Clock::now();
    auto match = router_.match("GET", path);
    if (!match) return -1;
    store::http::Context context(request);
    // No middleware runs to read a token, so the identity is set by hand. It has to match the
    // manager's token in main, or the handler would answer for another user or store than the
    // server does.
    context.userId = "bench-manager";
    context.supermarketId = kStore;
    context.role = "supermarket_manager";
    store::http::Reply reply = match->route->handler(context);
    // The time covers route matching, the context and the handler, but not the query parsing
    // above.
    double elapsed = millis(Clock::now() - begin);
    return reply.status == 200 ? elapsed : -1;
  }

 private:
  const store::http::Router& router_;
};

// Tills calling every paceMs for `seconds`: sales or look-ups, each till from its own address.
Figures tills(int port, const Options& options,
              const std::function<std::string(std::mt19937&)>& request, int expected) {
  std::atomic<bool> stop{false};
  std::mutex merge;
  Figures figures;
  std::vector<std::thread> threads;
  for (int t = 0; t < options.tills; ++t) {
    threads.emplace_back([&, t] {
      // The seed depends only on the till's number, so each call of tills() repeats the same
      // sequence of choices. The runs alone and beside the report therefore ask for the same
      // items.
      std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
      std::vector<double> mine;
      long errors = 0;
      // Spreads the first calls over one interval: with two tills and 50 ms, they start at 0 and
      // 25 ms instead of together.
      auto next = Clock::now() + std::chrono::milliseconds(options.paceMs * t / options.tills);
      while (!stop) {
        // Declared inside the loop, so each batch of up to 20 calls gets a new address and
        // connection, set up outside the measured time.
        bench::LoopbackClient till(bench::nextSourceAddress(3), port);
        for (int call = 0; call < 20 && !stop; ++call) {
          // Built before the wait, so that making the JSON neither delays the send nor counts as
          // latency.
          std::string text = request(random);
          std::this_thread::sleep_until(next);
          // Advances from the planned time, not from now. After a slow call the next ones go out
          // without waiting until the till has caught up, which keeps the number of calls steady.
          // Latency counts from the actual send, so the delay before it is not included.
          next += std::chrono::milliseconds(options.paceMs);
          auto begin = Clock::now();
          int status = till.call(text);
          mine.push_back(millis(Clock::now() - begin));
          if (status != expected) ++errors;
          // Without a status the connection is of no more use; leaving the inner loop opens
          // another from a new address.
          if (status == 0) break;
        }
      }
      // Each thread collects into its own vector and takes the lock only once, at its end, so that
      // the tills do not hold each other up while measuring.
      std::lock_guard lock(merge);
      figures.latencies.insert(figures.latencies.end(), mine.begin(), mine.end());
      figures.errors += errors;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  // The tills look at the flag between calls, so one that is waiting or calling finishes that call
  // first. Joining them makes figures safe to read without the lock.
  stop = true;
  for (auto& thread : threads) thread.join();
  return figures;
}

void printFigures(const char* name, Figures& f) {
  // The temporary string behind the error suffix lives until printf returns, so its c_str() stays
  // valid for the call.
  std::printf("  %-46s p50 %9.3f ms   p99 %9.3f ms   n=%zu%s\n", name, f.percentile(0.5),
              f.percentile(0.99), f.latencies.size(),
              f.errors ? ("   errors=" + std::to_string(f.errors)).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each finished line at once, even when the output goes to a file or a pipe
  // during a long run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  // Arguments are taken in pairs of flag and value. An unknown flag is skipped together with its
  // value, and so is a last flag without one.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--sales") options.sales = std::atoi(argv[i + 1]);
    if (flag == "--items") options.items = std::atoi(argv[i + 1]);
    if (flag == "--runs") options.runs = std::atoi(argv[i + 1]);
    if (flag == "--rounds") options.rounds = std::atoi(argv[i + 1]);
    if (flag == "--seconds") options.seconds = std::atof(argv[i + 1]);
    if (flag == "--tills") options.tills = std::atoi(argv[i + 1]);
    if (flag == "--pace-ms") options.paceMs = std::atoi(argv[i + 1]);
    if (flag == "--phases") options.phases = argv[i + 1];
    if (flag == "--only") options.only = argv[i + 1];
    if (flag == "--db") options.db = argv[i + 1];
  }

  char pattern[] = "/tmp/reports-bench-XXXXXX";
  // mkdtemp writes the final name into the array, so pattern must be modifiable and is read only
  // afterwards.
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path directory = pattern;

  store::SystemClock clock;
  int logFile = ::open((directory / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  store::Logger logger(clock, [logFile](std::string_view line) {
    (void)!::write(logFile, line.data(), line.size());
  });

  const store::Config config =
      bench::benchConfig(options.db.empty() ? (directory / "store.db").string() : options.db);
  // Has to be asked before the application starts, because opening the database creates the file
  // and it would then look like a kept year.
  const bool seeded = !options.db.empty() && std::filesystem::exists(options.db);
  bench::ServedApp app(config, logger, clock);

  bench::printMachine();
  if (seeded) {
    std::printf("reusing the year in %s\n", options.db.c_str());
  } else {
    std::printf("seeding a year: %d sales with 3 lines each, %d items...\n", options.sales,
                options.items);
    // A large cache while the year is written, then the server's own again.
    if (!app->database().exec("PRAGMA cache_size = -2000000")) return 1;
    try {
      seed(app->database(), options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seed failed: %s\n", e.what());
      return 1;
    }
    // 65,536 KiB is the 64 MiB named in the heading of the report table. Without this the server
    // would be measured with a cache that the direct connection does not have.
    if (!app->database().exec("PRAGMA cache_size = -65536")) return 1;
  }
  std::printf("database: %.0f MiB\n\n", std::filesystem::file_size(config.DBPath) / 1048576.0);

  const int port = app.serve();
  const std::string manager = *store::auth::GenerateToken("bench-manager", kStore,
                                                          "supermarket_manager",
                                                          config.JWTSecret, clock.now());
  const std::string cashier =
      *store::auth::GenerateToken("bench-till", kStore, "cashier", config.JWTSecret, clock.now());

  // Opened once the year is in place, as a connection of its own: the direct runs do not share the
  // server's page cache.
  bench::Direct raw(config.DBPath);
  // Set by the reports phase and used by the loaded one, which falls back to a fixed report when
  // this is still empty.
  std::string heaviestPath;
  double heaviest = 0;
  if (options.wants("reports")) {
    std::printf("each report: %d runs of its statements on SQLite alone, through the server, "
                "and by its handler without HTTP, alternating; one caller; each with a 64 MiB "
                "page cache\n",
                options.runs);
    std::printf("  %-38s %21s %21s %12s %11s %9s %9s\n", "", "SQLite alone p50/p99",
                "server p50/p99", "p50 ratio", "handler p50", "ratio", "reply");
    ReportCaller caller(port, manager);
    HandlerCaller handler(app->router());
    const std::vector<Report> all = reports();
    // Lets a name that is also part of other names be chosen alone: "inventory" runs just that
    // report and not the two with "inventory reconciliation" or the like, while "audit" matches no
    // name exactly and so runs both audit log reports.
    const bool exactly = std::any_of(all.begin(), all.end(),
                                     [&](const Report& r) { return r.name == options.only; });
    for (const Report& report : all) {
      if (exactly ? report.name != options.only
                  : report.name.find(options.only) == std::string::npos) {
        continue;
      }
      Figures rawFigures, serverFigures, handlerFigures;
      std::size_t bytes = 0;
      // One warm-up of each, unmeasured.
      for (const Statement& s : report.statements) raw.run(s.sql, s.params);
      // The results of the warm-up calls are dropped, so an error here shows only on stderr and is
      // not counted for the row.
      caller.call(report.path);
      handler.call(report.path);
      auto record = [](Figures& into, double latency) {
        if (latency < 0) {
          ++into.errors;
        } else {
          into.latencies.push_back(latency);
        }
      };
      // Each round runs the three ways one after the other, so that a slow spell of the machine
      // affects them alike and distorts the ratios less.
      for (int run = 0; run < options.runs; ++run) {
        auto begin = Clock::now();
        for (const Statement& s : report.statements) raw.run(s.sql, s.params);
        rawFigures.latencies.push_back(millis(Clock::now() - begin));
        record(serverFigures, caller.call(report.path, &bytes));
        record(handlerFigures, handler.call(report.path));
      }
      // The direct median is the base of both ratios. If it is 10 ms, the handler 11 ms and the
      // server 12 ms, they read 1.10x and 1.20x, and the difference is the exchange.
      double rawP50 = rawFigures.percentile(0.5), serverP50 = serverFigures.percentile(0.5);
      double handlerP50 = handlerFigures.percentile(0.5);
      std::printf("  %-38s %9.3f /%9.3f ms %9.3f /%9.3f ms %11.2fx %8.3f ms %8.2fx %5.0f KiB%s\n",
                  report.name.c_str(), rawP50, rawFigures.percentile(0.99), serverP50,
                  serverFigures.percentile(0.99), serverP50 / rawP50, handlerP50,
                  handlerP50 / rawP50, bytes / 1024.0,
                  serverFigures.errors + handlerFigures.errors ? "  ERRORS" : "");
      // Chosen by the server's median, and only among paths under /reports/, so neither the audit
      // log nor the notifications can become the loop's report.
      if (serverP50 > heaviest && report.path.find("/reports/") != std::string::npos) {
        heaviest = serverP50;
        heaviestPath = report.path;
      }
    }
    // What any call pays for the exchange itself: a reply that reads nothing.
    Figures exchange;
    // At least 100 calls even when --runs is small, because a p99 of a few quick calls would say
    // little.
    for (int run = 0; run < std::max(options.runs, 100); ++run) {
      double served = caller.call("/health");
      if (served >= 0) exchange.latencies.push_back(served);
    }
    std::printf("  %-38s %21s %9.3f /%9.3f ms\n", "the exchange alone: GET /health", "",
                exchange.percentile(0.5), exchange.percentile(0.99));
    std::printf("\n");
  }

  if (options.wants("loaded")) {
    if (heaviestPath.empty()) heaviestPath = "/api/v1/reports/inventory-reconciliation";
    std::vector<std::string> itemIds;
    // The ids are random, so they are read back from the database. The text belongs to SQLite only
    // until the next step, hence the copy into a string.
    raw.run("SELECT id FROM items ORDER BY rowid", {}, [&](sqlite3_stmt* s) {
      itemIds.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    });
    // The tills' threads call this at the same time. That works because it only reads the captured
    // values and draws from the generator its caller passes in.
    auto saleRequest = [&](std::mt19937& random) {
      std::uniform_int_distribution<std::size_t> pick(0, itemIds.size() - 1);
      json lines = json::array();
      for (int i = 0; i < 3; ++i) lines.push_back({{"item_id", itemIds[pick(random)]}, {"quantity", 1}});
      return bench::httpRequest("POST", "/api/v1/pos/transaction", cashier,
                                json{{"payment_method", "cash"},
                                     {"session_id", "bench-session"},
                                     {"cash_received", "100.000"},
                                     {"lines", lines}}
                                    .dump());
    };
    auto scanRequest = [&](std::mt19937& random) {
      // Picks a rowid and computes its barcode. On a kept database --items must not exceed the
      // number it was seeded with, or some look-ups would ask for codes that do not exist and
      // count as errors.
      std::uniform_int_distribution<int> pick(1, options.items);
      return bench::httpRequest(
          "POST", "/api/v1/pos/scan", cashier,
          json{{"sku", "629" + std::to_string(1000000000 + pick(random))}}.dump());
    };
    std::printf("tills: %d, each calling every %d ms, for %.0f s per figure\n",
                options.tills, options.paceMs, options.seconds);
    // Alone and beside the report loop, round after round, so that both see the same minutes.
    Figures sales, scans, loadedSales, loadedScans, reportLoop;
    auto add = [](Figures& into, Figures&& more) {
      into.latencies.insert(into.latencies.end(), more.latencies.begin(), more.latencies.end());
      into.errors += more.errors;
    };
    for (int round = 0; round < options.rounds; ++round) {
      // A sale answers 201 because it creates something, a look-up 200; any other status counts as
      // an error.
      add(sales, tills(port, options, saleRequest, 201));
      add(scans, tills(port, options, scanRequest, 200));
      std::atomic<bool> stop{false};
      // A caller of its own on a separate thread, asking for the report again as soon as the last
      // reply is in. Only this thread touches reportLoop until it is joined.
      std::thread reporter([&] {
        ReportCaller caller(port, manager);
        while (!stop) {
          double served = caller.call(heaviestPath);
          if (served < 0) {
            ++reportLoop.errors;
          } else {
            reportLoop.latencies.push_back(served);
          }
        }
      });
      // Gives the report time to get going, so that the tills' first calls already compete with
      // it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      add(loadedSales, tills(port, options, saleRequest, 201));
      add(loadedScans, tills(port, options, scanRequest, 200));
      // The loop ends only after its current report. The join must come before the next round,
      // which starts by measuring the tills alone.
      stop = true;
      reporter.join();
    }

    printFigures("3-line sale, alone", sales);
    printFigures("3-line sale, heaviest report in a loop", loadedSales);
    printFigures("barcode look-up, alone", scans);
    printFigures("barcode look-up, heaviest report in a loop", loadedScans);
    std::printf("  heaviest report in the loop: GET %s\n", heaviestPath.c_str());
    printFigures("  its own latency meanwhile", reportLoop);
  }

  // The server stops before its log descriptor is closed, since its log lines are written there.
  app.stop();
  ::close(logFile);
  std::error_code ignored;
  // Removes the log and, unless --db named another place, the database. A failure to clean up is
  // ignored, as the figures are already printed.
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
