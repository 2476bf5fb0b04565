// Backups: `store-server backup` beside the running server and the restore drill,
// `store-server check`, and the daily backup with its number of kept copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/backup.h"
#include "support/store_files.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;

// A seeded database on disk for tests that start the real program as separate processes. The
// settings file and the data are in place before any process starts, and the tests then read the
// database file directly to see what those processes left in it.
class DiskStore : public ::testing::Test {
 protected:
  DiskStore() {
    sandbox.writeDotenv(diskDotenv(port));
    fs::create_directories(databasePath.parent_path());
    items = seedDiskStore(databasePath, 2, 1000);
  }

  // A cash sale of one piece; its receipt number.
  std::string sell() {
    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post("/api/v1/pos/transaction",
                             {{"Authorization", "Bearer " + diskToken("cashier-1", "cashier")}},
                             json{{"payment_method", "cash"},
                                  {"session_id", "s"},
                                  {"lines", {{{"item_id", items[0]}, {"quantity", 1}}}}}
                                 .dump(),
                             "application/json");
    // ADD_FAILURE is used because gtest's fatal assertions cannot return from a function with a
    // result. The empty string lets the caller go on, with the test already marked as failed.
    if (!reply || reply->status != 201) {
      ADD_FAILURE() << (reply ? reply->body : std::string("no reply"));
      return "";
    }
    return json::parse(reply->body)["receipt_number"];
  }

  // The first column of the first row, which must exist and come back as text; that is why counts
  // are compared with strings such as "8".
  std::string scalar(const std::string& sql) {
    return Books(databasePath).rows(sql)[0][0].get<std::string>();
  }

  // Members are initialised in this order: `databasePath` is built from `sandbox`, so it must stay
  // below it.
  Sandbox sandbox;
  const int port = freePort();
  const fs::path databasePath = sandbox.work() / "data" / "store.db";
  std::vector<std::string> items;
};

// Five sales go in before the copy and three after it. The live file must then hold 8 and the
// restored one 5, which tells the copy's state apart from the later one.
TEST_F(DiskStore, ACopyTakenWhileSellingRestoresToItsOwnState) {
  const fs::path copy = sandbox.root() / "copy.db";
  {
    // The block ends this server's life before its database file is replaced below.
    Process server(sandbox, {}, {});
    ASSERT_TRUE(server.serving(port)) << server.err();
    for (int i = 0; i < 5; ++i) sell();

    // Runs as a second process while the server still has the database open.
    Process backup(sandbox, {"backup", copy.string()}, {});
    ASSERT_EQ(backup.wait(), 0) << backup.err();
    EXPECT_THAT(backup.out(), HasSubstr(copy.string()));
    auto written = backup.waitForLine("Backup written");
    ASSERT_TRUE(written);
    EXPECT_GT((*written)["bytes"].get<std::int64_t>(), 0);
    // No file under the temporary name may remain once the backup has finished.
    EXPECT_FALSE(fs::exists(copy.string() + ".partial"));

    for (int i = 0; i < 3; ++i) sell();
    server.kill();
  }
  // All 5 + 3 sales are still there although the server was killed and not shut down in order.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_transactions"), "8");

  // The restore procedure: server stopped, the copy in place of the database file, the old
  // write-ahead files removed, then start.
  fs::copy_file(copy, databasePath, fs::copy_options::overwrite_existing);
  // A write-ahead log left from the replaced file belongs to the later state and must not be
  // applied to the copy.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(databasePath.string() + suffix);

  Process check(sandbox, {"check"}, {});
  ASSERT_EQ(check.wait(), 0) << check.out() << check.err();
  EXPECT_THAT(check.out(), HasSubstr("integrity_check: ok\nforeign_key_check: ok\nsound"));

  Process server(sandbox, {}, {});
  ASSERT_TRUE(server.serving(port)) << server.err();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_transactions"), "5");
  // Stock opened at 1000 and each of the five copied sales took one piece: 1000 - 5 = 995.
  EXPECT_EQ(scalar("SELECT quantity_on_hand FROM inventory WHERE item_id = '" + items[0] + "'"),
            "995");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_queue"), "5");
  // The copy knows five receipts, so the next ends in 0006; going on from the replaced file would
  // give 0009.
  std::string next = sell();
  EXPECT_TRUE(next.ends_with("-0006")) << next << ": numbering goes on from the copy";
}

// The inserted line names a sale that does not exist. The file's structure stays intact, so only
// the foreign key part of the check may complain, and the exit code is 1.
TEST_F(DiskStore, CheckReportsBrokenReferencesAndBackupRefusesAMissingDatabase) {
  Books(databasePath)
      .exec(
          "INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, item_id, sku, "
          "name_ar, name_en, quantity, unit_price, line_total) "
          "VALUES ('orphan', 'no-such-sale', ?, ?, '', 'x', 'x', 1, '1', '1')",
          {kDiskStore, items[0]});
  Process check(sandbox, {"check"}, {});
  EXPECT_EQ(check.wait(), 1);
  EXPECT_THAT(check.out(), HasSubstr("integrity_check: ok\n"));
  EXPECT_THAT(check.out(), HasSubstr("foreign_key_check: sales_transaction_lines, "));
  EXPECT_THAT(check.out(), HasSubstr("PROBLEMS FOUND"));

  // DB_PATH points at a file that does not exist. Neither the copy nor the missing source may
  // appear, since an empty new database would pass for a real one.
  Process elsewhere(sandbox, {"backup", (sandbox.root() / "none.db").string()},
                    {{"DB_PATH", "./data/missing.db"}});
  EXPECT_EQ(elsewhere.wait(), 1);
  EXPECT_FALSE(fs::exists(sandbox.root() / "none.db"));
  EXPECT_FALSE(fs::exists(sandbox.work() / "data" / "missing.db")) << "nothing is created";
  // One argument too many is a usage error, with exit code 2 to tell it from the failures above
  // that give 1.
  Process usage(sandbox, {"backup", "a", "b"}, {});
  EXPECT_EQ(usage.wait(), 2);
}

TEST(DailyBackup, KeepsTheNewestCopiesAndRunsAtStart) {
  TestServer server;
  const fs::path folder = server.directory() / "backups";
  TimePoint day = defaultStartTime();
  // Nine daily copies from 4 to 12 March with a limit of 7: those of the 4th and 5th are dropped,
  // leaving the 6th to the 12th.
  for (int i = 0; i < 9; ++i, day += std::chrono::hours(24)) {
    auto report = services::backupIntoFolder(server.config().DBPath, folder, 7, day);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_GT(report->bytes, 0u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  // Directory order is unspecified. The time in the name has a fixed width, so sorting by name
  // also sorts by age.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front(), "store-20250306-100000.db");
  EXPECT_EQ(names.back(), "store-20250312-100000.db");

  // A server whose folder holds no copy makes one at once and logs it.
  Config config = testConfig();
  config.BackupDir = (server.directory() / "daily").string();
  config.BackupKeep = 2;
  TestServer withBackups(config);
  bool written = false;
  // The copy is made while the test goes on, so the log is polled for up to 500 * 20 ms = 10
  // seconds, ending at the first match.
  for (int wait = 0; wait < 500 && !written; ++wait) {
    for (const json& line : withBackups.logLines()) {
      if (line["msg"] == "Backup written") {
        written = true;
        EXPECT_THAT(line["file"].get<std::string>(), HasSubstr("/daily/store-20250304-100000.db"));
        EXPECT_GT(line["bytes"].get<std::int64_t>(), 0);
        EXPECT_TRUE(line["duration"].is_number());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace store::testing
