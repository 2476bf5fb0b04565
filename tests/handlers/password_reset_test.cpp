// Staff password reset by a one-time code sent through a fake Cloud API: the masked username,
// one try per code, expiry, and accounts that share a phone.
#include <gtest/gtest.h>

#include <chrono>

#include "core/password.h"
#include "handlers/members_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

const std::string kStaffPhone = "96551112222";
// Stops inside the username string; tests append the masked name and the closing `"}`, or just the
// closing for a phone without an active account.
const char* const kRequested =
    R"({"message":"If an account with that phone exists, an OTP has been sent.","username":")";

class PasswordResetTest : public MembersTest {
 protected:
  void SetUp() override { addWhatsAppAccount(); }

  // The phone is set by a separate UPDATE because createUser is not given one. Each account starts
  // with "old-password".
  std::string staffWithPhone(const std::string& username, const std::string& phone) {
    std::string id = server.createUser(username, "cashier", "old-password");
    exec("UPDATE users SET phone = ? WHERE id = ?", {phone, id});
    return id;
  }
  Response forgot(const std::string& phone = kStaffPhone) {
    return server.post("/api/v1/auth/forgot-password", {{"phone", phone}});
  }
  Response reset(const std::string& otp, const std::string& password = "new-password",
                 const std::string& phone = kStaffPhone) {
    return server.post("/api/v1/auth/reset-password",
                       {{"phone", phone}, {"otp", otp}, {"new_password", password}});
  }
  // Takes the code from the newest request the fake received, whatever the fake answered to it.
  // Returns an empty string if nothing has been sent.
  std::string lastSentCode() {
    auto requests = cloud.requests();
    if (requests.empty()) return "";
    return requests.back().bodyJson()["template"]["components"][0]["parameters"][0]["text"];
  }
  // Checks the stored hash directly instead of signing in, so a check for a wrong password spends
  // no sign-in attempt.
  bool hasPassword(const std::string& id, const std::string& password) {
    auto hash = server.scalar("SELECT password_hash FROM users WHERE id = ?", {id});
    return CheckPassword(password, std::get<std::string>(hash));
  }
  // A six-digit code sure to differ from the given one: "000000" gives "000001", anything else
  // gives "000000".
  static std::string otherThan(const std::string& code) {
    return code == "000000" ? "000001" : "000000";
  }
};

// The cases sit on the edges of the masking: two characters are hidden completely, three and four
// keep one at each end, five and more keep two. From three characters on there are always three
// stars, so the mask does not tell the length.
TEST_F(PasswordResetTest, ForgotShowsAMaskedUsernameAndSendsTheCodeOnlyByWhatsApp) {
  struct Case {
    const char* username;
    const char* masked;
  } cases[] = {{"ab", "**"}, {"abc", "a***c"}, {"abcd", "a***d"}, {"abcde", "ab***de"},
               {"supervisor8", "su***r8"}};
  int n = 0;
  for (const Case& c : cases) {
    // A phone of its own for each case keeps every request down to one matching account.
    std::string phone = "9655000000" + std::to_string(++n);
    staffWithPhone(c.username, phone);
    Response requested = forgot(phone);
    ASSERT_EQ(requested.status, 200);
    EXPECT_EQ(requested.body, std::string(kRequested) + c.masked + "\"}");
    std::string code = lastSentCode();
    // Asserted first because an empty code would be "found" in any text and make the searches
    // below meaningless.
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(cloud.requests().back().bodyJson()["to"], phone);
    EXPECT_EQ(requested.body.find(code), std::string::npos);
    expectNotLogged(code);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM whatsapp_message_log WHERE status = 'sent'"), 5);
}

// An inactive account, a number with a plus sign and a number nobody has all get the usual 200
// with an empty username, and no message goes out.
TEST_F(PasswordResetTest, UnknownPhonesAndBadBodies) {
  std::string inactive = staffWithPhone("ghost", "96551110000");
  exec("UPDATE users SET is_active = 0 WHERE id = ?", {inactive});
  for (const std::string& phone : {std::string("96551110000"), std::string("+96551112222"),
                                   kStaffPhone}) {
    Response requested = forgot(phone);
    EXPECT_EQ(requested.status, 200);
    EXPECT_EQ(requested.body, std::string(kRequested) + "\"}");
  }
  EXPECT_TRUE(cloud.requests().empty());
  // With no code ever issued for the phone, the answer is the same as for a wrong code.
  EXPECT_EQ(reset("000000").body, kInvalidCode);
  EXPECT_EQ(server.request("POST", "/api/v1/auth/forgot-password", "{}").body,
            R"({"error":"phone is required","code":"INVALID_REQUEST"})");
}

TEST_F(PasswordResetTest, TheCodeResetsEveryActiveAccountOfThePhoneOnce) {
  std::string first = staffWithPhone("cashier.one", kStaffPhone);
  std::string second = staffWithPhone("cashier.two", kStaffPhone);
  std::string elsewhere = staffWithPhone("cashier.three", "96559990000");
  ASSERT_EQ(forgot().status, 200);
  std::string code = lastSentCode();

  // A binding failure leaves the code in place.
  Response tooShort = reset(code, "12345");
  // Five characters are one too few. The body is refused before the code is tried, which is why
  // the same code still works below.
  EXPECT_EQ(tooShort.body,
            R"({"error":"phone, otp, and new_password (min 6 chars) are required","code":"INVALID_REQUEST"})");

  Response done = reset(code);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"message":"Password has been reset successfully.","success":true})");
  EXPECT_TRUE(hasPassword(first, "new-password"));
  EXPECT_TRUE(hasPassword(second, "new-password"));
  EXPECT_TRUE(hasPassword(elsewhere, "old-password"));
  // Two accounts were changed, yet password changes put nothing in the sync queue.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

  // The successful reset used up the code; the second try is refused and the first new password
  // stays.
  EXPECT_EQ(reset(code, "another-password").body, kInvalidCode);
  EXPECT_TRUE(hasPassword(first, "new-password"));
  expectNotLogged(code);
  expectNotLogged("new-password");
}

TEST_F(PasswordResetTest, EachCodeHasOneTryAndTenMinutes) {
  std::string id = staffWithPhone("cashier.one", kStaffPhone);

  // Only the latest code counts.
  ASSERT_EQ(forgot().status, 200);
  std::string replaced = lastSentCode();
  ASSERT_EQ(forgot().status, 200);
  std::string latest = lastSentCode();
  // Two random codes can happen to be equal, and then the "replaced" one would rightly work, so
  // the check is left out in that case.
  if (replaced != latest) {
    EXPECT_EQ(reset(replaced).body, kInvalidCode);
  }

  // A wrong code spends the right one.
  ASSERT_EQ(forgot().status, 200);
  std::string code = lastSentCode();
  EXPECT_EQ(reset(otherThan(code)).body, kInvalidCode);
  EXPECT_EQ(reset(code).body, kInvalidCode);

  // Still good at ten minutes, gone a second later.
  ASSERT_EQ(forgot().status, 200);
  // The limit is inclusive: exactly ten minutes is accepted, 10:01 is not.
  server.clock.advance(10min);
  EXPECT_EQ(reset(lastSentCode()).status, 200);
  ASSERT_EQ(forgot().status, 200);
  server.clock.advance(10min + 1s);
  // Uses a different password from the reset that succeeded, so the check below can tell whether
  // this one took effect.
  EXPECT_EQ(reset(lastSentCode(), "late-password").body, kInvalidCode);
  EXPECT_TRUE(hasPassword(id, "new-password"));
}

TEST_F(PasswordResetTest, AccountsGoneOrPasswordsTooLongAreRefusedAfterTheCode) {
  std::string id = staffWithPhone("cashier.one", kStaffPhone);
  ASSERT_EQ(forgot().status, 200);
  // 73 characters pass the body check, which has only a minimum, but fail when the password is
  // processed; hence a 500 and not a 400.
  Response tooLong = reset(lastSentCode(), std::string(73, 'x'));
  EXPECT_EQ(tooLong.status, 500);
  EXPECT_EQ(tooLong.body, R"({"error":"Failed to process password","code":"INTERNAL_ERROR"})");

  ASSERT_EQ(forgot().status, 200);
  std::string code = lastSentCode();
  // The account is switched off between the request and the reset. The code still matches, but
  // accounts are looked up again at that point and none is left.
  exec("UPDATE users SET is_active = 0 WHERE id = ?", {id});
  Response gone = reset(code);
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, R"({"error":"User not found","code":"USER_NOT_FOUND"})");
  // Switched on again so that the spent code is the only reason left for the refusal: a reset that
  // fails after the code was accepted still uses it up.
  exec("UPDATE users SET is_active = 1 WHERE id = ?", {id});
  EXPECT_EQ(reset(code).body, kInvalidCode);
  EXPECT_TRUE(hasPassword(id, "old-password"));
}

TEST_F(PasswordResetTest, ACloudApiFailureDoesNotChangeTheReply) {
  staffWithPhone("cashier.one", kStaffPhone);
  // The fake still records the request it turns down, so the code can be read from it. The failure
  // shows only in the log; the reply keeps its mask, and the code stays valid for the reset below.
  cloud.answer({503, "unavailable"});
  Response requested = forgot();
  EXPECT_EQ(requested.body, std::string(kRequested) + "ca***ne\"}");
  EXPECT_TRUE(logged("failed to send password reset code"));
  EXPECT_EQ(reset(lastSentCode()).status, 200);
  expectNotLogged(lastSentCode());
}

}  // namespace
}  // namespace store::testing
