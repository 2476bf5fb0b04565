/*
 * Finds a supermarket's messaging account, builds JSON message bodies and posts them with libcurl.
 * A caller reads the account, builds a body and passes both parts to the sender, which checks its
 * input, performs one blocking request and turns the result into a delivery value. Problems found
 * before the request, during the transfer and in the reply's status each get their own outcome,
 * from which the error and log texts are derived.
 */
#include "services/whatsapp_sender.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace store {
namespace {

// curl's global set-up must come before other use of the library; call_once makes constructors on
// several threads wait for the single run.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A CR or LF would end the header line and start another, and a NUL would cut the C string handed
// to curl.
bool headerSafe(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// curl may deliver one reply in several pieces, so each is appended. Returning a count other than
// the one received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::optional<WhatsAppAccount> findWhatsAppAccount(db::Database& database,
                                                   const std::string& supermarketId) {
  auto row = database.queryRow(
      "SELECT id, supermarket_id, phone_number_id, access_token, verify_token, app_secret "
      "FROM whatsapp_accounts WHERE supermarket_id = ? AND is_active = 1 LIMIT 1",
      {supermarketId});
  // The outer test catches a failed read, the inner one a query that matched no row; the caller
  // sees both as no account.
  if (!row || !row->has_value()) return std::nullopt;
  const db::Row& found = **row;
  // Columns are taken by position, so this order must follow the SELECT list.
  return WhatsAppAccount{found.text(0), found.text(1), found.text(2),
                         found.text(3), found.text(4), found.text(5)};
}

// Lists of key and value pairs become objects, so the arrays are spelled out with json::array.
json otpTemplateMessage(const std::string& to, const std::string& code) {
  return {{"messaging_product", "whatsapp"},
          {"to", to},
          {"type", "template"},
          {"template",
           {{"name", "otp_verification"},
            {"language", {{"code", "ar"}}},
            {"components",
             json::array({{{"type", "body"},
                           {"parameters", json::array({{{"type", "text"}, {"text", code}}})}}})}}}};
}

json textMessage(const std::string& to, const std::string& text) {
  return {{"messaging_product", "whatsapp"},
          {"to", to},
          {"type", "text"},
          {"text", {{"body", text}}}};
}

std::string WhatsAppDelivery::errorText() const {
  switch (outcome) {
    case Outcome::Sent:
      return {};
    case Outcome::NotBuilt:
      return "failed to create request: " + detail;
    case Outcome::TransportFailed:
      return "WhatsApp API request failed: " + detail;
    case Outcome::Refused:
      return "WhatsApp API returned " + std::to_string(status) + ": " + detail;
  }
  return {};
}

std::string WhatsAppDelivery::logText() const { return sent() ? std::string() : detail; }

WhatsAppSender::WhatsAppSender(std::string baseUrl, std::chrono::milliseconds timeout)
    : baseUrl_(withoutTrailingSlashes(std::move(baseUrl))), timeoutMs_(timeout.count()) {
  initCurlOnce();
}

WhatsAppDelivery WhatsAppSender::send(const std::string& phoneNumberId,
                                      const std::string& accessToken, const json& message) const {
  using Outcome = WhatsAppDelivery::Outcome;
  if (!headerSafe(accessToken)) return {Outcome::NotBuilt, 0, "invalid access token"};

  std::string url = baseUrl_ + "/v19.0/" + phoneNumberId + "/messages";
  CURLU* parsed = curl_url();
  // The URL is parsed only for its result code, so a bad address is reported as NotBuilt instead
  // of as a failed transfer.
  CURLUcode parsedCode = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (parsedCode != CURLUE_OK) {
    return {Outcome::NotBuilt, 0, std::string("invalid address: ") + curl_url_strerror(parsedCode)};
  }

  std::string body;
  try {
    // The strict handler throws on text that is not valid UTF-8, so such a message is reported and
    // not sent altered.
    body = message.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    return {Outcome::NotBuilt, 0, error.what()};
  }

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return {Outcome::NotBuilt, 0, "cannot create an HTTP client"};
  std::string authorization = "Authorization: Bearer " + accessToken;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, authorization.c_str());
  // A header name without a value removes the one curl might add itself, so a larger body does not
  // wait for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string replyBody;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for time-outs, which matters in a program with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_.load()));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // curl keeps only this pointer, so `body` must stay alive and unchanged until the transfer ends.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &replyBody);

  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  if (code != CURLE_OK) {
    // curl does not fill the buffer for every error; the general text for the code stands in when
    // it is empty.
    std::string cause = errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                               : std::string(curl_easy_strerror(code));
    return {Outcome::TransportFailed, 0, cause};
  }
  if (status == 200 || status == 201) return {Outcome::Sent, status, {}};
  return {Outcome::Refused, status, replyBody};
}

}  // namespace store
