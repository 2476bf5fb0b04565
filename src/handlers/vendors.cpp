/*
 * Serves the vendor register, the portal registrations, and what the store owes and pays its
 * vendors. Creating or updating a vendor and recording a payment go through a transaction that
 * also queues the change for sync, while the registration decisions are single statements run
 * directly on the database. Listing picks one of four prebuilt query pairs and binds its values in
 * the order of their placeholders. Request bodies are read in full first and checked once with
 * ok() before the database is used.
 */
#include <array>
#include <chrono>
#include <cstdio>

#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// The register's list and its count, one pair per combination of filters. By default only the
// vendors with a catalogue row for this store are listed, each once.
struct VendorQueries {
  std::string list;
  std::string count;
};

// The values are bits: kAllVendors | kSearch is 3, and kThisStore is the absence of the first bit.
// They index the query table, so a new filter needs the next power of two and a table twice as
// large.
enum VendorFilter { kThisStore = 0, kAllVendors = 1, kSearch = 2 };

// The index is not range-checked, so filters must lie between 0 and 3. Placeholders come in a
// fixed order: the store id unless kAllVendors is set, three search patterns if kSearch is set,
// then limit and offset for the list.
const VendorQueries& vendorQueries(int filters) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ makes this initialisation happen once even with concurrent callers.
  static const std::array<VendorQueries, 4> queries = [] {
    std::array<VendorQueries, 4> built;
    for (int f = 0; f < 4; ++f) {
      std::string matching = "FROM vendors v WHERE v.is_active = 1";
      if (!(f & kAllVendors)) {
        // EXISTS avoids a join, which would repeat a vendor with five catalogue rows five times in
        // both the list and the count.
        matching +=
            " AND EXISTS (SELECT 1 FROM vendor_items vi WHERE vi.vendor_id = v.id "
            "AND vi.supermarket_id = ?)";
      }
      if (f & kSearch) {
        matching += " AND (v.name LIKE ? OR v.name_ar LIKE ? OR v.vendor_code LIKE ?)";
      }
      // The id settles the order of vendors with equal names, which keeps paging stable.
      built[f].list = "SELECT v.* " + matching + " ORDER BY v.name, v.id LIMIT ? OFFSET ?";
      built[f].count = "SELECT COUNT(*) " + matching;
    }
    return built;
  }();
  return queries[filters];
}

// The vendor fields that creation and update share.
struct VendorFields {
  // creditLimit is read as text, so no floating-point conversion happens here.
  std::optional<std::string> name, nameAr, contactName, phone, whatsappPhone, email, address,
      commercialRegistrationNumber, vendorCode, tradeLicenseNumber, bankIban, creditLimit;
  std::optional<std::int64_t> paymentTermsDays;

  // Reads the fields without judging them; the caller checks body.ok() afterwards, so one check
  // covers these and the fields it reads itself.
  explicit VendorFields(http::Fields& body) {
    name = body.optionalText("name");
    nameAr = body.optionalText("name_ar");
    contactName = body.optionalText("contact_name");
    phone = body.optionalText("phone");
    whatsappPhone = body.optionalText("whatsapp_phone");
    email = body.optionalText("email");
    address = body.optionalText("address");
    commercialRegistrationNumber = body.optionalText("commercial_registration_number");
    vendorCode = body.optionalText("vendor_code");
    tradeLicenseNumber = body.optionalText("trade_license_number");
    bankIban = body.optionalText("bank_iban");
    paymentTermsDays = body.optionalInteger("payment_terms_days");
    creditLimit = body.optionalText("credit_limit");
  }
};

// An upper bound of the form YYYY-MM-DD covers that whole day: it becomes the start of the next
// day, compared exclusively. Any other bound is compared inclusively as written.
struct UpperBound {
  std::string value;
  bool exclusive = false;
};

// Stored times compare as text, and "2024-02-28 15:30:00" sorts after "2024-02-28", so an
// inclusive date would lose that day's rows. "2024-02-28" therefore becomes "2024-02-29",
// exclusive.
UpperBound upperBound(const std::string& to) {
  unsigned y = 0, m = 0, d = 0;
  int consumed = 0;
  // %n stores how many characters were read; requiring 10 means the whole text was used.
  if (to.size() == 10 && to[4] == '-' && to[7] == '-' &&
      std::sscanf(to.c_str(), "%4u-%2u-%2u%n", &y, &m, &d, &consumed) == 3 && consumed == 10) {
    std::chrono::year_month_day day{std::chrono::year(static_cast<int>(y)), std::chrono::month(m),
                                    std::chrono::day(d)};
    // sscanf's %u also accepts a sign or leading spaces, so "2024-+1-05" gets past the test above.
    // Checking the eight digit positions rules it out.
    bool digitsOnly = true;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      digitsOnly = digitsOnly && to[i] >= '0' && to[i] <= '9';
    }
    // ok() refuses dates missing from the calendar: "2024-02-30" falls through and is compared as
    // written.
    if (digitsOnly && day.ok()) {
      // Adding to sys_days carries over months and years, so 2024-12-31 gives 2025-01-01.
      std::chrono::year_month_day next{std::chrono::sys_days(day) + std::chrono::days(1)};
      // The longest result, "10000-01-01" from 9999-12-31, takes 11 characters and the terminator.
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(next.year()),
                    static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
      return {text, true};
    }
  }
  return {to, false};
}

}  // namespace

http::Reply Handler::ListVendors(http::Context& c) {
  http::Page page = http::paginationParams(c);
  std::string search = c.query("search");
  // The exact text "true" lifts the store filter; other values, such as "1", leave it on.
  bool all = c.query("all") == "true";

  int filters = all ? kAllVendors : kThisStore;
  db::Params conditions;
  // The store id has to go in first, since its placeholder precedes the search patterns in the
  // query.
  if (!all) conditions.emplace_back(config.SupermarketID);
  if (!search.empty()) {
    // SQLite's LIKE: ASCII letters match regardless of case; % and _ typed by the user are
    // wildcards too.
    std::string pattern = "%" + search + "%";
    filters |= kSearch;
    // One copy per searched column: name, name_ar and vendor_code.
    conditions.insert(conditions.end(), {pattern, pattern, pattern});
  }
  const VendorQueries& queries = vendorQueries(filters);

  // The count has no LIMIT or OFFSET, so the list gets its own copy with those added. A search
  // within this store binds six values for the list and four for the count.
  db::Params listParams = conditions;
  listParams.insert(listParams.end(), {page.limit, page.offset});
  auto rows = DB.query(queries.list, listParams);
  if (!rows) {
    logger.error("list vendors failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch vendors");
  }
  return pageReply(*rows, DB.queryRow(queries.count, conditions));
}

http::Reply Handler::CreateVendor(http::Context& c) {
  http::Body body(c.body());
  std::string name = body.text("name", {.required = true});
  // This reads name again as an optional field, but the insert and the reply use the required one
  // above.
  VendorFields fields(body);
  if (!body.ok()) return http::invalidRequest();

  std::string id = NewUUID();
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Payment terms default to 30 days when the request gives none. The values must stay in the
  // order of the column list.
  auto inserted = tx->exec(
      "INSERT INTO vendors (id, name, name_ar, contact_name, phone, whatsapp_phone, email, "
      "address, commercial_registration_number, vendor_code, trade_license_number, bank_iban, "
      "payment_terms_days, credit_limit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, name, fields.nameAr, fields.contactName, fields.phone, fields.whatsappPhone,
       fields.email, fields.address, fields.commercialRegistrationNumber, fields.vendorCode,
       fields.tradeLicenseNumber, fields.bankIban, fields.paymentTermsDays.value_or(30),
       fields.creditLimit});
  if (!inserted) {
    logger.error("create vendor failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create vendor");
  }

  // The queue row shares the insert's transaction, so it cannot be committed without the vendor.
  addToSyncQueue(*tx, "vendors", id, "INSERT", json{{"id", id}, {"name", name}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(201, json{{"id", id}, {"name", name}});
}

http::Reply Handler::UpdateVendor(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  VendorFields fields(body);
  auto isActive = body.optionalBoolean("is_active");
  if (!body.ok()) return http::invalidRequest();
  // The flag stays unset when is_active is absent, which keeps "not given" apart from false,
  // stored as 0.
  std::optional<std::int64_t> activeFlag;
  if (isActive) activeFlag = *isActive ? 1 : 0;

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto known = tx->queryRow("SELECT COUNT(*) FROM vendors WHERE id = ?", {id});
  // The order matters: the result and its row are tested before the count is read. A failed query
  // is answered as not found too.
  if (!known || !*known || (*known)->integer(0) == 0) return http::notFound("Vendor not found");

  // COALESCE keeps the stored value when its parameter is NULL, so a request with just a phone
  // changes phone and updated_at. It follows that this statement cannot set a column back to NULL.
  auto updated = tx->exec(
      "UPDATE vendors SET name = COALESCE(?, name), name_ar = COALESCE(?, name_ar), "
      "contact_name = COALESCE(?, contact_name), phone = COALESCE(?, phone), "
      "whatsapp_phone = COALESCE(?, whatsapp_phone), email = COALESCE(?, email), "
      "address = COALESCE(?, address), "
      "commercial_registration_number = COALESCE(?, commercial_registration_number), "
      "vendor_code = COALESCE(?, vendor_code), "
      "trade_license_number = COALESCE(?, trade_license_number), "
      "bank_iban = COALESCE(?, bank_iban), payment_terms_days = COALESCE(?, payment_terms_days), "
      "credit_limit = COALESCE(?, credit_limit), is_active = COALESCE(?, is_active), "
      "updated_at = datetime('now') WHERE id = ?",
      {fields.name, fields.nameAr, fields.contactName, fields.phone, fields.whatsappPhone,
       fields.email, fields.address, fields.commercialRegistrationNumber, fields.vendorCode,
       fields.tradeLicenseNumber, fields.bankIban, fields.paymentTermsDays, fields.creditLimit,
       activeFlag, id});
  if (!updated) {
    logger.error("update vendor failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update vendor");
  }

  addToSyncQueue(*tx, "vendors", id, "UPDATE", json{{"id", id}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"message", "Vendor updated"}});
}

http::Reply Handler::ListPendingVendors(http::Context&) {
  // Pending means that the portal is enabled but not yet verified. The list is not paged.
  auto rows = DB.query(
      "SELECT * FROM vendors WHERE portal_enabled = 1 AND portal_verified = 0 ORDER BY name, id");
  if (!rows) {
    logger.error("list pending vendors failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch pending vendors");
  }
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

http::Reply Handler::ApproveVendorRegistration(http::Context& c) {
  std::string id = c.param("id");
  // Setting portal_verified takes the vendor out of the pending list; portal_enabled is left as it
  // is.
  auto approved = DB.exec("UPDATE vendors SET portal_verified = 1 WHERE id = ?", {id});
  if (!approved) {
    logger.error("approve vendor failed", {{"error", approved.error().message}});
    return http::dbError("Failed to approve vendor");
  }
  return http::jsonReply(200, json{{"id", id}, {"message", "Vendor registration approved"}});
}

http::Reply Handler::RejectVendorRegistration(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  std::string reason = body.text("reason", {.required = true});
  if (!body.ok()) return http::invalidRequest("reason required");

  // Clearing portal_enabled is what removes the vendor from the pending list, because
  // portal_verified = 0 alone would still match it.
  auto rejected =
      DB.exec("UPDATE vendors SET portal_enabled = 0, portal_verified = 0 WHERE id = ?", {id});
  if (!rejected) {
    logger.error("reject vendor failed", {{"error", rejected.error().message}});
    return http::dbError("Failed to reject vendor");
  }
  return http::jsonReply(
      200, json{{"id", id}, {"message", "Vendor registration rejected"}, {"reason", reason}});
}

http::Reply Handler::VendorPayables(http::Context& c) {
  std::string vendorId = c.query("vendor_id");
  std::string from = c.query("from");
  std::string to = c.query("to");
  if (vendorId.empty()) return http::invalidRequest("vendor_id required");

  // The same bounds on the receipt time of the orders and on the payment date.
  auto bounded = [&](const std::string& column, db::Params& params) {
    std::string sql;
    if (!from.empty()) {
      sql += " AND " + column + " >= ?";
      params.emplace_back(from);
    }
    if (!to.empty()) {
      UpperBound bound = upperBound(to);
      sql += " AND " + column + (bound.exclusive ? " < ?" : " <= ?");
      params.emplace_back(bound.value);
    }
    return sql;
  };
  // SQLite's own text of the sum; empty text when the figure cannot be read.
  auto figure = [&](const std::string& sql, const db::Params& params) -> std::string {
    auto row = DB.queryRow(sql, params);
    if (!row || !*row) {
      if (!row) logger.error("vendor payables query failed", {{"error", row.error().message}});
      return "";
    }
    return (*row)->text(0);
  };

  // The parameters must exist before the SQL is built, because bounded() adds to them while the
  // string is put together. The two fixed values come first, matching the first two placeholders.
  db::Params purchaseParams{vendorId, config.SupermarketID};
  std::string purchaseSql =
      "SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM purchase_orders "
      "WHERE vendor_id = ? AND supermarket_id = ? AND status = 'received'" +
      bounded("received_at", purchaseParams);
  db::Params paidParams{vendorId, config.SupermarketID};
  std::string paidSql =
      "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM vendor_payments "
      "WHERE vendor_id = ? AND supermarket_id = ?" +
      bounded("payment_date", paidParams);

  std::string totalPurchases = figure(purchaseSql, purchaseParams);
  std::string totalPaid = figure(paidSql, paidParams);
  // The balance takes no date bounds: it covers the received orders not marked paid, whatever the
  // period. It therefore need not equal total_purchases minus total_paid.
  std::string balanceDue = figure(
      "SELECT CAST(COALESCE(SUM(balance_due), 0) AS TEXT) FROM purchase_orders "
      "WHERE vendor_id = ? AND supermarket_id = ? AND status = 'received' "
      "AND payment_status != 'paid'",
      {vendorId, config.SupermarketID});

  return http::jsonReply(200, json{{"vendor_id", vendorId},
                                   {"total_purchases", totalPurchases},
                                   {"total_paid", totalPaid},
                                   {"balance_due", balanceDue},
                                   {"from", from},
                                   {"to", to}});
}

http::Reply Handler::RecordVendorPayment(http::Context& c) {
  http::Body body(c.body());
  std::string vendorId = body.text("vendor_id", {.required = true});
  // The amount stays text from the request through the insert to the sync payload, so it is not
  // rounded here.
  std::string amount = body.text("amount", {.required = true});
  std::string method = body.text("payment_method", {.required = true});
  std::string paymentDate = body.text("payment_date", {.required = true});
  auto reference = body.optionalText("reference_number");
  auto notes = body.optionalText("notes");
  if (!body.ok()) return http::invalidRequest();

  std::string id = NewUUID();
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  auto inserted = tx->exec(
      "INSERT INTO vendor_payments (id, supermarket_id, vendor_id, amount, payment_method, "
      "payment_date, reference_number, notes, recorded_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, config.SupermarketID, vendorId, amount, method, paymentDate, reference, notes,
       c.userId});
  if (!inserted) {
    logger.error("record vendor payment failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to record payment");
  }

  // The payment and its queue row share one transaction; the 201 is sent after the commit
  // succeeds.
  addToSyncQueue(*tx, "vendor_payments", id, "INSERT",
                 json{{"amount", amount}, {"id", id}, {"vendor_id", vendorId}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(201, json{{"id", id}, {"message", "Payment recorded"}});
}

}  // namespace store
