/*
 * Lets a repeated request get its first answer instead of being carried out twice. The key read
 * from the request header is paired with a digest of the request; the lookup then compares that
 * digest with the stored one and either replays the reply, refuses, or lets the caller go on.
 * After its changes the caller stores the reply through the same transaction, so change and reply
 * are committed or rolled back together.
 */
#include "services/idempotency.h"
#include "core/metrics.h"

#include <cstdio>

#include "core/crypto.h"

namespace store::services {
namespace {

constexpr std::size_t kMaxKeyLength = 255;

// Bytes are taken as unsigned char because a negative char would be widened and print as ffffffxx;
// the buffer holds two digits and the terminator, so byte 10 gives "0a".
std::string sha256Hex(const std::string& text) {
  const std::string digest = crypto::sha256(text);
  std::string hex;
  hex.reserve(digest.size() * 2);
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool printable(const std::string& key) {
  for (unsigned char c : key) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::variant<std::monostate, IdempotencyKey, http::Reply> readIdempotencyKey(
    const http::Context& c, const std::string& supermarketId) {
  if (!c.hasHeader("Idempotency-Key")) return std::monostate{};
  std::string key = c.header("Idempotency-Key");
  if (key.empty() || key.size() > kMaxKeyLength || !printable(key)) {
    return http::invalidRequest("Invalid Idempotency-Key header");
  }
  std::string request = c.method();
  // The digest covers method, path and body, so the same key sent to another path counts as a
  // different request.
  request.append(" ").append(c.path()).append("\n").append(c.body());
  // A request without a user is filed under the empty user id, so such requests of one store share
  // their keys.
  return IdempotencyKey{supermarketId, c.userId.value_or(""), std::move(key), sha256Hex(request)};
}

std::optional<http::Reply> storedReply(db::Transaction& tx, const IdempotencyKey& key) {
  auto stored = tx.queryRow(
      "SELECT request_digest, reply_status, reply_body FROM idempotency_keys "
      "WHERE supermarket_id = ? AND user_id = ? AND idempotency_key = ? "
      "AND created_at >= datetime('now', '-7 days')",
      {key.supermarketId, key.userId, key.key});
  // The result has two layers: the outer one is empty when the query failed, the inner one when no
  // row matched.
  if (!stored) return http::dbError("Idempotency key lookup failed");
  if (!*stored) return std::nullopt;
  const db::Row& row = **stored;
  if (row.text(0) != key.requestDigest) {
    return http::errorReply(422, "Idempotency key reused with a different request",
                            "IDEMPOTENCY_KEY_REUSED");
  }
  http::Reply reply;
  reply.status = static_cast<int>(row.integer(1));
  reply.body = row.text(2);
  reply.contentType = http::kJsonContentType;
  reply.headers.emplace_back("Idempotent-Replayed", "true");
  // The first request may still be waiting for its commit in the same commit group: the replay
  // answers only once that is on disk.
  if (auto committed = tx.commit(); !committed) {
    return http::errorReply(500, "Transaction commit failed", "TX_ERROR");
  }
  metrics::registry().idempotentReplays.add();
  return reply;
}

Status rememberReply(db::Transaction& tx, const IdempotencyKey& key, const http::Reply& reply) {
  // Expired keys go first, so that an old key of the same name can be stored again.
  auto expired = tx.exec(
      "DELETE FROM idempotency_keys WHERE created_at < datetime('now', '-7 days')");
  // The delete covers expired keys of every store and user, not just this one.
  if (!expired) return expired.error();
  auto stored = tx.exec(
      "INSERT INTO idempotency_keys (supermarket_id, user_id, idempotency_key, request_digest, "
      "reply_status, reply_body, created_at) VALUES (?, ?, ?, ?, ?, ?, datetime('now'))",
      {key.supermarketId, key.userId, key.key, key.requestDigest,
       static_cast<std::int64_t>(reply.status), reply.body});
  if (!stored) return stored.error();
  return {};
}

}  // namespace store::services
