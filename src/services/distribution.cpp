#include "services/distribution.h"

#include <algorithm>
#include <cmath>

namespace store {
namespace {

constexpr double kReserveRate = 0.2;
constexpr double kShareInterestCap = 0.06;
constexpr double kSocialFundCap = 0.25;
constexpr double kBoardCap = 0.10;
constexpr double kDividendCap = 0.12;

// A rate from a percent, never above its legal cap.
double cappedRate(double percent, double cap) { return std::min(percent / 100, cap); }

}  // namespace

double floor3(double value) {
  const double thousandths = value * 1000;
  const double nearest = std::nearbyint(thousandths);
  // Float products and sums of three-decimal amounts miss their decimal value by a few units
  // in the last place; a relative tolerance of 1e-12 covers that and is far below the gap to
  // any amount that truly has more decimals.
  if (std::fabs(thousandths - nearest) <= std::max(std::fabs(thousandths), 1.0) * 1e-12) {
    return nearest / 1000;
  }
  return std::floor(thousandths) / 1000;
}

distributionCalcResult distributeSurplus(const DistributionInputs& in,
                                         std::vector<memberLine> members) {
  const double s = cappedRate(in.shareInterestPercent, kShareInterestCap);
  const double f = cappedRate(in.socialFundPercent, kSocialFundCap);
  const double b = cappedRate(in.boardBonusPercent, kBoardCap);
  const double d = cappedRate(in.dividendPoolPercent, kDividendCap);
  const double N = in.netProfit;
  const double C = in.reserveCeiling;
  const double B = in.reserveBalance;
  const double K = in.totalCapital;

  distributionCalcResult result;
  double R = kReserveRate * N;
  if (C > 0 && R + B > C) {
    result.ReserveCeilingMet = true;
    R = std::max(C - B, 0.0);
  }

  const double base = N - R;
  const double F = f * base;
  const double M = b * base;
  const double I = K * s;
  const double remaining = N - R - I - F - M;

  double T = 0;
  for (memberLine& line : members) {
    const double u = line.AnnualPurchases * d;
    const double v = line.InitialContribution * s;
    line.PurchaseDividend = floor3(u);
    line.ShareInterest = floor3(v);
    line.TotalAmount = floor3(u + v);
    T += line.PurchaseDividend;
  }

  result.ReserveDeduction = floor3(R);
  result.TotalCapital = K;
  result.TotalShareInterest = floor3(I);
  result.SocialFundDeduction = floor3(F);
  result.BoardRemuneration = floor3(M);
  result.TotalPurchaseDividends = floor3(T);
  result.AvailableSurplus = floor3(remaining - T);
  result.TotalToDistribute = floor3(R + I + F + M + T);
  result.Members = std::move(members);
  return result;
}

}  // namespace store
