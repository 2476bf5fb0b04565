// The orderly stop of the real program on SIGTERM and SIGINT: while tills sell and one request
// is still arriving, the program stops accepting, answers the requests in progress, finishes
// the push in hand, leaves an empty write-ahead log and logs "Server stopped"; every
// acknowledged sale is kept. A second signal ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "support/fake_central.h"
#include "support/store_files.h"

namespace store::testing {
namespace {

json saleBody(const std::string& item) {
  return {{"payment_method", "cash"},
          {"session_id", "s"},
          {"lines", json::array({{{"item_id", item}, {"quantity", 1}}})}};
}

// A sale whose request arrives in two halves: the stop comes between them.
class HalfSentSale {
 public:
  HalfSentSale(int port, const std::string& item) {
    const std::string body = saleBody(item).dump();
    const std::string request =
        "POST /api/v1/pos/transaction HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Authorization: Bearer " + diskToken("cashier-slow", "cashier") +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    rest_ = body.substr(body.size() / 2);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const std::string first = request + body.substr(0, body.size() / 2);
    connected_ = connected_ && ::send(fd_, first.data(), first.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(first.size());
  }
  ~HalfSentSale() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends the rest; the status and body of the reply (status 0: none).
  std::pair<int, std::string> finish() {
    (void)::send(fd_, rest_.data(), rest_.size(), MSG_NOSIGNAL);
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, n);
    auto headerEnd = received.find("\r\n\r\n");
    if (received.size() < 12 || headerEnd == std::string::npos) return {0, ""};
    return {std::atoi(received.c_str() + 9), received.substr(headerEnd + 4)};
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string rest_;
};

// Tills selling from addresses of their own until the server refuses them.
class Tills {
 public:
  Tills(int port, const std::vector<std::string>& items) {
    for (int till = 0; till < 3; ++till) {
      threads_.emplace_back([this, port, till, &items] {
        const std::string source = "127.0.0." + std::to_string(20 + till);
        const std::string token = diskToken("cashier-" + std::to_string(till), "cashier");
        for (int refused = 0; refused < 20;) {
          PlainReply reply = postFrom(source, port, "/api/v1/pos/transaction", token,
                                      saleBody(items[till % items.size()]).dump());
          if (reply.status == 0) {
            ++refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          if (reply.status == 429) {  // the till's own rate limit
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          if (reply.status != 201) continue;
          ++answered_;
          std::lock_guard lock(mutex_);
          sales_.insert(json::parse(reply.body)["id"].get<std::string>());
        }
      });
    }
  }
  std::set<std::string> join() {
    for (auto& thread : threads_) thread.join();
    return sales_;
  }
  int answered() const { return answered_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::set<std::string> sales_;
};

std::uintmax_t walBytes(const fs::path& database) {
  std::error_code absent;
  std::uintmax_t size = fs::file_size(fs::path(database.string() + "-wal"), absent);
  return absent ? 0 : size;
}

class OrderlyStop : public ::testing::TestWithParam<int> {};

TEST_P(OrderlyStop, AnswersRequestsInProgressFinishesThePushAndLeavesOneTidyFile) {
  if (underWine() && GetParam() == SIGTERM) {
    GTEST_SKIP() << "Wine ends a Windows program on SIGTERM without telling it (Windows has no "
                    "SIGTERM); Ctrl-C and the service's stop take the same path";
  }
  std::atomic<bool> signalled{false};
  std::atomic<bool> answeredAfterTheSignal{false};
  FakeCentral central;
  // The first push is answered only once the stop has begun: it is the push in hand.
  central.respond([&](const CentralRequest&, std::size_t index) {
    if (index == 0) {
      for (int i = 0; i < 1000 && !signalled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      answeredAfterTheSignal = signalled.load();
      return CentralAnswer(200, std::chrono::milliseconds(300));
    }
    return CentralAnswer(200);
  });

  Sandbox sandbox;
  const int port = freePort();
  // Only the stop may empty the log: no quiet-time checkpoint meanwhile.
  sandbox.writeDotenv(diskDotenv(port, "DB_CHECKPOINT_QUIET_MS=3600000\n") +
                      "CENTRAL_URL=" + central.url() + "\n");
  const fs::path database = sandbox.work() / "data" / "store.db";
  fs::create_directories(database.parent_path());
  const std::vector<std::string> items = seedDiskStore(database, 3, 1000000);
  {
    Books books(database);
    books.exec(
        "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id) "
        "VALUES ('items', 'held-push', 'UPDATE', '{}', ?)",
        {kDiskStore});
  }

  Process server(sandbox, {}, {});
  ASSERT_TRUE(server.serving(port)) << server.err();
  ASSERT_TRUE(central.waitForRequests(1));
  Tills tills(port, items);
  while (tills.answered() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HalfSentSale slow(port, items[0]);
  ASSERT_TRUE(slow.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  server.signal(GetParam());
  signalled = true;
  ASSERT_TRUE(server.waitForLine("Stopping server")) << server.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto [status, body] = slow.finish();
  std::set<std::string> acknowledged = tills.join();
  ASSERT_EQ(server.wait(), 0) << server.err();

  EXPECT_EQ(status, 201) << body;
  if (status == 201) acknowledged.insert(json::parse(body)["id"].get<std::string>());
  auto stopped = server.waitForLine("Server stopped");
  ASSERT_TRUE(stopped) << server.err();
  std::printf("stop with requests in flight took %.3f s\n", (*stopped)["duration"].get<double>());
  EXPECT_EQ(walBytes(database), 0u);

  Books books(database);
  EXPECT_EQ(books.rows("PRAGMA integrity_check"), json::parse(R"([["ok"]])"));
  std::set<std::string> kept;
  for (const json& row : books.rows("SELECT id FROM sales_transactions")) {
    kept.insert(row[0].get<std::string>());
  }
  for (const std::string& sale : acknowledged) EXPECT_TRUE(kept.count(sale)) << sale;
  // The push in hand at the stop was finished and recorded, not abandoned.
  EXPECT_TRUE(answeredAfterTheSignal.load());
  EXPECT_EQ(books.rows("SELECT synced_at IS NOT NULL FROM sync_queue WHERE record_id = "
                       "'held-push'"),
            json::parse(R"([["1"]])"));
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlyStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(OrderlyStop, SecondSignalEndsAtOnce) {
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv(diskDotenv(port));
  const fs::path database = sandbox.work() / "data" / "store.db";
  fs::create_directories(database.parent_path());
  const std::vector<std::string> items = seedDiskStore(database, 1, 100);

  Process server(sandbox, {}, {});
  ASSERT_TRUE(server.serving(port)) << server.err();
  // A request that never completes holds the orderly stop for its whole grace.
  HalfSentSale never(port, items[0]);
  ASSERT_TRUE(never.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.signal(SIGINT);
  ASSERT_TRUE(server.waitForLine("Stopping server")) << server.err();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(std::chrono::seconds(5)), 130) << server.err();
  EXPECT_FALSE(server.waitForLine("Server stopped"));
}

}  // namespace
}  // namespace store::testing
