#include "support/power_harness.h"

#include <signal.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/ids.h"
#include "support/books_check.h"

namespace store::testing {
namespace {

constexpr int kTills = 4;
constexpr int kItems = 6;
constexpr std::int64_t kOpening = 1000000;

struct SoldLine {
  std::string saleId;
  std::string itemId;
};

// The branch at work until the server stops answering or `stop()`.
class Floor {
 public:
  Floor(int port, const std::vector<std::string>& items, Ledger& ledger, std::uint64_t seed)
      : port_(port), items_(items), ledger_(ledger), seed_(seed) {}

  void run() {
    stop_ = false;
    std::vector<std::thread> threads;
    for (int till = 0; till < kTills; ++till) threads.emplace_back([this, till] { sell(till); });
    threads.emplace_back([this] { supervise(); });
    threads.emplace_back([this] { readBackOffice(); });
    for (auto& thread : threads) thread.join();
  }
  void stop() { stop_ = true; }
  int attempts() const { return attempts_.load(); }

 private:
  static std::string keyHeader(const std::string& key) { return "Idempotency-Key: " + key + "\r\n"; }

  void sell(int till) {
    // Each till comes from an address of its own, so the per-address rate limit is per till.
    const std::string source = "127.0.0." + std::to_string(10 + till);
    const std::string user = "cashier-" + std::to_string(till);
    const std::string token = diskToken(user, "cashier");
    std::mt19937 random(static_cast<unsigned>(seed_ * 31 + till * 7919 + attempts_.load()));
    while (!stop_) {
      json body{{"payment_method", random() % 2 ? "cash" : "card"},
                {"session_id", "s"},
                {"lines", json::array()}};
      for (unsigned line = 0, count = 1 + random() % 3; line < count; ++line) {
        body["lines"].push_back({{"item_id", items_[random() % items_.size()]},
                                 {"quantity", 1 + static_cast<int>(random() % 3)}});
      }
      ++attempts_;
      const std::string key = NewUUID();
      PlainReply reply = postFrom(source, port_, "/api/v1/pos/transaction", token, body.dump(), 10,
                                  keyHeader(key));
      if (!pause(reply)) continue;
      if (reply.status != 201) {
        problem("sale answered " + std::to_string(reply.status) + ": " + reply.body);
        continue;
      }
      json sold = json::parse(reply.body);
      AcknowledgedSale sale{sold["id"].get<std::string>(), sold["receipt_number"].get<std::string>(), {}};
      std::vector<SoldLine> soldLines;
      for (const json& line : sold["lines"]) {
        sale.lines[line["ID"].get<std::string>()] = line["Quantity"].get<std::int64_t>();
        soldLines.push_back({sale.id, line["ItemID"].get<std::string>()});
      }
      ledger_.keyed({user, key, 201, sale.id});
      ledger_.sale(std::move(sale));
      std::lock_guard lock(mutex_);
      for (auto& line : soldLines) sold_.push_back(std::move(line));
    }
  }

  // A supervisor at the service desk: voids a recent sale now and then, takes a return of one
  // piece of a sold line at other times.
  void supervise() {
    const std::string source = "127.0.0.30";
    const std::string user = "supervisor-1";
    const std::string token = diskToken(user, "supervisor");
    std::mt19937 random(static_cast<unsigned>(seed_ * 17 + 5));
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SoldLine pick;
      {
        std::lock_guard lock(mutex_);
        if (sold_.size() < 4) continue;
        // Among the latest, so that voids and returns fall into the commits a cut may catch.
        const std::size_t recent = std::min<std::size_t>(sold_.size(), 40);
        pick = sold_[sold_.size() - 1 - random() % recent];
      }
      if (touched_.count(pick.saleId)) continue;
      touched_.insert(pick.saleId);
      const std::string key = NewUUID();
      if (random() % 2 == 0) {
        ledger_.voidTried(pick.saleId);
        json body{{"void_reason", "customer_changed_mind"}};
        PlainReply reply = postFrom(source, port_, "/api/v1/pos/transaction/" + pick.saleId + "/void",
                                    token, body.dump(), 10, keyHeader(key));
        if (!pause(reply)) continue;
        if (reply.status != 200) {
          problem("void answered " + std::to_string(reply.status) + ": " + reply.body);
          continue;
        }
        ledger_.keyed({user, key, 200, pick.saleId});
        ledger_.voided(pick.saleId);
      } else {
        json body{{"transaction_id", pick.saleId},
                  {"item_id", pick.itemId},
                  {"quantity", 1},
                  {"resolution", "cash_refund"},
                  {"reason", "damaged box"}};
        PlainReply reply =
            postFrom(source, port_, "/api/v1/returns", token, body.dump(), 10, keyHeader(key));
        if (!pause(reply)) continue;
        if (reply.status != 201) {
          problem("return answered " + std::to_string(reply.status) + ": " + reply.body);
          continue;
        }
        json done = json::parse(reply.body);
        ledger_.keyed({user, key, 201, done["id"].get<std::string>()});
        ledger_.returned({done["id"].get<std::string>(), pick.itemId, 1});
      }
    }
  }

  // The back office: the day's sales report, the returns and the stock list, over and over.
  void readBackOffice() {
    const std::string token = diskToken("manager-1", "supermarket_manager");
    const std::vector<std::string> paths = {
        "/api/v1/reports/sales?date_from=2000-01-01&date_to=2100-01-01",
        "/api/v1/returns/search?limit=50", "/api/v1/inventory?limit=50"};
    for (std::size_t turn = 0; !stop_; ++turn) {
      httplib::Client client("127.0.0.1", port_);
      client.set_connection_timeout(1, 0);
      client.set_read_timeout(10, 0);
      auto result = client.Get(paths[turn % paths.size()], {{"Authorization", "Bearer " + token}});
      if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // False when the request is to be tried again later (no reply, or too many requests).
  bool pause(const PlainReply& reply) {
    if (reply.status == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    if (reply.status == 429) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return false;
    }
    return true;
  }

  void problem(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (problems_.size() < 20) problems_.push_back(text);
  }

 public:
  std::vector<std::string> takeProblems() {
    std::lock_guard lock(mutex_);
    return std::exchange(problems_, {});
  }

 private:
  int port_;
  const std::vector<std::string>& items_;
  Ledger& ledger_;
  std::uint64_t seed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> attempts_{0};
  std::mutex mutex_;
  std::vector<SoldLine> sold_;
  std::set<std::string> touched_;  // by the supervisor thread only
  std::vector<std::string> problems_;
};

}  // namespace

PowerCutReport runPowerCuts(const std::vector<power::Cut>& plan, std::uint64_t seed,
                            const std::function<void(const std::string&)>& progress) {
  PowerCutReport report;
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv(diskDotenv(port));
  const fs::path databasePath = sandbox.work() / "data" / "store.db";
  fs::create_directories(databasePath.parent_path());
  const std::vector<std::string> items = seedDiskStore(databasePath, kItems, kOpening);
  const BooksScope scope{items, kOpening, true, true};

  Ledger ledger;
  Floor floor(port, items, ledger, seed);
  std::mt19937_64 random(seed);
  std::string after = "start";
  auto check = [&] {
    for (const std::string& found : checkBooks(databasePath, ledger, scope)) {
      report.problems.push_back("after " + after + ": " + found);
    }
  };

  for (std::size_t round = 0; round <= plan.size(); ++round) {
    const bool last = round == plan.size();
    const power::Cut cut = last ? power::Cut::LoseAll : plan[round];
    // Every fourth cut falls at any moment, which spreads them over the kinds; the others wait
    // for a write still held.
    const bool anyMoment = round % 4 == 3;
    Process server(sandbox, {},
                   {{"STORE_TEST_POWER_CUT", power::cutName(cut) + (anyMoment ? ",any-moment" : "")},
                    {"STORE_TEST_POWER_SEED", std::to_string(random())}},
                   "", STORE_TEST_SERVER_BINARY);
    if (!server.serving(port)) {
      report.problems.push_back("after " + after + ": the server did not start: " + server.err());
      break;
    }
    if (round > 0) check();
    if (last || !report.problems.empty()) break;

    std::thread trading([&] { floor.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1200));
    server.signal(SIGUSR1);
    const auto exited = server.wait(std::chrono::seconds(30));
    floor.stop();
    trading.join();
    for (const std::string& found : floor.takeProblems()) {
      report.problems.push_back("before cut " + std::to_string(round + 1) + ": " + found);
    }

    after = "cut " + std::to_string(round + 1) + " (" + power::cutName(cut) + ")";
    std::optional<json> line;
    for (const json& logged : server.logLines()) {
      if (logged.value("msg", "") == "power cut") line = logged;
    }
    if (!exited || !line) {
      report.problems.push_back(after + ": the server did not stop at the cut: " + server.err());
      break;
    }
    PowerCutTally& tally = report.byCut[cut];
    ++tally.cuts;
    const std::int64_t held = (*line)["held_writes"].get<std::int64_t>();
    tally.cutsWithHeldWrites += held > 0 ? 1 : 0;
    tally.heldWrites += held;
    tally.reached += (*line)["reached"].get<std::int64_t>();
    tally.torn += (*line)["torn"].get<int>();
    tally.filesLost += (*line)["files_lost"].get<int>();
    if (progress) {
      progress(after + ": " + line->dump() + ", " + std::to_string(ledger.sales().size()) +
               " sales acknowledged so far");
    }
  }
  report.sales = ledger.sales().size();
  report.voids = ledger.voided().size();
  report.returns = ledger.returns().size();
  report.attempts = floor.attempts();
  return report;
}

}  // namespace store::testing
