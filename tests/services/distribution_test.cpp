/*
 * Checks floor3 and distributeSurplus with exact comparisons of doubles, so a result that is off
 * in its last bit fails.
 */
#include "services/distribution.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(Floor3, CutsToThreeDecimalsWithoutLosingAFils) {
  struct Case {
    double value;
    double expected;
  };
  // 1.005 is stored slightly below its decimal value, so plain flooring would give 1.004; -1.0005
  // goes down to -1.001, not towards zero.
  const Case cases[] = {
      {1.005, 1.005},         {100.5 * 0.12, 12.06},  {1.0049, 1.004},  {2.9999999, 2.999},
      {0.1 + 0.2, 0.3},       {-1.0005, -1.001},      {-1.005, -1.005}, {0, 0},
      {123456.7891, 123456.789}, {1500 * 0.06, 90},
  };
  for (const Case& c : cases) EXPECT_EQ(floor3(c.value), c.expected) << c.value;
}

TEST(DistributeSurplus, RatesAreCappedAndALossIsNotClamped) {
  DistributionInputs in;
  in.netProfit = -1000;
  in.shareInterestPercent = 10;
  in.socialFundPercent = 30;
  in.boardBonusPercent = 15;
  in.dividendPoolPercent = 20;
  in.totalCapital = 100;
  memberLine member;
  member.InitialContribution = 100;
  member.AnnualPurchases = 50;
  distributionCalcResult result = distributeSurplus(in, {member});
  // 20 % of -1000, which leaves the -800 that the next two deductions start from.
  EXPECT_EQ(result.ReserveDeduction, -200);
  EXPECT_EQ(result.SocialFundDeduction, -200);  // 25 % of -800
  EXPECT_EQ(result.BoardRemuneration, -80);     // 10 % of -800
  EXPECT_EQ(result.TotalShareInterest, 6);      // 6 % of 100
  ASSERT_EQ(result.Members.size(), 1u);
  EXPECT_EQ(result.Members[0].PurchaseDividend, 6);  // 12 % of 50
  EXPECT_EQ(result.Members[0].TotalAmount, 12);
  // -200 - 200 - 80 for the deductions, plus 12 for the member.
  EXPECT_EQ(result.TotalToDistribute, -468);
}

}  // namespace
}  // namespace store
