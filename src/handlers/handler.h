#pragma once
// Every API operation is a method of the one Handler, built at start and shared by all
// requests. Each operation answers its own failures.
#include <string>

#include "auth/one_time_codes.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "db/database.h"
#include "http/context.h"
#include "http/reply.h"
#include "services/campaign_sender.h"
#include "services/whatsapp_sender.h"

namespace store {

class LoginAttempts;
struct distributionCalcResult;

class Handler {
 public:
  Handler(db::Database& database, const Config& config, Logger& logger, const Clock& clock,
          LoginAttempts& loginAttempts)
      : DB(database), config(config), logger(logger), clock(clock), failedLogins(loginAttempts) {}

  // Service frame
  http::Reply Health(http::Context& c);
  // The API description
  http::Reply OpenAPIDocument(http::Context& c);
  // The push to the central server
  http::Reply SyncStatus(http::Context& c);
  // Monitoring: the Prometheus exposition and the manager's system page
  http::Reply Metrics(http::Context& c);
  http::Reply SystemStatus(http::Context& c);
  // The home page's figures
  http::Reply Home(http::Context& c);

  // Staff access
  http::Reply Login(http::Context& c);
  http::Reply RefreshToken(http::Context& c);
  http::Reply Logout(http::Context& c);
  http::Reply ListStaff(http::Context& c);
  http::Reply CreateStaff(http::Context& c);
  http::Reply UpdateStaff(http::Context& c);

  // Point of sale
  http::Reply POSSessionOpen(http::Context& c);
  http::Reply POSSessionClose(http::Context& c);
  http::Reply POSScan(http::Context& c);
  http::Reply POSTransaction(http::Context& c);
  http::Reply POSVoidTransaction(http::Context& c);
  http::Reply ProcessReturn(http::Context& c);
  http::Reply SearchReturns(http::Context& c);
  http::Reply ListOnlineOrders(http::Context& c);
  http::Reply UpdateOnlineOrder(http::Context& c);

  // Catalogue and stock
  http::Reply ListLocalItems(http::Context& c);
  http::Reply CreateLocalItem(http::Context& c);
  http::Reply UpdateLocalItem(http::Context& c);
  http::Reply GetInventory(http::Context& c);
  http::Reply StockTransfer(http::Context& c);
  http::Reply OpeningStock(http::Context& c);
  http::Reply ListStockCounts(http::Context& c);
  http::Reply CreateStockCount(http::Context& c);
  http::Reply GetStockCount(http::Context& c);
  http::Reply SubmitCountEntry(http::Context& c);
  http::Reply CloseStockCount(http::Context& c);
  http::Reply ApproveStockCount(http::Context& c);
  http::Reply RejectStockCount(http::Context& c);
  http::Reply ListLocations(http::Context& c);
  http::Reply CreateLocation(http::Context& c);
  http::Reply UpdateLocation(http::Context& c);

  // Purchasing and vendors
  http::Reply ListVendors(http::Context& c);
  http::Reply CreateVendor(http::Context& c);
  http::Reply UpdateVendor(http::Context& c);
  http::Reply ListPendingVendors(http::Context& c);
  http::Reply ApproveVendorRegistration(http::Context& c);
  http::Reply RejectVendorRegistration(http::Context& c);
  http::Reply VendorPayables(http::Context& c);
  http::Reply RecordVendorPayment(http::Context& c);
  http::Reply ListPendingVendorItems(http::Context& c);
  http::Reply ApproveVendorItem(http::Context& c);
  http::Reply RejectVendorItem(http::Context& c);
  http::Reply ListPurchaseOrders(http::Context& c);
  http::Reply CreatePurchaseOrder(http::Context& c);
  http::Reply GetPurchaseOrder(http::Context& c);
  http::Reply UpdatePurchaseOrder(http::Context& c);
  http::Reply ReceivePurchaseOrder(http::Context& c);

  // Reports and oversight
  http::Reply SalesReport(http::Context& c);
  http::Reply InventoryReport(http::Context& c);
  http::Reply CashierPerformance(http::Context& c);
  http::Reply ReconciliationReport(http::Context& c);
  http::Reply InventoryReconciliation(http::Context& c);
  http::Reply DefectiveReturnsByVendor(http::Context& c);
  http::Reply DefectiveReturnsByEmployee(http::Context& c);
  http::Reply ListAuditLog(http::Context& c);
  http::Reply ListNotifications(http::Context& c);

  // Members: the register and IBAN verification
  http::Reply ListBoxNumbers(http::Context& c);
  http::Reply GetBoxNumber(http::Context& c);
  http::Reply CreateBoxNumber(http::Context& c);
  http::Reply UpdateBoxNumber(http::Context& c);
  http::Reply VerifyIBAN(http::Context& c);
  http::Reply IBANQueue(http::Context& c);

  // Members: self-service with a one-time code
  http::Reply RequestOTP(http::Context& c);
  http::Reply VerifyOTP(http::Context& c);
  http::Reply GetProfile(http::Context& c);
  http::Reply SubmitIBAN(http::Context& c);
  http::Reply GetDistributions(http::Context& c);
  http::Reply GetPurchases(http::Context& c);

  // Staff password reset by one-time code
  http::Reply ForgotPassword(http::Context& c);
  http::Reply ResetPassword(http::Context& c);

  // WhatsApp sender and message log. Without an active account a code counts as sent.
  Status SendWhatsAppOTP(const std::string& supermarketId, const std::string& phone,
                         const std::string& code);
  // Sends a text message; writes no log row (the caller logs).
  Status sendWhatsAppMessage(const std::string& phoneNumberId, const std::string& accessToken,
                             const std::string& to, const std::string& text);
  // One row of whatsapp_message_log; a failed insert is ignored.
  void logWhatsAppMessage(const std::string& supermarketId, const std::string& phone,
                          const std::string& messageType, const std::string& status,
                          const std::string& errorText);

  // WhatsApp webhook and chatbot, for the supermarket named in the path.
  http::Reply WhatsAppWebhookVerify(http::Context& c);
  http::Reply WhatsAppWebhook(http::Context& c);
  // The chatbot's reply to one message from `phone`; moves the sender's session along.
  std::string processChatbotMessage(const std::string& supermarketId, const std::string& phone,
                                    const std::string& text);

  // WhatsApp template campaigns
  http::Reply ListCampaigns(http::Context& c);
  http::Reply CreateCampaign(http::Context& c);
  http::Reply GetCampaignDetail(http::Context& c);
  http::Reply ExecuteCampaign(http::Context& c);

  // Finance: fiscal years, expenses, statements, surplus distributions
  http::Reply ListFiscalYears(http::Context& c);
  http::Reply CreateFiscalYear(http::Context& c);
  http::Reply SetCurrentFiscalYear(http::Context& c);
  http::Reply CloseFiscalYear(http::Context& c);
  http::Reply GetFiscalYearStatus(http::Context& c);
  http::Reply ListExpenses(http::Context& c);
  http::Reply ListExpenseCategories(http::Context& c);
  http::Reply ListExpenseYears(http::Context& c);
  http::Reply GetReferenceDataStatus(http::Context& c);
  http::Reply CreateExpense(http::Context& c);
  http::Reply ApproveExpense(http::Context& c);
  http::Reply IncomeStatement(http::Context& c);
  http::Reply CashFlowStatement(http::Context& c);
  http::Reply BalanceSheet(http::Context& c);
  http::Reply ListDistributions(http::Context& c);
  http::Reply CreateDistribution(http::Context& c);
  http::Reply ApproveDistribution(http::Context& c);
  http::Reply PreviewDistribution(http::Context& c);
  // The year's surplus shares of one distribution of this store, read through `tx` when given
  // (the approval), otherwise through the store's reads. Writes nothing.
  Result<distributionCalcResult> calculateDistribution(const std::string& distributionId,
                                                       db::Transaction* tx = nullptr);

  // Queues a change for the central server inside the change's own transaction, after its
  // last statement and before its commit. A failing insert is undone alone and never fails
  // the operation.
  void addToSyncQueue(db::Transaction& tx, const std::string& tableName,
                      const std::string& recordID, const std::string& operation,
                      const json& payload);
  // The same for a payload that holds fixed records (their fields keep their order; the
  // payload's own keys must be given in ascending order).
  void addToSyncQueue(db::Transaction& tx, const std::string& tableName,
                      const std::string& recordID, const std::string& operation,
                      const ordered_json& payload);

 private:
  void insertSyncRow(db::Transaction& tx, const std::string& tableName,
                     const std::string& recordID, const std::string& operation,
                     const std::string& payloadText);

 public:
  db::Database& DB;
  const Config& config;
  Logger& logger;
  const Clock& clock;
  LoginAttempts& failedLogins;
  WhatsAppSender whatsapp{config.WhatsAppAPIURL};
  // Campaign messages in flight at once and the rate per sending number (tests raise it).
  CampaignPacing campaignPacing;
  SendPacer campaignPacer;
  // Staff password-reset codes, held in memory only.
  auth::ResetCodes resetCodes;
  // Wrong member sign-in codes per phone, for the brute-force limit.
  auth::CodeFailures memberCodeFailures;
};

}  // namespace store
