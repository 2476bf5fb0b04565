// The sync worker: one pass of 100 rows against a fast central server on loopback (with the
// bare cost of 100 posts for comparison, the difference being the worker's own work), and one
// pass against central servers that refuse connections or accept them and never answer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "core/ids.h"
#include "services/sync_worker.h"
#include "support/fake_central.h"
#include "support/test_server.h"

namespace {

using namespace store;
using namespace store::testing;

// Setup queues this many rows, the fast-central pass is an error unless this many are accepted,
// and perRow divides by it. The benchmark names say 100 in words and have to change with it.
constexpr int kRows = 100;

// A sale-sized payload, queued the way operations queue it.
void queueSales(TestServer& server, int count) {
  for (int i = 0; i < count; ++i) {
    // Each sale is queued and committed in a transaction of its own.
    auto tx = server.db().begin();
    std::string id = NewUUID();
    json lines = json::array();
    for (int line = 0; line < 3; ++line) {
      lines.push_back({{"item_id", NewUUID()},
                       {"quantity", line + 1},
                       {"unit_price", "2.250"},
                       {"line_total", "6.75"}});
    }
    server.app().handler().addToSyncQueue(
        *tx, "sales_transactions", id, "INSERT",
        json{{"id", id},
             {"receipt_number", "MAIN-20250304-" + std::to_string(i)},
             {"total_amount", "13.5"},
             {"payment_method", "cash"},
             {"lines", lines}});
    (void)tx->commit();
  }
}

// SYNC_BENCH_DB_DIR puts the database in another folder (a memory file system takes the
// disk flushes out of the figures).
Config serverConfig() {
  Config config = testConfig();
  if (const char* folder = std::getenv("SYNC_BENCH_DB_DIR")) {
    // The fresh UUID gives every Setup its own database file, so no benchmark starts on rows
    // another one queued.
    config.DBPath = std::string(folder) + "/sync_bench_" + NewUUID() + ".db";
  }
  return config;
}

// Members are initialised in the order they are declared, before the constructor's body: the path
// and the server need serverSettings, and the logger needs the server's clock. The central address
// goes into config alone, which the benchmarks hand to their worker; the server is built from
// serverSettings.
struct Setup {
  explicit Setup(const std::string& centralUrl) {
    config.CentralURL = centralUrl;
    queueSales(server, kRows);
  }
  ~Setup() {
    // Tests the same variable as serverConfig, so only a path made there is deleted. This runs
    // before the members are destroyed, while the server still exists; on Linux an open file that
    // is removed gives its space back at the last close.
    if (std::getenv("SYNC_BENCH_DB_DIR")) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((databasePath + suffix).c_str());
    }
  }
  Config serverSettings = serverConfig();
  std::string databasePath = serverSettings.DBPath;
  TestServer server{serverSettings};
  Config config = testConfig();
  Logger logger{server.clock, [](std::string_view) {}};
};

// kIsRate divides the rows by the elapsed time and kInvert turns that over into seconds per row:
// 10 iterations of 100 rows in 2 s give 2 / 1000, shown as 2 ms.
void perRow(benchmark::State& state) {
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PassOf100RowsFastCentral(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the worker and the server.
  FakeCentral central;
  Setup setup(central.url());
  SyncWorker worker(setup.server.db(), setup.config, setup.logger, setup.server.clock);
  for (auto _ : state) {
    // Makes every row unsent again outside the timing; otherwise the second iteration would have
    // nothing to send.
    state.PauseTiming();
    (void)setup.server.db().exec("UPDATE sync_queue SET synced_at = NULL");
    state.ResumeTiming();
    SyncPassReport report = worker.runOnce();
    // A pass that sent less would look faster than it is, so it is reported as an error and not as
    // a time.
    if (report.accepted != kRows) state.SkipWithError("rows were not accepted");
  }
  perRow(state);
}
BENCHMARK(BM_PassOf100RowsFastCentral)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 100 bodies posted with a bare reused curl handle: the network and fake's share.
void BM_Bare100PostsFastCentral(benchmark::State& state) {
  FakeCentral central;
  Setup setup(central.url());
  auto rows = setup.server.db().query("SELECT payload FROM sync_queue ORDER BY id");
  std::vector<std::string> bodies;
  // The payload column already holds JSON text, so it is spliced in as it stands, before the timed
  // loop.
  for (const auto& row : *rows) bodies.push_back("{\"payload\":" + row.text(0) + "}");
  std::string url = central.url() + "/api/v1/sync/ingest";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // A name with no value removes the header: curl may otherwise announce a larger body with
  // Expect: 100-continue and wait for the answer.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning the full size tells curl the data was taken; the reply is dropped instead of going
  // to stdout.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  for (auto _ : state) {
    for (const auto& body : bodies) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      // curl keeps this pointer without copying the text, so the body must outlive the transfer;
      // `bodies` does.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("post failed");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  perRow(state);
}
BENCHMARK(BM_Bare100PostsFastCentral)->Unit(benchmark::kMillisecond)->UseRealTime();

// The marking alone: 100 single-statement updates, each its own commit.
void BM_Mark100RowsSynced(benchmark::State& state) {
  Setup setup("");
  auto rows = setup.server.db().query("SELECT id FROM sync_queue ORDER BY id");
  for (auto _ : state) {
    // The update has no condition on synced_at, so rows marked in an earlier iteration are written
    // again and every iteration does the same work.
    for (const auto& row : *rows) {
      (void)setup.server.db().exec("UPDATE sync_queue SET synced_at = datetime('now') WHERE id = ?",
                                   {row.integer(0)});
    }
  }
  perRow(state);
}
BENCHMARK(BM_Mark100RowsSynced)->Unit(benchmark::kMillisecond)->UseRealTime();

void reportPass(benchmark::State& state, const SyncPassReport& report, int connections) {
  state.counters["rows_read"] = static_cast<double>(report.read);
  state.counters["rows_failed"] = static_cast<double>(report.failed);
  state.counters["rows_left"] = static_cast<double>(report.left);
  state.counters["connections"] = connections;
}

// The production limit of 30 seconds: the first row times out and the pass ends.
void BM_PassAgainstCentralThatNeverAnswers(benchmark::State& state) {
  SilentCentral silent(SilentCentral::Mode::NeverAnswer);
  Setup setup(silent.url());
  SyncWorker worker(setup.server.db(), setup.config, setup.logger, setup.server.clock);
  SyncPassReport report;
  for (auto _ : state) report = worker.runOnce();
  reportPass(state, report, silent.connections());
}
// Held to one iteration because each pass waits out the whole timeout.
BENCHMARK(BM_PassAgainstCentralThatNeverAnswers)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_PassAgainstCentralThatRefusesConnections(benchmark::State& state) {
  // A refused connection fails at once, with no timeout to wait for, hence the microseconds here
  // and the seconds above.
  Setup setup("http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
  SyncWorker worker(setup.server.db(), setup.config, setup.logger, setup.server.clock);
  SyncPassReport report;
  for (auto _ : state) report = worker.runOnce();
  reportPass(state, report, 0);
}
BENCHMARK(BM_PassAgainstCentralThatRefusesConnections)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
