#pragma once
// A test store whose WhatsApp Cloud API is a fake on loopback, with staff tokens of each kind
// and shortcuts to put members, sales and distribution lines into it.
#include <gtest/gtest.h>

#include <string>

#include "core/ids.h"
#include "support/fake_cloud_api.h"
#include "support/test_server.h"

namespace store::testing {

// The reply to a one-time code that is wrong, used or expired.
inline const char* const kInvalidCode = R"({"error":"Invalid or expired OTP","code":"OTP_INVALID"})";

inline Config membersConfig(const std::string& cloudApiUrl) {
  Config config = testConfig();
  config.WhatsAppAPIURL = cloudApiUrl;
  return config;
}

class MembersTest : public ::testing::Test {
 protected:
  FakeCloudApi cloud;
  TestServer server{membersConfig(cloud.url())};
  std::string manager = server.tokenFor("user-manager", "supermarket_manager");
  std::string ibanStaff = server.tokenFor("user-iban", "iban_staff");
  std::string cashier = server.tokenFor("user-cashier", "cashier");

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = server.db().exec(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A member row written directly; returns its id.
  std::string insertMember(std::int64_t boxNumber, const std::string& phone,
                           const std::string& supermarketId = "sm-test", int active = 1) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, second_name_ar, "
        "third_name_ar, last_name_ar, phone, civil_id, is_active) "
        "VALUES (?, ?, ?, 'أحمد', 'محمد', 'علي', 'الكندري', ?, ?, ?)",
        {id, supermarketId, boxNumber, phone, "C" + std::to_string(boxNumber), active});
    return id;
  }

  void insertSale(const std::string& memberId, const std::string& total,
                  const std::string& status = "completed",
                  const std::string& date = "2025-03-01 09:00:00",
                  const std::string& supermarketId = "sm-test") {
    exec(
        "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
        "receipt_number, box_number_id, transaction_date, subtotal, total_amount, "
        "payment_method, status) VALUES (?, ?, 'loc-main', 'user-cashier', ?, ?, ?, ?, ?, "
        "'cash', ?)",
        {NewUUID(), supermarketId, "R-" + date, memberId, date, total, total, status});
  }

  void addWhatsAppAccount() {
    exec(
        "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token) "
        "VALUES ('wa-1', 'sm-test', '1098765', 'EAAG-secret-access-token')");
  }

  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return std::get<std::int64_t>(server.scalar(sql, params));
  }

  json syncRows() {
    return server.rows(
        "SELECT table_name, record_id, operation, payload FROM sync_queue ORDER BY id");
  }

  bool logged(const std::string& message) {
    for (const json& line : server.logLines()) {
      if (line.value("msg", "") == message) return true;
    }
    return false;
  }

  // No log line and no reply so far carried `secret`.
  void expectNotLogged(const std::string& secret) {
    for (const json& line : server.logLines()) {
      EXPECT_EQ(line.dump().find(secret), std::string::npos) << line.dump();
    }
  }
};

}  // namespace store::testing
