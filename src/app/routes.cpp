#include "app/routes.h"

#include "auth/middleware.h"

namespace store {
namespace {

using auth::RequireRole;
using Operation = http::Reply (Handler::*)(http::Context&);

}  // namespace

void registerRoutes(http::Router& router, Handler& handler, http::RateLimiters& limiters,
                    const Config& config, const Clock& clock) {
  auto op = [&handler](Operation operation) -> http::HandlerFn {
    return [&handler, operation](http::Context& context) { return (handler.*operation)(context); };
  };
  const char* const manager = "supermarket_manager";
  const char* const supervisor = "supervisor";
  const char* const purchases = "purchases_staff";

  http::Router::Group root = router.root();
  root.get("/health", op(&Handler::Health));
  root.get("/api/v1/openapi.json", op(&Handler::OpenAPIDocument));

  http::Router::Group auth = root.group("/api/v1/auth");
  auth.post("/login", op(&Handler::Login));
  auth.post("/refresh", op(&Handler::RefreshToken));
  auth.post("/logout", op(&Handler::Logout));

  http::Router::Group staff =
      root.group("/api/v1", {auth::AuthMiddleware(config.JWTSecret, clock, auth::Audience::Staff)});

  http::Router::Group pos = staff.group("/pos", {http::RateLimitPOS(limiters)});
  pos.post("/scan", op(&Handler::POSScan));
  pos.post("/transaction", op(&Handler::POSTransaction));
  pos.post("/transaction/:id/void", op(&Handler::POSVoidTransaction),
           {RequireRole({supervisor, manager})});
  pos.post("/session/open", op(&Handler::POSSessionOpen));
  pos.post("/session/close", op(&Handler::POSSessionClose));

  http::Router::Group returns = staff.group("/returns", {RequireRole({supervisor, manager})});
  returns.post("", op(&Handler::ProcessReturn));
  returns.get("/search", op(&Handler::SearchReturns));

  staff.get("/items", op(&Handler::ListLocalItems));
  staff.post("/items", op(&Handler::CreateLocalItem), {RequireRole({purchases, manager})});
  staff.put("/items/:id", op(&Handler::UpdateLocalItem), {RequireRole({purchases, manager})});

  staff.get("/inventory", op(&Handler::GetInventory));
  staff.post("/inventory/transfer", op(&Handler::StockTransfer), {RequireRole({purchases, manager})});

  staff.post("/opening-stock", op(&Handler::OpeningStock), {RequireRole({manager})});
  staff.get("/stock-counts", op(&Handler::ListStockCounts));
  staff.post("/stock-counts", op(&Handler::CreateStockCount), {RequireRole({manager})});
  staff.get("/stock-counts/:id", op(&Handler::GetStockCount));
  staff.post("/stock-counts/:id/entries", op(&Handler::SubmitCountEntry));
  staff.patch("/stock-counts/:id/close", op(&Handler::CloseStockCount), {RequireRole({manager})});
  staff.patch("/stock-counts/:id/approve", op(&Handler::ApproveStockCount), {RequireRole({manager})});
  staff.patch("/stock-counts/:id/reject", op(&Handler::RejectStockCount), {RequireRole({manager})});

  staff.get("/online-orders", op(&Handler::ListOnlineOrders));
  staff.patch("/online-orders/:id", op(&Handler::UpdateOnlineOrder));

  http::Router::Group staffAccounts = staff.group("/staff", {RequireRole({manager})});
  staffAccounts.get("", op(&Handler::ListStaff));
  staffAccounts.post("", op(&Handler::CreateStaff));
  staffAccounts.put("/:id", op(&Handler::UpdateStaff));

  staff.get("/locations", op(&Handler::ListLocations));
  staff.post("/locations", op(&Handler::CreateLocation), {RequireRole({manager})});
  staff.put("/locations/:id", op(&Handler::UpdateLocation), {RequireRole({manager})});
}

}  // namespace store
