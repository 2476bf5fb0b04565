/*
 * Reads typed fields out of a JSON body and gathers every failure in one flag instead of throwing,
 * so a caller can read all its fields and test ok() once. The plain readers wrap the optional
 * ones, turning required off for the inner call and applying their own stricter test afterwards.
 */
#include "http/binding.h"

#include <algorithm>
#include <cmath>

namespace store::http {
namespace {

std::size_t utf8Length(const std::string& text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
  // counts as one character.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::int64_t> asInteger(const json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion below, so it is
    // refused.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

// Keeps a pointer, not a copy, so the object must outlive this reader.
Fields::Fields(const json& object) : object_(&object), ok_(object.is_object()) {}

const json* Fields::find(std::string_view key) const {
  if (!object_->is_object()) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool Fields::has(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> Fields::optionalText(std::string_view key, const Rules& rules) {
  const json* value = find(key);
  if (value == nullptr) {
    if (rules.required) fail();
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail();
    return std::nullopt;
  }
  const std::string& text = value->get_ref<const std::string&>();
  // A broken rule clears the flag but the text is still returned, so callers must rely on ok() and
  // not on the value.
  if (rules.min > 0 && utf8Length(text) < rules.min) fail();
  if (!rules.oneOf.empty() &&
      std::find(rules.oneOf.begin(), rules.oneOf.end(), text) == rules.oneOf.end()) {
    fail();
  }
  return text;
}

std::string Fields::text(std::string_view key, const Rules& rules) {
  Rules inner = rules;
  inner.required = false;
  auto value = optionalText(key, inner);
  // Given {"name": ""}, optionalText accepts the field as present, while this test fails it.
  if (rules.required && (!value || value->empty())) fail();
  // An absent word reads as "", which is not one of the listed words.
  if (!value && !rules.oneOf.empty()) fail();
  return value.value_or(std::string());
}

std::optional<std::int64_t> Fields::optionalInteger(std::string_view key, const Rules& rules) {
  const json* value = find(key);
  if (value == nullptr) {
    if (rules.required) fail();
    return std::nullopt;
  }
  auto integer = asInteger(*value);
  if (!integer) {
    fail();
    return std::nullopt;
  }
  // A min of 0 means no lower bound, so negative numbers pass when no min is set.
  if (rules.min > 0 && *integer < static_cast<std::int64_t>(rules.min)) fail();
  return integer;
}

std::int64_t Fields::integer(std::string_view key, const Rules& rules) {
  Rules inner = rules;
  inner.required = false;
  auto value = optionalInteger(key, inner);
  // An absent value and a given 0 both fail when required.
  if (rules.required && value.value_or(0) == 0) fail();
  return value.value_or(0);
}

std::optional<double> Fields::optionalNumber(std::string_view key, const Rules& rules) {
  const json* value = find(key);
  if (value == nullptr) {
    if (rules.required) fail();
    return std::nullopt;
  }
  if (!value->is_number()) {
    fail();
    return std::nullopt;
  }
  double number = value->get<double>();
  if (rules.min > 0 && number < static_cast<double>(rules.min)) fail();
  return number;
}

double Fields::number(std::string_view key, const Rules& rules) {
  Rules inner = rules;
  inner.required = false;
  auto value = optionalNumber(key, inner);
  if (rules.required && value.value_or(0) == 0) fail();
  return value.value_or(0);
}

std::optional<bool> Fields::optionalBoolean(std::string_view key, const Rules& rules) {
  const json* value = find(key);
  if (value == nullptr) {
    if (rules.required) fail();
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    fail();
    return std::nullopt;
  }
  return value->get<bool>();
}

bool Fields::boolean(std::string_view key, const Rules& rules) {
  Rules inner = rules;
  inner.required = false;
  auto value = optionalBoolean(key, inner);
  // A required boolean must be true; a given false fails.
  if (rules.required && !value.value_or(false)) fail();
  return value.value_or(false);
}

std::vector<json> Fields::list(std::string_view key, const Rules& rules) {
  const json* value = find(key);
  if (value == nullptr) {
    if (rules.required) fail();
    return {};
  }
  if (!value->is_array()) {
    fail();
    return {};
  }
  if (rules.min > 0 && value->size() < rules.min) fail();
  // Copies the elements, so the list stays usable after the document is gone.
  return std::vector<json>(value->begin(), value->end());
}

// Body names this base before Fields, so document is built by the time Fields takes its address.
ParsedBody::ParsedBody(std::string_view text) : document(json::parse(text, nullptr, false)) {
  // Fields refuses anything but an object, a parse failure included.
  if (document.is_discarded()) document = nullptr;
}

}  // namespace store::http
