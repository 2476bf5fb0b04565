/*
 * Voids recorded sales and checks that the stock comes back, the sale is marked and one change is
 * queued for sync. Each test first makes a sale with the fixture, sometimes alters the rows
 * directly, and then posts the void with a token of the role being tested. A void that is refused
 * or fails halfway must leave the sale, the stock and the queue as they were.
 */
#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

class Void : public PosTest {
 protected:
  // The sale is named in the path and the body carries the reason, so a test can combine any id,
  // body and role.
  Response voidSale(const std::string& id, const json& body, const std::string& token) {
    return pos("/api/v1/pos/transaction/" + id + "/void", body, token);
  }
};

TEST_F(Void, RestoresStockAndMarksTheSale) {
  const std::string milk = addItem({.onHand = 10});
  const std::string rice = addItem({.onHand = 10});
  const std::string id = saleOf({{milk, 3}, {rice, 4}});
  // The count of sold units may be lower than the sale (stock rows are also written elsewhere).
  exec("UPDATE inventory SET quantity_sold = 2 WHERE item_id = ?", {rice});
  // Making the sale already queued a row, so the void is measured from this count on.
  const std::int64_t queued = count("sync_queue");

  Response r = voidSale(id, {{"void_reason", "customer changed mind"}, {"void_reason_note", "n"}},
                        supervisor());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","status":"voided"})");

  EXPECT_EQ(stock(milk)["quantity_on_hand"], 10);
  EXPECT_EQ(stock(milk)["quantity_sold"], 0);
  EXPECT_EQ(stock(rice)["quantity_on_hand"], 10);
  // Taking 4 from a sold count of 2 stops at zero and does not go negative, while the quantity on
  // hand still gets all 4 back.
  EXPECT_EQ(stock(rice)["quantity_sold"], 0);
  // The receipt number stays on the voided sale, and the voider's id comes from the token, as the
  // body does not name one.
  EXPECT_EQ(server.rows("SELECT status, voided_by, voided_reason, voided_reason_note, voided_at, "
                        "receipt_number FROM sales_transactions"),
            json::parse(R"([{"status": "voided", "voided_by": "supervisor-1",
              "voided_reason": "customer changed mind", "voided_reason_note": "n",
              "voided_at": "2025-03-04 10:00:02", "receipt_number": "MB01-20250304-0001"}])"));
  json sync = syncRows();
  ASSERT_EQ(sync.size(), static_cast<std::size_t>(queued + 1));
  EXPECT_EQ(sync.back()["table_name"], "sales_transactions");
  EXPECT_EQ(sync.back()["operation"], "UPDATE");
  // Compared as text, which fixes the sorted key order. The reason is sent on, but the note stays
  // in the sale's row.
  EXPECT_EQ(sync.back()["payload"],
            R"({"id":")" + id +
                R"(","status":"voided","void_reason":"customer changed mind",)"
                R"("voided_by":"supervisor-1"})");

  // The counter is not given back.
  EXPECT_EQ(sell({{milk, 1}}, cashier()).body_json()["receipt_number"], "MB01-20250304-0002");
}

// The sale is moved to another location and one of its stock rows is deleted before the void. Milk
// must still return to this server's stock, and the missing row must not stop the void.
TEST_F(Void, RestoresAtThisServersLocationAndSkipsMissingStockRows) {
  const std::string milk = addItem({.onHand = 10});
  const std::string gone = addItem({.onHand = 10});
  const std::string id = saleOf({{milk, 2}, {gone, 1}});
  exec("UPDATE sales_transactions SET location_id = 'loc-elsewhere'");
  exec("DELETE FROM inventory WHERE item_id = ?", {gone});
  Response r = voidSale(id, {{"void_reason", "x"}}, server.tokenFor("m", "supermarket_manager"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(onHand(milk), 10);
  // The deleted row is skipped, not created again with the returned unit.
  EXPECT_EQ(count("inventory"), 1);
  EXPECT_TRUE(db::isNull(server.scalar("SELECT voided_reason_note FROM sales_transactions")));
}

TEST_F(Void, RefusalsLeaveTheSaleAsItWas) {
  const std::string item = addItem({.onHand = 10});
  // Three sold from ten leave 7. The second sale is voided before the cases run and gives its unit
  // back, so 7 is also the figure expected at the end.
  const std::string id = saleOf({{item, 3}});
  const std::string voidedAlready = saleOf({{item, 1}});
  ASSERT_EQ(voidSale(voidedAlready, {{"void_reason", "x"}}, supervisor()).status, 200);
  // A sale of another store, written directly. It must answer 404 just like an id that does not
  // exist, so the reply does not reveal that it is there.
  exec(
      "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
      "receipt_number, subtotal, total_amount, payment_method) "
      "VALUES ('foreign', 'sm-other', 'loc-main', 'c', 'R', '1', '1', 'cash')");
  const std::int64_t queued = count("sync_queue");

  // A note that is not text is answered with the same message as a missing reason. The last two
  // cases send a valid request under roles that may not void.
  const struct {
    std::string id;
    json body;
    std::string token;
    int status;
    json reply;
  } cases[] = {
      {id,
       json::object(),
       supervisor(),
       400,
       {{"error", "void_reason required"}, {"code", "INVALID_REQUEST"}}},
      {id,
       {{"void_reason", ""}},
       supervisor(),
       400,
       {{"error", "void_reason required"}, {"code", "INVALID_REQUEST"}}},
      {id,
       {{"void_reason", "x"}, {"void_reason_note", 3}},
       supervisor(),
       400,
       {{"error", "void_reason required"}, {"code", "INVALID_REQUEST"}}},
      {"no-such-sale",
       {{"void_reason", "x"}},
       supervisor(),
       404,
       {{"error", "Transaction not found"}, {"code", "NOT_FOUND"}}},
      {"foreign",
       {{"void_reason", "x"}},
       supervisor(),
       404,
       {{"error", "Transaction not found"}, {"code", "NOT_FOUND"}}},
      {voidedAlready,
       {{"void_reason", "x"}},
       supervisor(),
       409,
       {{"error", "Transaction already voided"}, {"code", "ALREADY_VOIDED"}}},
      {id,
       {{"void_reason", "x"}},
       cashier(),
       403,
       {{"error", "Insufficient permissions"}, {"code", "AUTH_FORBIDDEN"}}},
      {id,
       {{"void_reason", "x"}},
       server.tokenFor("p", "purchases_staff"),
       403,
       {{"error", "Insufficient permissions"}, {"code", "AUTH_FORBIDDEN"}}},
  };
  for (const auto& c : cases) {
    Response r = voidSale(c.id, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.id << " " << c.body;
    EXPECT_EQ(r.body_json(), c.reply) << c.id << " " << c.body;
  }
  EXPECT_EQ(text("SELECT status FROM sales_transactions WHERE id = ?", {id}), "completed");
  EXPECT_EQ(onHand(item), 7);
  // The count was taken after the setup, so any refused case that queued a change would show here.
  EXPECT_EQ(count("sync_queue"), queued);
}

TEST_F(Void, LineThatCannotBeRestoredUndoesTheWholeVoid) {
  const std::string first = addItem({.onHand = 10});
  const std::string broken = addItem({.onHand = 10});
  const std::string id = saleOf({{first, 2}, {broken, 3}});
  // The trigger makes SQLite refuse updates to this one stock row. It is created after the sale,
  // because selling updates the same row and would fail as well.
  exec("CREATE TRIGGER refuse_restore BEFORE UPDATE ON inventory WHEN NEW.item_id = '" + broken +
       "' BEGIN SELECT RAISE(ABORT, 'stock row locked'); END");
  const std::int64_t queued = count("sync_queue");

  Response r = voidSale(id, {{"void_reason", "x"}}, supervisor());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body_json(), json({{"error", "Failed to void transaction"}, {"code", "DB_ERROR"}}));
  EXPECT_EQ(text("SELECT status FROM sales_transactions"), "completed");
  // Both rows keep their quantities after the sale, 10 - 2 = 8 and 10 - 3 = 7, so no line stays
  // restored when another one fails.
  EXPECT_EQ(onHand(first), 8);
  EXPECT_EQ(onHand(broken), 7);
  EXPECT_EQ(count("sync_queue"), queued);

  bool logged = false;
  for (const json& line : server.logLines()) {
    if (line.value("msg", "") == "failed to reverse inventory on void") {
      // The reply names no item, so the log has to tell which line failed and carry the database's
      // own message.
      logged = line["level"] == "error" && line["item_id"] == broken &&
               line.value("error", "").find("stock row locked") != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace store::testing
