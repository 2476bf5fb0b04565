/*
 * Lists, creates and updates the locations of the configured store. Every statement carries the
 * store id from config, so a location of another store is neither listed nor changed. The two
 * writing handlers run their lookup and the change in one transaction, add a sync queue entry
 * through it and commit last.
 */
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "http/binding.h"

namespace store {

// Answers all of the store's locations at once, without paging and with inactive ones included, in
// the order of their codes.
http::Reply Handler::ListLocations(http::Context&) {
  auto rows = DB.query("SELECT * FROM locations WHERE supermarket_id = ? ORDER BY location_code",
                       {config.SupermarketID});
  if (!rows) return http::dbError("Failed to fetch locations");
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

// The body is validated before the transaction opens, and the code is looked up in the same
// transaction as the insert. A code has to be new within this store; the lookup does not consider
// other stores.
http::Reply Handler::CreateLocation(http::Context& c) {
  http::Body body(c.body());
  std::string code = body.text("location_code", {.required = true});
  std::string nameEn = body.text("name_en", {.required = true});
  std::string nameAr = body.text("name_ar", {.required = true});
  std::string type =
      body.text("location_type", {.required = true, .oneOf = {"main_branch", "branch", "storage"}});
  auto address = body.optionalText("address");
  auto phone = body.optionalText("phone");
  if (!body.ok()) return http::invalidRequest();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  auto existing =
      tx->queryRow("SELECT COUNT(*) FROM locations WHERE supermarket_id = ? AND location_code = ?",
                   {config.SupermarketID, code});
  // The lookup turns a clash into a 409 with its own error code, which a caller can tell from a
  // failed insert.
  if (existing && *existing && (*existing)->integer(0) > 0) {
    return http::errorReply(409, "Location code already exists", "DUPLICATE_CODE");
  }

  // Selling follows from the type, not from the request: storage gives 0, branch and main_branch
  // give 1.
  std::int64_t canSell = type == "storage" ? 0 : 1;
  std::string id = NewUUID();
  auto inserted = tx->exec(
      "INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type, "
      "address, phone, can_sell) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, config.SupermarketID, code, nameEn, nameAr, type, address, phone, canSell});
  if (!inserted) {
    logger.error("create location failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create location");
  }

  // Takes the open transaction, so it must run before the commit.
  addToSyncQueue(*tx, "locations", id, "INSERT", json{{"id", id}, {"location_code", code}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(
      201,
      json{{"can_sell", canSell}, {"id", id}, {"location_code", code}, {"location_type", type}});
}

// Changes only the fields sent: a NULL parameter makes COALESCE keep the column, while a flag sent
// as 0 is not NULL and is stored.
http::Reply Handler::UpdateLocation(http::Context& c) {
  std::string id = c.param("id");
  // The location is looked up before the body is read: an unknown id is 404 whatever the body.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto found = tx->queryRow("SELECT id FROM locations WHERE id = ? AND supermarket_id = ?",
                            {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Location not found");

  http::Body body(c.body());
  auto code = body.optionalText("location_code");
  auto nameEn = body.optionalText("name_en");
  auto nameAr = body.optionalText("name_ar");
  auto type = body.optionalText("location_type");
  auto address = body.optionalText("address");
  auto phone = body.optionalText("phone");
  auto isActive = body.optionalInteger("is_active");
  auto is24Hours = body.optionalInteger("is_24_hours");
  auto openingTime = body.optionalText("opening_time");
  auto closingTime = body.optionalText("closing_time");
  auto canSell = body.optionalInteger("can_sell");
  auto canPurchase = body.optionalInteger("can_purchase");
  auto canReturn = body.optionalInteger("can_return");
  // An invalid body returns here with the transaction open but nothing written in it.
  if (!body.ok()) return http::invalidRequest();

  // The placeholders are positional: thirteen values in the order of the SET list, then the id and
  // the store. A new column needs its value at the matching place in the parameter list.
  auto updated = tx->exec(
      "UPDATE locations SET location_code = COALESCE(?, location_code), "
      "name_en = COALESCE(?, name_en), name_ar = COALESCE(?, name_ar), "
      "location_type = COALESCE(?, location_type), address = COALESCE(?, address), "
      "phone = COALESCE(?, phone), is_active = COALESCE(?, is_active), "
      "is_24_hours = COALESCE(?, is_24_hours), opening_time = COALESCE(?, opening_time), "
      "closing_time = COALESCE(?, closing_time), can_sell = COALESCE(?, can_sell), "
      "can_purchase = COALESCE(?, can_purchase), can_return = COALESCE(?, can_return), "
      "updated_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
      {code, nameEn, nameAr, type, address, phone, isActive, is24Hours, openingTime, closingTime,
       canSell, canPurchase, canReturn, id, config.SupermarketID});
  if (!updated) {
    logger.error("update location failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update location");
  }

  addToSyncQueue(*tx, "locations", id, "UPDATE", json{{"id", id}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"message", "Location updated"}});
}

}  // namespace store
