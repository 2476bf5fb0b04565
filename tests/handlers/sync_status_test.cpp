// The push's health as the dashboard reads it, from the rows the worker leaves behind.
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace store::testing {
namespace {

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

TEST(SyncStatusTest, AnEmptyQueueHasNothingPendingAndNoTimes) {
  TestServer server;
  auto reply = server.get("/api/v1/sync/status", server.tokenFor("u-1", "supermarket_manager"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body_json(), json::parse(R"({"pending":0,"failing":0,"given_up":0,
            "oldest_pending_at":null,"last_synced_at":null})"));
}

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
  EXPECT_EQ(reply.body_json(), json::parse(R"({"pending":2,"failing":1,"given_up":1,
            "oldest_pending_at":"2025-03-03T07:15:00Z",
            "last_synced_at":"2025-03-03T11:30:15Z"})"));
  EXPECT_EQ(server.rows("SELECT * FROM sync_queue ORDER BY id"), before);
}

TEST(SyncStatusTest, OnlyManagersAndSupervisorsMayRead) {
  TestServer server;
  struct Case {
    std::string token;
    int status;
  };
  for (const Case& c : {Case{"", 401}, Case{server.tokenFor("u-3", "cashier"), 403},
                        Case{server.tokenFor("u-4", "purchases_staff"), 403}}) {
    EXPECT_EQ(server.get("/api/v1/sync/status", c.token).status, c.status) << c.token;
  }
}

}  // namespace
}  // namespace store::testing
