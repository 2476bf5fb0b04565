/*
 * Helpers come in two kinds: those that send a request and return its reply, and those that insert
 * rows with SQL and so bypass the handlers' checks. Requests use the manager token from the base
 * fixture or the expenses staff token kept here, and both must be renewed through setNow when the
 * clock jumps. Ids returned by one helper are meant to be passed to the next, such as a year and a
 * category to createExpense.
 */
#pragma once
// A test store for the society's accounts: fiscal years, members, sales, expenses and the
// reserve settings, written directly where no operation of this server writes them.
#include <gtest/gtest.h>

#include <string>

#include "handlers/catalogue_fixture.h"

namespace store::testing {

class FinanceTest : public CatalogueTest {
 protected:
  std::string expensesStaff = server.tokenFor("user-expenses", "expenses_staff");

  Response createYear(std::int64_t year) {
    return server.post("/api/v1/fiscal-years", {{"year", year}}, manager);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refusal
  // the test is marked failed but continues, with an empty id if the reply has none.
  std::string yearId(std::int64_t year) {
    Response created = createYear(year);
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }
  Response closeYear(const std::string& id) {
    return server.patch("/api/v1/fiscal-years/" + id + "/close", json::object(), manager);
  }
  // Moves the clock (and SQLite's 'now') to the given UTC date-time, with fresh tokens.
  void setNow(const std::string& dateTime) {
    // The text must parse, since the result is dereferenced at once.
    server.clock.set(*parseDateTime(dateTime));
    manager = server.tokenFor(managerId, "supermarket_manager");
    expensesStaff = server.tokenFor("user-expenses", "expenses_staff");
  }

  void insertSale(const std::string& date, const std::string& amount,
                  const std::string& payment = "cash", const std::string& status = "completed",
                  std::optional<std::string> member = std::nullopt) {
    // The member goes into box_number_id and is an id from insertMember, not the box number
    // itself. Subtotal and total get the same amount. The counter is raised before use, so the
    // receipts of a test run R-1, R-2 and so on.
    exec(
        "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
        "receipt_number, box_number_id, transaction_date, subtotal, total_amount, payment_method, "
        "status) VALUES (?, ?, 'loc-main', 'user-cashier', ?, ?, ?, ?, ?, ?, ?)",
        {NewUUID(), server.config().SupermarketID, "R-" + std::to_string(++receipts_), member,
         date, amount, amount, payment, status});
  }

  std::string insertMember(std::int64_t number, const std::string& contribution,
                           bool active = true) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, last_name_ar, "
        "initial_contribution, is_active) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, server.config().SupermarketID, number, "First" + std::to_string(number),
         "Last" + std::to_string(number), contribution, active});
    return id;
  }

  void setReserve(double ceiling, double balance) {
    // Settings have one row per store, so a second call overwrites both figures.
    exec(
        "INSERT INTO supermarket_settings (supermarket_id, statutory_reserve_ceiling_kwd, "
        "statutory_reserve_balance_kwd) VALUES (?, ?, ?) ON CONFLICT (supermarket_id) DO UPDATE "
        "SET statutory_reserve_ceiling_kwd = excluded.statutory_reserve_ceiling_kwd, "
        "statutory_reserve_balance_kwd = excluded.statutory_reserve_balance_kwd",
        {server.config().SupermarketID, ceiling, balance});
  }

  std::string insertCategory(const std::string& nameEn) {
    std::string id = NewUUID();
    exec("INSERT INTO expense_categories (id, name_en, name_ar) VALUES (?, ?, ?)",
         {id, nameEn, "ar " + nameEn});
    return id;
  }

  // An expense through the API, as the expenses staff records it.
  Response createExpense(const std::string& category, const std::string& fiscalYear,
                         json extra = json::object()) {
    json body = {{"category_id", category},
                 {"amount", "12.500"},
                 {"expense_date", "2025-03-01"},
                 {"payment_method", "cash"},
                 {"fiscal_year_id", fiscalYear}};
    // Fields in extra replace the defaults of the same name and add the rest: an amount of -3
    // replaces 12.500. A null stays in the body as null, which lets a test send one.
    body.update(extra);
    return server.post("/api/v1/expenses", body, expensesStaff);
  }
  // Rejections use this route too; the action in the body decides.
  Response decideExpense(const std::string& id, json body) {
    return server.patch("/api/v1/expenses/" + id + "/approve", body, manager);
  }

 private:
  int receipts_ = 0;
};

}  // namespace store::testing
