// WhatsApp through the running server against a fake Cloud API on loopback:
// - a campaign to N members (default 10,000) against a fake that answers at once and against
//   one that takes 100 ms per message, at the Cloud API's limit of 80 messages per second per
//   number; the same fast campaign with the limit lifted (what the sending itself can do); and
//   a short campaign sent one message after another (one worker) against the slow fake, for
//   comparison;
// - signed webhook deliveries (one text message each, answered by the chatbot through the
//   fast fake) from several clients at once: deliveries per second and latency; and deliveries
//   with a wrong signature (refused before anything is read).
//
//   whatsapp_bench [members [delay_ms [deliveries [clients]]]]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/ids.h"
#include "services/webhook_signature.h"
#include "support/fake_cloud_api.h"
#include "support/test_server.h"

namespace {

using store::json;
using store::testing::FakeCloudApi;
using store::testing::TestServer;
using Clock = std::chrono::steady_clock;

// seedStore stores this in the account and `deliveries` signs with it; if the two differed, the
// verified run would not get its 200s.
const std::string kAppSecret = "bench-app-secret";

// std::exit does not destroy the caller's local objects, so servers and fakes still open in main
// are not shut down first.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "whatsapp_bench: %s\n", what.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

// Nearest rank on a sorted copy: for 150 values p50 is the 75th, and p99 has rank ceil(148.5) =
// 149, index 148. The clamp keeps the rank inside the list, and the early return keeps an empty
// list away from it.
Percentiles percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1];
  };
  return {at(0.50), at(0.99)};
}

store::Config configFor(const std::string& cloudUrl) {
  store::Config config = store::testing::testConfig();
  config.WhatsAppAPIURL = cloudUrl;
  return config;
}

// All rows go into one transaction, so thousands of members cost one commit. Member 1 gets the
// phone 965510000001; webhook senders start with 9656 instead, so with the member counts used here
// they never match a member.
void seedStore(TestServer& server, int members) {
  auto tx = server.db().begin();
  if (!tx) die("begin");
  if (!tx->exec("INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token, "
                "verify_token, app_secret) VALUES ('wa-1', 'sm-test', '1098765', 'token', 'v', ?)",
                {kAppSecret})) {
    die("account");
  }
  for (int i = 1; i <= members; ++i) {
    if (!tx->exec("INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_en, phone) "
                  "VALUES (?, 'sm-test', ?, 'Member', ?)",
                  {store::NewUUID(), i, "9655" + std::to_string(10000000 + i)})) {
      die("member");
    }
  }
  if (!tx->commit()) die("commit");
}

std::unique_ptr<httplib::Client> clientFor(TestServer& server) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
  // The reply to a campaign's send is awaited in one read, and 10,000 messages at 80 a second
  // already take 125 seconds. A campaign expected to last over half an hour needs a larger value.
  client->set_read_timeout(1800, 0);
  client->set_tcp_nodelay(true);
  client->set_keep_alive(true);
  return client;
}

// Creates and sends one campaign over HTTP; prints the figures.
void campaign(const char* label, TestServer& server, FakeCloudApi& cloud, int workers,
              double perSecond, int expected) {
  // A reference into the running server's handler, so the values must be set before the send
  // request. They stay in force until the next campaign on this server overwrites them; a rate of
  // 0 means no limit.
  auto& pacing = server.app().handler().campaignPacing;
  pacing.workers = workers;
  pacing.messagesPerSecond = perSecond;
  std::string token = server.tokenFor("user-manager", "supermarket_manager");
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  auto client = clientFor(server);
  json draft = {{"name", label}, {"template_name", "weekly_offers"},
                {"target_audience", "all_members"}};
  auto created = client->Post("/api/v1/whatsapp/campaigns", headers, draft.dump(),
                              "application/json");
  if (!created || created->status != 201) die("create campaign");
  std::string id = json::parse(created->body)["id"];

  // The fake's count runs on over all campaigns sent to it, so only the difference belongs to this
  // one.
  std::size_t before = cloud.requestCount();
  auto started = Clock::now();
  // The request itself is the stopwatch: its reply carries the final counts, and creating the
  // campaign stays outside the time.
  auto sent = client->Post("/api/v1/whatsapp/campaigns/" + id + "/send", headers, "{}",
                           "application/json");
  double seconds = secondsSince(started);
  if (!sent || sent->status != 200) {
    die(std::string("send campaign: ") + (sent ? sent->body : "no reply"));
  }
  json reply = json::parse(sent->body);
  std::size_t received = cloud.requestCount() - before;
  // The rate is the expected number of messages over the time, whatever the sent and failed counts
  // say; those and the fake's own count are printed beside it for comparison.
  std::printf("  %-44s %6d msgs  %8.2f s  %8.1f msg/s  sent %lld failed %lld  (fake received %zu)\n",
              label, expected, seconds, expected / seconds, reply["sent_count"].get<long long>(),
              reply["failed_count"].get<long long>(), received);
  std::fflush(stdout);
}

// Posts `count` deliveries from `clients` threads; returns per-delivery latencies (ms).
std::vector<double> deliveries(TestServer& server, int count, int clients, bool signedRight,
                               int expectedStatus, double& seconds) {
  // The one counter from which all threads draw their delivery numbers.
  std::atomic<int> next{0};
  std::atomic<int> unexpected{0};
  // One list per thread, sized before any thread starts, so each thread appends to its own without
  // a lock.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = clientFor(server);
      // Each number below `count` goes to exactly one thread, so a slow reply holds up only its
      // own thread while the others take the rest.
      for (int n = next++; n < count; n = next++) {
        // One phone per 50 deliveries, so sessions move through their states.
        std::string phone = "9656" + std::to_string(10000000 + n / 50);
        // Delivery n sends text n % 10, so the 50 deliveries of one phone run through the list
        // five times. Several threads may hold numbers of the same phone at once, so the order of
        // arrival is not fixed.
        const char* texts[] = {"hi", "2", "4", "2", "Milk", "0", "5", "x", "1", "y"};
        json message = {{"from", phone}, {"type", "text"}, {"text", {{"body", texts[n % 10]}}}};
        json change = {{"value", {{"messages", json::array({message})}}}};
        json entry = {{"changes", json::array({change})}};
        json payload = {{"entry", json::array({entry})}};
        std::string body = payload.dump();
        // The signature covers the exact bytes that are posted; serialising the payload again
        // after this could break the match.
        std::string signature =
            store::webhookSignature(signedRight ? kAppSecret : "wrong-secret", body);
        httplib::Headers headers{{"X-Hub-Signature-256", signature}};
        // Building and signing are left out of the latency, but they do count in `seconds` and so
        // in the deliveries per second.
        auto sent = Clock::now();
        auto reply = client->Post("/api/v1/whatsapp/webhook/sm-test", headers, body,
                                  "application/json");
        latencies[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        // Only counted here; the verdict waits until every thread has been joined.
        if (!reply || reply->status != expectedStatus) ++unexpected;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Taken after the last join, so it covers the slowest thread.
  seconds = secondsSince(started);
  if (unexpected > 0) die(std::to_string(unexpected.load()) + " deliveries got another status");
  std::vector<double> all;
  for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  int members = argc > 1 ? std::atoi(argv[1]) : 10000;
  int delayMs = argc > 2 ? std::atoi(argv[2]) : 100;
  int webhookDeliveries = argc > 3 ? std::atoi(argv[3]) : 5000;
  int clients = argc > 4 ? std::atoi(argv[4]) : 8;
  std::printf("whatsapp_bench: %d members, slow fake %d ms per message, %d deliveries from %d "
              "clients, %u cores\n",
              members, delayMs, webhookDeliveries, clients, std::thread::hardware_concurrency());

  std::printf("campaigns (16 exchanges at once unless noted):\n");
  {
    // The fake is declared before the server that calls it and so outlives it; the block ends both
    // before the next measurement.
    FakeCloudApi fast;
    fast.keepRequests(false);
    TestServer server{configFor(fast.url())};
    seedStore(server, members);
    campaign("fast fake, 80 msg/s limit", server, fast, 16, 80, members);
    campaign("fast fake, no limit", server, fast, 16, 0, members);
  }
  {
    FakeCloudApi slow;
    slow.keepRequests(false);
    // Each message is answered with success after the delay. At 100 ms, 16 workers could reach
    // about 160 messages a second, so the limit of 80 still sets the pace; with a delay over 200
    // ms the fake would.
    slow.answer({200, R"({"messages":[{"id":"wamid.bench"}]})", std::chrono::milliseconds(delayMs)});
    TestServer server{configFor(slow.url())};
    seedStore(server, members);
    campaign("slow fake, 80 msg/s limit", server, slow, 16, 80, members);
    // The audience is all members, so a short campaign needs a store of its own. One worker at 100
    // ms sends at most 10 a second: 50 messages take at least 5 s, where 10,000 would take over 16
    // minutes.
    TestServer small{configFor(slow.url())};
    seedStore(small, 50);
    campaign("slow fake, one after another (1 worker)", small, slow, 1, 80, 50);
  }

  std::printf("webhook deliveries (%d clients, keep-alive):\n", clients);
  {
    FakeCloudApi fast;
    fast.keepRequests(false);
    TestServer server{configFor(fast.url())};
    seedStore(server, 100);
    auto tx = server.db().begin();
    // Every tenth item is named Milk, which leaves 20 of the 200 for the "Milk" message in
    // `deliveries` to find.
    for (int i = 0; i < 200; ++i) {
      (void)tx->exec(
          "INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price, barcode, "
          "name_en) VALUES (?, 'sm-test', ?, '0.450', ?, ?)",
          {store::NewUUID(), "item-" + std::to_string(i), std::to_string(6280000000000 + i),
           (i % 10 == 0 ? "Milk " : "Item ") + std::to_string(i)});
    }
    (void)tx->exec(
        "INSERT INTO chatbot_faqs (id, supermarket_id, question, answer, sort_order) VALUES "
        "('f1', 'sm-test', 'How do I join?', 'Visit the office.', 1)");
    if (!tx->commit()) die("commit content");

    double seconds = 0;
    auto verified = percentiles(deliveries(server, webhookDeliveries, clients, true, 200, seconds));
    std::printf("  verified, answered by the chatbot   %6d in %6.2f s  %8.1f /s  p50 %6.2f ms  "
                "p99 %6.2f ms  (fake received %zu replies)\n",
                webhookDeliveries, seconds, webhookDeliveries / seconds, verified.p50, verified.p99,
                fast.requestCount());
    // Overwrites `seconds`, so the verified figures have to be printed before this call, as does
    // the fake's reply count, which belongs to the first run.
    auto refused = percentiles(deliveries(server, webhookDeliveries, clients, false, 401, seconds));
    std::printf("  wrong signature, refused            %6d in %6.2f s  %8.1f /s  p50 %6.2f ms  "
                "p99 %6.2f ms\n",
                webhookDeliveries, seconds, webhookDeliveries / seconds, refused.p50, refused.p99);

    // The floor: the signature check alone, in this thread.
    std::string body(300, 'x');
    std::string signature = store::webhookSignature(kAppSecret, body);
    int checks = 200000;
    auto started = Clock::now();
    int good = 0;
    for (int i = 0; i < checks; ++i) {
      // Summing the results gives the check below something to compare, and keeps the calls from
      // being optimised away.
      good += store::verifyWebhookSignature(kAppSecret, body, signature) ? 1 : 0;
    }
    double checkSeconds = secondsSince(started);
    if (good != checks) die("signature check");
    std::printf("  signature check alone (300-byte body) %8.0f /s\n", checks / checkSeconds);
  }
  return 0;
}
