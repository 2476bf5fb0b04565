#pragma once
// Structured log: one JSON object per line on standard error, level info and above:
// {"level","ts","caller","msg", the line's fields in order, "stacktrace" on error and fatal}.
// Within each second, of the lines that share level and message, the first 100 are written
// and after that every 100th.
#include <chrono>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace store {

class Clock;

struct Field {
  std::string key;
  ordered_json value;
};
using Fields = std::vector<Field>;

// A duration logged as seconds with fraction.
inline ordered_json seconds(std::chrono::nanoseconds duration) {
  return static_cast<double>(duration.count()) / 1e9;
}

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Writes to standard error.
  explicit Logger(const Clock& clock);
  Logger(const Clock& clock, Sink sink);
  // Sends the lines that follow elsewhere (the log file, once the settings are read).
  void setSink(Sink sink);

  void info(std::string_view msg, Fields fields = {},
            std::source_location where = std::source_location::current());
  void warn(std::string_view msg, Fields fields = {},
            std::source_location where = std::source_location::current());
  void error(std::string_view msg, Fields fields = {},
             std::source_location where = std::source_location::current());
  // Writes the line, then ends the process with status 1.
  [[noreturn]] void fatal(std::string_view msg, Fields fields = {},
                          std::source_location where = std::source_location::current());

 private:
  void write(std::string_view level, std::string_view msg, Fields& fields,
             const std::source_location& where, bool withStack);
  bool sampled(std::string_view level, std::string_view msg, std::int64_t second);

  const Clock& clock_;
  Sink sink_;
  std::mutex mutex_;
  std::int64_t samplingSecond_ = 0;
  std::unordered_map<std::string, std::uint64_t> countsThisSecond_;
};

// A plain-text stack trace of the calling thread.
std::string currentStackTrace();

}  // namespace store
