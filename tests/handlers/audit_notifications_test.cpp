// The audit log view and the staff member's notifications, marked read when fetched.
#include "handlers/reports_fixture.h"

namespace store::testing {
namespace {

// Rows are written straight into the tables with chosen ids and times, so a test can state the
// exact order and content a reply must have.
class AuditNotifications : public ReportsTest {
 protected:
  // The values are bound in the order of the column list, not of the parameters: the store comes
  // second in the SQL but last in the signature. The record id and details are the same for all
  // rows.
  void addAudit(const std::string& id, const std::string& user, const std::string& action,
                const std::string& table, const std::string& at, const std::string& store = kStore) {
    exec(
        "INSERT INTO audit_log (id, supermarket_id, user_id, action, table_name, record_id, "
        "details, created_at) VALUES (?, ?, ?, ?, ?, 'rec-1', '{}', ?)",
        {id, store, user, action, table, at});
  }

  void addNotification(const std::string& id, const std::string& user, const std::string& at,
                       bool read = false, const std::string& store = kStore) {
    exec(
        "INSERT INTO notifications (id, supermarket_id, user_id, title, message, type, is_read, "
        "created_at) VALUES (?, ?, ?, 'Title', 'Message', 'info', ?, ?)",
        {id, store, user, read ? 1 : 0, at});
  }

  // The query must bring its own question mark. The token names the user whose notifications are
  // fetched, and fetching changes them, so two calls in a row can give different replies.
  Response notifications(const std::string& user, const std::string& query = "") {
    return server.get("/api/v1/notifications" + query, server.tokenFor(user, "cashier"));
  }

  // Keeps the order of the reply, so comparing with a list of ids checks the sorting as well as
  // the selection.
  std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> found;
    for (const json& row : reply["data"]) found.push_back(row["id"]);
    return found;
  }

  // Counts in the table instead of through the endpoint, because a fetch would itself mark the
  // rows read.
  std::int64_t unreadOf(const std::string& user, const std::string& store = kStore) {
    return integer(
        "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND supermarket_id = ? "
        "AND is_read = 0",
        {user, store});
  }
};

TEST_F(AuditNotifications, AuditLogNewestFirstWithItsUserAndFilters) {
  const std::string manager = server.tokenFor("manager-1", "supermarket_manager");
  const std::string alice = addUser("alice", "supervisor");
  // The rows are not inserted in time order: a4 comes fourth but is the oldest, so sorting by
  // insertion would not give the expected a3, a2, a1, a4. The fifth row belongs to another store
  // and must stay out of list and total.
  addAudit("a1", alice, "UPDATE", "items", "2025-03-01 10:00:00");
  addAudit("a2", alice, "INSERT", "items", "2025-03-01 11:00:00");
  addAudit("a3", "gone-user", "INSERT", "items", "2025-03-01 12:00:00");
  addAudit("a4", alice, "INSERT", "vendors", "2025-03-01 09:00:00");
  addAudit("a5", alice, "INSERT", "items", "2025-03-01 13:00:00", "sm-other");

  Response all = server.get("/api/v1/audit-log", manager);
  ASSERT_EQ(all.status, 200) << all.body;
  json reply = all.body_json();
  EXPECT_EQ(reply["total"], 4);
  EXPECT_EQ(ids(reply), (std::vector<std::string>{"a3", "a2", "a1", "a4"}));
  // No account was added for gone-user, yet its entry is listed with null names. An inner join to
  // the users would drop the row and make the total 3.
  EXPECT_EQ(reply["data"][0], json::parse(R"({"id": "a3", "supermarket_id": "sm-test",
      "user_id": "gone-user", "action": "INSERT", "table_name": "items", "record_id": "rec-1",
      "details": "{}", "created_at": "2025-03-01 12:00:00", "username": null,
      "full_name_en": null, "full_name_ar": null})"));
  EXPECT_EQ(reply["data"][1]["username"], "alice");
  EXPECT_EQ(reply["data"][1]["full_name_en"], "Name alice");
  EXPECT_EQ(reply["data"][1]["full_name_ar"], "اسم alice");

  // The ids are those on the requested page, while the total counts all matches: with limit 2,
  // page 2 skips a3 and a2 and shows a1 and a4, and the total stays 4. Empty filters count as
  // absent, page 0 gives the first page, and an action matches only in its exact case. The last
  // query decodes to a quoted SQL condition that must be compared as plain text, so it matches no
  // user.
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    int total;
  } cases[] = {
      {"?action=INSERT&user_id=" + alice, {"a2", "a4"}, 2},
      {"?action=INSERT&table_name=items", {"a3", "a2"}, 2},
      {"?action=&table_name=&user_id=", {"a3", "a2", "a1", "a4"}, 4},
      {"?action=insert", {}, 0},
      {"?limit=2&page=2", {"a1", "a4"}, 4},
      {"?limit=500&page=0", {"a3", "a2", "a1", "a4"}, 4},
      {"?user_id=x%27%20OR%20%271%27%3D%271", {}, 0},
  };
  for (const auto& c : cases) {
    Response r = server.get("/api/v1/audit-log" + c.query, manager);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(ids(r.body_json()), c.ids) << c.query;
    EXPECT_EQ(r.body_json()["total"], c.total) << c.query;
  }
  EXPECT_EQ(server.get("/api/v1/audit-log", server.tokenFor("s", "supervisor")).status, 403);
}

TEST_F(AuditNotifications, FetchingMarksEveryUnreadNotificationOfTheCaller) {
  addNotification("n1", "cashier-1", "2025-03-01 10:00:00");
  addNotification("n2", "cashier-1", "2025-03-01 11:00:00");
  addNotification("n3", "cashier-1", "2025-03-01 12:00:00");
  addNotification("n0", "cashier-1", "2025-03-01 09:00:00", true);
  addNotification("other-user", "cashier-2", "2025-03-01 10:00:00");
  addNotification("other-store", "cashier-1", "2025-03-01 10:00:00", false, "sm-other");

  // One row is fetched out of three unread ones, so the counts below show that the mark covers the
  // caller's other pages too.
  Response first = notifications("cashier-1", "?page=1&limit=1");
  ASSERT_EQ(first.status, 200) << first.body;
  // The reply still says is_read 0 for n3: it shows the row as it was before this fetch marked it.
  EXPECT_EQ(first.body_json(), json::parse(R"({"total": 4, "data": [{"id": "n3",
      "supermarket_id": "sm-test", "user_id": "cashier-1", "title": "Title",
      "message": "Message", "type": "info", "is_read": 0, "created_at": "2025-03-01 12:00:00"}]})"));
  EXPECT_EQ(unreadOf("cashier-1"), 0);
  // The mark is bound to both user and store, so the other cashier's row and the same user's row
  // in another store stay unread.
  EXPECT_EQ(unreadOf("cashier-2"), 1);
  EXPECT_EQ(unreadOf("cashier-1", "sm-other"), 1);

  json again = notifications("cashier-1").body_json();
  EXPECT_EQ(again["total"], 4);
  EXPECT_EQ(ids(again), (std::vector<std::string>{"n3", "n2", "n1", "n0"}));
  for (const json& row : again["data"]) EXPECT_EQ(row["is_read"], 1);
}

TEST_F(AuditNotifications, UnreadFilter) {
  addNotification("n1", "cashier-1", "2025-03-01 10:00:00");
  addNotification("n2", "cashier-1", "2025-03-01 11:00:00");
  addNotification("n0", "cashier-1", "2025-03-01 09:00:00", true);

  // Anything but exactly "true" lists them all, and the mark leaves nothing unread.
  for (const std::string query : {"?unread=TRUE", "?unread=1"}) {
    // The first pass already marks n1 and n2 read. If the filter took effect, TRUE would give a
    // total of 2 and the second query 0, instead of 3 each time.
    json reply = notifications("cashier-1", query).body_json();
    EXPECT_EQ(reply["total"], 3) << query;
  }
  // Added after the loop, which has left nothing unread, so these two are the only rows the filter
  // can find.
  addNotification("n4", "cashier-1", "2025-03-01 12:00:00");
  addNotification("n5", "cashier-1", "2025-03-01 13:00:00");

  json unread = notifications("cashier-1", "?unread=true").body_json();
  EXPECT_EQ(unread["total"], 2);
  EXPECT_EQ(ids(unread), (std::vector<std::string>{"n5", "n4"}));
  EXPECT_EQ(unread["data"][0]["is_read"], 0);
  // The fetch just before marked both rows, so the same request now comes back empty.
  EXPECT_EQ(notifications("cashier-1", "?unread=true").body_json(),
            json::parse(R"({"data": [], "total": 0})"));
}

TEST_F(AuditNotifications, NothingToListMarksNothing) {
  addNotification("n1", "cashier-1", "2025-03-01 10:00:00");
  addNotification("n2", "cashier-1", "2025-03-01 11:00:00");
  // A page past the end holds no row: nothing is marked.
  json past = notifications("cashier-1", "?page=5&limit=10").body_json();
  // With 10 rows to a page, page 5 starts after 40 rows and is empty, but the total still reports
  // both notifications.
  EXPECT_EQ(past, json::parse(R"({"data": [], "total": 2})"));
  EXPECT_EQ(unreadOf("cashier-1"), 2);
  EXPECT_EQ(notifications("nobody").body_json(), json::parse(R"({"data": [], "total": 0})"));
}

}  // namespace
}  // namespace store::testing
