// The HTTP frame end to end: CORS and OPTIONS, the request log, the fallback 404, trailing-slash
// redirects, /health, fault catching, forwarding headers, ranges, large replies, body limits and bad
// input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "dashboard/serve.h"
#include "http/server.h"
#include "support/sockets.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The values are compared as whole strings, so a method or header added to the server's CORS reply
// has to be added here too, in the same order and spacing.
const std::vector<std::pair<std::string, std::string>> kCorsHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization, Idempotency-Key"},
    {"Access-Control-Max-Age", "86400"},
};

void expectCors(const Response& response) {
  for (const auto& [name, value] : kCorsHeaders) EXPECT_EQ(response.header(name), value) << name;
}

// Sends one request over a client of its own, so no connection state passes between calls. A
// failed exchange does not throw: it gives a default Response, which callers must tell from a real
// answer by its status. The JSON content type is set only for a non-empty body.
Response exchange(int port, const std::string& method, const std::string& path,
                  const std::string& body = "", const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.body = body;
  if (!body.empty()) request.set_header("Content-Type", "application/json");
  auto result = client.send(request);
  if (!result) return Response{};
  return Response{result->status, result->body, result->headers};
}

// Sends raw bytes and returns what the server answers until it closes the connection, a whole
// reply has arrived, or five seconds pass.
std::string rawExchange(int port, const std::string& bytes) {
  Socket connection = Socket::connectToLoopback(port);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, so the loop goes on from the offset reached. When
    // sending stops early the function still reads, because the answer to a refused body may
    // already be on its way.
    long n = connection.send(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;  // the server may close early (for example on a refused body)
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits in steps of 100 ms so that the deadline is looked at again even when the server stays
    // silent.
    if (!connection.waitReadable(100)) continue;
    char buffer[65536];
    long n = connection.receive(buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    // The blank line ends the headers. Until it has arrived the length cannot be known, so more is
    // read.
    auto end = received.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::size_t length = 0;
    auto lengthAt = received.find("Content-Length: ");
    // A match beyond the headers would be text inside the body and is not taken as the length. The
    // name with its colon and space is 16 characters, hence the offset to the digits. Without the
    // header the length stays 0 and the reply counts as whole once its headers are in.
    if (lengthAt != std::string::npos && lengthAt < end) {
      length = std::stoul(received.substr(lengthAt + 16));
    }
    // The 4 is the blank line's "\r\n\r\n". With headers ending at offset 100 and a length of 21,
    // the reply is whole at 125 bytes. Stopping here spares the wait for a close that a kept-alive
    // connection would not bring soon.
    if (received.size() >= end + 4 + length) break;
  }
  return received;
}

// The prefix is 9 characters, so the code sits at offsets 9 to 11: "HTTP/1.1 404 Not Found" gives
// 404. An empty or cut-off answer gives 0, which the tests use for "no answer".
int statusOf(const std::string& raw) {
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

std::vector<json> requestLines(TestServer& server) {
  std::vector<json> lines;
  // Other log lines are passed over, and the default "" lets a line without msg through the
  // comparison. The result is a copy: call again after a request to see its line.
  for (const json& line : server.logLines()) {
    if (line.value("msg", "") == "request") lines.push_back(line);
  }
  return lines;
}

// A reply of a few megabytes, as a year's report is, with no two lines alike.
std::string largeText() {
  std::string text = "[";
  for (int line = 0; line < 60000; ++line) {
    if (line > 0) text += ',';
    text +=
        "{\"line\":" + std::to_string(line) + ",\"text\":\"row " + std::to_string(line * 7) + "\"}";
  }
  return text + "]";
}

// A server of our own with routes that fault, a small body limit and the dashboard fallback;
// its log lines are kept as written, so their field order can be checked.
class OwnServer {
 public:
  // Returns only once the server is running, so a test can send at once. Routes are registered
  // before the server is built on the router. The small default body limit lets a test cross it
  // with little data.
  explicit OwnServer(http::ServerLimits limits = {.workerThreads = 8, .maxBodyBytes = 1024}) {
    http::Router::Group root = router_.root();
    root.get("/ok", [](http::Context&) { return http::jsonReply(200, json{{"ok", true}}); });
    root.get("/fault/exception",
             [](http::Context&) -> http::Reply { throw std::runtime_error("handler failed"); });
    // An int is not a std::exception, so a handler for that type alone would miss it.
    root.get("/fault/other", [](http::Context&) -> http::Reply { throw 42; });
    root.get("/fault/range", [](http::Context&) -> http::Reply {
      // at() on an empty vector throws std::out_of_range, a fault raised by the standard library
      // while the reply is being built.
      return http::jsonReply(200, json{{"n", std::vector<int>{}.at(3)}});
    });
    root.get("/large", [](http::Context&) {
      return http::Reply{200, largeText(), http::kJsonContentType, {}, false};
    });
    // Answers with the number of bytes received, which lets a test see that a body came through
    // whole without sending it back.
    root.post("/echo", [](http::Context& context) {
      return http::jsonReply(201, json{{"bytes", context.body().size()}});
    });
    server_ = std::make_unique<http::Server>(
        router_, [this](http::Context& context) { return dashboard_.fallback(context); }, logger_,
        clock_, limits);
    // Port 0 lets the system pick a free port, which port() then reports, so servers in parallel
    // test runs do not collide. A throw here skips the destructor, which is harmless because the
    // serving thread has not started yet.
    if (auto bound = server_->bind("127.0.0.1", 0); !bound) {
      throw std::runtime_error(bound.error().message);
    }
    // serve() blocks until stop(), so it needs its own thread. The wait that follows keeps a test
    // from connecting, or the destructor from stopping the server, before it is up.
    serving_ = std::thread([this] { (void)server_->serve(); });
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OwnServer() {
    // The order matters: join() waits for serve() to return, which stop() brings about. The thread
    // must be joined before the members go, since a std::thread destroyed while joinable ends the
    // process.
    server_->stop();
    serving_.join();
  }

  int port() const { return server_->port(); }
  Response request(const std::string& method, const std::string& path, const std::string& body = "",
                   const httplib::Headers& headers = {}) {
    return exchange(port(), method, path, body, headers);
  }
  std::vector<std::string> lines() {
    // Lines are written while requests are served on other threads, so the vector is copied under
    // the same mutex the log sink takes.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Members are built in this order and destroyed in reverse. The clock, the mutex and the lines
  // come before the logger that uses them, and the logger, router and dashboard before the server
  // that refers to them; moving one could leave a reference to something already destroyed.
  ManualClock clock_{defaultStartTime()};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  Logger logger_{clock_, [this](std::string_view line) {
                   std::lock_guard lock(mutex_);
                   lines_.emplace_back(line);
                 }};
  http::Router router_;
  dashboard::Dashboard dashboard_;
  std::unique_ptr<http::Server> server_;
  std::thread serving_;
};

TEST(Frame, OptionsOnAnyPathIsAnsweredAtOnceAndNotLogged) {
  TestServer server;
  std::string token = server.tokenFor("user-1", "supermarket_manager");
  struct Case {
    std::string path;
    std::string token;
  };
  // The rows mix open, protected, unknown and dashboard paths with no token, a valid one and a bad
  // one, to show that neither routing nor authentication has a say in the answer.
  const std::vector<Case> cases = {
      {"/health", ""},
      {"/api/v1/items", ""},
      {"/api/v1/items", token},
      {"/api/v1/items", "not-a-token"},
      {"/api/v1/pos/transaction", token},
      {"/api/v1/nothing", ""},
      {"/dashboard/favicon.svg", ""},
      {"/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.token.empty() ? "" : " with token"));
    httplib::Headers headers;
    // An empty token means that no Authorization header is sent at all, which differs from sending
    // "Bearer " with nothing after it.
    if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
    headers.emplace("Origin", "http://till.local");
    headers.emplace("Access-Control-Request-Method", "POST");
    Response response = server.request("OPTIONS", c.path, "", headers);
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.body, "");
    expectCors(response);
    EXPECT_EQ(response.header("Location"), "");
  }
  EXPECT_TRUE(requestLines(server).empty());
  // OPTIONS takes no rate-limit token: 25 in a row on the POS group, then a POS call passes.
  for (int i = 0; i < 25; ++i) {
    server.request("OPTIONS", "/api/v1/pos/scan", "", {{"Authorization", "Bearer " + token}});
  }
  // The bucket holds 20 requests, as the forwarding test below shows, so 25 counted ones would
  // have emptied it. Any status but 429 will do, because the empty object need not be a valid
  // scan.
  EXPECT_NE(server.post("/api/v1/pos/scan", json::object(), token).status, 429);
}

TEST(Frame, PathsWithoutRouteAreNotFoundWithCorsAndLogged) {
  TestServer server;
  std::string token = server.tokenFor("user-1", "supermarket_manager");
  struct Case {
    std::string method;
    std::string target;
    std::string loggedPath;
  };
  // A known path with a method it has no route for, such as DELETE on the items, is answered 404
  // like an unknown path, not 405. The logged path leaves out the query string.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/nothing", "/api/v1/nothing"},
      {"GET", "/api/v1/nothing?page=2&q=x", "/api/v1/nothing"},
      {"DELETE", "/api/v1/items", "/api/v1/items"},
      {"PUT", "/health", "/health"},
      {"POST", "/api/v2/items", "/api/v2/items"},
      {"PATCH", "/nothing", "/nothing"},
      {"GET", "/dashboar", "/dashboar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Counting before and after ties the last line to this request. It is read as soon as the
    // reply is in, so the server has to log before the client can see the answer.
    std::size_t before = requestLines(server).size();
    Response response = server.request(c.method, c.target, c.method == "GET" ? "" : "{}",
                                       {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"Not found"})");
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    expectCors(response);

    std::vector<json> lines = requestLines(server);
    ASSERT_EQ(lines.size(), before + 1);
    const json& line = lines.back();
    EXPECT_EQ(line["level"], "info");
    EXPECT_EQ(line["method"], c.method);
    EXPECT_EQ(line["path"], c.loggedPath);
    EXPECT_EQ(line["status"], 404);
    EXPECT_TRUE(line["duration"].is_number());
    // A valid token was sent, yet the user stays null.
    EXPECT_TRUE(line["user_id"].is_null());  // the fallback runs no authentication
    EXPECT_EQ(line["ip"], "127.0.0.1");
  }
}

TEST(Frame, RequestLineFieldsAreWrittenInOrder) {
  OwnServer server;
  ASSERT_EQ(server.request("GET", "/api/v1/nothing?x=1").status, 404);
  ASSERT_EQ(server.request("GET", "/ok").status, 200);
  std::vector<std::string> lines = server.lines();
  // The exact count also shows that starting this server and answering two requests writes no
  // other line to the log.
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> expectedKeys = {"level", "ts",     "caller",   "msg",     "method",
                                                 "path",  "status", "duration", "user_id", "ip"};
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    // ordered_json keeps the keys as they stand in the text. Plain json sorts them by name, which
    // would hide a change in the order.
    ordered_json line = ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.push_back(key);
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(line["msg"], "request");
    EXPECT_EQ(line["ip"], "127.0.0.1");
  }
  EXPECT_EQ(ordered_json::parse(lines[0])["path"], "/api/v1/nothing");
  EXPECT_EQ(ordered_json::parse(lines[1])["status"], 200);
}

TEST(Frame, TrailingSlashRedirectsToTheRoute) {
  TestServer server;
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string location;
  };
  // GET is redirected with 301. The other methods get 307, which obliges a client to repeat the
  // same method and body, where many turn a POST into a GET after 301. The query string is carried
  // over to the new location.
  const std::vector<Case> cases = {
      {"GET", "/health/", 301, "/health"},
      {"GET", "/health/?verbose=1", 301, "/health?verbose=1"},
      {"GET", "/api/v1/items/", 301, "/api/v1/items"},
      {"POST", "/api/v1/auth/login/", 307, "/api/v1/auth/login"},
      {"PUT", "/api/v1/items/abc/", 307, "/api/v1/items/abc"},
      {"PATCH", "/api/v1/stock-counts/abc/close/", 307, "/api/v1/stock-counts/abc/close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response response = server.request(c.method, c.target, c.method == "GET" ? "" : "{}");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Location"), c.location);
    expectCors(response);
  }
  // No route behind the slash: the fallback answers.
  EXPECT_EQ(server.get("/api/v1/nothing/").status, 404);
  // The items path exists, but not for DELETE, so there is nothing to redirect to: the route is
  // looked up by method as well as by path.
  EXPECT_EQ(server.request("DELETE", "/api/v1/items/", "").status, 404);
}

TEST(Frame, HealthAnswersWithoutTokenAndEscapesHtmlCharacters) {
  {
    // The inner block ends this server's life before the one with the changed configuration is
    // built.
    TestServer server;
    Response response = server.get("/health");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              R"({"server":"branch","status":"ok","supermarket_id":"sm-test","version":"0.1.0"})");
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    expectCors(response);
    // An invalid token plays no part.
    EXPECT_EQ(server.request("GET", "/health", "", {{"Authorization", "Bearer junk"}}).status, 200);
  }
  Config config = testConfig();
  config.SupermarketID = "<b>&amp;";
  config.ServerType = "main_branch";
  TestServer server(config);
  EXPECT_EQ(
      server.get("/health").body,
      R"({"server":"main_branch","status":"ok","supermarket_id":"\u003cb\u003e\u0026amp;","version":"0.1.0"})");
}

TEST(Frame, FaultingHandlerAnswersEmpty500AndNeverReportsTheAuthorizationValue) {
  OwnServer server;
  const std::string secret = "eyJhbGciOiJIUzI1NiJ9.secret-token-value.c2lnbmF0dXJl";
  for (const char* path : {"/fault/exception", "/fault/other", "/fault/range"}) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    // The value goes out under two spellings of the header name, once with "Bearer " and once
    // bare. Header names compare without regard to case, so both have to be left out of the
    // report.
    Response response = server.request("GET", path, "",
                                       {{"Authorization", "Bearer " + secret},
                                        {"authorization", secret},
                                        {"X-Trace", "visible-header"}});
    // The capture is ended before the checks, so that their own failure messages do not land in
    // the report.
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "");
    // cpp-httplib is known to put an exception's text in a header of this name, which would show
    // the fault to the client.
    EXPECT_EQ(response.header("EXCEPTION_WHAT"), "");
    EXPECT_THAT(report, HasSubstr(path));
    // The ordinary header has to appear. This proves that the report does list headers, without
    // which the absence of the token in the next check would mean nothing.
    EXPECT_THAT(report, HasSubstr("visible-header"));
    EXPECT_THAT(report, Not(HasSubstr("secret-token-value")));
    // The server goes on serving.
    EXPECT_EQ(server.request("GET", "/ok").status, 200);
  }
  // A faulting request is reported on stderr, not logged as a request.
  for (const std::string& text : server.lines()) {
    EXPECT_THAT(text, Not(HasSubstr("/fault/")));
  }
}

TEST(Frame, ForwardingHeadersNeverChangeTheClientAddress) {
  TestServer server;
  // Three common ways for a proxy to name the original client; the logged address must stay that
  // of the connection itself.
  Response response = server.request("GET", "/health", "",
                                     {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"},
                                      {"X-Real-IP", "203.0.113.8"},
                                      {"Forwarded", "for=203.0.113.9"}});
  EXPECT_EQ(response.status, 200);
  std::vector<json> lines = requestLines(server);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ip"], "127.0.0.1");

  // The till's bucket is keyed on the peer: a new forwarded address each time does not help.
  std::string token = server.tokenFor("cashier-1", "cashier");
  // The first 20 calls may fail for other reasons but not for the rate, and the 21st is refused.
  // Had the bucket been keyed on the forwarded address, each call would have opened a new one and
  // the 21st would have passed. The test does not advance server.clock between the calls.
  for (int i = 1; i <= 21; ++i) {
    Response pos = server.request("POST", "/api/v1/pos/scan", "{}",
                                  {{"Authorization", "Bearer " + token},
                                   {"X-Forwarded-For", "198.51.100." + std::to_string(i)}});
    if (i <= 20) {
      EXPECT_NE(pos.status, 429) << "request " << i;
    } else {
      EXPECT_EQ(pos.status, 429);
      EXPECT_EQ(pos.body, R"({"error":"Rate limit exceeded","code":"RATE_LIMITED"})");
    }
  }
}

TEST(Frame, RangeHeadersAreIgnoredOnApiReplies) {
  TestServer server;
  Response full = server.get("/health");
  // The forms are a prefix, a suffix, an open end and several parts. The library could answer
  // these with 206 or, for several parts, a multipart body; the reply must stay a full 200.
  for (const char* range : {"bytes=0-2", "bytes=-3", "bytes=5-", "bytes=0-1,4-6"}) {
    SCOPED_TRACE(range);
    Response response = server.request("GET", "/health", "", {{"Range", range}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, full.body);
    EXPECT_EQ(response.header("Content-Range"), "");
  }
  Response missing = server.request("GET", "/api/v1/nothing", "", {{"Range", "bytes=0-2"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Not found"})");

  OwnServer own;
  // The body {"a":1} is 7 bytes and the handler reports 7, so the range cuts neither the request
  // nor the reply.
  Response created = own.request("POST", "/echo", R"({"a":1})", {{"Range", "bytes=0-2"}});
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"bytes":7})");
}

// Large replies are sent from a text whose memory a later reply reuses: each arrives whole and
// as it was written, one after another on one connection, and compression or a range asked for
// changes nothing.
TEST(Frame, LargeRepliesArriveWholeOneAfterAnother) {
  OwnServer own;
  const std::string expected = largeText();
  httplib::Client client("127.0.0.1", own.port());
  client.set_read_timeout(30, 0);
  // The plain request comes first and again last, so the final round shows that the compression
  // and range requests before it left nothing behind.
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"Accept-Encoding", "gzip, br"}},
        httplib::Headers{{"Range", "bytes=0-9"}}, httplib::Headers{}}) {
    auto result = client.Get("/large", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body.size(), expected.size());
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both large texts on a
    // mismatch. The size check above it gives the useful numbers.
    EXPECT_TRUE(result->body == expected);
    EXPECT_EQ(result->get_header_value("Content-Type"), http::kJsonContentType);
    // The length is that of the uncompressed text, so the client can tell a cut-off reply from a
    // complete one.
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(result->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  }
}

TEST(Frame, BodiesOverTheLimitAre413) {
  OwnServer own;
  // The limit is inclusive: 1024 bytes pass and 1025 are refused.
  EXPECT_EQ(own.request("POST", "/echo", std::string(1024, ' ')).status, 201);
  std::string tooLong(1025, ' ');
  // Sent raw because the server may answer and close before it has read the whole body, and
  // rawExchange still collects the answer then.
  EXPECT_EQ(statusOf(rawExchange(own.port(),
                                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                 "1025\r\n\r\n" +
                                     tooLong)),
            413);
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 200 is 512 bytes, so four chunks make 2048, over the limit of
  // 1024. No total is announced, so the server can find this out only by counting as the chunks
  // arrive.
  for (int i = 0; i < 4; ++i) chunked += "200\r\n" + std::string(512, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(statusOf(rawExchange(own.port(), chunked)), 413);
  EXPECT_EQ(own.request("GET", "/ok").status, 200);
  // Within the limit, a chunked body reaches the handler whole.
  std::string small =
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
  std::string answer = rawExchange(own.port(), small);
  EXPECT_EQ(statusOf(answer), 201);
  EXPECT_NE(answer.find(R"({"bytes":7})"), std::string::npos) << answer;

  // The real server's limit.
  TestServer server;
  std::string token = server.tokenFor("user-1", "supermarket_manager");
  // Taken from the default limits instead of being written out, so the test follows a change of
  // the default.
  std::size_t limit = http::ServerLimits{}.maxBodyBytes;
  std::string head =
      "POST /api/v1/stock-counts/x/entries HTTP/1.1\r\nHost: x\r\n"
      "Authorization: Bearer " +
      token + "\r\nContent-Type: application/json\r\n";
  EXPECT_EQ(
      statusOf(rawExchange(server.port(), head + "Content-Length: " + std::to_string(limit + 1) +
                                              "\r\n\r\n" + std::string(limit + 1, ' '))),
      413);
  std::string chunkedHead = head + "Transfer-Encoding: chunked\r\n\r\n";
  std::string megabyte(1 << 20, ' ');
  std::string hugeChunked = chunkedHead;
  // Hexadecimal 100000 is 1 << 20, the size of the chunk. Because the condition is <=, the total
  // always ends above the limit: a limit of 4 MiB, for example, would give five chunks.
  for (std::size_t sent = 0; sent <= limit; sent += megabyte.size()) {
    hugeChunked += "100000\r\n" + megabyte + "\r\n";
  }
  hugeChunked += "0\r\n\r\n";
  EXPECT_EQ(statusOf(rawExchange(server.port(), hugeChunked)), 413);
  EXPECT_EQ(server.get("/health").status, 200);
  // A request line is never logged for a refused body.
  for (const json& line : requestLines(server)) EXPECT_NE(line["status"], 413);
}

TEST(Frame, MalformedBodiesNeverCrashTheServer) {
  TestServer server;
  std::string token = server.tokenFor("user-1", "supermarket_manager");
  // 100000 nested arrays are well-formed JSON, but a reader that calls itself once per level could
  // run out of stack on them.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The bodies range from broken syntax and wrong top-level types to invalid UTF-8, a number
  // beyond a double's range and an object where a text belongs. The single NUL is built with a
  // length, since a string made from the literal "\0" would be empty.
  const std::vector<std::string> bodies = {
      "{bad",
      "",
      "null",
      "[]",
      "\"text\"",
      R"({"a":)",
      "\xff\xfe{}",
      "1e999",
      R"({"x":-0.0})",
      deep,
      "{}}",
      std::string(1, '\0'),
      R"({"username":{"$ne":null},"password":[1,2,3]})",
  };
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/api/v1/auth/login"},
      {"POST", "/api/v1/pos/transaction"},
      {"POST", "/api/v1/items"},
      {"PUT", "/api/v1/items/x"},
      {"PATCH", "/api/v1/stock-counts/x/close"},
  };
  for (const auto& [method, path] : routes) {
    for (const std::string& body : bodies) {
      // The trace gives the size and not the body, which may be huge or unprintable.
      SCOPED_TRACE(method + " " + path + " body of " + std::to_string(body.size()) + " bytes");
      server.clock.advance(std::chrono::seconds(2));  // keep the till's bucket filled
      Response response =
          server.request(method, path, body, {{"Authorization", "Bearer " + token}});
      // A status of 0 stands for no answer at all, as when the server went down or dropped the
      // connection. Which 4xx comes back is left open, because the routes check different things
      // first.
      EXPECT_NE(response.status, 0);
      EXPECT_TRUE(response.status < 500 || response.status == 501) << response.status;
    }
  }
  EXPECT_EQ(server.get("/health").status, 200);
}

TEST(Frame, JunkOnTheWireGetsACleanAnswer) {
  TestServer server;
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n";
  // The path has no route, so a 404 in the table means the request was read to its end and reached
  // the fallback, while a 400 means it was refused during reading.
  const std::string post = "POST /api/v1/nothing HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string bytes;
    int status;  // 0: no answer while the server waits for the rest
  };
  // The statuses fix what the library and the server do together, so a library update may change
  // them. A malformed header line or odd bytes in a value do not spoil a request, but an overlong
  // header or a bad length does. A row with 0 costs the full five seconds, because rawExchange
  // waits until its deadline for an answer.
  const std::vector<Case> cases = {
      {"GET /health HTTP/1.1\r\nHost: x\r\nNoColonHere\r\nConnection: close\r\n\r\n", 200},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Junk: \x01\x02\x7f\xff\r\nConnection: close\r\n\r\n",
       200},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n", 400},
      {post + "Content-Length: -5\r\n\r\n", 400},
      {post + "Content-Length: abc\r\n\r\n", 400},
      {post + "Content-Length: 99999999999999999999999\r\n\r\n", 0},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      // Neither a length nor chunks: the request has no body (and is not left waiting).
      {post + "\r\n", 404},
      {post + "Content-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\n{}{}", 400},
      {post + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       404},
      {"\x01\x02\x03\r\n\r\n", 400},
      {"GET health HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /health HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      {"BREW /health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /\xff\xfe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      // A Range header the library cannot parse is refused before any handler runs.
      {"GET /health HTTP/1.1\r\nHost: x\r\nRange: bytes=junk\r\nConnection: close\r\n\r\n", 416},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET /health HTTP/1.1\r\n", 0},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes are shown, with control bytes escaped, as some requests run to
    // 100000 bytes.
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 80)));
    std::string answer = rawExchange(server.port(), c.bytes);
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    // Asked after each row over a new connection, so a server that stopped answering is noticed at
    // the row that caused it.
    EXPECT_EQ(server.get("/health").status, 200);
  }
}

TEST(Frame, OddPathsGetACleanAnswer) {
  TestServer server;
  // Fetched first as the yardstick for the rows marked entry. It must not be empty, or an empty
  // reply would match it.
  std::string entryPage = server.get("/dashboard/").body;
  ASSERT_FALSE(entryPage.empty());
  struct Case {
    std::string target;
    int status;  // 0: any 4xx
    bool entry;  // answered with the dashboard's entry page
  };
  // Under /dashboard/ a path that matches no file gets the entry page with 200, even when it
  // climbs with ".." or its encoded form; elsewhere it gets the JSON 404. Broken percent escapes
  // and bytes that are not UTF-8 count as ordinary unknown paths.
  const std::vector<Case> cases = {
      {"/api/v1/../health", 404, false},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, false},
      {"/api/v1/items/..%2f..%2fhealth", 404, false},
      {"/dashboard/../../etc/passwd", 200, true},
      {"/dashboard/%2e%2e/%2e%2e/etc/passwd", 200, true},
      {"/dashboard/assets/..%2F..%2Fsrc%2Fapp%2Fmain.cpp", 200, true},
      {"/dashboard/%00", 200, true},
      {"/nothing/%ff%fe%00", 404, false},
      {"/nothing/%zz%", 404, false},
      {"/dashboard/" + std::string(4000, 'a'), 200, true},
      {"/api/v1/" + std::string(4000, 'a'), 404, false},
      {"/api/v1/" + std::string(9000, 'a'), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 80));
    Response response = server.get(c.target);
    // For the overlong path only the class of the status is fixed, and its body is not compared
    // below.
    if (c.status == 0) {
      EXPECT_GE(response.status, 400);
      EXPECT_LT(response.status, 500);
    } else {
      EXPECT_EQ(response.status, c.status);
    }
    if (c.entry) {
      EXPECT_EQ(response.body, entryPage);
    } else if (c.status == 404) {
      EXPECT_EQ(response.body, R"({"error":"Not found"})");
    }
  }
  // Every request line stays valid JSON, invalid UTF-8 in the path included.
  for (const json& line : server.logLines()) EXPECT_FALSE(line.is_discarded());
  EXPECT_EQ(server.get("/health").status, 200);
}

}  // namespace
}  // namespace store::testing
