// The sync worker against fake central servers on loopback.
#include "services/sync_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "db/migrations.h"
#include "support/fake_central.h"
#include "support/test_server.h"
#include "support/temporary_directory.h"

namespace store::testing {
namespace {

using std::chrono::milliseconds;

// Pairs a test database with a fake central server: a test queues rows, runs passes, then reads
// the requests on one side and the columns of sync_queue on the other. Passes run on the test's
// own thread through runOnce() unless it calls Start(). Time stands still unless server.clock is
// moved, which makes the stamped times exact. Workers are locals of the tests, so they are gone
// before the config and logger they were given.
class SyncWorkerTest : public ::testing::Test {
 protected:
  // The server's own worker is off (empty CENTRAL_URL); each test builds the worker it needs.
  TestServer server;
  FakeCentral central;
  // Needs central's address, so it has to be declared after central.
  Config config = [this] {
    Config settings = testConfig();
    settings.CentralURL = central.url();
    return settings;
  }();
  std::mutex logMutex;
  std::vector<std::string> logText;
  // Once Start() has been called, lines can come from the worker's thread while the test reads
  // logText, so both sides lock logMutex. The mutex and the text are declared first so that they
  // outlive the logger that writes to them.
  Logger logger{server.clock, [this](std::string_view line) {
                  std::lock_guard lock(logMutex);
                  logText.emplace_back(line);
                }};

  // The worker follows the fixture's config, so a test can still change a setting between two
  // passes of the same worker.
  std::unique_ptr<SyncWorker> makeWorker(SyncWorkerOptions options = {}) {
    return std::make_unique<SyncWorker>(server.db(), config, logger, server.clock, options);
  }

  // A change queued the way operations queue it; returns the row's id.
  std::int64_t queue(const std::string& recordId, const json& payload = json::object()) {
    auto tx = server.db().begin();
    // An ASSERT macro cannot be used in a function that returns a value; throwing ends the test at
    // once instead.
    if (!tx) throw std::runtime_error(tx.error().message);
    server.app().handler().addToSyncQueue(*tx, "locations", recordId, "INSERT", payload);
    if (!tx->commit()) throw std::runtime_error("commit failed");
    return lastId();
  }

  // A row written directly, for contents that operations never produce.
  std::int64_t queueRaw(std::optional<std::string> payload, const std::string& supermarketId,
                        std::optional<std::string> location = "loc-main",
                        std::optional<std::string> serverType = "branch") {
    // An absent optional becomes NULL while an empty string stays a text, and the worker treats
    // the two differently: a NULL payload is sent as {}, an empty one is refused.
    auto inserted = server.db().exec(
        "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
        "source_location_id, source_server_type) VALUES ('items', 'raw', 'UPDATE', ?, ?, ?, ?)",
        {payload, supermarketId, location, serverType});
    if (!inserted) throw std::runtime_error(inserted.error().message);
    return inserted->lastInsertRowid;
  }

  // The highest id is the row just added only because ids ascend and a single thread inserts.
  std::int64_t lastId() {
    return std::get<std::int64_t>(server.scalar("SELECT MAX(id) FROM sync_queue"));
  }

  json row(std::int64_t id) {
    // The id must exist, as the first row of the result is taken unchecked.
    return server.rows("SELECT * FROM sync_queue WHERE id = ?", {id})[0];
  }

  // Returns copies in the order they were logged, so a caller can go on reading them after the
  // lock is released.
  std::vector<json> logs(const std::string& msg) {
    std::lock_guard lock(logMutex);
    std::vector<json> found;
    for (const auto& text : logText) {
      json line = json::parse(text, nullptr, false);
      if (line["msg"] == msg) found.push_back(line);
    }
    return found;
  }

  // Pending means untouched: a row that has failed once is also unsynced, but its attempts and
  // last_attempt_at give it away.
  void expectPending(std::int64_t id) {
    json r = row(id);
    EXPECT_TRUE(r["synced_at"].is_null()) << id;
    EXPECT_EQ(r["attempts"], 0) << id;
    EXPECT_TRUE(r["last_attempt_at"].is_null()) << id;
  }
};

TEST_F(SyncWorkerTest, PushesEachRowWithItsBodyAndHeadersAndMarksItSynced) {
  std::int64_t first = queue("loc-1", {{"location_code", "<A&B>"}, {"id", "loc-1"}});
  std::int64_t second = queue("loc-2", {{"id", "loc-2"}});
  auto worker = makeWorker();

  SyncPassReport report = worker->runOnce();
  EXPECT_EQ(report.read, 2u);
  EXPECT_EQ(report.accepted, 2u);

  auto requests = central.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/sync/ingest");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-Supermarket-ID"), "sm-test");
  // With the fixture's settings the header is left out altogether, not sent empty.
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
  EXPECT_EQ(requests[0].body,
            "{\"operation\":\"INSERT\",\"payload\":{\"id\":\"loc-1\",\"location_code\":"
            "\"\\u003cA\\u0026B\\u003e\"},\"record_id\":\"loc-1\",\"source_location_id\":\"loc-"
            "main\",\"source_server_type\":\"branch\",\"supermarket_id\":\"sm-test\",\"table_"
            "name\":\"locations\"}");
  EXPECT_EQ(requests[1].bodyJson()["record_id"], "loc-2");

  for (std::int64_t id : {first, second}) {
    json r = row(id);
    EXPECT_EQ(r["synced_at"], "2025-03-04 10:00:00");
    // attempts counts failures only, so a row accepted at the first try keeps 0.
    EXPECT_EQ(r["attempts"], 0);
    EXPECT_TRUE(r["error_message"].is_null());
  }
  auto batch = logs("Processing sync batch");
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["level"], "info");
  EXPECT_EQ(batch[0]["count"], 2);

  EXPECT_EQ(worker->runOnce().read, 0u) << "synced rows are not read again";
  EXPECT_EQ(central.requestCount(), 2u);
  EXPECT_EQ(logs("Processing sync batch").size(), 1u) << "an empty queue logs nothing";
}

TEST_F(SyncWorkerTest, NullColumnsAreSentAsEmptyObjectAndEmptyTexts) {
  queueRaw(std::nullopt, "sm-test", std::nullopt, std::nullopt);
  makeWorker()->runOnce();
  auto requests = central.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].body,
      "{\"operation\":\"UPDATE\",\"payload\":{},\"record_id\":\"raw\",\"source_location_id\":"
      "\"\",\"source_server_type\":\"\",\"supermarket_id\":\"sm-test\",\"table_name\":\"items\"}");
}

TEST_F(SyncWorkerTest, AHundredRowsPerPassInAscendingOrder) {
  for (int i = 0; i < 150; ++i) queue("rec-" + std::to_string(i));
  auto worker = makeWorker();

  // The first pass stops at 100 of the 150 rows and marks them synced; that mark is what makes the
  // second pass start at rec-100 and find the other 50.
  EXPECT_EQ(worker->runOnce().accepted, 100u);
  EXPECT_EQ(std::get<std::int64_t>(
                server.scalar("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NOT NULL")),
            100);
  EXPECT_EQ(worker->runOnce().accepted, 50u);

  auto requests = central.requests();
  ASSERT_EQ(requests.size(), 150u);
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(requests[i].bodyJson()["record_id"], "rec-" + std::to_string(i));
  }
  auto batches = logs("Processing sync batch");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["count"], 100);
  EXPECT_EQ(batches[1]["count"], 50);
}

TEST_F(SyncWorkerTest, StatusesDecideBetweenSyncedDataErrorAndConnectivity) {
  struct Case {
    int status;
    bool accepted;
    std::string error;
    std::string type;
  };
  // Refusals come in two kinds. 408, 429, 502, 503 and 504 count as connectivity; the others here,
  // 500 and 501 included, are data errors and raise data_errors along with attempts. The stored
  // text is the standard phrase of the status, which 599 does not have.
  const Case cases[] = {
      {200, true, "", ""},
      {201, true, "", ""},
      {204, true, "", ""},
      {302, true, "", ""},  // a redirect without a Location is the final reply
      {400, false, "Bad Request", "data_error"},
      {404, false, "Not Found", "data_error"},
      {409, false, "Conflict", "data_error"},
      {418, false, "I'm a teapot", "data_error"},
      {422, false, "Unprocessable Entity", "data_error"},
      {500, false, "Internal Server Error", "data_error"},
      {501, false, "Not Implemented", "data_error"},
      {599, false, "", "data_error"},
      {408, false, "Request Timeout", "connectivity"},
      {429, false, "Too Many Requests", "connectivity"},
      {502, false, "Bad Gateway", "connectivity"},
      {503, false, "Service Unavailable", "connectivity"},
      {504, false, "Gateway Timeout", "connectivity"},
  };
  auto worker = makeWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    central.answerAll(c.status);
    std::int64_t id = queue("rec-" + std::to_string(c.status));
    worker->runOnce();
    json r = row(id);
    if (c.accepted) {
      EXPECT_EQ(r["synced_at"], "2025-03-04 10:00:00");
      EXPECT_EQ(r["attempts"], 0);
      // An accepted row needs no cleaning up: its synced_at already keeps it out of later passes.
      continue;
    }
    EXPECT_TRUE(r["synced_at"].is_null());
    EXPECT_EQ(r["attempts"], 1);
    EXPECT_EQ(r["data_errors"], c.type == "data_error" ? 1 : 0);
    EXPECT_EQ(r["error_message"], c.error);
    EXPECT_EQ(r["last_error_type"], c.type);
    EXPECT_EQ(r["last_attempt_at"], "2025-03-04 10:00:00");
    // The log spans all cases so far, so the newest warning is the one for this row.
    auto warned = logs("sync failed for item");
    ASSERT_FALSE(warned.empty());
    EXPECT_EQ(warned.back()["level"], "warn");
    EXPECT_EQ(warned.back()["queue_id"], id);
    EXPECT_EQ(warned.back()["table"], "locations");
    EXPECT_EQ(warned.back()["record_id"], "rec-" + std::to_string(c.status));
    EXPECT_EQ(warned.back()["error"], c.error);
    // Take the row out of later passes of this test.
    ASSERT_TRUE(server.db().exec("UPDATE sync_queue SET synced_at = 'x' WHERE id = ?", {id}));
  }
}

TEST_F(SyncWorkerTest, ARowIsGivenUpAtItsTenthDataError) {
  central.answerAll(500);
  std::int64_t id = queue("rec");
  auto worker = makeWorker();
  for (int pass = 1; pass <= 10; ++pass) {
    // Gives each attempt a time of its own: ten steps of 60 seconds lead from 10:00:00 to
    // 10:10:00, which shows that the tenth failure was recorded as well.
    server.clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(worker->runOnce().failed, 1u) << pass;
  }
  json r = row(id);
  EXPECT_EQ(r["attempts"], 10);
  EXPECT_EQ(r["error_message"], "Internal Server Error");
  EXPECT_EQ(r["last_attempt_at"], "2025-03-04 10:10:00");

  // The limit takes effect when rows are read: the row is passed over without an eleventh request,
  // and stays unsynced so that it cannot be mistaken for a delivered one.
  EXPECT_EQ(worker->runOnce().read, 0u);
  EXPECT_EQ(central.requestCount(), 10u);
  EXPECT_TRUE(row(id)["synced_at"].is_null());
}

TEST_F(SyncWorkerTest, ConnectivityFailuresEndThePassAndNeverGiveARowUp) {
  central.answerAll(503);
  std::int64_t first = queue("a");
  std::int64_t second = queue("b");
  std::int64_t third = queue("c");
  auto worker = makeWorker();

  SyncPassReport report = worker->runOnce();
  // The 503 for the first row stops the pass, so one row failed and the two behind it are not
  // charged for an outage.
  EXPECT_EQ(report.failed, 1u);
  EXPECT_EQ(report.left, 2u);
  EXPECT_EQ(central.requestCount(), 1u);
  expectPending(second);
  expectPending(third);
  auto ended = logs("Sync batch ended at a connectivity failure");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["remaining"], 2);

  // Each of these passes starts at the oldest pending row and ends there, so 1 + 11 = 12 attempts
  // fall on a. That is beyond ten, yet it is still read, because connectivity failures do not
  // count towards the limit.
  for (int pass = 0; pass < 11; ++pass) worker->runOnce();
  EXPECT_EQ(row(first)["attempts"], 12);
  EXPECT_EQ(row(first)["last_error_type"], "connectivity");
  expectPending(second);

  // One refusal after a long outage does not give the row up.
  central.answerAll(500);
  worker->runOnce();
  EXPECT_EQ(row(first)["attempts"], 13);
  // Only this count leads to giving up: attempts stands at 13, but just 1 of the 10 data errors is
  // used.
  EXPECT_EQ(row(first)["data_errors"], 1);

  central.answerAll(200);
  EXPECT_EQ(worker->runOnce().accepted, 3u);
  for (std::int64_t id : {first, second, third}) EXPECT_FALSE(row(id)["synced_at"].is_null());
  auto requests = central.requests();
  std::vector<std::string> lastThree;
  // The requests before these belong to failed passes; the last three are those of the accepting
  // pass, still in queue order.
  for (std::size_t i = requests.size() - 3; i < requests.size(); ++i) {
    lastThree.push_back(requests[i].bodyJson()["record_id"]);
  }
  EXPECT_EQ(lastThree, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SyncWorkerTest, TransportFailuresAreConnectivityAndEndThePass) {
  SilentCentral dropping(SilentCentral::Mode::DropAfterRequest);
  SilentCentral silent(SilentCentral::Mode::NeverAnswer);
  FakeCentral slow;
  slow.respond([](const CentralRequest&, std::size_t) {
    // Ten times the 300 ms limit set below, so the worker gives up long before the reply comes.
    return CentralAnswer{200, milliseconds(3000)};
  });
  struct Case {
    std::string name;
    std::string url;
    std::string errorPart;
  };
  // The fragments tell the kinds of failure apart without fixing the whole message; "onnect" fits
  // both Connect and connect.
  const Case cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closedLoopbackPort()), "onnect"},
      {"connection dropped", dropping.url(), "Empty reply"},
      {"never answers", silent.url(), "timed out"},
      {"reply slower than the limit", slow.url(), "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left by the previous case are still pending, and being older they would be read first
    // and end the pass.
    ASSERT_TRUE(server.db().exec("DELETE FROM sync_queue"));
    std::int64_t first = queue("a");
    std::int64_t second = queue("b");
    config.CentralURL = c.url;
    SyncPassReport report = makeWorker({.requestTimeout = milliseconds(300)})->runOnce();
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(report.left, 1u);
    json r = row(first);
    EXPECT_EQ(r["attempts"], 1);
    // attempts rises without data_errors, so a server that cannot be reached does not use up the
    // row's limit.
    EXPECT_EQ(r["data_errors"], 0);
    EXPECT_EQ(r["last_error_type"], "connectivity");
    EXPECT_NE(r["error_message"].get<std::string>().find(c.errorPart), std::string::npos)
        << r["error_message"];
    expectPending(second);
  }
}

TEST_F(SyncWorkerTest, ASlowReplyWithinTheLimitIsAccepted) {
  central.respond([](const CentralRequest&, std::size_t) {
    return CentralAnswer{200, milliseconds(200)};
  });
  std::int64_t id = queue("a");
  // The 200 ms reply is far inside this limit, so a busy machine does not turn the case into a
  // timeout.
  EXPECT_EQ(makeWorker({.requestTimeout = milliseconds(5000)})->runOnce().accepted, 1u);
  EXPECT_FALSE(row(id)["synced_at"].is_null());
}

TEST_F(SyncWorkerTest, BadRowsFailWithoutARequestAndThePassGoesOn) {
  struct Case {
    std::string name;
    std::optional<std::string> payload;
    std::string supermarketId;
    std::string errorStart;
  };
  // The first two payloads cannot be parsed as JSON. In the third case the store id goes into a
  // header, where its line break would begin another header, so the row is refused.
  const Case cases[] = {
      {"payload not JSON", "{\"id\": oops}", "sm-test", "invalid payload: "},
      {"payload empty text", "", "sm-test", "invalid payload: "},
      {"line break in the store id", "{}", "sm-test\r\nX-Injected: 1",
       "invalid X-Supermarket-ID header value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.db().exec("DELETE FROM sync_queue"));
    // central keeps its requests from case to case, so positions count from here: 0, 2 and 4 for
    // the three cases.
    std::size_t before = central.requestCount();
    queue("before");
    std::int64_t bad = queueRaw(c.payload, c.supermarketId);
    // The bad row sits between two good ones; if it ended the pass, this one would not arrive.
    queue("after");
    SyncPassReport report = makeWorker()->runOnce();
    EXPECT_EQ(report.accepted, 2u);
    EXPECT_EQ(report.failed, 1u);
    auto requests = central.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].bodyJson()["record_id"], "before");
    EXPECT_EQ(requests[before + 1].bodyJson()["record_id"], "after");
    json r = row(bad);
    EXPECT_EQ(r["attempts"], 1);
    EXPECT_EQ(r["last_error_type"], "data_error");
    EXPECT_TRUE(r["error_message"].get<std::string>().starts_with(c.errorStart))
        << r["error_message"];
  }
}

TEST_F(SyncWorkerTest, EmptyCentralUrlSwitchesThePushOff) {
  std::int64_t id = queue("a");
  config.CentralURL = "";
  auto worker = makeWorker();
  EXPECT_EQ(worker->runOnce().read, 0u);
  expectPending(id);
  EXPECT_EQ(central.requestCount(), 0u);

  // The queue is not even read: a broken table goes unnoticed.
  ASSERT_TRUE(server.db().exec("ALTER TABLE sync_queue RENAME TO sync_queue_away"));
  worker->runOnce();
  {
    // The block frees the lock before logs() is called below, which locks the same mutex;
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(logMutex);
    EXPECT_TRUE(logText.empty());
  }

  config.CentralURL = central.url();
  // The same worker with a new address: the setting is looked at in each pass, so the push comes
  // on without a restart and the missing table is now reported.
  worker->runOnce();
  auto failed = logs("failed to fetch sync queue items");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_NE(failed[0]["error"].get<std::string>().find("sync_queue"), std::string::npos);
}

TEST_F(SyncWorkerTest, TheStoreHeaderComesFromTheRow) {
  config.SupermarketID = "sm-changed-since";
  queue("a");  // queued under the server's settings: sm-test
  makeWorker()->runOnce();
  auto requests = central.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A worker using its own setting would send sm-changed-since here. Header and body both take the
  // id from the row, so they agree.
  EXPECT_EQ(requests[0].header("X-Supermarket-ID"), "sm-test");
  EXPECT_EQ(requests[0].bodyJson()["supermarket_id"], "sm-test");

  // An empty store id is still sent, as an empty header (the fake's parser would hide it).
  SilentCentral raw(SilentCentral::Mode::DropAfterRequest);
  config.CentralURL = raw.url();
  queueRaw("{}", "");
  // The first row is synced by now, so only the raw one goes to this server.
  makeWorker()->runOnce();
  auto received = raw.received();
  // The connection drops without an answer, but the request text has been kept as it arrived. A
  // colon followed directly by the line end is the empty header.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find("\r\nX-Supermarket-ID:\r\n"), std::string::npos) << received[0];
}

TEST_F(SyncWorkerTest, TheAddressIsTheSettingFollowedByThePath) {
  config.CentralURL = central.url() + "/";
  queue("a");
  makeWorker()->runOnce();
  ASSERT_EQ(central.requestCount(), 1u);
  // The setting and the path are joined as plain text, so a slash at the end of the setting is
  // doubled.
  EXPECT_EQ(central.requests()[0].path, "//api/v1/sync/ingest");
}

TEST_F(SyncWorkerTest, RedirectsAreFollowedAndTheFinalStatusDecides) {
  // 307 and 308 both require the method and the body to be repeated at the new address, unlike
  // 302, after which clients may switch to GET.
  central.respond([](const CentralRequest& request, std::size_t) {
    if (request.path == "/old/api/v1/sync/ingest")
      return CentralAnswer{308, {}, "/api/v1/sync/ingest"};
    if (request.path == "/gone/api/v1/sync/ingest") return CentralAnswer{307, {}, "/broken"};
    if (request.path == "/broken") return CentralAnswer{500};
    return CentralAnswer{200};
  });
  config.CentralURL = central.url() + "/old";
  std::int64_t moved = queue("a");
  makeWorker()->runOnce();
  auto requests = central.requests();
  // One row makes two requests here, the redirected one and the one that followed it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/api/v1/sync/ingest");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_FALSE(row(moved)["synced_at"].is_null());

  config.CentralURL = central.url() + "/gone";
  std::int64_t refused = queue("b");
  makeWorker()->runOnce();
  // The 307 decides nothing by itself; the 500 at the end of the redirect does, and its text is
  // stored.
  EXPECT_EQ(row(refused)["error_message"], "Internal Server Error");
}

TEST_F(SyncWorkerTest, AMalformedAddressIsADataErrorOfEveryRow) {
  // A space in the host, a scheme other than HTTP and no scheme at all.
  for (std::string url : {"http://bad host", "ftp://127.0.0.1:1", "central.example"}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(server.db().exec("DELETE FROM sync_queue"));
    std::int64_t first = queue("a");
    std::int64_t second = queue("b");
    config.CentralURL = url;
    // Unlike a server that cannot be reached, a bad address does not end the pass, so both rows
    // are charged with a failure.
    EXPECT_EQ(makeWorker()->runOnce().failed, 2u);
    for (std::int64_t id : {first, second}) {
      EXPECT_EQ(row(id)["last_error_type"], "data_error");
      EXPECT_FALSE(row(id)["error_message"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(central.requestCount(), 0u);
}

TEST_F(SyncWorkerTest, TheFirstPassRunsAtStartAndLaterPassesOnTheTicker) {
  queue("a");
  queue("b");
  auto worker = makeWorker({.period = milliseconds(200)});
  worker->Start();
  ASSERT_TRUE(central.waitForRequests(2));
  // Queued only after both earlier requests have arrived, so it takes a later pass to push it.
  queue("c");
  ASSERT_TRUE(central.waitForRequests(3));
  worker->Stop();
  auto stopped = logs("Sync worker stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["level"], "info");
  EXPECT_EQ(central.requestCount(), 3u);
}

TEST_F(SyncWorkerTest, TheFirstPassDoesNotWaitForATick) {
  queue("a");
  // With an hour between ticks, a request that arrives within the wait can only come from the
  // start.
  auto worker = makeWorker({.period = std::chrono::hours(1)});
  worker->Start();
  ASSERT_TRUE(central.waitForRequests(1));
}

TEST_F(SyncWorkerTest, PassesNeverOverlap) {
  central.respond([](const CentralRequest&, std::size_t) {
    // Eight rows at 30 ms take 240 ms, or 48 periods of 5 ms, so ticks fall due while a pass is
    // still running. Together with the two threads calling runOnce(), passes would collide if they
    // did not exclude each other.
    return CentralAnswer{200, milliseconds(30)};
  });
  for (int i = 0; i < 8; ++i) queue("rec-" + std::to_string(i));
  auto worker = makeWorker({.period = milliseconds(5)});
  worker->Start();
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) worker->runOnce();
  });
  for (int i = 0; i < 5; ++i) worker->runOnce();
  other.join();
  ASSERT_TRUE(central.waitForRequests(8));
  // Stopped before the counts are read, so no later pass can change them.
  worker->Stop();
  EXPECT_EQ(central.maxConcurrent(), 1);
  EXPECT_EQ(central.requestCount(), 8u) << "each row is pushed once";
}

TEST_F(SyncWorkerTest, StopAbandonsThePushInFlightAndLeavesItsRow) {
  SilentCentral silent(SilentCentral::Mode::NeverAnswer);
  config.CentralURL = silent.url();
  std::int64_t id = queue("a");
  auto worker = makeWorker();  // the real 30-second limit
  worker->Start();
  // Waits until the push is really in flight, for at most 2000 * 5 ms = 10 seconds; stopping
  // sooner would test a worker that has not connected yet.
  for (int i = 0; i < 2000 && silent.connections() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(silent.connections(), 1);
  worker->Stop();
  // An abandoned push is not a failure: the row keeps 0 attempts and is still there for the next
  // worker.
  expectPending(id);
  EXPECT_EQ(logs("Sync worker stopped").size(), 1u);
  EXPECT_EQ(worker->runOnce().read, 0u) << "a stopped worker pushes nothing";
}

// The server's own worker, built at start-up, pushes what the database already holds.
TEST(SyncWorkerStartupTest, TheServerPushesQueuedRowsAtStart) {
  FakeCentral central;
  std::filesystem::path directory = makeTemporaryDirectory("store-sync");
  Config config = testConfig();
  config.DBPath = (directory / "store.db").string();
  config.CentralURL = central.url();
  {
    ManualClock clock(defaultStartTime());
    Logger quiet(clock, [](std::string_view) {});
    // Lives only in this block, so the file already holds the queued row, and this connection is
    // gone, when the server opens it.
    auto database = db::Database::Connect(config.DSN(), clock);
    ASSERT_TRUE(database);
    ASSERT_TRUE(
        db::RunMigrations(**database, std::string(STORE_SOURCE_DIR) + "/migrations", quiet));
    ASSERT_TRUE((*database)->exec(
        "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id) "
        "VALUES ('items', 'i-1', 'INSERT', '{\"id\":\"i-1\"}', 'sm-test')"));
  }
  {
    TestServer server(config);
    ASSERT_TRUE(central.waitForRequests(1));
    EXPECT_EQ(central.requests()[0].bodyJson()["payload"], json({{"id", "i-1"}}));
    // The request arrives before its reply has been handled, so synced_at is set a little after
    // waitForRequests() returns. Polled for at most 10 seconds.
    for (int i = 0; i < 2000; ++i) {
      if (!server.rows("SELECT 1 FROM sync_queue WHERE synced_at IS NOT NULL").empty()) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(server.rows("SELECT synced_at FROM sync_queue")[0]["synced_at"],
              "2025-03-04 10:00:00");
  }
  // Comes after the server's block, so its database is no longer in use when the files are
  // removed.
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace store::testing
