#include "core/json.h"
#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace store {
namespace {

void appendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  double magnitude = std::fabs(value);
  char buffer[64];
  std::to_chars_result result;
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  }
  std::string_view text(buffer, result.ptr - buffer);
  // Exponents are written without leading zeros: 1e-07 becomes 1e-7.
  auto e = text.find('e');
  if (e != std::string_view::npos && e + 2 < text.size() && text[e + 2] == '0') {
    out.append(text.substr(0, e + 2));
    out.append(text.substr(e + 3));
    return;
  }
  out.append(text);
}

// True when the text can be written between quotes as it stands: well-formed UTF-8 with
// nothing to escape. Most stored text is, and then it is copied once instead of escaped.
bool needsNoEscaping(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    // U+2028 and U+2029 are escaped for script contexts.
    if (c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
      return false;
    }
    i += length;
  }
  return true;
}

void appendString(std::string& out, std::string_view raw) {
  if (needsNoEscaping(raw)) {
    out += '"';
    out += raw;
    out += '"';
    return;
  }
  // Let nlohmann validate and escape (replacing invalid UTF-8), then escape the HTML-sensitive
  // characters: they can only occur inside string literals of the output.
  std::string escaped = nlohmann::json(std::string(raw)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < escaped.size() && escaped[i + 1] == '\x80' &&
               (escaped[i + 2] == '\xA8' || escaped[i + 2] == '\xA9')) {
      out += escaped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

template <class Json>
void append(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      appendFloat(out, value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      appendString(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        append(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string toJsonText(const json& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string toJsonText(const ordered_json& value) {
  std::string out;
  append(out, value);
  return out;
}

void appendJsonString(std::string& out, std::string_view text) { appendString(out, text); }
void appendJsonNumber(std::string& out, double value) { appendFloat(out, value); }
void appendJsonText(std::string& out, const json& value) { append(out, value); }

}  // namespace store
