// The real program upgrading a store: a copy of the database comes before new migrations, and
// a copy that cannot be written stops the start with the database untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/program.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;

// The first column of every row of `sql` in the database file at `path`.
std::vector<std::string> column(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code)) files.push_back(entry.path());
  return files;
}

// A store at its first schema version holding a sale, and a second migration waiting.
class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }

  void prepare() {
    fs::create_directory(sandbox.work() / "migrations");
    writeFile(sandbox.work() / "migrations" / "001_sales.sql",
              "CREATE TABLE sales (id TEXT PRIMARY KEY, total TEXT);\n"
              "INSERT INTO sales VALUES ('sale-1', '12.500');\n");
    Process first(sandbox, {}, environment());
    ASSERT_TRUE(first.serving(port)) << first.err();
    EXPECT_THAT(first.messages(), ::testing::Not(::testing::Contains("Upgrade backup written")));
    first.kill();
    writeFile(sandbox.work() / "migrations" / "002_totals.sql",
              "ALTER TABLE sales ADD COLUMN paid TEXT;\nUPDATE sales SET total = '0';\n");
  }

  Env environment() const { return {{"JWT_SECRET", "s"}, {"SERVER_PORT", std::to_string(port)}}; }
  fs::path database() const { return sandbox.work() / "data" / "zode_local.db"; }

  Sandbox sandbox{/*withMigrations=*/false};
  int port = freePort();
};

TEST_F(Upgrade, TheStoreIsCopiedBeforeTheNewMigration) {
  struct Case {
    std::string name;
    std::string backupDir;  // as written in .env
    fs::path folder;        // where the copy is expected, under the working directory
  };
  const std::vector<Case> cases = {
      {"into the backup folder", "BACKUP_DIR=./data/backups\n", "data/backups"},
      // Daily backups switched off: the copy still comes, beside the database.
      {"backups switched off", "BACKUP_DIR=\n", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases.front()) prepare();
    sandbox.writeDotenv(c.backupDir);
    Process upgraded(sandbox, {}, environment());
    ASSERT_TRUE(upgraded.serving(port)) << upgraded.err();
    auto line = upgraded.waitForLine("Upgrade backup written");
    ASSERT_TRUE(line) << upgraded.err();
    EXPECT_EQ((*line)["before"], "002_totals.sql");
    upgraded.kill();

    // The copy is the store as it was before 002: one migration, the sale's old total.
    std::vector<fs::path> copies;
    for (const fs::path& file : filesIn(sandbox.work() / c.folder)) {
      if (file.filename().string().starts_with("zode_local-before-002_totals-")) copies.push_back(file);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slashes((*line)["file"].get<std::string>()), (fs::path(".") / c.folder / copies[0].filename()).string());
    EXPECT_EQ(column(copies[0], "SELECT version FROM schema_migrations"),
              std::vector<std::string>{"001_sales.sql"});
    EXPECT_EQ(column(copies[0], "SELECT total FROM sales"), std::vector<std::string>{"12.500"});
    EXPECT_EQ(column(database(), "SELECT total FROM sales"), std::vector<std::string>{"0"});

    // Up to date now: the next start copies nothing.
    Process again(sandbox, {}, environment());
    ASSERT_TRUE(again.serving(port)) << again.err();
    EXPECT_THAT(again.messages(), ::testing::Not(::testing::Contains("Upgrade backup written")));
    again.kill();
    fs::remove_all(sandbox.work() / "data");
    fs::remove(sandbox.work() / "migrations" / "002_totals.sql");
  }
}

// A subcommand run before the upgraded server first starts (here: setting a password) is the
// one that migrates, so it takes the copy.
TEST_F(Upgrade, ASubcommandThatMigratesCopiesTheStoreFirst) {
  sandbox.writeDotenv("BACKUP_DIR=\n");
  Process passwd(sandbox, {"passwd", "manager"}, environment(), "a-new-password\n");
  passwd.wait();  // the toy schema has no staff: the password itself is refused
  std::vector<fs::path> copies;
  for (const fs::path& file : filesIn(sandbox.work() / "data")) {
    if (file.filename().string().starts_with("zode_local-before-002_totals-")) copies.push_back(file);
  }
  ASSERT_EQ(copies.size(), 1u) << passwd.err();
  EXPECT_EQ(column(copies[0], "SELECT total FROM sales"), std::vector<std::string>{"12.500"});
  EXPECT_EQ(column(database(), "SELECT total FROM sales"), std::vector<std::string>{"0"});
}

TEST_F(Upgrade, ACopyThatCannotBeWrittenStopsTheStartAndLeavesTheStoreAsItWas) {
  // A file where the folder should be: no user, root included, can create the folder.
  writeFile(sandbox.work() / "not-a-folder", "");
  sandbox.writeDotenv("BACKUP_DIR=./not-a-folder/backups\n");
  Process upgraded(sandbox, {}, environment());
  EXPECT_EQ(upgraded.wait(), 1);
  std::vector<json> lines = upgraded.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["level"], "fatal");
  EXPECT_EQ(lines.back()["msg"], "failed to back up the database before migrating");
  EXPECT_THAT(lines.back()["error"].get<std::string>(), HasSubstr("not-a-folder"));
  EXPECT_THAT(upgraded.messages(), ::testing::Not(::testing::Contains("Applied migration")));

  EXPECT_EQ(column(database(), "SELECT version FROM schema_migrations"),
            std::vector<std::string>{"001_sales.sql"});
  EXPECT_EQ(column(database(), "SELECT total FROM sales"), std::vector<std::string>{"12.500"});
  EXPECT_TRUE(column(database(), "SELECT name FROM pragma_table_info('sales') WHERE name = 'paid'").empty());
}

TEST_F(Upgrade, AFailingMigrationIsNamedAndLeavesNothingOfItselfBehind) {
  writeFile(sandbox.work() / "migrations" / "003_broken.sql",
            "CREATE TABLE refunds (id TEXT);\nINSERT INTO no_such_table VALUES (1);\n");
  Process upgraded(sandbox, {}, environment());
  EXPECT_EQ(upgraded.wait(), 1);
  std::vector<json> lines = upgraded.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["msg"], "failed to run migrations");
  EXPECT_THAT(lines.back()["error"].get<std::string>(), HasSubstr("migration 003_broken.sql failed"));
  EXPECT_TRUE(column(database(), "SELECT name FROM sqlite_master WHERE name = 'refunds'").empty());
  EXPECT_THAT(column(database(), "SELECT version FROM schema_migrations"),
              ::testing::Not(::testing::Contains("003_broken.sql")));
  // The copy taken before 002 is there to go back to.
  EXPECT_THAT(upgraded.messages(), ::testing::Contains("Upgrade backup written"));
}

}  // namespace
}  // namespace store::testing
