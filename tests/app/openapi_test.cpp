// The API description against the route table, both ways: every route is described with the
// access, roles and rate limit its chain really applies, and every described operation is
// routed. The replies themselves are checked by every end-to-end test (support/openapi_check).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/openapi_document.h"
#include "app/routes.h"
#include "auth/jwt.h"
#include "core/clock.h"
#include "support/openapi_check.h"
#include "support/test_server.h"

namespace store {
namespace {

using testing::openapiDescription;

// The status the probe handler answers with. It must be one that no guard in a chain uses, since
// seeing it is the only sign that a request got through.
constexpr int kPassed = 299;
// Every staff role has to be listed: a route that admits all of these is taken to have no role
// restriction.
const std::vector<std::string> kStaffRoles = {"supermarket_manager", "supervisor",
                                              "purchases_staff",     "iban_staff",
                                              "expenses_staff",      "cleaner"};
// A path item in OpenAPI may also hold keys that are not methods, such as "parameters", so only
// these names are looked up.
const std::vector<std::string> kMethods = {"get", "post", "put", "patch", "delete"};

// "/api/v1/items/:id" -> "/api/v1/items/{id}"
std::string openapiPath(const std::string& pattern) {
  std::string path;
  std::size_t start = 0;
  while (start < pattern.size()) {
    // Searching from start + 1 skips the segment's own slash, so each segment keeps it: "/api",
    // "/v1", "/items", "/:id". The colon of a parameter is therefore at index 1.
    std::size_t end = pattern.find('/', start + 1);
    if (end == std::string::npos) end = pattern.size();
    std::string segment = pattern.substr(start, end - start);
    path += segment.size() > 1 && segment[1] == ':' ? "/{" + segment.substr(2) + "}" : segment;
    start = end;
  }
  return path;
}

std::string lowerCase(std::string text) {
  // std::tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What a route's chain does, found by running it with a probe in place of the handler.
struct Guard {
  std::string access;              // "public", "member" or "staff"
  std::set<std::string> roles;     // staff roles let through; empty when every role is
  std::string rateLimit;           // "pos", "dashboard" or empty
};

// Registers the routes on a router of its own, so that a chain can be run directly without a
// network request. What a chain does is learnt from the replies to requests with different roles,
// and that is compared with the description.
class OpenAPIDescription : public ::testing::Test {
 protected:
  OpenAPIDescription() : limiters(clock) {
    registerRoutes(router, server.app().handler(), limiters, longReads, server.config(), clock);
  }

  // Runs one route's chain for a caller with the given role and address and returns the status. An
  // empty role sends no token; otherwise the token is signed with the server's secret and dated by
  // the fixture's clock, so that only the role can be the reason for a refusal.
  int call(const http::Router::Route& route, const std::string& role, const std::string& address) {
    httplib::Request request;
    request.method = route.method;
    request.path = concretePath(route.pattern);
    request.remote_addr = address;
    if (!role.empty()) {
      auto token = auth::GenerateToken("user-1", "sm-test", role, server.config().JWTSecret,
                                       clock.now());
      request.set_header("Authorization", "Bearer " + token.value());
    }
    http::Context context(request);
    // The result is used without a check, so the path made from the pattern must match a
    // registered route.
    context.pathParams = router.match(request.method, request.path)->params;
    return http::runChain(context, route.chain,
                          [](http::Context&) { return http::emptyReply(kPassed); })
        .status;
  }

  static std::string concretePath(const std::string& pattern) {
    std::string path = openapiPath(pattern);
    std::string concrete;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '{') {
        concrete += "some-id";
        // Jumps to the closing brace, and the loop's own step then passes it: "/items/{id}/x"
        // becomes "/items/some-id/x".
        i = path.find('}', i);
      } else {
        concrete += path[i];
      }
    }
    return concrete;
  }

  std::string freshAddress() {
    int n = ++addresses;
    return "10.2." + std::to_string(n / 250) + "." + std::to_string(n % 250);
  }

  // Tries callers from the least privileged upwards and stops at the first that gets through, so
  // the order decides the answer. Public and member routes return before the rate limit is
  // measured, so theirs stays empty.
  Guard probe(const http::Router::Route& route) {
    Guard guard;
    if (call(route, "", freshAddress()) == kPassed) {
      guard.access = "public";
      return guard;
    }
    // A customer is signed in but is not staff, so getting through here means that any role
    // restriction is absent.
    if (call(route, "customer", freshAddress()) == kPassed) {
      guard.access = "member";
      return guard;
    }
    guard.access = "staff";
    for (const auto& role : kStaffRoles) {
      if (call(route, role, freshAddress()) == kPassed) guard.roles.insert(role);
    }
    // Admitting all six roles is recorded as an empty set, the form in which the description
    // leaves out "x-roles".
    if (guard.roles.size() == kStaffRoles.size()) guard.roles.clear();
    // The limit can only be seen with a role the chain lets through, and all calls must share one
    // address to add up.
    const std::string admitted = guard.roles.empty() ? "cleaner" : *guard.roles.begin();
    const std::string address = freshAddress();
    for (int i = 1; i <= 31; ++i) {
      if (call(route, admitted, address) == 429) {
        // The first refused call tells the limit: the 21st means 20 were allowed, the 6th means 5.
        // Another number gives a text such as "after 10", which shows the measured limit in the
        // failed comparison.
        guard.rateLimit = i == 21 ? "pos" : i == 6 ? "dashboard" : "after " + std::to_string(i - 1);
        break;
      }
    }
    return guard;
  }

  testing::TestServer server;
  // This clock stands still during a probe, so no allowance comes back between the calls that are
  // counted. It must stay above `limiters`, which is constructed from it.
  ManualClock clock{testing::defaultStartTime()};
  http::RateLimiters limiters;
  http::LowPriorityWorkers longReads;
  http::Router router;
  int addresses = 0;
};

// Both sides are reduced to keys such as "get /api/v1/items/{id}" and compared in each direction,
// so a failure names the exact operation that is missing.
TEST_F(OpenAPIDescription, EveryRouteIsDescribedAndEveryDescribedOperationIsRouted) {
  std::set<std::string> routed;
  for (const auto& route : router.routes()) {
    routed.insert(lowerCase(route->method) + " " + openapiPath(route->pattern));
  }
  std::set<std::string> described;
  for (const auto& [path, item] : openapiDescription().at("paths").items()) {
    for (const auto& method : kMethods) {
      if (item.contains(method)) described.insert(method + " " + path);
    }
  }
  for (const auto& key : routed) EXPECT_TRUE(described.count(key)) << "not described: " << key;
  for (const auto& key : described) {
    EXPECT_TRUE(routed.count(key)) << "not routed: " << key;
  }
}

TEST_F(OpenAPIDescription, AccessRolesAndRateLimitsAreThoseOfTheRoutes) {
  const json& paths = openapiDescription().at("paths");
  std::set<std::string> operationIds;
  for (const auto& route : router.routes()) {
    const std::string path = openapiPath(route->pattern);
    const std::string method = lowerCase(route->method);
    // A route without a description is reported by the test above; here it is skipped, because
    // at() would throw and end the loop.
    if (!paths.contains(path) || !paths.at(path).contains(method)) continue;
    const json& operation = paths.at(path).at(method);
    SCOPED_TRACE(route->method + " " + path);

    Guard guard = probe(*route);
    // A missing "x-access" reads as an empty string, which a probe never returns, so leaving it
    // out fails. A missing "x-rate-limit" is right for a route without one.
    EXPECT_EQ(operation.value("x-access", ""), guard.access);
    std::set<std::string> roles;
    for (const auto& role : operation.value("x-roles", json::array())) roles.insert(role);
    EXPECT_EQ(roles, guard.roles);
    EXPECT_EQ(operation.value("x-rate-limit", ""), guard.rateLimit);

    const json& security = operation.at("security");
    // In OpenAPI an empty list states that no sign-in is needed, even where the document sets a
    // general requirement.
    EXPECT_EQ(security, guard.access == "public" ? json::array()
                                                 : json::array({{{"bearerAuth", json::array()}}}));
    const json& responses = operation.at("responses");
    // A refusal the chain can give must be among the described replies: 401 without a valid token,
    // 403 for a role that is not admitted, 429 over the limit.
    if (guard.access != "public") {
      EXPECT_TRUE(responses.contains("401"));
    }
    if (guard.access == "staff") {
      EXPECT_TRUE(responses.contains("403"));
    }
    if (!guard.rateLimit.empty()) {
      EXPECT_TRUE(responses.contains("429"));
    }
    // insert reports false for an id already seen. A missing id counts as an empty one, so a
    // second missing id fails too.
    EXPECT_TRUE(operationIds.insert(operation.value("operationId", "")).second)
        << "operationId used twice";
  }
}

TEST_F(OpenAPIDescription, IsServedWithoutSignIn) {
  testing::Response served = server.get("/api/v1/openapi.json");
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "application/json; charset=utf-8");
  // The body must equal the built-in document byte for byte; the version below must agree with the
  // one the health route reports.
  EXPECT_EQ(served.body, api::openapiDocument());
  json document = served.body_json();
  EXPECT_EQ(document.at("openapi"), "3.1.0");
  EXPECT_EQ(document.at("info").at("version"), server.get("/health").body_json().at("version"));
}

// The checker itself: a reply that leaves the description is reported, one that is not
// described is not checked at all.
TEST(ReplyCheck, ReportsRepliesOutsideTheDescription) {
  // `described` says whether the method and path are in the description, `fits` whether no problem
  // is reported. An undescribed request has nothing to be compared with, so it counts as fitting.
  struct Case {
    const char* name;
    std::string method, target;
    int status;
    std::string body;
    bool described;
    bool fits;
  } cases[] = {
      {"fits", "GET", "/health", 200,
       R"({"server":"branch","status":"ok","supermarket_id":"s","version":"0.1.0"})", true, true},
      {"missing key", "GET", "/health", 200, R"({"status":"ok"})", true, false},
      {"extra key", "POST", "/api/v1/auth/logout", 200, R"({"success":true,"x":1})", true, false},
      {"status not described", "POST", "/api/v1/auth/logout", 418, R"({})", true, false},
      {"error code not listed", "PUT", "/api/v1/locations/abc", 404,
       R"({"error":"Location not found","code":"GONE"})", true, false},
      {"listed error code", "PUT", "/api/v1/locations/abc?x=1", 404,
       R"({"error":"Location not found","code":"NOT_FOUND"})", true, true},
      {"not JSON", "GET", "/health", 200, "ok", true, false},
      {"path not described", "GET", "/api/v1/nothing-here", 404, R"({"error":"Not found"})", false,
       true},
      {"method not described", "DELETE", "/api/v1/locations/abc", 404, R"({"error":"Not found"})",
       false, true},
  };
  for (const auto& c : cases) {
    testing::ReplyCheck check = testing::checkReply(c.method, c.target, c.status, c.body);
    EXPECT_EQ(check.described, c.described) << c.name;
    EXPECT_EQ(check.problems.empty(), c.fits) << c.name;
  }
  // A concrete path is turned back into its template. A fixed segment such as "search" stays as it
  // is, and a path that ends in a slash with no id matches nothing and gives an empty string.
  EXPECT_EQ(testing::describedPath("/api/v1/stock-counts/x/close"),
            "/api/v1/stock-counts/{id}/close");
  EXPECT_EQ(testing::describedPath("/api/v1/returns/search"), "/api/v1/returns/search");
  EXPECT_EQ(testing::describedPath("/api/v1/items/"), "");
}

}  // namespace
}  // namespace store
