/*
 * Drives the staff routes as a store manager: listing accounts, creating them and changing their
 * details, role, password and active flag. The fixture stores a manager and keeps a token for it,
 * which the staff calls send; results are then read back through SQL, the sync queue, the log or a
 * real login. Accounts made with createUser or plain SQL queue nothing, so sync rows come from the
 * routes under test. Refused and failed calls are checked by their reply and by the data they must
 * leave alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/password.h"
#include "support/test_server.h"

namespace store {
namespace {

using testing::Response;
using testing::TestServer;

class Staff : public ::testing::Test {
 protected:
  Staff() {
    managerId = server.createUser("manager", "supermarket_manager");
    manager = server.tokenFor(managerId, "supermarket_manager");
  }

  // Reads the hash from the table, since the staff routes do not return it. std::get throws if the
  // column does not hold text.
  std::string passwordHash(const std::string& id) {
    return std::get<std::string>(
        server.scalar("SELECT password_hash FROM users WHERE id = ?", {id}));
  }
  // Ordered by id, so tests can address rows by position: after a create and an update, index 1 is
  // the update.
  json syncRows() {
    return server.rows(
        "SELECT table_name, record_id, operation, payload, supermarket_id, source_location_id, "
        "source_server_type, attempts, synced_at FROM sync_queue ORDER BY id");
  }
  // Moves the clock one second before each login and returns the status alone. Tests that need the
  // tokens post to the login route themselves.
  int signIn(const std::string& username, const std::string& password) {
    server.clock.advance(std::chrono::seconds(1));
    return server.post("/api/v1/auth/login", {{"username", username}, {"password", password}})
        .status;
  }

  TestServer server;
  std::string managerId;
  // The bearer token, not the account; the account's id is in managerId.
  std::string manager;
};

// Names are inserted as Zaid, Badr, Huda, so insertion order cannot pass for sorting. The username
// aaron belongs to another store and must affect neither the rows nor the total: one manager and
// three accounts make 4.
TEST_F(Staff, ListsThisStoresAccountsByName) {
  for (auto [username, name, role] :
       {std::tuple{"zaid", "Zaid", "supervisor"}, std::tuple{"badr", "Badr", "purchases_staff"},
        std::tuple{"huda", "Huda", "supervisor"}}) {
    std::string id = server.createUser(username, role);
    server.db().exec("UPDATE users SET full_name_en = ? WHERE id = ?", {name, id}).value();
  }
  server.db()
      .exec(
          "INSERT INTO users (id, supermarket_id, username, password_hash, role) "
          "VALUES ('elsewhere', 'sm-other', 'aaron', 'x', 'supervisor')")
      .value();

  Response all = server.get("/api/v1/staff", manager);
  ASSERT_EQ(all.status, 200) << all.body;
  json body = all.body_json();
  EXPECT_EQ(body["total"], 4);
  std::vector<std::string> order;
  for (const auto& row : body["data"]) order.push_back(row["username"].get<std::string>());
  // The manager has no name: NULL sorts first.
  EXPECT_EQ(order, (std::vector<std::string>{"manager", "badr", "huda", "zaid"}));

  const json& first = body["data"][0];
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  // The JSON library iterates object keys alphabetically, so this compares the set of keys and not
  // their order in the reply. password_hash is absent and has to stay so when columns are added.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "created_at", "email", "full_name_ar", "full_name_en", "id", "is_active",
                      "language_preference", "last_login_at", "location_id", "phone", "role",
                      "supermarket_id", "ui_theme", "updated_at", "username"}));
  // The list gives the flag as the stored integer, while an update takes true or false and refuses
  // a number.
  EXPECT_EQ(first["is_active"], 1);
  EXPECT_EQ(first["created_at"], "2025-03-04T10:00:00Z");
  EXPECT_TRUE(first["last_login_at"].is_null());

  json supervisors =
      server.get("/api/v1/staff?role=supervisor&limit=1&page=2", manager).body_json();
  // The total counts all matches, not the page. With a limit of 1, Huda fills page 1 and Zaid page
  // 2, so one row comes with a total of 2.
  EXPECT_EQ(supervisors["total"], 2);
  ASSERT_EQ(supervisors["data"].size(), 1u);
  EXPECT_EQ(supervisors["data"][0]["username"], "zaid");

  // A role that nobody has gives an empty array and not null, and no error.
  EXPECT_EQ(server.get("/api/v1/staff?role=cleaner", manager).body, R"({"data":[],"total":0})");
}

// Keys the route does not know are ignored rather than refused. The store is not in the body, yet
// the row gets the manager's, and columns left out become null or take a default.
TEST_F(Staff, CreatesAnAccountAndQueuesIt) {
  Response created = server.post("/api/v1/staff",
                                 {{"username", "salma"},
                                  {"password", "sesame"},
                                  {"role", "supervisor"},
                                  {"full_name_en", "Salma"},
                                  {"phone", "+968 9"},
                                  {"location_id", "loc-2"},
                                  {"unknown", "ignored"}},
                                 manager);
  ASSERT_EQ(created.status, 201) << created.body;
  json body = created.body_json();
  std::string id = body["id"];
  EXPECT_EQ(id.size(), 36u);
  // Compares the raw text, so key order and spacing are fixed as well.
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","role":"supervisor","username":"salma"})");

  json row = server.rows("SELECT * FROM users WHERE id = ?", {id})[0];
  EXPECT_EQ(row["supermarket_id"], "sm-test");
  EXPECT_EQ(row["full_name_en"], "Salma");
  EXPECT_TRUE(row["full_name_ar"].is_null());
  EXPECT_TRUE(row["email"].is_null());
  EXPECT_EQ(row["phone"], "+968 9");
  EXPECT_EQ(row["location_id"], "loc-2");
  EXPECT_EQ(row["language_preference"], "ar");
  EXPECT_EQ(row["ui_theme"], "light");
  EXPECT_EQ(row["is_active"], 1);
  // This prefix marks a bcrypt hash with cost 10. The salt makes each hash different, so the
  // password is verified with CheckPassword instead of being compared with a fixed hash.
  EXPECT_EQ(passwordHash(id).substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPassword("sesame", passwordHash(id)));

  // The payload is JSON inside a JSON string, hence the escaped quotes. It holds neither the
  // password nor its hash. The source location is the server's loc-main, not the loc-2 given to
  // the new account.
  EXPECT_EQ(syncRows(),
            json::parse(R"([{"table_name":"users","record_id":")" + id +
                        R"(","operation":"INSERT","payload":"{\"id\":\")" + id +
                        R"(\",\"role\":\"supervisor\",\"username\":\"salma\"}",)"
                        R"("supermarket_id":"sm-test","source_location_id":"loc-main",)"
                        R"("source_server_type":"branch","attempts":0,"synced_at":null}])"));
  EXPECT_EQ(signIn("salma", "sesame"), 200);
}

TEST_F(Staff, CreationRules) {
  // bcrypt takes at most 72 bytes of password, so this is the longest one accepted; one more byte
  // makes hashing fail with a 500 and not a 400.
  const std::string longest(72, 'p');
  // The minimum of six counts characters, while the upper limit counts bytes. Five Arabic letters
  // fill ten bytes and are still too short; six fill twelve and pass. Role "x" passes too: a role
  // has to be a non-empty string but need not be a known one. Null in an optional key is treated
  // like a missing key.
  struct Case {
    const char* name;
    json body;
    int status;
    std::string reply;  // empty: only the status is checked
  } cases[] = {
      {"five characters",
       {{"username", "a1"}, {"password", "12345"}, {"role", "supervisor"}},
       400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {"five letters in ten bytes",
       {{"username", "a1"}, {"password", "\u0643\u0644\u0645\u0629\u0633"}, {"role", "x"}},
       400,
       ""},
      {"six letters in twelve bytes",
       {{"username", "a2"}, {"password", "\u0643\u0644\u0645\u0629\u0633\u0631"}, {"role", "x"}},
       201,
       ""},
      {"six characters",
       {{"username", "a3"}, {"password", "123456"}, {"role", "supervisor"}},
       201,
       ""},
      {"72 bytes", {{"username", "a4"}, {"password", longest}, {"role", "supervisor"}}, 201, ""},
      {"73 bytes",
       {{"username", "a5"}, {"password", longest + "p"}, {"role", "supervisor"}},
       500,
       R"({"error":"Failed to hash password","code":"HASH_ERROR"})"},
      {"no username", {{"password", "123456"}, {"role", "supervisor"}}, 400, ""},
      {"empty role", {{"username", "a6"}, {"password", "123456"}, {"role", ""}}, 400, ""},
      {"no role", {{"username", "a7"}, {"password", "123456"}}, 400, ""},
      {"role a number", {{"username", "a8"}, {"password", "123456"}, {"role", 3}}, 400, ""},
      {"phone a number",
       {{"username", "a9"}, {"password", "123456"}, {"role", "x"}, {"phone", 968}},
       400,
       ""},
      {"null optional keys",
       {{"username", "a10"},
        {"password", "123456"},
        {"role", "x"},
        {"email", nullptr},
        {"language_preference", nullptr}},
       201,
       ""},
      {"taken username",
       {{"username", "manager"}, {"password", "123456"}, {"role", "x"}},
       409,
       R"({"error":"Username already exists","code":"DUPLICATE_USERNAME"})"},
      {"body not an object", json::array({"a"}), 400, ""},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures in this round of the loop.
    SCOPED_TRACE(c.name);
    Response response = server.post("/api/v1/staff", c.body, manager);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(response.body, c.reply);
    }
  }
  // Only the four accounts created are stored and queued.
  EXPECT_EQ(server.rows("SELECT username FROM users WHERE username LIKE 'a%' ORDER BY username"),
            json::parse(R"([{"username":"a10"},{"username":"a2"},{"username":"a3"},)"
                        R"({"username":"a4"}])"));
  // The four created accounts are a2, a3, a4 and a10. Refused requests queue nothing, and neither
  // did creating the manager in the fixture.
  EXPECT_EQ(server.scalar("SELECT COUNT(*) FROM sync_queue"), db::Value(std::int64_t{4}));
  EXPECT_EQ(server.scalar("SELECT language_preference FROM users WHERE username = 'a10'"),
            db::Value(std::string("ar")));
  // Shows that a password at the full 72 bytes still works at login.
  EXPECT_EQ(signIn("a4", longest), 200);

  // The same username in another store does not conflict.
  server.db()
      .exec(
          "INSERT INTO users (id, supermarket_id, username, password_hash, role) "
          "VALUES ('elsewhere', 'sm-other', 'karim', 'x', 'supervisor')")
      .value();
  EXPECT_EQ(server
                .post("/api/v1/staff",
                      {{"username", "karim"},
                       {"password", "123456"},
                       {"role", "cleaner"},
                       {"language_preference", "en"}},
                      manager)
                .status,
            201);
  EXPECT_EQ(server.scalar("SELECT language_preference FROM users WHERE username = 'karim' AND "
                          "supermarket_id = 'sm-test'"),
            db::Value(std::string("en")));

  // A role that no guard names reaches the unguarded routes only.
  ASSERT_EQ(signIn("karim", "123456"), 200);
  std::string karim =
      server.post("/api/v1/auth/login", {{"username", "karim"}, {"password", "123456"}})
          .body_json()["token"];
  EXPECT_EQ(server.get("/api/v1/staff", karim).status, 403);
  // Tests just that the role guard lets the request through; what the route itself answers does
  // not matter here.
  EXPECT_NE(server.get("/api/v1/locations", karim).status, 403);
}

// Null and an empty password mean "leave as it is": the name stays Salma and the hash stays the
// same. A caller therefore cannot clear a name by sending null.
TEST_F(Staff, UpdatesOnlyTheGivenColumns) {
  Response created = server.post("/api/v1/staff",
                                 {{"username", "salma"},
                                  {"password", "sesame"},
                                  {"role", "supervisor"},
                                  {"full_name_en", "Salma"},
                                  {"email", "s@example.com"}},
                                 manager);
  std::string id = created.body_json()["id"];
  std::string hash = passwordHash(id);
  json before = server.rows("SELECT * FROM users WHERE id = ?", {id})[0];

  // An hour passes so that a changed updated_at would show in the comparison below.
  server.clock.advance(std::chrono::hours(1));
  Response updated = server.put("/api/v1/staff/" + id,
                                {{"phone", "+968 7"},
                                 {"role", "purchases_staff"},
                                 {"full_name_en", nullptr},
                                 {"password", ""}},
                                manager);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.body, R"({"id":")" + id + R"(","message":"Staff member updated"})");

  json after = server.rows("SELECT * FROM users WHERE id = ?", {id})[0];
  // Starting from the old row and changing two fields makes any other changed column fail the
  // test, including the email that was not sent.
  json expected = before;
  expected["phone"] = "+968 7";
  expected["role"] = "purchases_staff";
  EXPECT_EQ(after, expected);  // updated_at and the password are unchanged
  EXPECT_EQ(passwordHash(id), hash);

  json queued = syncRows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1]["operation"], "UPDATE");
  EXPECT_EQ(queued[1]["record_id"], id);
  // The queued payload carries just the id, not the changed columns.
  EXPECT_EQ(queued[1]["payload"], R"({"id":")" + id + R"("})");

  // A password of three characters is taken here, though creation would refuse it.
  ASSERT_EQ(server.put("/api/v1/staff/" + id, {{"password", "abc"}}, manager).status, 200);
  EXPECT_EQ(signIn("salma", "abc"), 200);
}

// The body is checked before the account is looked up, so broken JSON for an unknown id gives 400
// and not 404. An account of another store gets the same 404 as a missing one, which does not
// reveal that it exists.
TEST_F(Staff, UpdateRefusalsChangeNothing) {
  std::string id = server.createUser("salma", "supervisor", "sesame");
  server.db()
      .exec(
          "INSERT INTO users (id, supermarket_id, username, password_hash, role) "
          "VALUES ('elsewhere', 'sm-other', 'karim', 'x', 'supervisor')")
      .value();
  // Covers the accounts of both stores, so a change to either fails the comparison at the end.
  json before = server.rows("SELECT * FROM users ORDER BY id");
  const std::string notFound = R"({"error":"Staff member not found","code":"NOT_FOUND"})";

  struct Case {
    const char* name;
    std::string id;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"is_active a number", id, R"({"is_active":0})", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {"role a list", id, R"({"role":["x"]})", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {"not json, unknown id", "nobody", "{", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {"unknown id", "nobody", R"({"phone":"1"})", 404, notFound},
      {"another store's account", "elsewhere", R"({"phone":"1"})", 404, notFound},
      {"73-byte password with other changes", id,
       json{{"password", std::string(73, 'p')}, {"phone", "1"}, {"is_active", false}}.dump(), 500,
       R"({"error":"Failed to hash password","code":"HASH_ERROR"})"},
  };
  for (const auto& c : cases) {
    // Sends the body as raw text, because one case is not valid JSON.
    Response response = server.request("PUT", "/api/v1/staff/" + c.id, c.body,
                                       {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.reply) << c.name;
  }
  // In the 73-byte case the phone and the active flag were valid, but the hashing failure must
  // keep them from being written as well. The login below confirms that the account is still
  // active with its old password.
  EXPECT_EQ(server.rows("SELECT * FROM users ORDER BY id"), before);
  EXPECT_EQ(syncRows(), json::array());
  EXPECT_EQ(signIn("salma", "sesame"), 200);
}

// Deactivation blocks new logins and the refresh token issued earlier, but an access token already
// handed out is still accepted.
TEST_F(Staff, DeactivationEndsSignInAndRefresh) {
  std::string id = server.createUser("salma", "supervisor", "sesame");
  json pair = server.post("/api/v1/auth/login", {{"username", "salma"}, {"password", "sesame"}})
                  .body_json();
  ASSERT_EQ(server.put("/api/v1/staff/" + id, {{"is_active", false}}, manager).status, 200);
  EXPECT_EQ(server.scalar("SELECT is_active FROM users WHERE id = ?", {id}),
            db::Value(std::int64_t{0}));

  EXPECT_EQ(signIn("salma", "sesame"), 401);
  EXPECT_EQ(server.post("/api/v1/auth/refresh", {{"refresh_token", pair["refresh_token"]}}).status,
            401);
  // Any status but 401 will do, since the point is that the token still passes authentication.
  EXPECT_NE(server.get("/api/v1/locations", pair["token"].get<std::string>()).status, 401);

  ASSERT_EQ(server.put("/api/v1/staff/" + id, {{"is_active", true}}, manager).status, 200);
  // Reactivation needs no new password; the old hash was kept.
  EXPECT_EQ(signIn("salma", "sesame"), 200);
}

// Triggers make the database refuse the writes. The account has to be created first, because the
// insert trigger would refuse it too.
TEST_F(Staff, FailedWritesRollBackAndAreLoggedWithoutSecrets) {
  std::string id = server.createUser("salma", "supervisor", "sesame");
  std::string hash = passwordHash(id);
  server.db()
      .exec(
          "CREATE TRIGGER refuse_insert BEFORE INSERT ON users "
          "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
      .value();
  // Fires just for updates that set phone. If the password were saved by its own statement outside
  // a shared transaction, that statement would succeed and leave a new hash behind.
  server.db()
      .exec(
          "CREATE TRIGGER refuse_update BEFORE UPDATE OF phone ON users "
          "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
      .value();

  Response created = server.post(
      "/api/v1/staff", {{"username", "omar"}, {"password", "open-sesame"}, {"role", "x"}}, manager);
  EXPECT_EQ(created.status, 500);
  // The reply is a fixed text without the database's message; that message is expected in the log
  // instead.
  EXPECT_EQ(created.body, R"({"error":"Failed to create staff member","code":"DB_ERROR"})");

  // The new password and the other columns change together or not at all.
  Response updated =
      server.put("/api/v1/staff/" + id, {{"password", "open-sesame"}, {"phone", "1"}}, manager);
  EXPECT_EQ(updated.status, 500);
  EXPECT_EQ(updated.body, R"({"error":"Failed to update staff","code":"DB_ERROR"})");
  // Both the old hash and the empty queue must survive: a queued row without its write would
  // announce a change that did not happen.
  EXPECT_EQ(passwordHash(id), hash);
  EXPECT_EQ(syncRows(), json::array());

  int failures = 0;
  for (const auto& line : server.logLines()) {
    std::string text = line.dump();
    // Searches the whole log entry as text, so neither the password nor a bcrypt hash can hide in
    // some other field.
    EXPECT_EQ(text.find("open-sesame"), std::string::npos) << text;
    EXPECT_EQ(text.find("$2a$"), std::string::npos) << text;
    if (line["msg"] == "create staff failed") {
      ++failures;
      EXPECT_EQ(line["level"], "error");
      EXPECT_NE(line["error"].get<std::string>().find("disk on fire"), std::string::npos);
    }
  }
  // Without this count the checks inside the if would pass unnoticed when no such entry was
  // logged.
  EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace store
