/*
 * Drives staff sign-in, token refresh and sign-out over HTTP against a TestServer that each test
 * builds for itself, mostly comparing exact status codes and reply bodies. A test creates
 * accounts, posts credentials through the login helper and passes the returned tokens on to the
 * refresh endpoint or to guarded routes. Time comes from the server's clock, which tests move by
 * hand, so token lifetimes and the lockout can be checked at their limits without waiting. Failed
 * sign-ins add up within one server: the fifth still gets 401 and the next attempt 429, so the
 * number and order of login calls in a test matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "auth/jwt.h"
#include "auth/login_attempts.h"
#include "support/test_server.h"

namespace store {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::Response;
using testing::TestServer;

// The raw JSON bodies further down spell this value out. Keep them in step, so that each of those
// bodies differs from a good one only in the flaw it is there to show.
const std::string kPassword = "right-password";

Response login(TestServer& server, const std::string& username, const std::string& password) {
  return server.post("/api/v1/auth/login", {{"username", username}, {"password", password}});
}

// The body is compared as a whole, so a reply that hinted at the reason, such as an unknown name,
// would fail.
void expectSignInRefused(const Response& response) {
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"Invalid username or password","code":"AUTH_FAILED"})");
}

// The text says 15 minutes however much of the block is left. The lockout test expects the same
// body one second before the end.
void expectBlocked(const Response& response) {
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(
      response.body,
      R"({"error":"Too many failed attempts. Try again in 15 minutes.","code":"IP_BLOCKED"})");
}

// ordered_json keeps the keys in the order of the reply, so callers check field order as well as
// presence. Plain json would sort them by name.
std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(Login, AnswersTokensAndTheUserRecord) {
  TestServer server;
  std::string id = server.createUser("amal", "supermarket_manager", kPassword);

  Response first = login(server, "amal", kPassword);
  ASSERT_EQ(first.status, 200) << first.body;
  auto body = ordered_json::parse(first.body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"token", "refresh_token", "user"}));
  // NULL columns are left out; email is never read at sign-in.
  EXPECT_EQ(body["user"].dump(),
            ordered_json::parse(R"({"id":")" + id +
                                R"(","supermarket_id":"sm-test",)"
                                R"("username":"amal","role":"supermarket_manager",)"
                                R"("is_active":true,"language_preference":"ar",)"
                                R"("ui_theme":"light","location_id":"loc-main",)"
                                R"("created_at":"2025-03-04T10:00:00Z",)"
                                R"("updated_at":"2025-03-04T10:00:00Z"})")
                .dump());

  // The same instant is the base for all expiry checks below. verifyToken takes the time as an
  // argument, so later moments can be tried without moving the server's clock.
  const TimePoint now = server.clock.now();
  auto access = auth::verifyToken(body["token"].get<std::string>(), server.config().JWTSecret, now);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->UserID, id);
  EXPECT_EQ(access->SupermarketID, "sm-test");
  EXPECT_EQ(access->Role, "supermarket_manager");
  // The access token lasts a day, the refresh token thirty.
  const std::string refresh = body["refresh_token"].get<std::string>();
  // Exactly 24 hours after issue the token is already refused, so the expiry moment itself is
  // outside its life.
  EXPECT_FALSE(auth::verifyToken(body["token"].get<std::string>(), server.config().JWTSecret,
                                 now + std::chrono::hours(24)));
  // Thirty days are 720 hours, so at 719 the refresh token has one hour left.
  EXPECT_TRUE(auth::verifyToken(refresh, server.config().JWTSecret, now + std::chrono::hours(719)));

  // The column holds SQLite's form with a space, while the API shows the same kind of time with T
  // and Z.
  EXPECT_EQ(server.scalar("SELECT last_login_at FROM users WHERE id = ?", {id}),
            db::Value(std::string("2025-03-04 10:00:00")));

  // Every column present, and the previous sign-in time rather than this one.
  server.db()
      .exec(
          "UPDATE users SET full_name_en = 'Amal', full_name_ar = 'أمل', phone = '+968 1', "
          "email = 'a@example.com' WHERE id = ?",
          {id})
      .value();
  // Moving on by an hour makes the two sign-ins distinguishable: the reply must say 10:00, the
  // previous one, while the column already says 11:00.
  server.clock.advance(std::chrono::hours(1));
  Response second = login(server, "amal", kPassword);
  ASSERT_EQ(second.status, 200);
  auto user = ordered_json::parse(second.body)["user"];
  // The address was filled in above and is still missing from the list, which shows that it is
  // left out for its own sake and not for being NULL.
  EXPECT_EQ(keysOf(user), (std::vector<std::string>{
                              "id", "supermarket_id", "username", "full_name_en", "full_name_ar",
                              "role", "phone", "is_active", "language_preference", "ui_theme",
                              "location_id", "last_login_at", "created_at", "updated_at"}));
  EXPECT_EQ(user["full_name_ar"], "أمل");
  EXPECT_EQ(user["last_login_at"], "2025-03-04T10:00:00Z");
  EXPECT_EQ(server.scalar("SELECT last_login_at FROM users WHERE id = ?", {id}),
            db::Value(std::string("2025-03-04 11:00:00")));
}

// The five refusals do double duty: each must look the same from outside, and together they use up
// the limit, so the right password is blocked at the end.
TEST(Login, RefusalsLookAlikeAndCount) {
  TestServer server;
  server.createUser("amal", "supervisor", kPassword);
  server.createUser("gone", "supervisor", kPassword);
  // bcrypt, for one, reads no more than 72 bytes, so a password that only adds a 73rd byte would
  // match the stored hash unless the length is checked separately. The case with the extra byte
  // covers this.
  const std::string longest(72, 'p');
  server.createUser("long", "supervisor", longest);
  server.db().exec("UPDATE users SET is_active = 0 WHERE username = 'gone'").value();
  // The same name in another store is not this store's account.
  server.db()
      .exec(
          "INSERT INTO users (id, supermarket_id, username, password_hash, role) "
          "SELECT 'other-store-user', 'sm-other', 'nadia', password_hash, role FROM users "
          "WHERE username = 'amal'")
      .value();

  struct Case {
    const char* name;
    const char* username;
    std::string password;
  } cases[] = {
      {"wrong password", "amal", "wrong-password"},
      {"unknown username", "nobody", kPassword},
      {"deactivated", "gone", kPassword},
      {"other store", "nadia", kPassword},
      {"73 bytes whose first 72 are right", "long", longest + "x"},
  };
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSignInRefused(login(server, c.username, c.password));
    ++failures;
    // Different usernames share one entry, so failures are not counted by name. Names that have no
    // account count as well.
    EXPECT_EQ(server.app().handler().failedLogins.size(), 1u);
  }
  // The limit is five, so a sixth case in the table would get 429 instead of the 401 that the loop
  // expects.
  EXPECT_EQ(failures, 5);
  expectBlocked(login(server, "amal", kPassword));
}

TEST(Login, BadBodiesAreRefusedWithoutCounting) {
  TestServer server;
  server.createUser("amal", "supervisor", kPassword);
  const std::string bodies[] = {
      "",
      "not json",
      "[]",
      R"({"username":"amal"})",
      R"({"password":"right-password"})",
      R"({"username":"","password":"right-password"})",
      R"({"username":"amal","password":""})",
      R"({"username":7,"password":"right-password"})",
      R"({"username":"amal","password":["right-password"]})",
  };
  // There are nine bodies, more than the five failures that lead to a block. If they counted, the
  // later ones would get 429, and so would the valid sign-in at the end.
  for (const auto& body : bodies) {
    Response response = server.request("POST", "/api/v1/auth/login", body);
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_EQ(response.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})");
  }
  // The size is zero, so a bad body does not even create an entry.
  EXPECT_EQ(server.app().handler().failedLogins.size(), 0u);
  EXPECT_EQ(login(server, "amal", kPassword).status, 200);
}

TEST(Login, LockoutSequence) {
  TestServer server;
  server.createUser("amal", "supervisor", kPassword);

  // Four failures, then a success clears them: the next failure counts as the first.
  for (int i = 0; i < 4; ++i) expectSignInRefused(login(server, "amal", "wrong"));
  ASSERT_EQ(login(server, "amal", kPassword).status, 200);
  // Had the success not cleared the count, the first of these would be the fifth failure and the
  // second would already be blocked.
  for (int i = 0; i < 4; ++i) expectSignInRefused(login(server, "amal", "wrong"));
  ASSERT_EQ(login(server, "amal", kPassword).status, 200);

  for (int i = 0; i < 5; ++i) expectSignInRefused(login(server, "amal", "wrong"));
  // The clock stands still between calls, so this is exactly the time at which the block began.
  const TimePoint fifthFailure = server.clock.now();
  expectBlocked(login(server, "amal", kPassword));
  // Refused before the body is read.
  expectBlocked(server.request("POST", "/api/v1/auth/login", ""));
  // At 14 minutes 59 seconds the block still holds, and at 15 minutes sharp it is over. The
  // refused attempts in between, the last one a second before the end, do not extend it.
  server.clock.set(fifthFailure + minutes(15) - seconds(1));
  expectBlocked(login(server, "amal", kPassword));
  server.clock.set(fifthFailure + minutes(15));
  EXPECT_EQ(login(server, "amal", kPassword).status, 200);
}

TEST(Login, SimultaneousFailuresAllCount) {
  TestServer server;
  server.createUser("amal", "supervisor", kPassword);
  std::vector<std::future<Response>> replies;
  for (int i = 0; i < 5; ++i) {
    // The async policy forces separate threads. With the default policy the calls could be
    // deferred and run one after another inside get(), and nothing would overlap.
    replies.push_back(std::async(std::launch::async, [&] { return login(server, "amal", "x"); }));
  }
  for (auto& reply : replies) expectSignInRefused(reply.get());
  // If two threads overwrote each other's count, fewer than five failures would be recorded and
  // this sign-in would succeed.
  expectBlocked(login(server, "amal", kPassword));
}

TEST(RefreshToken, IssuesANewPairWhileTheAccountIsActive) {
  TestServer server;
  std::string id = server.createUser("amal", "supervisor", kPassword);
  auto signedIn = login(server, "amal", kPassword).body_json();
  const std::string refresh = signedIn["refresh_token"];
  const std::string access = signedIn["token"];
  const std::string& secret = server.config().JWTSecret;

  // A refresh token and an access token both buy a new pair; the role stays the one signed in
  // with, even after the account's role changed.
  server.db().exec("UPDATE users SET role = 'supermarket_manager' WHERE id = ?", {id}).value();
  // Two hours later, a check 23 hours ahead lies 25 hours after the sign-in. The first access
  // token would have expired by then, so passing it proves that the new one has a fresh lifetime.
  server.clock.advance(std::chrono::hours(2));
  for (const std::string& presented : {refresh, access}) {
    Response response = server.post("/api/v1/auth/refresh", {{"refresh_token", presented}});
    ASSERT_EQ(response.status, 200) << response.body;
    auto body = ordered_json::parse(response.body);
    // Here refresh_token comes before token, the reverse of the sign-in reply.
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"refresh_token", "token"}));
    for (const char* key : {"token", "refresh_token"}) {
      auto claims = auth::verifyToken(body[key].get<std::string>(), secret, server.clock.now());
      ASSERT_TRUE(claims) << key;
      EXPECT_EQ(claims->UserID, id);
      EXPECT_EQ(claims->Role, "supervisor");
      EXPECT_EQ(claims->SupermarketID, "sm-test");
    }
    // The new access token runs a day from now.
    EXPECT_TRUE(auth::verifyToken(body["token"].get<std::string>(), secret,
                                  server.clock.now() + std::chrono::hours(23)));
  }

  // Deactivated: no new pair, though the old access token keeps working until it expires.
  server.db().exec("UPDATE users SET is_active = 0 WHERE id = ?", {id}).value();
  // This refresh token was accepted a moment ago and has not expired, so only the changed account
  // row can cause the refusal.
  Response refused = server.post("/api/v1/auth/refresh", {{"refresh_token", refresh}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"User no longer active","code":"USER_INACTIVE"})");
  EXPECT_EQ(server.get("/api/v1/staff", access).status, 403);  // authenticated, then guarded
  // Only a 401 would mean that the token was rejected, so any other status is accepted.
  EXPECT_NE(server.get("/api/v1/locations", access).status, 401);
}

TEST(RefreshToken, Refusals) {
  TestServer server;
  std::string id = server.createUser("amal", "supervisor", kPassword);
  const std::string& secret = server.config().JWTSecret;
  const TimePoint now = server.clock.now();
  // Issued 720 hours and one second ago, so it is one second past its thirty days.
  auto expired = auth::GenerateRefreshToken(id, "sm-test", "supervisor", secret,
                                            now - std::chrono::hours(720) - seconds(1));
  // The claims are all valid and only the signing key differs, so the refusal rests on the
  // signature alone.
  auto forged = auth::GenerateRefreshToken(id, "sm-test", "supervisor", "other-secret", now);
  // Properly signed and in date, but there is no account with the id box-1. It therefore passes
  // the token check and fails at the account lookup.
  auto member = auth::GenerateRefreshToken("box-1", "sm-test", "customer", secret, now);
  server.db()
      .exec(
          "INSERT INTO users (id, supermarket_id, username, password_hash, role) "
          "VALUES ('elsewhere', 'sm-other', 'x', 'x', 'supervisor')")
      .value();
  auto otherStore = auth::GenerateRefreshToken("elsewhere", "sm-other", "supervisor", secret, now);

  // The replies fall into three groups. Without a non-empty string token it is 400, a token that
  // does not verify is TOKEN_INVALID, and a token that verifies but has no active account in this
  // store is USER_INACTIVE.
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* reply;
  } cases[] = {
      {"no body", "", 400, R"({"error":"refresh_token required","code":"INVALID_REQUEST"})"},
      {"missing", "{}", 400, R"({"error":"refresh_token required","code":"INVALID_REQUEST"})"},
      {"empty", R"({"refresh_token":""})", 400,
       R"({"error":"refresh_token required","code":"INVALID_REQUEST"})"},
      {"a number", R"({"refresh_token":5})", 400,
       R"({"error":"refresh_token required","code":"INVALID_REQUEST"})"},
      {"garbage", R"({"refresh_token":"a.b.c"})", 401,
       R"({"error":"Invalid or expired refresh token","code":"TOKEN_INVALID"})"},
      {"expired", json{{"refresh_token", *expired}}.dump(), 401,
       R"({"error":"Invalid or expired refresh token","code":"TOKEN_INVALID"})"},
      {"other secret", json{{"refresh_token", *forged}}.dump(), 401,
       R"({"error":"Invalid or expired refresh token","code":"TOKEN_INVALID"})"},
      {"member token", json{{"refresh_token", *member}}.dump(), 401,
       R"({"error":"User no longer active","code":"USER_INACTIVE"})"},
      {"account of another store", json{{"refresh_token", *otherStore}}.dump(), 401,
       R"({"error":"User no longer active","code":"USER_INACTIVE"})"},
  };
  for (const auto& c : cases) {
    Response response = server.request("POST", "/api/v1/auth/refresh", c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.reply) << c.name;
  }
}

TEST(Logout, ChangesNothing) {
  TestServer server;
  server.createUser("amal", "supervisor", kPassword);
  std::string token = login(server, "amal", kPassword).body_json()["token"].get<std::string>();
  // Signing out works with or without a bearer token and answers the same both times.
  for (const std::string& bearer : {std::string(), token}) {
    Response response = server.post("/api/v1/auth/logout", json::object(), bearer);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"success":true})");
  }
  EXPECT_NE(server.get("/api/v1/locations", token).status, 401);  // tokens stay valid
}

TEST(StaffAccess, NoSecretReachesTheLog) {
  TestServer server;
  std::string id = server.createUser("amal", "supervisor", kPassword);
  auto signedIn = login(server, "amal", kPassword).body_json();
  // The requests up to here send or return each secret at least once, including a wrong password,
  // so each has had a chance to be logged.
  expectSignInRefused(login(server, "amal", "wrong-password-7"));
  (void)server.post("/api/v1/auth/refresh", {{"refresh_token", signedIn["refresh_token"]}});
  server.get("/api/v1/locations", signedIn["token"].get<std::string>());
  std::string hash =
      std::get<std::string>(server.scalar("SELECT password_hash FROM users WHERE id = ?", {id}));

  auto lines = server.logLines();
  // Without any lines the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // The whole entry is searched as text, so a secret is found in whichever field it stands.
    std::string text = line.dump();
    for (const std::string& secret :
         {kPassword, std::string("wrong-password-7"), hash, signedIn["token"].get<std::string>(),
          signedIn["refresh_token"].get<std::string>(), server.config().JWTSecret}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace store
