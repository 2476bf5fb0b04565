#pragma once
// Idempotent till requests. A request that carries an Idempotency-Key header is answered once:
// the change and its reply are stored in one transaction, and a repeat of the same request with
// the same key gets the stored reply again and writes nothing. Keys belong to the store and the
// signed-in staff member and are kept for 7 days. Refusals are not stored.
#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "db/database.h"
#include "http/context.h"
#include "http/reply.h"

namespace store::services {

struct IdempotencyKey {
  std::string supermarketId;
  std::string userId;
  std::string key;
  std::string requestDigest;  // method, path and body
};

// No header: nothing. A header that is empty, longer than 255 characters or holds anything but
// printable ASCII: a 400 refusal.
std::variant<std::monostate, IdempotencyKey, http::Reply> readIdempotencyKey(
    const http::Context& c, const std::string& supermarketId);

// Inside the change's transaction, before any change: the stored reply of an earlier request
// with this key, a 422 refusal when that request differed, or nothing when the key is new. A
// stored reply is given once the transaction has committed (it then holds nothing more).
std::optional<http::Reply> storedReply(db::Transaction& tx, const IdempotencyKey& key);

// Inside the change's transaction, after its last change and before the commit.
Status rememberReply(db::Transaction& tx, const IdempotencyKey& key, const http::Reply& reply);

}  // namespace store::services
