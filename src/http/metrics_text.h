#pragma once
// The Prometheus text exposition format, version 0.0.4.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/metrics.h"

namespace store::http {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

class MetricsText {
 public:
  // Starts a family: its HELP and TYPE lines ("counter", "gauge", "histogram").
  void family(const std::string& name, const char* type, const std::string& help);
  void sample(const std::string& name, const Labels& labels, double value);
  void sample(const std::string& name, double value) { sample(name, {}, value); }
  // The buckets (cumulative, ending with "+Inf"), sum and count of one histogram.
  template <std::size_t N>
  void histogram(const std::string& name, const Labels& labels,
                 const metrics::Histogram<N>& histogram) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= N; ++i) {
      cumulative += histogram.bucket(i);
      Labels withBound = labels;
      withBound.emplace_back("le", i < N ? number(histogram.bounds()[i]) : "+Inf");
      sample(name + "_bucket", withBound, static_cast<double>(cumulative));
    }
    sample(name + "_sum", labels, histogram.sum());
    sample(name + "_count", labels, static_cast<double>(cumulative));
  }

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

  // A number as Prometheus reads it: the shortest text that reads back as the same double.
  static std::string number(double value);

 private:
  std::string text_;
};

}  // namespace store::http
