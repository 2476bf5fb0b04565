/*
 * Sets up one store behind a test server and gives derived tests three ways into it: the HTTP API
 * with a role's token, direct SQL for rows and stock, and injected failures. The tokens and every
 * helper go through the one server object, so what a test writes by SQL is what the handlers then
 * read. Failure triggers are numbered by a counter the fixture keeps, which lets a test add
 * several and drop them together. Results are read back from tables, the sync queue and the
 * captured log lines.
 */
#pragma once
// A test store with a manager, purchases staff and a cashier, and shortcuts to put items and
// stock into it.
#include <gtest/gtest.h>

#include <string>

#include "core/ids.h"
#include "support/test_server.h"

namespace store::testing {

class CatalogueTest : public ::testing::Test {
 protected:
  // Has to stay above the token fields: members are initialised in declaration order, and each
  // token is made by calling this object.
  TestServer server;
  std::string managerId = "user-manager";
  std::string manager = server.tokenFor(managerId, "supermarket_manager");
  std::string purchases = server.tokenFor("user-purchases", "purchases_staff");
  std::string cashier = server.tokenFor("user-cashier", "cashier");
  std::string supervisor = server.tokenFor("user-supervisor", "supervisor");

  // An item of this store through the API; returns its id.
  std::string createItem(const std::string& code, const std::string& nameEn,
                         json extra = json::object()) {
    json body = {{"internal_code", code},
                 {"name_en", nameEn},
                 {"name_ar", "ar " + nameEn},
                 {"selling_price", "1.000"}};
    // Fields in extra replace the defaults of the same name, so {"selling_price": "2.000"}
    // overrides "1.000" and the rest stays.
    body.update(extra);
    Response created = server.post("/api/v1/items", body, manager);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a refusal the caller goes on, with an empty id if the reply object has none.
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }

  // An item row with the store's settings, written directly (no stock row).
  std::string insertItem(const std::string& code, const std::string& nameEn,
                         std::optional<std::int64_t> threshold = 10) {
    std::string id = NewUUID();
    exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES (?, ?, ?, ?)",
         {id, code, nameEn, "ar " + nameEn});
    exec(
        "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price, "
        "low_stock_threshold) VALUES (?, ?, ?, 'piece', '2.500', ?)",
        {NewUUID(), server.config().SupermarketID, id, threshold});
    // This is the id of the items row, the one stock is keyed by. The supermarket_items row gets a
    // separate id that is not returned.
    return id;
  }

  // Sets the quantity and does not add to it: 5 followed by 3 leaves 3. On a conflict the existing
  // row keeps its id and the new UUID is dropped.
  void setStock(const std::string& location, const std::string& itemId, std::int64_t quantity) {
    exec(
        "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT (supermarket_id, location_id, item_id) "
        "DO UPDATE SET quantity_on_hand = excluded.quantity_on_hand",
        {NewUUID(), server.config().SupermarketID, location, itemId, quantity});
  }

  db::Value stock(const std::string& location, const std::string& itemId) {
    return server.scalar(
        "SELECT quantity_on_hand FROM inventory WHERE supermarket_id = ? AND location_id = ? "
        "AND item_id = ?",
        {server.config().SupermarketID, location, itemId});
  }

  // The table name is joined into the SQL because a parameter cannot stand for an identifier. Rows
  // of every store are counted.
  std::int64_t countRows(const std::string& table) {
    return std::get<std::int64_t>(server.scalar("SELECT COUNT(*) FROM " + table));
  }

  // The queued changes: table_name, record_id, operation and payload.
  json syncRows() {
    // Ordered by id, since tests pick rows by position and take back() as the newest change.
    return server.rows(
        "SELECT table_name, record_id, operation, payload FROM sync_queue ORDER BY id");
  }

  // Makes every statement of `event` on `table` (optionally only when `when` holds) fail.
  void failOn(const std::string& event, const std::string& table, const std::string& when = "1") {
    // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open, so
    // undoing earlier statements is left to the handler under test. The condition may refer to NEW
    // or OLD where the event provides them.
    exec("CREATE TRIGGER fail_" + std::to_string(++triggers_) + " BEFORE " + event + " ON " +
         table + " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }

  void clearFailures() {
    // The counter is not reset, so a trigger added later gets an unused number. IF EXISTS lets a
    // second call pass over those already dropped.
    for (int i = 1; i <= triggers_; ++i) exec("DROP TRIGGER IF EXISTS fail_" + std::to_string(i));
  }

  // Needs the exact message at level "error"; the same text at another level does not count.
  bool logged(const std::string& msg) {
    for (const json& line : server.logLines()) {
      if (line.value("msg", "") == msg && line.value("level", "") == "error") return true;
    }
    return false;
  }

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = server.db().exec(sql, params);
    // A failed ASSERT leaves only this function, so the calling test is marked failed but runs on.
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

 private:
  int triggers_ = 0;
};

}  // namespace store::testing
