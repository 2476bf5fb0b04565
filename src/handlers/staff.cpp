// The store's staff accounts: list, create, change. Accounts are never deleted.
#include "core/ids.h"
#include "core/password.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {

// The page and the total are read from one snapshot, so an account added between the two queries
// cannot make them disagree.
http::Reply Handler::ListStaff(http::Context& c) {
  auto page = http::paginationParams(c);
  std::string role = c.query("role");

  auto snapshot = DB.read();
  if (!snapshot) return http::dbError("Failed to fetch staff");
  // The columns are named one by one, which keeps password_hash out of the reply; SELECT * would
  // send it. The role is bound twice: when it is empty the first comparison is true for each row
  // and the filter has no effect, otherwise the second comparison decides.
  auto rows = snapshot->query(
      "SELECT id, supermarket_id, username, full_name_en, full_name_ar, role, email, phone, "
      "language_preference, ui_theme, location_id, is_active, last_login_at, created_at, "
      "updated_at FROM users WHERE supermarket_id = ? AND (? = '' OR role = ?) "
      "ORDER BY full_name_en ASC, id ASC LIMIT ? OFFSET ?",
      {config.SupermarketID, role, role, page.limit, page.offset});
  if (!rows) return http::dbError("Failed to fetch staff");

  // The condition must stay the same as in the page query above, or the total would describe a
  // different list.
  auto counted = snapshot->queryRow(
      "SELECT COUNT(*) FROM users WHERE supermarket_id = ? AND (? = '' OR role = ?)",
      {config.SupermarketID, role, role});
  snapshot->end();
  return pageReply(*rows, counted);
}

// The username is looked up twice, once early and once inside the transaction, with the slow
// hashing in between. Only the hash is stored, and the JSON used for both the queue entry and the
// reply holds neither the password nor the hash.
http::Reply Handler::CreateStaff(http::Context& c) {
  http::Body body(c.body());
  std::string username = body.text("username", {.required = true});
  std::string password = body.text("password", {.required = true, .min = 6});
  auto fullNameEn = body.optionalText("full_name_en");
  auto fullNameAr = body.optionalText("full_name_ar");
  std::string role = body.text("role", {.required = true});
  auto email = body.optionalText("email");
  auto phone = body.optionalText("phone");
  std::string language = body.text("language_preference");
  auto locationId = body.optionalText("location_id");
  if (!body.ok()) return http::invalidRequest();
  if (language.empty()) language = "ar";

  constexpr const char* kCountUsername =
      "SELECT COUNT(*) FROM users WHERE supermarket_id = ? AND username = ?";
  // The source is a generic parameter because the same look-up runs on the database and later on
  // the open transaction. Names are compared within this store, so another store may use the same
  // one.
  auto taken = [&](auto& source) {
    auto counted = source.queryRow(kCountUsername, {config.SupermarketID, username});
    return counted && *counted && (*counted)->integer(0) > 0;
  };
  // Spares the hashing when the name is already in use. It reserves nothing, which is why the
  // look-up is repeated under the transaction.
  if (taken(DB)) return http::errorReply(409, "Username already exists", "DUPLICATE_USERNAME");

  // Hashing takes tens of milliseconds: done before the transaction holds the connection.
  auto hash = HashPassword(password);
  if (!hash) return http::errorReply(500, "Failed to hash password", "HASH_ERROR");

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Another request may have taken the name while this one was hashing.
  if (taken(*tx)) return http::errorReply(409, "Username already exists", "DUPLICATE_USERNAME");

  std::string id = NewUUID();
  // is_active is not listed, so a new account starts with the table's default for it.
  auto inserted = tx->exec(
      "INSERT INTO users (id, supermarket_id, username, password_hash, full_name_en, "
      "full_name_ar, role, email, phone, language_preference, location_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, config.SupermarketID, username, *hash, fullNameEn, fullNameAr, role, email, phone,
       language, locationId});
  if (!inserted) {
    logger.error("create staff failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create staff member");
  }
  const json created{{"id", id}, {"username", username}, {"role", role}};
  addToSyncQueue(*tx, "users", id, "INSERT", created);
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(201, created);
}

// A partial update: fields that were not sent keep their stored values. The username is not among
// the fields read, so it cannot be changed here.
http::Reply Handler::UpdateStaff(http::Context& c) {
  http::Body body(c.body());
  auto fullNameEn = body.optionalText("full_name_en");
  auto fullNameAr = body.optionalText("full_name_ar");
  auto role = body.optionalText("role");
  auto email = body.optionalText("email");
  auto phone = body.optionalText("phone");
  auto password = body.optionalText("password");
  auto language = body.optionalText("language_preference");
  auto locationId = body.optionalText("location_id");
  auto isActive = body.optionalBoolean("is_active");
  if (!body.ok()) return http::invalidRequest();

  std::string id = c.param("id");
  // An UPDATE that matches no row is not an error in SQL, so an unknown id has to be caught
  // beforehand. The store is part of the condition, and an account of another store is answered as
  // not found.
  auto exists = DB.queryRow("SELECT COUNT(*) FROM users WHERE id = ? AND supermarket_id = ?",
                            {id, config.SupermarketID});
  if (!exists || !*exists || (*exists)->integer(0) == 0) {
    return http::notFound("Staff member not found");
  }

  // An empty password leaves the stored one alone; any other must be hashable, or nothing
  // changes.
  std::optional<std::string> hash;
  // Hashed before the transaction begins, as in CreateStaff, so the slow work does not hold it
  // open.
  if (password && !password->empty()) {
    auto made = HashPassword(*password);
    if (!made) return http::errorReply(500, "Failed to hash password", "HASH_ERROR");
    hash = std::move(*made);
  }

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // The password has a statement of its own because it is written only when a hash was made. It
  // shares the transaction with the other fields, so a failure in the second update leaves before
  // the commit of either.
  if (hash) {
    auto changed =
        tx->exec("UPDATE users SET password_hash = ? WHERE id = ? AND supermarket_id = ?",
                 {*hash, id, config.SupermarketID});
    if (!changed) return http::dbError("Failed to update staff");
  }
  // COALESCE takes its first value that is not NULL, so a NULL parameter writes the column's own
  // value back. Sending only a phone changes the phone and leaves the role and the rest as they
  // were. It also means that a column cannot be set to NULL through this statement.
  auto updated = tx->exec(
      "UPDATE users SET full_name_en = COALESCE(?, full_name_en), "
      "full_name_ar = COALESCE(?, full_name_ar), role = COALESCE(?, role), "
      "email = COALESCE(?, email), phone = COALESCE(?, phone), "
      "language_preference = COALESCE(?, language_preference), "
      "location_id = COALESCE(?, location_id), is_active = COALESCE(?, is_active) "
      "WHERE id = ? AND supermarket_id = ?",
      {fullNameEn, fullNameAr, role, email, phone, language, locationId, isActive, id,
       config.SupermarketID});
  if (!updated) return http::dbError("Failed to update staff");
  // The entry names the account only; neither the changed values nor the password hash enter the
  // queue.
  addToSyncQueue(*tx, "users", id, "UPDATE", json{{"id", id}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, json{{"id", id}, {"message", "Staff member updated"}});
}

}  // namespace store
