/*
 * Turns an empty working directory into a store that can serve. runInit writes the settings file
 * if it is absent, loads it back, upgrades the database and lets seedStore add the rows that are
 * lacking. What already exists is kept, so a second run changes neither the secret, the ids nor an
 * existing active manager. A newly generated password travels from seedStore to the terminal as
 * the return value, while the database receives only its hash.
 */
#include "app/init.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/ids.h"
#include "core/password.h"
#include "core/settings.h"
#include "db/database.h"
#include "db/migrations.h"
#include "platform/platform.h"
#include "services/upgrade_backup.h"

namespace store {
namespace {

constexpr const char* kDotenv = ".env";

// Call this only when there is no .env: the file is truncated, and fresh ids would point the
// server at a different store from the one in the database.
Status writeDotenv() {
  std::string contents =
      "# Settings of this store server (written by `store-server init`).\n"
      "SERVER_PORT=8081\n"
      "DB_PATH=./data/zode_local.db\n"
      "JWT_SECRET=" + randomHex(32) + "\n"
      "SERVER_TYPE=main_branch\n"
      "SUPERMARKET_ID=" + NewUUID() + "\n"
      "LOCATION_ID=" + NewUUID() + "\n"
      "# Empty: changes stay queued locally until a central server is configured.\n"
      "CENTRAL_URL=\n";
  std::ofstream file(kDotenv, std::ios::trunc);
  if (!file) return Error{"cannot write .env"};
  // Done between opening and writing, so the secret does not enter the file before its access is
  // narrowed.
  platform::restrictToOwner(kDotenv);  // it holds the token secret
  file << contents;
  // Closing flushes the buffered text, so the test that follows also sees a write that failed
  // late, such as on a full disk.
  file.close();
  if (!file) return Error{"cannot write .env"};
  return Status::success();
}

// Makes sure the rows a store needs before its first request exist. Returns the generated
// manager password when an account had to be created.
Result<std::optional<std::pair<std::string, std::string>>> seedStore(db::Database& database,
                                                                     const Config& config) {
  // The location, the settings row and the manager share one transaction, committed only after the
  // last insert, so a failure midway does not commit half a store.
  auto tx = database.begin();
  if (!tx) return tx.error();
  if (!config.LocationID.empty()) {
    // Another location already coded MAIN means LOCATION_ID names the wrong row: receipts would
    // fail for want of this server's location, so say so instead of skipping it.
    auto taken = tx->queryRow(
        "SELECT id FROM locations WHERE supermarket_id = ? AND location_code = 'MAIN' AND id <> ?",
        {config.SupermarketID, config.LocationID});
    // An error means the query itself failed; an empty result means the code is free. The
    // location's own row is excluded by its id, so a repeated run passes.
    if (!taken) return taken.error();
    if (*taken) {
      return Error{"location code MAIN already belongs to location " + (*taken)->text(0) +
                   ", not to LOCATION_ID " + config.LocationID};
    }
    // A location with this id keeps its present names and type. The conflict clause covers the id
    // alone, so a clash on another constraint still comes back as an error.
    auto location = tx->exec(
        "INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, "
        "location_type, can_sell) VALUES (?, ?, 'MAIN', 'Main branch', 'الفرع الرئيسي', "
        "'main_branch', 1) ON CONFLICT(id) DO NOTHING",
        {config.LocationID, config.SupermarketID});
    if (!location) return location.error();
  }
  // Names only the key, leaving the other columns to the table's defaults. A settings row already
  // there is left as it is.
  auto settings = tx->exec(
      "INSERT INTO supermarket_settings (supermarket_id) VALUES (?) ON CONFLICT DO NOTHING",
      {config.SupermarketID});
  if (!settings) return settings.error();

  // Counts active managers only: a store whose one manager has been deactivated gets a new
  // account.
  auto managers = tx->queryRow(
      "SELECT COUNT(*) FROM users WHERE supermarket_id = ? AND role = 'supermarket_manager' AND "
      "is_active = 1",
      {config.SupermarketID});
  if (!managers) return managers.error();
  std::optional<std::pair<std::string, std::string>> created;
  if ((*managers)->integer(0) == 0) {
    std::string username = "manager";
    // Looks for the first free name: with "manager" and "manager2" taken, the third pass finds
    // "manager3". The count includes inactive users, since their names are still in use.
    for (int suffix = 2;; ++suffix) {
      auto taken = tx->queryRow("SELECT COUNT(*) FROM users WHERE supermarket_id = ? AND username = ?",
                                {config.SupermarketID, username});
      if (!taken) return taken.error();
      if ((*taken)->integer(0) == 0) break;
      username = "manager" + std::to_string(suffix);
    }
    // The plain text lives on only in the returned pair; the row stores the hash.
    std::string password = randomHex(10);
    auto hash = HashPassword(password);
    if (!hash) return hash.error();
    auto inserted = tx->exec(
        "INSERT INTO users (id, supermarket_id, username, password_hash, full_name_en, role, "
        "language_preference, location_id, is_active) VALUES (?, ?, ?, ?, 'Store manager', "
        "'supermarket_manager', 'ar', ?, 1)",
        {NewUUID(), config.SupermarketID, username, *hash, config.LocationID});
    if (!inserted) return inserted.error();
    created = std::make_pair(username, password);
  }
  // The pair is returned only after the commit succeeds, so the password shown belongs to an
  // account that was really stored.
  if (auto committed = tx->commit(); !committed) return committed.error();
  return created;
}

}  // namespace

// Returns 1 at the first step that fails, with the reason on standard error. The steps depend on
// each other in this order: settings give the database path, and the upgrade gives the tables that
// seedStore fills.
int runInit(const Clock& clock, Logger& logger) {
  if (!std::filesystem::exists(kDotenv)) {
    if (auto written = writeDotenv(); !written) {
      std::fprintf(stderr, "init: %s\n", written.error().message.c_str());
      return 1;
    }
    std::printf("Wrote .env with a new random JWT_SECRET and new store and location ids.\n");
  }
  // Loaded the same way as serve does, file and process environment together, so the rows are
  // seeded for the ids the server will run with.
  auto config = loadConfig(kDotenv, processEnvironment);
  if (!config) {
    std::fprintf(stderr, "init: failed to load config: %s\n", config.error().message.c_str());
    return 1;
  }
  // Loading succeeds without a secret, so it is tested separately. An existing .env can lack one,
  // and serve refuses to start in that case.
  if (config->JWTSecret.empty()) {
    std::fprintf(stderr, "init: JWT_SECRET is not set in .env or the environment\n");
    return 1;
  }
  auto database = db::Database::Connect(config->DSN(), clock);
  if (!database) {
    std::fprintf(stderr, "init: %s\n", database.error().message.c_str());
    return 1;
  }
  if (auto failed = services::upgradeDatabase(**database, config->DBPath, config->BackupDir,
                                              "migrations", logger, clock)) {
    std::fprintf(stderr, "init: %s: %s\n", failed->what.c_str(), failed->why.c_str());
    return 1;
  }
  auto seeded = seedStore(**database, *config);
  if (!seeded) {
    std::fprintf(stderr, "init: failed to prepare the store: %s\n", seeded.error().message.c_str());
    return 1;
  }
  // Holds a value only when this run created the account; an existing manager's password cannot be
  // shown, as only its hash is stored.
  if (*seeded) {
    // Shown once, on the terminal only: the log never sees it.
    std::printf(
        "\nCreated the store manager account. Sign in at http://localhost:%s/dashboard/ with\n"
        "  username: %s\n  password: %s\nThis password is shown only now.\n\n",
        config->ServerPort.c_str(), (*seeded)->first.c_str(), (*seeded)->second.c_str());
  } else {
    std::printf("The store is ready; its manager account already exists.\n");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace store
