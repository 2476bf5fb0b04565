/*
 * Compares the exact text that toJsonText gives for small JSON values: which characters are
 * escaped, how numbers look, in what order keys come and what becomes of invalid UTF-8. The last
 * test also passes its strings to writePlainJsonString, so the in-place writer and the general one
 * must agree on which strings need no change. The tests share no state; each builds its own
 * values.
 */
#include "core/json.h"
#include "core/json_text.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(JsonText, EscapesHtmlSensitiveCharactersInStringsAndKeys) {
  // The inner pair, with a string first, makes this an object with one key and not an array.
  json value = {{"a<b", "x > y & z"}};
  EXPECT_EQ(toJsonText(value), "{\"a\\u003cb\":\"x \\u003e y \\u0026 z\"}");
}

TEST(JsonText, NumbersAreWrittenWithoutNeedlessFractions) {
  struct Case {
    double value;
    const char* text;
  };
  // The digits are the fewest that read back as the same double, hence the long form of 0.1 + 0.2.
  // 1e6 is still written out while 1e21 takes an exponent, and 1e-7 gets no padding zero in its
  // exponent.
  for (const Case& c : {Case{400.0, "400"}, Case{15.5, "15.5"}, Case{0.1 + 0.2, "0.30000000000000004"},
                        Case{1e6, "1000000"}, Case{1e21, "1e+21"}, Case{1e-7, "1e-7"},
                        Case{-2.5, "-2.5"}, Case{0.0, "0"}}) {
    EXPECT_EQ(toJsonText(json(c.value)), c.text) << c.value;
  }
  EXPECT_EQ(toJsonText(json(42)), "42");
  EXPECT_EQ(toJsonText(json(-7)), "-7");
}

// json sorts its keys by byte value, so "Beta" (B is 0x42) comes before "alpha" (a is 0x61);
// ordered_json keeps the order of insertion.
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
  // These three bytes are valid UTF-8 for U+2028, yet they are escaped and not copied.
  EXPECT_EQ(toJsonText(json(std::string("\xE2\x80\xA8"))), "\"\\u2028\"");
  EXPECT_EQ(toJsonText(json::array()), "[]");
  EXPECT_EQ(toJsonText(json(nullptr)), "null");
}

TEST(JsonText, StringsAreCopiedOnlyWhenNothingNeedsEscapingOrReplacing) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // Each byte of an invalid sequence gets its own U+FFFD: two for C0 AF, three for the surrogate,
  // four past the last code point. The nul case passes its length, as a plain literal would end at
  // the nul, and "b" stands in its own literal so that it is not read as a hex digit of \xA9.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\xD8\xAD\xD9\x84\xD9\x8A\xD8\xA8", "\"\xD8\xAD\xD9\x84\xD9\x8A\xD8\xA8\""},  // Arabic
      {"\xF0\x9F\x9B\x92", "\"\xF0\x9F\x9B\x92\""},  // four bytes
      {"tab\there", "\"tab\\there\""},
      {"quote\" back\\", "\"quote\\\" back\\\\\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},              // overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"cut \xD8", "\"cut \xEF\xBF\xBD\""},
      {"a\xE2\x80\xA9" "b", "\"a\\u2029b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(toJsonText(json(c.raw)), c.text) << c.raw;
}

// Texts are checked several bytes at a time: a character to escape or replace is found at
// whatever place it holds in a text of any length.
TEST(JsonText, EveryPlaceOfATextOfAnyLengthIsChecked) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\xff", "\xEF\xBF\xBD"},
      {" ", " "},
      {"\x7f", "\x7f"},
      {"\xD8\xAD", "\xD8\xAD"},
      {"\xE2\x80\xA8", "\\u2028"},
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  for (const Case& c : cases) {
    // With 44 letters this makes 1035 combinations of length and place for each case, so the
    // character meets every offset within a group of bytes and in the remainder after it.
    for (std::size_t length = 0; length <= letters.size(); ++length) {
      const std::string plain = letters.substr(0, length);
      for (std::size_t at = 0; at <= plain.size(); ++at) {
        const std::string raw = plain.substr(0, at) + c.raw + plain.substr(at);
        const std::string text = "\"" + plain.substr(0, at) + c.text + plain.substr(at) + "\"";
        EXPECT_EQ(toJsonText(json(raw)), text) << "at " << at;
        // Written in place: the same text, or a refusal when it must be escaped.
        std::string room(raw.size() + 2, '\0');
        // The room holds the raw bytes and two quotes. On success the returned pointer is just
        // past the closing quote; a null pointer means refusal, so it is checked before a string
        // is built from it.
        const char* end = writePlainJsonString(room.data(), raw);
        if (c.text == c.raw) {
          ASSERT_NE(end, nullptr) << "at " << at;
          EXPECT_EQ(std::string(room.c_str(), end), text) << "at " << at;
        } else {
          EXPECT_EQ(end, nullptr) << "at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace store
