// Reads on their own connections beside the till's writes, end to end.
#include <set>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using ReadPathTest = PosTest;

// An open read must neither block a sale nor see it, and once a sale is answered the next reply
// must include it. Holding the read in its own block ends it before the final stock is checked.
TEST_F(ReadPathTest, ASaleCommitsWhileAReadIsHeldOpenAndTheNextReplySeesIt) {
  std::string milk = addItem({.nameEn = "Milk", .onHand = 100});
  const char* const stockOfMilk =
      "SELECT quantity_on_hand FROM inventory WHERE supermarket_id = ? AND item_id = ?";
  {
    auto held = server.db().read();
    ASSERT_TRUE(held.ok()) << held.error().message;
    EXPECT_EQ((*held->queryRow(stockOfMilk, {kStore, milk}))->integer(0), 100);

    Response sale = sell({{milk, 3}}, cashier());
    ASSERT_EQ(sale.status, 201) << sale.body;

    // The held read still sees the state it started from.
    EXPECT_EQ((*held->queryRow(stockOfMilk, {kStore, milk}))->integer(0), 100);
    // The held read sees one state across tables: the sale itself is as invisible to it as its
    // effect on stock.
    EXPECT_EQ((*held->queryRow("SELECT COUNT(*) FROM sales_transactions"))->integer(0), 0);
  }
  EXPECT_EQ(onHand(milk), 97);

  // A read that follows a committed write sees it, on every kind of reply.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(sell({{milk, 1}}, cashier()).status, 201);
    // 97 remain after the first sale, and each round sells one before reading, so round 0 expects
    // 96 and round 4 expects 92.
    std::int64_t expected = 96 - round;
    json stockList = server.get("/api/v1/inventory", cashier()).body_json();
    EXPECT_EQ(stockList["data"][0]["quantity_on_hand"], expected);
    json itemList = server.get("/api/v1/items", cashier()).body_json();
    EXPECT_EQ(itemList["data"][0]["quantity_on_hand"], expected);
  }
}

// All seven rows share their name or creation time, so these keys alone can't fix an order between
// pages. The listings need a unique tie-breaker, or a row could appear on two pages and another on
// none.
TEST_F(ReadPathTest, PagesOfEqualKeysNeitherRepeatNorSkipARow) {
  for (int n = 0; n < 7; ++n) {
    addItem({.nameEn = "Same name"});
    exec("INSERT INTO online_orders (id, supermarket_id, order_number, created_at) "
         "VALUES (?, ?, ?, '2025-03-01 10:00:00')",
         {NewUUID(), kStore, "ON-" + std::to_string(n)});
  }
  struct Listing {
    std::string path;
    std::string key;
  };
  for (const Listing& listing : {Listing{"/api/v1/inventory", "item_id"},
                                 Listing{"/api/v1/items", "id"},
                                 Listing{"/api/v1/online-orders", "id"}}) {
    std::set<std::string> seen;
    int rows = 0;
    // Seven rows in pages of two take four pages: 2 + 2 + 2 + 1.
    for (int page = 1; page <= 4; ++page) {
      Response listed =
          server.get(listing.path + "?limit=2&page=" + std::to_string(page), cashier());
      ASSERT_EQ(listed.status, 200) << listed.body;
      const json body = listed.body_json();
      EXPECT_EQ(body["total"], 7) << listing.path;
      for (const json& row : body["data"]) {
        seen.insert(row[listing.key].get<std::string>());
        ++rows;
      }
    }
    // Both counts are needed: one row repeated and one skipped would still give 7 rows, but only 6
    // different ids.
    EXPECT_EQ(rows, 7) << listing.path;
    EXPECT_EQ(seen.size(), 7u) << listing.path;
  }
}

}  // namespace
}  // namespace store::testing
