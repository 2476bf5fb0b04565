/*
 * Runs the online order endpoints end to end: the list with its filter, pages and total, and
 * status changes by PATCH. Orders are inserted directly into the table, so the sync queue holds
 * only what the endpoints put there. Each update first moves the test clock by one second, which
 * makes the time stamps predictable from the number of updates so far. Accepted changes are
 * followed into the order row and the sync queue, while refused ones must leave both alone. Orders
 * of a second store check that neither call reaches beyond the store of the token.
 */
#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

class OnlineOrders : public PosTest {
 protected:
  // The order number is derived from the id ("o4" gives "ON-o4"). Customer and time columns are
  // left out, and the list test expects them as null.
  void addOrder(const std::string& id, const std::string& status, const std::string& createdAt,
                const std::string& store = kStore) {
    exec(
        "INSERT INTO online_orders (id, supermarket_id, order_number, total_amount, status, "
        "notes, created_at) VALUES (?, ?, ?, '4.500', ?, 'ring twice', ?)",
        {id, store, "ON-" + id, status, createdAt});
  }
  Response update(const std::string& id, const json& body) {
    // Moving the clock before the call puts the first update at 10:00:01, the second at 10:00:02
    // and so on.
    server.clock.advance(1s);
    return server.patch("/api/v1/online-orders/" + id, body, cashier());
  }
  // Returns the ids of one page in reply order, while `total` receives the count the server
  // reports for all matches.
  std::vector<std::string> list(const std::string& query, std::int64_t* total = nullptr) {
    Response r = server.get("/api/v1/online-orders" + query, cashier());
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    const json body = r.body_json();
    for (const json& row : body["data"]) ids.push_back(row["id"]);
    if (total != nullptr) *total = body["total"];
    return ids;
  }
};

TEST_F(OnlineOrders, ListNewestFirstWithStatusFilterAndTotal) {
  using Ids = std::vector<std::string>;
  // Compared as exact text: an empty list must be `[]` and not null.
  EXPECT_EQ(server.get("/api/v1/online-orders", cashier()).body, R"({"data":[],"total":0})");

  addOrder("o1", "pending", "2025-03-01 09:00:00");
  addOrder("o2", "ready", "2025-03-02 09:00:00");
  addOrder("o3", "ready", "2025-03-03 09:00:00");
  addOrder("o4", "pending", "2025-03-04 09:00:00");
  // Newest of all and "ready", so if the store filter failed it would head both lists below and
  // raise their totals.
  addOrder("foreign", "ready", "2025-03-05 09:00:00", "sm-other");

  std::int64_t total = -1;
  EXPECT_EQ(list("", &total), (Ids{"o4", "o3", "o2", "o1"}));
  EXPECT_EQ(total, 4);
  EXPECT_EQ(list("?status=ready", &total), (Ids{"o3", "o2"}));
  EXPECT_EQ(total, 2);
  // With one row per page, page 2 skips o3 and shows o2; the total stays 2 because it ignores
  // paging.
  EXPECT_EQ(list("?status=ready&limit=1&page=2", &total), (Ids{"o2"}));
  EXPECT_EQ(total, 2);
  // The filter is case-sensitive, and an unknown word gives an empty list, not an error.
  EXPECT_EQ(list("?status=READY", &total), Ids{});
  EXPECT_EQ(total, 0);

  json row = server.get("/api/v1/online-orders?status=pending&limit=1", cashier()).body_json();
  // Parsed before comparing, so key order does not matter here. The amount must stay a string with
  // its three decimals.
  EXPECT_EQ(row["data"][0], json::parse(R"({"id": "o4", "supermarket_id": "sm-test",
    "order_number": "ON-o4", "box_number_id": null, "customer_name": null,
    "customer_phone": null, "total_amount": "4.500", "status": "pending", "notes": "ring twice",
    "dispatched_at": null, "completed_at": null, "created_at": "2025-03-04 09:00:00",
    "updated_at": "2025-03-04 10:00:00"})"));
}

TEST_F(OnlineOrders, StatusWordsAndTheirTimeColumns) {
  addOrder("o1", "pending", "2025-03-01 09:00:00");
  // The steps run in order on one order, each starting from what the last one left, so inserting a
  // step shifts every later time. Absent or null notes keep the old text, while an empty string
  // replaces it. Moving to "ready" or "cancelled" leaves both earlier time stamps standing.
  const struct {
    json body;
    std::string status, notes;
    json dispatchedAt, completedAt;
  } steps[] = {
      {{{"status", "preparing"}}, "preparing", "ring twice", nullptr, nullptr},
      {{{"status", "dispatched"}, {"notes", "left at door"}},
       "dispatched",
       "left at door",
       "2025-03-04 10:00:02",
       nullptr},
      {{{"status", "completed"}, {"notes", nullptr}},
       "completed",
       "left at door",
       "2025-03-04 10:00:02",
       "2025-03-04 10:00:03"},
      // Setting "completed" again stamps the time again; going backwards is allowed.
      {{{"status", "completed"}},
       "completed",
       "left at door",
       "2025-03-04 10:00:02",
       "2025-03-04 10:00:04"},
      {{{"status", "ready"}, {"notes", ""}},
       "ready",
       "",
       "2025-03-04 10:00:02",
       "2025-03-04 10:00:04"},
      {{{"status", "cancelled"}}, "cancelled", "", "2025-03-04 10:00:02", "2025-03-04 10:00:04"},
  };
  for (const auto& step : steps) {
    Response r = update("o1", step.body);
    ASSERT_EQ(r.status, 200) << step.body << r.body;
    EXPECT_EQ(r.body, R"({"id":"o1","status":")" + step.status + R"("})");
    EXPECT_EQ(server.rows("SELECT status, notes, dispatched_at, completed_at FROM online_orders"),
              json::array({{{"status", step.status},
                            {"notes", step.notes},
                            {"dispatched_at", step.dispatchedAt},
                            {"completed_at", step.completedAt}}}))
        << step.body;
  }
  json sync = syncRows();
  // One queue row per accepted update, including the repeated "completed".
  ASSERT_EQ(sync.size(), std::size(steps));
  EXPECT_EQ(sync[1]["table_name"], "online_orders");
  EXPECT_EQ(sync[1]["record_id"], "o1");
  EXPECT_EQ(sync[1]["operation"], "UPDATE");
  // Row 1 belongs to the second step. Its payload has only id and status, although that step also
  // changed the notes and the dispatch time.
  EXPECT_EQ(sync[1]["payload"], R"({"id":"o1","status":"dispatched"})");
}

TEST_F(OnlineOrders, RefusedUpdatesChangeNothing) {
  addOrder("o1", "pending", "2025-03-01 09:00:00");
  addOrder("foreign", "pending", "2025-03-01 09:00:00", "sm-other");
  const json invalid = {{"error", "Invalid request body"}, {"code", "INVALID_REQUEST"}};
  const json missing = {{"error", "Online order not found"}, {"code", "NOT_FOUND"}};
  // "pending" is a state an order can have but not one an update may set. Status words are
  // case-sensitive, and notes must be text when given (null passed above). Another store's order
  // gets the same 404 as an id that does not exist.
  const struct {
    std::string id;
    json body;
    int status;
    json reply;
  } cases[] = {
      {"o1", json::object(), 400, invalid},
      {"o1", {{"status", "pending"}}, 400, invalid},
      {"o1", {{"status", "Ready"}}, 400, invalid},
      {"o1", {{"status", "ready"}, {"notes", 5}}, 400, invalid},
      {"nope", {{"status", "ready"}}, 404, missing},
      {"foreign", {{"status", "ready"}}, 404, missing},
  };
  for (const auto& c : cases) {
    Response r = update(c.id, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body_json(), c.reply) << c.body;
  }
  // Read from the table directly, which shows the other store's order too.
  EXPECT_EQ(server.rows("SELECT id, status FROM online_orders ORDER BY id"),
            json::parse(R"([{"id": "foreign", "status": "pending"},
                            {"id": "o1", "status": "pending"}])"));
  EXPECT_EQ(count("sync_queue"), 0);
}

}  // namespace
}  // namespace store::testing
