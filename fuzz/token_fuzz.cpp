// Bearer tokens. The first byte chooses: the input as a whole token, or the input as the
// claims of a token that carries a good signature (so the claim checks are reached).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/jwt.h"

using namespace store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string secret = "fuzzing-secret";
  static const TimePoint now = TimePoint(std::chrono::seconds(1741082400));
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)auth::verifyToken(rest, secret, now);
    auto decoded = auth::base64UrlDecode(rest);
    if (decoded && auth::base64UrlDecode(auth::base64UrlEncode(*decoded)) != decoded) {
      __builtin_trap();
    }
    return 0;
  }
  std::string input = auth::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                      auth::base64UrlEncode(rest);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  std::string token =
      input + "." + auth::base64UrlEncode(std::string(reinterpret_cast<char*>(mac), length));
  (void)auth::verifyToken(token, secret, now);
  return 0;
}
