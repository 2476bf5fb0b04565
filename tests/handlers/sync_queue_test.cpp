// The sync row that every change writes inside its own transaction.
#include <gtest/gtest.h>

#include "core/ids.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

// The change that the sync row announces: a new location.
std::string insertLocation(db::Transaction& tx, const std::string& code) {
  std::string id = NewUUID();
  auto inserted =
      tx.exec("INSERT INTO locations (id, supermarket_id, location_code) VALUES (?, 'sm-test', ?)",
              {id, code});
  // Throws because ASSERT can't be used in a function that returns a value; GoogleTest reports the
  // exception as a failure of the test.
  if (!inserted) throw std::runtime_error(inserted.error().message);
  return id;
}

std::int64_t count(TestServer& server, const std::string& sql) {
  return std::get<std::int64_t>(server.scalar(sql));
}

TEST(SyncQueueTest, WritesOneRowWithTheSortedEscapedPayloadAndTheSettings) {
  TestServer server;
  auto tx = server.db().begin();
  ASSERT_TRUE(tx);
  std::string id = insertLocation(*tx, "BR1");
  // The keys are set out of order on purpose. The stored text must have them sorted, in the nested
  // line as well, where item_id comes before price.
  json payload;
  payload["zeta"] = "<b>Tom & Jerry</b>";
  payload["id"] = id;
  payload["quantity"] = 3;
  payload["is_defective"] = true;
  payload["lines"] = json::array({{{"price", "1.500"}, {"item_id", "i-1"}}});
  // The row is written in the caller's open transaction, and the commit stays with the caller.
  server.app().handler().addToSyncQueue(*tx, "locations", id, "INSERT", payload);
  ASSERT_TRUE(tx->commit());

  json rows = server.rows("SELECT * FROM sync_queue");
  ASSERT_EQ(rows.size(), 1u);
  const json& row = rows[0];
  EXPECT_EQ(row["table_name"], "locations");
  EXPECT_EQ(row["record_id"], id);
  EXPECT_EQ(row["operation"], "INSERT");
  EXPECT_EQ(row["payload"],
            "{\"id\":\"" + id +
                "\",\"is_defective\":true,\"lines\":[{\"item_id\":\"i-1\",\"price\":"
                "\"1.500\"}],\"quantity\":3,\"zeta\":\"\\u003cb\\u003eTom "
                "\\u0026 Jerry\\u003c/b\\u003e\"}");
  // Store, location and server type are not in the payload or the arguments: they come from the
  // settings of the server.
  EXPECT_EQ(row["supermarket_id"], "sm-test");
  EXPECT_EQ(row["source_location_id"], "loc-main");
  EXPECT_EQ(row["source_server_type"], "branch");
  EXPECT_EQ(row["attempts"], 0);
  EXPECT_EQ(row["data_errors"], 0);
  for (const char* column : {"synced_at", "last_attempt_at", "error_message", "last_error_type"}) {
    EXPECT_TRUE(row[column].is_null()) << column;
  }
}

TEST(SyncQueueTest, SettingColumnsComeFromTheSettingsAtQueuingTime) {
  struct Case {
    std::string supermarket, location, serverType;
  };
  // Each case starts a new server with its own settings. The first has an empty location.
  for (const Case& c : {Case{"sm-a", "", "main_branch"}, Case{"sm-b", "loc-2", "branch"}}) {
    Config config = testConfig();
    config.SupermarketID = c.supermarket;
    config.LocationID = c.location;
    config.ServerType = c.serverType;
    TestServer server(config);
    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    server.app().handler().addToSyncQueue(*tx, "items", "item-1", "UPDATE", json{{"id", "item-1"}});
    ASSERT_TRUE(tx->commit());

    // typeof is read along with the value so that empty text and NULL can't be mixed up.
    json row = server.rows(
        "SELECT supermarket_id, source_location_id, typeof(source_location_id) AS location_type, "
        "source_server_type FROM sync_queue")[0];
    EXPECT_EQ(row["supermarket_id"], c.supermarket);
    EXPECT_EQ(row["source_location_id"], c.location);
    EXPECT_EQ(row["location_type"], "text") << "an empty location is empty text, not NULL";
    EXPECT_EQ(row["source_server_type"], c.serverType);
  }
}

TEST(SyncQueueTest, TheRowCommitsAndRollsBackWithTheChange) {
  TestServer server;
  {
    // The inner block ends the transaction's life before the counts below are read; without a
    // commit, both the location and its sync row must be gone.
    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    std::string id = insertLocation(*tx, "GONE");
    server.app().handler().addToSyncQueue(*tx, "locations", id, "INSERT", json{{"id", id}});
    // Ends without commit: an answered failure.
  }
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM locations"), 0);
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM sync_queue"), 0);

  auto tx = server.db().begin();
  ASSERT_TRUE(tx);
  std::string first = insertLocation(*tx, "A");
  server.app().handler().addToSyncQueue(*tx, "locations", first, "INSERT", json{{"id", first}});
  // A second change in the same transaction gets its own row, and ids rise in the order of the
  // calls, so sorting by id gives back the order of the changes.
  std::string second = insertLocation(*tx, "B");
  server.app().handler().addToSyncQueue(*tx, "locations", second, "INSERT", json{{"id", second}});
  ASSERT_TRUE(tx->commit());
  json rows = server.rows("SELECT record_id FROM sync_queue ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["record_id"], first);
  EXPECT_EQ(rows[1]["record_id"], second);
}

TEST(SyncQueueTest, AFailingInsertIsUndoneAloneAndTheChangeCommits) {
  struct Case {
    std::string name;
    std::string setup;
  };
  // Three ways for the insert to fail. ABORT takes back its own statement, FAIL doesn't, and with
  // the table dropped the statement can't run at all.
  const Case cases[] = {
      {"refused before writing",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, "
       "'refused'); END"},
      // FAIL keeps what the statement wrote before failing: only the savepoint undoes the row.
      {"fails after writing",
       "CREATE TEMP TRIGGER refuse AFTER INSERT ON sync_queue BEGIN SELECT RAISE(FAIL, "
       "'refused'); END"},
      {"table missing", "DROP TABLE sync_queue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // A TEMP trigger exists only on the connection that made it, so the setup goes through the
    // same server.db() that begins the transaction.
    ASSERT_TRUE(server.db().exec(c.setup));

    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    std::string id = insertLocation(*tx, "BR1");
    server.app().handler().addToSyncQueue(*tx, "locations", id, "INSERT", json{{"id", id}});
    insertLocation(*tx, "BR2");  // the transaction goes on after the failure
    ASSERT_TRUE(tx->commit());

    // Both locations are kept, the one before the failed sync row and the one after it.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM locations"), 2);
    // Skipped for the dropped table, where there is nothing left to count.
    if (c.setup.starts_with("CREATE")) {
      EXPECT_EQ(count(server, "SELECT COUNT(*) FROM sync_queue"), 0);
    }
    // The caller isn't told about the lost row, and the log may not show it as a warning or an
    // error either.
    for (const json& line : server.logLines()) {
      EXPECT_NE(line["level"], "error") << line.dump();
      EXPECT_NE(line["level"], "warn") << line.dump();
    }
  }
}

}  // namespace
}  // namespace store::testing
