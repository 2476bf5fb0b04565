#pragma once
// JSON text as the server writes it: compact, "<", ">" and "&" escaped as \u003c, \u003e,
// \u0026 (also U+2028/U+2029), invalid UTF-8 replaced, numbers without a needless ".0"
// (400.0 is written 400), exponent form only below 1e-6 and from 1e21.
#include <nlohmann/json.hpp>
#include <string>

namespace store {

using json = nlohmann::json;                  // objects keep keys in ascending byte order
using ordered_json = nlohmann::ordered_json;  // objects keep insertion order (fixed records)

std::string toJsonText(const json& value);
std::string toJsonText(const ordered_json& value);

}  // namespace store
