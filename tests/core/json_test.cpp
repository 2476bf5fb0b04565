#include "core/json.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(JsonText, EscapesHtmlSensitiveCharactersInStringsAndKeys) {
  json value = {{"a<b", "x > y & z"}};
  EXPECT_EQ(toJsonText(value), "{\"a\\u003cb\":\"x \\u003e y \\u0026 z\"}");
}

TEST(JsonText, NumbersAreWrittenWithoutNeedlessFractions) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{400.0, "400"}, Case{15.5, "15.5"}, Case{0.1 + 0.2, "0.30000000000000004"},
                        Case{1e6, "1000000"}, Case{1e21, "1e+21"}, Case{1e-7, "1e-7"},
                        Case{-2.5, "-2.5"}, Case{0.0, "0"}}) {
    EXPECT_EQ(toJsonText(json(c.value)), c.text) << c.value;
  }
  EXPECT_EQ(toJsonText(json(42)), "42");
  EXPECT_EQ(toJsonText(json(-7)), "-7");
}

TEST(JsonText, AssembledObjectsSortKeysAndFixedRecordsKeepTheirOrder) {
  json assembled;
  assembled["zeta"] = 1;
  assembled["alpha"] = 2;
  assembled["Beta"] = 3;
  EXPECT_EQ(toJsonText(assembled), "{\"Beta\":3,\"alpha\":2,\"zeta\":1}");
  ordered_json record;
  record["error"] = "Not found";
  record["code"] = "NOT_FOUND";
  EXPECT_EQ(toJsonText(record), "{\"error\":\"Not found\",\"code\":\"NOT_FOUND\"}");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  json value = std::string("ok\xff");
  EXPECT_EQ(toJsonText(value), "\"ok\xEF\xBF\xBD\"");
  EXPECT_EQ(toJsonText(json(std::string("\xE2\x80\xA8"))), "\"\\u2028\"");
  EXPECT_EQ(toJsonText(json::array()), "[]");
  EXPECT_EQ(toJsonText(json(nullptr)), "null");
}

}  // namespace
}  // namespace store
