// Member self-service over HTTP: one-time codes delivered through a fake Cloud API, their
// limits, customer tokens, and the member's own profile, IBAN, distributions and purchases.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "auth/jwt.h"
#include "handlers/members_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

// Member 42 is stored with exactly this form, with no plus sign or spaces, and lookups are tested
// against it.
const std::string kPhone = "96550001111";

// Adds one active member with a known phone to the shared member fixture, plus shortcuts for both
// steps of signing in. The code can be read from two places, the outgoing message or the
// customer_otp table, so a test can sign in without any WhatsApp account.
class CustomerTest : public MembersTest {
 protected:
  std::string memberId = insertMember(42, kPhone);

  Response requestCode(const std::string& phone = kPhone) {
    return server.post("/api/v1/customer/request-otp", {{"phone", phone}});
  }
  Response verify(const std::string& otp, const std::string& phone = kPhone) {
    return server.post("/api/v1/customer/verify-otp", {{"phone", phone}, {"otp", otp}});
  }
  // The code that went out in the latest template message.
  std::string lastSentCode() {
    auto requests = cloud.requests();
    // back() on an empty list is undefined, so a test in which nothing was sent gets an empty
    // string instead.
    if (requests.empty()) return "";
    return requests.back().bodyJson()["template"]["components"][0]["parameters"][0]["text"];
  }
  std::string latestStoredCode() {
    // Sorted by rowid rather than by time: the test clock stands still between calls, so two codes
    // requested in a row can carry equal times.
    return std::get<std::string>(
        server.scalar("SELECT otp_code FROM customer_otp ORDER BY rowid DESC LIMIT 1"));
  }
  // Goes through both real endpoints, so it spends one code and counts as one request towards the
  // hourly limit of the phone.
  std::string signIn() {
    EXPECT_EQ(requestCode().status, 200);
    Response verified = verify(latestStoredCode());
    EXPECT_EQ(verified.status, 200) << verified.body;
    return verified.body_json().value("token", "");
  }
  // A code that is not `code`.
  static std::string otherThan(const std::string& code) { return code == "000000" ? "000001" : "000000"; }
};

TEST_F(CustomerTest, RequestSendsTheCodeByWhatsAppAndNeverShowsIt) {
  addWhatsAppAccount();
  Response requested = requestCode();
  ASSERT_EQ(requested.status, 200) << requested.body;
  // The whole body is compared, which also proves that the code is not in the reply. The expiry is
  // five minutes after the clock's start at 10:00:00.
  EXPECT_EQ(requested.body, R"({"expires_at":"2025-03-04T10:05:00Z","message":"OTP sent"})");

  json stored = server.rows("SELECT phone, supermarket_id, otp_code, expires_at, used FROM customer_otp");
  ASSERT_EQ(stored.size(), 1u);
  std::string code = stored[0]["otp_code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
  // The same instant as in the reply, but stored in another text format. Code that compares expiry
  // times has to read this form.
  EXPECT_EQ(stored[0]["expires_at"], "2025-03-04 10:05:00 +0000 UTC");
  EXPECT_EQ(stored[0]["used"], 0);
  // The stored code and the delivered one must be the same, or the member could not sign in with
  // what arrived.
  EXPECT_EQ(lastSentCode(), code);
  EXPECT_EQ(cloud.requests().back().bodyJson()["to"], kPhone);
  EXPECT_EQ(server.rows("SELECT phone, message_type, status, error_message FROM whatsapp_message_log"),
            json::array({{{"phone", kPhone}, {"message_type", "otp"}, {"status", "sent"},
                          {"error_message", ""}}}));
  EXPECT_TRUE(logged("OTP generated"));
  EXPECT_EQ(requested.body.find(code), std::string::npos);
  // Neither the code nor the access token of the account may reach the log, although the event
  // itself is logged.
  expectNotLogged(code);
  expectNotLogged(kAccessToken);

  Response verified = verify(code);
  ASSERT_EQ(verified.status, 200) << verified.body;
  json reply = verified.body_json();
  EXPECT_EQ(reply["box_number"], 42);
  EXPECT_EQ(reply["box_number_id"], memberId);
  EXPECT_EQ(reply["name"], "أحمد");
  // The token is checked against the test clock, not real time, because it was issued at the
  // fixture's time in 2025.
  auto claims = auth::verifyToken(reply["token"].get<std::string>(), server.config().JWTSecret,
                                  server.clock.now());
  ASSERT_TRUE(claims.has_value());
  // For a customer, the user id in the token is the id of the box_numbers row, which the member
  // routes can use to find the member's own data.
  EXPECT_EQ(claims->UserID, memberId);
  EXPECT_EQ(claims->Role, "customer");
  EXPECT_EQ(claims->SupermarketID, "sm-test");
  // Verification marks the row used and keeps it. The second attempt below with the same code then
  // gets the same answer as a wrong one.
  EXPECT_EQ(count("SELECT used FROM customer_otp"), 1);

  Response again = verify(code);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, kInvalidCode);
}

TEST_F(CustomerTest, ACodeCountsAsSentWhenWhatsAppIsMissingOrFailing) {
  // No account has been added yet, so nothing goes to the Cloud API. The request still answers 200
  // and the code is stored.
  Response unconfigured = requestCode();
  EXPECT_EQ(unconfigured.status, 200);
  EXPECT_TRUE(logged("WhatsApp not configured, OTP logged only"));
  EXPECT_TRUE(cloud.requests().empty());
  expectNotLogged(latestStoredCode());

  addWhatsAppAccount();
  cloud.answer({500, R"({"error":"boom"})"});
  Response failing = requestCode();
  EXPECT_EQ(failing.status, 200);
  EXPECT_EQ(failing.body_json()["message"], "OTP sent");
  EXPECT_TRUE(logged("failed to send OTP via WhatsApp, logged only"));
  // Only one row is expected: the request made without an account leaves no entry, and the failed
  // one keeps the provider's response body as its error.
  EXPECT_EQ(server.rows("SELECT status, error_message FROM whatsapp_message_log"),
            json::array({{{"status", "failed"}, {"error_message", R"({"error":"boom"})"}}}));
  std::string code = latestStoredCode();
  expectNotLogged(code);
  // A failed delivery does not cancel the code; it can still be used.
  EXPECT_EQ(verify(code).status, 200);
}

TEST_F(CustomerTest, RequestRefusesBadBodiesAndUnknownPhones) {
  // Two members who exist but must not be found: one inactive, one belonging to another store.
  // Both their phones are tried below.
  insertMember(43, "96550002222", "sm-test", /*active=*/0);
  insertMember(44, "96550003333", "sm-other");
  // Covers a missing phone, an empty one, a number instead of a string, and a body that is not
  // JSON. All four get the same answer.
  for (const std::string& body : {std::string("{}"), std::string(R"({"phone":""})"),
                                  std::string(R"({"phone":96550001111})"), std::string("nope")}) {
    Response refused = server.request("POST", "/api/v1/customer/request-otp", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"phone required","code":"INVALID_REQUEST"})");
  }
  // The phone has to match character for character: it is neither trimmed nor normalised, and "%"
  // must not act as a wildcard.
  for (const std::string& phone : {"+" + kPhone, " " + kPhone, kPhone + " ", std::string("965 50001111"),
                                   std::string("9655000111a"), std::string("96550002222"),
                                   std::string("96550003333"), std::string("%")}) {
    Response refused = requestCode(phone);
    EXPECT_EQ(refused.status, 404) << phone;
    EXPECT_EQ(refused.body, R"({"error":"Phone number not found","code":"PHONE_NOT_FOUND"})");
  }
  // No refused request may leave a code behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_otp"), 0);
}

TEST_F(CustomerTest, VerifyRefusesBadBodiesAndWrongOrExpiredCodes) {
  for (const std::string& body :
       {std::string(R"({"phone":"96550001111"})"), std::string(R"({"otp":"123456"})"),
        std::string(R"({"phone":"96550001111","otp":123456})"),
        std::string(R"({"phone":"96550001111","otp":""})")}) {
    Response refused = server.request("POST", "/api/v1/customer/verify-otp", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"phone and otp required","code":"INVALID_REQUEST"})");
  }

  ASSERT_EQ(requestCode().status, 200);
  std::string first = latestStoredCode();
  // A minute between the requests gives the codes different expiry times, 10:05:00 and 10:06:00,
  // so each limit can be tested on its own.
  server.clock.advance(1min);
  ASSERT_EQ(requestCode().status, 200);
  std::string second = latestStoredCode();
  // A code that is one digit short, one digit long or not a code at all must fail as a whole, not
  // match by prefix. These three guesses stay under the limit of five, so the codes remain open
  // for the checks that follow.
  for (const std::string& wrong : {first.substr(0, 5), first + "0", "+" + kPhone}) {
    EXPECT_EQ(verify(wrong).body, kInvalidCode) << wrong;
  }
  EXPECT_EQ(verify(first, "+" + kPhone).body, kInvalidCode);

  // The first code expires at 10:05:00 and stays good through that second.
  server.clock.set(defaultStartTime() + 5min + 999ms);
  // The older code still works after a newer one was issued, so a new request does not cancel open
  // codes. At 10:05:00.999 the fraction of a second is not held against it.
  EXPECT_EQ(verify(first).status, 200);
  // One second past 10:06:00, the second code's expiry, is already too late.
  server.clock.set(defaultStartTime() + 6min + 1s);
  EXPECT_EQ(verify(second).body, kInvalidCode);
}

// Checks the limit from both sides, four wrong guesses and five, and then that guesses drop out of
// the count with time. The test makes four code requests in all, which keeps it under the separate
// limit of five an hour.
TEST_F(CustomerTest, FiveWrongCodesSpendEveryOpenCodeOfThePhone) {
  ASSERT_EQ(requestCode().status, 200);
  std::string code = latestStoredCode();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(otherThan(code)).status, 401);
  EXPECT_EQ(verify(code).status, 200);  // four wrong guesses are forgiven by the right code

  ASSERT_EQ(requestCode().status, 200);
  std::string next = latestStoredCode();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(otherThan(next)).status, 401);
  // The right code is refused with the same body as a wrong one, so the reply does not tell the
  // caller that the codes were revoked.
  EXPECT_EQ(verify(next).body, kInvalidCode);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_otp WHERE used = 0"), 0);
  EXPECT_TRUE(logged("too many wrong OTP attempts, open codes revoked"));

  // A fresh code works again; wrong guesses spread beyond 15 minutes do not add up.
  ASSERT_EQ(requestCode().status, 200);
  std::string fresh = latestStoredCode();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(otherThan(fresh)).status, 401);
  // Fifteen minutes take the four guesses out of the window and also outlive the five-minute code,
  // so a new code is needed. If the old guesses still counted, the next one would be the fifth and
  // the correct code after it would fail.
  server.clock.advance(15min);
  ASSERT_EQ(requestCode().status, 200);
  std::string later = latestStoredCode();
  EXPECT_EQ(verify(otherThan(later)).status, 401);
  EXPECT_EQ(verify(later).status, 200);
}

// The hour is a sliding window, not a clock hour. Requests at 10:00, 10:10, 10:20, 10:30 and 10:40
// fill it, so the sixth, at 10:50, is refused.
TEST_F(CustomerTest, AtMostFiveCodesPerPhoneAnHour) {
  addWhatsAppAccount();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(requestCode().status, 200);
    server.clock.advance(10min);
  }
  Response limited = requestCode();
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"Rate limit exceeded","code":"RATE_LIMITED"})");
  // The refused request neither stores a code nor sends a message: both counts stay at five.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_otp"), 5);
  EXPECT_EQ(cloud.requests().size(), 5u);

  server.clock.advance(11min);  // the first code is now more than an hour old
  EXPECT_EQ(requestCode().status, 200);
  // At 11:01 only the 10:00 request has left the window. Four remain, the request just made is the
  // fifth, and so this one is refused again.
  EXPECT_EQ(requestCode().status, 429);
}

TEST_F(CustomerTest, MemberRoutesNeedAMemberToken) {
  std::string token = signIn();
  std::string staff = manager;
  for (const char* path : {"/api/v1/customer/profile", "/api/v1/customer/distributions",
                           "/api/v1/customer/purchases"}) {
    EXPECT_EQ(server.get(path).body,
              R"({"error":"Authorization header required","code":"AUTH_REQUIRED"})");
    EXPECT_EQ(server.get(path, token).status, 200) << path;
  }
  // Checked in the other direction too: a customer token is valid, yet staff routes answer 403
  // rather than 401.
  EXPECT_EQ(server.get("/api/v1/items", token).status, 403);
  EXPECT_EQ(server.get("/api/v1/box-numbers", token).status, 403);

  // A staff token passes authentication but names no member.
  EXPECT_EQ(server.get("/api/v1/customer/profile", staff).body,
            R"({"error":"Profile not found","code":"NOT_FOUND"})");
  Response submitted = server.post("/api/v1/customer/iban", {{"iban", "KW1"}}, staff);
  EXPECT_EQ(submitted.status, 404);
  // A submission that matches no member must not queue a change for syncing either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
  // The purchase list does not look for a profile first, so a token without a member gets an empty
  // list instead of a 404.
  EXPECT_EQ(server.get("/api/v1/customer/purchases", staff).body, R"({"data":[],"total":0})");
}

TEST_F(CustomerTest, ProfileAndIbanSubmission) {
  std::string token = signIn();
  // Puts a verified IBAN in place by SQL, so that the submission below has an older value it could
  // overwrite by mistake.
  exec("UPDATE box_numbers SET iban = 'KW-VERIFIED', iban_status = 'verified' WHERE id = ?",
       {memberId});
  json profile = server.get("/api/v1/customer/profile", token).body_json();
  // Fixes the number of fields, so a column added to the profile reply fails here until someone
  // decides that members may see it.
  EXPECT_EQ(profile.size(), 16u);
  EXPECT_EQ(profile["id"], memberId);
  EXPECT_EQ(profile["box_number"], 42);
  EXPECT_EQ(profile["iban"], "KW-VERIFIED");
  EXPECT_EQ(profile["phone"], kPhone);
  EXPECT_FALSE(profile.contains("iban_pending"));

  for (const std::string& body : {std::string("{}"), std::string(R"({"iban":""})"),
                                  std::string(R"({"iban":123})")}) {
    Response refused = server.request("POST", "/api/v1/customer/iban", body,
                                      {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(refused.body, R"({"error":"iban required","code":"INVALID_REQUEST"})") << body;
  }

  Response submitted = server.post("/api/v1/customer/iban", {{"iban", "kw81 cbku 0000"}}, token);
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  EXPECT_EQ(submitted.body,
            R"({"iban_status":"pending_manual","message":"IBAN submitted for verification"})");
  // The verified IBAN stays in force while the new one waits in iban_pending. The new one is
  // stored as typed, with lower case and spaces, and only the status changes at once.
  EXPECT_EQ(server.rows("SELECT iban, iban_status, iban_pending, iban_submitted_at FROM box_numbers "
                        "WHERE id = ?",
                        {memberId})[0],
            (json{{"iban", "KW-VERIFIED"},
                  {"iban_status", "pending_manual"},
                  {"iban_pending", "kw81 cbku 0000"},
                  {"iban_submitted_at", "2025-03-04 10:00:00"}}));
  // The payload is compared as text, so its keys have to come in alphabetical order. It holds the
  // changed fields and the id, not the whole row.
  EXPECT_EQ(syncRows().back()["payload"],
            R"({"iban_pending":"kw81 cbku 0000","iban_status":"pending_manual","id":")" + memberId +
                "\"}");
  // The submission must also reach staff: the member now appears in their queue of IBANs to check.
  json queue = server.get("/api/v1/box-numbers/iban-queue", ibanStaff).body_json();
  ASSERT_EQ(queue["total"], 1);
  EXPECT_EQ(queue["data"][0]["id"], memberId);
}

TEST_F(CustomerTest, DistributionsAndPurchasesAreTheMembersOwn) {
  std::string token = signIn();
  std::string other = insertMember(43, "96550002222");
  // The distribution of the other store has the latest year, 2025. If it leaked into the list it
  // would come first and be noticed at once.
  exec("INSERT INTO distributions (id, supermarket_id, fiscal_year_id, year, net_profit, status) "
       "VALUES ('d-2023', 'sm-test', 'fy', 2023, '1', 'approved'), "
       "('d-2024', 'sm-test', 'fy', 2024, '1', 'approved'), "
       "('d-foreign', 'sm-other', 'fy', 2025, '1', 'approved')");
  // l1 and l2 are the only lines that should show. l3 belongs to another member of the same
  // distribution, and l4 names this member under the other store.
  exec("INSERT INTO distribution_lines (id, distribution_id, box_number_id, total_amount) VALUES "
       "('l1', 'd-2023', ?, 10.5), ('l2', 'd-2024', ?, 12), ('l3', 'd-2024', ?, 99), "
       "('l4', 'd-foreign', ?, 7)",
       {memberId, memberId, other, memberId});
  json distributions = server.get("/api/v1/customer/distributions", token).body_json();
  ASSERT_EQ(distributions["data"].size(), 2u);
  EXPECT_EQ(distributions["data"][0]["id"], "l2");
  EXPECT_EQ(distributions["data"][0]["year"], 2024);
  EXPECT_EQ(distributions["data"][0]["distribution_status"], "approved");
  EXPECT_EQ(distributions["data"][1]["total_amount"], 10.5);
  EXPECT_FALSE(distributions.contains("total"));

  // Inserted out of date order, so the expected order 7, 8, 5.250 can only come from sorting by
  // sale time, newest first.
  insertSale(memberId, "5.250", "completed", "2025-03-01 09:00:00");
  insertSale(memberId, "7", "completed", "2025-03-03 09:00:00");
  insertSale(memberId, "8", "completed", "2025-03-02 09:00:00");
  // The voided sale and the other member's sale are the newest two, so either would push its way
  // onto the first page if it were not filtered out.
  insertSale(memberId, "100", "voided", "2025-03-04 09:00:00");
  insertSale(other, "50", "completed", "2025-03-04 08:00:00");
  json purchases = server.get("/api/v1/customer/purchases?limit=2", token).body_json();
  // The total counts all matching sales, not the two on this page. Amounts come back as the stored
  // text, so "5.250" keeps its last zero.
  EXPECT_EQ(purchases["total"], 3);
  ASSERT_EQ(purchases["data"].size(), 2u);
  EXPECT_EQ(purchases["data"][0]["total_amount"], "7");
  EXPECT_EQ(purchases["data"][1]["total_amount"], "8");
  EXPECT_EQ(purchases["data"][0].size(), 5u);
  json rest = server.get("/api/v1/customer/purchases?limit=2&page=2", token).body_json();
  ASSERT_EQ(rest["data"].size(), 1u);
  EXPECT_EQ(rest["data"][0]["total_amount"], "5.250");
  EXPECT_EQ(rest["data"][0]["payment_method"], "cash");
}

}  // namespace
}  // namespace store::testing
