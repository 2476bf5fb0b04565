// Outgoing WhatsApp messages against a fake Cloud API on loopback: the exact requests, what
// counts as sent, the message log, and that no code or access token leaks.
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_central.h"
#include "support/fake_cloud_api.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

// Kept as text because of its leading zeros: turned into a number it would go out as 4213 and no
// longer match the template parameter expected below.
const std::string kCode = "004213";

// Only the API address differs from the shared test configuration. Tests declare the fake API
// before the server, so it is destroyed after the server that calls it.
std::unique_ptr<TestServer> serverFor(const std::string& cloudApiUrl) {
  Config config = testConfig();
  config.WhatsAppAPIURL = cloudApiUrl;
  return std::make_unique<TestServer>(config);
}

// The random id lets one test add several accounts, and the fixed phone_number_id is what later
// appears in the request path. The token is bound as a parameter, so even one holding line breaks
// is stored as given. A failed ASSERT_TRUE here leaves only this helper, not the calling test.
void addAccount(TestServer& server, const std::string& supermarketId, int active = 1,
                const std::string& token = kAccessToken) {
  auto inserted = server.db().exec(
      "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token, "
      "verify_token, app_secret, is_active) VALUES (lower(hex(randomblob(8))), ?, '1098765', ?, "
      "'verify', 'app-secret', ?)",
      {supermarketId, token, active});
  ASSERT_TRUE(inserted);
}

// Rows written within the same created_at value are put in insertion order by rowid, so the last
// element is the newest message.
json messageLog(TestServer& server) {
  return server.rows(
      "SELECT supermarket_id, phone, message_type, status, error_message FROM "
      "whatsapp_message_log ORDER BY created_at, rowid");
}

// No log line carries a secret of the exchange.
void expectNoSecretsLogged(TestServer& server) {
  for (const json& line : server.logLines()) {
    // Searching the whole line as text finds a secret in any field, nested ones included, not just
    // in the message.
    std::string text = line.dump();
    EXPECT_EQ(text.find(kCode), std::string::npos) << text;
    EXPECT_EQ(text.find(kAccessToken), std::string::npos) << text;
  }
}

bool logged(TestServer& server, const std::string& message) {
  for (const json& line : server.logLines()) {
    // A line without a msg field reads as an empty string instead of throwing.
    if (line.value("msg", "") == message) return true;
  }
  return false;
}

TEST(WhatsAppSender, WithoutAnActiveAccountACodeCountsAsSentAndNothingGoesOut) {
  FakeCloudApi cloud;
  auto server = serverFor(cloud.url());
  // Two near misses: the right supermarket with its account switched off, and an active account of
  // another supermarket. Using either would show up as a request at the fake API.
  addAccount(*server, "sm-test", /*active=*/0);
  addAccount(*server, "sm-other");

  Status sent = server->app().handler().SendWhatsAppOTP("sm-test", "96550001111", kCode);

  EXPECT_TRUE(sent.ok());
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(messageLog(*server).size(), 0u);
  EXPECT_TRUE(logged(*server, "WhatsApp not configured, OTP logged only"));
  expectNoSecretsLogged(*server);
}

TEST(WhatsAppSender, SendsTheCodeTemplateToTheAccountsNumberAndLogsItSent) {
  FakeCloudApi cloud;
  // The trailing slash must not be doubled: the path checked below still starts with a single one.
  auto server = serverFor(cloud.url() + "/");
  addAccount(*server, "sm-test");

  // Both statuses count as success. Each pass leaves one request and one log row, hence the two of
  // each expected afterwards.
  for (int status : {200, 201}) {
    cloud.answer({status});
    Status sent = server->app().handler().SendWhatsAppOTP("sm-test", "+96550001111", kCode);
    EXPECT_TRUE(sent.ok()) << status;
  }

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  const CloudApiRequest& request = requests[0];
  EXPECT_EQ(request.path, "/v19.0/1098765/messages");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kAccessToken);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  json expected = json::parse(R"({
    "messaging_product": "whatsapp", "to": "+96550001111", "type": "template",
    "template": {"name": "otp_verification", "language": {"code": "ar"},
                 "components": [{"type": "body",
                                 "parameters": [{"type": "text", "text": "004213"}]}]}})");
  // Compared as parsed JSON, so key order and spacing do not matter, while the plus sign of the
  // number and the zeros of the code do.
  EXPECT_EQ(request.bodyJson(), expected);

  json row = {{"supermarket_id", "sm-test"}, {"phone", "+96550001111"}, {"message_type", "otp"},
              {"status", "sent"}, {"error_message", ""}};
  EXPECT_EQ(messageLog(*server), json::array({row, row}));
  EXPECT_TRUE(logged(*server, "OTP sent via WhatsApp"));
  expectNoSecretsLogged(*server);
}

TEST(WhatsAppSender, ARefusalIsLoggedWithTheWholeReplyBody) {
  FakeCloudApi cloud;
  auto server = serverFor(cloud.url());
  addAccount(*server, "sm-test");

  struct Case {
    int status;
    std::string body;
  };
  // A redirect is a refusal too and is reported with its own status. Its empty body leaves the
  // returned message ending in "302: " and the logged error empty.
  for (const Case& refusal : {Case{400, R"({"error":{"message":"Invalid parameter","code":100}})"},
                              Case{500, "upstream exploded"}, Case{302, ""}}) {
    cloud.answer({refusal.status, refusal.body});
    Status sent = server->app().handler().SendWhatsAppOTP("sm-test", "96550001111", kCode);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "WhatsApp API returned " + std::to_string(refusal.status) +
                                        ": " + refusal.body);
    // One server serves all the cases, so the log grows by a row each time and only the newest
    // belongs to this refusal.
    json last = messageLog(*server).back();
    EXPECT_EQ(last["status"], "failed");
    EXPECT_EQ(last["message_type"], "otp");
    EXPECT_EQ(last["error_message"], refusal.body);
  }
  expectNoSecretsLogged(*server);
}

TEST(WhatsAppSender, TransportFailuresAreLoggedWithTheirCause) {
  SilentCentral hangs(SilentCentral::Mode::NeverAnswer);
  SilentCentral hangsUp(SilentCentral::Mode::DropAfterRequest);
  RawCloudApi garbage("this is not HTTP at all\r\n\r\n");
  std::string closedPort = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());

  // One address per way of failing: no answer, a dropped connection, a reply that is not HTTP, and
  // a port nobody listens on. A new server for each keeps the log at exactly one row.
  for (const std::string& url : {hangs.url(), hangsUp.url(), garbage.url(), closedPort}) {
    SCOPED_TRACE(url);
    auto server = serverFor(url);
    // Must be set before sending; it bounds the wait on the peer that never answers.
    server->app().handler().whatsapp.setTimeout(std::chrono::milliseconds(500));
    addAccount(*server, "sm-test");

    Status sent = server->app().handler().SendWhatsAppOTP("sm-test", "96550001111", kCode);

    ASSERT_FALSE(sent.ok());
    const std::string prefix = "WhatsApp API request failed: ";
    ASSERT_TRUE(sent.error().message.starts_with(prefix)) << sent.error().message;
    json log = messageLog(*server);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], "failed");
    // The caller gets the prefix plus the cause, the log row the cause alone, so the prefix is cut
    // off before comparing.
    EXPECT_EQ(log[0]["error_message"], sent.error().message.substr(prefix.size()));
    EXPECT_NE(log[0]["error_message"], "");
    EXPECT_EQ(log[0]["error_message"].get<std::string>().find(kAccessToken), std::string::npos);
    expectNoSecretsLogged(*server);
  }
  // Shows that these failures came after a connection was made, not from an address that could not
  // be reached.
  EXPECT_GE(hangs.connections(), 1);
  EXPECT_GE(garbage.connections(), 1);
}

TEST(WhatsAppSender, AnAccessTokenThatCannotBeAHeaderIsNotSent) {
  FakeCloudApi cloud;
  auto server = serverFor(cloud.url());
  // The line break would end the Authorization header and start a second one, so the request has
  // to fail before anything is sent. Unlike a transport failure this leaves no log row, and the
  // error must not repeat the token.
  addAccount(*server, "sm-test", 1, "token\r\nX-Injected: yes");

  Status sent = server->app().handler().SendWhatsAppOTP("sm-test", "96550001111", kCode);

  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().message.starts_with("failed to create request: "));
  EXPECT_EQ(sent.error().message.find("X-Injected"), std::string::npos);
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(messageLog(*server).size(), 0u);
}

TEST(WhatsAppSender, TextMessagesCarryTheBodyAndWriteNoLogRow) {
  FakeCloudApi cloud;
  auto server = serverFor(cloud.url());
  Handler& handler = server->app().handler();

  // Number id and token are passed in directly, so no account row is needed. The Arabic text and
  // the line break must come through the JSON body unchanged.
  EXPECT_TRUE(handler.sendWhatsAppMessage("55501", kAccessToken, "96550001111", "مرحبا\nHello"));
  cloud.answer({404, R"({"error":"no such number"})"});
  Status refused = handler.sendWhatsAppMessage("55501", kAccessToken, "96550001111", "again");

  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, R"(WhatsApp API returned 404: {"error":"no such number"})");
  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v19.0/55501/messages");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kAccessToken);
  EXPECT_EQ(requests[0].bodyJson(),
            json({{"messaging_product", "whatsapp"}, {"to", "96550001111"}, {"type", "text"},
                  {"text", {{"body", "مرحبا\nHello"}}}}));
  // Neither the accepted message nor the refused one is logged; only codes are.
  EXPECT_EQ(messageLog(*server).size(), 0u);
}

}  // namespace
}  // namespace store::testing
