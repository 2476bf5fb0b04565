#pragma once
// Binding of JSON request bodies into per-operation records with declared rules.
//
//   Body body(context.body());
//   auto username = body.text("username", {.required = true});
//   auto limit = body.optionalInteger("limit");
//   if (!body.ok()) return invalidRequest();
//
// Keys the record does not name are ignored. A value of the wrong JSON type fails the
// binding (a number with a fraction or in quotes is not an integer); JSON null reads as not
// given. Rules: required (present and not "", 0 or false; for an optional field: present and
// not null), min N (text: N characters; list: N elements), oneOf (text: one of the words).
// The same reader binds the elements of a list without rules: an absent text reads as "",
// an absent number as 0.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace store::http {

struct Rules {
  bool required = false;
  std::size_t min = 0;
  std::vector<std::string_view> oneOf = {};
};

class Fields {
 public:
  // Reads an object; anything else fails the binding.
  explicit Fields(const json& object);

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  std::string text(std::string_view key, const Rules& rules = {});
  std::optional<std::string> optionalText(std::string_view key, const Rules& rules = {});
  std::int64_t integer(std::string_view key, const Rules& rules = {});
  std::optional<std::int64_t> optionalInteger(std::string_view key, const Rules& rules = {});
  double number(std::string_view key, const Rules& rules = {});
  std::optional<double> optionalNumber(std::string_view key, const Rules& rules = {});
  bool boolean(std::string_view key, const Rules& rules = {});
  std::optional<bool> optionalBoolean(std::string_view key, const Rules& rules = {});
  // The elements of a list (empty when absent or null); each element is read with Fields.
  std::vector<json> list(std::string_view key, const Rules& rules = {});
  // Whether the key is present with a value other than null.
  bool has(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;

  const json* object_;
  bool ok_;
};

// The request body as a record: a body that is missing or is not a JSON object fails.
struct ParsedBody {
  explicit ParsedBody(std::string_view text);
  json document;
};

class Body : private ParsedBody, public Fields {
 public:
  explicit Body(std::string_view text) : ParsedBody(text), Fields(document) {}
};

}  // namespace store::http
