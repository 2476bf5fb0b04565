#pragma once
// Signatures of incoming WhatsApp webhook deliveries: "sha256=" followed by the lower-case
// hexadecimal HMAC-SHA256 of the raw body, keyed with the app's secret.
#include <string>
#include <string_view>

namespace store {

// The header value that signs `body` ("sha256=<64 hex digits>").
std::string webhookSignature(std::string_view appSecret, std::string_view body);

// Whether `header` is the signature of `body` under `appSecret`. A missing or malformed header
// and an empty secret never verify; the digests are compared in constant time.
bool verifyWebhookSignature(std::string_view appSecret, std::string_view body,
                            std::string_view header);

}  // namespace store
