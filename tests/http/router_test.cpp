/*
 * Registers routes through nested groups and looks them up by method and full path. A match
 * carries the route, whose pattern and chain already include what its groups contributed, and the
 * values of its parameters. The second test hands that chain and the handler to runChain and
 * records each step in a shared vector, which shows both the order and an early stop.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace store::http {
namespace {

Reply named(const char* name) { return jsonReply(200, json(name)); }

TEST(Router, LiteralSegmentsWinOverParameters) {
  Router router;
  auto api = router.root().group("/api/v1");
  api.get("/box-numbers/:id", [](Context&) { return named("get"); });
  // Registered after the parameter route that also fits this path, so the literal does not win by
  // coming first.
  api.get("/box-numbers/iban-queue", [](Context&) { return named("queue"); });
  api.patch("/box-numbers/:id/iban", [](Context&) { return named("iban"); });

  auto queue = router.match("GET", "/api/v1/box-numbers/iban-queue");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->route->pattern, "/api/v1/box-numbers/iban-queue");
  auto byId = router.match("GET", "/api/v1/box-numbers/42");
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->params.at("id"), "42");
  // No literal PATCH route competes here, so iban-queue is an ordinary id.
  auto iban = router.match("PATCH", "/api/v1/box-numbers/iban-queue/iban");
  ASSERT_TRUE(iban);
  EXPECT_EQ(iban->params.at("id"), "iban-queue");

  EXPECT_FALSE(router.match("GET", "/api/v1/box-numbers/a/b"));  // a parameter is one segment
  EXPECT_FALSE(router.match("GET", "/api/v1/box-numbers/"));
  EXPECT_FALSE(router.match("DELETE", "/api/v1/box-numbers/42"));
  EXPECT_FALSE(router.match("GET", "/api/v1/box-numbers/42/"));
}

TEST(Router, GroupMiddlewareRunsInOrderBeforeRouteGuards) {
  Router router;
  std::vector<std::string> order;
  auto step = [&order](std::string name, bool stop = false) -> Middleware {
    // name and stop are copied because step's parameters are gone when the middleware runs; order
    // outlives it and is shared.
    return [&order, name, stop](Context&, const Next& next) {
      order.push_back(name);
      // Without the call to next() no later step runs, and this reply becomes the reply of the
      // chain.
      return stop ? errorReply(403, "Insufficient permissions", "AUTH_FORBIDDEN") : next();
    };
  };
  auto staff = router.root().group("/api/v1", {step("auth")});
  auto reports = staff.group("/reports", {step("limit"), step("group-guard")});
  reports.get("/sales", [&order](Context&) {
    order.push_back("handler");
    return named("sales");
  }, {step("route-guard")});
  reports.get("/denied", [&order](Context&) {
    order.push_back("handler");
    return named("never");
  }, {step("route-guard", true)});

  httplib::Request request;
  Context context(request);
  auto match = router.match("GET", "/api/v1/reports/sales");
  ASSERT_TRUE(match);
  EXPECT_EQ(runChain(context, match->route->chain, match->route->handler).status, 200);
  EXPECT_EQ(order, (std::vector<std::string>{"auth", "limit", "group-guard", "route-guard", "handler"}));

  order.clear();
  match = router.match("GET", "/api/v1/reports/denied");
  EXPECT_EQ(runChain(context, match->route->chain, match->route->handler).status, 403);
  EXPECT_EQ(order, (std::vector<std::string>{"auth", "limit", "group-guard", "route-guard"}));
}

}  // namespace
}  // namespace store::http
