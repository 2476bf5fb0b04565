/*
 * Sends OTP and plain text messages over WhatsApp and writes the message log. SendWhatsAppOTP
 * finds the account and logs the result itself, while sendWhatsAppMessage takes the credentials
 * from its caller and leaves the logging to it.
 */
#include "core/ids.h"
#include "handlers/handler.h"

namespace store {

Status Handler::SendWhatsAppOTP(const std::string& supermarketId, const std::string& phone,
                                const std::string& code) {
  auto account = findWhatsAppAccount(DB, supermarketId);
  // A supermarket without an account counts as success, so the returned Status does not tell
  // whether a message went out.
  if (!account) {
    logger.info("WhatsApp not configured, OTP logged only",
                {{"supermarket_id", supermarketId}, {"phone", phone}});
    return Status::success();
  }
  WhatsAppDelivery delivery =
      whatsapp.send(account->phoneNumberId, account->accessToken, otpTemplateMessage(phone, code));
  // Must come before the sent() test, or a message that was not built would get a 'failed' row in
  // the log.
  if (delivery.outcome == WhatsAppDelivery::Outcome::NotBuilt) {
    return Error{delivery.errorText()};
  }
  if (!delivery.sent()) {
    logWhatsAppMessage(supermarketId, phone, "otp", "failed", delivery.logText());
    return Error{delivery.errorText()};
  }
  logWhatsAppMessage(supermarketId, phone, "otp", "sent", "");
  logger.info("OTP sent via WhatsApp", {{"phone", phone}});
  return Status::success();
}

Status Handler::sendWhatsAppMessage(const std::string& phoneNumberId,
                                    const std::string& accessToken, const std::string& to,
                                    const std::string& text) {
  WhatsAppDelivery delivery = whatsapp.send(phoneNumberId, accessToken, textMessage(to, text));
  if (!delivery.sent()) return Error{delivery.errorText()};
  return Status::success();
}

// The insert's result is dropped, so a failed log write does not change what the sender reports.
void Handler::logWhatsAppMessage(const std::string& supermarketId, const std::string& phone,
                                 const std::string& messageType, const std::string& status,
                                 const std::string& errorText) {
  (void)DB.exec(
      "INSERT INTO whatsapp_message_log (id, supermarket_id, phone, message_type, status, "
      "error_message, created_at) VALUES (?, ?, ?, ?, ?, ?, datetime('now'))",
      {NewUUID(), supermarketId, phone, messageType, status, errorText});
}

}  // namespace store
