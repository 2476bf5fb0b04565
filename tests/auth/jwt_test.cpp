/*
 * Checks the base64url codec, the writing of access and refresh tokens, and their verification.
 * Expected tokens are put together by handMade, which signs with a crypto library directly, so a
 * mistake in the signing code cannot hide by appearing on both sides. The text encoding does come
 * from the code under test, which is why the codec has its own test with literal values. Apart
 * from the RFC example, times are reckoned from the fixed kNow, so expiry can be tested to the
 * second.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <botan/mac.h>
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

#include <chrono>
#include <string>

namespace store::auth {
namespace {

using std::chrono::seconds;

const std::string kSecret = "unit-test-secret";
// 2025-03-04 10:00:00 UTC.
constexpr std::int64_t kNow = 1741082400;

TimePoint at(std::int64_t unixSeconds) { return TimePoint(seconds(unixSeconds)); }

// Tokens are assembled here by hand, independently of the code under test.
std::string b64(const std::string& bytes) { return base64UrlEncode(bytes); }

// HMAC with `hash` ("SHA-256", "SHA-384" or "SHA-512"), from OpenSSL; the Windows build carries
// no OpenSSL and uses Botan's.
std::string mac(const std::string& hash, const std::string& secret, const std::string& data) {
#ifdef _WIN32
  auto hmac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(" + hash + ")");
  hmac->set_key(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  hmac->update(data);
  auto out = hmac->final();
  return std::string(out.begin(), out.end());
#else
  // A name other than the first two falls through to SHA-512, so a misspelt hash would not be
  // noticed here.
  const EVP_MD* digest = hash == "SHA-256"   ? EVP_sha256()
                         : hash == "SHA-384" ? EVP_sha384()
                                             : EVP_sha512();
  // The buffer fits the largest digest OpenSSL has; HMAC writes the real size to length, such as
  // 32 bytes for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(digest, secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  // The length is passed explicitly because a digest may contain zero bytes, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(out), length);
#endif
}

// Header and payload are signed as raw text and never parsed, so broken JSON can still carry a
// correct signature. The hash is chosen apart from the "alg" in the header, which lets a test make
// the two disagree.
std::string handMade(const std::string& header, const std::string& payload,
                     const std::string& digest = "SHA-256", const std::string& secret = kSecret) {
  std::string input = b64(header) + "." + b64(payload);
  // The signature covers the encoded header and payload with the dot between them, not the JSON
  // itself.
  return input + "." + b64(mac(digest, secret, input));
}

const std::string kHS256 = R"({"alg":"HS256","typ":"JWT"})";
// Generated tokens are compared with this as a whole, so the order of the claims and the lack of
// spaces matter. The expiry is 1741168800 - 1741082400 = 86400 seconds after issue, one day.
const std::string kClaims = R"({"user_id":"u-1","supermarket_id":"sm-1","role":"supervisor",)"
                            R"("iss":"morvane-zode","exp":1741168800,"iat":1741082400})";

TEST(Base64Url, RoundTripsAndIsStrict) {
  // Lengths 0 to 6 cover each remainder of a division by three, and so each length of the final
  // group. The last value has bytes above 0x7f, which go wrong if char is treated as signed.
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\x01"}) {
    auto decoded = base64UrlDecode(base64UrlEncode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  // The 16 bits of fb ff split into 62, 63 and 60 (the last four bits filled up with two zeros),
  // which are "-", "_" and "8".
  EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");  // URL alphabet, no padding
  // "Z" holds six bits, too few for a byte. "Zh" has the right length, but the low four bits of
  // "h" (33) are not zero; "Zg" would be the proper form of the same byte.
  for (const char* bad : {"Zg==", "Z", "Zh", "ab+c", "ab/c", "ab c", "ab.c"}) {
    EXPECT_FALSE(base64UrlDecode(bad)) << bad;  // padding, length, alphabet, stray bits
  }
}

TEST(GenerateToken, WritesTheHeaderClaimsAndSignature) {
  // The extra 700 milliseconds must not show: "iat" and "exp" are whole seconds, with the fraction
  // dropped and not rounded up.
  auto token = GenerateToken("u-1", "sm-1", "supervisor", kSecret,
                             at(kNow) + std::chrono::milliseconds(700));
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, handMade(kHS256, kClaims));

  // A refresh token has the same claims and differs only in its lifetime: 1743674400 - 1741082400
  // = 2592000 seconds, or 30 days.
  auto refresh = GenerateRefreshToken("u-1", "sm-1", "supervisor", kSecret, at(kNow));
  ASSERT_TRUE(refresh.ok());
  EXPECT_EQ(*refresh, handMade(kHS256, R"({"user_id":"u-1","supermarket_id":"sm-1",)"
                                       R"("role":"supervisor","iss":"morvane-zode",)"
                                       R"("exp":1743674400,"iat":1741082400})"));

  // An empty store id is left out of the claims.
  auto storeless = GenerateToken("m-9", "", "customer", kSecret, at(kNow));
  ASSERT_TRUE(storeless.ok());
  EXPECT_EQ(*storeless, handMade(kHS256, R"({"user_id":"m-9","role":"customer",)"
                                         R"("iss":"morvane-zode","exp":1741168800,)"
                                         R"("iat":1741082400})"));
  // A token without the store claim still verifies, and the missing claim reads as an empty
  // string.
  auto claims = verifyToken(*storeless, kSecret, at(kNow));
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->SupermarketID, "");
}

TEST(VerifyToken, AcceptsTheHmacFamily) {
  // A token without "exp" does not expire, and a null claim counts as absent. In the last row the
  // expiry lies half a second after kNow, so cutting it to whole seconds would wrongly refuse the
  // token, while an "nbf" equal to the current time is already reached.
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"HS256", handMade(kHS256, kClaims)},
      {"HS384", handMade(R"({"alg":"HS384","typ":"JWT"})", kClaims, "SHA-384")},
      {"HS512", handMade(R"({"alg":"HS512"})", kClaims, "SHA-512")},
      {"no expiry, null and unknown claims",
       handMade(kHS256, R"({"user_id":"u-1","role":"supervisor","supermarket_id":null,)"
                        R"("aud":["a","b"],"extra":{"x":[1,2]}})")},
      {"fractional times, nbf reached",
       handMade(kHS256, R"({"user_id":"u-1","role":"supervisor","exp":1741082400.5,)"
                        R"("nbf":1741082400})")},
  };
  for (const auto& c : cases) {
    auto claims = verifyToken(c.token, kSecret, at(kNow));
    ASSERT_TRUE(claims) << c.name;
    EXPECT_EQ(claims->UserID, "u-1") << c.name;
    EXPECT_EQ(claims->Role, "supervisor") << c.name;
  }
  auto full = verifyToken(handMade(kHS256, kClaims), kSecret, at(kNow));
  EXPECT_EQ(full->SupermarketID, "sm-1");
}

// The example of RFC 7515, appendix A.1: another implementation's token, CR LF in its JSON.
TEST(VerifyToken, ReadsTheRfcExample) {
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
      "fQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The key is published as base64url text, but the HMAC needs its raw bytes, so it is decoded
  // first.
  auto key = base64UrlDecode(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  ASSERT_TRUE(key);
  EXPECT_TRUE(verifyToken(token, *key, at(1300819379)));
  EXPECT_FALSE(verifyToken(token, *key, at(1300819380)));  // expiry is exclusive
}

TEST(VerifyToken, RefusesEverythingElse) {
  const std::string good = handMade(kHS256, kClaims);
  const std::string input = b64(kHS256) + "." + b64(kClaims);
  const std::string signature = good.substr(good.rfind('.') + 1);
  std::string flipped = good;
  // The last but one character is changed because the last of the 43 carries only four bits of the
  // digest. A change there could be refused for its stray bits without the signature being
  // compared. Taking B where an A already stands makes sure that the text really differs.
  flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
  // Thousands of open brackets would exhaust the stack of a parser that recurses without a limit.
  // The token must be refused, not crash the process.
  const std::string deep(5000, '[');

  // Rows made by handMade with its default hash and secret carry a correct signature, so their
  // refusal has to come from the header or the claims. The rows with a changed hash, secret,
  // signature or payload test the signature instead. At the time limits, an "exp" equal to kNow is
  // already expired and an "nbf" one second ahead is too early.
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"empty", ""},
      {"one part", b64(kHS256)},
      {"two parts", input},
      {"empty signature", input + "."},
      {"four parts", good + ".x"},
      {"empty parts", ".."},
      {"padding", b64(kHS256) + "=." + b64(kClaims) + "." + signature},
      {"standard alphabet", input + "." + signature + "+"},
      {"space inside", " " + good},
      {"trailing space", good + " "},
      {"header not json", handMade("{alg:HS256}", kClaims)},
      {"header not an object", handMade(R"(["HS256"])", kClaims)},
      {"header deeply nested", handMade(deep, kClaims)},
      {"no alg", handMade(R"({"typ":"JWT"})", kClaims)},
      {"alg not a string", handMade(R"({"alg":256})", kClaims)},
      {"alg none", b64(R"({"alg":"none","typ":"JWT"})") + "." + b64(kClaims) + "."},
      {"alg none with signature", handMade(R"({"alg":"none"})", kClaims)},
      {"alg in lower case", handMade(R"({"alg":"hs256"})", kClaims)},
      {"RSA", handMade(R"({"alg":"RS256"})", kClaims)},
      {"ECDSA", handMade(R"({"alg":"ES256"})", kClaims)},
      {"label says HS512, signed HS256", handMade(R"({"alg":"HS512"})", kClaims, "SHA-256")},
      {"other secret", handMade(kHS256, kClaims, "SHA-256", "another-secret")},
      {"signature altered", flipped},
      {"signature truncated", good.substr(0, good.size() - 4)},
      {"payload swapped after signing",
       b64(kHS256) + "." + b64(R"({"user_id":"boss","role":"supermarket_manager"})") + "." +
           signature},
      {"payload not json", handMade(kHS256, "user_id=u-1")},
      {"payload an array", handMade(kHS256, R"(["u-1"])")},
      {"payload a string", handMade(kHS256, R"("u-1")")},
      {"user_id a number", handMade(kHS256, R"({"user_id":7,"role":"supervisor"})")},
      {"role an array", handMade(kHS256, R"({"user_id":"u-1","role":["supervisor"]})")},
      {"supermarket_id an object", handMade(kHS256, R"({"user_id":"u-1","supermarket_id":{}})")},
      {"role a boolean", handMade(kHS256, R"({"user_id":"u-1","role":true})")},
      {"exp a string", handMade(kHS256, R"({"user_id":"u-1","exp":"1741168800"})")},
      {"nbf a boolean", handMade(kHS256, R"({"user_id":"u-1","nbf":false})")},
      {"iat an object", handMade(kHS256, R"({"user_id":"u-1","iat":{}})")},
      {"iss a number", handMade(kHS256, R"({"user_id":"u-1","iss":1})")},
      {"aud a number", handMade(kHS256, R"({"user_id":"u-1","aud":1})")},
      {"expired at this second", handMade(kHS256, R"({"user_id":"u-1","exp":1741082400})")},
      {"expired a second ago", handMade(kHS256, R"({"user_id":"u-1","exp":1741082399})")},
      {"not valid yet", handMade(kHS256, R"({"user_id":"u-1","nbf":1741082401})")},
      {"invalid utf-8 in payload", handMade(kHS256, "{\"user_id\":\"\xff\"}")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verifyToken(c.token, kSecret, at(kNow))) << c.name;
  }
}

TEST(VerifyToken, LifetimesFollowTheClock) {
  // Both tokens are issued at the same instant and tried in the last second of their life and at
  // its end, where they must already be refused.
  auto access = GenerateToken("u-1", "sm-1", "supervisor", kSecret, at(kNow));
  auto refresh = GenerateRefreshToken("u-1", "sm-1", "supervisor", kSecret, at(kNow));
  ASSERT_TRUE(access.ok() && refresh.ok());
  const std::int64_t day = 24 * 3600;
  EXPECT_TRUE(verifyToken(*access, kSecret, at(kNow + day - 1)));
  EXPECT_FALSE(verifyToken(*access, kSecret, at(kNow + day)));
  EXPECT_TRUE(verifyToken(*refresh, kSecret, at(kNow + 30 * day - 1)));
  EXPECT_FALSE(verifyToken(*refresh, kSecret, at(kNow + 30 * day)));
  // "iat" is not checked: a token from the future is accepted until it expires.
  EXPECT_TRUE(verifyToken(*access, kSecret, at(kNow - 3600)));
}

}  // namespace
}  // namespace store::auth
