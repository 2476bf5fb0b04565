#pragma once
// Outgoing WhatsApp messages through the Cloud API: the store's account, the request bodies
// and one HTTP exchange per message.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "db/database.h"

namespace store {

// A supermarket's WhatsApp Business account. The access token and app secret are never
// logged or returned.
struct WhatsAppAccount {
  std::string id;
  std::string supermarketId;
  std::string phoneNumberId;
  std::string accessToken;
  std::string verifyToken;
  std::string appSecret;
};

// The supermarket's first active account; none when there is no such row or the read fails.
std::optional<WhatsAppAccount> findWhatsAppAccount(db::Database& database,
                                                   const std::string& supermarketId);

// The template message that carries a one-time code ("otp_verification", Arabic).
json otpTemplateMessage(const std::string& to, const std::string& code);
// A plain text message.
json textMessage(const std::string& to, const std::string& text);

// What became of one message.
struct WhatsAppDelivery {
  enum class Outcome { Sent, NotBuilt, TransportFailed, Refused };
  Outcome outcome = Outcome::Sent;
  long status = 0;     // the reply's status, when there was a reply
  std::string detail;  // the cause (NotBuilt, TransportFailed) or the reply body (Refused)

  bool sent() const { return outcome == Outcome::Sent; }
  // "failed to create request: …", "WhatsApp API request failed: …" or
  // "WhatsApp API returned <status>: <body>"; empty when sent.
  std::string errorText() const;
  // What a failed message's log row keeps: the transport error or the whole reply body.
  std::string logText() const;
};

class WhatsAppSender {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

  // `baseUrl`: scheme, host and optional port, e.g. "https://graph.facebook.com".
  explicit WhatsAppSender(std::string baseUrl,
                          std::chrono::milliseconds timeout = kDefaultTimeout);

  // POSTs one message to <base>/v19.0/<phoneNumberId>/messages with the account's bearer
  // token: a fresh connection, no retry, TLS verified, the whole exchange bounded by the
  // time-out. Status 200 and 201 mean sent.
  WhatsAppDelivery send(const std::string& phoneNumberId, const std::string& accessToken,
                        const json& message) const;

  const std::string& baseUrl() const { return baseUrl_; }
  // Tests shorten the limit to see a time-out quickly.
  void setTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = timeout.count(); }

 private:
  std::string baseUrl_;
  std::atomic<std::int64_t> timeoutMs_;
};

}  // namespace store
