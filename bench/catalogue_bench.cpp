// Latency of the catalogue and stock operations on a catalogue of 50,000 items with stock rows
// at three locations: each operation through the running server (HTTP, JSON), next to the same
// statements run directly on the database file with the SQLite C API as the floor.
//
//   catalogue_bench [items [copy.db]]   (the copy keeps the seeded database for inspection)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/ids.h"
#include "support/bench_support.h"
#include "support/test_server.h"

namespace {

using bench::Direct;
using bench::die;
using bench::percentiles;
using Figures = bench::Percentiles;
using Row = bench::Comparison;
using bench::measure;

using store::json;
using Clock = std::chrono::steady_clock;

const char* const kStore = "sm-test";
// The GET requests below name no location while the direct statements bind this one, so the two
// sides compare only as long as the server answers for the same location.
const char* const kHere = "loc-main";
const char* const kLocations[] = {"loc-main", "loc-branch", "loc-storage"};

// The statements of the operations, as the handlers issue them.
const char* const kItemsPage =
    "SELECT i.*, si.selling_price, si.unit_type, si.is_active AS si_active, "
    "si.low_stock_threshold, si.replenishment_status, "
    "COALESCE(inv.quantity_on_hand, 0) AS quantity_on_hand FROM (SELECT i.id AS page_item_id "
    "FROM items i CROSS JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
    "WHERE 1 = 1 ORDER BY i.name_en, i.id LIMIT ? OFFSET ?) page "
    "JOIN items i ON i.id = page.page_item_id "
    "JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
    "LEFT JOIN inventory inv ON inv.item_id = i.id AND inv.supermarket_id = ? "
    "AND inv.location_id = ? ORDER BY i.name_en, i.id";
// Has the same join and filter as the page but no order or limit, since the total covers all
// pages. SQLite does not reorder a CROSS JOIN, so items stays the outer loop.
const char* const kItemsCount =
    "SELECT COUNT(*) FROM items i CROSS JOIN supermarket_items si ON si.item_id = i.id "
    "AND si.supermarket_id = ? WHERE 1 = 1";
// The inner query picks the ids of one page, and only those rows are then joined to prices and
// stock. The order is repeated outside because a join does not promise to keep that of its
// subquery. The parameters are store, three patterns, limit, offset, store, store and location. A
// pattern that starts with a percent sign cannot seek in an index, so the search has to scan.
const char* const kItemsSearchPage =
    "SELECT i.*, si.selling_price, si.unit_type, si.is_active AS si_active, "
    "si.low_stock_threshold, si.replenishment_status, "
    "COALESCE(inv.quantity_on_hand, 0) AS quantity_on_hand FROM (SELECT i.id AS page_item_id "
    "FROM items i CROSS JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
    "WHERE 1 = 1 AND (i.name_en LIKE ? OR i.name_ar LIKE ? OR i.internal_code LIKE ?) "
    "ORDER BY i.name_en, i.id LIMIT ? OFFSET ?) page "
    "JOIN items i ON i.id = page.page_item_id "
    "JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? "
    "LEFT JOIN inventory inv ON inv.item_id = i.id AND inv.supermarket_id = ? "
    "AND inv.location_id = ? ORDER BY i.name_en, i.id";
const char* const kItemsSearchCount =
    "SELECT COUNT(*) FROM items i CROSS JOIN supermarket_items si ON si.item_id = i.id "
    "AND si.supermarket_id = ? WHERE 1 = 1 AND (i.name_en LIKE ? OR i.name_ar LIKE ? OR "
    "i.internal_code LIKE ?)";
// An item without a threshold, or without a store row at all, counts as low at 10 or less. The
// seed draws quantities from 0 to 100 with a threshold of 10, so about 11 in 101 rows match, near
// 5,400 of 50,000.
const char* const kLowStockPage =
    "SELECT inv.*, i.name_ar, i.name_en, i.internal_code, si.selling_price, si.unit_type, "
    "si.low_stock_threshold FROM items i CROSS JOIN inventory inv ON inv.item_id = i.id "
    "LEFT JOIN supermarket_items si ON si.item_id = inv.item_id "
    "AND si.supermarket_id = inv.supermarket_id WHERE inv.supermarket_id = ? "
    "AND inv.location_id = ? AND inv.quantity_on_hand <= COALESCE(si.low_stock_threshold, 10) "
    "ORDER BY i.name_en LIMIT ? OFFSET ?";
// INDEXED BY is a demand, not a hint: SQLite refuses to prepare the statement if the index is
// missing or cannot serve it, so renaming or dropping that index breaks this benchmark.
const char* const kLowStockCount =
    "SELECT COUNT(*) FROM inventory inv LEFT JOIN supermarket_items si INDEXED BY "
    "ix_supermarket_items_store_item_threshold ON si.item_id = inv.item_id "
    "AND si.supermarket_id = inv.supermarket_id WHERE inv.supermarket_id = ? "
    "AND inv.location_id = ? AND inv.quantity_on_hand <= COALESCE(si.low_stock_threshold, 10)";
const char* const kInsertCount =
    "INSERT INTO stock_counts (id, supermarket_id, title, count_type, count_date, period_from, "
    "period_to, status, blind_mode, initiated_by, notes) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 'draft', 1, ?, ?)";
const char* const kStockOfLocation =
    "SELECT item_id, quantity_on_hand FROM inventory WHERE supermarket_id = ? AND location_id = ?";
const char* const kInsertCountLine =
    "INSERT INTO stock_count_lines (id, stock_count_id, supermarket_id, location_id, item_id, "
    "system_quantity) VALUES (?, ?, ?, ?, ?, ?)";
// The direct approval reads these columns by position, so their order is fixed: item, location,
// counted quantity.
const char* const kCountLines =
    "SELECT item_id, location_id, counted_quantity FROM stock_count_lines "
    "WHERE stock_count_id = ? AND supermarket_id = ?";
// Writes the counted quantity as the new stock and does not add a difference, so applying the same
// count twice leaves the same stock.
const char* const kSetStock =
    "UPDATE inventory SET quantity_on_hand = ?, last_updated_at = datetime('now') "
    "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?";
const char* const kApproveCount =
    "UPDATE stock_counts SET status = 'approved', approved_by = ?, approved_at = datetime('now'), "
    "updated_at = datetime('now') WHERE id = ? AND supermarket_id = ?";

// The seed takes categories by n % 20, so the list must keep at least 20 words. Milk and Tea must
// stay for the search: a name begins with that pair about once in 400, which makes some 125 hits
// in 50,000 items.
const char* const kWords[] = {"Milk",  "Rice",   "Tea",     "Coffee", "Sugar", "Flour", "Oil",
                              "Juice", "Cheese", "Butter",  "Bread",  "Dates", "Honey", "Salt",
                              "Soap",  "Water",  "Lentils", "Beans",  "Pasta", "Yogurt"};

void seed(store::testing::TestServer& server, int items) {
  // A fixed seed gives the same names and quantities on each run with the same compiler and
  // library. Only the UUIDs differ.
  std::mt19937 random(20250304);
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> quantity(0, 100);
  auto tx = server.db().begin();
  if (!tx) die("begin: " + tx.error().message);
  for (int n = 0; n < items; ++n) {
    std::string id = store::NewUUID();
    char code[32];
    std::snprintf(code, sizeof code, "ITM-%06d", n);
    std::string name = std::string(kWords[word(random)]) + " " + kWords[word(random)] + " " +
                       std::to_string(random() % 1000) + "g";
    // One result is carried through all the inserts for an item. The first failure skips the rest,
    // and its message is the one reported at the end of the round.
    auto ok = tx->exec(
        "INSERT INTO items (id, internal_code, name_en, name_ar, category, source) "
        "VALUES (?, ?, ?, ?, ?, 'supermarket')",
        {id, std::string(code), name, "منتج " + std::to_string(n), kWords[n % 20]});
    if (ok) {
      // Prices cycle through 50 values, from 0.250 to 49.250; item 73 costs 23.250.
      ok = tx->exec(
          "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price, "
          "low_stock_threshold) VALUES (?, ?, ?, 'piece', ?, 10)",
          {store::NewUUID(), kStore, id, std::to_string(n % 50) + ".250"});
    }
    for (const char* location : kLocations) {
      if (!ok) break;
      ok = tx->exec(
          "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) "
          "VALUES (?, ?, ?, ?, ?)",
          {store::NewUUID(), kStore, location, id, quantity(random)});
    }
    if (!ok) die("seed: " + ok.error().message);
  }
  // No ANALYZE: the server never runs it, so the plans are those of a store without statistics.
  if (!tx->commit()) die("seed commit");
}

}  // namespace

int main(int argc, char** argv) {
  int items = argc > 1 ? std::atoi(argv[1]) : 50000;
  store::testing::TestServer server;
  auto seedStart = Clock::now();
  seed(server, items);
  std::printf("seeded %d items, %d stock rows in %.0f ms\n", items, items * 3, bench::millisSince(seedStart));
  if (argc > 2) {
    // Taken before any count or approval, so the copy holds the seeded state. VACUUM INTO fails if
    // the target is a file that already has content.
    if (!server.db().exec("VACUUM INTO ?", {std::string(argv[2])})) die("copy");
  }

  std::string token = server.tokenFor("bench-manager", "supermarket_manager");
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  // Creating or approving a count touches every item of the location within one request, so the
  // wait for a reply is generous.
  client.set_read_timeout(120, 0);
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // Parsing the reply is part of the measured HTTP time, while the direct side produces no JSON at
  // all. Any status but 200 ends the run, so an error reply cannot pass for a fast sample.
  auto get = [&](const std::string& path) {
    auto reply = client.Get(path, auth);
    if (!reply || reply->status != 200) die("GET " + path);
    return json::parse(reply->body);
  };
  // Serves both POST and PATCH and accepts any status below 300. The message allows for a missing
  // reply, which has no body to show.
  auto send = [&](const std::string& method, const std::string& path, const json& body) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = auth;
    request.body = body.dump();
    request.set_header("Content-Type", "application/json");
    auto reply = client.send(request);
    if (!reply || reply->status >= 300) {
      die(method + " " + path + ": " + (reply ? reply->body : std::string("no reply")));
    }
    return json::parse(reply->body);
  };

  // A second connection to the file the server has open. Each side sees the other's writes once
  // they are committed, and an open write transaction on one side holds up writes on the other.
  Direct direct((server.directory() / "store.db").string());
  // LIKE ignores case for ASCII letters, so this finds names such as Milk Tea 250g, as the search
  // over HTTP is meant to.
  const std::string search = "%milk tea%";
  // Rounds up to whole pages of 50: 50,000 items give page 1000 at offset 49,950, and 50,001 give
  // page 1001 at offset 50,000. It needs at least one item, since zero would give page 0 and a
  // negative offset.
  const int lastPage = (items + 49) / 50;
  const std::int64_t lastOffset = static_cast<std::int64_t>(lastPage - 1) * 50;

  std::printf("\nquery plans:\n");
  direct.explain("items page", kItemsPage);
  direct.explain("items count", kItemsCount);
  direct.explain("items search count", kItemsSearchCount);
  direct.explain("items search page", kItemsSearchPage);
  direct.explain("low stock page", kLowStockPage);
  direct.explain("low stock count", kLowStockCount);
  direct.explain("stock of a location", kStockOfLocation);
  direct.explain("count lines", kCountLines);
  direct.explain("set stock", kSetStock);

  std::vector<Row> table;
  {
    json page = get("/api/v1/items");
    json found = get("/api/v1/items?search=milk%20tea");
    json last = get("/api/v1/items?page=" + std::to_string(lastPage));
    json low = get("/api/v1/inventory?low_stock=true");
    std::printf(
        "\nitems total %lld; search \"milk tea\" total %lld; last page rows %zu; "
        "low stock at %s total %lld\n",
        page["total"].get<long long>(), found["total"].get<long long>(), last["data"].size(), kHere,
        low["total"].get<long long>());
  }

  // The empty last field means there is no direct counterpart. This row shows the cost of HTTP
  // alone, to be set against the rows below.
  table.push_back({"GET /health (HTTP floor)",
                   measure(300,
                           [&] {
                             if (!client.Get("/health")) die("health");
                           }),
                   {}});
  // The direct side runs two statements per sample because the reply carries both a page of rows
  // and the total.
  table.push_back(
      {"GET /items first page", measure(200, [&] { get("/api/v1/items"); }), measure(200, [&] {
         direct.run(kItemsPage, {kStore, 50L, 0L, kStore, kStore, kHere});
         direct.run(kItemsCount, {kStore});
       })});
  table.push_back({"GET /items?search=milk tea",
                   measure(60, [&] { get("/api/v1/items?search=milk%20tea"); }), measure(60, [&] {
                     direct.run(kItemsSearchPage,
                                {kStore, search, search, search, 50L, 0L, kStore, kStore, kHere});
                     direct.run(kItemsSearchCount, {kStore, search, search, search});
                   })});
  // The worst case of paging by offset: SQLite must step over 49,950 rows to reach the last 50.
  // The inner query keeps that walk to ids, without the stock join.
  table.push_back({"GET /items last page",
                   measure(60, [&] { get("/api/v1/items?page=" + std::to_string(lastPage)); }),
                   measure(60, [&] {
                     direct.run(kItemsPage, {kStore, 50L, lastOffset, kStore, kStore, kHere});
                     direct.run(kItemsCount, {kStore});
                   })});
  table.push_back({"GET /inventory?low_stock=true",
                   measure(60, [&] { get("/api/v1/inventory?low_stock=true"); }), measure(60, [&] {
                     direct.run(kLowStockPage, {kStore, kHere, 50L, 0L});
                     direct.run(kLowStockCount, {kStore, kHere});
                   })});

  // A count of a whole location, then its approval: counts are made through the API, their
  // lines filled and closed directly, and approved through the API.
  const int counts = 10;
  // Filled by both creation runs, first by the server's and then by the direct one. The approvals
  // use up two ids per round, 20 in all.
  std::vector<std::string> made;
  Figures createServer = measure(counts, [&] {
    json created = send("POST", "/api/v1/stock-counts",
                        {{"title", "bench"},
                         {"location_id", "loc-branch"},
                         {"count_type", "periodic"},
                         {"count_date", "2025-03-04"}});
    // The seed puts every item at this location, so a count must have exactly one line per item.
    // Any other number would mean the two sides do different amounts of work.
    if (created["lines"] != items) die("count lines: " + created.dump());
    made.push_back(created["id"]);
  });
  Figures createDirect = measure(counts, [&] {
    std::string id = store::NewUUID();
    // Takes the write lock at the start and puts all the lines in one transaction, so the sample
    // pays for one commit and not for one per line.
    direct.exec("BEGIN IMMEDIATE");
    direct.run(kInsertCount, {id, kStore, "bench", "periodic", "2025-03-04", "", "", "bench", ""});
    std::vector<std::pair<std::string, double>> stock;
    stock.reserve(items);
    // The rows are copied out before any line is inserted, because the text pointer SQLite returns
    // is valid only until the next step of the statement.
    direct.run(kStockOfLocation, {kStore, "loc-branch"}, [&](sqlite3_stmt* row) {
      stock.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                         sqlite3_column_double(row, 1));
    });
    for (const auto& [item, quantity] : stock) {
      direct.run(kInsertCountLine, {store::NewUUID(), id, kStore, "loc-branch", item, quantity});
    }
    direct.exec("COMMIT");
    made.push_back(id);
  });
  table.push_back({"POST /stock-counts (whole location)", createServer, createDirect});

  std::size_t next = 0;
  // Readies the count at the current index without moving on; the caller advances the index. Each
  // counted quantity is one above the recorded one, so a stock of 37 is to become 38. This work
  // stays outside the timed part.
  auto prepareNext = [&] {
    const std::string& id = made.at(next);
    direct.exec("BEGIN IMMEDIATE");
    direct.run(
        "UPDATE stock_count_lines SET counted_quantity = system_quantity + 1, variance = 1 "
        "WHERE stock_count_id = ?",
        {id});
    direct.run("UPDATE stock_counts SET status = 'pending_approval' WHERE id = ?", {id});
    // Must be committed before the approval request is sent. Until then the server would not see
    // the filled lines, and this lock would keep it from writing.
    direct.exec("COMMIT");
    return id;
  };
  // Timed by hand, because each approval needs an untimed preparation first. The two sides take
  // turns, so changes in the file during the run weigh on both alike.
  std::vector<double> approveServerMs, approveDirectMs;
  for (int i = 0; i < counts; ++i) {
    std::string id = prepareNext();
    ++next;
    auto start = Clock::now();
    send("PATCH", "/api/v1/stock-counts/" + id + "/approve", json::object());
    approveServerMs.push_back(bench::millisSince(start));

    id = prepareNext();
    ++next;
    start = Clock::now();
    direct.exec("BEGIN IMMEDIATE");
    std::vector<std::tuple<std::string, std::string, double>> lines;
    lines.reserve(items);
    direct.run(kCountLines, {id, kStore}, [&](sqlite3_stmt* row) {
      lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(row, 1)),
                         sqlite3_column_double(row, 2));
    });
    for (const auto& [item, location, counted] : lines) {
      // The column is read as a double but the seeded stock is whole, so the cast loses nothing:
      // 38.0 is stored as 38.
      direct.run(kSetStock, {static_cast<std::int64_t>(counted), kStore, location, item});
    }
    direct.run(kApproveCount, {"bench", id, kStore});
    direct.exec("COMMIT");
    approveDirectMs.push_back(bench::millisSince(start));
  }
  table.push_back({"PATCH /stock-counts/:id/approve", percentiles(approveServerMs),
                   percentiles(approveDirectMs)});

  bench::printComparisons(table);
  std::printf("\nWith %d counts, p99 of the count rows is their slowest sample.\n", counts);
  return 0;
}
