// Authentication of requests through the real server: the refusal table.
#include "auth/middleware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "auth/jwt.h"
#include "support/test_server.h"

namespace store {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Bodies are compared as text, so the order of the keys is fixed as well as the wording. Clients
// can tell the refusals apart by the code.
const std::string kRequired = R"({"error":"Authorization header required","code":"AUTH_REQUIRED"})";
const std::string kFormat =
    R"({"error":"Invalid authorization format","code":"AUTH_INVALID_FORMAT"})";
const std::string kInvalid = R"({"error":"Invalid or expired token","code":"AUTH_TOKEN_INVALID"})";
const std::string kForbidden = R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})";

TEST(AuthMiddleware, RefusalTable) {
  testing::TestServer server;
  const std::string& secret = server.config().JWTSecret;
  // Issue times are set relative to the server's own clock, since that is what its middleware
  // compares them with.
  const TimePoint now = server.clock.now();
  // Moving the issue time back makes a token of any age, and another key makes one with a foreign
  // signature.
  auto sign = [&](const std::string& role, TimePoint at, const std::string& key) {
    return auth::GenerateToken("user-1", "sm-test", role, key, at).value();
  };
  const std::string manager = sign("supermarket_manager", now, secret);
  // 719 hours is one hour short of 30 days, so this token is still valid.
  const std::string refresh = auth::GenerateRefreshToken("user-1", "sm-test", "supermarket_manager",
                                                         secret, now - hours(719))
                                  .value();
  // 720 hours is exactly 30 days. The lifetime ends at this very instant, and a token is no longer
  // accepted at its expiry.
  const std::string expiredRefresh =
      auth::GenerateRefreshToken("user-1", "sm-test", "supermarket_manager", secret,
                                 now - hours(720))
          .value();
  // Takes the genuine payload from between the two dots and puts it behind a header that asks for
  // no signature. In "aa.bbb.c" the dots are at 2 and 6, so the cut starts at 3 and takes 6 - 2 -
  // 1 = 3 characters. The closing dot leaves the signature part empty.
  const std::string none =
      auth::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
      manager.substr(manager.find('.') + 1, manager.rfind('.') - manager.find('.') - 1) + ".";

  // The order of the rows matters at both ends: the log checks below need a refused request first
  // and an accepted one last. With two spaces the scheme is recognised and the rest, starting with
  // a space, fails as a token, hence kInvalid and not kFormat. A valid token with the wrong role
  // gets 403, not 401, because the caller is known but not allowed in.
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> authorization;  // none: no header at all
    int status;
    std::string body;  // empty: the request passed authentication
  } cases[] = {
      {"no header", "/api/v1/staff", std::nullopt, 401, kRequired},
      {"empty header", "/api/v1/staff", "", 401, kRequired},
      {"scheme in lower case", "/api/v1/staff", "bearer " + manager, 401, kFormat},
      {"other scheme", "/api/v1/staff", "Basic " + manager, 401, kFormat},
      {"only the word", "/api/v1/staff", "Bearer", 401, kFormat},
      {"the word and trailing spaces", "/api/v1/staff", "Bearer   ", 401, kFormat},
      {"tab instead of space", "/api/v1/staff", "Bearer\t" + manager, 401, kFormat},
      {"token without scheme", "/api/v1/staff", manager, 401, kFormat},
      {"two spaces", "/api/v1/staff", "Bearer  " + manager, 401, kInvalid},
      {"trailing word", "/api/v1/staff", "Bearer " + manager + " x", 401, kInvalid},
      {"garbage", "/api/v1/staff", "Bearer abc.def.ghi", 401, kInvalid},
      {"truncated", "/api/v1/staff", "Bearer " + manager.substr(0, manager.size() - 1), 401,
       kInvalid},
      {"big token", "/api/v1/staff", "Bearer " + std::string(7000, 'A') + ".e30.x", 401, kInvalid},
      {"other secret", "/api/v1/staff", "Bearer " + sign("supermarket_manager", now, "x"), 401,
       kInvalid},
      {"alg none", "/api/v1/staff", "Bearer " + none, 401, kInvalid},
      {"expired a second ago", "/api/v1/staff",
       "Bearer " + sign("supermarket_manager", now - hours(24) - seconds(1), secret), 401,
       kInvalid},
      {"refresh token past 30 days", "/api/v1/staff", "Bearer " + expiredRefresh, 401, kInvalid},
      {"member on a guarded route", "/api/v1/staff", "Bearer " + sign("customer", now, secret), 403,
       kForbidden},
      {"member on an unguarded route", "/api/v1/locations",
       "Bearer " + sign("customer", now, secret), 403, kForbidden},
      {"role not in the guard", "/api/v1/staff", "Bearer " + sign("supervisor", now, secret), 403,
       kForbidden},
      {"guard is case-sensitive", "/api/v1/staff",
       "Bearer " + sign("Supermarket_Manager", now, secret), 403, kForbidden},
      {"manager", "/api/v1/staff", "Bearer " + manager, 200, ""},
      {"refresh token as bearer", "/api/v1/staff", "Bearer " + refresh, 200, ""},
      {"expiring in a second", "/api/v1/staff",
       "Bearer " + sign("supermarket_manager", now - hours(24) + seconds(1), secret), 200, ""},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // No header and an empty header are different requests, so the header is added only when the
    // row has a value, even an empty one.
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    testing::Response response = server.request("GET", c.path, "", headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    // For accepted requests the body is the route's own answer, so only the status is compared.
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.name;
    }
  }

  // The caller's id reaches the request log once authentication has passed, and only then.
  std::vector<std::string> users;
  for (const auto& line : server.logLines()) {
    // The server logs other messages too; only the line written for a request counts here.
    if (line["msg"] != "request") continue;
    users.push_back(line["user_id"].is_null() ? "-" : line["user_id"].get<std::string>());
    // The bearer token must not reach the log, where it could be read and used until it expires.
    EXPECT_EQ(line.dump().find(manager), std::string::npos);
  }
  // One line per row shows that refused requests are logged as well. The assertion also stops the
  // test before front() and back() could touch an empty list.
  ASSERT_EQ(users.size(), std::size(cases));
  EXPECT_EQ(users.front(), "-");
  EXPECT_EQ(users.back(), "user-1");
}

TEST(AuthMiddleware, AStorelessTokenLeavesTheStoreEmpty) {
  ManualClock clock(testing::defaultStartTime());
  const std::string secret = "s";
  // The middleware is called directly here, without a server, and for the audience that the staff
  // routes above turn away.
  auto middleware = auth::AuthMiddleware(secret, clock, auth::Audience::Member);
  httplib::Request request;
  request.set_header(
      "Authorization",
      "Bearer " + auth::GenerateToken("box-1", "", "customer", secret, clock.now()).value());
  http::Context context(request);
  // A leftover value shows whether the middleware overwrites the store id. Code that set it only
  // when the token names a store would leave "stale" in place, and the request would run against
  // the wrong store.
  context.supermarketId = "stale";
  // The next handler answers with 299, a status that no refusal uses, so seeing it proves that the
  // request was passed on.
  http::Reply reply = middleware(context, [] { return http::emptyReply(299); });
  EXPECT_EQ(reply.status, 299);  // the member group admits members
  EXPECT_EQ(context.userId, "box-1");
  EXPECT_EQ(context.role, "customer");
  EXPECT_EQ(context.supermarketId, "");
}

}  // namespace
}  // namespace store
