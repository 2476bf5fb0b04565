#pragma once
// Every API operation is a method of the one Handler, built at start and shared by all
// requests. Each operation answers its own failures.
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "db/database.h"
#include "http/context.h"
#include "http/reply.h"

namespace store {

class LoginAttempts;

class Handler {
 public:
  Handler(db::Database& database, const Config& config, Logger& logger, const Clock& clock,
          LoginAttempts& loginAttempts)
      : DB(database), config(config), logger(logger), clock(clock), failedLogins(loginAttempts) {}

  // Service frame
  http::Reply Health(http::Context& c);
  // The API description
  http::Reply OpenAPIDocument(http::Context& c);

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
};

}  // namespace store
