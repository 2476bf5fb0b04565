// The read connections beside the writer, and the checkpoint thread.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "db/database.h"
#include "support/temporary_directory.h"

namespace store::db {
namespace {

// Gives each test a database file with an empty table t. The write-ahead log lets reads on their
// own connections go on beside the writer, and the helpers look at the effects from outside,
// through the size of the log file and SQLite's own memory counters.
class ReadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = store::testing::makeTemporaryDirectory("read-pool-test");
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path file() const { return directory_ / "store.db"; }

  // The table is created through the writer. In WAL mode, synchronous NORMAL spares a disk sync at
  // each commit, which matters to the tests that commit hundreds of times.
  std::unique_ptr<Database> open(const DatabaseOptions& options = {}) {
    auto database = Database::Connect(
        file().string() +
            "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)"
            "&_pragma=synchronous(NORMAL)",
        clock_, options);
    EXPECT_TRUE(database.ok()) << database.error().message;
    auto opened = std::move(*database);
    EXPECT_TRUE(opened->exec("CREATE TABLE t (x INTEGER, payload BLOB)").ok());
    return opened;
  }

  static std::int64_t count(Database& database) {
    auto row = database.queryRow("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(row.ok()) << row.error().message;
    // -1 can equal no real count, so a failed read also fails the caller's comparison.
    return row.ok() ? (*row)->integer(0) : -1;
  }

  // What SQLite's page caches hold in all, from the reserved block or beyond it.
  static std::int64_t pageCacheBytes() {
    sqlite3_int64 pages = 0, overflow = 0, highest = 0;
    sqlite3_status64(SQLITE_STATUS_PAGECACHE_USED, &pages, &highest, 0);
    sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &highest, 0);
    // The first counter is in pages and the second in bytes, so the pages are scaled by 4096
    // before the two are added.
    return pages * 4096 + overflow;
  }

  std::uintmax_t walSize() const {
    std::error_code ignored;
    auto size = std::filesystem::file_size(directory_ / "store.db-wal", ignored);
    // A log file that does not exist counts as an empty one, so callers can wait for 0 in either
    // case.
    return ignored ? 0 : size;
  }

  std::filesystem::path directory_;
  ManualClock clock_{TimePoint(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4))};
};

TEST_F(ReadPoolTest, ReadConnectionsShareTheSettingsAndRefuseWrites) {
  auto database = open();
  struct Setting {
    const char* sql;
    std::int64_t expected;
  };
  // A negative cache_size is in KiB, so -4096 means 4 MiB whatever the page size. query_only is
  // what makes these connections refuse writes.
  for (const Setting& setting : {Setting{"PRAGMA foreign_keys", 1},
                                 Setting{"PRAGMA busy_timeout", 5000},
                                 Setting{"PRAGMA query_only", 1},
                                 Setting{"PRAGMA cache_size", -4096}}) {
    auto value = database->queryRow(setting.sql);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ((*value)->integer(0), setting.expected) << setting.sql;
  }
  EXPECT_EQ((*database->queryRow("SELECT datetime('now')"))->text(0), "2025-03-04 00:00:00");

  // RETURNING makes the insert yield rows, so it can be passed to query() and reaches a read
  // connection, which must refuse it.
  EXPECT_FALSE(database->query("INSERT INTO t (x) VALUES (1) RETURNING x").ok());
  EXPECT_EQ(count(*database), 0);
  // A refused statement is a fault of the statement, not of the connection.
  EXPECT_EQ(database->readPoolState().discarded, 0);
}

TEST_F(ReadPoolTest, EveryReadAfterACommitSeesItWhileASnapshotKeepsItsState) {
  auto database = open(DatabaseOptions{.readConnections = 3});
  auto snapshot = database->read();
  ASSERT_TRUE(snapshot.ok());
  // In WAL mode a read transaction fixes its view at its first read, so this count, taken before
  // the writers start, ties the snapshot to the empty table.
  EXPECT_EQ((*snapshot->queryRow("SELECT COUNT(*) FROM t"))->integer(0), 0);

  // Writers on several threads, each reading its own row back at once through the pool.
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // i stays below 50, so no two threads produce the same value and each lookup must find
        // exactly one row.
        int value = t * 1000 + i;
        auto tx = database->begin();
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(tx->exec("INSERT INTO t (x) VALUES (?)", {value}).ok());
        ASSERT_TRUE(tx->commit().ok());
        // Runs on a pool connection, not on the writer that has just committed. The snapshot holds
        // one of the three, so four threads share the other two.
        auto seen = database->queryRow("SELECT COUNT(*) FROM t WHERE x = ?", {value});
        if (!seen.ok() || (*seen)->integer(0) != 1) ++missed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missed.load(), 0);

  // 200 rows are committed by now, yet the open snapshot still sees none.
  EXPECT_EQ((*snapshot->queryRow("SELECT COUNT(*) FROM t"))->integer(0), 0);
  snapshot->end();
  // Ending the snapshot gives up the old view; a new read sees all 4 times 50 rows.
  EXPECT_EQ(count(*database), 200);
  EXPECT_FALSE(snapshot->query("SELECT 1").ok());
  EXPECT_LE(database->readPoolState().open, 3);
}

TEST_F(ReadPoolTest, ALostReadConnectionFailsItsStatementAndIsReplaced) {
  // With a single slot, a lost connection that was not given up would leave nothing for the next
  // read.
  auto database = open(DatabaseOptions{.readConnections = 1});
  ASSERT_TRUE(database->exec("INSERT INTO t (x) VALUES (1)").ok());

  std::atomic<bool> done{false};
  // Starts as an error because a Result needs a value; the reader thread replaces it, and it is
  // looked at only after join().
  Result<Rows> endless = Error{"not run"};
  std::thread reader([&] {
    // The recursion has no end condition, so only an interrupt can finish this query.
    endless = database->query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT MAX(i) FROM n");
    done = true;
  });
  while (!done) {
    // Repeated because an interrupt that arrives before the statement is running has no effect on
    // it.
    database->interruptReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  ASSERT_FALSE(endless.ok());
  // An interrupted read costs its connection, unlike the refused write in the first test, which
  // left this count at 0.
  EXPECT_EQ(database->readPoolState().discarded, 1);
  EXPECT_EQ(database->readPoolState().open, 0);

  // The only slot of the pool was freed: the next read opens a new connection.
  EXPECT_EQ(count(*database), 1);
  EXPECT_EQ(database->readPoolState().open, 1);
  ASSERT_TRUE(database->exec("INSERT INTO t (x) VALUES (2)").ok());
  EXPECT_EQ(count(*database), 2);
}

TEST_F(ReadPoolTest, AReadConnectionThatCannotOpenFailsTheReadButNotTheWrites) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: a file that is open cannot be renamed away, which is how this test "
                  "makes a read connection fail to open";
#endif
  auto database = open();
  // The writer already has the file open and keeps it under the new name. A read connection has to
  // open the path afresh and finds nothing there.
  std::filesystem::rename(file(), directory_ / "aside.db");
  auto failed = database->query("SELECT COUNT(*) FROM t");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("read connection"), std::string::npos);
  EXPECT_FALSE(database->read().ok());
  // A failed open must not occupy a slot, or repeated failures would use up the pool.
  EXPECT_EQ(database->readPoolState().open, 0);

  // Goes through the writer's open handle, which does not depend on the path.
  ASSERT_TRUE(database->exec("INSERT INTO t (x) VALUES (1)").ok());
  std::filesystem::rename(directory_ / "aside.db", file());
  // With the name restored, the next read opens normally and finds the row written in the
  // meantime.
  EXPECT_EQ(count(*database), 1);
}

TEST_F(ReadPoolTest, TheLogStaysBoundedUnderABurstOfWritesAndIsTruncatedWhenQuiet) {
  // 256 pages of 4 KiB: the log starts over at about 1 MiB.
  auto database = open(DatabaseOptions{
      .readConnections = 2, .checkpointPages = 64, .walRestartPages = 256, .quietMillis = 200});
  std::atomic<bool> writing{true};
  std::atomic<std::uintmax_t> largest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // Short reads, as the till's look-ups are.
      while (writing) (void)database->queryRow("SELECT x FROM t ORDER BY rowid DESC LIMIT 1");
    });
  }
  // About 48 MiB written in all; a log that never started over would hold all of it. The bound
  // leaves room for a sanitizer build sharing the machine with other tests.
  for (int batch = 0; batch < 1200; ++batch) {
    auto tx = database->begin();
    ASSERT_TRUE(tx.ok());
    for (int row = 0; row < 10; ++row) {
      ASSERT_TRUE(tx->exec("INSERT INTO t (x, payload) VALUES (?, randomblob(4000))", {batch}).ok());
    }
    ASSERT_TRUE(tx->commit().ok());
    // Measured after each commit, so a peak in the middle of the burst is caught even if the log
    // has shrunk by the end.
    largest = std::max<std::uintmax_t>(largest, walSize());
  }
  writing = false;
  for (auto& thread : threads) thread.join();
  // 16 MiB is sixteen times the size at which the log should start over, yet only a third of what
  // is written.
  EXPECT_LT(largest.load(), 16u << 20) << "the log grew to " << largest.load() << " bytes";

  // Waits in real time, since the manual clock stands still. Polling ends as soon as the log is
  // empty, and the 10 seconds only bound a failing run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (walSize() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(walSize(), 0u);
  // 1200 batches of 10 rows: moving the log into the database file and truncating it lost nothing.
  EXPECT_EQ(count(*database), 12000);
}

TEST_F(ReadPoolTest, TheWriterKeepsItsPagesWhenAQuietLogIsTruncated) {
  auto database = open(DatabaseOptions{.readConnections = 1, .quietMillis = 50});
  {
    // About 4 MiB of rows, all in the writer's cache once written.
    auto tx = database->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 1000) INSERT INTO t (x, payload) "
                         "SELECT i, randomblob(4000) FROM n").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (walSize() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(walSize(), 0u) << "the quiet log was not truncated";

  // The next write finds its cache as it left it, instead of emptied and read anew.
  const std::int64_t held = pageCacheBytes();
  auto tx = database->begin();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->exec("INSERT INTO t (x) VALUES (0)").ok());
  ASSERT_TRUE(tx->commit().ok());
  // Allows 1 MiB for ordinary changes; an emptied cache would lose most of the 4 MiB written
  // above.
  EXPECT_GT(pageCacheBytes(), held - (1 << 20))
      << "the writer's page cache was emptied: " << held << " bytes before, "
      << pageCacheBytes() << " after";
}

TEST_F(ReadPoolTest, TheLogStartsOverWhileSnapshotsAreTakenBackToBack) {
  // A quiet time of 60 seconds keeps the truncation of an idle log out of this test, so the log
  // must be bounded while writes go on.
  auto database = open(DatabaseOptions{
      .readConnections = 3, .checkpointPages = 64, .walRestartPages = 256, .quietMillis = 60000});
  std::atomic<bool> writing{true};
  std::atomic<std::int64_t> reads{0};
  std::vector<std::thread> threads;
  // Lets the list below take its 200 highest values from the end of the index instead of sorting a
  // growing table each time.
  ASSERT_TRUE(database->exec("CREATE INDEX t_x ON t (x)").ok());
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // A back-office list and its count, one snapshot each, overlapping one another, so that
      // some read nearly always holds the log.
      while (writing) {
        auto snapshot = database->read();
        ASSERT_TRUE(snapshot.ok());
        ASSERT_TRUE(snapshot->query("SELECT x FROM t ORDER BY x DESC LIMIT 200").ok());
        // Runs on the same snapshot as the list, so the log stays in use until both are done and
        // snapshot leaves scope.
        ASSERT_TRUE(snapshot->queryRow("SELECT COUNT(*) FROM t WHERE x >= 0").ok());
        ++reads;
      }
    });
  }
  // Needs no atomic, since only this thread touches it.
  std::uintmax_t largest = 0;
  for (int batch = 0; batch < 600; ++batch) {
    auto tx = database->begin();
    ASSERT_TRUE(tx.ok());
    for (int row = 0; row < 10; ++row) {
      ASSERT_TRUE(tx->exec("INSERT INTO t (x, payload) VALUES (?, randomblob(4000))", {batch}).ok());
    }
    ASSERT_TRUE(tx->commit().ok());
    largest = std::max(largest, walSize());
  }
  writing = false;
  for (auto& thread : threads) thread.join();
  // Guards against an empty success: with hardly any reads, nothing would have held the log and
  // the bound below would prove little.
  EXPECT_GT(reads.load(), 100);
  // Without restarts the log would pass 24 MiB; the slack covers a slow sanitizer build.
  EXPECT_LT(largest, 16u << 20) << "the log grew to " << largest << " bytes";
  EXPECT_EQ(count(*database), 6000);
}

TEST_F(ReadPoolTest, AskingForAnotherReadInsideOwnTransactionStops) {
  auto database = open();
  EXPECT_DEATH(
      {
        auto tx = database->begin();
        (void)database->read();
      },
      "outside the open transaction");
  // A held snapshot counts as an open transaction too. A thread that waits for a second read
  // connection while keeping the first could wait for itself once the pool is used up.
  EXPECT_DEATH(
      {
        auto snapshot = database->read();
        (void)database->query("SELECT 1");
      },
      "outside the open transaction");
  // Writing while holding a read is allowed: the writer never waits for readers.
  auto snapshot = database->read();
  // Runs in this process with the snapshot still open, so it would fail or hang if the writer had
  // to wait for readers.
  EXPECT_TRUE(database->exec("INSERT INTO t (x) VALUES (1)").ok());
}

}  // namespace
}  // namespace store::db
