#include "core/json.h"
#include "core/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace store {
namespace {

// Writes at `at`, which has room for kJsonNumberRoom bytes; returns the end.
char* writeFloat(char* at, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(at, "null", 4);
    return at + 4;
  }
  double magnitude = std::fabs(value);
  char buffer[kJsonNumberRoom];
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
    std::memcpy(at, text.data(), e + 2);
    std::memcpy(at + e + 2, text.data() + e + 3, text.size() - e - 3);
    return at + text.size() - 1;
  }
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

void appendFloat(std::string& out, double value) {
  char buffer[kJsonNumberRoom];
  out.append(buffer, writeFloat(buffer, value));
}

// True when one of the eight bytes of `word` is not plain printable ASCII or is one of the
// characters escaped in replies (" \\ < > &): eight bytes at a time, since replies of megabytes
// are almost all plain text.
[[gnu::always_inline]] inline bool hasSpecialByte(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto hasZeroByte = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  auto hasByte = [&](unsigned char c) { return hasZeroByte(word ^ (ones * c)); };
  const bool nonAscii = (word & highs) != 0;
  const bool control = ((word - ones * 0x20) & ~word & highs) != 0;
  return nonAscii || control || hasByte('"') || hasByte('\\') || hasByte('<') || hasByte('>') ||
         hasByte('&');
}

// A text of fewer than eight bytes read as one word, filled up with spaces (which are plain).
[[gnu::always_inline]] inline bool shortTextIsPlain(const unsigned char* bytes, std::size_t size) {
  std::uint64_t word = 0x2020202020202020ULL;
  if (size > 0) std::memcpy(&word, bytes, size);
  return !hasSpecialByte(word);
}

// What a byte is to the scan below: plain ASCII copied as it is, a character that is escaped,
// or a byte of a multi-byte UTF-8 sequence (or a stray one) that must be checked.
enum ByteClass : unsigned char { kPlainByte, kEscapedByte, kMultiByte };

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      classes[c] = kMultiByte;
    } else if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      classes[c] = kEscapedByte;
    } else {
      classes[c] = kPlainByte;
    }
  }
  return classes;
}();

// True when the text can be written between quotes as it stands: well-formed UTF-8 with
// nothing to escape. Most stored text is, and then it is copied once instead of escaped.
bool needsNoEscaping(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size == 0) return true;
  if (size < 8 && shortTextIsPlain(bytes, size)) return true;
  for (std::size_t i = 0; i < size;) {
    if (size >= 8) {
      // The last eight bytes are read as a word too, overlapping bytes already checked: those
      // were plain, or the word is not and the bytes are looked at one by one.
      const std::size_t at = size - i >= 8 ? i : size - 8;
      std::uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      if (!hasSpecialByte(word)) {
        i = at + 8;
        continue;
      }
    }
    const unsigned char c = bytes[i];
    const unsigned char kind = kByteClasses[c];
    if (kind == kPlainByte) {
      ++i;
      continue;
    }
    if (kind == kEscapedByte) return false;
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

// The text between quotes when it needs no escaping; see writePlainJsonString. Plain ASCII is
// checked and copied a word of eight or sixteen bytes at a time, then byte by byte; from the
// first byte that is not plain ASCII on, the rest is checked as UTF-8 and copied at once.
char* writePlain(char* at, std::string_view raw) {
  const auto* from = reinterpret_cast<const unsigned char*>(raw.data());
  const unsigned char* const end = from + raw.size();
  char* to = at;
  *to++ = '"';
  // Most texts of a row are short: checked as one or two words of eight bytes.
  const std::size_t size = raw.size();
  if (size >= 8 && size < 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, end - 8, 8);
    if (!hasSpecialByte(head) && !hasSpecialByte(tail)) {
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
      to[size] = '"';
      return to + size + 1;
    }
  } else if (size < 8 && shortTextIsPlain(from, size)) {
    for (std::size_t i = 0; i < size; ++i) to[i] = raw[i];
    to[size] = '"';
    return to + size + 1;
  }
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  auto plain16 = [&](const unsigned char* place, __m128i& bytes) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(place));
    // A signed comparison with a space takes control characters and every byte of 0x80 or
    // more at once.
    __m128i special = _mm_cmplt_epi8(bytes, space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, less));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, greater));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, ampersand));
    return _mm_movemask_epi8(special) == 0;
  };
  __m128i bytes;
  while (end - from >= 16 && plain16(from, bytes)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    from += 16;
    to += 16;
  }
  // A tail of fewer than sixteen bytes after plain ones: the last sixteen bytes are checked and
  // copied at once, over bytes already copied.
  if (from != end && end - from < 16 && raw.size() >= 16 && plain16(end - 16, bytes)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (16 - (end - from))), bytes);
    to += end - from;
    from = end;
  }
#endif
  while (from != end && kByteClasses[*from] == kPlainByte) *to++ = static_cast<char>(*from++);
  if (from != end) {
    const std::size_t rest = static_cast<std::size_t>(end - from);
    if (!needsNoEscaping(std::string_view(reinterpret_cast<const char*>(from), rest))) {
      return nullptr;
    }
    std::memcpy(to, from, rest);
    to += rest;
  }
  *to++ = '"';
  return to;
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
char* writePlainJsonString(char* at, std::string_view text) { return writePlain(at, text); }
char* writeJsonNumber(char* at, double value) { return writeFloat(at, value); }

}  // namespace store
