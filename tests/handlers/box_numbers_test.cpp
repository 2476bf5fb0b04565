// The member register over HTTP: registration, listing and search, the member's purchases,
// partial updates, and the IBAN verification queue with its actions.
#include <gtest/gtest.h>

#include "handlers/members_fixture.h"

namespace store::testing {
namespace {

using BoxNumbersTest = MembersTest;

// The same reply serves for an id that does not exist and for a member of another store, so a
// caller cannot tell the two apart.
const char* const kNotFound = R"({"error":"Box number not found","code":"NOT_FOUND"})";

// Holds just the seven required fields, so removing any one must make the body invalid. Phone and
// civil id are the same for all members made here, and the role test registers two of them
// successfully, so only the box number has to be unique.
json newMember(std::int64_t boxNumber) {
  return {{"box_number", boxNumber},    {"first_name_ar", "سارة"}, {"second_name_ar", "خالد"},
          {"third_name_ar", "يوسف"},    {"last_name_ar", "العلي"}, {"phone", "96550001111"},
          {"civil_id", "290010100001"}};
}

TEST_F(BoxNumbersTest, RegistersAMemberWithDefaultsAndQueuesIt) {
  json body = newMember(17);
  body["email"] = "sara@example.com";
  body["initial_contribution"] = "500.000";
  Response created = server.post("/api/v1/box-numbers", body, ibanStaff);
  ASSERT_EQ(created.status, 201) << created.body;
  json reply = created.body_json();
  std::string id = reply["id"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(reply["box_number"], 17);
  EXPECT_EQ(reply["supermarket_id"], "sm-test");
  EXPECT_EQ(reply["first_name_en"], nullptr);
  EXPECT_EQ(reply["joined_date"], nullptr);
  // The amount comes back as the text that was sent, with its three decimals, not as a number.
  EXPECT_EQ(reply["initial_contribution"], "500.000");
  EXPECT_EQ(reply["email"], "sara@example.com");
  EXPECT_EQ(reply["is_active"], 1);
  EXPECT_EQ(reply["iban_status"], "none");
  EXPECT_EQ(reply["iban"], nullptr);
  // The queued payload is itself a JSON string, compared as text, so its key order matters. It
  // carries only the box number and the id, none of the personal data.
  EXPECT_EQ(syncRows(), json::array({{{"table_name", "box_numbers"},
                                      {"record_id", id},
                                      {"operation", "INSERT"},
                                      {"payload", R"({"box_number":17,"id":")" + id + "\"}"}}}));
}

TEST_F(BoxNumbersTest, RefusesBadBodiesAndDuplicateNumbers) {
  std::vector<std::string> bodies = {"not json", "[]"};
  // Adds seven bodies, each lacking exactly one required field.
  for (const char* key : {"box_number", "first_name_ar", "second_name_ar", "third_name_ar",
                          "last_name_ar", "phone", "civil_id"}) {
    json missing = newMember(5);
    missing.erase(key);
    bodies.push_back(missing.dump());
  }
  // Zero has the right type but is no valid box number. The text, the fraction and the null are
  // refused for their type or form.
  for (const json& box : {json(0), json("5"), json(5.5), json(nullptr)}) {
    json wrong = newMember(5);
    wrong["box_number"] = box;
    bodies.push_back(wrong.dump());
  }
  json emptyPhone = newMember(5);
  emptyPhone["phone"] = "";
  bodies.push_back(emptyPhone.dump());
  // The email may be left out, but if it is present it must be text.
  json numericEmail = newMember(5);
  numericEmail["email"] = 12;
  bodies.push_back(numericEmail.dump());
  for (const std::string& body : bodies) {
    // The bodies are sent as raw strings because some are not JSON at all, so the authorization
    // header is written by hand.
    Response refused = server.request("POST", "/api/v1/box-numbers", body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, kInvalidBody) << body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM box_numbers"), 0);

  // The unchanged body is accepted, which shows that each one above failed because of its single
  // alteration and not because of the basic data.
  ASSERT_EQ(server.post("/api/v1/box-numbers", newMember(5), manager).status, 201);
  Response duplicate = server.post("/api/v1/box-numbers", newMember(5), manager);
  // A box number already in use is reported as a general database failure with status 500, not as
  // a conflict, and the cause goes to the log.
  EXPECT_EQ(duplicate.status, 500);
  EXPECT_EQ(duplicate.body,
            R"({"error":"Failed to create box number","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("create box number failed"));
  // The one row comes from the first registration, so the failed one left nothing to synchronise.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
}

TEST_F(BoxNumbersTest, RoleGuards) {
  // The customer token carries the id of a real member, so the 403 replies come from the role and
  // not from an unknown id.
  std::string customer = server.tokenFor(insertMember(1, "96550000001"), "customer");
  // Each row gives the expected status for listing, creating and reading the IBAN queue. Cashiers
  // may look members up but not register them.
  struct Case {
    std::string token;
    int list, create, queue;
  } cases[] = {{manager, 200, 201, 200},
               {ibanStaff, 200, 201, 200},
               {cashier, 200, 403, 403},
               {customer, 403, 403, 403}};
  std::int64_t next = 100;
  for (const Case& c : cases) {
    EXPECT_EQ(server.get("/api/v1/box-numbers", c.token).status, c.list);
    // The number is raised before use, giving 101 to 104. A repeated number would turn the second
    // 201 into a 500.
    EXPECT_EQ(server.post("/api/v1/box-numbers", newMember(++next), c.token).status, c.create);
    EXPECT_EQ(server.get("/api/v1/box-numbers/iban-queue", c.token).status, c.queue);
  }
}

TEST_F(BoxNumbersTest, ListsInNumberOrderWithPagingAndLiteralSearch) {
  // Inserted as 30, 10, 20, so the sorted list cannot come from insertion order. Number 40 belongs
  // to another store and must never appear or be counted.
  insertMember(30, "96550000030");
  insertMember(10, "96550000010");
  insertMember(20, "96550000020");
  insertMember(40, "96550000040", "sm-other");
  // The doubled quote is SQL's way to write one, so the stored name is O'Neil_x. It gives the
  // searches a quote and an underscore to find.
  exec("UPDATE box_numbers SET last_name_ar = 'O''Neil_x' WHERE box_number = 20");

  json all = server.get("/api/v1/box-numbers", manager).body_json();
  EXPECT_EQ(all["total"], 3);
  ASSERT_EQ(all["data"].size(), 3u);
  EXPECT_EQ(all["data"][0]["box_number"], 10);
  EXPECT_EQ(all["data"][2]["box_number"], 30);
  EXPECT_TRUE(all["data"][0].contains("iban_pending"));

  // Page 2 of size 2 skips 10 and 20 and holds only 30, while the total still counts all three.
  json second = server.get("/api/v1/box-numbers?page=2&limit=2", manager).body_json();
  EXPECT_EQ(second["total"], 3);
  ASSERT_EQ(second["data"].size(), 1u);
  EXPECT_EQ(second["data"][0]["box_number"], 30);

  // The queries are URL-encoded: %25 arrives as a percent sign and finds all three members of this
  // store, and %27 arrives as a quote. The search 0000030 matches the end of the phone
  // 96550000030, so part of a value is enough.
  struct Search {
    const char* query;
    std::vector<int> numbers;
  } searches[] = {{"%25", {10, 20, 30}},       {"O'Neil", {20}},  {"0000030", {30}},
                  {"2", {20}},                 {"nobody", {}},    {"%27%3B%20DROP", {}},
                  {"O%27Neil_", {20}},         {"C3", {30}}};
  for (const Search& s : searches) {
    json found = server.get(std::string("/api/v1/box-numbers?search=") + s.query, manager)
                     .body_json();
    std::vector<int> numbers;
    for (const json& row : found["data"]) numbers.push_back(row["box_number"]);
    EXPECT_EQ(numbers, s.numbers) << s.query;
    EXPECT_EQ(found["total"], s.numbers.size()) << s.query;
  }
  // All four rows are still there after the search that contained a quote and a DROP, so the text
  // was never run as SQL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM box_numbers"), 4);
}

TEST_F(BoxNumbersTest, ShowsAMemberWithCompletedPurchasesOfThisStore) {
  std::string id = insertMember(7, "96550000007");
  std::string foreign = insertMember(8, "96550000008", "sm-other");
  Response none = server.get("/api/v1/box-numbers/" + id, cashier);
  ASSERT_EQ(none.status, 200);
  // Without any sale the total is the text 0, not null or an empty string.
  EXPECT_EQ(none.body_json()["total_purchases"], "0");
  EXPECT_EQ(none.body_json()["box_number"], 7);

  // Only completed sales of this store count: 100.250 + 52.5 = 152.75. The voided 999 and the 1000
  // sold in the other store stay out.
  insertSale(id, "100.250");
  insertSale(id, "52.5", "completed", "2025-03-02 09:00:00");
  insertSale(id, "999", "voided", "2025-03-03 09:00:00");
  insertSale(id, "1000", "completed", "2025-03-03 10:00:00", "sm-other");
  EXPECT_EQ(server.get("/api/v1/box-numbers/" + id, cashier).body_json()["total_purchases"],
            "152.75");
  // The sum is now 1500152.75, which the reply writes with an exponent. Readers of this field must
  // accept that form as well as plain decimals.
  insertSale(id, "1500000", "completed", "2025-03-04 09:00:00");
  EXPECT_EQ(server.get("/api/v1/box-numbers/" + id, cashier).body_json()["total_purchases"],
            "1.50015275e+06");

  // The first id exists but in another store, the second nowhere, and both get the same 404.
  for (const std::string& missing : {foreign, std::string("no-such-member")}) {
    Response notFound = server.get("/api/v1/box-numbers/" + missing, manager);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, kNotFound);
  }
}

TEST_F(BoxNumbersTest, UpdatesOnlyTheGivenColumns) {
  std::string id = insertMember(3, "96550000003");
  // The old timestamp makes a change of updated_at visible. The email gives the null update below
  // something to leave alone.
  exec("UPDATE box_numbers SET email = 'old@example.com', updated_at = '2000-01-01 00:00:00'");
  const json before = server.rows("SELECT * FROM box_numbers")[0];

  // An update without any field is valid and still renews updated_at.
  Response empty = server.put("/api/v1/box-numbers/" + id, json::object(), ibanStaff);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"id":")" + id + R"(","message":"Box number updated"})");
  json afterEmpty = server.rows("SELECT * FROM box_numbers")[0];
  EXPECT_EQ(afterEmpty["updated_at"], "2025-03-04 10:00:00");
  // Putting the old time back lets one comparison of the whole row prove that no other column
  // moved.
  afterEmpty["updated_at"] = before["updated_at"];
  EXPECT_EQ(afterEmpty, before);

  Response changed = server.put(
      "/api/v1/box-numbers/" + id,
      {{"email", nullptr}, {"phone", "96559999999"}, {"first_name_en", ""}, {"is_active", false}},
      ibanStaff);
  ASSERT_EQ(changed.status, 200);
  // A null leaves the stored email as it was, while an empty string does overwrite, as
  // first_name_en shows. The boolean false is stored as 0.
  json after = server.rows("SELECT email, phone, first_name_en, is_active, last_name_ar FROM "
                           "box_numbers")[0];
  EXPECT_EQ(after, (json{{"email", "old@example.com"},
                         {"phone", "96559999999"},
                         {"first_name_en", ""},
                         {"is_active", 0},
                         {"last_name_ar", "الكندري"}}));
  // The payload names only the member, not the columns that changed.
  EXPECT_EQ(syncRows().back()["payload"], R"({"id":")" + id + "\"}");

  EXPECT_EQ(server.put("/api/v1/box-numbers/" + id, {{"is_active", "yes"}}, manager).body,
            kInvalidBody);
  std::string foreign = insertMember(4, "96550000004", "sm-other");
  Response notFound = server.put("/api/v1/box-numbers/" + foreign, {{"phone", "1"}}, manager);
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, kNotFound);
  // The 404 alone would not prove that the other store's row was left untouched, so the table is
  // checked too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM box_numbers WHERE phone = '1'"), 0);
}

TEST_F(BoxNumbersTest, IbanQueueAndItsActions) {
  std::string first = insertMember(1, "96550000001");
  std::string second = insertMember(2, "96550000002");
  std::string certificate = insertMember(3, "96550000003");
  // This member has no pending IBAN and must not show up in the queue.
  insertMember(4, "96550000004");
  std::string foreign = insertMember(5, "96550000005", "sm-other");
  exec("UPDATE box_numbers SET iban_status = 'pending_manual', iban_pending = 'KW81 CBKU 0001', "
       "iban_submitted_at = '2025-03-02 08:00:00' WHERE id = ?",
       {second});
  // The old IBAN gives the rejection something to preserve. The second id is in another store, so
  // it is pending but must not be listed.
  exec("UPDATE box_numbers SET iban_status = 'pending_manual', iban_pending = 'KW22', "
       "iban_submitted_at = '2025-03-01 08:00:00', iban = 'KW-OLD' WHERE id IN (?, ?)",
       {first, foreign});
  exec("UPDATE box_numbers SET iban_status = 'pending_certificate', "
       "iban_submitted_at = '2025-03-03 08:00:00' WHERE id = ?",
       {certificate});

  Response queue = server.get("/api/v1/box-numbers/iban-queue", ibanStaff);
  ASSERT_EQ(queue.status, 200) << queue.body;
  json listed = queue.body_json();
  EXPECT_EQ(listed["total"], 3);
  ASSERT_EQ(listed["data"].size(), 3u);
  // The order follows the submission times, 1, 2 and 3 March, although the second member was
  // updated first. Both pending states belong to the queue.
  EXPECT_EQ(listed["data"][0]["id"], first);
  EXPECT_EQ(listed["data"][1]["id"], second);
  EXPECT_EQ(listed["data"][2]["id"], certificate);

  Response verified = server.patch("/api/v1/box-numbers/" + second + "/iban",
                                   {{"iban", "KW81 CBKU 0001"}, {"action", "verify"}}, ibanStaff);
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_EQ(verified.body, R"({"id":")" + second + R"(","message":"IBAN verifyed"})");
  // A rejection must also carry an IBAN, but its value is not stored: the row below keeps KW-OLD.
  Response rejected = server.patch("/api/v1/box-numbers/" + first + "/iban",
                                   {{"iban", "ignored"}, {"action", "reject"}}, manager);
  EXPECT_EQ(rejected.body, R"({"id":")" + first + R"(","message":"IBAN rejected"})");

  // Both actions clear the pending value. Verifying stores the IBAN and sets the status to
  // verified, while rejecting sets it to none even though an earlier IBAN remains.
  EXPECT_EQ(server.rows("SELECT id, iban, iban_status, iban_pending FROM box_numbers WHERE id IN "
                        "(?, ?) ORDER BY box_number",
                        {first, second}),
            json::array({{{"id", first}, {"iban", "KW-OLD"}, {"iban_status", "none"},
                          {"iban_pending", nullptr}},
                         {{"id", second}, {"iban", "KW81 CBKU 0001"}, {"iban_status", "verified"},
                          {"iban_pending", nullptr}}}));
  // Members put straight into the table queue nothing, so the two rows are exactly the two
  // actions, in the order they were sent.
  json queued = syncRows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]["payload"], R"({"iban_action":"verify","id":")" + second + "\"}");
  EXPECT_EQ(queued[1]["payload"], R"({"iban_action":"reject","id":")" + first + "\"}");
  // Only the member waiting on a certificate is left.
  EXPECT_EQ(server.get("/api/v1/box-numbers/iban-queue", manager).body_json()["total"], 1);

  // The action is checked before the member is looked up: an unknown member with the action
  // approve gets 400, not 404. Actions are case-sensitive, so Verify is refused, and a missing or
  // empty IBAN makes the body invalid.
  struct Refusal {
    std::string id;
    json body;
    int status;
    std::string reply;
  } refusals[] = {
      {first, {{"iban", "KW1"}, {"action", "Verify"}}, 400,
       R"({"error":"Action must be 'verify' or 'reject'","code":"INVALID_REQUEST"})"},
      {"no-such-member", {{"iban", "KW1"}, {"action", "approve"}}, 400,
       R"({"error":"Action must be 'verify' or 'reject'","code":"INVALID_REQUEST"})"},
      {first, {{"action", "verify"}}, 400, kInvalidBody},
      {first, {{"iban", ""}, {"action", "verify"}}, 400, kInvalidBody},
      {foreign, {{"iban", "KW1"}, {"action", "verify"}}, 404, kNotFound},
  };
  for (const Refusal& r : refusals) {
    Response refused = server.patch("/api/v1/box-numbers/" + r.id + "/iban", r.body, manager);
    EXPECT_EQ(refused.status, r.status) << r.body;
    EXPECT_EQ(refused.body, r.reply) << r.body;
  }
  // The refused requests changed neither the other store's member nor the synchronisation queue,
  // which still has its two rows.
  EXPECT_EQ(server.scalar("SELECT iban_status FROM box_numbers WHERE id = ?", {foreign}),
            db::Value("pending_manual"));
  EXPECT_EQ(syncRows().size(), 2u);
}

}  // namespace
}  // namespace store::testing
