// The power lost while tills sell, void and take returns and the back office reads, with a
// disk write cache in front of the database files: after every cut, and a restart on the files
// as they are, each acknowledged change is there whole, receipt numbers have no gaps or
// repeats, stock matches the committed changes, and each change has exactly one sync row.
#include <gtest/gtest.h>

#include <random>

#include "support/power_harness.h"

namespace store::testing {
namespace {

constexpr int kCutsEach = 4;

TEST(PowerCut, AcknowledgedChangesSurviveEveryKindOfCut) {
  const std::vector<power::Cut> kinds = {power::Cut::LoseAll, power::Cut::SomeReached,
                                         power::Cut::TornLast};
  std::vector<power::Cut> plan;
  for (int round = 0; round < kCutsEach; ++round) plan.insert(plan.end(), kinds.begin(), kinds.end());
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));

  PowerCutReport report = runPowerCuts(plan, seed, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
  });

  EXPECT_EQ(report.problems, std::vector<std::string>{});
  for (power::Cut kind : kinds) {
    SCOPED_TRACE(power::cutName(kind));
    const PowerCutTally& tally = report.byCut[kind];
    EXPECT_EQ(tally.cuts, kCutsEach);
    // The cuts fell while writes were held, not only between commits.
    EXPECT_GT(tally.cutsWithHeldWrites, 0);
    if (kind == power::Cut::TornLast) {
      EXPECT_GT(tally.torn, 0);
    }
  }
  EXPECT_GT(report.sales, 50u);
  EXPECT_GT(report.voids + report.returns, 5u);
  std::printf("%zu sales, %zu voids, %zu returns acknowledged of %d sale attempts\n", report.sales,
              report.voids, report.returns, report.attempts);
}

}  // namespace
}  // namespace store::testing
