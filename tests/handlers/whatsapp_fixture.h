/*
 * Gives handler tests a running server whose WhatsApp calls land in a fake Cloud API. Helpers
 * write accounts and members straight into the server's database, requests go in over HTTP, and
 * the outgoing messages are then read from the fake. The constructor seeds the store sm-test with
 * an account, so a test needs to add just its own data.
 */
#pragma once
// A test store with a WhatsApp account whose Cloud API is a fake on loopback, and signed
// webhook deliveries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ids.h"
#include "services/webhook_signature.h"
#include "support/fake_cloud_api.h"
#include "support/test_server.h"

namespace store::testing {

inline const std::string kAppSecret = "whatsapp-app-secret";
inline const std::string kVerifyToken = "verify-token-123";

inline Config whatsappConfig(const std::string& cloudApiUrl) {
  Config config = testConfig();
  config.WhatsAppAPIURL = cloudApiUrl;
  return config;
}

// A delivery of text messages, one per (from, body).
inline std::string delivery(const std::vector<std::pair<std::string, std::string>>& messages) {
  // The messages share a single entry and change, in the order given, and each gets a fresh id.
  json list = json::array();
  for (const auto& [from, body] : messages) {
    list.push_back({{"from", from},
                    {"id", "wamid." + NewUUID()},
                    {"type", "text"},
                    {"text", {{"body", body}}}});
  }
  json payload = {
      {"object", "whatsapp_business_account"},
      {"entry", json::array({{{"id", "entry-1"},
                              {"changes", json::array({{{"field", "messages"},
                                                        {"value", {{"messages", list}}}}})}}})}};
  return payload.dump();
}

class WhatsAppTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so the database is ready for the account.
  WhatsAppTest() {
    addAccount("sm-test", kAppSecret);
    server.app().handler().campaignPacing.messagesPerSecond = 0;
  }

  // The order matters: the server needs the fake's URL and the token needs the server. Destruction
  // runs in reverse, so the server goes before the fake.
  FakeCloudApi cloud;
  TestServer server{whatsappConfig(cloud.url())};
  std::string manager = server.tokenFor("user-manager", "supermarket_manager");

  // ASSERT_TRUE leaves just this helper, so the calling test continues after a failed statement.
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = server.db().exec(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // An empty secret or verify token is stored as given, which lets tests build incomplete
  // accounts.
  void addAccount(const std::string& supermarketId, const std::string& appSecret,
                  const std::string& verifyToken = kVerifyToken) {
    exec(
        "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token, "
        "verify_token, app_secret) VALUES (?, ?, '1098765', ?, ?, ?)",
        {NewUUID(), supermarketId, kAccessToken, verifyToken, appSecret});
  }

  // The civil id follows from the box number, for example C7 for box 7. The returned id is what
  // other rows refer to.
  std::string insertMember(std::int64_t boxNumber, const std::string& phone,
                           const std::string& supermarketId = "sm-test", int active = 1) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, first_name_en, "
        "second_name_ar, third_name_ar, last_name_ar, phone, civil_id, is_active) "
        "VALUES (?, ?, ?, 'أحمد', 'Ahmad', 'محمد', 'علي', 'الكندري', ?, ?, ?)",
        {id, supermarketId, boxNumber, phone, "C" + std::to_string(boxNumber), active});
    return id;
  }

  Response deliver(const std::string& body, const std::string& signature,
                   const std::string& supermarketId = "sm-test") {
    httplib::Headers headers;
    // An empty signature means that no header is sent at all, which differs from an empty header.
    if (!signature.empty()) headers.emplace("X-Hub-Signature-256", signature);
    return server.request("POST", "/api/v1/whatsapp/webhook/" + supermarketId, body, headers);
  }

  // Signs exactly the bytes that are posted, so the target store's account must use kAppSecret.
  Response deliverSigned(const std::string& body, const std::string& supermarketId = "sm-test") {
    return deliver(body, webhookSignature(kAppSecret, body), supermarketId);
  }

  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    // std::get throws if the query yields anything but an integer, so this suits COUNT queries.
    return std::get<std::int64_t>(server.scalar(sql, params));
  }
};

}  // namespace store::testing
