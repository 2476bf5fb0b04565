// The real program, started in temporary working directories: settings and their precedence,
// the fatal start-up failures, migrations, and `store-server init`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/password.h"
#include "db/database.h"
#include "support/program.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The last log line, which must be the fatal one.
json fatalLine(const Process& process) {
  // The callers wait for the program to exit first, so the log is complete here and the last line
  // can't be overtaken by a later one.
  std::vector<json> lines = process.logLines();
  // back() on an empty vector is undefined. An empty object lets the callers' value("level", "")
  // return "", so a silent program fails the expectation instead of crashing the test.
  if (lines.empty()) return json::object();
  return lines.back();
}

// An absent secret and an empty one are the same failure, whichever source the empty text comes
// from. Each case gets its own Sandbox, so no .env or database carries over to the next.
TEST(Startup, RefusesToStartWithoutJwtSecret) {
  struct Case {
    std::string name;
    std::string dotenv;  // "-": no .env file
    Env env;
  };
  const std::vector<Case> cases = {
      {"nothing given", "-", {}},
      {"empty in .env", "JWT_SECRET=\nSERVER_PORT=1\n", {}},
      {"empty in the environment", "SERVER_PORT=1\n", {{"JWT_SECRET", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (c.dotenv != "-") sandbox.writeDotenv(c.dotenv);
    Process process(sandbox, {}, c.env);
    EXPECT_EQ(process.wait(), 1);
    json fatal = fatalLine(process);
    EXPECT_EQ(fatal.value("level", ""), "fatal");
    EXPECT_THAT(fatal.dump(), HasSubstr("JWT_SECRET"));
    EXPECT_TRUE(fatal.contains("stacktrace"));
    // The start-up line must be missing: the secret is checked before the program announces the
    // server.
    EXPECT_THAT(process.messages(), Not(::testing::Contains("Starting local server")));
  }
}

// Covers the two typed settings from both sources. A whole number rejects "abc" and also "1.5",
// which must not be cut to 1; a switch rejects "maybe" and "yes". In the last case the file is
// valid and the environment alone spoils the start.
TEST(Startup, ValueThatDoesNotFitItsTypeStopsTheStart) {
  struct Case {
    std::string dotenv;
    Env env;
  };
  const std::vector<Case> cases = {
      {"JWT_SECRET=s\nSYNC_INTERVAL_SECONDS=abc\n", {}},
      {"JWT_SECRET=s\nTAP_ENABLED=maybe\n", {}},
      {"JWT_SECRET=s\n", {{"SYNC_INTERVAL_SECONDS", "1.5"}}},
      {"JWT_SECRET=s\nSYNC_INTERVAL_SECONDS=60\n", {{"TAP_ENABLED", "yes"}}},
  };
  for (const Case& c : cases) {
    // A case has at most one environment entry, so the first key is enough to name it; begin() is
    // dereferenced only when the map isn't empty.
    SCOPED_TRACE(c.dotenv + (c.env.empty() ? "" : " + " + c.env.begin()->first));
    Sandbox sandbox;
    sandbox.writeDotenv(c.dotenv);
    Process process(sandbox, {}, c.env);
    EXPECT_EQ(process.wait(), 1);
    json fatal = fatalLine(process);
    EXPECT_EQ(fatal.value("level", ""), "fatal");
    EXPECT_EQ(fatal.value("msg", ""), "failed to load config");
    EXPECT_FALSE(fatal.value("error", "").empty());
    // Nothing was opened: the failure comes before the database.
    EXPECT_FALSE(fs::exists(sandbox.work() / "data"));
  }
}

// Both runs use the same .env text, and the port that answers shows which source won. SERVER_TYPE
// is given only in the file, so "branch" in the first run shows that the sources are merged
// setting by setting: a variable replaces its own key and leaves the rest of the file in force.
TEST(Startup, EnvironmentBeatsDotenvAndEmptyVariablesCountAsUnset) {
  int filePort = freePort(), envPort = freePort();
  const std::string dotenv = "SERVER_PORT=" + std::to_string(filePort) +
                             "\nJWT_SECRET=file-secret\nSUPERMARKET_ID=from-file\n"
                             "SERVER_TYPE=branch\nDB_PATH=./store.db\n";
  {
    SCOPED_TRACE("environment set");
    Sandbox sandbox;
    sandbox.writeDotenv(dotenv);
    Process process(sandbox, {},
                    {{"SERVER_PORT", std::to_string(envPort)}, {"SUPERMARKET_ID", "from-env"}});
    json health;
    ASSERT_TRUE(process.serving(envPort, &health)) << process.err();
    EXPECT_EQ(health["supermarket_id"], "from-env");
    EXPECT_EQ(health["server"], "branch");
    auto started = process.waitForLine("Starting local server");
    ASSERT_TRUE(started);
    // The port is logged as text, hence the comparison with a string and not a number.
    EXPECT_EQ((*started)["port"], std::to_string(envPort));
    EXPECT_EQ((*started)["type"], "branch");
    EXPECT_EQ((*started)["supermarket_id"], "from-env");
    // The relative DB_PATH is resolved against the working directory of the program.
    EXPECT_TRUE(fs::exists(sandbox.work() / "store.db"));
  }
  {
    SCOPED_TRACE("environment set to the empty text");
    Sandbox sandbox;
    sandbox.writeDotenv(dotenv);
    // If an empty variable counted as a value, JWT_SECRET would override file-secret with nothing
    // and the start would be refused. Serving on filePort therefore proves the fallback for the
    // secret and the port, and the health reply proves it for the id.
    Process process(sandbox, {}, {{"SERVER_PORT", ""}, {"SUPERMARKET_ID", ""}, {"JWT_SECRET", ""}});
    json health;
    ASSERT_TRUE(process.serving(filePort, &health)) << process.err();
    EXPECT_EQ(health["supermarket_id"], "from-file");
  }
}

TEST(Startup, WithoutDotenvUsesDefaultsAndCreatesTheDataFolder) {
  int port = freePort();
  Sandbox sandbox;
  Process process(sandbox, {},
                  {{"JWT_SECRET", "env-secret"}, {"SERVER_PORT", std::to_string(port)}});
  json health;
  ASSERT_TRUE(process.serving(port, &health)) << process.err();
  // The whole object is compared, so an extra field in the reply fails the test just as a missing
  // one does.
  EXPECT_EQ(health, json({{"status", "ok"},
                          {"server", "main_branch"},
                          {"supermarket_id", ""},
                          {"version", "0.1.0"}}));
  EXPECT_TRUE(fs::is_regular_file(sandbox.work() / "data" / "zode_local.db"));
  EXPECT_EQ(fs::status(sandbox.work() / "data").permissions() & fs::perms::all,
            fs::perms(0755) & ~fs::perms(::umask(::umask(0))));
  std::vector<std::string> messages = process.messages();
  EXPECT_THAT(messages, ::testing::Contains("Applied migration"));
  EXPECT_THAT(messages, ::testing::Contains("Starting local server"));
}

TEST(Startup, DefaultPortIs8081) {
  // Only the start-up line is read: another program may hold 8081 on a shared machine.
  Sandbox sandbox;
  // No SERVER_PORT is given, so the port in the log can only be the default.
  Process process(sandbox, {}, {{"JWT_SECRET", "env-secret"}});
  auto started = process.waitForLine("Starting local server");
  // Killed before the assertions, since ASSERT_TRUE leaves the test at once. The line has to be
  // waited for first, or the program could die before writing it.
  process.kill();
  ASSERT_TRUE(started) << process.err();
  EXPECT_EQ((*started)["port"], "8081");
  EXPECT_EQ((*started)["type"], "main_branch");
  EXPECT_EQ((*started)["supermarket_id"], "");
}

// Holds a port with a listening socket for the whole life of the program, then checks both the
// order of the log lines and that the error names the port.
TEST(Startup, PortInUseEndsWithServerFailed) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // sin_port is still zero from the initialiser, so the system picks a free port. Binding to every
  // local address makes the clash independent of the address the server chooses.
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  // getsockname reads the size of the buffer from length and writes the real size back; the chosen
  // port then stands in address, in network byte order.
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);

  Sandbox sandbox;
  Process process(sandbox, {}, {{"JWT_SECRET", "s"}, {"SERVER_PORT", std::to_string(port)}});
  EXPECT_EQ(process.wait(), 1);
  ::close(blocker);
  std::vector<std::string> messages = process.messages();
  auto starting = std::find(messages.begin(), messages.end(), "Starting local server");
  auto failed = std::find(messages.begin(), messages.end(), "server failed");
  // Both lines must be found before their positions are compared: with "server failed" missing,
  // its iterator would be end() and the comparison below would still hold.
  ASSERT_NE(starting, messages.end()) << process.err();
  ASSERT_NE(failed, messages.end()) << process.err();
  // "Starting local server" is logged before the port is taken, so that line alone doesn't prove
  // that the server is listening. Tests that need a running server use serving() instead.
  EXPECT_LT(starting, failed);
  json fatal = fatalLine(process);
  EXPECT_EQ(fatal["level"], "fatal");
  EXPECT_EQ(fatal["msg"], "server failed");
  EXPECT_THAT(fatal.value("error", ""), HasSubstr(std::to_string(port)));
}

TEST(Startup, AbsentMigrationsFolderStillStarts) {
  int port = freePort();
  Sandbox sandbox(/*withMigrations=*/false);
  Process process(sandbox, {}, {{"JWT_SECRET", "s"}, {"SERVER_PORT", std::to_string(port)}});
  ASSERT_TRUE(process.serving(port)) << process.err();
  EXPECT_THAT(process.messages(), Not(::testing::Contains("Applied migration")));
}

// Two migrations, the first good and the second failing on its second statement. The log must show
// the first as applied, then end with a fatal line that names the file, the database's reason and
// the statement.
TEST(Startup, FailingMigrationStopsTheStartWithItsStatement) {
  Sandbox sandbox(/*withMigrations=*/false);
  fs::create_directory(sandbox.work() / "migrations");
  writeFile(sandbox.work() / "migrations" / "001_ok.sql", "CREATE TABLE first (id TEXT);\n");
  // The text before the n's has 42 characters and the text after them 2, so the statement is 344
  // long. The message keeps the first 200: the 42 and then 158 n's, with no mark where it was cut.
  std::string statement =
      "INSERT INTO missing_table (note) VALUES ('" + std::string(300, 'n') + "')";
  // The blank line, the indent and the closing semicolon belong to the file but must not show up
  // in the reported SQL.
  writeFile(sandbox.work() / "migrations" / "002_bad.sql",
            "CREATE TABLE second (id TEXT);\n\n  " + statement + ";\n");
  Process process(sandbox, {}, {{"JWT_SECRET", "s"}, {"SERVER_PORT", std::to_string(freePort())}});
  EXPECT_EQ(process.wait(), 1);
  json fatal = fatalLine(process);
  EXPECT_EQ(fatal["level"], "fatal");
  EXPECT_EQ(fatal["msg"], "failed to run migrations");
  EXPECT_EQ(fatal["error"],
            "migration 002_bad.sql failed on statement: no such table: "
            "missing_table\nSQL: " +
                statement.substr(0, 200));
  std::vector<json> lines = process.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "Applied migration");
  EXPECT_EQ(lines[0]["version"], "001_ok.sql");
  EXPECT_THAT(process.messages(), Not(::testing::Contains("Starting local server")));
}

// Splits at the first '=' only, so "A=b=c" gives A the value "b=c". Blank lines, comments and
// lines without '=' are skipped, nothing is trimmed or unquoted, and a repeated key keeps its last
// value. getline breaks only at '\n', so a carriage return left in the text would end up in the
// value.
std::map<std::string, std::string> parseDotenv(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(unixLines(text));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Returns the rest of the line after the first occurrence of label, or "" if there is none. For
// "username: bob\n" the label has 10 characters and the newline is at 13, so 3 are taken. Without
// a closing newline, end is npos and the huge length makes substr run to the end of the text.
std::string printedAfter(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return "";
  auto end = text.find('\n', at);
  return text.substr(at + label.size(), end - at - label.size());
}

// Follows one store through its set-up: the first init writes .env, the database and the manager;
// a second init must change nothing; the server then runs on the result. The ids in .env are
// compared with the rows in the database, since the two have to agree.
TEST(Init, PreparesAStoreOnceWithAManagerWhosePasswordIsShownOnlyOnTheTerminal) {
  Sandbox sandbox;
  Process first(sandbox, {"init"}, {});
  ASSERT_EQ(first.wait(), 0) << first.err();

  fs::path dotenvPath = sandbox.work() / ".env";
  ASSERT_TRUE(fs::exists(dotenvPath));
  if (underWine()) {
    // Windows keeps access rights, not modes: what Wine shows as a mode says nothing of them.
    std::printf("not checked under Wine: the mode of .env\n");
  } else {
    EXPECT_EQ(fs::status(dotenvPath).permissions() & fs::perms::all, fs::perms(0600));
  }
  const std::string dotenvText = readFile(dotenvPath);
  auto settings = parseDotenv(dotenvText);
  EXPECT_GE(settings["JWT_SECRET"].size(), 32u);
  // Has to come before the lookup below: operator[] would insert a missing key as "", and the
  // comparison with "" would then pass.
  ASSERT_TRUE(settings.contains("CENTRAL_URL"));
  EXPECT_EQ(settings["CENTRAL_URL"], "");
  EXPECT_FALSE(settings["LOCATION_ID"].empty());

  std::string username = printedAfter(first.out(), "username: ");
  std::string password = printedAfter(first.out(), "password: ");
  ASSERT_FALSE(username.empty()) << first.out();
  ASSERT_GE(password.size(), 12u) << first.out();
  // Standard error may end up in a kept log, so neither the password nor the secret may appear
  // there.
  EXPECT_THAT(first.err(), Not(HasSubstr(password)));
  EXPECT_THAT(first.err(), Not(HasSubstr(settings["JWT_SECRET"])));

  SystemClock clock;
  // Counts the rows of four tables so that two moments can be compared as one list. A failed query
  // or an absent row gives -1, which no real count can be.
  auto countRows = [&](db::Database& database) {
    std::vector<std::int64_t> counts;
    for (const char* sql :
         {"SELECT COUNT(*) FROM users", "SELECT COUNT(*) FROM locations",
          "SELECT COUNT(*) FROM supermarket_settings", "SELECT COUNT(*) FROM schema_migrations"}) {
      auto row = database.queryRow(sql);
      counts.push_back(row && *row ? (*row)->integer(0) : -1);
    }
    return counts;
  };
  std::vector<std::int64_t> countsAfterFirst;
  {
    auto database =
        db::Database::Connect((sandbox.work() / "data" / "zode_local.db").string(), clock);
    ASSERT_TRUE(database) << database.error().message;
    db::Database& db = **database;
    auto user = db.queryRow(
        "SELECT supermarket_id, role, is_active, password_hash, location_id FROM users "
        "WHERE username = ?",
        {username});
    ASSERT_TRUE(user && *user);
    const db::Row& row = **user;
    EXPECT_EQ(row.text(0), settings["SUPERMARKET_ID"]);
    EXPECT_EQ(row.text(1), "supermarket_manager");
    EXPECT_EQ(row.integer(2), 1);
    // The prefix of a bcrypt hash with cost 10. The next check proves that the password printed on
    // the terminal is the one that was hashed.
    EXPECT_TRUE(row.text(3).starts_with("$2a$10$")) << row.text(3);
    EXPECT_TRUE(CheckPassword(password, row.text(3)));
    EXPECT_EQ(row.text(4), settings["LOCATION_ID"]);

    auto location =
        db.queryRow("SELECT supermarket_id FROM locations WHERE id = ?", {settings["LOCATION_ID"]});
    ASSERT_TRUE(location && *location);
    EXPECT_EQ((*location)->text(0), settings["SUPERMARKET_ID"]);
    auto store = db.queryRow("SELECT COUNT(*) FROM supermarket_settings WHERE supermarket_id = ?",
                             {settings["SUPERMARKET_ID"]});
    ASSERT_TRUE(store && *store);
    EXPECT_EQ((*store)->integer(0), 1);
    // Taken while the first init is the only one that has run; the second must leave exactly these
    // numbers.
    countsAfterFirst = countRows(db);
    EXPECT_EQ(countsAfterFirst[0], 1);
  }

  Process second(sandbox, {"init"}, {});
  ASSERT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(readFile(dotenvPath), dotenvText);
  // Not even the word may appear: no manager is created this time, so there is no password to
  // show.
  EXPECT_THAT(second.out(), Not(HasSubstr("password")));
  {
    auto database =
        db::Database::Connect((sandbox.work() / "data" / "zode_local.db").string(), clock);
    ASSERT_TRUE(database);
    EXPECT_EQ(countRows(**database), countsAfterFirst);
  }

  // The server then starts from the written settings.
  int port = freePort();
  // Only the port is overridden. The secret has to come from the .env that init wrote, or the
  // start would be refused.
  Process server(sandbox, {}, {{"SERVER_PORT", std::to_string(port)}});
  json health;
  ASSERT_TRUE(server.serving(port, &health)) << server.err();
  EXPECT_EQ(health["supermarket_id"], settings["SUPERMARKET_ID"]);
  server.kill();

  // Another store gets its own secret.
  Sandbox other;
  Process elsewhere(other, {"init"}, {});
  ASSERT_EQ(elsewhere.wait(), 0) << elsewhere.err();
  EXPECT_NE(parseDotenv(readFile(other.work() / ".env"))["JWT_SECRET"], settings["JWT_SECRET"]);
}

// A second init with another LOCATION_ID must end with an error that names both ids, instead of
// adding a location or moving the existing one.
TEST(Init, RefusesALocationIdThatIsNotTheStoresMainLocation) {
  Sandbox sandbox;
  Process first(sandbox, {"init"}, {});
  ASSERT_EQ(first.wait(), 0) << first.err();

  // The environment wins over .env: the store's MAIN location now has another id.
  Process moved(sandbox, {"init"}, {{"LOCATION_ID", "loc-elsewhere"}});
  EXPECT_EQ(moved.wait(), 1);
  // The variable lives only in the environment of the second run, so the file still gives the id
  // that the first init chose.
  const std::string mainLocation = parseDotenv(readFile(sandbox.work() / ".env"))["LOCATION_ID"];
  EXPECT_THAT(moved.err(), HasSubstr("init: failed to prepare the store: location code MAIN "
                                     "already belongs to location " +
                                     mainLocation + ", not to LOCATION_ID loc-elsewhere"));
  SystemClock clock;
  auto database = db::Database::Connect((sandbox.work() / "data" / "zode_local.db").string(), clock);
  ASSERT_TRUE(database);
  auto locations = (*database)->queryRow("SELECT COUNT(*) FROM locations");
  ASSERT_TRUE(locations && *locations);
  // The refusal left the table as it was, with the first location alone.
  EXPECT_EQ((*locations)->integer(0), 1);
}

}  // namespace
}  // namespace store::testing
