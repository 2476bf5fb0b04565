// Till requests sent with an Idempotency-Key: one change per key, the first reply replayed.
#include <atomic>
#include <thread>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

// Gives each test its own item with ten in stock, and helpers to send a till request under a
// chosen key and to count the keys kept. The tests compare replies and table counts, so a replay
// that did any work would show up as an extra row or lower stock.
class Idempotency : public PosTest {
 protected:
  std::string item = addItem({.price = "2.5", .onHand = 10});

  // Posts with the given key. An empty key leaves the header out altogether, which is how the
  // tests send an ordinary request.
  Response keyed(const std::string& path, const json& body, const std::string& token,
                 const std::string& key) {
    // Each call comes a second after the last, so a repeat is matched by its key and not by
    // arriving at the same moment.
    server.clock.advance(std::chrono::seconds(1));
    httplib::Headers headers{{"Authorization", "Bearer " + token},
                             {"Content-Type", "application/json"}};
    if (!key.empty()) headers.emplace("Idempotency-Key", key);
    return server.request("POST", path, body.dump(), headers);
  }

  // The nested braces around the line make an array holding one object, which is the shape the
  // route expects for its lines.
  static json sale(const std::string& item, std::int64_t quantity) {
    return {{"payment_method", "card"},
            {"session_id", "s-1"},
            {"lines", {{{"item_id", item}, {"quantity", quantity}}}}};
  }

  std::int64_t keysStored() { return count("idempotency_keys"); }
};

TEST_F(Idempotency, ARepeatedSaleAnswersTheFirstReplyAndWritesNothing) {
  const std::string token = cashier();
  Response first = keyed("/api/v1/pos/transaction", sale(item, 2), token, "till-7-0001");
  ASSERT_EQ(first.status, 201) << first.body;
  // Only replays carry the mark, so a till can tell a first answer from a repeated one.
  EXPECT_EQ(first.header("Idempotent-Replayed"), "");

  // Two repeats show that replaying a reply does not use it up.
  for (int repeat = 0; repeat < 2; ++repeat) {
    Response again = keyed("/api/v1/pos/transaction", sale(item, 2), token, "till-7-0001");
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, first.body) << "same sale id and receipt number";
    EXPECT_EQ(again.header("Idempotent-Replayed"), "true");
  }
  EXPECT_EQ(count("sales_transactions"), 1);
  EXPECT_EQ(count("sales_transaction_lines"), 1);
  EXPECT_EQ(count("sync_queue"), 1);
  EXPECT_EQ(onHand(item), 8);
  // The receipt counter still stands at 1, so the repeats took no number either.
  EXPECT_EQ(integer("SELECT last_sequence FROM receipt_sequences"), 1);

  // The same key with another body is refused and changes nothing.
  Response other = keyed("/api/v1/pos/transaction", sale(item, 3), token, "till-7-0001");
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.body_json(), json({{"error", "Idempotency key reused with a different request"},
                                     {"code", "IDEMPOTENCY_KEY_REUSED"}}));
  EXPECT_EQ(count("sales_transactions"), 1);
  EXPECT_EQ(onHand(item), 8);

  // Without the header every request is a new sale, as before.
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), token, "").status, 201);
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), token, "").status, 201);
  EXPECT_EQ(count("sales_transactions"), 3);
  // One keyed sale and two without a key make three sales, but only the first leaves a key row.
  EXPECT_EQ(keysStored(), 1);
}

TEST_F(Idempotency, KeysBelongToTheStaffMemberAndExpireAfterSevenDays) {
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), cashier("c-1"), "k").status, 201);
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), cashier("c-2"), "k").status, 201);
  EXPECT_EQ(count("sales_transactions"), 2) << "another cashier's key is another key";

  // This is 169 hours, one more than seven days, which puts both stored keys past their life.
  server.clock.advance(std::chrono::hours(24 * 7 + 1));
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), cashier("c-1"), "k").status, 201);
  EXPECT_EQ(count("sales_transactions"), 3);
  // The key of c-2 is gone too, although c-2 sent nothing after the jump, so clearing is not
  // limited to the key in use.
  EXPECT_EQ(keysStored(), 1) << "the expired keys are gone, the new one is kept";
}

// Eleven of ten in stock gives 409 and a quantity of zero gives 400. Were either reply kept, the
// next request with this key would be a replay or a 422 for its different body.
TEST_F(Idempotency, RefusalsAreNotRememberedSoACorrectedRetryGoesThrough) {
  const std::string token = cashier();
  Response refused = keyed("/api/v1/pos/transaction", sale(item, 11), token, "retry-me");
  ASSERT_EQ(refused.status, 409) << refused.body;
  Response bad = keyed("/api/v1/pos/transaction", sale(item, 0), token, "retry-me");
  ASSERT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(keysStored(), 0);

  Response corrected = keyed("/api/v1/pos/transaction", sale(item, 10), token, "retry-me");
  ASSERT_EQ(corrected.status, 201) << corrected.body;
  EXPECT_EQ(onHand(item), 0);
}

TEST_F(Idempotency, MalformedKeysAreRefused) {
  // The first key is one character over the limit, the second holds a control character and the
  // third has bytes outside ASCII.
  for (const std::string& key : {std::string(256, 'k'), std::string("tab\there"),
                                 std::string("caf\xc3\xa9")}) {
    Response r = keyed("/api/v1/pos/transaction", sale(item, 1), cashier(), key);
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(r.body_json()["code"], "INVALID_REQUEST");
  }
  // A key of 255 characters is the longest accepted, so this pins the other side of the limit.
  ASSERT_EQ(keyed("/api/v1/pos/transaction", sale(item, 1), cashier(), std::string(255, 'k')).status,
            201);
  EXPECT_EQ(count("sales_transactions"), 1);
}

// Eight threads send the same bytes under one key. They call the server directly instead of
// through keyed, which would move the clock from several threads at once.
TEST_F(Idempotency, SimultaneousRequestsWithOneKeyRecordOneSale) {
  const std::string token = cashier();
  const std::string body = sale(item, 1).dump();
  // Sized before the threads start, so the elements stay in place while each thread writes its own
  // reply.
  std::vector<Response> replies(8);
  std::vector<std::thread> tills;
  for (auto& reply : replies) {
    tills.emplace_back([&] {
      reply = server.request("POST", "/api/v1/pos/transaction", body,
                             {{"Authorization", "Bearer " + token},
                              {"Content-Type", "application/json"},
                              {"Idempotency-Key", "together"}});
    });
  }
  // Replies may be read only after every thread has been joined.
  for (auto& till : tills) till.join();
  for (const Response& reply : replies) {
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, replies[0].body);
  }
  EXPECT_EQ(count("sales_transactions"), 1);
  EXPECT_EQ(count("sync_queue"), 1);
  EXPECT_EQ(onHand(item), 9);
}

TEST_F(Idempotency, VoidsAndReturnsReplayTheirFirstReply) {
  // Selling four leaves six in stock, and the single void brings it back to ten.
  const std::string saleID = saleOf({{item, 4}});
  const std::string token = supervisor();
  const json voidBody{{"void_reason", "wrong item"}};
  const std::string voidPath = "/api/v1/pos/transaction/" + saleID + "/void";
  Response voided = keyed(voidPath, voidBody, token, "void-1");
  ASSERT_EQ(voided.status, 200) << voided.body;
  Response again = keyed(voidPath, voidBody, token, "void-1");
  EXPECT_EQ(again.status, 200) << "not 409: the retry gets the first answer";
  EXPECT_EQ(again.body, voided.body);
  // Under a new key the request is really carried out, and so meets the sale already voided.
  EXPECT_EQ(keyed(voidPath, voidBody, token, "void-2").status, 409);
  EXPECT_EQ(onHand(item), 10);

  const json returnBody{{"item_id", item}, {"quantity", 2}, {"resolution", "cash_refund"}};
  Response returned = keyed("/api/v1/returns", returnBody, token, "ret-1");
  ASSERT_EQ(returned.status, 201) << returned.body;
  Response repeated = keyed("/api/v1/returns", returnBody, token, "ret-1");
  EXPECT_EQ(repeated.status, 201);
  EXPECT_EQ(repeated.body, returned.body);
  EXPECT_EQ(count("returns"), 1);
  // The return adds two to the ten restored by the void; a repeat that ran again would give 14.
  EXPECT_EQ(onHand(item), 12);
  EXPECT_EQ(count("sync_queue"), 3) << "sale, void and return, each once";

  // A key used on one route and sent again to another is a different request.
  EXPECT_EQ(keyed("/api/v1/returns", returnBody, token, "void-1").status, 422);
}

}  // namespace
}  // namespace store::testing
