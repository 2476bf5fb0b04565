#include "core/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace store {
namespace {

bool allOf(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kLowerHex = "0123456789abcdef";

bool isVersionFourUUID(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t dash : {8, 13, 18, 23}) {
    if (id[dash] != '-') return false;
  }
  std::string digits = id;
  std::erase(digits, '-');
  return digits.size() == 32 && allOf(digits, kLowerHex) && id[14] == '4' &&
         std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(NewUUID, IsVersionFourInCanonicalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = NewUUID();
    ASSERT_TRUE(isVersionFourUUID(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(GenerateOTP, IsSixDigitsSpreadOverTheRange) {
  std::array<int, 10> leadingDigit{};
  std::set<std::string> seen;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const std::string code = GenerateOTP();
    ASSERT_EQ(code.size(), 6u) << code;
    ASSERT_TRUE(allOf(code, "0123456789")) << code;
    ++leadingDigit[code[0] - '0'];
    seen.insert(code);
  }
  // Each leading digit is expected about 2000 times (a little more for 0-7, as 2^24 mod 10^6
  // favours the low codes); the bounds are many standard deviations wide.
  for (int count : leadingDigit) {
    EXPECT_GT(count, 1500);
    EXPECT_LT(count, 2600);
  }
  // Nearly all draws differ (about 200 collisions expected by chance).
  EXPECT_GT(seen.size(), 19500u);
}

TEST(RandomHex, GivesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(randomHex(0), "");
  const std::string first = randomHex(32);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(allOf(first, kLowerHex)) << first;
  EXPECT_NE(randomHex(32), first);
}

}  // namespace
}  // namespace store
