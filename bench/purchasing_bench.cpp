// Latency of purchasing on a store with 100,000 purchase orders: receiving an order of 500
// lines, and the order list (first page, a page filtered by status, one filtered by vendor, the
// last page), each through the running server (HTTP, JSON) next to the same statements run
// directly on the database file with the SQLite C API, with the server's page cache, as the
// floor. Rounds alternate between the two.
//
//   purchasing_bench [orders [receipts [lines]]]   (defaults 100000, 20, 500)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/formats.h"
#include "core/ids.h"
#include "support/bench_support.h"
#include "support/test_server.h"

namespace {

using bench::Direct;
using bench::die;
using bench::percentiles;
using Figures = bench::Percentiles;
using Row = bench::Comparison;
const auto& text = Direct::text;

using store::json;
using Clock = std::chrono::steady_clock;

// Seeding, the direct statements and the server's requests all have to mean the same store: an
// order seeded under another id would count on one side of the comparison and not on the other.
const char* const kStore = "sm-test";
const char* const kHere = "loc-main";

// The statements of the operations, as the handlers issue them.
const char* const kListAll =
    "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
    "CROSS JOIN vendors v ON v.id = po.vendor_id WHERE po.supermarket_id = ? "
    "ORDER BY po.order_date DESC, po.vendor_id DESC, po.rowid DESC LIMIT ? OFFSET ?";
// Each page comes with a total, so even the cheapest page pays for counting the store's orders.
// The direct side therefore runs the list and its count as one sample.
const char* const kCountAll = "SELECT COUNT(*) FROM purchase_orders po WHERE po.supermarket_id = ?";
// In SQLite, CROSS JOIN also fixes the join order: orders are read first and each vendor is then
// looked up by id. That leaves an index on the orders free to supply the sort order; with vendors
// outermost the rows would have to be sorted afterwards.
const char* const kListStatus =
    "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
    "CROSS JOIN vendors v ON v.id = po.vendor_id WHERE po.supermarket_id = ? AND po.status = ? "
    "ORDER BY po.order_date DESC, po.vendor_id DESC, po.rowid DESC LIMIT ? OFFSET ?";
const char* const kCountStatus =
    "SELECT COUNT(*) FROM purchase_orders po WHERE po.supermarket_id = ? AND po.status = ?";
const char* const kListVendor =
    "SELECT po.*, v.name AS vendor_name FROM purchase_orders po "
    "CROSS JOIN vendors v ON v.id = po.vendor_id WHERE po.supermarket_id = ? AND po.vendor_id = ? "
    "ORDER BY po.order_date DESC, po.vendor_id DESC, po.rowid DESC LIMIT ? OFFSET ?";
const char* const kCountVendor =
    "SELECT COUNT(*) FROM purchase_orders po WHERE po.supermarket_id = ? AND po.vendor_id = ?";

// Parameters are the order and then the store. The receipt below takes the location, column 1,
// from here for its stock rows.
const char* const kOrderStatus =
    "SELECT status, location_id FROM purchase_orders WHERE id = ? AND supermarket_id = ?";
// The receipt's callback reads these columns by position, 0 to 4, so their order must not change
// without it. Matching on the order as well as the line id keeps a line of another order from
// being found.
const char* const kReadLine =
    "SELECT item_id, quantity_bonus_internal, quantity_bonus_external, unit_cost, line_total "
    "FROM purchase_order_lines WHERE id = ? AND purchase_order_id = ?";
// The line total is bound as text, and casting it to REAL makes this a real division even though
// the divisor is an integer. A total of '2.500' over 12 units gives 0.20833..., which formatAmount
// then turns into text.
const char* const kEffectiveCost = "SELECT CAST(CAST(? AS REAL) / ? AS REAL)";
const char* const kUpdateLine =
    "UPDATE purchase_order_lines SET quantity_received = ?, effective_unit_cost = ? WHERE id = ?";
// In the DO UPDATE part a bare column is the stored value and excluded.column the one offered, so
// quantities add up over receipts. The new id counts only when the row is inserted; an existing
// row keeps its own. The conflict target needs a unique index on exactly these three columns.
const char* const kUpsertStock =
    "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
    "quantity_purchased, quantity_external_bonus, last_updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, datetime('now')) "
    "ON CONFLICT (supermarket_id, location_id, item_id) DO UPDATE SET "
    "quantity_on_hand = quantity_on_hand + excluded.quantity_on_hand, "
    "quantity_purchased = quantity_purchased + excluded.quantity_purchased, "
    "quantity_external_bonus = quantity_external_bonus + excluded.quantity_external_bonus, "
    "last_updated_at = excluded.last_updated_at";
const char* const kMarkReceived =
    "UPDATE purchase_orders SET status = 'received', received_by = ?, "
    "received_at = datetime('now'), updated_at = datetime('now') "
    "WHERE id = ? AND supermarket_id = ?";
const char* const kSyncRow =
    "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
    "source_location_id, source_server_type) VALUES (?, ?, ?, ?, ?, ?, ?)";

// Ids in the order of seeding: order line n takes items[n], so there must be at least as many
// items as lines in an order.
struct Seeded {
  std::vector<std::string> items;
  std::vector<std::string> vendors;
};

// Items, vendors, and orders spread over two years: 70% received, 25% draft, 5% ordered.
Seeded seed(store::testing::TestServer& server, int orders, int items) {
  Seeded seeded;
  // A fixed seed repeats the same dates, statuses and vendor choices from run to run, so that
  // figures of two runs can be compared; only the ids differ.
  std::mt19937 random(20250304);
  // One transaction for the whole seed: committing each of the 100,000 orders by itself would make
  // seeding far slower. Any failure ends the program, so nothing is measured on a partly filled
  // store.
  auto tx = server.db().begin();
  if (!tx) die("begin: " + tx.error().message);
  for (int n = 0; n < items; ++n) {
    std::string id = store::NewUUID();
    auto ok = tx->exec(
        "INSERT INTO items (id, internal_code, name_en, name_ar, source) "
        "VALUES (?, ?, ?, ?, 'supermarket')",
        {id, "ITM-" + std::to_string(n), "Item " + std::to_string(n), "منتج " + std::to_string(n)});
    if (!ok) die("seed item: " + ok.error().message);
    seeded.items.push_back(id);
  }
  for (int n = 0; n < 40; ++n) {
    std::string id = store::NewUUID();
    auto ok = tx->exec("INSERT INTO vendors (id, name) VALUES (?, ?)",
                       {id, "Vendor " + std::to_string(n)});
    if (!ok) die("seed vendor: " + ok.error().message);
    seeded.vendors.push_back(id);
  }
  std::uniform_int_distribution<int> vendor(0, static_cast<int>(seeded.vendors.size()) - 1);
  // Offsets 0 to 729 from 2024-01-01, a leap year, reach 2025-12-30. The orders created later are
  // dated 2025-12-31, so they sort ahead of the seeded ones.
  std::uniform_int_distribution<int> day(0, 729);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int n = 0; n < orders; ++n) {
    store::TimePoint date =
        std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::days(day(random));
    int p = percent(random);
    // p is 0 to 99: 0-69 is received, 70-94 draft, 95-99 ordered. The same bound of 70 decides
    // below whether received_at is set or NULL, so the two have to change together.
    const char* status = p < 70 ? "received" : p < 95 ? "draft" : "ordered";
    auto ok = tx->exec(
        "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
        "order_date, status, subtotal, total_amount, received_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {store::NewUUID(), kStore, kHere, seeded.vendors[vendor(random)],
         "PO-" + std::to_string(n), store::formatDate(date), status, 100.5, 100.5,
         p < 70 ? store::db::Param(store::formatSqlTimestamp(date)) : store::db::Param(nullptr)});
    if (!ok) die("seed order: " + ok.error().message);
  }
  if (!tx->commit()) die("seed commit");
  return seeded;
}

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int receipts = argc > 2 ? std::atoi(argv[2]) : 20;
  const int lineCount = argc > 3 ? std::atoi(argv[3]) : 500;
  store::testing::TestServer server;
  auto seedStart = Clock::now();
  // The line count doubles as the number of items, which gives each line of an order an item, and
  // so a stock row, of its own.
  Seeded seeded = seed(server, orders, lineCount);
  std::printf("seeded %d orders of %zu vendors, %d items in %.0f ms\n", orders,
              seeded.vendors.size(), lineCount, bench::millisSince(seedStart));

  std::string token = server.tokenFor("bench-purchases", "purchases_staff");
  httplib::Client client("127.0.0.1", server.port());
  // One connection serves the whole run, so the samples hold requests and replies but not a TCP
  // connect for each.
  client.set_keep_alive(true);
  client.set_read_timeout(120, 0);
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // Sends one request and returns the parsed reply. Serialising the body and parsing the reply
  // happen in here, so they are part of the server's times. A missing reply or a status of 300 or
  // more ends the program, which keeps failed calls out of the samples.
  auto send = [&](const std::string& method, const std::string& path, const json& body) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    // Assigning the headers replaces the whole set, so this has to come before Content-Type is
    // added.
    request.headers = auth;
    if (!body.is_null()) {
      request.body = body.dump();
      request.set_header("Content-Type", "application/json");
    }
    auto reply = client.send(request);
    if (!reply || reply->status >= 300) {
      die(method + " " + path + ": " + (reply ? reply->body : std::string("no reply")));
    }
    return json::parse(reply->body);
  };
  auto get = [&](const std::string& path) { return send("GET", path, nullptr); };

  // A second connection to the file the server is using, so both sides work on the same rows and
  // see each other's commits.
  Direct direct((server.directory() / "store.db").string());
  const std::string& someVendor = seeded.vendors[7];
  // The requests name no page size, so this has to equal the server's default for both sides to
  // read the same rows.
  const std::int64_t limit = 50;
  const std::int64_t filteredOffset = 2 * limit;  // page 3
  // Rounds up: 100,000 orders make 2,000 pages and 100,001 make 2,001. The offset of the last page
  // is then 1,999 * 50 = 99,950.
  const int lastPage = (orders + 49) / 50;
  const std::int64_t lastOffset = static_cast<std::int64_t>(lastPage - 1) * limit;

  std::printf("\nquery plans:\n");
  direct.explain("list", kListAll);
  direct.explain("count", kCountAll);
  direct.explain("list by status", kListStatus);
  direct.explain("count by status", kCountStatus);
  direct.explain("list by vendor", kListVendor);
  direct.explain("count by vendor", kCountVendor);
  direct.explain("read line", kReadLine);
  direct.explain("upsert stock", kUpsertStock);

  {
    json first = get("/api/v1/purchase-orders");
    json drafts = get("/api/v1/purchase-orders?status=draft&page=3");
    json byVendor = get("/api/v1/purchase-orders?vendor_id=" + someVendor + "&page=3");
    json last = get("/api/v1/purchase-orders?page=" + std::to_string(lastPage));
    std::printf("\norders total %lld (first page %zu rows); drafts %lld; one vendor's %lld; "
                "last page (%d) rows %zu\n",
                first["total"].get<long long>(), first["data"].size(),
                drafts["total"].get<long long>(), byVendor["total"].get<long long>(), lastPage,
                last["data"].size());
  }

  // Server and direct samples alternate, so both see the same state of the machine.
  auto measurePair = [](int samples, const std::function<void()>& viaServer,
                        const std::function<void()>& viaSql) {
    // One uncounted call of each side fills the caches, so the first sample is not a cold one.
    viaServer();
    viaSql();
    std::vector<double> serverMs, sqlMs;
    for (int i = 0; i < samples; ++i) {
      auto start = Clock::now();
      viaServer();
      serverMs.push_back(bench::millisSince(start));
      start = Clock::now();
      viaSql();
      sqlMs.push_back(bench::millisSince(start));
    }
    return std::make_pair(percentiles(std::move(serverMs)), percentiles(std::move(sqlMs)));
  };
  std::vector<Row> table;
  // The pair is server first and SQL second, as measurePair returns it; swapping them would turn
  // the comparison round.
  auto add = [&](const std::string& name, std::pair<Figures, Figures> figures) {
    table.push_back({name, figures.first, figures.second});
  };

  add("GET /purchase-orders first page",
      measurePair(
          200, [&] { get("/api/v1/purchase-orders"); },
          [&] {
            direct.run(kListAll, {kStore, limit, std::int64_t{0}});
            direct.run(kCountAll, {kStore});
          }));
  add("GET ?status=draft&page=3",
      measurePair(
          100, [&] { get("/api/v1/purchase-orders?status=draft&page=3"); },
          [&] {
            direct.run(kListStatus, {kStore, "draft", limit, filteredOffset});
            direct.run(kCountStatus, {kStore, "draft"});
          }));
  add("GET ?vendor_id=...&page=3",
      measurePair(
          100, [&] { get("/api/v1/purchase-orders?vendor_id=" + someVendor + "&page=3"); },
          [&] {
            direct.run(kListVendor, {kStore, someVendor, limit, filteredOffset});
            direct.run(kCountVendor, {kStore, someVendor});
          }));
  // OFFSET makes SQLite step over the rows before the page, 99,950 of them by default, so this row
  // shows what deep paging costs.
  add("GET /purchase-orders last page",
      measurePair(
          60, [&] { get("/api/v1/purchase-orders?page=" + std::to_string(lastPage)); },
          [&] {
            direct.run(kListAll, {kStore, limit, lastOffset});
            direct.run(kCountAll, {kStore});
          }));

  // Orders of `lineCount` lines, one line per item, with bonus units on every third line;
  // each is received once, alternately through the server and directly.
  json lines = json::array();
  for (int n = 0; n < lineCount; ++n) {
    lines.push_back({{"item_id", seeded.items[n]},
                     {"sku", "SKU-" + std::to_string(n)},
                     {"quantity_ordered", 10 + n % 7},
                     {"unit_cost", std::to_string(n % 40) + ".250"},
                     {"quantity_bonus_internal", n % 3 == 0 ? 1 : 0},
                     {"quantity_bonus_external", n % 3 == 0 ? 2 : 0}});
  }
  json order = {{"vendor_id", someVendor},
                {"po_number", "PO-BENCH"},
                {"order_date", "2025-12-31"},
                {"lines", lines}};
  std::vector<double> createMs, receiveServerMs, receiveSqlMs;
  // Creates an order through the server, then reads its line ids back over the direct connection.
  // It runs twice a round, so createMs holds two samples for each receipt.
  auto createOrder = [&] {
    auto start = Clock::now();
    std::string id = send("POST", "/api/v1/purchase-orders", order)["id"];
    createMs.push_back(bench::millisSince(start));
    std::vector<std::pair<std::string, std::int64_t>> receipt;
    direct.run("SELECT id, quantity_ordered FROM purchase_order_lines "
               "WHERE purchase_order_id = ? ORDER BY rowid",
               {id}, [&](sqlite3_stmt* row) {
                 // One unit less than ordered is received, so the received quantity differs from
                 // the ordered one: 10 ordered gives 9.
                 receipt.emplace_back(text(row, 0), sqlite3_column_int64(row, 1) - 1);
               });
    if (static_cast<int>(receipt.size()) != lineCount) die("order lines");
    return std::make_pair(id, receipt);
  };
  for (int round = 0; round < receipts; ++round) {
    auto [serverOrder, serverReceipt] = createOrder();
    // The body is built before the clock starts; only turning it into text falls inside the
    // measured time.
    json body = {{"lines", json::array()}};
    for (const auto& [lineId, quantity] : serverReceipt) {
      body["lines"].push_back({{"line_id", lineId}, {"quantity_received", quantity}});
    }
    auto start = Clock::now();
    send("POST", "/api/v1/purchase-orders/" + serverOrder + "/receive", body);
    receiveServerMs.push_back(bench::millisSince(start));

    auto [sqlOrder, sqlReceipt] = createOrder();
    start = Clock::now();
    // Takes the write lock at once, so the reads and writes that follow cannot fail half-way on
    // upgrading a read lock. The whole receipt is one transaction, and its commit is inside the
    // measured time.
    direct.exec("BEGIN IMMEDIATE");
    std::string location;
    direct.run(kOrderStatus, {sqlOrder, kStore}, [&](sqlite3_stmt* row) { location = text(row, 1); });
    for (const auto& [lineId, quantity] : sqlReceipt) {
      std::string itemId, unitCost, lineTotal;
      std::int64_t bonusInternal = 0, bonusExternal = 0;
      direct.run(kReadLine, {lineId, sqlOrder}, [&](sqlite3_stmt* row) {
        itemId = text(row, 0);
        bonusInternal = sqlite3_column_int64(row, 1);
        bonusExternal = sqlite3_column_int64(row, 2);
        unitCost = text(row, 3);
        lineTotal = text(row, 4);
      });
      std::int64_t units = quantity + bonusInternal + bonusExternal;
      // The plain unit cost stands when no units arrive, which also avoids dividing by zero.
      std::string effective = unitCost;
      if (units > 0) {
        direct.run(kEffectiveCost, {lineTotal, units}, [&](sqlite3_stmt* row) {
          effective = store::formatAmount(sqlite3_column_double(row, 0));
        });
      }
      direct.run(kUpdateLine, {quantity, effective, lineId});
      // On-hand stock grows by all the units, the purchased count by the received quantity alone.
      // Internal bonus units show only in the on-hand figure.
      direct.run(kUpsertStock, {store::NewUUID(), kStore, location, itemId, units, quantity,
                                bonusExternal});
    }
    direct.run(kMarkReceived, {"bench-purchases", sqlOrder, kStore});
    // The savepoint nests the sync row inside the open transaction. RELEASE only merges it into
    // the outer one; nothing is durable before COMMIT.
    direct.exec("SAVEPOINT nested");
    direct.run(kSyncRow, {"purchase_orders", sqlOrder, "UPDATE",
                          json{{"id", sqlOrder}, {"status", "received"}}.dump(), kStore, kHere,
                          "branch"});
    direct.exec("RELEASE nested");
    direct.exec("COMMIT");
    receiveSqlMs.push_back(bench::millisSince(start));
  }
  table.push_back({"POST /:id/receive (" + std::to_string(lineCount) + " lines)",
                   percentiles(receiveServerMs), percentiles(receiveSqlMs)});
  // Creation has no direct counterpart, so its second set of figures stays empty.
  table.push_back({"POST /purchase-orders (" + std::to_string(lineCount) + " lines)",
                   percentiles(createMs), {}});

  bench::printComparisons(table);
  std::printf("\nWith %d receipts, p99 of the receipt rows is their slowest sample. The order "
              "creation row is the server alone.\n",
              receipts);
  return 0;
}
