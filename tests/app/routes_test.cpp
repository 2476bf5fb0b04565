// The route table: every registered route is one of the API's routes, with the group,
// authentication, rate limit and role guard it must have. Routes still to come are skipped
// until their handlers are registered; the ones of staff access must be there already.
#include "app/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "auth/jwt.h"
#include "core/clock.h"
#include "support/test_server.h"

namespace store {
namespace {

// Public needs no token. Member needs a token but admits staff roles as well as customers. Staff
// refuses customers with 403 and may narrow the roles further.
enum class Access { Public, Member, Staff };
// The bursts these stand for are in the rate limit test: 20 calls for POS and 5 for Dashboard.
// None must let 31 calls in a row through.
enum class Limit { None, POS, Dashboard };

struct RouteSpec {
  const char* method;
  const char* pattern;
  Access access;
  std::vector<std::string> roles;  // empty: any caller the access admits
  // Last and with a default, so that rows without a limit can leave it out.
  Limit limit = Limit::None;
};

const std::string kManager = "supermarket_manager";
const std::string kSupervisor = "supervisor";
const std::string kPurchases = "purchases_staff";
const std::string kIban = "iban_staff";
const std::string kExpenses = "expenses_staff";

// The expected table, written out by hand and not derived from the router, so a change in
// registration shows up as a difference. A new route needs a row here, or
// EveryRegisteredRouteIsAnApiRoute fails. Public says only that the route's chain lets an
// anonymous caller through: the probe in call() takes the handler's place, so a check made inside
// a handler, as for a metrics token, is not seen here.
std::vector<RouteSpec> apiRoutes() {
  const auto P = Access::Public;
  const auto M = Access::Member;
  const auto S = Access::Staff;
  // An empty list means no role guard, not that nobody is admitted.
  const std::vector<std::string> any;
  const std::vector<std::string> manager{kManager};
  // The order within a role list does not affect who is admitted, but the rate limit test takes
  // the first entry as its admitted caller, so that entry must be a role the route accepts.
  const std::vector<std::string> supervisors{kSupervisor, kManager};
  const std::vector<std::string> purchases{kPurchases, kManager};
  const std::vector<std::string> iban{kManager, kIban};
  const std::vector<std::string> expenses{kExpenses, kManager};
  return {
      {"GET", "/health", P, any},
      {"GET", "/api/v1/openapi.json", P, any},
      {"POST", "/api/v1/auth/login", P, any},
      {"POST", "/api/v1/auth/refresh", P, any},
      {"POST", "/api/v1/auth/logout", P, any},
      {"POST", "/api/v1/auth/forgot-password", P, any},
      {"POST", "/api/v1/auth/reset-password", P, any},
      {"GET", "/api/v1/whatsapp/webhook/:supermarket_id", P, any},
      {"POST", "/api/v1/whatsapp/webhook/:supermarket_id", P, any},
      {"POST", "/api/v1/customer/request-otp", P, any},
      {"POST", "/api/v1/customer/verify-otp", P, any},

      {"GET", "/api/v1/customer/profile", M, any},
      {"POST", "/api/v1/customer/iban", M, any},
      {"GET", "/api/v1/customer/distributions", M, any},
      {"GET", "/api/v1/customer/purchases", M, any},

      {"POST", "/api/v1/pos/scan", S, any, Limit::POS},
      {"POST", "/api/v1/pos/transaction", S, any, Limit::POS},
      {"POST", "/api/v1/pos/transaction/:id/void", S, supervisors, Limit::POS},
      {"POST", "/api/v1/pos/session/open", S, any, Limit::POS},
      {"POST", "/api/v1/pos/session/close", S, any, Limit::POS},
      {"POST", "/api/v1/returns", S, supervisors},
      {"GET", "/api/v1/returns/search", S, supervisors},
      {"GET", "/api/v1/items", S, any},
      {"POST", "/api/v1/items", S, purchases},
      {"PUT", "/api/v1/items/:id", S, purchases},
      {"GET", "/api/v1/purchase-orders", S, purchases},
      {"POST", "/api/v1/purchase-orders", S, purchases},
      {"GET", "/api/v1/purchase-orders/:id", S, purchases},
      {"PUT", "/api/v1/purchase-orders/:id", S, purchases},
      {"POST", "/api/v1/purchase-orders/:id/receive", S, purchases},
      {"GET", "/api/v1/inventory", S, any},
      {"POST", "/api/v1/inventory/transfer", S, purchases},
      {"GET", "/api/v1/vendors", S, purchases},
      {"POST", "/api/v1/vendors", S, purchases},
      {"PUT", "/api/v1/vendors/:id", S, purchases},
      {"GET", "/api/v1/vendors/pending-registration", S, purchases},
      {"PATCH", "/api/v1/vendors/:id/approve", S, purchases},
      {"PATCH", "/api/v1/vendors/:id/reject", S, purchases},
      {"GET", "/api/v1/vendors/payables", S, purchases},
      {"POST", "/api/v1/vendors/payments", S, purchases},
      {"GET", "/api/v1/vendor-catalog/pending", S, purchases},
      {"PATCH", "/api/v1/vendor-catalog/:id/approve", S, purchases},
      {"PATCH", "/api/v1/vendor-catalog/:id/reject", S, purchases},
      {"GET", "/api/v1/box-numbers", S, any},
      {"GET", "/api/v1/box-numbers/:id", S, any},
      {"POST", "/api/v1/box-numbers", S, iban},
      {"PUT", "/api/v1/box-numbers/:id", S, iban},
      {"PATCH", "/api/v1/box-numbers/:id/iban", S, iban},
      {"GET", "/api/v1/box-numbers/iban-queue", S, iban},
      {"POST", "/api/v1/opening-stock", S, manager},
      {"GET", "/api/v1/stock-counts", S, any},
      {"POST", "/api/v1/stock-counts", S, manager},
      {"GET", "/api/v1/stock-counts/:id", S, any},
      {"POST", "/api/v1/stock-counts/:id/entries", S, any},
      {"PATCH", "/api/v1/stock-counts/:id/close", S, manager},
      {"PATCH", "/api/v1/stock-counts/:id/approve", S, manager},
      {"PATCH", "/api/v1/stock-counts/:id/reject", S, manager},
      {"GET", "/api/v1/reports/sales", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/inventory", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/cashier-performance", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/reconciliation", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/inventory-reconciliation", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/defective-by-vendor", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/reports/defective-by-employee", S, manager, Limit::Dashboard},
      {"GET", "/api/v1/expenses", S, expenses},
      {"POST", "/api/v1/expenses", S, expenses},
      {"PATCH", "/api/v1/expenses/:id/approve", S, manager},
      {"GET", "/api/v1/financials/income", S, manager},
      {"GET", "/api/v1/financials/cashflow", S, manager},
      {"GET", "/api/v1/financials/balance-sheet", S, manager},
      {"GET", "/api/v1/online-orders", S, any},
      {"PATCH", "/api/v1/online-orders/:id", S, any},
      {"GET", "/api/v1/staff", S, manager},
      {"POST", "/api/v1/staff", S, manager},
      {"PUT", "/api/v1/staff/:id", S, manager},
      {"GET", "/api/v1/distributions", S, manager},
      {"POST", "/api/v1/distributions", S, manager},
      {"PUT", "/api/v1/distributions/:id/approve", S, manager},
      {"GET", "/api/v1/distributions/:id/preview", S, manager},
      {"GET", "/api/v1/whatsapp/campaigns", S, manager},
      {"POST", "/api/v1/whatsapp/campaigns", S, manager},
      {"POST", "/api/v1/whatsapp/campaigns/:id/send", S, manager},
      {"GET", "/api/v1/whatsapp/campaigns/:id", S, manager},
      {"GET", "/api/v1/fiscal-years", S, manager},
      {"POST", "/api/v1/fiscal-years", S, manager},
      {"PATCH", "/api/v1/fiscal-years/:id/set-current", S, manager},
      {"PATCH", "/api/v1/fiscal-years/:id/close", S, manager},
      {"GET", "/api/v1/fiscal-years/:id/status", S, manager},
      {"GET", "/api/v1/locations", S, any},
      {"POST", "/api/v1/locations", S, manager},
      {"PUT", "/api/v1/locations/:id", S, manager},
      {"GET", "/api/v1/notifications", S, any},
      {"GET", "/api/v1/audit-log", S, manager},
      {"GET", "/api/v1/sync/status", S, supervisors},
      {"GET", "/metrics", P, any},
      {"GET", "/api/v1/home", S, any},
      {"GET", "/api/v1/system/status", S, manager},
      {"GET", "/api/v1/expense-categories", S, expenses},
      {"GET", "/api/v1/expenses/fiscal-years", S, expenses},
      {"GET", "/api/v1/reference-data", S, manager},
  };
}

// Routes the server must have registered; the rest of the table is checked only where present.
const std::set<std::string> kRequiredRoutes = {
    "GET /health",
    "GET /api/v1/openapi.json",
    "POST /api/v1/auth/login",
    "POST /api/v1/auth/refresh",
    "POST /api/v1/auth/logout",
    "GET /api/v1/staff",
    "POST /api/v1/staff",
    "PUT /api/v1/staff/:id",
    "POST /api/v1/auth/forgot-password",
    "POST /api/v1/auth/reset-password",
    "POST /api/v1/customer/request-otp",
    "POST /api/v1/customer/verify-otp",
    "GET /api/v1/customer/profile",
    "POST /api/v1/customer/iban",
    "GET /api/v1/customer/distributions",
    "GET /api/v1/customer/purchases",
    "GET /api/v1/box-numbers",
    "GET /api/v1/box-numbers/:id",
    "POST /api/v1/box-numbers",
    "PUT /api/v1/box-numbers/:id",
    "PATCH /api/v1/box-numbers/:id/iban",
    "GET /api/v1/box-numbers/iban-queue",
    "GET /api/v1/whatsapp/webhook/:supermarket_id",
    "POST /api/v1/whatsapp/webhook/:supermarket_id",
    "GET /api/v1/whatsapp/campaigns",
    "POST /api/v1/whatsapp/campaigns",
    "POST /api/v1/whatsapp/campaigns/:id/send",
    "GET /api/v1/whatsapp/campaigns/:id",
};

// Makes a path that a request could carry by putting a sample value in place of each parameter:
// "/api/v1/staff/:id" becomes "/api/v1/staff/some-id". Literal segments are copied as they are.
std::string concretePath(const std::string& pattern) {
  std::string path;
  std::size_t start = 0;
  while (start < pattern.size()) {
    // Each segment keeps its leading slash, so the search starts one character later. Starting at
    // `start` would find that same slash again and the loop would never move on.
    std::size_t end = pattern.find('/', start + 1);
    if (end == std::string::npos) end = pattern.size();
    std::string segment = pattern.substr(start, end - start);
    // The slash is character 0, so a parameter's colon is character 1. A segment that is only a
    // slash is copied unchanged.
    path += segment.size() > 1 && segment[1] == ':' ? "/some-id" : segment;
    start = end;
  }
  return path;
}

// No standard HTTP status has this number, so it can't be confused with a guard's 401, 403 or 429.
constexpr int kHandlerReached = 299;

// Holds a router of its own beside the running server. Most tests push requests through this
// router's chains without a network, on a clock they move by hand; only ServedEndToEnd goes
// through the server.
class RouteTable : public ::testing::Test {
 protected:
  RouteTable() : limiters(clock) {
    // The server's own handler and settings are passed in, so the guards check tokens against the
    // same secret that token() signs with.
    registerRoutes(router, server.app().handler(), limiters, longReads, server.config(), clock);
  }

  // Signed at the manual clock's current time. call() makes a new token for each request, so
  // moving the clock forward does not leave a test with an old one.
  std::string token(const std::string& role) {
    auto made =
        auth::GenerateToken("user-1", "sm-test", role, server.config().JWTSecret, clock.now());
    return made.value();
  }

  // One request through the route's own chain, ending in a probe instead of the handler.
  http::Reply call(const RouteSpec& spec, const std::string& role, const std::string& address) {
    httplib::Request request;
    request.method = spec.method;
    request.path = concretePath(spec.pattern);
    request.remote_addr = address;
    // An empty role sends no header at all, which is the anonymous caller.
    if (!role.empty()) request.set_header("Authorization", "Bearer " + token(role));
    http::Context context(request);
    auto match = router.match(request.method, request.path);
    // An unregistered route gives 404, which no test takes for the probe's answer.
    if (!match) return http::errorReply(404, "Not found", "NO_ROUTE");
    // Set before the chain runs, so that its steps see the same context as for a served request.
    context.pathParams = match->params;
    // A guard that refuses ends the chain with its own reply; the probe's status comes back only
    // when every step has let the request through.
    return http::runChain(context, match->route->chain,
                          [](http::Context&) { return http::emptyReply(kHandlerReached); });
  }

  std::string freshAddress() {
    int n = ++addresses;
    return "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250);
  }

  testing::TestServer server;
  // Must stay above `limiters`: members are built in the order they are declared, and the limiters
  // are given this clock in the constructor.
  ManualClock clock{testing::defaultStartTime()};
  http::RateLimiters limiters;
  http::LowPriorityWorkers longReads;
  http::Router router;
  int addresses = 0;
};

TEST_F(RouteTable, EveryRegisteredRouteIsAnApiRoute) {
  std::set<std::string> known;
  for (const auto& spec : apiRoutes()) known.insert(std::string(spec.method) + " " + spec.pattern);
  std::set<std::string> registered;
  for (const auto& route : router.routes()) {
    // The same "METHOD pattern" form as in kRequiredRoutes and `known`, so the sets can be
    // compared as plain text.
    std::string key = route->method + " " + route->pattern;
    EXPECT_TRUE(known.count(key)) << "unexpected route " << key;
    // insert reports false for a key already there, which is how a second registration is caught.
    EXPECT_TRUE(registered.insert(key).second) << "registered twice: " << key;
  }
  for (const auto& key : kRequiredRoutes) EXPECT_TRUE(registered.count(key)) << "missing " << key;
}

TEST_F(RouteTable, LiteralSegmentsWinAndParametersAreOneSegment) {
  for (const auto& spec : apiRoutes()) {
    // The sample path is matched afresh, so a route hidden behind another one comes back with the
    // wrong pattern. If /box-numbers/:id took "iban-queue" as an id, the comparison below would
    // fail for the queue's row.
    auto match = router.match(spec.method, concretePath(spec.pattern));
    if (!match) continue;
    // A literal path such as /box-numbers/iban-queue reaches its own route, never /:id.
    EXPECT_EQ(match->route->pattern, spec.pattern) << spec.method << " " << spec.pattern;
  }
  auto staff = router.match("PUT", "/api/v1/staff/abc-123");
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->params.at("id"), "abc-123");
  // An empty segment is not a value for :id, and a parameter does not stretch over a slash.
  EXPECT_FALSE(router.match("PUT", "/api/v1/staff/"));
  EXPECT_FALSE(router.match("PUT", "/api/v1/staff/a/b"));
  // The method is part of the match: a known path with an unregistered method finds nothing.
  EXPECT_FALSE(router.match("DELETE", "/api/v1/staff/abc"));
}

TEST_F(RouteTable, AuthenticationAndGuards) {
  // "cleaner" is in no role list of the table, so it gets through only where every staff role is
  // admitted.
  const std::vector<std::string> staffRoles = {kManager, kSupervisor, kPurchases,
                                               kIban,    kExpenses,   "cleaner"};
  // Unregistered routes are skipped, so the count is compared at the end with the number of
  // required ones. Without it, an empty router would pass this test.
  int checked = 0;
  for (const auto& spec : apiRoutes()) {
    if (!router.match(spec.method, concretePath(spec.pattern))) continue;
    SCOPED_TRACE(std::string(spec.method) + " " + spec.pattern);
    ++checked;

    // Each call takes a new address. The roles tried on one report route alone are more than the
    // Dashboard burst of 5, and a shared address would turn the later answers into 429.
    http::Reply anonymous = call(spec, "", freshAddress());
    if (spec.access == Access::Public) {
      EXPECT_EQ(anonymous.status, kHandlerReached);
      continue;
    }
    // Without a token the answer is 401 even on routes with a role guard, so authentication comes
    // before the role check.
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body,
              R"({"error":"Authorization header required","code":"AUTH_REQUIRED"})");

    http::Reply member = call(spec, "customer", freshAddress());
    if (spec.access == Access::Member) {
      EXPECT_EQ(member.status, kHandlerReached);
      // Member routes are not closed to staff: the chain lets a supervisor through as well.
      EXPECT_EQ(call(spec, kSupervisor, freshAddress()).status, kHandlerReached);
      continue;
    }
    EXPECT_EQ(member.status, 403);
    EXPECT_EQ(member.body, R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})");

    for (const auto& role : staffRoles) {
      // An empty list admits every role tried. Otherwise the role must be named, and the manager
      // gets no exception: the manager is admitted where the list says so.
      bool admitted = spec.roles.empty() ||
                      std::find(spec.roles.begin(), spec.roles.end(), role) != spec.roles.end();
      http::Reply reply = call(spec, role, freshAddress());
      EXPECT_EQ(reply.status, admitted ? kHandlerReached : 403) << role;
      if (!admitted) {
        EXPECT_EQ(reply.body, R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})");
      }
    }
  }
  EXPECT_GE(checked, static_cast<int>(kRequiredRoutes.size()));
}

TEST_F(RouteTable, RateLimitsRunAfterAuthenticationAndBeforeTheGroupGuard) {
  for (const auto& spec : apiRoutes()) {
    // Only staff routes are tried, as no public or member row in the table has a limit.
    if (spec.access != Access::Staff || !router.match(spec.method, concretePath(spec.pattern))) {
      continue;
    }
    SCOPED_TRACE(std::string(spec.method) + " " + spec.pattern);
    // A role that passes the guard, so that a refusal in the burst can come only from the limiter.
    // Open routes use "cleaner", which needs no listing.
    const std::string admitted = spec.roles.empty() ? "cleaner" : spec.roles.front();
    // Every call up to the refill uses this one address. The 30 anonymous calls are more than
    // either burst, so if they cost anything the burst that follows would already fail.
    const std::string address = freshAddress();

    // Refused tokens take nothing from the bucket.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(call(spec, "", address).status, 401);
    // The bucket sizes: exactly this many calls pass and the next one is refused. For routes
    // without a limit 30 is just a number above both sizes.
    int burst = spec.limit == Limit::POS ? 20 : spec.limit == Limit::Dashboard ? 5 : 30;
    // Stops at the first refusal, since the checks after it mean something only when the bucket
    // has been emptied exactly.
    for (int i = 0; i < burst; ++i) ASSERT_EQ(call(spec, admitted, address).status, kHandlerReached) << i;
    http::Reply limited = call(spec, admitted, address);
    if (spec.limit == Limit::None) {
      EXPECT_EQ(limited.status, kHandlerReached);
      continue;
    }
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, R"({"error":"Rate limit exceeded","code":"RATE_LIMITED"})");
    // The wait must bring back at least one call: a second is enough for POS, while Dashboard gets
    // six.
    clock.advance(std::chrono::seconds(spec.limit == Limit::POS ? 1 : 6));
    EXPECT_EQ(call(spec, admitted, address).status, kHandlerReached);

    // A role that the guard refuses still takes a token.
    if (!spec.roles.empty()) {
      // Long enough to fill any bucket again, so the count for the next address starts from full.
      clock.advance(std::chrono::minutes(10));
      const std::string other = freshAddress();
      // Each of these is refused by the guard, yet together they empty the bucket: for Dashboard,
      // five answers of 403 and then 429 for an admitted role. With the guard ahead of the
      // limiter, that last call would have got through.
      for (int i = 0; i < burst; ++i) EXPECT_EQ(call(spec, "cleaner", other).status, 403);
      EXPECT_EQ(call(spec, admitted, other).status, 429);
    }
  }
}

// The same guards through the real server.
TEST_F(RouteTable, ServedEndToEnd) {
  // Made by the server itself and not by token(), as these requests are checked by the running
  // server and not by the fixture's router.
  auto manager = server.tokenFor("user-1", kManager);
  // An empty token sends no header, and an empty body means that the body is not compared. The
  // manager's row leaves it empty because the staff list is data, not a fixed text.
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string token;
    int status;
    std::string body;
  } cases[] = {
      {"no token", "GET", "/api/v1/staff", "", 401,
       R"({"error":"Authorization header required","code":"AUTH_REQUIRED"})"},
      {"member", "GET", "/api/v1/staff", server.tokenFor("box-1", "customer"), 403,
       R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})"},
      {"member on an unguarded route", "GET", "/api/v1/locations",
       server.tokenFor("box-1", "customer"), 403,
       R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})"},
      {"supervisor", "POST", "/api/v1/staff", server.tokenFor("user-2", kSupervisor), 403,
       R"({"error":"Insufficient permissions","code":"AUTH_FORBIDDEN"})"},
      {"manager", "GET", "/api/v1/staff", manager, 200, ""},
      {"no DELETE route", "DELETE", "/api/v1/staff/some-id", manager, 404,
       R"({"error":"Not found"})"},
      {"unknown API path", "GET", "/api/v1/staff/some-id/extra", manager, 404,
       R"({"error":"Not found"})"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // The header is left out entirely for the first row, so its 401 is the answer to a missing
    // header and not to an empty token.
    if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
    testing::Response response = server.request(c.method, c.path, "", headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    // The refusals are compared byte for byte, so a changed message, code or field order fails
    // here. The 404 rows have an error text and no code.
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.name;
    }
  }
}

}  // namespace
}  // namespace store
