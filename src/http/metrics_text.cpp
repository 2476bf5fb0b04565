/*
 * Builds one text in the Prometheus exposition format by appending: a caller starts a family, then
 * adds its samples, and histogram buckets go through sample() like any other value.
 */
#include "http/metrics_text.h"

#include <charconv>
#include <cmath>

namespace store::http {
namespace {

// Label values stand between quotes, so a quote inside them must be escaped; help text runs to the
// end of its line and keeps its quotes.
void appendEscaped(std::string& out, const std::string& value, bool quoteToo) {
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quoteToo) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string MetricsText::number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // leave room.
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "NaN";
  return std::string(buffer, end);
}

void MetricsText::family(const std::string& name, const char* type, const std::string& help) {
  text_ += "# HELP " + name + " ";
  appendEscaped(text_, help, false);
  text_ += "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::sample(const std::string& name, const Labels& labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, labelValue] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label + "=\"";
      appendEscaped(text_, labelValue, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ' + number(value) + '\n';
}

}  // namespace store::http
