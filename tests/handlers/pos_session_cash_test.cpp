// A cash sale adds to the expected cash of its session only while that session is open.
#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

class SessionCash : public PosTest {};

TEST_F(SessionCash, ASaleNamingAClosedOrUnknownSessionIsRecordedWithoutCountingItsCash) {
  const std::string item = addItem({.price = "2"});
  const std::string token = cashier();
  Response opened =
      pos("/api/v1/pos/session/open", {{"terminal_id", "T"}, {"opening_cash", "5"}}, token);
  const std::string session = opened.body_json()["id"];
  // This sale is made while the session is open. Its 2 on top of the opening 5 gives the 7 counted
  // at closing.
  ASSERT_EQ(sell({{item, 1}}, token, "cash", session).status, 201);
  Response closed = pos("/api/v1/pos/session/close",
                        {{"session_id", session}, {"closing_cash", "7"}}, token);
  ASSERT_EQ(closed.status, 200) << closed.body;
  // The figure left after closing is the baseline that both late sales must leave unchanged. There
  // is a single session row, so the query needs no filter.
  const db::Value reconciled = server.scalar("SELECT expected_cash FROM pos_sessions");

  for (const std::string& named : {session, std::string("no-such-session")}) {
    Response late = sell({{item, 1}}, token, "cash", named);
    ASSERT_EQ(late.status, 201) << late.body;
    EXPECT_EQ(server.scalar("SELECT expected_cash FROM pos_sessions"), reconciled) << named;
    bool warned = false;
    // Other log lines may come before or after, so a match is kept once found. Checking the
    // session id ties the warning to the sale just made.
    for (const json& line : server.logLines()) {
      warned |= line["msg"] == "sale names a session that is not open" &&
                line["level"] == "warn" && line["session_id"] == named;
    }
    EXPECT_TRUE(warned) << named;
  }
  EXPECT_EQ(count("sales_transactions"), 3);
}

}  // namespace
}  // namespace store::testing
