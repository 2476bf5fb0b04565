#pragma once
// A store prepared on disk for the real program: settings, schema, catalogue and opening stock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/jwt.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "db/database.h"
#include "db/migrations.h"
#include "support/program.h"

namespace store::testing {

inline const std::string kDiskStore = "sm-disk";
inline const std::string kDiskLocation = "loc-disk";
inline const std::string kDiskSecret = "secret-of-the-store-on-disk";

// The .env of a store on `port` with its database in ./data/store.db, the push and the daily
// backup switched off unless asked for.
inline std::string diskDotenv(int port, const std::string& extra = "") {
  return "JWT_SECRET=" + kDiskSecret + "\nSUPERMARKET_ID=" + kDiskStore +
         "\nLOCATION_ID=" + kDiskLocation + "\nSERVER_PORT=" + std::to_string(port) +
         "\nDB_PATH=./data/store.db\nCENTRAL_URL=\nBACKUP_DIR=\n" + extra;
}

// Creates the schema at `databasePath` and `count` items with `opening` pieces each; their ids.
inline std::vector<std::string> seedDiskStore(const fs::path& databasePath, int count,
                                              std::int64_t opening) {
  static SystemClock clock;
  Logger quiet(clock, [](std::string_view) {});
  auto database = db::Database::Connect(
      databasePath.string() + "?_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)", clock);
  if (!database) throw std::runtime_error(database.error().message);
  db::Database& db = **database;
  if (!db::RunMigrations(db, std::string(STORE_SOURCE_DIR) + "/migrations", quiet)) {
    throw std::runtime_error("migrations failed");
  }
  auto must = [](auto result) {
    if (!result) throw std::runtime_error(result.error().message);
  };
  must(db.exec(
      "INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type) "
      "VALUES (?, ?, 'DK01', 'Main', 'Main', 'main_branch')",
      {kDiskLocation, kDiskStore}));
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    std::string id = NewUUID();
    must(db.exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES (?, ?, ?, ?)",
                 {id, "IC-" + std::to_string(i), "Item " + std::to_string(i), "Item"}));
    must(db.exec(
        "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price) "
        "VALUES (?, ?, ?, 'piece', ?)",
        {NewUUID(), kDiskStore, id, std::to_string(i + 1) + ".25"}));
    must(db.exec(
        "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
        "quantity_reserved) VALUES (?, ?, ?, ?, ?, 0)",
        {NewUUID(), kDiskStore, kDiskLocation, id, opening}));
    items.push_back(id);
  }
  return items;
}

inline std::string diskToken(const std::string& userId, const std::string& role) {
  static SystemClock clock;
  auto token = auth::GenerateToken(userId, kDiskStore, role, kDiskSecret, clock.now());
  if (!token) throw std::runtime_error("token");
  return *token;
}

// Reads a store's database from outside the program, every value as text.
class Books {
 public:
  explicit Books(const fs::path& path) {
    auto opened = db::Database::Connect(path.string(), clock_);
    if (!opened) throw std::runtime_error(opened.error().message);
    db_ = std::move(*opened);
  }
  // Foreign keys are not enforced here, so a test can break them on purpose.
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = db_->exec(sql, params);
    if (!done) throw std::runtime_error(done.error().message);
  }
  json rows(const std::string& sql, const db::Params& params = {}) {
    auto result = db_->query(sql, params);
    if (!result) throw std::runtime_error(result.error().message);
    json out = json::array();
    for (const db::Row& row : *result) {
      json values = json::array();
      for (std::size_t i = 0; i < row.size(); ++i) values.push_back(row.text(i));
      out.push_back(values);
    }
    return out;
  }

 private:
  SystemClock clock_;
  std::unique_ptr<db::Database> db_;
};

}  // namespace store::testing
