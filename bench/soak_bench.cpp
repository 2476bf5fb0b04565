// A busy branch's year, compressed, and power cuts before it.
//
// First `--cuts` power cuts, spread in turn over the three kinds (tests/support/power_harness.h),
// each followed by a restart and the books' checks. Then the real server (the test build of the
// program, with a clock this program moves) trades for `--days` simulated days, from 1 January:
// `--tills` tills sell `--sales` sales in all (a look-up before every third sale; every 40th sale
// voided and every 60th partly returned at the service desk); the back office reads lists and the
// heaviest reports throughout; after hours each day a purchase order is received, members sign in
// with a one-time code and a backup is taken (`store-server backup`, like the nightly job); every
// week a stock count is approved; on one day a campaign goes to every member; the central server
// is down for three days from `--outage-day` and then returns. After hours the tills wait until
// the sync worker has pushed the day's changes (not while the central server is down).
//
// Sampled: the server's resident memory, open files and threads, the write-ahead log (also every
// 50 ms of real time, for its peak), the database file, the sync queue at the close of trading,
// and the p99 of a sale and of a look-up, per simulated month (a month's line is printed as it
// ends, and the table again at the end). At the end: the books' checks, and the central server
// got every change once, in the order of the queue. Exit status 1 when a check or a target fails.
//
//   soak_bench [--days 365] [--sales 1000000] [--tills 8] [--cuts 102] [--outage-day days/2]
//              [--backup-every 1] [--sync-period-ms 20]
//
// With SOAK_TRACE_NIGHTS=1 in the environment, each night's work is traced on standard error:
// per step, the log file's size before, after and at its largest, the bytes the server wrote
// and how long the step took, after the log's size and the queue's length at the close.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <thread>

#include "auth/jwt.h"
#include "core/ids.h"
#include "support/books_check.h"
#include "support/fake_central.h"
#include "support/fake_cloud_api.h"
#include "support/power_harness.h"
#include "support/shared_clock.h"

using namespace store;
using namespace store::testing;
using Steady = std::chrono::steady_clock;

namespace {

// A zero switches work off: `cuts` 0 skips the power cuts, `days` 0 skips the trading year and
// `backupEvery` 0 takes no backups. An `outageDay` below zero is replaced by half of `days` when a
// day closes, so the default of 365 days gives day 182, counted from 0.
struct Options {
  int days = 365;
  std::int64_t sales = 1000000;
  int tills = 8;
  int cuts = 102;
  int outageDay = -1;
  int backupEvery = 1;
  int syncPeriodMs = 20;
};

// The stock of the till items moves through sales, voids and returns alone. Orders touch only the
// separate 20, which lets the books' check work out each till item's stock from the opening figure
// and the ledger.
constexpr int kTillItems = 300;
constexpr int kStockItems = 20;  // received on orders and counted, never sold by the tills
constexpr int kMembers = 400;
// Opening stock per item, large enough that no sale can run out: a million sales of at most 4
// lines of 3 units take 12 million units over all the items together.
constexpr std::int64_t kOpening = 1000000000;
constexpr std::int64_t kWalBound = 64 << 20;
const std::string kSecret = "secret-of-the-soak-store";

// Takes a copy because it sorts. The index is 99% of the count, rounded down and held to the last
// element: 250 values give 247.5, so index 247 with two larger values above it, and 50 values give
// index 49, the largest. No values give 0.
double p99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * 0.99))];
}

// A file that does not exist counts as size 0, so the log can be sampled before the server has
// created it.
std::int64_t fileSize(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

struct ProcessSample {
  std::int64_t rssKiB = 0;
  int threads = 0;
  int openFiles = 0;
};

// Reads the kernel's figures for the server under /proc. A field that is not found stays 0, as
// does the file count when the fd directory cannot be opened.
ProcessSample sampleProcess(pid_t pid) {
  ProcessSample sample;
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // The number parser skips the blanks after the colon and stops at the unit, so the rest of the
    // line needs no trimming.
    if (line.rfind("VmRSS:", 0) == 0) sample.rssKiB = std::stoll(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) sample.threads = std::stoi(line.substr(8));
  }
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != fs::directory_iterator(); ++it) {
    ++sample.openFiles;
  }
  return sample;
}

// Signs with the same secret that `run` writes to the server's settings as JWT_SECRET. `now` has
// to come from the simulated clock, since the server judges the token's age by that clock.
std::string token(const std::string& user, const std::string& role, TimePoint now) {
  auto made = auth::GenerateToken(user, kDiskStore, role, kSecret, now);
  if (!made) throw std::runtime_error("token");
  return *made;
}

// Midnight (UTC) of 1 January 2026, the run's first day.
TimePoint firstDay() {
  std::tm start{};
  start.tm_year = 126;
  start.tm_mday = 1;
  return TimePoint(std::chrono::seconds(::timegm(&start)));
}

// Counts months from January 2026 as 0 and goes on past the year's end, so January 2027 is 12.
// `printMonth` turns the number back into a year and month.
int monthOf(TimePoint time) {
  std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return (parts.tm_year - 126) * 12 + parts.tm_mon;
}

std::string dateOf(TimePoint time) { return formatClockTimestamp(time).substr(0, 10); }

// One HTTP connection to the server. Each till, the back office and each night's work make their
// own, so no client is shared between threads.
struct Client {
  explicit Client(int port) : http("127.0.0.1", port) {
    http.set_connection_timeout(5, 0);
    // Long enough for a year-wide report under load, which would otherwise end as status 0 and
    // count as a failure.
    http.set_read_timeout(120, 0);
    http.set_keep_alive(true);
    // A body sent apart from its headers on a kept-alive connection would otherwise wait for the
    // server's delayed acknowledgement (about 40 ms) on every sale.
    http.set_tcp_nodelay(true);
  }
  // Status and body; status 0 when no reply came.
  std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                   const std::string& bearer, const std::string& body = "",
                                   const std::string& idempotencyKey = "") {
    // The header goes out even with an empty bearer, as in the member sign-in calls. The body is
    // ignored for GET, and every method other than GET and PATCH is sent as POST.
    httplib::Headers headers{{"Authorization", "Bearer " + bearer}};
    if (!idempotencyKey.empty()) headers.emplace("Idempotency-Key", idempotencyKey);
    httplib::Result result =
        method == "GET"     ? http.Get(path, headers)
        : method == "PATCH" ? http.Patch(path, headers, body, "application/json")
                            : http.Post(path, headers, body, "application/json");
    if (!result) return {0, ""};
    return {result->status, result->body};
  }
  httplib::Client http;
};

// Figures of one simulated month. Latencies are all kept and the peaks only rise, while `process`,
// `databaseBytes` and `syncPending` are overwritten at each close, so the month's last day stands.
struct Month {
  std::int64_t sales = 0;
  std::vector<double> saleMs, lookupMs;
  ProcessSample process;
  std::int64_t walPeak = 0, walPeakAfterHours = 0, databaseBytes = 0, syncPending = 0;
  double longestReadSeconds = 0;
};

// Runs the simulated year with one thread per till, one for the back office and one sampling the
// log. The tills meet at a barrier after each day, and the last to arrive runs `closeDay` while
// the rest are blocked. That is why `day_`, `dayStart_` and `books_` carry no lock; what the back
// office, the sampler or the fake servers also touch is atomic or has a mutex.
class Year {
 public:
  Year(const Options& options) : options_(options) {}

  int run() {
    central_.keepRequests(false);
    // During the outage the answer is 503 and nothing is noted, so `received_` holds just the
    // changes that were accepted. A change sent again after a 200 would appear twice and fail the
    // comparison in `verdict`.
    central_.respond([this](const CentralRequest& request, std::size_t) {
      const bool down = centralDown_.load();
      if (!down) {
        json body = request.bodyJson();
        std::lock_guard lock(centralMutex_);
        received_.push_back(body.value("table_name", "") + " " + body.value("operation", "") +
                            " " + body.value("record_id", ""));
      }
      return CentralAnswer{down ? 503 : 200};
    });
    cloud_.keepRequests(false);
    // Picks the one-time code out of the template message and files it under the recipient's
    // number, where `signInMembers` looks it up. A template of another shape makes the JSON access
    // throw, which is ignored, and the message is still answered normally.
    cloud_.answerBy([this](const CloudApiRequest& request) {
      json body = request.bodyJson();
      if (body.contains("template") && body["template"].contains("components")) {
        try {
          std::lock_guard lock(codesMutex_);
          codes_[body.value("to", "")] =
              body["template"]["components"][0]["parameters"][0]["text"].get<std::string>();
        } catch (const json::exception&) {
        }
      }
      return CloudApiAnswer{};
    });

    // DB_PATH is relative while `databasePath_` is built from the sandbox's work directory. Both
    // must name the same file, because seeding, the books' queries and the size samples go through
    // `databasePath_`.
    port_ = freePort();
    sandbox_.writeDotenv("JWT_SECRET=" + kSecret + "\nSUPERMARKET_ID=" + kDiskStore +
                         "\nLOCATION_ID=" + kDiskLocation + "\nSERVER_PORT=" + std::to_string(port_) +
                         "\nDB_PATH=./data/store.db\nCENTRAL_URL=" + central_.url() +
                         "\nWHATSAPP_API_URL=" + cloud_.url() + "\nBACKUP_DIR=./data/backups\n");
    databasePath_ = sandbox_.work() / "data" / "store.db";
    fs::create_directories(databasePath_.parent_path());
    // The rows are written before the server starts, so it opens a database that already has its
    // items, members and vendor.
    seed();

    const fs::path clockFile = sandbox_.root() / "clock";
    SharedClock clock(clockFile.string());
    // `clock_` points at a local of this function, so every thread that reads the clock has to be
    // joined before `run` returns.
    clock_ = &clock;
    dayStart_ = firstDay() + std::chrono::hours(8);
    // The clock is set before the tokens are made and before the server starts. Otherwise the
    // tokens would carry another time than the one the server reads.
    clock.set(dayStart_);
    refreshTokens();
    Process server(sandbox_, {},
                   {{"STORE_TEST_CLOCK_FILE", clockFile.string()},
                    {"STORE_TEST_SYNC_PERIOD_MS", std::to_string(options_.syncPeriodMs)}},
                   "", STORE_TEST_SERVER_BINARY);
    // No thread has been started yet, so returning here leaves nothing to join.
    if (!server.serving(port_)) {
      std::printf("the server did not start: %s\n", server.err().c_str());
      return 1;
    }
    pid_ = server.pid();
    const auto started = Steady::now();

    std::thread sampler([this] { sampleWal(); });
    std::thread backOffice([this] { readBackOffice(); });
    {
      // The barrier runs this once a day on one till's thread, before it lets the others go on. It
      // must not throw, since an exception leaving a noexcept function ends the program, so an
      // error after hours is recorded as a failure instead.
      std::barrier dayEnd(options_.tills, [this]() noexcept {
        try {
          closeDay();
        } catch (const std::exception& error) {
          failure(std::string("after hours: ") + error.what());
        }
      });
      std::vector<std::thread> tills;
      for (int till = 0; till < options_.tills; ++till) {
        tills.emplace_back([this, till, &dayEnd] { sell(till, dayEnd); });
      }
      // Joined inside the block, because the barrier the tills wait on is destroyed at its end.
      for (auto& thread : tills) thread.join();
    }
    // The shutdown order matters. The back office stops first, then the queue drains with the
    // central server up, even if the run ended during the outage. The sampler goes on until after
    // that, so the log's growth in the last drain still counts towards the overall peak.
    stopping_ = true;
    backOffice.join();

    // The queue drains, then everything is checked.
    centralDown_ = false;
    drainQueue(std::chrono::minutes(1));
    sampling_ = false;
    sampler.join();
    const double hours = std::chrono::duration<double>(Steady::now() - started).count() / 3600;
    printMonths();
    std::printf("\n%lld sales, %lld voids, %lld returns, %lld look-ups, %lld back-office reads, "
                "%lld member sign-ins, %lld orders received, %lld stock counts, %d backups in %.2f h\n",
                static_cast<long long>(ledger_.sales().size()), static_cast<long long>(ledger_.voided().size()),
                static_cast<long long>(ledger_.returns().size()), static_cast<long long>(lookups_.load()),
                static_cast<long long>(reads_.load()), static_cast<long long>(signIns_.load()),
                static_cast<long long>(ordersReceived_.load()), static_cast<long long>(counts_.load()),
                backups_.load(), hours);
    return verdict();
  }

 private:
  void seed() {
    tillItems_ = seedDiskStore(databasePath_, kTillItems + kStockItems, kOpening);
    // The last 20 seeded items are copied out before the list is cut to its first 300. In the
    // other order they would be lost.
    stockItems_.assign(tillItems_.end() - kStockItems, tillItems_.end());
    tillItems_.resize(kTillItems);
    Books books(databasePath_);
    for (std::size_t i = 0; i < tillItems_.size(); ++i) {
      // Gives each item its own barcode: item 0 gets 621000000000, item 1 gets 621000000001. A
      // look-up picks from `skus_`, so it asks for an item the store has.
      const std::string sku = "62" + std::to_string(1000000000 + i);
      books.exec(
          "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, sku_type) "
          "VALUES (?, ?, ?, ?, 1, 'barcode')",
          {NewUUID(), kDiskStore, tillItems_[i], sku});
      skus_.push_back(sku);
    }
    for (int i = 0; i < kMembers; ++i) {
      const std::string phone = "9655" + std::to_string(1000000 + i);
      books.exec(
          "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, first_name_en, "
          "second_name_ar, third_name_ar, last_name_ar, phone, civil_id, is_active) "
          "VALUES (?, ?, ?, 'أحمد', 'Ahmad', 'محمد', 'علي', 'الكندري', ?, ?, 1)",
          {NewUUID(), kDiskStore, 1000 + i, phone, "C" + std::to_string(i)});
      phones_.push_back(phone);
    }
    books.exec(
        "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token) "
        "VALUES ('wa-soak', ?, '1098765', 'soak-access-token')",
        {kDiskStore});
    vendor_ = NewUUID();
    books.exec("INSERT INTO vendors (id, name) VALUES (?, 'Soak Vendor')", {vendor_});
  }

  // Called before the server starts and again at the end of each `closeDay`, once the clock stands
  // at the new morning. The lock is needed because the back office may be reading a token at that
  // moment.
  void refreshTokens() {
    std::lock_guard lock(tokensMutex_);
    const TimePoint now = clock_->now();
    cashiers_.clear();
    for (int till = 0; till < options_.tills; ++till) {
      cashiers_.push_back(token("cashier-" + std::to_string(till), "cashier", now));
    }
    supervisor_ = token("supervisor-1", "supervisor", now);
    manager_ = token("manager-1", "supermarket_manager", now);
  }
  std::string tokenOf(const std::string& which, int till = 0) {
    std::lock_guard lock(tokensMutex_);
    // Any name other than "cashier" and "supervisor" gives the manager's token. The result is a
    // copy, so it stays valid when the tokens are replaced.
    return which == "cashier" ? cashiers_[till] : which == "supervisor" ? supervisor_ : manager_;
  }

  // The clock moves through the opening hours as the day's sales are made, never back.
  void moveClock(std::int64_t soldToday, std::int64_t perDay) {
    // The share of the day's sales made so far becomes the share of 13 opening hours gone by. With
    // 2744 sales a day, the 1372nd puts the clock 6.5 hours after 08:00, at 14:30.
    const auto into = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::chrono::nanoseconds(std::chrono::hours(13)).count() *
                                  (static_cast<double>(soldToday) / perDay)));
    const std::int64_t target = (dayStart_ + into).time_since_epoch().count();
    std::lock_guard lock(clockMutex_);
    // Two tills can count their sales in one order and arrive here in the other. The smaller
    // target is then dropped, which keeps the clock from stepping back.
    if (target > clockNanos_) {
      clockNanos_ = target;
      clock_->set(TimePoint(std::chrono::nanoseconds(target)));
    }
  }

  // One till's whole year. Each till has to reach the barrier once for every day, so a failed
  // request is recorded and the loop goes on; a till that left early would hold up all the others.
  void sell(int till, auto& dayEnd) {
    Client client(port_);
    // The seed depends on the till's number alone, so a till draws the same sequence in every run,
    // while the order in which the tills interleave still varies.
    std::mt19937 random(static_cast<unsigned>(till * 7919 + 1));
    // Rounded up, so that the run makes at least `--sales` sales.
    const std::int64_t perTillPerDay = std::max<std::int64_t>(
        1, (options_.sales + options_.days * options_.tills - 1) / (options_.days * options_.tills));
    // With the defaults, 1,000,000 sales over 365 × 8 = 2920 till-days round up to 343 per till
    // and day. That makes 2744 a day and 1,001,560 in all.
    const std::int64_t perDay = perTillPerDay * options_.tills;
    for (int day = 0; day < options_.days; ++day) {
      // Tokens are fetched once per day, after the barrier, so `closeDay` must have renewed them
      // before it lets the tills go.
      const std::string cashier = tokenOf("cashier", till);
      const std::string supervisor = tokenOf("supervisor");
      for (std::int64_t n = 0; n < perTillPerDay; ++n) {
        // Taken before the requests, so the look-up and the sale it precedes are booked in the
        // same month.
        const int month = monthOf(clock_->now());
        if (n % 3 == 0) {
          const auto began = Steady::now();
          auto [status, body] = client.call("POST", "/api/v1/pos/scan", cashier,
                                            json{{"sku", skus_[random() % skus_.size()]}}.dump());
          recordLatency(till, month, false, Steady::now() - began);
          if (status != 200) failure("look-up answered " + std::to_string(status) + ": " + body);
          ++lookups_;
        }
        json sale{{"payment_method", random() % 2 ? "cash" : "card"},
                  {"session_id", "s"},
                  {"lines", json::array()}};
        // One to four lines of one to three units each. The item is drawn anew for each line, so
        // one sale can hold the same item twice.
        for (unsigned line = 0, count = 1 + random() % 4; line < count; ++line) {
          sale["lines"].push_back({{"item_id", tillItems_[random() % tillItems_.size()]},
                                   {"quantity", 1 + static_cast<int>(random() % 3)}});
        }
        // A new key for each sale. The last days' keys go to the ledger with the status and id
        // they were answered with, so that the books' check can compare the replies the server
        // kept.
        const std::string key = NewUUID();
        const auto began = Steady::now();
        auto [status, body] = client.call("POST", "/api/v1/pos/transaction", cashier, sale.dump(), key);
        recordLatency(till, month, true, Steady::now() - began);
        // Counted before the status is looked at, so failed sales move the clock too and the day
        // still reaches its closing hour.
        moveClock(++soldToday_, perDay);
        if (status != 201) {
          failure("sale answered " + std::to_string(status) + ": " + body);
          continue;
        }
        // The reply spells its own fields in lower case but those of its lines as "ID", "ItemID"
        // and "Quantity". These names have to match the server's JSON exactly.
        json sold = json::parse(body);
        AcknowledgedSale acknowledged{sold["id"].get<std::string>(),
                                      sold["receipt_number"].get<std::string>(), {}};
        for (const json& line : sold["lines"]) {
          acknowledged.lines[line["ID"].get<std::string>()] = line["Quantity"].get<std::int64_t>();
        }
        // Kept replies last seven days: those of the last six are checked.
        const bool kept = day >= options_.days - 6;
        // With 365 days these are days 359 to 364, counted from 0.
        if (kept) ledger_.keyed({"cashier-" + std::to_string(till), key, 201, acknowledged.id});
        ledger_.sale(acknowledged);
        // Numbers the successful sales across all tills. The atomic add gives each sale its own
        // number, so exactly one till acts on each 40th or 60th.
        const std::int64_t count = salesMade_.fetch_add(1) + 1;
        // A number divisible by both 40 and 60 is voided, so no sale is both voided and returned.
        // Of sales 1 to 120, numbers 40, 80 and 120 are voided and number 60 gets a return.
        if (count % 40 == 0) {
          const std::string voidKey = NewUUID();
          // Told to the ledger before the request goes out, so that a void which gets no answer is
          // still known as tried. `voided` follows once the server has confirmed it.
          ledger_.voidTried(acknowledged.id);
          auto [voidStatus, voidBody] = client.call(
              "POST", "/api/v1/pos/transaction/" + acknowledged.id + "/void", supervisor,
              json{{"void_reason", "customer_changed_mind"}}.dump(), voidKey);
          if (voidStatus == 200) {
            ledger_.voided(acknowledged.id);
            if (kept) ledger_.keyed({"supervisor-1", voidKey, 200, acknowledged.id});
          } else {
            failure("void answered " + std::to_string(voidStatus) + ": " + voidBody);
          }
        } else if (count % 60 == 0) {
          const std::string returnKey = NewUUID();
          // Takes one unit of the first line's item. Each line sells at least one, so the return
          // cannot exceed what was sold.
          const std::string item = sold["lines"][0]["ItemID"].get<std::string>();
          auto [returnStatus, returnBody] = client.call(
              "POST", "/api/v1/returns", supervisor,
              json{{"transaction_id", acknowledged.id}, {"item_id", item}, {"quantity", 1},
                   {"resolution", "cash_refund"}, {"reason", "damaged box"}}
                  .dump(),
              returnKey);
          if (returnStatus == 201) {
            const std::string id = json::parse(returnBody)["id"].get<std::string>();
            ledger_.returned({id, item, 1});
            if (kept) ledger_.keyed({"supervisor-1", returnKey, 201, id});
          } else {
            failure("return answered " + std::to_string(returnStatus) + ": " + returnBody);
          }
        }
      }
      dayEnd.arrive_and_wait();
    }
  }

  // Adds to the month's figures and creates the month on its first sale or look-up. The back
  // office relies on this, as it writes only into months that exist.
  void recordLatency(int till, int month, bool sale, Steady::duration took) {
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    std::lock_guard lock(latencyMutex_);
    Month& slot = months_[month];
    (sale ? slot.saleMs : slot.lookupMs).push_back(ms);
    if (sale) ++slot.sales;
    (void)till;
  }

  // Records the failure and lets the run go on; a single one makes the verdict fail. Texts are cut
  // to 120 characters before they are grouped, so replies that differ further on are counted as
  // one kind.
  void failure(const std::string& text) {
    std::lock_guard lock(failuresMutex_);
    ++failureCount_;
    ++failures_[text.substr(0, 120)];
  }

  // After hours, while the tills wait: the day's back-office work, the backup, the samples, and
  // the clock on to the next morning.
  void closeDay() {
    // `day` counts from 0, while `day_` is already one ahead for the rest of this function, which
    // makes the trace number the days from 1.
    const int day = day_++;
    // Set before the night's first request and cleared after its last step, so the sampler books
    // the log's growth in between as the night's.
    afterHours_ = true;
    clock_->set(dayStart_ + std::chrono::hours(13));
    Client client(port_);
    const std::string manager = tokenOf("manager");
    const std::string today = dateOf(clock_->now());

    tracePhase("order");
    receiveOrder(client, manager, today, day);
    tracePhase("count");
    // Every seventh day: day 6 is the first, titled "Week 1", and day 13 the next, titled "Week
    // 2".
    if (day % 7 == 6) countStock(client, manager, today, day);
    tracePhase("signin");
    signInMembers(client, day);
    if (day == options_.days / 3) sendCampaign(client, manager);
    tracePhase("backup");
    if (options_.backupEvery > 0 && day % options_.backupEvery == 0) {
      // A separate process run against the database while the server is still up. It uses the
      // ordinary server program and is not given the simulated clock's file.
      Process backup(sandbox_, {"backup"}, {}, STORE_SERVER_BINARY);
      if (backup.wait() == 0) {
        ++backups_;
      } else {
        failure("backup failed: " + backup.err());
      }
    }
    // Read after the night's requests and the backup but before the drain, so it shows what the
    // day and the night's work left for the worker to push.
    const std::int64_t pendingAtClose = pendingSync();
    const int outage = options_.outageDay >= 0 ? options_.outageDay : options_.days / 2;
    // With the outage on day 182, the switch falls at the close of day 181 and back at the close
    // of day 184. The drain is skipped on the first of these nights, so the rows left from day 181
    // join the backlog.
    if (day + 1 == outage) centralDown_ = true;
    if (day + 1 == outage + 3) {
      centralDown_ = false;
      backlogRows_ = pendingSync();
      // Remembers the highest id queued by now. Rows queued later have higher ids and do not delay
      // the moment the backlog counts as pushed.
      backlogUpTo_ = lastQueuedId();
      recovery_ = Steady::now();
    }
    tracePhase("drain");
    if (!centralDown_) drainQueue(std::chrono::seconds(5));
    tracePhase(nullptr);
    // Looked at once a night, after the drain. If that drain stalled with rows left, a later night
    // finds the backlog gone and the time includes the trading in between.
    if (backlogUpTo_ > 0 && !backlogDone_ && pendingSyncUpTo(backlogUpTo_) == 0) {
      backlogDone_ = true;
      backlogSeconds_ = std::chrono::duration<double>(Steady::now() - recovery_).count();
    }

    const int month = monthOf(clock_->now());
    {
      // The back office keeps running at night and also writes into `months_`, so the samples are
      // stored under the lock.
      std::lock_guard lock(latencyMutex_);
      Month& slot = months_[month];
      slot.process = sampleProcess(pid_);
      slot.databaseBytes = fileSize(databasePath_);
      slot.syncPending = pendingAtClose;
      // Reading the peak and setting it back to 0 in one step loses no value the sampler stores in
      // between. The month's peak is then raised to the night's as well, so it covers the whole
      // day.
      slot.walPeak = std::max(slot.walPeak, walPeakSinceSample_.exchange(0));
      slot.walPeakAfterHours = std::max(slot.walPeakAfterHours, walPeakAfterHours_.exchange(0));
      slot.walPeak = std::max(slot.walPeak, slot.walPeakAfterHours);
    }
    // True when tomorrow falls in another month, so this was the month's last day. The heading is
    // printed once, ahead of January's line.
    if (monthOf(dayStart_ + std::chrono::hours(24)) != month) {
      if (month == 0) printHeading();
      std::lock_guard lock(latencyMutex_);
      printMonth(month, months_[month]);
      std::fflush(stdout);
    }

    // The new morning must be complete before the barrier releases the tills. First the day and
    // the clock move on, then the day's sales restart at 0, since an old count would push the
    // clock to the evening at once, and last come the tokens, which take their time from the
    // clock.
    dayStart_ += std::chrono::hours(24);
    {
      std::lock_guard lock(clockMutex_);
      clock_->set(dayStart_);
      clockNanos_ = dayStart_.time_since_epoch().count();
    }
    soldToday_ = 0;
    refreshTokens();
    afterHours_ = false;
  }

  // The night, which a branch's worker has to push the day's changes, lasts here as long as the
  // queue keeps moving: a compressed day queues rows faster than one row's push and update take,
  // so without it the queue would grow all year for want of time, not through a fault.
  // Rows the worker gave up on would never go: the wait ends when the queue stops moving.
  void drainQueue(Steady::duration stall) {
    std::int64_t pending = pendingSync();
    // Any change in the count restarts the stall timer, so `stall` limits the time without
    // progress and not the whole wait. An empty queue returns at once.
    for (auto lastMove = Steady::now(); pending > 0 && Steady::now() - lastMove < stall;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::int64_t now = pendingSync();
      if (now != pending) lastMove = Steady::now();
      pending = now;
    }
  }

  void receiveOrder(Client& client, const std::string& manager, const std::string& today, int day) {
    json lines = json::array();
    for (int i = 0; i < 3; ++i) {
      // Walks round the 20 stock items three at a time: day 0 orders items 0, 1 and 2, and day 6
      // orders 18, 19 and 0. The three in one order are always different.
      lines.push_back({{"item_id", stockItems_[(day * 3 + i) % stockItems_.size()]},
                       {"quantity_ordered", 24},
                       {"unit_cost", "1.250"}});
    }
    auto [status, body] = client.call(
        "POST", "/api/v1/purchase-orders", manager,
        json{{"vendor_id", vendor_}, {"po_number", "PO-" + std::to_string(day + 1)},
             {"order_date", today}, {"location_id", kDiskLocation}, {"lines", lines}}
            .dump());
    if (status != 201) return failure("order answered " + std::to_string(status) + ": " + body);
    const std::string id = json::parse(body)["id"].get<std::string>();
    // The receipt has to name each line by its id, so the order is read back to get the ids.
    auto [got, order] = client.call("GET", "/api/v1/purchase-orders/" + id, manager);
    json receipt{{"lines", json::array()}};
    // Parsing without exceptions turns a malformed body into a value that has no "lines", which
    // the next check reports as a failure.
    const json ordered = json::parse(order, nullptr, false);
    if (got != 200 || !ordered.contains("lines")) return failure("order answered " + std::to_string(got) + ": " + order);
    for (const json& line : ordered["lines"]) {
      receipt["lines"].push_back({{"line_id", line["id"]}, {"quantity_received", 24}});
    }
    auto [received, answer] =
        client.call("POST", "/api/v1/purchase-orders/" + id + "/receive", manager, receipt.dump());
    if (received != 200) return failure("receipt answered " + std::to_string(received) + ": " + answer);
    ++ordersReceived_;
  }

  void countStock(Client& client, const std::string& manager, const std::string& today, int day) {
    auto [status, body] = client.call(
        "POST", "/api/v1/stock-counts", manager,
        json{{"title", "Week " + std::to_string(day / 7 + 1)}, {"location_id", kDiskLocation},
             {"count_type", "periodic"}, {"count_date", today}}
            .dump());
    if (status != 201) return failure("count answered " + std::to_string(status) + ": " + body);
    const std::string id = json::parse(body)["id"].get<std::string>();
    // The tills wait after hours: every shelf is counted as it stands, so approving changes no
    // figure the books' check compares.
    json entries{{"entries", json::array()}};
    if (!books_) books_ = std::make_unique<Books>(databasePath_);
    for (const json& row : books_->rows("SELECT item_id, quantity_on_hand FROM inventory WHERE location_id = ?",
                                        {kDiskLocation})) {
      entries["entries"].push_back(
          {{"item_id", row[0]}, {"counted_quantity", std::stoll(row[1].get<std::string>())}});
    }
    const std::string base = "/api/v1/stock-counts/" + id;
    // The entries must be in before the count is closed, and it must be closed before it is
    // approved, so the first step that fails ends the count. The plain "{}" bodies are spelled as
    // strings because the three tuples need one common type.
    for (auto [method, path, payload] :
         {std::tuple{"POST", base + "/entries", entries.dump()}, std::tuple{"PATCH", base + "/close", std::string("{}")},
          std::tuple{"PATCH", base + "/approve", std::string("{}")}}) {
      auto [done, answer] = client.call(method, path, manager, payload);
      if (done != 200 && done != 201) {
        return failure(std::string(method) + " " + path + " answered " + std::to_string(done) + ": " + answer);
      }
    }
    ++counts_;
  }

  void signInMembers(Client& client, int day) {
    for (int i = 0; i < 3; ++i) {
      // Three members a day in turn, starting over after the 400th: day 133 takes members 399, 0
      // and 1.
      const std::string phone = phones_[(day * 3 + i) % phones_.size()];
      auto [asked, askBody] = client.call("POST", "/api/v1/customer/request-otp", "",
                                          json{{"phone", phone}}.dump());
      // A refusal for too many requests is allowed for: the member is skipped and not counted as a
      // sign-in.
      if (asked == 429) continue;
      if (asked != 200) return failure("code request answered " + std::to_string(asked) + ": " + askBody);
      std::string code;
      {
        std::lock_guard lock(codesMutex_);
        // Read once the request has been answered, so the message must have reached the fake cloud
        // service by then. Without it the code would be empty or left over from an earlier
        // sign-in, and the verification would fail.
        code = codes_[phone];
      }
      auto [verified, verifyBody] = client.call("POST", "/api/v1/customer/verify-otp", "",
                                                json{{"phone", phone}, {"otp", code}}.dump());
      if (verified != 200) return failure("sign-in answered " + std::to_string(verified) + ": " + verifyBody);
      const std::string memberToken = json::parse(verifyBody).value("token", "");
      auto [listed, purchases] = client.call("GET", "/api/v1/customer/purchases", memberToken);
      if (listed != 200) failure("member purchases answered " + std::to_string(listed) + ": " + purchases);
      ++signIns_;
    }
  }

  void sendCampaign(Client& client, const std::string& manager) {
    auto [status, body] = client.call(
        "POST", "/api/v1/whatsapp/campaigns", manager,
        json{{"name", "Ramadan offers"}, {"template_name", "ramadan_offers"}, {"target_audience", "all_members"}}
            .dump());
    if (status != 201) return failure("campaign answered " + std::to_string(status) + ": " + body);
    const std::string id = json::parse(body)["id"].get<std::string>();
    auto [sent, answer] = client.call("POST", "/api/v1/whatsapp/campaigns/" + id + "/send", manager);
    if (sent != 200) failure("campaign send answered " + std::to_string(sent) + ": " + answer);
    // Stays false when the campaign could not be created or sent, and `verdict` then fails the
    // run.
    campaignSent_ = sent == 200;
  }

  // Lists and the heaviest reports, one after another for as long as the tills sell.
  void readBackOffice() {
    Client client(port_);
    for (std::size_t turn = 0; !stopping_; ++turn) {
      const std::string today = dateOf(clock_->now());
      // The range starts on the first day and grows with the year, so these reports have more rows
      // to read each month.
      const std::string year = "date_from=2026-01-01&date_to=" + today;
      const std::vector<std::string> paths = {
          "/api/v1/reports/sales?" + year,
          "/api/v1/inventory?limit=100",
          "/api/v1/reports/cashier-performance?" + year,
          "/api/v1/returns/search?limit=100",
          "/api/v1/purchase-orders?limit=50",
          "/api/v1/stock-counts?limit=50",
          "/api/v1/sync/status"};
      const auto began = Steady::now();
      // The token is fetched anew for each read, so a renewal in `closeDay` takes effect on the
      // next one.
      auto [status, body] = client.call("GET", paths[turn % paths.size()], tokenOf("manager"));
      const double seconds = std::chrono::duration<double>(Steady::now() - began).count();
      {
        // Into a month the tills have opened: reads after the last day make no month of their own.
        std::lock_guard lock(latencyMutex_);
        if (auto month = months_.find(monthOf(clock_->now())); month != months_.end()) {
          month->second.longestReadSeconds = std::max(month->second.longestReadSeconds, seconds);
        }
      }
      // A token issued at the start of the day can expire as the clock passes into the next.
      if (status != 200 && status != 429 && status != 401) {
        failure("GET " + paths[turn % paths.size()] + " answered " + std::to_string(status) + ": " +
                body.substr(0, 200));
      }
      ++reads_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Bytes the server has written to any file since it started.
  std::int64_t written() {
    std::istringstream io(readFile("/proc/" + std::to_string(pid_) + "/io"));
    for (std::string line; std::getline(io, line);) {
      // This counter covers the bytes handed to write calls, whether or not they have reached the
      // disk.
      if (line.rfind("wchar:", 0) == 0) return std::stoll(line.substr(6));
    }
    return 0;
  }
  // Marks the border between two steps of the night: it prints the figures of the step that ends,
  // then notes the starting values of the one named. The first call of a night has no step to end
  // and prints the day's heading instead; a null name ends the line.
  void tracePhase(const char* name) {
    static const bool tracing = std::getenv("SOAK_TRACE_NIGHTS") != nullptr;
    if (!tracing) return;
    const std::int64_t size = fileSize(databasePath_.string() + "-wal");
    const std::int64_t wrote = written();
    if (tracePhase_ != nullptr) {
      std::fprintf(stderr, " %s[%.0f->%.0f max %.0f, wrote %.0f, %.2fs]", tracePhase_, traceStart_ / 1048576.0,
                   size / 1048576.0, tracePeak_.load() / 1048576.0, (wrote - traceWrote_) / 1048576.0,
                   std::chrono::duration<double>(Steady::now() - traceBegan_).count());
    } else {
      std::fprintf(stderr, "day %d wal %.0f pending %lld:", day_, size / 1048576.0, static_cast<long long>(pendingSync()));
    }
    if (name == nullptr) std::fprintf(stderr, "\n");
    tracePhase_ = name;
    traceStart_ = size;
    // Starts the step's peak at the present size. From here the sampler thread raises it.
    tracePeak_ = size;
    traceWrote_ = wrote;
    traceBegan_ = Steady::now();
  }
  const char* tracePhase_ = nullptr;
  std::int64_t traceStart_ = 0, traceWrote_ = 0;
  std::atomic<std::int64_t> tracePeak_{0};
  Steady::time_point traceBegan_;

  void sampleWal() {
    const fs::path wal = databasePath_.string() + "-wal";
    // The file keeps its size when the log starts over: a peak counts for the part of the day
    // in which the file grew to it.
    std::int64_t lastSize = 0;
    while (sampling_) {
      const std::int64_t size = fileSize(wal);
      std::atomic<std::int64_t>& peak = afterHours_ ? walPeakAfterHours_ : walPeakSinceSample_;
      std::int64_t seen = peak.load();
      // A peak counts only if the file has grown since the last sample. If the night leaves a file
      // of 40 MiB, the next day books nothing until it grows, say to 42. The exchange repeats when
      // `closeDay` resets the peak in between, with the new value to compare against.
      while (size > lastSize && size > seen && !peak.compare_exchange_weak(seen, size)) {
      }
      lastSize = size;
      // Only this thread writes the overall peak, so a separate read and write are enough.
      walPeak_ = std::max(walPeak_.load(), size);
      if (size > tracePeak_.load()) tracePeak_ = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Returns the first column of the first row, which arrives as text. The connection opens on
  // first use and has no lock: it is used by `closeDay`, with the tills blocked, and by `run`
  // after they have ended.
  std::int64_t scalar(const std::string& sql, const db::Params& params = {}) {
    if (!books_) books_ = std::make_unique<Books>(databasePath_);
    return std::stoll(books_->rows(sql, params)[0][0].get<std::string>());
  }
  // Rows the worker has given up on keep an empty `synced_at` and stay in this count, so it may
  // not come down to 0.
  std::int64_t pendingSync() { return scalar("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"); }
  std::int64_t pendingSyncUpTo(std::int64_t id) {
    return scalar("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND id <= ?", {id});
  }
  std::int64_t lastQueuedId() { return scalar("SELECT COALESCE(MAX(id), 0) FROM sync_queue"); }

  // "WAL MiB" is the log's peak in the month, "night" its peak after hours (the backup, the
  // push of the day's changes); "read s" the longest back-office read.
  static void printHeading() {
    std::printf("\n%-7s %9s %9s %8s %6s %8s %6s %9s %9s %9s %9s %7s\n", "month", "sales", "RSS MiB",
                "threads", "files", "WAL MiB", "night", "DB MiB", "sync q", "sale p99", "look p99",
                "read s");
  }
  static void printMonth(int month, const Month& slot) {
    // Month 13 prints as 2027-02. Memory is held in KiB and file sizes in bytes, hence the
    // different divisors for MiB.
    std::printf("%4d-%02d %9lld %9.1f %8d %6d %8.1f %6.1f %9.1f %9lld %7.2fms %7.2fms %7.2f\n",
                2026 + month / 12, month % 12 + 1, static_cast<long long>(slot.sales),
                slot.process.rssKiB / 1024.0, slot.process.threads, slot.process.openFiles,
                slot.walPeak / 1048576.0, slot.walPeakAfterHours / 1048576.0,
                slot.databaseBytes / 1048576.0, static_cast<long long>(slot.syncPending),
                p99(slot.saleMs), p99(slot.lookupMs), slot.longestReadSeconds);
  }
  void printMonths() {
    printHeading();
    // Needs no lock, as the tills and the back office have been joined by now and the sampler does
    // not touch `months_`.
    for (auto& [month, slot] : months_) printMonth(month, slot);
  }

  // Runs and prints every check even after one has failed, so one run shows all that went wrong.
  // The server is still running meanwhile.
  int verdict() {
    bool sound = true;
    auto report = [&](bool ok, const std::string& text) {
      std::printf("%s %s\n", ok ? "ok  " : "FAIL", text.c_str());
      sound = sound && ok;
    };
    {
      std::lock_guard lock(failuresMutex_);
      report(failureCount_ == 0, std::to_string(failureCount_) + " requests failed");
      for (const auto& [text, times] : failures_) std::printf("     %lld x %s\n", static_cast<long long>(times), text.c_str());
    }
    // Closes the connection used during the run before the checks open the database for
    // themselves.
    books_.reset();
    // The scope names the till items alone. The stock items' figures also move with the orders
    // received, which the ledger does not record.
    const std::vector<std::string> problems =
        checkBooks(databasePath_, ledger_, BooksScope{tillItems_, kOpening, false, true});
    report(problems.empty(), "books: integrity, foreign keys, acknowledged sales, voids and "
                             "returns, receipts, stock, sync rows, kept replies (" +
                                 std::to_string(problems.size()) + " problems)");
    for (const std::string& text : problems) std::printf("     %s\n", text.c_str());

    // The central server got every change once, in the order of the queue.
    Books books(databasePath_);
    std::vector<std::string> queued;
    // Builds the same "table operation id" text as the central server's handler, in queue order.
    // Comparing the two lists then catches a missing, repeated or misplaced change at once, and a
    // row still waiting to be pushed fails it too.
    for (const json& row : books.rows("SELECT table_name, operation, record_id FROM sync_queue ORDER BY id")) {
      queued.push_back(row[0].get<std::string>() + " " + row[1].get<std::string>() + " " +
                       row[2].get<std::string>());
    }
    std::vector<std::string> received;
    {
      std::lock_guard lock(centralMutex_);
      received = received_;
    }
    report(received == queued, "central received " + std::to_string(received.size()) +
                                   " changes, the queue holds " + std::to_string(queued.size()) +
                                   ": each once, in order");

    std::vector<const Month*> trading;
    for (const auto& [month, slot] : months_) {
      if (slot.sales > 0) trading.push_back(&slot);
    }
    // With a single month of trading there is nothing to compare, so the memory and latency
    // targets are left out.
    if (trading.size() >= 2) {
      const Month& first = *trading.front();
      const Month& last = *trading.back();
      // Each month's memory was sampled at its last close, so the first month's figure already
      // includes the server's warm-up. The lower limit of 1 avoids a division by zero when no
      // sample was read.
      const double rssRatio = static_cast<double>(last.process.rssKiB) / std::max<std::int64_t>(1, first.process.rssKiB);
      char text[200];
      std::snprintf(text, sizeof text, "resident memory at the end %.1f MiB, after the first month %.1f MiB (x%.2f, at most x1.2)",
                    last.process.rssKiB / 1024.0, first.process.rssKiB / 1024.0, rssRatio);
      report(rssRatio <= 1.2, text);
      const double firstP99 = p99(first.saleMs), lastP99 = p99(last.saleMs);
      std::snprintf(text, sizeof text, "sale p99 in the last month %.2f ms, in the first %.2f ms (x%.2f, at most x1.5)",
                    lastP99, firstP99, lastP99 / std::max(firstP99, 1e-9));
      // Compares by multiplying, so a first p99 of 0 needs no special case here; the tiny divisor
      // above serves the printed ratio alone.
      report(lastP99 <= 1.5 * firstP99, text);
    }
    report(walPeak_.load() <= kWalBound,
           "write-ahead log peak " + std::to_string(walPeak_.load() >> 20) + " MiB (bound " +
               std::to_string(kWalBound >> 20) + " MiB)");
    if (backlogUpTo_ > 0) {
      // A pass pushes up to 100 rows, one by one, one pass a period: the backlog within that
      // many periods plus 20 ms a row (the slowest push seen under the sanitizers), and 10 s.
      const double expected = (std::ceil(backlogRows_ / 100.0) + 1) * options_.syncPeriodMs / 1000.0 +
                              backlogRows_ * 0.020 + 10;
      char text[200];
      // A time of -1.0 is printed when no night found the backlog gone.
      std::snprintf(text, sizeof text, "outage backlog of %lld rows pushed in %.1f s after the central server returned (expected within %.1f s)",
                    static_cast<long long>(backlogRows_), backlogDone_ ? backlogSeconds_ : -1.0, expected);
      report(backlogDone_ && backlogSeconds_ <= expected, text);
    }
    report(campaignSent_, "campaign sent to every member");
    return sound ? 0 : 1;
  }

  const Options options_;
  Sandbox sandbox_;
  FakeCentral central_;
  FakeCloudApi cloud_;
  int port_ = 0;
  pid_t pid_ = 0;
  fs::path databasePath_;
  SharedClock* clock_ = nullptr;
  TimePoint dayStart_;
  std::mutex clockMutex_;
  // Last time set through `moveClock` or at the morning's reset, guarded by `clockMutex_`. It is
  // the value that new targets are compared with.
  std::int64_t clockNanos_ = 0;
  std::atomic<std::int64_t> soldToday_{0};
  std::atomic<std::int64_t> salesMade_{0};
  int day_ = 0;
  std::vector<std::string> tillItems_, stockItems_, skus_, phones_;
  std::string vendor_;
  Ledger ledger_;
  std::unique_ptr<Books> books_;

  std::mutex tokensMutex_;
  std::vector<std::string> cashiers_;
  std::string supervisor_, manager_;

  // Guards `months_` and everything inside it: the tills add latencies, the back office its
  // longest read and `closeDay` the samples.
  std::mutex latencyMutex_;
  std::map<int, Month> months_;
  std::mutex failuresMutex_;
  std::map<std::string, std::int64_t> failures_;
  std::int64_t failureCount_ = 0;

  std::atomic<bool> centralDown_{false};
  // Guards `received_`, which the fake central server's handler fills outside the threads of this
  // class. `codesMutex_` does the same for `codes_`.
  std::mutex centralMutex_;
  std::vector<std::string> received_;
  std::mutex codesMutex_;
  std::map<std::string, std::string> codes_;

  // Two flags, because the back office has to stop before the last drain and the sampler after it.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> sampling_{true};
  std::atomic<std::int64_t> walPeak_{0}, walPeakSinceSample_{0}, walPeakAfterHours_{0};
  std::atomic<bool> afterHours_{false};
  std::atomic<std::int64_t> lookups_{0}, reads_{0}, signIns_{0}, ordersReceived_{0}, counts_{0};
  std::atomic<int> backups_{0};
  bool campaignSent_ = false;
  std::int64_t backlogRows_ = 0, backlogUpTo_ = 0;
  bool backlogDone_ = false;
  double backlogSeconds_ = 0;
  Steady::time_point recovery_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Names and values are taken in pairs. An unknown name ends the program with status 2, apart
  // from the 1 that stands for a failed check or target.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--days") options.days = std::stoi(value);
    else if (name == "--sales") options.sales = std::stoll(value);
    else if (name == "--tills") options.tills = std::stoi(value);
    else if (name == "--cuts") options.cuts = std::stoi(value);
    else if (name == "--outage-day") options.outageDay = std::stoi(value);
    else if (name == "--backup-every") options.backupEvery = std::stoi(value);
    else if (name == "--sync-period-ms") options.syncPeriodMs = std::stoi(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  int status = 0;
  if (options.cuts > 0) {
    const std::vector<power::Cut> kinds = {power::Cut::LoseAll, power::Cut::SomeReached,
                                           power::Cut::TornLast};
    std::vector<power::Cut> plan;
    // Takes the three kinds in turn, so the default 102 cuts make 34 of each.
    for (int i = 0; i < options.cuts; ++i) plan.push_back(kinds[i % kinds.size()]);
    const auto started = Steady::now();
    // The seed is drawn afresh, so each run cuts the power differently. Lines are flushed as they
    // come, which shows progress even when the output goes to a file.
    PowerCutReport report = runPowerCuts(plan, std::random_device{}(), [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    std::printf("\n%-14s %6s %18s %12s %9s %6s %11s\n", "cut", "cuts", "with held writes",
                "held writes", "reached", "torn", "files lost");
    for (auto& [kind, tally] : report.byCut) {
      std::printf("%-14s %6d %18d %12lld %9lld %6d %11d\n", power::cutName(kind).c_str(), tally.cuts,
                  tally.cutsWithHeldWrites, static_cast<long long>(tally.heldWrites),
                  static_cast<long long>(tally.reached), tally.torn, tally.filesLost);
    }
    std::printf("%zu sales, %zu voids, %zu returns acknowledged of %d sale attempts, %.0f s\n",
                report.sales, report.voids, report.returns, report.attempts,
                std::chrono::duration<double>(Steady::now() - started).count());
    std::printf("%s after the cuts: %zu problems\n", report.problems.empty() ? "ok  " : "FAIL",
                report.problems.size());
    for (const std::string& text : report.problems) std::printf("     %s\n", text.c_str());
    if (!report.problems.empty()) status = 1;
  }
  // The year is run even when the cuts found problems, and the exit status keeps either failure.
  if (options.days > 0) {
    Year year(options);
    if (year.run() != 0) status = 1;
  }
  return status;
}
