#include "http/low_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

namespace store::http {
namespace {

int niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(LowPriorityWorkers, WorkRunsOnAThreadOfLowerPriorityAndItsReplyOrFailureComesBack) {
  LowPriorityWorkers workers;
  const pid_t caller = ::gettid();
  const int callerNiceness = niceness();
  pid_t ranOn = 0;
  int itsNiceness = 0;
  Reply reply = workers.run([&] {
    ranOn = ::gettid();
    itsNiceness = niceness();
    return jsonReply(201, json{{"ok", true}});
  });
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(itsNiceness, std::min(callerNiceness + LowPriorityWorkers::kNiceness, 19));
  EXPECT_EQ(niceness(), callerNiceness);

  EXPECT_THROW(workers.run([]() -> Reply { throw std::runtime_error("escaped"); }),
               std::runtime_error);
}

TEST(LowPriorityWorkers, IdleWorkersAreReusedAndWorkNeverWaitsForOtherWork) {
  LowPriorityWorkers workers;
  for (int i = 0; i < 5; ++i) workers.run([] { return emptyReply(204); });
  EXPECT_EQ(workers.threads(), 1u);

  // The first piece of work waits for the second: with a fixed set of workers that were all
  // busy, the two would wait for each other for ever.
  std::promise<void> firstStarted, secondRan;
  auto first = std::async(std::launch::async, [&] {
    return workers.run([&] {
      firstStarted.set_value();
      secondRan.get_future().wait();
      return emptyReply(204);
    });
  });
  auto second = std::async(std::launch::async, [&] {
    firstStarted.get_future().wait();
    return workers.run([&] {
      secondRan.set_value();
      return emptyReply(200);
    });
  });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get().status, 204);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(workers.threads(), 2u);
}

}  // namespace
}  // namespace store::http
