/*
 * Runs the migration runner over a folder of SQL files and checks which files it applies, in what
 * order, and what it reports when one fails. Each test writes its files into a temporary folder,
 * calls run() on one database, once or more, and then looks at the recorded versions, the captured
 * log lines or the tables that resulted. The last test calls the statement splitter directly,
 * without a database.
 */
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "support/temporary_directory.h"

namespace store::db {
namespace {

class MigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = store::testing::makeTemporaryDirectory("migrations-test");
    folder_ = directory_ / "migrations";
    std::filesystem::create_directory(folder_);
    database_ = std::move(*Database::Connect((directory_ / "store.db").string(), clock_));
  }
  void TearDown() override {
    database_.reset();  // Windows removes no file that is still open
    std::filesystem::remove_all(directory_);
  }

  void write(const std::string& name, const std::string& sql) {
    std::ofstream(folder_ / name) << sql;
  }
  Status run() { return RunMigrations(*database_, folder_.string(), logger_); }
  std::vector<std::string> applied() {
    std::vector<std::string> versions;
    // rowid grows with each insert, so the versions come back in the order they were applied, not
    // sorted by name.
    auto rows = database_->query("SELECT version FROM schema_migrations ORDER BY rowid");
    for (const auto& row : *rows) {
      versions.push_back(row.text(0));
    }
    return versions;
  }
  std::vector<std::string> appliedLogLines() {
    std::vector<std::string> versions;
    for (const auto& line : lines_) {
      // Each log line is a JSON object; lines with another message are passed over.
      auto parsed = json::parse(line);
      if (parsed["msg"] == "Applied migration") versions.push_back(parsed["version"]);
    }
    return versions;
  }

  ManualClock clock_{TimePoint(std::chrono::seconds(1700000000))};
  std::vector<std::string> lines_;
  // The sink writes into lines_, which is declared earlier and so is built before the logger and
  // destroyed after it.
  Logger logger_{clock_, [this](std::string_view line) { lines_.emplace_back(line); }};
  std::filesystem::path directory_;
  std::filesystem::path folder_;
  std::unique_ptr<Database> database_;
};

TEST_F(MigrationsTest, AppliesFilesOnceInByteWiseOrder) {
  // Compared byte by byte, "010_x.sql" comes before "10_z.sql" because '0' sorts before '1'; by
  // number the two would tie.
  write("10_z.sql", "CREATE TABLE z (x);");
  write("002_y.sql", "CREATE TABLE y (x);");
  write("010_x.sql", "CREATE TABLE x (x);");
  write("notes.txt", "not sql");
  // A folder whose name ends in .sql must be skipped just like the text file above.
  std::filesystem::create_directory(folder_ / "sub.sql");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(applied(), (std::vector<std::string>{"002_y.sql", "010_x.sql", "10_z.sql"}));
  EXPECT_EQ(appliedLogLines(), applied());

  // Sorts before the already applied 10_z.sql and must still run: what counts is whether a file is
  // recorded, not whether it comes after the last one.
  write("011_w.sql", "CREATE TABLE w (x);");
  lines_.clear();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(appliedLogLines(), (std::vector<std::string>{"011_w.sql"}));
  auto appliedAt = (*database_->queryRow("SELECT applied_at FROM schema_migrations LIMIT 1"))->text(0);
  // 1700000000 seconds after the epoch, so the time comes from the clock handed to the database.
  EXPECT_EQ(appliedAt, "2023-11-14 22:13:20");
}

TEST_F(MigrationsTest, ARecordedFileIsNeverReadAgain) {
  write("001_a.sql", "CREATE TABLE a (x);");
  ASSERT_TRUE(run().ok());
  // If the runner read this file again, the invalid SQL would make the second run fail.
  write("001_a.sql", "this is not SQL at all;");
  EXPECT_TRUE(run().ok());
}

TEST_F(MigrationsTest, AbsentFolderIsAnEmptyList) {
  std::filesystem::remove_all(folder_);
  EXPECT_TRUE(run().ok());
  // applied() queries schema_migrations, so the table has to exist even when there was no folder
  // to read.
  EXPECT_TRUE(applied().empty());
}

TEST_F(MigrationsTest, SemicolonsInsideLiteralsCommentsAndTriggersDoNotCut) {
  write("001_a.sql",
        "-- a comment; with a semicolon\n"
        "CREATE TABLE a (x TEXT DEFAULT 'one;two');\n"
        "CREATE TABLE log (x);\n"
        "/* block; comment */\n"
        "CREATE TRIGGER a_log AFTER INSERT ON a BEGIN\n"
        "  INSERT INTO log VALUES (NEW.x);\n"
        "  INSERT INTO log VALUES ('second;');\n"
        "END;\n"
        "INSERT INTO a DEFAULT VALUES;\n"
        "-- trailing comment only\n");
  ASSERT_TRUE(run().ok());
  // One insert into a fires the trigger once, and its two statements write two rows. A cut at a
  // semicolon inside the trigger would have broken it.
  EXPECT_EQ((*database_->queryRow("SELECT COUNT(*) FROM log"))->integer(0), 2);
  EXPECT_EQ((*database_->queryRow("SELECT x FROM a"))->text(0), "one;two");
}

TEST_F(MigrationsTest, AFailingFileLeavesNothingAppliedAndReportsTheStatement) {
  // 337 characters long, so that the cut to 200 in the error message shows.
  std::string longStatement = "INSERT INTO missing_table VALUES ('" + std::string(300, 'x') + "')";
  write("001_ok.sql", "CREATE TABLE ok (x);");
  write("002_bad.sql", "CREATE TABLE half (x);\n" + longStatement + ";\n");
  write("003_later.sql", "CREATE TABLE later (x);");
  Status result = run();
  ASSERT_FALSE(result.ok());
  const std::string& message = result.error().message;
  EXPECT_EQ(message.rfind("migration 002_bad.sql failed on statement: ", 0), 0u) << message;
  EXPECT_NE(message.find("no such table: missing_table"), std::string::npos);
  auto sqlAt = message.find("\nSQL: ");
  ASSERT_NE(sqlAt, std::string::npos);
  // The marker is 6 characters long, line break included. Comparing all the rest of the message
  // also shows that nothing follows the 200 characters.
  EXPECT_EQ(message.substr(sqlAt + 6), longStatement.substr(0, 200));
  EXPECT_EQ(applied(), (std::vector<std::string>{"001_ok.sql"}));
  // half was created by a good statement earlier in the failing file, so its absence shows that a
  // file is applied as a whole or not at all.
  EXPECT_EQ((*database_->queryRow("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"))->integer(0), 0);
  EXPECT_EQ((*database_->queryRow("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later'"))->integer(0), 0);
}

TEST(SplitStatements, CutsOnlyAtCompleteStatements) {
  // Blanks around a statement are trimmed, the empty one between two semicolons is dropped, and
  // the last one counts without a closing semicolon.
  EXPECT_EQ(splitStatements("  SELECT 1 ;\n\n;SELECT 'a;b'"),
            (std::vector<std::string>{"SELECT 1", "SELECT 'a;b'"}));
  EXPECT_TRUE(splitStatements("  \n-- nothing\n").empty());
}

}  // namespace
}  // namespace store::db
