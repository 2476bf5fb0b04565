/*
 * Feeds JSON texts to Body and checks which ones its field rules accept and what its readers
 * return. Each test builds a Body from a text, calls one reader per field with the rules for that
 * field, and asks ok() afterwards, since the outcome gathers over those calls. A list comes back
 * as elements, and a Fields is laid over one of them to read it in the same way with an ok() of
 * its own. The tests share no state.
 */
#include "http/binding.h"

#include <gtest/gtest.h>

namespace store::http {
namespace {

struct Case {
  const char* name;
  const char* body;
  bool ok;
};

// A record like a sale's: a required text, a word from a list, an optional integer,
// a required list of at least one element and an optional note.
bool bindSale(const char* text) {
  Body body(text);
  // The readers' return values are dropped because only the verdict counts. A broken rule does not
  // stop the sequence: the later readers still run, and ok() gives one answer for the whole
  // record.
  body.text("session_id", {.required = true});
  body.text("payment_method", {.required = true, .oneOf = {"cash", "card"}});
  body.optionalInteger("box_number");
  body.list("lines", {.required = true, .min = 1});
  body.optionalText("note");
  body.optionalNumber("cash_received");
  return body.ok();
}

TEST(Binding, RulesAndTypes) {
  // Each row after the valid ones breaks one rule and keeps the other fields right, so a false
  // result points at that rule. "Cash" fails because the list holds "cash": the comparison is
  // case-sensitive.
  const Case cases[] = {
      {"valid", R"({"session_id":"s","payment_method":"cash","lines":[{}]})", true},
      {"unknown keys ignored", R"({"session_id":"s","payment_method":"cash","lines":[{}],"x":1})", true},
      {"null optional is not given", R"({"session_id":"s","payment_method":"card","lines":[{}],"note":null,"box_number":null})", true},
      {"number for a float field", R"({"session_id":"s","payment_method":"cash","lines":[{}],"cash_received":5})", true},
      {"missing body", "", false},
      {"not JSON", "{nope", false},
      {"array body", "[]", false},
      {"missing required text", R"({"payment_method":"cash","lines":[{}]})", false},
      {"empty required text", R"({"session_id":"","payment_method":"cash","lines":[{}]})", false},
      {"word outside the list", R"({"session_id":"s","payment_method":"Cash","lines":[{}]})", false},
      {"empty list below min", R"({"session_id":"s","payment_method":"cash","lines":[]})", false},
      {"number for a text", R"({"session_id":5,"payment_method":"cash","lines":[{}]})", false},
      {"fraction for an integer", R"({"session_id":"s","payment_method":"cash","lines":[{}],"box_number":1.5})", false},
      {"quoted integer", R"({"session_id":"s","payment_method":"cash","lines":[{}],"box_number":"7"})", false},
      {"integer beyond 64 bits", R"({"session_id":"s","payment_method":"cash","lines":[{}],"box_number":18446744073709551615})", false},
      {"object for a list", R"({"session_id":"s","payment_method":"cash","lines":{}})", false},
      {"text for a float", R"({"session_id":"s","payment_method":"cash","lines":[{}],"cash_received":"5"})", false},
  };
  // The row's name is printed on failure, as the two booleans alone would not tell which text was
  // misjudged.
  for (const Case& c : cases) EXPECT_EQ(bindSale(c.body), c.ok) << c.name;
}

TEST(Binding, RequiredMeansNotTheZeroValue) {
  // For a plain reader, required refuses 0 and false just like a missing key. A field where these
  // are real answers needs the optional reader, which tells a given false from no value.
  Body zero(R"({"q":0})");
  zero.integer("q", {.required = true});
  EXPECT_FALSE(zero.ok());
  Body falseFlag(R"({"f":false})");
  falseFlag.boolean("f", {.required = true});
  EXPECT_FALSE(falseFlag.ok());
  Body present(R"({"f":false})");
  EXPECT_EQ(present.optionalBoolean("f", {.required = true}), false);
  EXPECT_TRUE(present.ok());  // an optional field only has to be present
}

TEST(Binding, MinCountsCharactersNotBytes) {
  // Two letters of two UTF-8 bytes each: the count is 2 and meets min.
  Body arabic(R"({"name":"أب"})");
  arabic.text("name", {.min = 2});
  EXPECT_TRUE(arabic.ok());
  // One letter is still two bytes, so a count of bytes would wrongly let it pass min 2.
  Body shortName(R"({"name":"أ"})");
  shortName.text("name", {.min = 2});
  EXPECT_FALSE(shortName.ok());
}

TEST(Binding, ElementsReadWithoutRulesAbsentAsZero) {
  // The elements cover three situations: both fields given, one missing and one null, and a number
  // where a text is read.
  Body body(R"({"lines":[{"item_id":"a","quantity":2},{"quantity":null},{"item_id":5}]})");
  auto lines = body.list("lines");
  ASSERT_EQ(lines.size(), 3u);
  Fields first(lines[0]);
  EXPECT_EQ(first.text("item_id"), "a");
  EXPECT_EQ(first.integer("quantity"), 2);
  Fields second(lines[1]);
  EXPECT_EQ(second.text("item_id"), "");
  EXPECT_EQ(second.integer("quantity"), 0);
  // Missing and null values are no errors without rules, but a wrong type is, as the third element
  // shows.
  EXPECT_TRUE(second.ok());
  Fields third(lines[2]);
  third.text("item_id");
  EXPECT_FALSE(third.ok());
}

}  // namespace
}  // namespace store::http
