/*
 * Compares a store's database file with a ledger of what was acknowledged to clients, and returns
 * the disagreements as text, with an empty list when the books agree. Sales, lines and returns are
 * first read into maps, and the ledger's entries are looked up in them. The same maps then serve
 * to check the stored data against itself: receipt numbers, stock, sync rows and kept replies. A
 * disagreement is noted and the check goes on, so one run can report several.
 */
#include "support/books_check.h"

namespace store::testing {

std::vector<std::string> checkBooks(const fs::path& databasePath, const Ledger& ledger,
                                    const BooksScope& scope) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& text) {
    // Badly damaged books could give a line per row, so texts after the fiftieth are dropped. A
    // result of 50 therefore means 50 or more.
    if (problems.size() < 50) problems.push_back(text);
  };
  Books books(databasePath);
  // SQLite answers with the single row "ok" when the file is sound. Rows arrive as arrays of
  // strings, numbers included, which is why quantities below go through stoll and counts are
  // compared as text.
  if (json integrity = books.rows("PRAGMA integrity_check"); integrity != json::parse(R"([["ok"]])")) {
    problem("integrity check: " + integrity.dump());
  }
  if (json broken = books.rows("PRAGMA foreign_key_check"); !broken.empty()) {
    problem("foreign keys: " + broken.dump());
  }

  std::map<std::string, std::pair<std::string, std::string>> sales;  // id -> receipt, status
  for (const json& row : books.rows("SELECT id, receipt_number, status FROM sales_transactions")) {
    sales[row[0].get<std::string>()] = {row[1].get<std::string>(), row[2].get<std::string>()};
  }
  std::map<std::string, std::pair<std::string, std::int64_t>> lines;  // id -> sale, quantity
  for (const json& row :
       books.rows("SELECT id, transaction_id, quantity FROM sales_transaction_lines")) {
    lines[row[0].get<std::string>()] = {row[1].get<std::string>(),
                                        std::stoll(row[2].get<std::string>())};
  }
  const std::set<std::string> voided = ledger.voided();
  const std::set<std::string> voidsTried = ledger.voidsTried();
  for (const AcknowledgedSale& sale : ledger.sales()) {
    auto found = sales.find(sale.id);
    if (found == sales.end()) {
      problem("acknowledged sale " + sale.id + " is missing");
      continue;
    }
    if (found->second.first != sale.receipt) {
      problem("sale " + sale.id + " has receipt " + found->second.first + ", acknowledged " +
              sale.receipt);
    }
    const std::string& status = found->second.second;
    // An acknowledged void must have taken effect. One that was tried but never acknowledged may
    // have gone either way, so both statuses fit. The acknowledged set is asked first because a
    // sale can be in both.
    const bool statusFits = voided.count(sale.id) ? status == "voided"
                            : voidsTried.count(sale.id)
                                ? status == "voided" || status == "completed"
                                : status == "completed";
    if (!statusFits) problem("sale " + sale.id + " is " + status);
    for (const auto& [lineId, quantity] : sale.lines) {
      auto line = lines.find(lineId);
      // The owning sale is compared along with the quantity, so a line that moved to another sale
      // counts as changed.
      if (line == lines.end() || line->second != std::make_pair(sale.id, quantity)) {
        problem("line " + lineId + " of sale " + sale.id + " is missing or changed");
      }
    }
  }
  // Every line belongs to a sale that exists: nothing half-written survived.
  for (const auto& [lineId, line] : lines) {
    if (!sales.count(line.first)) problem("line " + lineId + " belongs to no sale");
  }

  // Receipt numbers per location and day: 1..n, each once, and the counters at n.
  std::map<std::string, std::set<std::int64_t>> numbers;
  for (const auto& [id, sale] : sales) {
    const std::string& receipt = sale.first;
    // Cut at the last dash, since the part before it may hold dashes itself: "A-B-0012" is number
    // 12 of "A-B".
    auto cut = receipt.rfind('-');
    numbers[receipt.substr(0, cut)].insert(std::stoll(receipt.substr(cut + 1)));
  }
  std::size_t distinct = 0;
  for (const auto& [day, seen] : numbers) {
    distinct += seen.size();
    // Distinct numbers that start at 1 and whose highest equals their count can only be 1..n. 1,
    // 2, 4 fails with 3 receipts up to 4; 0, 2 passes the count but fails on its lowest.
    if (static_cast<std::int64_t>(seen.size()) != *seen.rbegin() || *seen.begin() != 1) {
      problem(day + " has gaps: " + std::to_string(seen.size()) + " receipts up to " +
              std::to_string(*seen.rbegin()));
    }
  }
  // The sets swallow repeats, so a number given twice shows only here: receipts 1, 2, 2 look like
  // an unbroken 1..2, but make 2 distinct numbers for 3 sales.
  if (distinct != sales.size()) problem("a receipt number was given twice");
  // Without sales there may be no counter rows, and SUM over none is NULL rather than a number.
  // Otherwise days with 3 and 2 receipts must add up to 5.
  if (!sales.empty()) {
    json counters = books.rows("SELECT SUM(last_sequence) FROM receipt_sequences");
    if (counters[0][0] != std::to_string(sales.size())) {
      problem("receipt counters at " + counters[0][0].get<std::string>() + " for " +
              std::to_string(sales.size()) + " sales");
    }
  }

  // Acknowledged returns are there.
  std::map<std::string, std::pair<std::string, std::int64_t>> returns;  // id -> item, quantity
  for (const json& row : books.rows("SELECT id, item_id, quantity FROM returns")) {
    returns[row[0].get<std::string>()] = {row[1].get<std::string>(),
                                          std::stoll(row[2].get<std::string>())};
  }
  for (const AcknowledgedReturn& done : ledger.returns()) {
    auto found = returns.find(done.id);
    if (found == returns.end() || found->second != std::make_pair(done.itemId, done.quantity)) {
      problem("acknowledged return " + done.id + " is missing or changed");
    }
  }

  // Stock: the opening quantity, less what the completed sales took, plus what came back.
  if (scope.checkStock) {
    for (const std::string& item : scope.items) {
      // Voided sales are left out, as their goods are back in stock. COALESCE turns the NULL of an
      // item never sold into 0, which stoll can read.
      const std::int64_t sold = std::stoll(
          books
              .rows("SELECT COALESCE(SUM(l.quantity), 0) FROM sales_transaction_lines l "
                    "JOIN sales_transactions s ON s.id = l.transaction_id "
                    "WHERE l.item_id = ? AND s.status = 'completed'",
                    {item})[0][0]
              .get<std::string>());
      const std::int64_t back = std::stoll(
          books.rows("SELECT COALESCE(SUM(quantity), 0) FROM returns WHERE item_id = ?", {item})
              [0][0]
              .get<std::string>());
      json stock = books.rows(
          "SELECT quantity_on_hand, quantity_sold, quantity_returned FROM inventory "
          "WHERE item_id = ?",
          {item});
      // With an opening of 100, 7 sold and 2 returned, the row must read 95, 7, 2. The same
      // opening applies to each item in the scope.
      const json expected = json::array({std::to_string(scope.opening - sold + back),
                                         std::to_string(sold), std::to_string(back)});
      if (stock.size() != 1 || stock[0] != expected) {
        problem("stock of " + item + " is " + stock.dump() + ", expected " + expected.dump());
      }
    }
  }

  // One sync row per change: each sale's insert, each void, each return.
  std::size_t expectedRows = 0;
  // Checks both directions: a row whose id is not in the set, an id with no row, and an id with
  // more than one. It also adds the set's size to expectedRows, so the total below is right only
  // after all three calls.
  auto onePer = [&](const char* table, const char* operation, const std::set<std::string>& ids) {
    std::set<std::string> seen;
    for (const json& row : books.rows(
             "SELECT record_id, COUNT(*) FROM sync_queue WHERE table_name = ? AND operation = ? "
             "GROUP BY record_id",
             {std::string(table), std::string(operation)})) {
      const std::string id = row[0].get<std::string>();
      if (!ids.count(id)) problem(std::string("sync row of ") + table + " " + operation + " " + id + " that did not happen");
      if (row[1] != "1") problem(std::string("sync rows of ") + table + " " + operation + " " + id + ": " + row[1].get<std::string>());
      seen.insert(id);
    }
    for (const std::string& id : ids) {
      if (!seen.count(id)) problem(std::string("no sync row of ") + table + " " + operation + " " + id);
    }
    expectedRows += ids.size();
  };
  std::set<std::string> saleIds, voidedIds, returnIds;
  // Ids come from the database, not the ledger: a sale stored without its reply arriving still
  // needs its sync row. A voided sale is in two sets and so counts for two rows.
  for (const auto& [id, sale] : sales) {
    saleIds.insert(id);
    if (sale.second == "voided") voidedIds.insert(id);
  }
  for (const auto& [id, done] : returns) returnIds.insert(id);
  onePer("sales_transactions", "INSERT", saleIds);
  onePer("sales_transactions", "UPDATE", voidedIds);
  onePer("returns", "INSERT", returnIds);
  // The total catches rows of other tables or operations, which the queries above do not select.
  // It holds only where nothing but these changes fills the queue.
  if (scope.tillsOnly) {
    const std::string rows = books.rows("SELECT COUNT(*) FROM sync_queue")[0][0];
    if (rows != std::to_string(expectedRows)) {
      problem("sync queue holds " + rows + " rows for " + std::to_string(expectedRows) + " changes");
    }
  }

  // Replies kept for retries: each one acknowledged is stored, and each stored one speaks of a
  // change that exists.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> stored;
  for (const json& row :
       books.rows("SELECT user_id, idempotency_key, reply_status, reply_body FROM idempotency_keys")) {
    stored[{row[0].get<std::string>(), row[1].get<std::string>()}] = {row[2].get<std::string>(),
                                                                      row[3].get<std::string>()};
  }
  for (const KeyedReply& reply : ledger.keyedReplies()) {
    auto found = stored.find({reply.userId, reply.key});
    // A reply stored with a different status is reported as missing too.
    if (found == stored.end() || found->second.first != std::to_string(reply.status)) {
      problem("kept reply of key " + reply.key + " is missing");
      continue;
    }
    // With false as the last argument a body that does not parse gives a discarded value instead
    // of an exception, and that value is not an object.
    json body = json::parse(found->second.second, nullptr, false);
    if (!body.is_object() || body.value("id", "") != reply.recordId) {
      problem("kept reply of key " + reply.key + " speaks of another change");
    }
  }
  for (const auto& [key, reply] : stored) {
    json body = json::parse(reply.second, nullptr, false);
    const std::string id = body.is_object() ? body.value("id", "") : "";
    // Looked up in the stored sales and returns rather than the ledger, because a reply may have
    // been kept without ever reaching the client.
    if (!sales.count(id) && !returns.count(id)) {
      problem("kept reply of key " + key.second + " speaks of a change that is not there");
    }
  }
  return problems;
}

}  // namespace store::testing
