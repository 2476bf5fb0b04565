/*
 * Fills the router with the API paths, tying each to one `Handler` member function. Groups share a
 * path prefix and the guards that stand before their handlers: `root` has none, `member` and
 * `staff` each ask for a token of their own audience, and many groups made from `staff` add a rate
 * limit or roles. The group a route hangs on therefore decides who can reach it. A guard given on
 * a group covers its routes, and one given as a third argument covers a single route. A staff
 * route with no role list asks here only for a staff token.
 */
#include "app/routes.h"

#include "auth/middleware.h"

namespace store {
namespace {

using auth::RequireRole;
using Operation = http::Reply (Handler::*)(http::Context&);

}  // namespace

void registerRoutes(http::Router& router, Handler& handler, http::RateLimiters& limiters,
                    http::LowPriorityWorkers& longReads, const Config& config,
                    const Clock& clock) {
  // Turns a member function pointer into the function type the router stores. The inner lambda
  // copies the pointer but refers to the `handler` object itself, so it goes on working after `op`
  // is gone, and `handler` must live as long as the router does.
  auto op = [&handler](Operation operation) -> http::HandlerFn {
    return [&handler, operation](http::Context& context) { return (handler.*operation)(context); };
  };
  // One constant per role, because a name mistyped inside a single role list would still compile
  // and would shut out the staff it was meant to admit.
  const char* const manager = "supermarket_manager";
  const char* const supervisor = "supervisor";
  const char* const purchases = "purchases_staff";
  const char* const expensesStaff = "expenses_staff";

  http::Router::Group root = router.root();
  root.get("/health", op(&Handler::Health));
  root.get("/api/v1/openapi.json", op(&Handler::OpenAPIDocument));
  // Checks its own bearer token (METRICS_TOKEN), which is not a staff token.
  root.get("/metrics", op(&Handler::Metrics));

  // Built from `root`, not `staff`, since a caller who is signing in has no token yet. A route
  // added to this group has no guard in front of its handler.
  http::Router::Group auth = root.group("/api/v1/auth");
  auth.post("/login", op(&Handler::Login));
  auth.post("/refresh", op(&Handler::RefreshToken));
  auth.post("/logout", op(&Handler::Logout));

  // Members and password reset: public sign-in steps, the member group, the member register.
  auth.post("/forgot-password", op(&Handler::ForgotPassword));
  auth.post("/reset-password", op(&Handler::ResetPassword));
  // Two groups share this prefix. The two steps below carry no guard, as a member has no token
  // before them, while the paths under `member` need one. Adding a route to the wrong group
  // changes who can call it, though its path looks the same.
  http::Router::Group customerSignIn = root.group("/api/v1/customer");
  customerSignIn.post("/request-otp", op(&Handler::RequestOTP));
  customerSignIn.post("/verify-otp", op(&Handler::VerifyOTP));
  http::Router::Group member = root.group(
      "/api/v1/customer", {auth::AuthMiddleware(config.JWTSecret, clock, auth::Audience::Member)});
  member.get("/profile", op(&Handler::GetProfile));
  member.post("/iban", op(&Handler::SubmitIBAN));
  member.get("/distributions", op(&Handler::GetDistributions));
  member.get("/purchases", op(&Handler::GetPurchases));

  // WhatsApp deliveries are checked by their signature, not by a token.
  http::Router::Group webhook = root.group("/api/v1/whatsapp/webhook");
  // The group hangs on `root`, so the staff guard does not apply here, although
  // `/api/v1/whatsapp/campaigns` further down is a staff path.
  webhook.get("/:supermarket_id", op(&Handler::WhatsAppWebhookVerify));
  webhook.post("/:supermarket_id", op(&Handler::WhatsAppWebhook));

  // Differs from the `member` guard only in the audience: both are given the same secret, so this
  // argument is what keeps the two kinds of token apart.
  http::Router::Group staff =
      root.group("/api/v1", {auth::AuthMiddleware(config.JWTSecret, clock, auth::Audience::Staff)});

  // The till rate limit covers the whole group. Voiding adds a role list of its own, so scanning
  // and selling are open to any staff role while undoing a sale is not.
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

  // Reading the items carries no role list, while writing them does; inventory and locations below
  // follow the same split.
  staff.get("/items", op(&Handler::ListLocalItems));
  staff.post("/items", op(&Handler::CreateLocalItem), {RequireRole({purchases, manager})});
  staff.put("/items/:id", op(&Handler::UpdateLocalItem), {RequireRole({purchases, manager})});

  staff.get("/inventory", op(&Handler::GetInventory));
  staff.post("/inventory/transfer", op(&Handler::StockTransfer), {RequireRole({purchases, manager})});

  staff.post("/opening-stock", op(&Handler::OpeningStock), {RequireRole({manager})});
  // Counting is split from deciding: reading counts and submitting entries need no role, but only
  // a manager may create, close, approve or reject a count.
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

  // Finance
  staff.get("/expenses", op(&Handler::ListExpenses), {RequireRole({expensesStaff, manager})});
  staff.get("/expense-categories", op(&Handler::ListExpenseCategories),
            {RequireRole({expensesStaff, manager})});
  // Open to the roles that may enter expenses, unlike the `/fiscal-years` group below, which is
  // for managers alone.
  staff.get("/expenses/fiscal-years", op(&Handler::ListExpenseYears),
            {RequireRole({expensesStaff, manager})});
  staff.get("/reference-data", op(&Handler::GetReferenceDataStatus), {RequireRole({manager})});
  staff.post("/expenses", op(&Handler::CreateExpense), {RequireRole({expensesStaff, manager})});
  // Expenses staff may enter an expense, but its approval is left to a manager.
  staff.patch("/expenses/:id/approve", op(&Handler::ApproveExpense), {RequireRole({manager})});

  http::Router::Group financials = staff.group("/financials", {RequireRole({manager})});
  financials.get("/income", op(&Handler::IncomeStatement));
  financials.get("/cashflow", op(&Handler::CashFlowStatement));
  financials.get("/balance-sheet", op(&Handler::BalanceSheet));

  http::Router::Group distributions = staff.group("/distributions", {RequireRole({manager})});
  distributions.get("", op(&Handler::ListDistributions));
  distributions.post("", op(&Handler::CreateDistribution));
  distributions.put("/:id/approve", op(&Handler::ApproveDistribution));
  distributions.get("/:id/preview", op(&Handler::PreviewDistribution));

  http::Router::Group fiscalYears = staff.group("/fiscal-years", {RequireRole({manager})});
  fiscalYears.get("", op(&Handler::ListFiscalYears));
  fiscalYears.post("", op(&Handler::CreateFiscalYear));
  fiscalYears.patch("/:id/set-current", op(&Handler::SetCurrentFiscalYear));
  fiscalYears.patch("/:id/close", op(&Handler::CloseFiscalYear));
  fiscalYears.get("/:id/status", op(&Handler::GetFiscalYearStatus));

  staff.get("/locations", op(&Handler::ListLocations));
  staff.post("/locations", op(&Handler::CreateLocation), {RequireRole({manager})});
  staff.put("/locations/:id", op(&Handler::UpdateLocation), {RequireRole({manager})});

  // Purchasing and vendors
  http::Router::Group vendors = staff.group("/vendors", {RequireRole({purchases, manager})});
  vendors.get("", op(&Handler::ListVendors));
  vendors.post("", op(&Handler::CreateVendor));
  vendors.put("/:id", op(&Handler::UpdateVendor));
  // This path and `/payables` are fixed GET paths. The bare `/:id` pattern of the group is
  // registered for PUT alone, so it does not compete with them.
  vendors.get("/pending-registration", op(&Handler::ListPendingVendors));
  vendors.patch("/:id/approve", op(&Handler::ApproveVendorRegistration));
  vendors.patch("/:id/reject", op(&Handler::RejectVendorRegistration));
  vendors.get("/payables", op(&Handler::VendorPayables));
  vendors.post("/payments", op(&Handler::RecordVendorPayment));

  http::Router::Group vendorCatalog =
      staff.group("/vendor-catalog", {RequireRole({purchases, manager})});
  vendorCatalog.get("/pending", op(&Handler::ListPendingVendorItems));
  vendorCatalog.patch("/:id/approve", op(&Handler::ApproveVendorItem));
  vendorCatalog.patch("/:id/reject", op(&Handler::RejectVendorItem));

  http::Router::Group purchaseOrders =
      staff.group("/purchase-orders", {RequireRole({purchases, manager})});
  purchaseOrders.get("", op(&Handler::ListPurchaseOrders));
  purchaseOrders.post("", op(&Handler::CreatePurchaseOrder));
  purchaseOrders.get("/:id", op(&Handler::GetPurchaseOrder));
  purchaseOrders.put("/:id", op(&Handler::UpdatePurchaseOrder));
  purchaseOrders.post("/:id/receive", op(&Handler::ReceivePurchaseOrder));

  // Reports and oversight: the report limit is taken before the role is checked. A report
  // reads much and writes nothing, so it can run below the tills' priority without holding
  // anything a till waits for.
  http::Router::Group reports =
      staff.group("/reports", {http::RateLimitDashboard(limiters), RequireRole({manager}),
                               http::AtLowPriority(longReads)});
  // Each route here takes all three guards of the group. A report added to it must also write
  // nothing, or the reason for letting it run at low priority no longer holds.
  reports.get("/sales", op(&Handler::SalesReport));
  reports.get("/inventory", op(&Handler::InventoryReport));
  reports.get("/cashier-performance", op(&Handler::CashierPerformance));
  reports.get("/reconciliation", op(&Handler::ReconciliationReport));
  reports.get("/inventory-reconciliation", op(&Handler::InventoryReconciliation));
  reports.get("/defective-by-vendor", op(&Handler::DefectiveReturnsByVendor));
  reports.get("/defective-by-employee", op(&Handler::DefectiveReturnsByEmployee));
  staff.get("/notifications", op(&Handler::ListNotifications));
  staff.get("/audit-log", op(&Handler::ListAuditLog), {RequireRole({manager})});
  staff.get("/sync/status", op(&Handler::SyncStatus), {RequireRole({supervisor, manager})});
  staff.get("/system/status", op(&Handler::SystemStatus), {RequireRole({manager})});
  staff.get("/home", op(&Handler::Home));

  http::Router::Group campaigns = staff.group("/whatsapp/campaigns", {RequireRole({manager})});
  campaigns.get("", op(&Handler::ListCampaigns));
  campaigns.post("", op(&Handler::CreateCampaign));
  // Creating a campaign and sending it are separate calls; the id in the path names the one to
  // send.
  campaigns.post("/:id/send", op(&Handler::ExecuteCampaign));
  campaigns.get("/:id", op(&Handler::GetCampaignDetail));

  const char* const ibanStaff = "iban_staff";
  staff.get("/box-numbers", op(&Handler::ListBoxNumbers));
  // Registered ahead of `/box-numbers/:id`, whose pattern also fits this path with `iban-queue` as
  // the id. Unlike the plain lookups beside it, the queue needs a role.
  staff.get("/box-numbers/iban-queue", op(&Handler::IBANQueue), {RequireRole({manager, ibanStaff})});
  staff.get("/box-numbers/:id", op(&Handler::GetBoxNumber));
  staff.post("/box-numbers", op(&Handler::CreateBoxNumber), {RequireRole({manager, ibanStaff})});
  staff.put("/box-numbers/:id", op(&Handler::UpdateBoxNumber), {RequireRole({manager, ibanStaff})});
  staff.patch("/box-numbers/:id/iban", op(&Handler::VerifyIBAN),
              {RequireRole({manager, ibanStaff})});
}

}  // namespace store
