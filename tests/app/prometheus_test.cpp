// A real Prometheus (Debian's prometheus package) scrapes the real server on loopback with the
// bearer token from a file, while sales are made; the sales counter is read back through
// Prometheus' query API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "handlers/pos_fixture.h"
#include "support/program.h"

namespace store::testing {
namespace {

// The server's settings, the credentials file and ownFigure all use this one value; a scrape is
// let in only while they agree.
const std::string kToken = "scrape-token-of-the-test-store";

Config withMetricsToken() {
  Config config = testConfig();
  config.MetricsToken = kToken;
  return config;
}

// Prometheus on 127.0.0.1, killed with the test.
class PrometheusProcess {
 public:
  // The strings are built before the fork, so the child only redirects its output and calls exec.
  // A child forked from a process with threads should not allocate memory, since another thread
  // may have held the heap's lock.
  PrometheusProcess(const fs::path& folder, int port) {
    std::string config = (folder / "prometheus.yml").string();
    std::string storage = "--storage.tsdb.path=" + (folder / "tsdb").string();
    std::string configFlag = "--config.file=" + config;
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    std::string log = (folder / "prometheus.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Both output streams go to this log, which the test prints when no scrape succeeds.
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execlp("prometheus", "prometheus", configFlag.c_str(), storage.c_str(), listen.c_str(),
               "--log.level=warn", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PrometheusProcess() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal. The waitpid after the kill reaps the child, so no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class Prometheus : public PosTest {
 protected:
  Prometheus() : PosTest(withMetricsToken()) {}

  // The value of `query` as Prometheus answers it now; nothing while it has no sample.
  std::optional<double> query(int port, const std::string& expression) {
    httplib::Client client("127.0.0.1", port);
    // Prometheus may not be listening yet; a short limit keeps one failed try from using up
    // waitFor's time.
    client.set_connection_timeout(1, 0);
    auto result = client.Get("/api/v1/query", httplib::Params{{"query", expression}}, {});
    if (!result || result->status != 200) return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so counts
    // as no sample.
    json reply = json::parse(result->body, nullptr, false);
    if (!reply.is_object() || reply.value("status", "") != "success") return std::nullopt;
    const json& samples = reply["data"]["result"];
    if (!samples.is_array() || samples.empty()) return std::nullopt;
    // A sample's value is a pair of time and text: [1700000000.5, "3"] gives 3.
    return std::stod(samples[0]["value"][1].get<std::string>());
  }

  // Waits, up to the test programs' common limit, until `expression` reads `wanted`.
  bool waitFor(int port, const std::string& expression, double wanted) {
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Exact comparison works because the figures are small whole numbers. A counter that has
      // gone past `wanted` never matches, so no further sales may be made while waiting.
      if (auto value = query(port, expression); value && *value == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Reads the figure straight from the server, without Prometheus. The space after the name keeps
  // a longer name with the same start from matching; -1 means the series is absent.
  double ownFigure(const std::string& series) {
    Response r = server.request("GET", "/metrics", "", {{"Authorization", "Bearer " + kToken}});
    std::istringstream lines(r.body);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
    }
    return -1;
  }
};

TEST_F(Prometheus, ScrapesTheServerWithItsTokenAndSeesTheSales) {
  if (std::system("command -v prometheus >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus)";
  }
  const fs::path folder = server.directory() / "prometheus";
  fs::create_directories(folder);
  // The token travels in a file only Prometheus reads, never on a command line.
  writeFile(folder / "token", kToken);
  fs::permissions(folder / "token", fs::perms::owner_read | fs::perms::owner_write);
  // Scrapes come every second, as the default interval of a minute would make each wait long.
  writeFile(folder / "prometheus.yml",
            "global:\n"
            "  scrape_interval: 1s\n"
            "  evaluation_interval: 1s\n"
            "scrape_configs:\n"
            "  - job_name: store\n"
            "    scrape_interval: 1s\n"
            "    scrape_timeout: 1s\n"
            "    authorization:\n"
            "      type: Bearer\n"
            "      credentials_file: " + (folder / "token").string() + "\n"
            "    static_configs:\n"
            "      - targets: ['127.0.0.1:" + std::to_string(server.port()) + "']\n");
  const int port = freePort();
  PrometheusProcess prometheus(folder, port);

  // `up` turns 1 only after a successful scrape, so the token has been accepted before any sale is
  // made.
  ASSERT_TRUE(waitFor(port, "up{job=\"store\"}", 1))
      << "Prometheus did not scrape the server: " << readFile(folder / "prometheus.log");

  const std::string item = addItem({.price = "2", .onHand = 20});
  for (int i = 0; i < 3; ++i) saleOf({{item, 1}});
  // Prometheus is compared with the server's own count, not with a fixed 3.
  const double sales = ownFigure("store_pos_sales_total");
  EXPECT_GE(sales, 3);
  EXPECT_TRUE(waitFor(port, "store_pos_sales_total{job=\"store\"}", sales))
      << "the sales counter did not reach " << sales << " in Prometheus; it reads "
      << query(port, "store_pos_sales_total").value_or(-1);
  // The sum joins any series that differ in other labels. The three sales must be the only
  // successful posts to this route.
  EXPECT_TRUE(waitFor(port,
                      "sum(store_http_requests_total{job=\"store\",route=\"/api/v1/pos/"
                      "transaction\",status=\"2xx\"})",
                      3));
}

}  // namespace
}  // namespace store::testing
