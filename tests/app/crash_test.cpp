// The real program killed with SIGKILL while several tills sell: after every restart each sale
// that was acknowledged is there whole, receipt numbers have no gaps or repeats, stock matches
// the lines, and every sale has exactly one sync row.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "support/store_files.h"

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
  Tills(int port, const std::vector<std::string>& items) : port_(port), items_(items) {}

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

  int port_;
  const std::vector<std::string>& items_;
  std::atomic<bool> stop_{false};
  std::atomic<int> attempts_{0};
  std::mutex mutex_;
  std::vector<Acknowledged> acknowledged_;
};

void checkBooks(const fs::path& databasePath, const std::vector<Acknowledged>& acknowledged,
                const std::vector<std::string>& items, int round) {
  SCOPED_TRACE("after kill " + std::to_string(round));
  Books books(databasePath);
  EXPECT_EQ(books.rows("PRAGMA integrity_check"), json::parse(R"([["ok"]])"));

  std::map<std::string, json> sales;
  for (const json& row : books.rows("SELECT id, receipt_number, status FROM sales_transactions")) {
    sales[row[0].get<std::string>()] = row;
  }
  std::map<std::string, std::pair<std::string, std::int64_t>> lines;  // id -> sale, quantity
  for (const json& row :
       books.rows("SELECT id, transaction_id, quantity FROM sales_transaction_lines")) {
    lines[row[0].get<std::string>()] = {row[1].get<std::string>(),
                                        std::stoll(row[2].get<std::string>())};
  }
  for (const Acknowledged& sale : acknowledged) {
    auto found = sales.find(sale.id);
    ASSERT_NE(found, sales.end()) << "acknowledged sale " << sale.id << " is missing";
    EXPECT_EQ(found->second[1], sale.receipt);
    EXPECT_EQ(found->second[2], "completed");
    for (const auto& [lineId, quantity] : sale.lines) {
      auto line = lines.find(lineId);
      ASSERT_NE(line, lines.end()) << "line " << lineId << " of sale " << sale.id;
      EXPECT_EQ(line->second, std::make_pair(sale.id, quantity));
    }
  }
  // Every line belongs to a sale that exists: nothing half-written survived.
  for (const auto& [lineId, line] : lines) EXPECT_TRUE(sales.count(line.first)) << lineId;

  // Receipt numbers per location and day: 1..n, each once, and the counter at n.
  std::map<std::string, std::set<std::int64_t>> numbers;
  std::size_t receipts = 0;
  for (const auto& [id, sale] : sales) {
    const std::string receipt = sale[1].get<std::string>();
    auto cut = receipt.rfind('-');
    numbers[receipt.substr(0, cut)].insert(std::stoll(receipt.substr(cut + 1)));
    ++receipts;
  }
  std::size_t distinct = 0;
  for (const auto& [day, seen] : numbers) {
    distinct += seen.size();
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), *seen.rbegin()) << day << " has gaps";
    EXPECT_EQ(*seen.begin(), 1) << day;
  }
  EXPECT_EQ(distinct, receipts) << "a receipt number was given twice";
  json counters = books.rows("SELECT SUM(last_sequence) FROM receipt_sequences");
  if (receipts > 0) {
    EXPECT_EQ(counters[0][0], std::to_string(receipts));
  }

  // Stock: opening quantity minus what the committed lines took.
  for (const std::string& item : items) {
    json taken = books.rows(
        "SELECT COALESCE(SUM(quantity), 0) FROM sales_transaction_lines WHERE item_id = ?",
        {item});
    json stock = books.rows(
        "SELECT quantity_on_hand, quantity_sold FROM inventory WHERE item_id = ?", {item});
    const std::int64_t sold = std::stoll(taken[0][0].get<std::string>());
    EXPECT_EQ(stock[0][0], std::to_string(kOpening - sold)) << item;
    EXPECT_EQ(stock[0][1], std::to_string(sold)) << item;
  }

  // Exactly one sync row per sale, and none for anything else.
  json synced = books.rows(
      "SELECT record_id, COUNT(*) FROM sync_queue WHERE table_name = 'sales_transactions' "
      "AND operation = 'INSERT' GROUP BY record_id");
  std::size_t syncedSales = 0;
  for (const json& row : synced) {
    EXPECT_TRUE(sales.count(row[0].get<std::string>())) << "sync row for a sale that does not exist";
    EXPECT_EQ(row[1], "1") << row[0];
    ++syncedSales;
  }
  EXPECT_EQ(syncedSales, sales.size());
  EXPECT_EQ(books.rows("SELECT COUNT(*) FROM sync_queue")[0][0], std::to_string(sales.size()));
}

TEST(Crash, KilledWhileTillsSellLosesNoAcknowledgedSaleAndDoublesNothing) {
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv(diskDotenv(port));
  const fs::path databasePath = sandbox.work() / "data" / "store.db";
  fs::create_directories(databasePath.parent_path());
  const std::vector<std::string> items = seedDiskStore(databasePath, 6, kOpening);

  Tills tills(port, items);
  std::mt19937 random(std::random_device{}());
  const auto started = std::chrono::steady_clock::now();
  int survived = 0;
  for (int round = 1; round <= kKills; ++round) {
    Process server(sandbox, {}, {});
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
    Process server(sandbox, {}, {});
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
