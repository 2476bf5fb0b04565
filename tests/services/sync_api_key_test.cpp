// The push carries CENTRAL_API_KEY as a bearer credential, and never writes it to the log.
#include <gtest/gtest.h>

#include "services/sync_worker.h"
#include "support/fake_central.h"
#include "support/test_server.h"

namespace store::testing {
namespace {

TEST(SyncApiKey, EveryPushCarriesTheKeyWhichIsNeverLogged) {
  TestServer server;
  FakeCentral central;
  // A 503 ends the first pass after one request, and the later 200 lets the second pass push both
  // rows: 1 + 2 = 3 requests, the failed one included in the header check.
  central.answerAll(503);
  Config config = testConfig();
  config.CentralURL = central.url();
  config.CentralAPIKey = "branch-key-5f2c";
  std::vector<std::string> logged;
  std::mutex logMutex;
  Logger logger(server.clock, [&](std::string_view line) {
    std::lock_guard lock(logMutex);
    logged.emplace_back(line);
  });
  for (const char* id : {"a", "b"}) {
    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    server.app().handler().addToSyncQueue(*tx, "locations", id, "INSERT", json{{"id", id}});
    ASSERT_TRUE(tx->commit());
  }
  // This worker has to see later changes to config: the key is replaced below without building a
  // new one.
  SyncWorker worker(server.db(), config, logger, server.clock);
  EXPECT_EQ(worker.runOnce().failed, 1u);
  central.answerAll(200);
  EXPECT_EQ(worker.runOnce().accepted, 2u);

  auto requests = central.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer branch-key-5f2c");
    EXPECT_EQ(request.header("X-Supermarket-ID"), "sm-test");
  }
  // Without any log lines the searches below would pass while checking nothing.
  ASSERT_FALSE(logged.empty());
  // Only the start of the key is searched for, so a shortened key would be found too.
  for (const std::string& line : logged) EXPECT_EQ(line.find("branch-key"), std::string::npos);
  for (const json& line : server.logLines()) {
    EXPECT_EQ(line.dump().find("branch-key"), std::string::npos);
  }

  // A key that would add a header of its own is refused before anything is sent.
  config.CentralAPIKey = "key\r\nX-Other: 1";
  {
    auto tx = server.db().begin();
    ASSERT_TRUE(tx);
    server.app().handler().addToSyncQueue(*tx, "locations", "c", "INSERT", json{{"id", "c"}});
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(worker.runOnce().failed, 1u);
  // Still the three earlier requests. The server would have answered 200, so the failure comes
  // from the worker itself.
  EXPECT_EQ(central.requestCount(), 3u);
}

}  // namespace
}  // namespace store::testing
