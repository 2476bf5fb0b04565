// The push's health as the dashboard reads it, from the rows the worker leaves behind.
#include <gtest/gtest.h>

#include "support/fake_central.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

// Puts one row straight into sync_queue so that a test can choose its counters and times. The
// values bind in the order of the column list, so createdAt goes last although it is the first
// parameter. A nullopt syncedAt is stored as NULL, which marks the change as not yet pushed.
void insertRow(TestServer& server, const std::string& createdAt, int attempts, int dataErrors,
               const std::optional<std::string>& syncedAt) {
  server.db()
      .exec(
          "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
          "attempts, data_errors, synced_at, created_at) "
          "VALUES ('items', 'i-1', 'UPDATE', '{}', 'sm-test', ?, ?, ?, ?)",
          {attempts, dataErrors, syncedAt, createdAt})
      .value();
}

// With no rows the counts are 0, but the times and last_failure are null. enabled is false here
// and true in the test below that sets CentralURL.
TEST(SyncStatusTest, AnEmptyQueueHasNothingPendingAndNoTimes) {
  TestServer server;
  auto reply = server.get("/api/v1/sync/status", server.tokenFor("u-1", "supermarket_manager"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body_json(), json::parse(R"({"enabled":false,"pending":0,"failing":0,"given_up":0,
            "oldest_pending_at":null,"last_synced_at":null,"failing_since":null,
            "last_failure":null})"));
}

// Synced rows count nowhere, whatever their attempts. Of the three unsynced rows, the one with 10
// data errors is given up and leaves pending at 2; failing is 1 because the last row has not been
// tried yet.
TEST(SyncStatusTest, CountsPendingFailingAndGivenUpRowsAndReadsNothingElse) {
  TestServer server;
  insertRow(server, "2025-03-01 08:00:00", 3, 0, "2025-03-01 08:05:00");
  insertRow(server, "2025-03-02 09:00:00", 1, 0, "2025-03-03 11:30:15");
  insertRow(server, "2025-03-02 10:00:00", 12, 10, std::nullopt);  // given up
  insertRow(server, "2025-03-03 07:15:00", 4, 2, std::nullopt);    // failing, still tried
  insertRow(server, "2025-03-03 07:20:00", 0, 0, std::nullopt);    // waiting its first push
  json before = server.rows("SELECT * FROM sync_queue ORDER BY id");

  auto reply = server.get("/api/v1/sync/status", server.tokenFor("u-2", "supervisor"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // oldest_pending_at is 07:15 on 3 March, since the older given-up row is left out. failing_since
  // equals the latest synced_at, not the failing row's creation time. The rows were inserted
  // without a failure time or text, hence the null and the empty reason.
  EXPECT_EQ(reply.body_json(), json::parse(R"({"enabled":false,"pending":2,"failing":1,"given_up":1,
            "oldest_pending_at":"2025-03-03T07:15:00Z",
            "last_synced_at":"2025-03-03T11:30:15Z","failing_since":"2025-03-03T11:30:15Z",
            "last_failure":{"at":null,"reason":"","kind":"refused"}})"));
  EXPECT_EQ(server.rows("SELECT * FROM sync_queue ORDER BY id"), before);
}

// The real worker pushing to a central server that fails: the status says the push is on, since
// when it fails and why, and forgets the failure once every change is through.
TEST(SyncStatusTest, SaysSinceWhenAndWhyThePushFails) {
  // Declared before the server because its address goes into the server's config; it is also
  // destroyed after the server that pushes to it.
  FakeCentral central;
  Config config = testConfig();
  config.CentralURL = central.url();
  TestServer server(config);
  const std::string token = server.tokenFor("u-1", "supermarket_manager");
  for (const char* id : {"a", "b"}) {
    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    server.app().handler().addToSyncQueue(*tx, "locations", id, "INSERT", json{{"id", id}});
    ASSERT_TRUE(tx->commit());
  }
  struct Pass {
    int answer;
    std::string at;  // the clock when the pass runs
    json expected;   // the status's failure fields after it
  };
  const json none = json{{"failing_since", nullptr}, {"last_failure", nullptr}};
  // The passes share one server and queue, so their order matters: the 400 at 10:05 replaces
  // last_failure but keeps failing_since at 10:00, and the 200 at 10:10 clears both.
  for (const Pass& pass : {
           Pass{503, "2025-03-04 10:00:00",
                json{{"failing_since", "2025-03-04T10:00:00Z"},
                     {"last_failure", {{"at", "2025-03-04T10:00:00Z"},
                                       {"reason", "Service Unavailable"},
                                       {"kind", "unreachable"}}}}},
           Pass{400, "2025-03-04 10:05:00",
                json{{"failing_since", "2025-03-04T10:00:00Z"},
                     {"last_failure", {{"at", "2025-03-04T10:05:00Z"},
                                       {"reason", "Bad Request"},
                                       {"kind", "refused"}}}}},
           Pass{200, "2025-03-04 10:10:00", none},
       }) {
    central.answerAll(pass.answer);
    // The clock must move before runOnce, because the failure times expected below are the time of
    // the pass.
    server.clock.set(*parseDateTime(pass.at));
    server.app().syncWorker().runOnce();
    auto reply = server.get("/api/v1/sync/status", token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    json status = reply.body_json();
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ((json{{"failing_since", status["failing_since"]}, {"last_failure", status["last_failure"]}}),
              pass.expected)
        << "after answering " << pass.answer;
  }
}

TEST(SyncStatusTest, OnlyManagersAndSupervisorsMayRead) {
  TestServer server;
  struct Case {
    std::string token;
    int status;
  };
  // An empty token gives 401, a valid token with the wrong role 403.
  for (const Case& c : {Case{"", 401}, Case{server.tokenFor("u-3", "cashier"), 403},
                        Case{server.tokenFor("u-4", "purchases_staff"), 403}}) {
    EXPECT_EQ(server.get("/api/v1/sync/status", c.token).status, c.status) << c.token;
  }
}

}  // namespace
}  // namespace store::testing
