// `store-server load-reference FILE`: the society's rows, from JSON or CSV, checked in full
// before anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/database.h"
#include "support/program.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;

// Seven figures in one string, so a single comparison shows any change in them. The sixth is the
// reserve ceiling, 'none' while it is null, and the last counts the sync rows.
const char* const kCounts =
    "SELECT (SELECT COUNT(*) FROM expense_categories) || '/' || "
    "(SELECT COUNT(*) FROM chatbot_directory) || '/' || (SELECT COUNT(*) FROM chatbot_faqs) || '/' "
    "|| (SELECT COUNT(*) FROM capital_contributions) || '/' || "
    "(SELECT COUNT(*) FROM financial_balances) || '/' || "
    "(SELECT COALESCE(MAX(statutory_reserve_ceiling_kwd), 'none') FROM supermarket_settings) || "
    "'/' || (SELECT COUNT(*) FROM sync_queue)";

class ReferenceLoad : public ::testing::Test {
 protected:
  Sandbox sandbox;
  SystemClock clock;

  void SetUp() override {
    Process init(sandbox, {"init"}, {});
    ASSERT_EQ(init.wait(), 0) << init.err();
    // The year's id differs from its number, so a test can see whether a file's "2026" was turned
    // into the id.
    query("INSERT INTO fiscal_years (id, supermarket_id, year, start_date, end_date) "
          "SELECT 'fy-2026', supermarket_id, 2026, '2026-01-01', '2026-12-31' FROM "
          "supermarket_settings");
  }

  // Each call opens its own connection, so it sees what the finished program committed and keeps
  // nothing open while the next one runs. Text that starts with SELECT, in capitals, gives the
  // first column of the first row, or an empty string when there is no row; anything else is
  // executed.
  std::string query(const std::string& sql) {
    auto database =
        db::Database::Connect((sandbox.work() / "data" / "zode_local.db").string(), clock);
    EXPECT_TRUE(database) << database.error().message;
    if (sql.starts_with("SELECT")) {
      auto row = (*database)->queryRow(sql);
      return row && *row ? (*row)->text(0) : "";
    }
    EXPECT_TRUE((*database)->exec(sql));
    return "";
  }

  // The name matters: a CSV file's section is taken from it. The process is returned still to be
  // waited for, and the tables may be read only after wait().
  Process load(const std::string& name, const std::string& content) {
    writeFile(sandbox.root() / name, content);
    return Process(sandbox, {"load-reference", (sandbox.root() / name).string()}, {});
  }
};

// Covers the forms a value may take: amounts as text or as a number, a null name, a year in place
// of a fiscal year id, and a question without sort_order.
const std::string kGood = R"({
  "expense_categories": [{"id": "cat-power", "name_en": "Electricity", "name_ar": "كهرباء"},
                         {"id": "cat-rent", "name_en": "Rent", "name_ar": null}],
  "reserve_settings": {"statutory_reserve_ceiling_kwd": "100000.000",
                       "statutory_reserve_balance_kwd": 2500},
  "chatbot_directory": [{"id": "d-1", "title": "Hours", "content": "8 to 22", "is_active": true,
                         "sort_order": 1}],
  "chatbot_faqs": [{"id": "q-1", "question": "Delivery?", "answer": "Yes", "is_active": false}],
  "capital_contributions": [{"id": "cap-1", "amount": "150000"}],
  "financial_balances": [{"id": "fb-1", "fiscal_year_id": "2026", "balance_type": "cash",
                          "opening_balance": "1200.500"}]
})";

TEST_F(ReferenceLoad, ABadFileWritesNothingAndNamesEveryProblem) {
  const std::string before = query(kCounts);
  // bad.json spreads its faults over several sections, and one run must report them all. year.json
  // has a valid category beside a bad balance, so writing section by section would show in the
  // counts.
  const struct {
    std::string name;
    std::string content;
    std::vector<std::string> says;
  } cases[] = {
      {"bad.json",
       R"({"expense_categories": [{"id": "a", "name_en": "A"}, {"id": "b"}],
           "capital_contributions": [{"id": "c", "amount": "12,5"}],
           "chatbot_faqs": [{"id": "q", "question": "?", "answer": "!", "is_active": 2,
                             "colour": "red"}],
           "members": []})",
       {"expense_categories row 2: name_en is required", "capital_contributions row 1: amount",
        "chatbot_faqs row 1: is_active", "unknown column colour", "unknown section members"}},
      {"twice.json", R"({"expense_categories": [{"id": "a", "name_en": "A"}, {"id": "a", "name_en": "B"}]})",
       {"id a appears twice"}},
      {"year.json",
       R"({"expense_categories": [{"id": "ok", "name_en": "Fine"}],
           "financial_balances": [{"id": "f", "fiscal_year_id": "2031", "balance_type": "bank",
                                   "opening_balance": "1"}]})",
       {"no fiscal year 2031"}},
      {"broken.json", "{\"expense_categories\": [", {"not a JSON object"}},
      {"empty.json", "{}", {"no rows"}},
      {"members.csv", "id,name\n1,x\n", {"named after its section"}},
      {"expense_categories.csv", "id,name_en,name_ar\nc-1,Water\n", {"line 2: 2 fields"}},
  };
  for (const auto& c : cases) {
    Process run = load(c.name, c.content);
    // The status must be exactly 1, not just any failure.
    EXPECT_EQ(run.wait(), 1) << c.name << run.err();
    for (const std::string& text : c.says) EXPECT_THAT(run.err(), HasSubstr(text)) << c.name;
    // All cases share one database, so a row left by one of them would show here.
    EXPECT_EQ(query(kCounts), before) << c.name;
  }
}

TEST_F(ReferenceLoad, LoadsEverySectionWithoutSyncRowsAndUpdatesOnASecondLoad) {
  Process first = load("society.json", kGood);
  ASSERT_EQ(first.wait(), 0) << first.err();
  // Two categories, one row in each of the next four tables, the ceiling and no sync rows.
  // "100000.000" reads back as 100000.
  EXPECT_EQ(query(kCounts), "2/1/1/1/1/100000/0");
  EXPECT_EQ(query("SELECT name_ar FROM expense_categories WHERE id = 'cat-power'"), "كهرباء");
  // false is stored as 0, and the missing sort_order becomes 0 too.
  EXPECT_EQ(query("SELECT is_active || sort_order FROM chatbot_faqs"), "00");
  // The year 2026 was looked up and replaced by the id of its row.
  EXPECT_EQ(query("SELECT fiscal_year_id || ' ' || opening_balance FROM financial_balances"),
            "fy-2026 1200.5");
  EXPECT_EQ(query("SELECT statutory_reserve_balance_kwd FROM supermarket_settings"), "2500");

  // Again, with changed values and a CSV of categories: rows are replaced, not repeated.
  std::string changed = kGood;
  // 8 is the length of "1200.500"; the quotes around it stay, so the new amount is still text.
  changed.replace(changed.find("1200.500"), 8, "1300");
  Process second = load("society.json", changed);
  ASSERT_EQ(second.wait(), 0) << second.err();
  // One small file covers a byte order mark, CRLF line ends, a comma inside quotes, doubled quotes
  // and an empty last field.
  Process csv = load("expense_categories.csv",
                     "\xEF\xBB\xBFid,name_en,name_ar\r\ncat-rent,\"Rent, shop\",إيجار\r\n"
                     "cat-water,\"Water \"\"mains\"\"\",\r\n");
  ASSERT_EQ(csv.wait(), 0) << csv.err();
  // cat-rent is updated and cat-water added, which makes 2 + 1 = 3 categories; cat-power, not in
  // the CSV, stays.
  EXPECT_EQ(query(kCounts), "3/1/1/1/1/100000/0");
  EXPECT_EQ(query("SELECT id || ' ' || opening_balance FROM financial_balances"), "fb-1 1300");
  EXPECT_EQ(query("SELECT name_en || '|' || name_ar FROM expense_categories WHERE id = 'cat-rent'"),
            "Rent, shop|إيجار");
  // The empty field is stored as null. Without COALESCE the joined text would be null as well,
  // since || with a null gives null.
  EXPECT_EQ(query("SELECT name_en || '|' || COALESCE(name_ar, 'null') FROM expense_categories "
                  "WHERE id = 'cat-water'"),
            "Water \"mains\"|null");
}

}  // namespace
}  // namespace store::testing
