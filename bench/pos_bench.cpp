// The till under load: the real server (real clock, rate limits, request log) on loopback,
// driven by many tills, each from a loopback address of its own, against a catalogue of
// 50,000 items; and, in the same run, the same SQL statements on SQLite directly, so that the
// server's own cost shows as a ratio.
//
//   pos_bench [--tills N] [--seconds S] [--rounds N] [--items N] [--orders N]
//             [--pace-ms MS] [--cache-kib KIB] [--heavy orders|items] [--heavy-pace-ms MS]
//             [--phases raw,handler,sale,uncounted,scan,loaded,loadedsale]
//
// --pace-ms makes each look-up till call once every MS instead of back to back; --cache-kib
// sets SQLite's page cache of the server's writer and of the raw connection (the server's
// own 32 MiB by default), for a comparison. "loaded" measures the look-ups and "loadedsale"
// the sales while the heavy read (by default the 200-item list) runs back to back; each round
// runs every phase once, so that the figures alone and under load come from the same minutes.
// "uncounted" runs the sales again with the monitoring counters switched off (in alternating
// order with "sale", round by round), so that what counting costs the till shows in one run; the
// run ends with the number of series GET /metrics exposes, before and after 1,000 requests
// carrying ids that were never seen.
//
// A till is one keep-alive connection from one source address. The point-of-sale rate limit
// allows 20 requests in a burst per address (then one per second), so each till makes 20 calls
// and hands over to a fresh till with a new address: the limit is never hit, and what is
// measured is the server's capacity.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "auth/jwt.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "http/context.h"
#include "support/bench_support.h"
#include "support/served_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using store::json;

struct Options {
  int tills = 8;
  double seconds = 5;
  int items = 50000;
  int orders = 50000;
  // Which measurements to run (all by default); handy when profiling one of them.
  std::string phases = "raw,handler,sale,uncounted,scan,loaded,loadedsale";
  int rounds = 3;
  // Look-up tills call back to back (0) or once every paceMs.
  int paceMs = 0;
  // The server's own page cache size, set on the raw connection too so that both compare alike.
  int cacheKiB = 32768;
  // The back-office read that runs beside the look-ups: "orders" (200 online orders with their
  // count) or "items" (200 catalogue items with price and stock, with their count).
  std::string heavy = "items";
  // The heavy reader calls back to back (0) or once every heavyPaceMs.
  int heavyPaceMs = 0;
  bool wants(const std::string& phase) const {
    return ("," + phases + ",").find("," + phase + ",") != std::string::npos;
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Latencies in microseconds and the rate they were achieved at.
struct Figures {
  std::vector<double> latencies;
  double elapsedSeconds = 0;
  long errors = 0;

  double rate() const { return latencies.size() / elapsedSeconds; }
  void add(Figures&& other) {
    latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
    elapsedSeconds += other.elapsedSeconds;
    errors += other.errors;
  }
  double percentile(double q) const { return bench::percentile(latencies, q); }
};

void report(const char* name, Figures& f) {
  if (f.latencies.empty()) return;
  std::printf("  %-44s %9.0f /s   p50 %8.3f ms   p99 %8.3f ms   n=%zu%s\n", name, f.rate(),
              f.percentile(0.50) / 1000, f.percentile(0.99) / 1000, f.latencies.size(),
              f.errors ? ("   errors=" + std::to_string(f.errors)).c_str() : "");
}

// Runs `tills` concurrent tills for `seconds`, each calling back to back or, with a pace, once
// every `paceMicros`; each call is made by `makeRequest` and must answer `expected`.
Figures drive(int port, int tills, double seconds, int expected, long paceMicros,
              const std::function<std::string(std::mt19937&)>& makeRequest) {
  std::atomic<bool> stop{false};
  std::mutex merge;
  Figures figures;
  std::vector<std::thread> threads;
  auto started = Clock::now();
  for (int t = 0; t < tills; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
      std::vector<double> mine;
      long errors = 0;
      // Paced tills start spread over one interval.
      auto next = Clock::now() + std::chrono::microseconds(paceMicros * t / std::max(tills, 1));
      while (!stop) {
        bench::LoopbackClient till(bench::nextSourceAddress(1), port);
        for (int call = 0; call < 20 && !stop; ++call) {
          std::string request = makeRequest(random);
          if (paceMicros > 0) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(paceMicros);
          }
          auto begin = Clock::now();
          int status = till.call(request);
          mine.push_back(micros(Clock::now() - begin));
          if (status != expected) ++errors;
          if (status == 0) break;
        }
      }
      std::lock_guard lock(merge);
      figures.latencies.insert(figures.latencies.end(), mine.begin(), mine.end());
      figures.errors += errors;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  figures.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  return figures;
}

// ---------------------------------------------------------------------------------------------
// SQLite without the server: the statements of the handlers, prepared once.

class Raw : public bench::Direct {
 public:
  using Direct::Direct;

  // A prepared statement, bound to the given texts (numbers are bound as numbers).
  struct Bound {
    sqlite3_stmt* statement;
    Bound& text(int i, const std::string& v) {
      sqlite3_bind_text(statement, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Bound& integer(int i, std::int64_t v) {
      sqlite3_bind_int64(statement, i, v);
      return *this;
    }
    Bound& real(int i, double v) {
      sqlite3_bind_double(statement, i, v);
      return *this;
    }
    // Steps through every row; `row` sees each one.
    void each(const std::function<void(sqlite3_stmt*)>& row = nullptr) {
      int code;
      while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        if (row) row(statement);
      }
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      if (code != SQLITE_DONE) throw std::runtime_error("step failed");
    }
  };
  Bound operator()(const char* sql) { return Bound{statement(sql)}; }
};

const char* const kStore = bench::kBenchStore;
const char* const kLocation = bench::kBenchLocation;

void rawSale(Raw& raw, const std::string items[3], const std::string& session,
             const std::string& payload) {
  raw("BEGIN IMMEDIATE").each();
  raw("INSERT INTO receipt_sequences (supermarket_id, location_id, seq_date, last_sequence) "
      "VALUES (?, ?, ?, 1) ON CONFLICT(supermarket_id, location_id, seq_date) "
      "DO UPDATE SET last_sequence = last_sequence + 1")
      .text(1, kStore)
      .text(2, kLocation)
      .text(3, "2025-03-04")
      .each();
  raw("SELECT last_sequence FROM receipt_sequences "
      "WHERE supermarket_id = ? AND location_id = ? AND seq_date = ?")
      .text(1, kStore)
      .text(2, kLocation)
      .text(3, "2025-03-04")
      .each();
  raw("SELECT location_code FROM locations WHERE id = ? AND supermarket_id = ?")
      .text(1, kLocation)
      .text(2, kStore)
      .each();
  const std::string saleID = store::NewUUID();
  double running = 0;
  for (int i = 0; i < 3; ++i) {
    raw("SELECT quantity_on_hand, quantity_reserved FROM inventory "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?")
        .text(1, kStore)
        .text(2, kLocation)
        .text(3, items[i])
        .each();
    raw("UPDATE inventory SET quantity_on_hand = quantity_on_hand - ?, "
        "quantity_sold = quantity_sold + ?, last_updated_at = datetime('now') "
        "WHERE supermarket_id = ? AND location_id = ? AND item_id = ?")
        .integer(1, 1)
        .integer(2, 1)
        .text(3, kStore)
        .text(4, kLocation)
        .text(5, items[i])
        .each();
    std::string price;
    raw("SELECT i.name_ar, i.name_en, si.selling_price FROM items i "
        "JOIN supermarket_items si ON si.item_id = i.id AND si.supermarket_id = ? WHERE i.id = ?")
        .text(1, kStore)
        .text(2, items[i])
        .each([&](sqlite3_stmt* s) {
          price = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        });
    double lineTotal = 0;
    raw("SELECT CAST(CAST(? AS REAL) * ? AS REAL)")
        .text(1, price)
        .integer(2, 1)
        .each([&](sqlite3_stmt* s) { lineTotal = sqlite3_column_double(s, 0); });
    const std::string lineTotalText = store::formatAmount(lineTotal);
    raw("INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, item_id, sku, "
        "name_ar, name_en, quantity, unit_price, line_total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .text(1, store::NewUUID())
        .text(2, saleID)
        .text(3, kStore)
        .text(4, items[i])
        .text(5, "")
        .text(6, "name")
        .text(7, "name")
        .integer(8, 1)
        .text(9, price)
        .text(10, lineTotalText)
        .each();
    raw("SELECT CAST(? AS REAL) + CAST(? AS REAL)")
        .real(1, running)
        .text(2, lineTotalText)
        .each([&](sqlite3_stmt* s) { running = sqlite3_column_double(s, 0); });
  }
  std::string total;
  raw("SELECT CAST(? AS REAL)").real(1, running).each([&](sqlite3_stmt* s) {
    total = store::formatAmount(sqlite3_column_double(s, 0));
  });
  raw("INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
      "receipt_number, box_number_id, transaction_date, subtotal, total_amount, discount_amount, "
      "payment_method, cash_received, change_given, status, online_order_id) "
      "VALUES (?, ?, ?, ?, ?, ?, datetime('now'), ?, ?, 0.000, ?, ?, ?, 'completed', ?)")
      .text(1, saleID)
      .text(2, kStore)
      .text(3, kLocation)
      .text(4, "bench-cashier")
      .text(5, "RAW-" + saleID)
      .text(7, total)
      .text(8, total)
      .text(9, "cash")
      .each();
  raw("UPDATE pos_sessions SET expected_cash = COALESCE(expected_cash, 0) + ? "
      "WHERE id = ? AND supermarket_id = ?")
      .text(1, total)
      .text(2, session)
      .text(3, kStore)
      .each();
  raw("SAVEPOINT nested").each();
  raw("INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
      "source_location_id, source_server_type) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .text(1, "sales_transactions")
      .text(2, saleID)
      .text(3, "INSERT")
      .text(4, payload)
      .text(5, kStore)
      .text(6, kLocation)
      .text(7, "branch")
      .each();
  raw("RELEASE nested").each();
  raw("COMMIT").each();
}

const char* const kScanSql =
    "SELECT s.id, s.item_id, i.name_ar, i.name_en, si.selling_price, s.sku_type, si.unit_type, "
    "COALESCE(inv.quantity_on_hand, 0), COALESCE(inv.quantity_reserved, 0) "
    "FROM supermarket_skus s "
    "JOIN items i ON i.id = s.item_id "
    "JOIN supermarket_items si ON si.item_id = s.item_id AND si.supermarket_id = s.supermarket_id "
    "LEFT JOIN inventory inv ON inv.item_id = s.item_id "
    "AND inv.supermarket_id = s.supermarket_id AND inv.location_id = ? "
    "WHERE s.sku = ? AND s.supermarket_id = ?";

// Runs `body` back to back on one thread for `seconds`.
Figures loop(double seconds, const std::function<void()>& body) {
  Figures figures;
  auto started = Clock::now();
  auto until =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    auto begin = Clock::now();
    body();
    figures.latencies.push_back(micros(Clock::now() - begin));
  }
  figures.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  return figures;
}

std::string skuOf(int n) { return "629" + std::to_string(1000000000 + n); }

// ---------------------------------------------------------------------------------------------

void seed(store::db::Database& database, const Options& options, std::vector<std::string>& items,
          const std::string& session) {
  auto tx = database.begin();
  if (!tx) throw std::runtime_error("seed: begin");
  auto check = [](auto result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
  };
  check(tx->exec("INSERT INTO locations (id, supermarket_id, location_code, name_en) "
                 "VALUES (?, ?, 'BN01', 'Bench')",
                 {kLocation, kStore}),
        "location");
  check(tx->exec("INSERT INTO pos_sessions (id, supermarket_id, cashier_id, terminal_id, "
                 "location_id, opened_at, opening_cash, status) "
                 "VALUES (?, ?, 'bench-cashier', 'T1', ?, '2025-03-04 08:00:00 +0000 UTC', "
                 "'100.000', 'open')",
                 {session, kStore, kLocation}),
        "session");
  std::mt19937 random(42);
  for (int n = 0; n < options.items; ++n) {
    std::string id = store::NewUUID();
    items.push_back(id);
    std::string price = std::to_string(random() % 20000 / 1000.0).substr(0, 6);
    check(tx->exec("INSERT INTO items (id, internal_code, name_en, name_ar, category) "
                   "VALUES (?, ?, ?, ?, 'grocery')",
                   {id, "IC" + std::to_string(n), "Item number " + std::to_string(n),
                    "صنف رقم " + std::to_string(n)}),
          "item");
    check(tx->exec("INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, "
                   "selling_price, low_stock_threshold) VALUES (?, ?, ?, 'piece', ?, 10)",
                   {store::NewUUID(), kStore, id, price}),
          "store item");
    check(tx->exec("INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, "
                   "sku_type) VALUES (?, ?, ?, ?, 1, 'unit')",
                   {store::NewUUID(), kStore, id, skuOf(n)}),
          "sku");
    check(tx->exec("INSERT INTO inventory (id, supermarket_id, location_id, item_id, "
                   "quantity_on_hand) VALUES (?, ?, ?, ?, 1000000000)",
                   {store::NewUUID(), kStore, kLocation, id}),
          "stock");
  }
  for (int n = 0; n < options.orders; ++n) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-02-%02d %02d:%02d:%02d", 1 + n % 28, n / 3600 % 24,
                  n / 60 % 60, n % 60);
    check(tx->exec("INSERT INTO online_orders (id, supermarket_id, order_number, customer_name, "
                   "customer_phone, total_amount, status, notes, created_at) "
                   "VALUES (?, ?, ?, 'Customer name', '+96550000000', '12.750', ?, "
                   "'Please ring the bell twice', ?)",
                   {store::NewUUID(), kStore, "ON-" + std::to_string(n),
                    n % 5 == 0 ? "ready" : "pending", std::string(created)}),
          "order");
  }
  if (!tx->commit()) throw std::runtime_error("seed: commit");
  check(database.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--tills") options.tills = std::atoi(argv[i + 1]);
    if (flag == "--seconds") options.seconds = std::atof(argv[i + 1]);
    if (flag == "--items") options.items = std::atoi(argv[i + 1]);
    if (flag == "--orders") options.orders = std::atoi(argv[i + 1]);
    if (flag == "--phases") options.phases = argv[i + 1];
    if (flag == "--rounds") options.rounds = std::atoi(argv[i + 1]);
    if (flag == "--pace-ms") options.paceMs = std::atoi(argv[i + 1]);
    if (flag == "--cache-kib") options.cacheKiB = std::atoi(argv[i + 1]);
    if (flag == "--heavy") options.heavy = argv[i + 1];
    if (flag == "--heavy-pace-ms") options.heavyPaceMs = std::atoi(argv[i + 1]);
  }

  char pattern[] = "/tmp/pos-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path directory = pattern;

  store::SystemClock clock;
  int logFile = ::open((directory / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  store::Logger logger(clock, [logFile](std::string_view line) {
    (void)!::write(logFile, line.data(), line.size());
  });

  store::Config config = bench::benchConfig((directory / "store.db").string());
  config.MetricsToken = "bench-metrics-token";
  bench::ServedApp app(config, logger, clock);

  std::printf("seeding %d items and %d online orders...\n", options.items, options.orders);
  std::vector<std::string> items;
  const std::string session = store::NewUUID();
  seed(app->database(), options, items, session);
  // The raw runs get a copy of the same store, so that both start from the same data.
  // Checkpoints run on their own thread now, so the seeded rows may still be in the log: copy
  // it too (SQLite reads it back when the copy opens).
  std::filesystem::copy_file(directory / "store.db", directory / "raw.db");
  if (std::filesystem::exists(directory / "store.db-wal")) {
    std::filesystem::copy_file(directory / "store.db-wal", directory / "raw.db-wal");
  }
  // The seeding is one long transaction whose log says nothing about the till: the log is
  // emptied before the measurements, so that its largest size is theirs.
  // (The checkpoint thread may be busy with the same log at that moment: tried until it took.)
  for (int tries = 0; tries < 200; ++tries) {
    if (!app->database().exec("PRAGMA wal_checkpoint(TRUNCATE)")) return 1;
    std::error_code ignored;
    if (std::filesystem::file_size(directory / "store.db-wal", ignored) == 0 || ignored) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const int port = app.serve();

  auto token =
      store::auth::GenerateToken("bench-cashier", kStore, "cashier", config.JWTSecret, clock.now());
  const std::string cashier = *token;
  const bool heavyItems = options.heavy == "items";
  const std::string heavyPath = heavyItems ? "/api/v1/items?limit=200" : "/api/v1/online-orders?limit=200";

  auto pickThree = [&](std::mt19937& random, std::string out[3]) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(items.size()) - 1);
    int a = pick(random), b, c;
    do b = pick(random);
    while (b == a);
    do c = pick(random);
    while (c == a || c == b);
    out[0] = items[a], out[1] = items[b], out[2] = items[c];
  };
  auto saleBody = [&](std::mt19937& random) {
    std::string three[3];
    pickThree(random, three);
    json lines = json::array();
    for (const auto& item : three) lines.push_back({{"item_id", item}, {"quantity", 1}});
    return json{{"payment_method", "cash"},
                {"session_id", session},
                {"cash_received", "20.000"},
                {"lines", lines}}
        .dump();
  };
  auto scanBody = [&](std::mt19937& random) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(items.size()) - 1);
    return json{{"sku", skuOf(pick(random))}}.dump();
  };

  bench::printMachine();
  std::printf("tills: %d concurrent, %s; %d round(s) of %.1f s per measurement\n", options.tills,
              options.paceMs > 0
                  ? ("each calling every " + std::to_string(options.paceMs) + " ms").c_str()
                  : "each calling back to back",
              options.rounds, options.seconds);
  if (options.heavyPaceMs > 0) {
    std::printf("heavy reader: one call every %d ms\n", options.heavyPaceMs);
  } else {
    std::printf("heavy reader: back to back\n");
  }
  std::printf("SQLite page cache: %d KiB on the writer and the raw connection\n",
              options.cacheKiB);
  const std::string cachePragma = "PRAGMA cache_size = -" + std::to_string(options.cacheKiB);
  if (!app->database().exec(cachePragma)) return 1;
  std::printf("\n");

  Raw raw((directory / "raw.db").string());
  raw.exec(cachePragma.c_str());
  std::mt19937 rawRandom(7);
  const std::string payload(900, 'x');
  std::mt19937 handlerRandom(11);
  auto scanRequest = [&](std::mt19937& r) {
    return bench::httpRequest("POST", "/api/v1/pos/scan", cashier, scanBody(r));
  };
  const long pace = options.paceMs * 1000L;

  // The largest the write-ahead log grew to while the measurements ran.
  std::atomic<bool> measuring{true};
  std::atomic<std::uintmax_t> largestWal{0};
  std::thread walWatch([&] {
    while (measuring) {
      std::error_code ignored;
      auto size = std::filesystem::file_size(directory / "store.db-wal", ignored);
      if (!ignored && size > largestWal) largestWal = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // The measurements alternate, round after round, so that a change in the machine's other load
  // touches the server and SQLite alike.
  Figures rawSales, rawScans, rawHeavy, handlerSales, handlerHeavy, httpSales, httpScans, heavy,
      httpScansLoaded, httpSalesLoaded, heavyBesideSales, uncountedSales;
  // Runs `measure` while a back-office client pages through 200 orders or items at a time, back
  // to back (or paced); the heavy read's own figures go to `into`.
  auto withHeavyRead = [&](Figures& into, const std::function<void()>& measure) {
    std::atomic<bool> stopHeavy{false};
    Figures reads;
    std::thread reader([&] {
      bench::LoopbackClient client(bench::nextSourceAddress(1), port);
      const std::string request = bench::httpRequest("GET", heavyPath, cashier, "");
      auto started = Clock::now();
      while (!stopHeavy) {
        auto begin = Clock::now();
        std::string body;
        if (client.call(request, &body) != 200) ++reads.errors;
        reads.latencies.push_back(micros(Clock::now() - begin));
        if (options.heavyPaceMs > 0) {
          std::this_thread::sleep_until(begin + std::chrono::milliseconds(options.heavyPaceMs));
        }
      }
      reads.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    measure();
    stopHeavy = true;
    reader.join();
    into.add(std::move(reads));
  };
  auto saleRequest = [&](std::mt19937& r) {
    return bench::httpRequest("POST", "/api/v1/pos/transaction", cashier, saleBody(r));
  };
  std::vector<double> ratios;
  for (int round = 0; round < options.rounds; ++round) {
    Figures roundRaw, roundHttp;
    if (options.wants("raw")) {
      roundRaw = loop(options.seconds, [&] {
        std::string three[3];
        pickThree(rawRandom, three);
        rawSale(raw, three, session, payload);
      });
      std::uniform_int_distribution<int> pick(0, options.items - 1);
      rawScans.add(loop(options.seconds / 2, [&] {
        raw(kScanSql).text(1, kLocation).text(2, skuOf(pick(rawRandom))).text(3, kStore).each();
      }));
      if (!heavyItems) rawHeavy.add(loop(options.seconds / 2, [&] {
        raw("SELECT * FROM online_orders WHERE supermarket_id = ? "
            "ORDER BY created_at DESC LIMIT ? OFFSET ?")
            .text(1, kStore)
            .integer(2, 200)
            .integer(3, 0)
            .each([](sqlite3_stmt* s) {
              for (int i = 0; i < sqlite3_column_count(s); ++i) sqlite3_column_text(s, i);
            });
        raw("SELECT COUNT(*) FROM online_orders WHERE supermarket_id = ?").text(1, kStore).each();
      }));
    }
    if (options.wants("handler")) {
      // The handler without HTTP, on the server's own connection.
      long errors = 0;
      Figures f = loop(options.seconds, [&] {
        httplib::Request request;
        request.body = saleBody(handlerRandom);
        store::http::Context context(request);
        context.userId = "bench-cashier";
        context.role = "cashier";
        if (app->handler().POSTransaction(context).status != 201) ++errors;
      });
      f.errors = errors;
      handlerSales.add(std::move(f));
      long heavyErrors = 0;
      Figures h = loop(options.seconds / 2, [&] {
        httplib::Request request;
        request.params.emplace("limit", "200");
        store::http::Context context(request);
        context.userId = "bench-cashier";
        context.role = "cashier";
        auto reply = heavyItems ? app->handler().ListLocalItems(context)
                                : app->handler().ListOnlineOrders(context);
        if (reply.status != 200) ++heavyErrors;
      });
      h.errors = heavyErrors;
      handlerHeavy.add(std::move(h));
    }
    auto uncounted = [&] {
      store::metrics::countingOn = false;
      uncountedSales.add(drive(port, options.tills, options.seconds, 201, 0, saleRequest));
      store::metrics::countingOn = true;
    };
    if (options.wants("uncounted") && round % 2 == 1) uncounted();
    if (options.wants("sale")) {
      roundHttp = drive(port, options.tills, options.seconds, 201, 0, saleRequest);
    }
    if (options.wants("uncounted") && round % 2 == 0) uncounted();
    if (options.wants("scan")) {
      httpScans.add(drive(port, options.tills, options.seconds, 200, pace, scanRequest));
    }
    if (options.wants("loaded")) {
      withHeavyRead(heavy, [&] {
        httpScansLoaded.add(drive(port, options.tills, options.seconds, 200, pace, scanRequest));
      });
    }
    if (options.wants("loadedsale")) {
      withHeavyRead(heavyBesideSales, [&] {
        httpSalesLoaded.add(drive(port, options.tills, options.seconds, 201, 0, saleRequest));
      });
    }
    if (!roundRaw.latencies.empty() && !roundHttp.latencies.empty()) {
      ratios.push_back(roundHttp.rate() / roundRaw.rate());
    }
    rawSales.add(std::move(roundRaw));
    httpSales.add(std::move(roundHttp));
  }

  measuring = false;
  walWatch.join();
  std::printf("3-line sale (cash, 3 distinct items, with its session update and sync row)\n");
  report("SQLite alone (same statements, prepared)", rawSales);
  report("handler without HTTP (one caller)", handlerSales);
  report("server over HTTP (tills back to back)", httpSales);
  report("the same without monitoring counters", uncountedSales);
  if (!httpSales.latencies.empty() && !uncountedSales.latencies.empty()) {
    std::printf("  p99 counted / uncounted: %.2f\n",
                httpSales.percentile(0.99) / uncountedSales.percentile(0.99));
  }
  report("server over HTTP, with a heavy read running", httpSalesLoaded);
  if (!httpSales.latencies.empty() && !httpSalesLoaded.latencies.empty()) {
    std::printf("  p99 with the heavy read / alone: %.2f\n",
                httpSalesLoaded.percentile(0.99) / httpSales.percentile(0.99));
  }
  if (!ratios.empty()) {
    std::printf("  server / SQLite alone:");
    for (double ratio : ratios) std::printf(" %.0f%%", 100 * ratio);
    std::printf(" (per round); %.0f%% overall\n", 100.0 * httpSales.rate() / rawSales.rate());
  }
  std::printf("\n");

  std::printf("barcode look-up, %d items\n", options.items);
  report("SQLite alone (same query)", rawScans);
  report("server over HTTP", httpScans);
  report("server over HTTP, with a heavy read running", httpScansLoaded);
  std::printf("\nheavy read: GET %s (%d %s, with its count)\n", heavyPath.c_str(),
              heavyItems ? options.items : options.orders, heavyItems ? "items" : "orders");
  if (!heavyItems) report("SQLite alone (page and count)", rawHeavy);
  report("handler without HTTP (one caller, alone)", handlerHeavy);
  report("server over HTTP (during the look-ups)", heavy);
  report("server over HTTP (during the sales)", heavyBesideSales);
  {
    std::error_code ignored;
    auto wal = std::filesystem::file_size(directory / "store.db-wal", ignored);
    std::printf("\nwrite-ahead log: at most %.1f MiB during the run, %.1f MiB at its end\n",
                largestWal / 1048576.0, ignored ? 0.0 : wal / 1048576.0);
  }

  {
    // Series that GET /metrics exposes: they grow with the routes used, never with the ids.
    auto series = [&] {
      bench::LoopbackClient client(bench::nextSourceAddress(1), port);
      std::string body;
      client.call("GET /metrics HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " +
                      config.MetricsToken + "\r\n\r\n",
                  &body);
      long count = 0;
      for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        if (end > at && body[at] != '#') ++count;
        at = end + 1;
      }
      return count;
    };
    const long afterRun = series();
    {
      bench::LoopbackClient client(bench::nextSourceAddress(1), port);
      for (int i = 0; i < 1000; ++i) {
        client.call(bench::httpRequest("GET", "/api/v1/stock-counts/" + store::NewUUID(), cashier, ""));
        client.call(bench::httpRequest("GET", "/no-such-path/" + store::NewUUID(), "", ""));
      }
    }
    std::printf("\nmetrics: %ld series after the run, %ld after 2,000 requests with new ids\n",
                afterRun, series());
  }

  app.stop();
  ::close(logFile);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
