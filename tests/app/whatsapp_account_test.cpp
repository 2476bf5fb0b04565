// Setting up the store's WhatsApp account without SQL: secrets from the environment or
// standard input, one active account per store.
#include "app/whatsapp_account.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "services/whatsapp_sender.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

// The map is captured by value, so the lookup stays usable after the temporary passed in is gone.
// A name that is not in the map gives nullopt, which differs from a variable set to an empty
// string.
EnvLookup environmentOf(std::map<std::string, std::string> values) {
  return [values](const std::string& key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(WhatsAppAccountSetup, SecretsComeFromTheEnvironmentOrStandardInput) {
  // Only the app secret is in the environment, so the two other secrets are taken from the input
  // in order: access token, then verify token. The first line ends in CR LF to check that the CR
  // does not end up in the token, and the third line must be left unread or ignored.
  std::istringstream input("token-from-stdin\r\nverify-from-stdin\nunused\n");
  auto setup = readWhatsAppAccountSetup({"--phone-number-id", "1098765"}, input,
                                        environmentOf({{"WHATSAPP_APP_SECRET", "env-secret"}}));
  ASSERT_TRUE(setup.ok()) << setup.error().message;
  EXPECT_EQ(setup->phoneNumberId, "1098765");
  EXPECT_EQ(setup->accessToken, "token-from-stdin");
  EXPECT_EQ(setup->appSecret, "env-secret");
  EXPECT_EQ(setup->verifyToken, "verify-from-stdin");

  // With all four values in the environment, the empty input must not cause a failure, and the
  // phone number id needs no argument either.
  std::istringstream none("");
  auto fromEnvironment = readWhatsAppAccountSetup(
      {}, none,
      environmentOf({{"WHATSAPP_PHONE_NUMBER_ID", "55"}, {"WHATSAPP_ACCESS_TOKEN", "t"},
                     {"WHATSAPP_APP_SECRET", "s"}, {"WHATSAPP_VERIFY_TOKEN", "v"}}));
  ASSERT_TRUE(fromEnvironment.ok());
  EXPECT_EQ(fromEnvironment->phoneNumberId, "55");
}

TEST(WhatsAppAccountSetup, RefusesSecretsOnTheCommandLineAndMissingValues) {
  // In order, the rows try a secret passed as an argument, no phone number id, an id that is not a
  // plain number, a blank second line and an input one line short.
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"--phone-number-id", "1", "--access-token", "leaked"}, "a\nb\nc\n"},
      {{}, "a\nb\nc\n"},
      {{"--phone-number-id", "1/../x"}, "a\nb\nc\n"},
      {{"--phone-number-id", "1"}, "a\n\nc\n"},
      {{"--phone-number-id", "1"}, "a\nb\n"},
  };
  for (const Case& c : cases) {
    std::istringstream input(c.input);
    auto setup = readWhatsAppAccountSetup(c.args, input, environmentOf({}));
    ASSERT_FALSE(setup.ok()) << c.input;
    // The message may be shown or logged, so it must not repeat the secret. Only the first row
    // contains "leaked"; for the others this holds trivially.
    EXPECT_EQ(setup.error().message.find("leaked"), std::string::npos);
  }
}

TEST(WhatsAppAccountSetup, KeepsOneActiveAccountPerStore) {
  TestServer server;
  // The store starts with two active rows, so saving has to settle on one of them. The row of
  // sm-other is there to show that another store's account is left alone.
  ASSERT_TRUE(server.db().exec(
      "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token, "
      "is_active) VALUES ('old', 'sm-test', '1', 'old-token', 1), ('spare', 'sm-test', '2', "
      "'spare-token', 1), ('other', 'sm-other', '3', 'other-token', 1)"));

  auto saved = saveWhatsAppAccount(server.db(), "sm-test", {"1098765", "new-token", "app", "vt"});
  ASSERT_TRUE(saved.ok());
  // Saving reuses the existing row "old" and keeps its id. The row "spare" is only switched off,
  // with its number and token kept.
  EXPECT_EQ(*saved, "old");
  EXPECT_EQ(server.rows("SELECT id, phone_number_id, access_token, app_secret, verify_token, "
                        "is_active FROM whatsapp_accounts ORDER BY id"),
            json::parse(R"([
      {"id":"old","phone_number_id":"1098765","access_token":"new-token","app_secret":"app",
       "verify_token":"vt","is_active":1},
      {"id":"other","phone_number_id":"3","access_token":"other-token","app_secret":"",
       "verify_token":"","is_active":1},
      {"id":"spare","phone_number_id":"2","access_token":"spare-token","app_secret":"",
       "verify_token":"","is_active":0}])"));

  auto fresh = saveWhatsAppAccount(server.db(), "sm-new", {"77", "t", "s", "v"});
  ASSERT_TRUE(fresh.ok());
  // A store without an account gets a new row, whose id has the length of a UUID in text form: 32
  // hex digits and 4 hyphens.
  EXPECT_EQ(fresh->size(), 36u);
  auto account = findWhatsAppAccount(server.db(), "sm-new");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->phoneNumberId, "77");
  EXPECT_EQ(account->accessToken, "t");
}

}  // namespace
}  // namespace store::testing
