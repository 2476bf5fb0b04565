#pragma once
// A store with a location, a few catalogue items and stock, written straight into the database,
// for the end-to-end tests of the till.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/ids.h"
#include "support/test_server.h"

namespace store::testing {

inline const std::string kStore = "sm-test";
inline const std::string kLocation = "loc-main";
inline const std::string kLocationCode = "MB01";

struct NewItem {
  std::string nameEn = "Milk";
  std::string nameAr = "حليب";
  std::string price = "1.250";
  std::string sku = "";                      // no SKU row when empty
  std::optional<std::int64_t> onHand = 100;  // no stock row when absent
  std::int64_t reserved = 0;
  bool storeItem = true;  // the store's price row
  std::string unitType = "piece";
  std::string skuType = "unit";
  std::string store = kStore;
  std::string location = kLocation;
};

class PosTest : public ::testing::Test {
 protected:
  PosTest() : PosTest(testConfig()) {}
  explicit PosTest(Config config) : server(std::move(config)) { addLocation(kLocation, kLocationCode); }

  TestServer server;

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = server.db().exec(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  std::int64_t integer(const std::string& sql, const db::Params& params = {}) {
    db::Value value = server.scalar(sql, params);
    if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
    ADD_FAILURE() << sql << " did not give an integer";
    return -1;
  }

  std::string text(const std::string& sql, const db::Params& params = {}) {
    db::Value value = server.scalar(sql, params);
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    ADD_FAILURE() << sql << " did not give a text";
    return {};
  }

  void addLocation(const std::string& id, const std::string& code,
                   const std::string& store = kStore) {
    exec(
        "INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, "
        "location_type) VALUES (?, ?, ?, 'Main', 'الرئيسي', 'main_branch')",
        {id, store, code});
  }

  std::string addItem(const NewItem& item = {}) {
    std::string id = NewUUID();
    exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES (?, ?, ?, ?)",
         {id, "IC-" + id.substr(0, 8), item.nameEn, item.nameAr});
    if (item.storeItem) {
      exec(
          "INSERT INTO supermarket_items (id, supermarket_id, item_id, unit_type, selling_price) "
          "VALUES (?, ?, ?, ?, ?)",
          {NewUUID(), item.store, id, item.unitType, item.price});
    }
    if (!item.sku.empty()) addSku(id, item.sku, item.skuType, item.store);
    if (item.onHand) {
      exec(
          "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
          "quantity_reserved) VALUES (?, ?, ?, ?, ?, ?)",
          {NewUUID(), item.store, item.location, id, *item.onHand, item.reserved});
    }
    return id;
  }

  std::string addSku(const std::string& itemID, const std::string& sku,
                     const std::string& type = "unit", const std::string& store = kStore) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, sku_type) "
        "VALUES (?, ?, ?, ?, 1, ?)",
        {id, store, itemID, sku, type});
    return id;
  }

  // The item's stock row at this server's location.
  json stock(const std::string& itemID) {
    json rows = server.rows(
        "SELECT quantity_on_hand, quantity_reserved, quantity_sold, quantity_returned, "
        "quantity_defective FROM inventory WHERE supermarket_id = ? AND location_id = ? AND "
        "item_id = ?",
        {kStore, kLocation, itemID});
    return rows.empty() ? json() : rows[0];
  }

  std::int64_t onHand(const std::string& itemID) {
    return stock(itemID).value("quantity_on_hand", std::int64_t{-999});
  }

  json syncRows() {
    return server.rows(
        "SELECT table_name, record_id, operation, payload, supermarket_id, source_location_id, "
        "source_server_type, attempts, synced_at FROM sync_queue ORDER BY id");
  }

  std::int64_t count(const std::string& table) {
    // Table names come from the tests themselves.
    return integer("SELECT COUNT(*) FROM " + table);
  }

  // A point-of-sale call one second after the previous one, so that long tests stay inside the
  // till's rate limit (a burst of 20, then one per second on the test clock).
  Response pos(const std::string& path, const json& body, const std::string& token) {
    server.clock.advance(std::chrono::seconds(1));
    return server.post(path, body, token);
  }

  std::string cashier(const std::string& id = "cashier-1") {
    return server.tokenFor(id, "cashier");
  }
  std::string supervisor(const std::string& id = "supervisor-1") {
    return server.tokenFor(id, "supervisor");
  }

  // A sale of the given lines (item id and quantity); returns the reply.
  Response sell(const std::vector<std::pair<std::string, std::int64_t>>& lines,
                const std::string& token, const std::string& payment = "cash",
                const std::string& session = "no-session") {
    json body{{"payment_method", payment}, {"session_id", session}, {"lines", json::array()}};
    for (const auto& [item, quantity] : lines) {
      body["lines"].push_back({{"item_id", item}, {"quantity", quantity}});
    }
    return pos("/api/v1/pos/transaction", body, token);
  }

  // A cashier's completed sale; its id.
  std::string saleOf(const std::vector<std::pair<std::string, std::int64_t>>& lines) {
    Response r = sell(lines, cashier());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.body_json().value("id", "");
  }
};

// The keys of a JSON object in the order the reply wrote them.
inline std::vector<std::string> keysInOrder(const std::string& objectText) {
  std::vector<std::string> keys;
  ordered_json parsed = ordered_json::parse(objectText);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  return keys;
}

inline std::vector<std::string> keysInOrder(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace store::testing
