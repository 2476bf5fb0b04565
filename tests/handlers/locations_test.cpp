/*
 * Tests creating, updating and listing store locations over HTTP, checking the replies, the stored
 * rows and the sync queue. Creation accepts a fixed set of types and derives can_sell from the
 * type, while an update writes the columns it is given. Codes are unique within a store, so rows
 * of the second store sm-other are planted to show that they neither clash nor leak. Most tests
 * build their requests from one small valid body and change a single thing in it.
 */
#include <gtest/gtest.h>

#include "handlers/catalogue_fixture.h"

namespace store::testing {
namespace {

using LocationsTest = CatalogueTest;

// Holds only the four required fields; address and phone are left out. The English name is built
// from the code, so "BR" becomes "Location BR", which the row checks rely on.
json newLocation(const std::string& code, const std::string& type) {
  return {{"location_code", code},
          {"name_en", "Location " + code},
          {"name_ar", "موقع"},
          {"location_type", type}};
}

// Both branch types may sell and storage may not. The caller does not send can_sell, so the value
// must come from the type.
TEST_F(LocationsTest, CreateSetsCanSellFromTheType) {
  const struct {
    const char* code;
    const char* type;
    int canSell;
  } cases[] = {{"MB", "main_branch", 1}, {"BR", "branch", 1}, {"ST", "storage", 0}};
  for (const auto& c : cases) {
    Response created = server.post("/api/v1/locations", newLocation(c.code, c.type), manager);
    ASSERT_EQ(created.status, 201) << created.body;
    json reply = created.body_json();
    std::string id = reply["id"];
    // The raw text is compared, which fixes the alphabetical key order and shows can_sell as the
    // number 1 or 0, not as a boolean.
    EXPECT_EQ(created.body, "{\"can_sell\":" + std::to_string(c.canSell) + ",\"id\":\"" + id +
                                "\",\"location_code\":\"" + c.code + "\",\"location_type\":\"" +
                                c.type + "\"}");
    // Reads back what the request did not mention: contact fields are null, buying and returning
    // are allowed for every type, and the location is active but not open around the clock.
    EXPECT_EQ(server.rows("SELECT supermarket_id, location_code, name_en, name_ar, location_type, "
                          "address, phone, can_sell, can_purchase, can_return, is_active, "
                          "is_24_hours FROM locations WHERE id = ?",
                          {id})[0],
              (json{{"supermarket_id", "sm-test"},
                    {"location_code", c.code},
                    {"name_en", std::string("Location ") + c.code},
                    {"name_ar", "موقع"},
                    {"location_type", c.type},
                    {"address", nullptr},
                    {"phone", nullptr},
                    {"can_sell", c.canSell},
                    {"can_purchase", 1},
                    {"can_return", 1},
                    {"is_active", 1},
                    {"is_24_hours", 0}}));
    // The last queued row must belong to the location just made. Its payload carries only the id
    // and the code.
    EXPECT_EQ(syncRows().back(),
              (json{{"table_name", "locations"},
                    {"record_id", id},
                    {"operation", "INSERT"},
                    {"payload", "{\"id\":\"" + id + "\",\"location_code\":\"" + c.code + "\"}"}}));
  }
  // Three creations give three queue rows. Each starts unsent, with 0 attempts and no sync time,
  // and names the store, location and server type it came from.
  json queued = server.rows(
      "SELECT attempts, synced_at, supermarket_id, source_location_id, source_server_type "
      "FROM sync_queue");
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0], (json{{"attempts", 0},
                             {"synced_at", nullptr},
                             {"supermarket_id", "sm-test"},
                             {"source_location_id", "loc-main"},
                             {"source_server_type", "branch"}}));

  // The optional contact fields are stored when they are present.
  json withContact = newLocation("WH", "storage");
  withContact["address"] = "Block 4";
  withContact["phone"] = "+965 1234";
  Response created = server.post("/api/v1/locations", withContact, manager);
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(server.rows("SELECT address, phone FROM locations WHERE location_code = 'WH'")[0],
            (json{{"address", "Block 4"}, {"phone", "+965 1234"}}));
}

// Covers bad bodies, a code already in use and roles without the right to write.
TEST_F(LocationsTest, CreateRefusals) {
  exec(
      "INSERT INTO locations (id, supermarket_id, location_code) VALUES ('theirs', 'sm-other', "
      "'SHARED')");
  // The other store already uses SHARED, yet this creation succeeds because codes are unique per
  // store. It also sets up the clash for the last case of the table.
  ASSERT_EQ(server.post("/api/v1/locations", newLocation("SHARED", "branch"), manager).status, 201);

  // Changes one key of a valid body, or removes it when the value is the discarded marker. Null
  // would not do as the marker, because it is a JSON value that could itself be sent.
  auto with = [](const char* key, json value) {
    json body = newLocation("NEW", "branch");
    if (value.is_discarded()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    return body.dump();
  };
  const json absent = json(json::value_t::discarded);
  // Types are matched exactly, so "Branch" with a capital is refused. An empty code is treated
  // like a missing one.
  const struct {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {with("location_type", "warehouse"), 400, kInvalidBody},
      {with("location_type", "Branch"), 400, kInvalidBody},
      {with("location_type", absent), 400, kInvalidBody},
      {with("location_code", ""), 400, kInvalidBody},
      {with("name_en", absent), 400, kInvalidBody},
      {with("name_ar", absent), 400, kInvalidBody},
      {with("phone", 12345), 400, kInvalidBody},
      {"", 400, kInvalidBody},
      {newLocation("SHARED", "storage").dump(), 409,
       R"({"error":"Location code already exists","code":"DUPLICATE_CODE"})"},
  };
  for (const auto& c : cases) {
    Response refused = server.request("POST", "/api/v1/locations", c.body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, c.status) << c.body;
    EXPECT_EQ(refused.body, c.reply) << c.body;
  }
  // The two rows are the planted one and this store's SHARED, and only the latter was queued.
  EXPECT_EQ(countRows("locations"), 2);
  EXPECT_EQ(countRows("sync_queue"), 1);

  // The purchases role may not create locations. The cashier gets 403 even for another store's
  // location, so the role is checked before the lookup.
  EXPECT_EQ(server.post("/api/v1/locations", newLocation("X", "branch"), purchases).status, 403);
  EXPECT_EQ(server.put("/api/v1/locations/theirs", json::object(), cashier).status, 403);
}

// Sends an empty update first and then a full one, comparing the complete row after each.
TEST_F(LocationsTest, UpdateSetsGivenColumnsOnly) {
  Response created = server.post("/api/v1/locations", newLocation("BR1", "branch"), manager);
  std::string id = created.body_json()["id"];
  const std::string columns =
      "SELECT location_code, name_en, name_ar, location_type, address, phone, can_sell, "
      "can_purchase, can_return, is_active, is_24_hours, opening_time, closing_time, updated_at "
      "FROM locations WHERE id = ?";
  json before = server.rows(columns, {id})[0];

  // Moves the clock from 10:00 to 12:00 so that a new updated_at can be told from the old one. The
  // manager's token is still accepted after these two hours.
  server.clock.advance(std::chrono::hours(2));
  // An empty object is a valid update: it changes nothing but updated_at, and it still queues a
  // sync row.
  Response empty = server.put("/api/v1/locations/" + id, json::object(), manager);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body_json(), (json{{"id", id}, {"message", "Location updated"}}));
  json expected = before;
  expected["updated_at"] = "2025-03-04 12:00:00";
  EXPECT_EQ(server.rows(columns, {id})[0], expected);
  EXPECT_EQ(syncRows().back(), (json{{"table_name", "locations"},
                                     {"record_id", id},
                                     {"operation", "UPDATE"},
                                     {"payload", "{\"id\":\"" + id + "\"}"}}));

  // Null keeps the old Arabic name, while the empty address is stored as given. The flags are sent
  // as the numbers 0 and 1.
  Response changed = server.put("/api/v1/locations/" + id,
                                {{"location_code", "BR9"},
                                 {"name_en", "Renamed"},
                                 {"name_ar", nullptr},
                                 {"location_type", "kiosk"},
                                 {"address", ""},
                                 {"phone", "555"},
                                 {"can_sell", 0},
                                 {"can_purchase", 0},
                                 {"can_return", 0},
                                 {"is_active", 0},
                                 {"is_24_hours", 1},
                                 {"opening_time", "00:00"},
                                 {"closing_time", "23:59"}},
                                manager);
  ASSERT_EQ(changed.status, 200);
  // updated_at is still 12:00 because the clock has not moved since the empty update.
  EXPECT_EQ(server.rows(columns, {id})[0], (json{{"location_code", "BR9"},
                                                 {"name_en", "Renamed"},
                                                 {"name_ar", "موقع"},
                                                 {"location_type", "kiosk"},
                                                 {"address", ""},
                                                 {"phone", "555"},
                                                 {"can_sell", 0},
                                                 {"can_purchase", 0},
                                                 {"can_return", 0},
                                                 {"is_active", 0},
                                                 {"is_24_hours", 1},
                                                 {"opening_time", "00:00"},
                                                 {"closing_time", "23:59"},
                                                 {"updated_at", "2025-03-04 12:00:00"}}));
}

// Here the location is looked up before the body is read, so an unknown id gives 404 even when the
// body is not JSON.
TEST_F(LocationsTest, UpdateRefusals) {
  std::string id =
      server.post("/api/v1/locations", newLocation("A1", "branch"), manager).body_json()["id"];
  // The second location exists so that renaming A1 to A2 runs into the unique code.
  ASSERT_EQ(server.post("/api/v1/locations", newLocation("A2", "branch"), manager).status, 201);
  exec(
      "INSERT INTO locations (id, supermarket_id, location_code) VALUES ('theirs', 'sm-other', "
      "'Z')");
  const char* const notFound = R"({"error":"Location not found","code":"NOT_FOUND"})";
  // The same body with is_active set to true gives 404 for the other store's location and 400 for
  // this store's own, as the flag must be a number. The clash of codes surfaces as a database
  // error with status 500, unlike the 409 on creation.
  const struct {
    std::string id;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"theirs", "{}", 404, notFound},
      {"made-up", "{}", 404, notFound},
      {"made-up", "not json", 404, notFound},
      {"theirs", R"({"is_active":true})", 404, notFound},
      {id, R"({"is_active":true})", 400, kInvalidBody},
      {id, R"({"can_sell":"1"})", 400, kInvalidBody},
      {id, R"({"name_en":5})", 400, kInvalidBody},
      {id, "[]", 400, kInvalidBody},
      // A code that another location of the store uses is refused by the schema.
      {id, R"({"location_code":"A2"})", 500,
       R"({"error":"Failed to update location","code":"DB_ERROR"})"},
  };
  for (const auto& c : cases) {
    Response refused = server.request("PUT", "/api/v1/locations/" + c.id, c.body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, c.status) << c.id << " " << c.body;
    EXPECT_EQ(refused.body, c.reply) << c.id << " " << c.body;
  }
  EXPECT_TRUE(logged("update location failed"));
  // Neither the failed rename nor the requests against the other store's row have changed a code.
  EXPECT_EQ(server.scalar("SELECT location_code FROM locations WHERE id = ?", {id}),
            db::Value("A1"));
  EXPECT_EQ(server.scalar("SELECT location_code FROM locations WHERE id = 'theirs'"),
            db::Value("Z"));
  // Only the two creations are queued; the refused updates add nothing.
  EXPECT_EQ(countRows("sync_queue"), 2);
}

// The list is sorted by code, includes inactive locations and leaves out other stores.
TEST_F(LocationsTest, ListShowsThisStoreByCodeActiveOrNot) {
  // With no locations the reply still holds an empty array, not null.
  EXPECT_EQ(server.get("/api/v1/locations", cashier).body, R"({"data":[]})");
  // Created out of order on purpose, so that insertion order cannot pass for sorting by code.
  for (const char* code : {"C", "A", "B"}) {
    ASSERT_EQ(server.post("/api/v1/locations", newLocation(code, "branch"), manager).status, 201);
  }
  exec("UPDATE locations SET is_active = 0 WHERE location_code = 'B'");
  // The code "0" sorts before "A", so if this row leaked into the list it would come first and
  // shift every index below.
  exec(
      "INSERT INTO locations (id, supermarket_id, location_code) VALUES ('theirs', 'sm-other', "
      "'0')");
  Response listed = server.get("/api/v1/locations", cashier);
  ASSERT_EQ(listed.status, 200);
  json data = listed.body_json()["data"];
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]["location_code"], "A");
  EXPECT_EQ(data[1]["location_code"], "B");
  EXPECT_EQ(data[1]["is_active"], 0);
  EXPECT_EQ(data[2]["location_code"], "C");
  // newLocation sends no opening time, so 08:00 is a default.
  EXPECT_EQ(data[0]["opening_time"], "08:00");
  EXPECT_TRUE(data[0].contains("created_at"));
  // This list is not paged, so its reply carries no total.
  EXPECT_FALSE(listed.body_json().contains("total"));
}

}  // namespace
}  // namespace store::testing
