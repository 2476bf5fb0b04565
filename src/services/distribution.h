#pragma once
// The yearly surplus distribution of the society: the statutory reserve, interest on the
// members' share capital, the social fund and board shares, and the members' purchase
// dividends. All arithmetic is in 64-bit floats; amounts are cut to three decimals by floor3.
#include <cstdint>
#include <string>
#include <vector>

namespace store {

struct memberLine {
  std::string BoxNumberID;
  std::int64_t BoxNumber = 0;
  std::string FirstNameAr;
  std::string LastNameAr;
  double InitialContribution = 0;
  double AnnualPurchases = 0;
  double PurchaseDividend = 0;
  double ShareInterest = 0;
  double TotalAmount = 0;
};

struct distributionCalcResult {
  double ReserveDeduction = 0;
  bool ReserveCeilingMet = false;
  double TotalCapital = 0;
  double TotalShareInterest = 0;
  double SocialFundDeduction = 0;
  double BoardRemuneration = 0;
  double TotalPurchaseDividends = 0;
  double AvailableSurplus = 0;
  double TotalToDistribute = 0;
  std::vector<memberLine> Members;
};

// What the calculation reads from the store; percentages as stored (12 means 12 percent).
struct DistributionInputs {
  double netProfit = 0;
  double shareInterestPercent = 0;
  double socialFundPercent = 0;
  double boardBonusPercent = 0;
  double dividendPoolPercent = 0;
  double reserveCeiling = 0;
  double reserveBalance = 0;
  double totalCapital = 0;
};

// Rounds down to three decimals (towards minus infinity). A value that lies within binary
// noise of a whole number of thousandths is that number: 1.005 stays 1.005, and 100.5 × 0.12
// gives 12.06 although the float product lies just below it.
double floor3(double value);

// The whole distribution. Each member line comes with its identity, InitialContribution and
// AnnualPurchases filled in; the rest is computed, in the given order.
distributionCalcResult distributeSurplus(const DistributionInputs& inputs,
                                         std::vector<memberLine> members);

}  // namespace store
