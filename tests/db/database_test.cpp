#include "db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "support/temporary_directory.h"

namespace store::db {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = store::testing::makeTemporaryDirectory("db-test");
  }
  // Runs after the test body, whose local database handle has closed by then, so no file is still
  // open when the directory goes.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::unique_ptr<Database> open(const std::string& relative) {
    auto database = Database::Connect(
        (directory_ / relative).string() +
            "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)",
        clock_);
    // The message is evaluated only when the expectation fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(database.ok()) << database.error().message;
    return std::move(*database);
  }

  std::filesystem::path directory_;
  // One minute before midnight, so that a small advance changes the date. Advancing this object
  // changes what SQLite calls 'now', so it must outlive the databases opened with it.
  ManualClock clock_{TimePoint(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) +
                               std::chrono::hours(23) + std::chrono::minutes(59))};
};

TEST_F(DatabaseTest, ConnectCreatesTheFolderAndAppliesThePragmas) {
  // Neither data nor nested exists yet, so connecting has to create both levels.
  auto database = open("data/nested/store.db");
  EXPECT_TRUE(std::filesystem::exists(directory_ / "data/nested/store.db"));
#ifndef _WIN32  // Windows has no such modes
  auto perms = std::filesystem::status(directory_ / "data/nested").permissions();
  // The mask keeps the nine read, write and execute bits; 0755 lets the owner write and everyone
  // else only read and enter.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0755));
#endif
  // The star unwraps the result and the arrow the optional row inside it; text(0) is then the
  // first column.
  EXPECT_EQ((*database->queryRow("PRAGMA journal_mode"))->text(0), "wal");
  EXPECT_EQ((*database->queryRow("PRAGMA foreign_keys"))->integer(0), 1);
  EXPECT_EQ((*database->queryRow("PRAGMA busy_timeout"))->integer(0), 5000);
}

TEST_F(DatabaseTest, PageCachesTakeTheirPagesFromTheBlockReservedAtTheFirstConnection) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE t (payload BLOB)").ok());
  // A 4000-byte blob nearly fills a 4096-byte page, so no two rows share one and 500 rows need at
  // least 500 pages.
  ASSERT_TRUE(database->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 500) INSERT INTO t SELECT randomblob(4000) FROM n").ok());
  sqlite3_int64 pages = 0, overflow = 0, highest = 0;
  // These counters cover the whole process, not one connection. The last argument, 0, leaves the
  // recorded peak as it is.
  sqlite3_status64(SQLITE_STATUS_PAGECACHE_USED, &pages, &highest, 0);
  sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &highest, 0);
  EXPECT_GE(pages, 500);
  // SQLite counts here the bytes of page cache it had to take from the heap, so zero means that
  // the reserved block held every page.
  EXPECT_EQ(overflow, 0) << "pages taken from the heap beside the block";
}

TEST_F(DatabaseTest, ConnectReportsAFolderThatCannotBeCreated) {
  // A regular file stands where a folder is needed, so file/sub cannot be made. The temporary
  // stream closes at the end of the statement, before the connect.
  std::ofstream(directory_ / "file") << "x";
  auto database = Database::Connect((directory_ / "file/sub/store.db").string(), clock_);
  ASSERT_FALSE(database.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix check; the
  // system's own reason after it may vary.
  EXPECT_EQ(database.error().message.rfind("failed to create database directory: ", 0), 0u);
}

TEST_F(DatabaseTest, SqliteNowFollowsTheServerClock) {
  auto database = open("store.db");
  EXPECT_EQ((*database->queryRow("SELECT datetime('now'), date('now')"))->text(0),
            "2025-03-04 23:59:00");
  // 23:59 plus two minutes is 00:01 on 5 March, so the date moves on with no real waiting.
  clock_.advance(std::chrono::minutes(2));
  EXPECT_EQ((*database->queryRow("SELECT date('now')"))->text(0), "2025-03-05");
}

TEST_F(DatabaseTest, ValuesKeepTheirKindsAndParametersBind) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE t (a, b TEXT, c REAL, d DATETIME)").ok());
  // The empty optional binds as NULL. Column b is declared TEXT, so "12.500" keeps its trailing
  // zeros, which a numeric column would drop.
  ASSERT_TRUE(database->exec("INSERT INTO t VALUES (?, ?, ?, ?)",
                             {42, "12.500", 1.5, std::optional<std::string>()})
                  .ok());
  auto row = *database->queryRow("SELECT a, b, c, d, a + c AS e FROM t");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(std::get<std::int64_t>((*row)[0]), 42);
  EXPECT_EQ(std::get<std::string>((*row)[1]), "12.500");
  EXPECT_EQ(std::get<double>((*row)[2]), 1.5);
  EXPECT_TRUE(row->null(3));
  EXPECT_EQ(row->columns().declaredTypes[3], "DATETIME");
  // A computed column has no declaration in the table, so its declared type is empty.
  EXPECT_EQ(row->columns().declaredTypes[4], "");
  // 42 + 1.5 = 43.5; a column can be fetched by name as well as by position.
  EXPECT_EQ(std::get<double>((*row)["e"]), 43.5);
  EXPECT_FALSE(database->exec("INSERT INTO t VALUES (?)", {1}).ok());  // wrong parameter count
  EXPECT_FALSE(database->query("SELECT nope FROM t").ok());
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackAsAWhole) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE t (x INTEGER)").ok());
  {
    auto tx = database->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (1)").ok());
    // Dropped without commit: rolled back.
  }
  EXPECT_EQ((*database->queryRow("SELECT COUNT(*) FROM t"))->integer(0), 0);
  {
    auto tx = database->begin();
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ((*database->queryRow("SELECT COUNT(*) FROM t"))->integer(0), 1);
  {
    auto tx = database->begin();
    ASSERT_TRUE(tx->commit().ok());
    // A finished transaction no longer reaches the connection it released.
    EXPECT_FALSE(tx->exec("INSERT INTO t VALUES (3)").ok());
    EXPECT_FALSE(tx->query("SELECT 1").ok());
  }
  EXPECT_EQ((*database->queryRow("SELECT COUNT(*) FROM t"))->integer(0), 1);
}

TEST_F(DatabaseTest, SavepointUndoesOnlyItsOwnWork) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE t (x INTEGER UNIQUE)").ok());
  auto tx = database->begin();
  ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (1)").ok());
  // An error returned from the callback makes savepoint() undo what the callback did. The 2 goes
  // in, the repeated 1 breaks the UNIQUE rule, and both are gone while the outer 1 stays.
  Status nested = tx->savepoint([](Transaction& inner) -> Status {
    if (auto r = inner.exec("INSERT INTO t VALUES (2)"); !r) return r.error();
    if (auto r = inner.exec("INSERT INTO t VALUES (1)"); !r) return r.error();  // fails
    return Status::success();
  });
  EXPECT_FALSE(nested.ok());
  // The outer transaction survives the failed savepoint and can still commit.
  ASSERT_TRUE(tx->commit().ok());
  auto rows = database->query("SELECT x FROM t ORDER BY x");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].integer(0), 1);
}

TEST_F(DatabaseTest, DeferredForeignKeyAllowsChildBeforeParent) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE p (id TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(database->exec("CREATE TABLE c (p_id TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)").ok());
  auto tx = database->begin();
  ASSERT_TRUE(tx->exec("INSERT INTO c VALUES ('a')").ok());
  ASSERT_TRUE(tx->exec("INSERT INTO p VALUES ('a')").ok());
  EXPECT_TRUE(tx->commit().ok());

  auto broken = database->begin();
  ASSERT_TRUE(broken->exec("INSERT INTO c VALUES ('missing')").ok());
  EXPECT_FALSE(broken->commit().ok());  // a failed commit rolls back and frees the connection
  // The one row left is the 'a' of the first transaction.
  EXPECT_EQ((*database->queryRow("SELECT COUNT(*) FROM c"))->integer(0), 1);
}

TEST_F(DatabaseTest, TransactionsOfOtherThreadsWaitTheirTurn) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE t (x INTEGER)").ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        auto tx = database->begin();
        // The count is read inside the transaction and then inserted. If two transactions could
        // overlap here, both would read the same count and insert the same value.
        auto count = tx->queryRow("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (?)", {(*count)->integer(0)}).ok());
        ASSERT_TRUE(tx->commit().ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each insert saw every earlier one: the values are 0..199 without repeats.
  EXPECT_EQ((*database->queryRow("SELECT COUNT(DISTINCT x), MAX(x) FROM t"))->integer(0), 200);
}

// Transactions that queue for the writer share one commit: the first one's commit returns only
// once the one that took over has ended, and what each undoes or fails is its own.
TEST_F(DatabaseTest, QueuedTransactionsShareACommitButFailAlone) {
  auto database = open("store.db");
  ASSERT_TRUE(database->exec("CREATE TABLE p (id TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(database->exec("CREATE TABLE c (p_id TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)").ok());
  ASSERT_TRUE(database->exec("CREATE TABLE t (x INTEGER)").ok());

  // Each follower: how it ends its transaction after inserting its own row.
  enum class Ending { Rollback, DanglingForeignKey, Commit };
  for (Ending ending : {Ending::Rollback, Ending::DanglingForeignKey, Ending::Commit}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Only t needs clearing between rounds: the dangling row for c never gets committed.
    ASSERT_TRUE(database->exec("DELETE FROM t").ok());
    auto first = database->begin();
    ASSERT_TRUE(first->exec("INSERT INTO t VALUES (1)").ok());

    std::atomic<bool> followerEnding = false;
    // Stays a success in the Rollback round, where commit() is not called. It is read only after
    // join(), so it needs no lock.
    Status followerCommit = Status::success();
    std::thread follower([&] {
      auto tx = database->begin();
      ASSERT_TRUE(tx.ok());
      ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (2)").ok());
      // The first transaction has handed the group on and waits for its commit.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (ending == Ending::DanglingForeignKey) {
        ASSERT_TRUE(tx->exec("INSERT INTO c VALUES ('missing')").ok());
      }
      // Set before the ending, not after it: the first commit may return as soon as the group is
      // committed, perhaps before this thread runs again. In the Rollback round the transaction
      // ends when tx goes out of scope.
      followerEnding = true;
      if (ending != Ending::Rollback) followerCommit = tx->commit();
    });
    while (database->waitingWriters() == 0) std::this_thread::yield();
    Status firstCommit = first->commit();
    EXPECT_TRUE(followerEnding) << "the first commit returned before its group was committed";
    follower.join();
    EXPECT_TRUE(firstCommit.ok()) << firstCommit.error().message;
    EXPECT_EQ(followerCommit.ok(), ending != Ending::DanglingForeignKey);

    auto rows = database->query("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(rows.ok());
    // The 1 of the first transaction stays in all three rounds; the follower's 2 joins it only
    // when the follower commits.
    ASSERT_EQ(rows->size(), ending == Ending::Commit ? 2u : 1u);
    EXPECT_EQ((*rows)[0].integer(0), 1);
    EXPECT_EQ((*database->queryRow("SELECT COUNT(*) FROM c"))->integer(0), 0);
  }
}

TEST_F(DatabaseTest, UsingTheDatabaseInsideOwnTransactionStopsInsteadOfHanging) {
  auto database = open("store.db");
  // The block runs in a child process, so its end leaves this test and its database running; the
  // text is matched against what the child wrote to stderr.
  EXPECT_DEATH(
      {
        auto tx = database->begin();
        (void)database->query("SELECT 1");
      },
      "outside the open transaction");
}

}  // namespace
}  // namespace store::db
