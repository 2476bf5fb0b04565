// Latency of member self-service for a member with 5,000 purchases among 50,000 sales of
// other members, and 1,000 spent codes of the member's phone: VerifyOTP (code look-up, marking
// it used, member look-up, token) and GetPurchases pages, each through the running server
// (HTTP, JSON) next to the same statements run directly on the database file with the SQLite
// C API as the floor.
//
//   members_bench [purchases [samples]]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/ids.h"
#include "support/bench_support.h"
#include "support/test_server.h"

namespace {

using bench::Direct;
using bench::die;
using bench::percentiles;
using Figures = bench::Percentiles;
using Row = bench::Comparison;

using store::json;
using Clock = std::chrono::steady_clock;

// The seeded rows and the direct statements use this store id; the HTTP requests below do not name
// a store.
const char* const kStore = "sm-test";
const char* const kPhone = "96550001111";
const char* const kMemberId = "member-bench";

// The statements of the operations, as the handlers issue them.
const char* const kFindCode =
    "SELECT id FROM customer_otp WHERE phone = ? AND supermarket_id = ? AND otp_code = ? "
    "AND used = 0 AND expires_at > datetime('now') ORDER BY created_at DESC LIMIT 1";
// Once used is 1, kFindCode no longer finds the row, so every verification needs a new code.
const char* const kSpendCode = "UPDATE customer_otp SET used = 1 WHERE id = ?";
const char* const kFindMember =
    "SELECT id, box_number, COALESCE(first_name_ar, '') as first_name_ar FROM box_numbers "
    "WHERE phone = ? AND supermarket_id = ? AND is_active = 1";
const char* const kPurchasesCount =
    "SELECT COUNT(*) FROM sales_transactions WHERE box_number_id = ? AND supermarket_id = ? "
    "AND status = 'completed'";
// SQLite steps over the OFFSET rows before it returns any, so later pages cost more than the
// first.
const char* const kPurchasesPage =
    "SELECT id, receipt_number, transaction_date, CAST(total_amount AS TEXT) as total_amount, "
    "payment_method FROM sales_transactions WHERE box_number_id = ? AND supermarket_id = ? "
    "AND status = 'completed' ORDER BY transaction_date DESC LIMIT ? OFFSET ?";

// Pads to six digits, so 42 becomes "000042".
std::string code(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", n);
  return text;
}

// The member, 999 other members, the member's purchases among other members' sales, spent
// codes of the member's phone and `freshCodes` open codes numbered from 100000 (valid in the
// server's clock and in the direct connection's real time alike).
void seed(store::testing::TestServer& server, int purchases, int freshCodes) {
  // The fixed seed repeats the same choice of members, totals and spent codes on every run; the
  // UUIDs still differ.
  std::mt19937 random(20250304);
  // One transaction for all rows avoids a commit per insert, and the direct connection opened
  // later sees the complete data.
  auto tx = server.db().begin();
  if (!tx) die("begin: " + tx.error().message);
  auto check = [](const auto& result) {
    if (!result) die("seed: " + result.error().message);
  };
  check(tx->exec(
      "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, second_name_ar, "
      "third_name_ar, last_name_ar, phone, civil_id) VALUES (?, ?, 1, 'أحمد', 'محمد', 'علي', "
      "'الكندري', ?, 'C1')",
      {kMemberId, kStore, kPhone}));
  std::vector<std::string> others;
  // Box number 1 belongs to the measured member, so the others start at 2. Their phones have ten
  // digits ("9656000002") and cannot equal kPhone, which has eleven.
  for (int n = 2; n <= 1000; ++n) {
    others.push_back(store::NewUUID());
    check(tx->exec(
        "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, second_name_ar, "
        "third_name_ar, last_name_ar, phone, civil_id) VALUES (?, ?, ?, 'a', 'b', 'c', 'd', ?, ?)",
        {others.back(), kStore, n, "9656" + code(n), "C" + std::to_string(n)}));
  }
  const int sales = purchases + 50000;
  // Spreads the member's purchases among the other sales. With 5,000 purchases there are 55,000
  // sales and a spacing of 11, so rows 0, 11, 22 and so on are the member's. Rounding down leaves
  // at least as many slots as purchases.
  const int spacing = sales / purchases;
  int left = purchases;
  for (int n = 0; n < sales; ++n) {
    // left counts down only on the member's slots and stops surplus ones when the division leaves
    // a remainder: 3,000 purchases give a spacing of 17 and 3,118 slots, of which the first 3,000
    // are used.
    bool mine = n % spacing == 0 && left-- > 0;
    std::string member = mine ? kMemberId : others[random() % others.size()];
    char date[32];
    // Days stop at 28, so the date is valid in every month. Row 61 gets 2024-02-06 13:01:01; dates
    // do not follow insertion order, so the newest rows are not simply the last inserted.
    std::snprintf(date, sizeof date, "2024-%02d-%02d %02d:%02d:%02d", 1 + n % 12, 1 + n % 28,
                  n % 24, n % 60, (n / 60) % 60);
    std::string total = std::to_string(random() % 100) + ".250";
    // Only other members' sales can be voided, so the member's completed count equals purchases
    // exactly.
    check(tx->exec(
        "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
        "receipt_number, box_number_id, transaction_date, subtotal, total_amount, payment_method, "
        "status) VALUES (?, ?, 'loc-main', 'cashier', ?, ?, ?, ?, ?, 'cash', ?)",
        {store::NewUUID(), kStore, "R" + std::to_string(n), member, std::string(date), total,
         total, !mine && n % 20 == 0 ? "voided" : "completed"}));
  }
  // A random spent code may equal an open one, but used = 1 keeps kFindCode from choosing it.
  for (int n = 0; n < 1000; ++n) {
    check(tx->exec(
        "INSERT INTO customer_otp (id, phone, supermarket_id, otp_code, expires_at, used, "
        "created_at) VALUES (?, ?, ?, ?, '2025-01-01 00:05:00 +0000 UTC', 1, "
        "'2025-01-01 00:00:00')",
        {store::NewUUID(), kPhone, kStore, code(static_cast<int>(random() % 1000000))}));
  }
  // expires_at is compared as text with datetime('now'); both begin with year, month, day and time
  // in the same layout, so the year 2999 sorts later. used and created_at take the table's
  // defaults.
  for (int n = 0; n < freshCodes; ++n) {
    check(tx->exec(
        "INSERT INTO customer_otp (id, phone, supermarket_id, otp_code, expires_at) "
        "VALUES (?, ?, ?, ?, '2999-01-01 00:00:00 +0000 UTC')",
        {store::NewUUID(), kPhone, kStore, code(100000 + n)}));
  }
  // No ANALYZE: the server never runs it.
  if (!tx->commit()) die("seed commit");
}

}  // namespace

int main(int argc, char** argv) {
  int purchases = argc > 1 ? std::atoi(argv[1]) : 5000;
  int samples = argc > 2 ? std::atoi(argv[2]) : 300;
  // atoi yields 0 for text that is no number, which is refused here too. seed divides by
  // purchases, so it must be positive.
  if (purchases <= 0 || samples <= 0) die("usage: members_bench [purchases [samples]]");

  store::testing::TestServer server;
  auto seedStart = Clock::now();
  // Each VerifyOTP sample spends one code: the server's and the direct runs use their own.
  seed(server, purchases, 2 * (samples + 1));
  std::printf("seeded 1,000 members, %d purchases of the member among 50,000 other sales, "
              "1,000 spent codes, in %.0f ms\n",
              purchases, bench::millisSince(seedStart));

  // One kept-alive connection keeps connection set-up out of nearly all samples, and no-delay
  // avoids waiting to merge small packets.
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);
  // Opens the same file the server is using. The runs below follow one another, so the two sides
  // do not compete for the write lock.
  Direct direct((server.directory() / "store.db").string());

  std::printf("\nquery plans:\n");
  direct.explain("find code", kFindCode);
  direct.explain("find member", kFindMember);
  direct.explain("purchases count", kPurchasesCount);
  direct.explain("purchases page", kPurchasesPage);

  // Starts at the first open code of seed and is shared by both verify runs: the direct run
  // continues where the server's stopped. 300 samples seed 602 codes, 100000 to 100601, which
  // leaves one spare call per run.
  int nextCode = 100000;
  std::string token;
  // The timed part includes building the request and parsing the reply. The last token stays in
  // token for the purchases requests.
  auto verify = [&] {
    json body = {{"phone", kPhone}, {"otp", code(nextCode++)}};
    auto reply = client.Post("/api/v1/customer/verify-otp", body.dump(), "application/json");
    if (!reply || reply->status != 200) die("verify-otp: " + (reply ? reply->body : "no reply"));
    token = json::parse(reply->body)["token"];
  };
  auto verifyDirect = [&] {
    // Takes the write lock before the look-up, so that finding a code and marking it used form one
    // unit.
    direct.exec("BEGIN IMMEDIATE");
    std::string id = direct.firstText(kFindCode, {kPhone, kStore, code(nextCode++)});
    if (id.empty()) die("direct: no code");
    direct.run(kSpendCode, {id});
    direct.run(kFindMember, {kPhone, kStore});
    direct.exec("COMMIT");
  };
  auto measure = [&](const std::function<void()>& body) { return bench::measure(samples, body); };

  std::vector<Row> table;
  Figures verifyServer = measure(verify);
  Figures verifyRaw = measure(verifyDirect);
  table.push_back({"POST /customer/verify-otp", verifyServer, verifyRaw});

  // Copies the token, so it must come after the verify run has filled it.
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto purchasesPage = [&](int page, int limit) {
    std::string path = "/api/v1/customer/purchases?page=" + std::to_string(page) +
                       "&limit=" + std::to_string(limit);
    auto reply = client.Get(path, auth);
    if (!reply || reply->status != 200) die("GET " + path);
    // Parsing the reply is part of each server sample; the direct run has no such step.
    return json::parse(reply->body);
  };
  // Runs the count as well as the page, since the reply carries a total. Page 100 of 50 rows
  // starts at offset 4,950.
  auto purchasesDirect = [&](std::int64_t page, std::int64_t limit) {
    direct.run(kPurchasesCount, {kMemberId, kStore});
    direct.run(kPurchasesPage, {kMemberId, kStore, limit, (page - 1) * limit});
  };
  {
    // Untimed look at the data before measuring; data[0] exists because purchases is at least 1.
    json first = purchasesPage(1, 50);
    std::printf("\npurchases total %lld, first page %zu rows, newest %s\n",
                first["total"].get<long long>(), first["data"].size(),
                first["data"][0]["transaction_date"].get<std::string>().c_str());
  }
  // Rounds up: 5,000 purchases give page 100, 5,001 give page 101.
  const int lastPage = (purchases + 49) / 50;
  // A braced list is evaluated from left to right, so the server is measured before the direct
  // run.
  table.push_back({"GET /customer/purchases page 1",
                   measure([&] { purchasesPage(1, 50); }),
                   measure([&] { purchasesDirect(1, 50); })});
  table.push_back({"GET /customer/purchases last page",
                   measure([&] { purchasesPage(lastPage, 50); }),
                   measure([&] { purchasesDirect(lastPage, 50); })});
  // Up to four times the rows of page 1 from the same offset, which shows the cost per returned
  // row.
  table.push_back({"GET /customer/purchases limit=200",
                   measure([&] { purchasesPage(1, 200); }),
                   measure([&] { purchasesDirect(1, 200); })});
  bench::printComparisons(table);
  return 0;
}
