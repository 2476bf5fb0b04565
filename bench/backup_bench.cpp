// The online backup of a large store: its duration and size for a database of N sales (two
// lines and one sync row each), and the sale's latency at the till before and while the backup
// runs, against the real server on loopback.
//
//   backup_bench [--sales N] [--seconds S] [--tills N] [--database FILE]
//
// --database uses a store already on disk (its items need stock at location "loc-bench" of
// store "sm-bench") instead of seeding a new one; seeding a million sales takes minutes.
//
// Each till posts sales back to back on a connection per sale, and moves to a fresh loopback
// source address every 20 sales, so the per-address rate limit is never hit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "auth/jwt.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "services/backup.h"
#include "support/program.h"
#include "support/served_app.h"

namespace {

using Steady = std::chrono::steady_clock;
using store::json;
namespace fs = std::filesystem;

const std::string kStore = bench::kBenchStore;
const std::string kLocation = bench::kBenchLocation;

// What one run of the tills yields. The latencies of all tills are merged in the order the threads
// end, not in time order, and a sale answered with anything but 201 counts as an error yet keeps
// its latency here.
struct Figures {
  std::vector<double> micros;
  long errors = 0;
};

using bench::percentile;

std::string nextSource() {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter++;
  return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// Ends the process at once without unwinding the caller, so the temporary directory stays behind
// after a failure. The message is built even when the check holds, which is why callers holding a
// result test it before they read its error.
void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    std::exit(1);
  }
}

// Appends the new item ids to the list the tills later draw from. The catalogue is committed
// first, in its own transaction, and the sales follow in batches.
void seed(store::db::Database& db, long sales, std::vector<std::string>& items) {
  auto tx = db.begin();
  must(static_cast<bool>(tx), "begin");
  must(static_cast<bool>(tx->exec(
           "INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, "
           "location_type) VALUES (?, ?, 'BB01', 'Main', 'Main', 'main_branch')",
           {kLocation, kStore})),
       "location");
  for (int i = 0; i < 500; ++i) {
    std::string id = store::NewUUID();
    must(static_cast<bool>(tx->exec(
             "INSERT INTO items (id, internal_code, name_en, name_ar) VALUES (?, ?, ?, ?)",
             {id, "IC-" + std::to_string(i), "Item " + std::to_string(i), "Item"})),
         "item");
    must(static_cast<bool>(tx->exec("INSERT INTO supermarket_items (id, supermarket_id, item_id, "
                                    "unit_type, selling_price) VALUES (?, ?, ?, 'piece', '2.750')",
                                    {store::NewUUID(), kStore, id})),
         "store item");
    // The tills sell one unit per line, so a billion on hand keeps any run from failing for want
    // of stock. The seeded sales below do not lower it.
    must(static_cast<bool>(tx->exec(
             "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
             "quantity_reserved) VALUES (?, ?, ?, ?, 1000000000, 0)",
             {store::NewUUID(), kStore, kLocation, id})),
         "stock");
    items.push_back(id);
  }
  must(static_cast<bool>(tx->commit()), "commit");

  const long perDay = 2000;
  for (long done = 0; done < sales;) {
    auto batch = db.begin();
    must(static_cast<bool>(batch), "begin");
    // Commits every 50,000 sales so that no single transaction grows with the whole store: 120,000
    // sales commit at 50,000, 100,000 and 120,000. This loop advances the outer counter.
    for (long end = std::min(sales, done + 50000); done < end; ++done) {
      const std::string sale = store::NewUUID();
      const long day = done / perDay;
      char date[32], receipt[48];
      // Months have 28 days here, so each date is valid in any month. Sale 61,234 falls on day 30,
      // which gives 2024-02-03. The dates start over after 336 days, that is 672,000 sales.
      std::snprintf(date, sizeof date, "2024-%02ld-%02ld 10:00:00", day / 28 % 12 + 1, day % 28 + 1);
      // The receipt number stays unique when the dates repeat, because the first group grows by
      // one every 336 days. Sale 61,234 gets BB01-20000030-1235, and sale 672,000 gets
      // BB01-20010000-0001.
      std::snprintf(receipt, sizeof receipt, "BB01-%04ld%04ld-%04ld", 2000 + day / 336, day % 336,
                    done % perDay + 1);
      for (int line = 0; line < 2; ++line) {
        // Walks the items in turn, so the two lines of a sale hold different items: sale 0 takes
        // items 0 and 1, and sale 250 starts again at 0.
        const std::string& item = items[(done * 2 + line) % items.size()];
        must(static_cast<bool>(batch->exec(
                 "INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, "
                 "item_id, sku, name_ar, name_en, quantity, unit_price, line_total) "
                 "VALUES (?, ?, ?, ?, '6281000000000', 'Item', 'Item', 2, '2.750', '5.5')",
                 {store::NewUUID(), sale, kStore, item})),
             "line");
      }
      // The totals agree with the lines: two lines of 2 at 2.750 make 5.5 each and 11 together.
      must(static_cast<bool>(batch->exec(
               "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
               "receipt_number, transaction_date, subtotal, total_amount, discount_amount, "
               "payment_method, status, created_at) VALUES (?, ?, ?, 'bench-cashier', ?, ?, "
               "'11', '11', 0.000, 'cash', 'completed', ?)",
               {sale, kStore, kLocation, std::string(receipt), std::string(date),
                std::string(date)})),
           "sale");
      // The payload can be joined from plain strings because neither a UUID nor a receipt number
      // holds a character that JSON must escape.
      must(static_cast<bool>(batch->exec(
               "INSERT INTO sync_queue (table_name, record_id, operation, payload, "
               "supermarket_id, source_location_id, source_server_type, synced_at) "
               "VALUES ('sales_transactions', ?, 'INSERT', ?, ?, ?, 'branch', ?)",
               {sale, "{\"id\":\"" + sale + "\",\"receipt_number\":\"" + receipt + "\"}", kStore,
                kLocation, std::string(date)})),
           "sync row");
    }
    must(static_cast<bool>(batch->commit()), "commit");
  }
}

}  // namespace

int main(int argc, char** argv) {
  long sales = 1000000;
  double seconds = 5;
  int tills = 2;
  std::string existing;
  // Options are read in pairs of name and value. An unknown name is skipped together with its
  // value, and a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sales")) sales = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--tills")) tills = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--database")) existing = argv[i + 1];
  }

  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal. The
  // directory holds both backups and, when one is seeded, the store itself.
  char pattern[] = "/tmp/backup-bench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  const fs::path directory = pattern;
  store::SystemClock clock;
  store::Logger logger(clock, [](std::string_view) {});
  const store::Config config =
      bench::benchConfig(existing.empty() ? (directory / "store.db").string() : existing);
  bench::ServedApp app(config, logger, clock);

  std::vector<std::string> items;
  auto seeding = Steady::now();
  if (existing.empty()) {
    std::printf("seeding %ld sales...\n", sales);
    std::fflush(stdout);
    seed(app->database(), sales, items);
  } else {
    // The tills pick from this list with a modulo, so a store on disk must have at least one stock
    // row at the location.
    auto rows = app->database().query("SELECT item_id FROM inventory WHERE location_id = ?",
                                      {kLocation});
    must(static_cast<bool>(rows), "items");
    for (const auto& row : *rows) items.push_back(row.text(0));
    auto count = app->database().queryRow("SELECT COUNT(*) FROM sales_transactions");
    must(count && *count, "count");
    std::printf("store on disk: %lld sales\n", static_cast<long long>((*count)->integer(0)));
  }
  (void)app->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Only the main file is measured. The truncating checkpoint just before has moved the
  // write-ahead log into it, so the size covers the seeded rows.
  std::printf("seeded in %.1f s; database %.1f MiB\n",
              std::chrono::duration<double>(Steady::now() - seeding).count(),
              fs::file_size(config.DBPath) / 1048576.0);

  const int port = app.serve();
  const std::string token =
      *store::auth::GenerateToken("bench-cashier", kStore, "cashier", config.JWTSecret, clock.now());

  // Sells until `done` turns true; returns the latencies.
  auto drive = [&](std::atomic<bool>& done) {
    Figures figures;
    // Each till keeps its own samples and takes this lock once, after its last sale, so the tills
    // do not wait for each other while they are being timed.
    std::mutex merge;
    std::vector<std::thread> threads;
    for (int t = 0; t < tills; ++t) {
      threads.emplace_back([&, t] {
        // The generator is seeded by till number, so a till asks for the same sequence of items in
        // the baseline run and in the run beside the backup.
        std::mt19937 random(static_cast<unsigned>(t + 1));
        std::vector<double> mine;
        long errors = 0;
        while (!done) {
          const std::string source = nextSource();
          // The flag is tested before each sale, so a till stops after the sale in hand instead of
          // finishing its 20. That sale is still counted, even if it ends after the backup.
          for (int call = 0; call < 20 && !done; ++call) {
            json body{{"payment_method", "cash"}, {"session_id", "s"}, {"lines", json::array()}};
            for (int line = 0; line < 3; ++line) {
              body["lines"].push_back(
                  {{"item_id", items[random() % items.size()]}, {"quantity", 1}});
            }
            const std::string text = body.dump();
            // The body is built and serialised before the clock starts; opening the connection is
            // part of the time.
            auto begin = Steady::now();
            auto reply =
                store::testing::postFrom(source, port, "/api/v1/pos/transaction", token, text);
            mine.push_back(std::chrono::duration<double, std::micro>(Steady::now() - begin).count());
            if (reply.status != 201) ++errors;
          }
        }
        std::lock_guard lock(merge);
        figures.micros.insert(figures.micros.end(), mine.begin(), mine.end());
        figures.errors += errors;
      });
    }
    for (auto& thread : threads) thread.join();
    return figures;
  };
  auto print = [](const char* name, const Figures& f) {
    std::printf("%-22s %7zu sales  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  errors %ld\n", name,
                f.micros.size(), percentile(f.micros, 0.5) / 1000, percentile(f.micros, 0.99) / 1000,
                f.micros.empty() ? 0.0 : *std::max_element(f.micros.begin(), f.micros.end()) / 1000,
                f.errors);
  };

  {
    auto quiet = Steady::now();
    auto report = store::services::backupDatabase(config.DBPath, directory / "quiet.db");
    must(static_cast<bool>(report), report ? "" : report.error().message);
    std::printf("backup, no load:       %.2f s  %.1f MiB  (%.2f s wall)\n",
                std::chrono::duration<double>(report->duration).count(),
                report->bytes / 1048576.0,
                std::chrono::duration<double>(Steady::now() - quiet).count());
  }

  std::atomic<bool> done{false};
  // Drive blocks this thread until the tills stop, so another thread has to raise the flag.
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
  });
  Figures baseline = drive(done);
  timer.join();
  print("sale, no backup:", baseline);

  // The flag must be lowered before the backup thread starts. Lowered afterwards, it could wipe
  // out the signal of a quick backup and leave the tills selling forever.
  done = false;
  store::Result<store::services::BackupReport> loaded = store::Error{"not run"};
  std::thread backup([&] {
    // Raises the flag even when the backup fails, so the tills end and the error is reported after
    // the join. The result is read only after that join.
    loaded = store::services::backupDatabase(config.DBPath, directory / "loaded.db");
    done = true;
  });
  Figures during = drive(done);
  backup.join();
  must(static_cast<bool>(loaded), loaded ? "" : loaded.error().message);
  std::printf("backup, under load:    %.2f s  %.1f MiB\n",
              std::chrono::duration<double>(loaded->duration).count(), loaded->bytes / 1048576.0);
  print("sale, during backup:", during);

  // The server stops before its database is deleted. A store given with --database is not removed,
  // and it keeps the sales posted by this run.
  app.stop();
  fs::remove_all(directory);
  return 0;
}
