// Template campaigns end to end against a fake Cloud API: drafts, the list and detail, the
// audiences, counting every accepted and refused message once, the claim that lets one send
// through, and the pacing per sending number.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "handlers/whatsapp_fixture.h"

namespace store::testing {
namespace {

// Exercises the campaign endpoints over HTTP and compares three views of each send: the response,
// the stored campaign row and the requests that reached the fake Cloud API. A typical test inserts
// members and sales straight into the database, creates a draft, sends it by id and then reads
// those views back. Members must be in place before the send rather than before the draft, because
// the audience is picked when the campaign goes out. The fake keeps its requests for the whole
// test, so counts add up across sends. The pacing test at the end uses a SendPacer alone, with no
// server.
const std::string kCampaigns = "/api/v1/whatsapp/campaigns";

class Campaigns : public WhatsAppTest {
 protected:
  // The status check is an EXPECT, so a refused creation is recorded and the test goes on; the
  // returned id is then empty if the body has none.
  std::string create(const std::string& audience, const std::string& name = "Offers") {
    Response created = server.post(
        kCampaigns,
        {{"name", name}, {"template_name", "weekly_offers"}, {"target_audience", audience}},
        manager);
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }

  // Leaves the status unchecked, so the same helper serves sends that should be refused and sends
  // started from two threads.
  Response send(const std::string& id) {
    return server.post(kCampaigns + "/" + id + "/send", json::object(), manager);
  }

  // The member id goes into box_number_id, which ties the sale to a member. Receipt numbers are
  // fresh UUIDs so that one member can have several sales, and the amounts are fixed because these
  // tests vary just the member, date and status.
  void insertSale(const std::string& memberId, const std::string& date,
                  const std::string& status = "completed") {
    exec(
        "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
        "receipt_number, box_number_id, transaction_date, subtotal, total_amount, "
        "payment_method, status) VALUES (?, 'sm-test', 'loc-main', 'user-cashier', ?, ?, ?, '1', "
        "'1', 'cash', ?)",
        {NewUUID(), NewUUID(), memberId, date, status});
  }

  // A multiset ignores the order in which messages arrived but keeps repeats, so a phone messaged
  // twice appears twice. It covers each request since the test began, not just the latest
  // campaign.
  std::multiset<std::string> recipients() {
    std::multiset<std::string> phones;
    for (const CloudApiRequest& request : cloud.requests()) phones.insert(request.bodyJson()["to"]);
    return phones;
  }

  // Reduces sent_at to 0 or 1 so that a whole row can be compared without knowing the time. The
  // campaign must exist, since the first row is taken unconditionally.
  json stored(const std::string& id) {
    return server.rows(
        "SELECT status, sent_count, failed_count, sent_at IS NOT NULL AS has_sent_at FROM "
        "whatsapp_campaigns WHERE id = ?",
        {id})[0];
  }
};

TEST_F(Campaigns, DraftsAreCreatedListedNewestFirstAndShownWithoutSentAt) {
  // The four bodies lack the name, have an empty name, lack the audience, and give the template
  // name as a number. One shared message answers them all.
  for (const json& bad : {json{{"template_name", "t"}, {"target_audience", "all_members"}},
                          json{{"name", ""}, {"template_name", "t"}, {"target_audience", "x"}},
                          json{{"name", "n"}, {"template_name", "t"}},
                          json{{"name", "n"}, {"template_name", 5}, {"target_audience", "x"}}}) {
    Response refused = server.post(kCampaigns, bad, manager);
    EXPECT_EQ(refused.status, 400) << bad.dump();
    EXPECT_EQ(refused.body_json(),
              json({{"code", "INVALID_REQUEST"},
                    {"error", "name, template_name, and target_audience required"}}));
  }

  Response created = server.post(kCampaigns,
                                 {{"name", "Eid"},
                                  {"template_name", "eid_greeting"},
                                  {"target_audience", "everyone"},
                                  {"scheduled_at", "2025-04-01"}},
                                 manager);
  // Stops the test here on failure, because the id read below is needed by the later checks.
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.body_json()["message"], "Campaign created");
  std::string eid = created.body_json()["id"];
  // Timestamps have whole seconds. Without this step both drafts could carry 10:00:00 and
  // newest-first would have a tie; with it the second one is from 10:00:05.
  server.clock.advance(std::chrono::seconds(5));
  std::string offers = create("active_members");
  // Belongs to another store, so it must be missing from the list and answer 404 by id, just like
  // an id that does not exist.
  exec(
      "INSERT INTO whatsapp_campaigns (id, supermarket_id, name, template_name, target_audience) "
      "VALUES ('other-store', 'sm-other', 'x', 'x', 'all_members')");

  Response list = server.get(kCampaigns, manager);
  ASSERT_EQ(list.status, 200);
  json data = list.body_json()["data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["id"], offers);
  EXPECT_EQ(data[1]["id"], eid);
  EXPECT_FALSE(list.body_json().contains("total"));
  // With one campaign per page, page 1 holds the newer "Offers" and page 2 the older "Eid".
  EXPECT_EQ(server.get(kCampaigns + "?page=2&limit=1", manager).body_json()["data"][0]["id"], eid);

  Response detail = server.get(kCampaigns + "/" + eid, manager);
  ASSERT_EQ(detail.status, 200);
  // Comparing the whole object also catches extra keys, which is how the missing sent_at of a
  // draft is checked.
  EXPECT_EQ(detail.body_json(), json({{"id", eid},
                                      {"supermarket_id", "sm-test"},
                                      {"name", "Eid"},
                                      {"template_name", "eid_greeting"},
                                      {"status", "draft"},
                                      {"target_audience", "everyone"},
                                      {"scheduled_at", "2025-04-01"},
                                      {"sent_count", 0},
                                      {"failed_count", 0},
                                      {"created_at", "2025-03-04 10:00:00"}}));
  // This draft was created without scheduled_at; the field is still present, as an empty string.
  EXPECT_EQ(server.get(kCampaigns + "/" + offers, manager).body_json()["scheduled_at"], "");
  for (const std::string& missing : {std::string("other-store"), std::string("nope")}) {
    Response notFound = server.get(kCampaigns + "/" + missing, manager);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body_json(), json({{"code", "NOT_FOUND"}, {"error", "Campaign not found"}}));
    EXPECT_EQ(send(missing).status, 404);
  }
}

TEST_F(Campaigns, AllMembersGetTheTemplateOnceEachAndASecondSendIsRefused) {
  // Members 1 to 3 should be reached. The others each fail one condition: 4 is inactive, 5 has a
  // NULL phone, 6 an empty one, and 7 belongs to another store.
  insertMember(1, "96550000001");
  insertMember(2, "96550000001");  // two members sharing a phone get two messages
  insertMember(3, "+96550000003");
  insertMember(4, "96550000004", "sm-test", 0);
  insertMember(5, "");
  // insertMember takes a string and so stores an empty phone; the update turns it into NULL, which
  // leaves member 6 to cover the empty case.
  exec("UPDATE box_numbers SET phone = NULL WHERE box_number = 5");
  insertMember(6, "");
  insertMember(7, "96550000007", "sm-other");

  for (const std::string audience : {"all_members", "everyone"}) {
    SCOPED_TRACE(audience);
    // The fake still holds the first round's requests in the second, so the checks use the
    // difference: 0 to 3, then 3 to 6.
    std::size_t before = cloud.requests().size();
    std::string id = create(audience);
    Response sent = send(id);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body_json(),
              json({{"failed_count", 0}, {"message", "Campaign sent"}, {"sent_count", 3}}));
    EXPECT_EQ(
        stored(id),
        json({{"status", "sent"}, {"sent_count", 3}, {"failed_count", 0}, {"has_sent_at", 1}}));
    EXPECT_EQ(cloud.requests().size(), before + 3);

    Response again = send(id);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body_json(),
              json({{"code", "ALREADY_SENT"}, {"error", "Campaign already sent"}}));
    // The refusal must come before any message goes out, so the total has not moved since the
    // first send.
    EXPECT_EQ(cloud.requests().size(), before + 3);
  }
  // Two campaigns went out: the shared phone has two members and gets 2 x 2 = 4 messages, the
  // other gets 2. The leading plus is passed on as stored.
  EXPECT_EQ(recipients(),
            (std::multiset<std::string>{"96550000001", "96550000001", "96550000001", "96550000001",
                                        "+96550000003", "+96550000003"}));
  CloudApiRequest request = cloud.requests()[0];
  EXPECT_EQ(request.path, "/v19.0/1098765/messages");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kAccessToken);
  json body = request.bodyJson();
  // Which recipient comes first is not part of the check, so the phone is dropped before comparing
  // the rest of the body.
  body.erase("to");
  EXPECT_EQ(body, json::parse(R"({"messaging_product": "whatsapp", "type": "template",
      "template": {"name": "weekly_offers", "language": {"code": "ar"}}})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM whatsapp_message_log"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST_F(Campaigns, ActiveMembersAreThoseWithASaleInTheLast90Days) {
  // The clock stands at 2025-03-04 10:00:00; 90 days before is 2024-12-04 10:00:00.
  insertSale(insertMember(1, "96550000001"), "2024-12-03 10:00:00");  // 91 days
  // A voided sale still makes its member active: this phone is among the expected recipients.
  insertSale(insertMember(2, "96550000002"), "2025-03-03 18:00:00", "voided");
  // Two sales in the period must still yield one message.
  std::string twice = insertMember(3, "96550000003");
  insertSale(twice, "2025-01-10 09:00:00");
  insertSale(twice, "2025-02-10 09:00:00");
  // A recent sale does not bring in an inactive member, nor, on the next line, one without a
  // phone.
  insertSale(insertMember(4, "96550000004", "sm-test", 0), "2025-03-01 09:00:00");
  insertSale(insertMember(5, ""), "2025-03-01 09:00:00");
  // One second inside the 90-day limit, so this member is included.
  insertSale(insertMember(6, "96550000006"), "2024-12-04 10:00:01");

  Response sent = send(create("active_members"));
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body_json()["sent_count"], 3);
  EXPECT_EQ(recipients(),
            (std::multiset<std::string>{"96550000002", "96550000003", "96550000006"}));
}

TEST_F(Campaigns, EveryAcceptedAndRefusedMessageIsCountedOnce) {
  // Gives 96550001001 to 96550001040. Each last digit occurs four times, so 20 phones are odd and
  // 20 even.
  for (int i = 1; i <= 40; ++i) insertMember(i, "9655000" + std::to_string(1000 + i));
  // Odd numbers are refused, every fifth one slowly.
  cloud.answerBy([](const CloudApiRequest& request) {
    std::string to = request.bodyJson()["to"];
    int last = to.back() - '0';
    CloudApiAnswer answer;
    if (last % 2 == 1) answer = {400, R"({"error":{"code":131026}})"};
    // Last digits 0 and 5 are slow, so both accepted and refused answers arrive late and mix with
    // the quick ones.
    if (last % 5 == 0) answer.delay = std::chrono::milliseconds(50);
    return answer;
  });
  // Eight workers report results at the same time; a lost or doubled count would show up in the 20
  // and 20 below.
  server.app().handler().campaignPacing.workers = 8;

  std::string id = create("all_members");
  Response sent = send(id);
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body_json()["sent_count"], 20);
  EXPECT_EQ(sent.body_json()["failed_count"], 20);
  // Refused messages do not keep the campaign from ending as sent.
  EXPECT_EQ(stored(id)["status"], "sent");
  std::multiset<std::string> phones = recipients();
  EXPECT_EQ(phones.size(), 40u);
  // 40 requests to 40 different phones means that no member was skipped or messaged twice.
  EXPECT_EQ(std::set<std::string>(phones.begin(), phones.end()).size(), 40u);

  // A Cloud API that cannot be reached fails every message.
  Config config = whatsappConfig("http://127.0.0.1:1");
  // This server has its own database, so it needs its own account, members and token; the
  // fixture's rows are not in it.
  TestServer unreachable{config};
  auto added = unreachable.db().exec(
      "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token) "
      "VALUES ('wa', 'sm-test', '1', 't')");
  ASSERT_TRUE(added);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(
        unreachable.db().exec("INSERT INTO box_numbers (id, supermarket_id, box_number, phone) "
                              "VALUES (?, 'sm-test', ?, ?)",
                              {NewUUID(), i, "9655" + std::to_string(i)}));
  }
  std::string token = unreachable.tokenFor("user-manager", "supermarket_manager");
  Response draft = unreachable.post(
      kCampaigns, {{"name", "n"}, {"template_name", "t"}, {"target_audience", "all_members"}},
      token);
  Response failed =
      unreachable.post(kCampaigns + "/" + draft.body_json()["id"].get<std::string>() + "/send",
                       json::object(), token);
  // The send itself succeeds even when each message fails; the failures show in the count alone.
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body_json()["sent_count"], 0);
  EXPECT_EQ(failed.body_json()["failed_count"], 3);
}

TEST_F(Campaigns, WithoutAnAccountTheCampaignStaysADraft) {
  // Switches off the store's account, so the send finds nothing to send with.
  exec("UPDATE whatsapp_accounts SET is_active = 0");
  insertMember(1, "96550000001");
  std::string id = create("all_members");
  Response refused = send(id);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body_json(),
            json({{"code", "NOT_CONFIGURED"}, {"error", "WhatsApp not configured"}}));
  // The refusal must leave the draft untouched, because the same campaign is sent again below.
  EXPECT_EQ(
      stored(id),
      json({{"status", "draft"}, {"sent_count", 0}, {"failed_count", 0}, {"has_sent_at", 0}}));
  EXPECT_TRUE(cloud.requests().empty());

  // An empty audience still ends as sent with nothing counted.
  exec("UPDATE whatsapp_accounts SET is_active = 1");
  // The draft already exists at this point, which shows that the audience is read at send time.
  exec("UPDATE box_numbers SET is_active = 0");
  Response empty = send(id);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body_json()["sent_count"], 0);
  EXPECT_EQ(stored(id)["status"], "sent");
}

TEST_F(Campaigns, OnlyOneOfTwoSimultaneousSendsGoesThrough) {
  for (int i = 1; i <= 5; ++i) insertMember(i, "9655000000" + std::to_string(i));
  // The slow answers keep the winning send busy while the other one arrives, so the campaign has
  // to be claimed before its messages go out.
  cloud.answer({200, "{}", std::chrono::milliseconds(200)});
  std::string id = create("all_members");

  // The explicit policy gives each send its own thread; a deferred one would not start until get()
  // and the two would not overlap.
  auto first = std::async(std::launch::async, [&] { return send(id); });
  auto second = std::async(std::launch::async, [&] { return send(id); });
  // Either send may win, hence the unordered comparison. Both get() calls return before the counts
  // below are read.
  std::multiset<int> statuses{first.get().status, second.get().status};

  EXPECT_EQ(statuses, (std::multiset<int>{200, 400}));
  EXPECT_EQ(cloud.requests().size(), 5u);
  EXPECT_EQ(stored(id)["sent_count"], 5);
}

TEST(CampaignPacing, SendTimesOfOneNumberAreSpacedAtItsRate) {
  SendPacer pacer;
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // All four threads share one pacer and one number, so their 4 x 3 = 12 turns draw on the same
  // budget.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) pacer.waitTurn("number-a", 50);
    });
  }
  for (auto& thread : threads) thread.join();
  // 12 turns at 50 per second: the last one starts 11 intervals of 20 ms after the first.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(220));

  // Each number has a budget of its own: at one per second, a second number does not wait
  // for the first one's next turn.
  pacer.waitTurn("number-b", 1);
  auto other = std::chrono::steady_clock::now();
  pacer.waitTurn("number-c", 1);
  // Waiting behind number-b would take about a second, so half a second tells the two cases apart
  // and leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - other, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace store::testing
