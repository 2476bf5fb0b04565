// The home page's figures: one read that spends no rate limit, today's sales of this location,
// the open sessions, low stock and pending orders, and a new store's first-day list, each fact
// ticked by the rows that make it true.
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace store::testing {
namespace {

void sql(TestServer& server, const std::string& statement) {
  auto done = server.db().exec(statement);
  ASSERT_TRUE(done) << statement << ": " << done.error().message;
}

TEST(HomeTest, AnEmptyStoreHasNoFiguresAndNothingOfItsFirstDayDone) {
  TestServer server;
  auto reply = server.get("/api/v1/home", server.tokenFor("u-1", "supermarket_manager"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body_json(), json::parse(R"({"date":"2025-03-04","low_stock":0,"pending_orders":0,
            "open_sessions":0,"sales":{"total_sales":"0","transaction_count":0},
            "first_day":{"fiscal_year":false,"items":false,"stock_count":false,"staff":false,
            "whatsapp":false}})"));
}

TEST(HomeTest, FiguresOfTodayAndTheFirstDayTickedByTheirRows) {
  TestServer server;
  const std::string manager = server.createUser("manager.one", "supermarket_manager");
  const std::string token = server.tokenFor(manager, "supermarket_manager");
  sql(server, R"(INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id,
      receipt_number, subtotal, total_amount, payment_method, transaction_date) VALUES
      ('s-1', 'sm-test', 'loc-main', 'c-1', 'R-1', '5.8', '5.8', 'cash', '2025-03-04 08:00:00 +0000 UTC'),
      ('s-2', 'sm-test', 'loc-main', 'c-1', 'R-2', '1.25', '1.25', 'card', '2025-03-04 09:30:00'),
      ('s-3', 'sm-test', 'loc-main', 'c-1', 'R-3', '9', '9', 'cash', '2025-03-03 23:59:59'),
      ('s-4', 'sm-test', 'loc-other', 'c-1', 'R-4', '7', '7', 'cash', '2025-03-04 09:00:00'))");
  sql(server, R"(INSERT INTO pos_sessions (id, supermarket_id, location_id, cashier_id, opened_at,
      opening_cash, status) VALUES
      ('p-1', 'sm-test', 'loc-main', 'c-1', '2025-03-03 08:00:00', '20', 'open'),
      ('p-2', 'sm-test', 'loc-main', 'c-2', '2025-03-04 08:00:00', '20', 'closed'))");
  sql(server, R"(INSERT INTO online_orders (id, supermarket_id, order_number, status, total_amount)
      VALUES ('o-1', 'sm-test', 'W-1', 'pending', '3'), ('o-2', 'sm-test', 'W-2', 'ready', '4'))");
  // Each step of the first day, through the API where it has a route.
  ASSERT_EQ(server.post("/api/v1/fiscal-years", json{{"year", 2025}}, token).status, 201);
  auto item = server.post("/api/v1/items", json{{"internal_code", "TEA-1"}, {"name_en", "Tea"},
                                                {"name_ar", "شاي"}, {"selling_price", "1.5"}}, token);
  ASSERT_EQ(item.status, 201) << item.body;
  // The new item's stock row at this location, below the default threshold of 10.
  sql(server, "UPDATE inventory SET quantity_on_hand = 3 WHERE item_id = '" +
                  item.body_json()["id"].get<std::string>() + "'");
  server.createUser("cashier.one", "cashier");
  sql(server, "INSERT INTO stock_counts (id, supermarket_id, title, count_type, status) "
              "VALUES ('sc-1', 'sm-test', 'Opening count', 'annual', 'approved')");
  sql(server, "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token) "
              "VALUES ('wa-1', 'sm-test', '1234', 'token')");

  auto reply = server.get("/api/v1/home", token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body_json(), json::parse(R"({"date":"2025-03-04","low_stock":1,"pending_orders":1,
            "open_sessions":1,"sales":{"total_sales":"7.05","transaction_count":2},
            "first_day":{"fiscal_year":true,"items":true,"stock_count":true,"staff":true,
            "whatsapp":true}})"));

  // Other roles see the counts any staff member may list, not the sales nor the set-up.
  auto cashier = server.get("/api/v1/home", server.tokenFor("c-1", "cashier"));
  ASSERT_EQ(cashier.status, 200) << cashier.body;
  EXPECT_EQ(cashier.body_json(), json::parse(R"({"date":"2025-03-04","low_stock":1,
            "pending_orders":1,"open_sessions":null,"sales":null,"first_day":null})"));
}

TEST(HomeTest, ReloadingNeverSpendsTheReportsAllowance) {
  TestServer server;
  const std::string token = server.tokenFor("u-1", "supermarket_manager");
  for (int reload = 0; reload < 30; ++reload) {
    ASSERT_EQ(server.get("/api/v1/home", token).status, 200) << "reload " << reload;
  }
  for (int report = 0; report < 5; ++report) {
    EXPECT_EQ(server.get("/api/v1/reports/sales?date_from=2025-03-04&date_to=2025-03-04", token).status, 200)
        << "report " << report;
  }
  EXPECT_EQ(server.get("/api/v1/home", "").status, 401);
}

}  // namespace
}  // namespace store::testing
