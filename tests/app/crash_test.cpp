// The real program killed with SIGKILL while several tills sell: after every restart each sale
// that was acknowledged is there whole, receipt numbers have no gaps or repeats, stock matches
// the lines, and every sale has exactly one sync row.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "support/books_check.h"

namespace store::testing {
namespace {

constexpr int kKills = 5;
constexpr int kTills = 4;
constexpr std::int64_t kOpening = 1000000;

struct Acknowledged {
  std::string id;
  std::string receipt;
  std::map<std::string, std::int64_t> lines;  // line id -> quantity
};

class Tills {
 public:
  explicit Tills(const std::vector<std::string>& items) : items_(items) {}

  void sellTo(int port) { port_ = port; }

  // Sells until the server stops answering.
  void sellUntilDown() {
    stop_ = false;
    std::vector<std::thread> tills;
    for (int till = 0; till < kTills; ++till) {
      tills.emplace_back([this, till] { sell(till); });
    }
    for (auto& t : tills) t.join();
  }
  void stop() { stop_ = true; }

  std::vector<Acknowledged> acknowledged() {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }
  int attempts() const { return attempts_.load(); }

 private:
  void sell(int till) {
    // Each till comes from an address of its own, so the per-address rate limit is per till.
    const std::string source = "127.0.0." + std::to_string(10 + till);
    const std::string token = diskToken("cashier-" + std::to_string(till), "cashier");
    std::mt19937 random(static_cast<unsigned>(till * 7919 + attempts_.load()));
    while (!stop_) {
      json body{{"payment_method", random() % 2 ? "cash" : "card"},
                {"session_id", "s"},
                {"lines", json::array()}};
      for (unsigned line = 0, count = 1 + random() % 3; line < count; ++line) {
        body["lines"].push_back({{"item_id", items_[random() % items_.size()]},
                                 {"quantity", 1 + static_cast<int>(random() % 3)}});
      }
      ++attempts_;
      PlainReply reply = postFrom(source, port_, "/api/v1/pos/transaction", token, body.dump());
      if (reply.status == 0) {
        if (stop_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (reply.status == 429) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      ASSERT_EQ(reply.status, 201) << reply.body;
      json sold = json::parse(reply.body);
      Acknowledged sale{sold["id"].get<std::string>(), sold["receipt_number"].get<std::string>(), {}};
      for (const json& line : sold["lines"]) {
        sale.lines[line["ID"].get<std::string>()] = line["Quantity"].get<std::int64_t>();
      }
      std::lock_guard lock(mutex_);
      acknowledged_.push_back(std::move(sale));
    }
  }

  std::atomic<int> port_{0};
  const std::vector<std::string>& items_;
  std::atomic<bool> stop_{false};
  std::atomic<int> attempts_{0};
  std::mutex mutex_;
  std::vector<Acknowledged> acknowledged_;
};

void checkBooks(const fs::path& databasePath, const std::vector<Acknowledged>& acknowledged,
                const std::vector<std::string>& items, int round) {
  SCOPED_TRACE("after kill " + std::to_string(round));
  Ledger ledger;
  for (const Acknowledged& sale : acknowledged) ledger.sale({sale.id, sale.receipt, sale.lines});
  EXPECT_EQ(checkBooks(databasePath, ledger, BooksScope{items, kOpening, true, true}),
            std::vector<std::string>{});
}

TEST(Crash, KilledWhileTillsSellLosesNoAcknowledgedSaleAndDoublesNothing) {
  Sandbox sandbox;
  sandbox.writeDotenv(diskDotenv(freePort()));
  const fs::path databasePath = sandbox.work() / "data" / "store.db";
  fs::create_directories(databasePath.parent_path());
  const std::vector<std::string> items = seedDiskStore(databasePath, 6, kOpening);

  Tills tills(items);
  // Every start listens on a port of its own: the connections the killed server left behind
  // may hold its port a while (Windows keeps a port bound exclusively until they are gone).
  auto nextPort = [&tills] {
    const int port = freePort();
    tills.sellTo(port);
    return port;
  };
  std::mt19937 random(std::random_device{}());
  const auto started = std::chrono::steady_clock::now();
  int survived = 0;
  for (int round = 1; round <= kKills; ++round) {
    const int port = nextPort();
    Process server(sandbox, {}, {{"SERVER_PORT", std::to_string(port)}});
    ASSERT_TRUE(server.serving(port)) << server.err();
    if (round > 1) checkBooks(databasePath, tills.acknowledged(), items, round - 1);
    if (::testing::Test::HasFailure()) break;

    std::thread selling([&] { tills.sellUntilDown(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1700));
    server.kill();
    tills.stop();
    selling.join();
    ++survived;
  }
  {
    const int port = nextPort();
    Process server(sandbox, {}, {{"SERVER_PORT", std::to_string(port)}});
    ASSERT_TRUE(server.serving(port)) << server.err();
    checkBooks(databasePath, tills.acknowledged(), items, kKills);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::printf("survived %d kills; %zu sales acknowledged of %d attempts; %lld s\n", survived,
              tills.acknowledged().size(), tills.attempts(), static_cast<long long>(seconds.count()));
  EXPECT_EQ(survived, kKills);
  EXPECT_GT(tills.acknowledged().size(), 20u);
}

}  // namespace
}  // namespace store::testing
