// GET /metrics against the real server: who may read it, the figures moving with the work they
// count, route patterns instead of raw paths, and the exposition passing Prometheus' own check.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kToken = "metrics-token-of-the-test-store";

// The token has to be in the config before a TestServer is built from it. An empty string gives a
// server on which /metrics answers 404, as the access test shows.
Config withMetricsToken(const std::string& token) {
  Config config = testConfig();
  config.MetricsToken = token;
  return config;
}

// Every sample of an exposition by its series ("name{labels}"), comments left out.
std::map<std::string, double> samples(const std::string& text) {
  // Keyed by the full series text, labels included, so two lines for the same series would leave
  // just the later value.
  std::map<std::string, double> result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space because label values may hold spaces themselves: `a{b="c d"} 2.5`
    // gives the key `a{b="c d"}` and 2.5. The value must therefore end the line; a timestamp after
    // it would be taken for the value.
    auto space = line.rfind(' ');
    result[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return result;
}

class Metrics : public PosTest {
 protected:
  // PosTest builds its server from the config it is given, so the token goes in through the base
  // constructor; setting it in SetUp would come too late.
  Metrics() : PosTest(withMetricsToken(kToken)) {}

  // Reads all figures at one moment. Tests call it before and after some work and compare the two
  // maps, since the setup may already have moved a counter. The status check is an EXPECT because
  // ASSERT needs a function that returns void.
  std::map<std::string, double> scrape() {
    Response r = server.request("GET", "/metrics", "", {{"Authorization", "Bearer " + kToken}});
    EXPECT_EQ(r.status, 200) << r.body;
    return samples(r.body);
  }

  // A series missing from the map counts as 0, so a counter that first appears after its first
  // event can still be compared with the earlier scrape. An expected change of 0 therefore also
  // holds for a series that is absent from both.
  static double of(const std::map<std::string, double>& figures, const std::string& series) {
    auto it = figures.find(series);
    return it == figures.end() ? 0.0 : it->second;
  }
};

// Uses plain TEST with two servers of its own, since the fixture's single server always has a
// token set.
TEST(MetricsAccess, OnlyTheConfiguredTokenReadsAndWithoutOneTheRouteDoesNotExist) {
  TestServer closed(withMetricsToken(""));
  TestServer open(withMetricsToken(kToken));
  // The reply to a path that has no route is the reference: without a configured token, /metrics
  // must give the same body, so that it does not reveal that the route is known.
  const Response unknown = closed.get("/no-such-path");
  struct Case {
    std::string name;
    // A reference, so both servers must outlive the table of cases.
    TestServer& server;
    std::string authorization;  // empty: no header
    int status;
  };
  const std::vector<Case> cases = {
      {"no token set, none sent", closed, "", 404},
      {"no token set, one sent", closed, "Bearer " + kToken, 404},
      {"no token set, an empty one sent", closed, "Bearer ", 404},
      {"none sent", open, "", 401},
      {"a wrong one", open, "Bearer wrong-token", 401},
      {"a longer one", open, "Bearer " + kToken + "x", 401},
      {"without the Bearer word", open, kToken, 401},
      {"a staff token", open, "Bearer " + open.tokenFor("manager-1", "supermarket_manager"), 401},
      {"the right one", open, "Bearer " + kToken, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // "Bearer " is not empty, so that case does send a header with an empty token, which must not
    // match the equally empty configured one.
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    Response r = c.server.request("GET", "/metrics", "", headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 404) {
      EXPECT_EQ(r.body, unknown.body);
    }
    // The case with the extra "x" sends the real token inside a longer one, so a refusal that
    // echoed the header would fail here too.
    if (c.status == 401) {
      EXPECT_THAT(r.body, Not(HasSubstr(kToken)));
    }
    if (c.status == 200) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_THAT(r.body, HasSubstr("# TYPE store_pos_sales_total counter\n"));
      // The text stops after the opening quote of the commit label, leaving the commit itself
      // unchecked.
      EXPECT_THAT(r.body, HasSubstr("store_build_info{version=\"0.1.0\",commit=\""));
    }
  }
}

// Each sale takes units of one item at 1.250, which makes the amounts 2.5, 5 and 1.25. The first
// is voided and half of the second is returned.
TEST_F(Metrics, TillFiguresMoveWithSalesVoidsReturnsAndReplays) {
  const std::string item = addItem({.price = "1.250", .onHand = 50});
  const auto before = scrape();

  const std::string voided = saleOf({{item, 2}});  // 2.5
  const std::string kept = saleOf({{item, 4}});    // 5
  // The same key and body go out three times: the first makes a sale and the other two are replays
  // that also answer 201. Sales thus grow by one here, but requests by three.
  httplib::Headers keyed{{"Authorization", "Bearer " + cashier()}, {"Idempotency-Key", "k-1"}};
  const json body{{"payment_method", "card"},
                  {"session_id", "s-1"},
                  {"lines", {{{"item_id", item}, {"quantity", 1}}}}};  // 1.25
  for (int i = 0; i < 3; ++i) {
    // These calls bypass pos(), so the clock is moved by hand to stay within the till's rate
    // limit.
    server.clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(server.request("POST", "/api/v1/pos/transaction", body.dump(), keyed).status, 201);
  }
  ASSERT_EQ(pos("/api/v1/pos/transaction/" + voided + "/void", {{"void_reason", "customer_request"}},
                supervisor())
                .status,
            200);
  // Two of the four units come back, 2 x 1.25 = 2.5. The amount equals that of the void but
  // belongs to a different series.
  ASSERT_EQ(pos("/api/v1/returns",
                {{"transaction_id", kept}, {"item_id", item}, {"quantity", 2},
                 {"resolution", "cash_refund"}},
                supervisor())
                .status,
            201);
  ASSERT_EQ(pos("/api/v1/pos/session/open", {{"terminal_id", "T1"}, {"opening_cash", "10"}},
                cashier())
                .status,
            201);
  const auto after = scrape();

  struct Expected {
    std::string series;
    double moved;
  };
  // The sales counters are gross: 2.5 + 5 + 1.25 = 8.75 over 3 sales, not lowered by the void or
  // the return. The sale route sees 5 requests, two from saleOf and three with the key; the void
  // has a path of its own and is not among them.
  const std::vector<Expected> expected = {
      {"store_pos_sales_total", 3},
      {"store_pos_sales_amount_total", 8.75},
      {"store_pos_idempotent_replays_total", 2},
      {"store_pos_voids_total", 1},
      {"store_pos_voids_amount_total", 2.5},
      {"store_pos_returns_total", 1},
      {"store_pos_returns_amount_total", 2.5},
      {"store_http_requests_total{route=\"/api/v1/pos/transaction\",method=\"POST\",status=\"2xx\"}", 5},
      {"store_http_request_duration_seconds_count{route=\"/api/v1/pos/transaction\",method=\"POST\"}", 5},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.series);
    EXPECT_DOUBLE_EQ(of(after, e.series) - of(before, e.series), e.moved);
  }
  // Gauges read the store itself: the open session, the rows the push has not sent (it is
  // switched off here: three sales, a void, a return and a session).
  EXPECT_EQ(of(after, "store_pos_open_sessions"), 1);
  // The gauge is compared with a direct count of unsent rows; the check after it makes sure that
  // they do not agree merely on zero.
  EXPECT_EQ(of(after, "store_sync_pending_rows"),
            integer("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"));
  EXPECT_GT(of(after, "store_sync_pending_rows"), 0);
  EXPECT_GT(of(after, "store_sync_oldest_pending_age_seconds"), 0);
  EXPECT_GT(of(after, "store_db_commit_group_transactions_count"),
            of(before, "store_db_commit_group_transactions_count"));
  EXPECT_GT(of(after, "store_db_size_bytes"), 0);
  EXPECT_GT(of(after, "process_resident_memory_bytes"), 0);
}

// If raw paths became labels, each new id would add a series for good. Every made-up id and path
// here contains "471", so one search at the end covers them all.
TEST_F(Metrics, RequestsAreCountedByRoutePatternSoIdsMakeNoSeries) {
  const std::string manager = server.tokenFor("manager-1", "supermarket_manager");
  const auto before = scrape();
  // These paths match a route and get their 404 from behind it, so both count under the pattern.
  // The next two match no route and share "unmatched".
  for (const std::string id : {"count-one-4711", "count-two-4712"}) {
    EXPECT_EQ(server.get("/api/v1/stock-counts/" + id, manager).status, 404);
  }
  for (const std::string path : {"/no-such-thing-4713", "/other-4714/x"}) {
    EXPECT_EQ(server.get(path).status, 404);
  }
  // Fetched without scrape() because the last check needs the raw text as well as the parsed
  // figures.
  Response r = server.request("GET", "/metrics", "", {{"Authorization", "Bearer " + kToken}});
  const auto after = samples(r.body);
  EXPECT_EQ(of(after, "store_http_requests_total{route=\"/api/v1/stock-counts/:id\",method=\"GET\",status=\"4xx\"}") -
                of(before, "store_http_requests_total{route=\"/api/v1/stock-counts/:id\",method=\"GET\",status=\"4xx\"}"),
            2);
  EXPECT_EQ(of(after, "store_http_requests_total{route=\"unmatched\",method=\"GET\",status=\"4xx\"}") -
                of(before, "store_http_requests_total{route=\"unmatched\",method=\"GET\",status=\"4xx\"}"),
            2);
  EXPECT_THAT(r.body, Not(HasSubstr("471")));
}

TEST_F(Metrics, SignInRefusalsLockoutsAndRateLimitsAreCounted) {
  server.createUser("clerk", "cashier", "right-password");
  const auto before = scrape();
  // The fifth wrong password locks the address out; the sixth try is refused unread.
  for (int i = 0; i < 6; ++i) {
    server.post("/api/v1/auth/login", {{"username", "clerk"}, {"password", "wrong"}});
  }
  // The reports allow a burst of five per address.
  const std::string manager = server.tokenFor("manager-1", "supermarket_manager");
  // The test clock stands still during the loop, so five calls use up the burst and the sixth is
  // limited.
  for (int i = 0; i < 6; ++i) server.get("/api/v1/reports/sales", manager);
  const auto after = scrape();
  struct Expected {
    std::string series;
    double moved;
  };
  // Six sign-ins split into 5 bad passwords and 1 refusal by the lockout. The refused report
  // counts under "dashboard" alone, which the unchanged "pos" figure confirms.
  for (const Expected& e : std::vector<Expected>{
           {"store_auth_signins_refused_total{reason=\"bad_credentials\"}", 5},
           {"store_auth_signins_refused_total{reason=\"locked_out\"}", 1},
           {"store_auth_lockouts_total", 1},
           {"store_http_rate_limited_total{limit=\"dashboard\"}", 1},
           {"store_http_rate_limited_total{limit=\"pos\"}", 0},
       }) {
    SCOPED_TRACE(e.series);
    EXPECT_DOUBLE_EQ(of(after, e.series) - of(before, e.series), e.moved);
  }
}

// Prometheus' own linter, from Debian's prometheus package.
TEST_F(Metrics, TheExpositionPassesPromtool) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: promtool is a Linux program; the Linux build checks the exposition";
#endif
  // A missing tool skips the test instead of failing it, as it says nothing about the exposition.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  }
  // A sale and a request to a route with an id come first, so that the linter sees a text with
  // real activity in it.
  const std::string item = addItem({.price = "3", .onHand = 5});
  saleOf({{item, 1}});
  server.get("/api/v1/stock-counts/some-id", server.tokenFor("m-1", "supermarket_manager"));
  Response r = server.request("GET", "/metrics", "", {{"Authorization", "Bearer " + kToken}});
  ASSERT_EQ(r.status, 200);
  const std::string file = server.directory().string() + "/exposition.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file) << r.body;
  const std::string report = server.directory().string() + "/promtool.txt";
  // Both output streams go into one report. The test wants exit status 0 and an empty report, so a
  // warning that left the status at 0 would still fail.
  const int status = std::system(("promtool check metrics < " + file + " > " + report + " 2>&1").c_str());
  std::ifstream reportFile(report);
  std::stringstream text;
  text << reportFile.rdbuf();
  EXPECT_EQ(status, 0) << text.str();
  EXPECT_EQ(text.str(), "");
}

}  // namespace
}  // namespace store::testing
