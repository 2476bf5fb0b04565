/*
 * Builds one JSON line per call and hands it to a replaceable sink. The level methods all go
 * through write, which formats the line before taking mutex_, then samples and emits while holding
 * it. The same mutex guards the sink and the sampling counters.
 */
#include "core/log.h"

#include <cstdlib>

#include "core/clock.h"
#include "platform/platform.h"

namespace store {
namespace {

std::string callerOf(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Keep the path from the source tree's top ("handlers/pos.cpp:42"), like a package path.
  auto src = file.rfind("/src/");
  if (src == std::string_view::npos) src = file.rfind("\\src\\");
  // Both separators are five characters long. A path without either, such as "src/core/log.cpp",
  // stays whole.
  if (src != std::string_view::npos) file.remove_prefix(src + 5);
  return std::string(file) + ":" + std::to_string(where.line());
}

}  // namespace

std::string currentStackTrace() { return platform::stackTrace(); }

Logger::Logger(const Clock& clock) : Logger(clock, platform::writeStandardError) {}
// The clock is held by reference and must outlive the logger.
Logger::Logger(const Clock& clock, Sink sink) : clock_(clock), sink_(std::move(sink)) {}

void Logger::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void Logger::info(std::string_view msg, Fields fields, std::source_location where) {
  write("info", msg, fields, where, false);
}
void Logger::warn(std::string_view msg, Fields fields, std::source_location where) {
  write("warn", msg, fields, where, false);
}
void Logger::error(std::string_view msg, Fields fields, std::source_location where) {
  write("error", msg, fields, where, true);
}
void Logger::fatal(std::string_view msg, Fields fields, std::source_location where) {
  write("fatal", msg, fields, where, true);
  // Ends at once, without running destructors or atexit handlers.
  std::_Exit(1);
}

// Call with mutex_ held: it changes the counters, which start again whenever the second differs
// from the last one seen.
bool Logger::sampled(std::string_view level, std::string_view msg, std::int64_t second) {
  if (second != samplingSecond_) {
    samplingSecond_ = second;
    countsThisSecond_.clear();
  }
  std::string key;
  key.reserve(level.size() + msg.size() + 1);
  key.append(level).append(1, '\0').append(msg);
  std::uint64_t seen = ++countsThisSecond_[key];
  return seen <= 100 || (seen - 100) % 100 == 0;
}

void Logger::write(std::string_view level, std::string_view msg, Fields& fields,
                   const std::source_location& where, bool withStack) {
  TimePoint now = clock_.now();
  std::int64_t nanos = now.time_since_epoch().count();
  ordered_json line = ordered_json::object();
  line["level"] = level;
  line["ts"] = static_cast<double>(nanos) / 1e9;
  line["caller"] = callerOf(where);
  line["msg"] = msg;
  // A field whose key is already in the line, such as "msg", replaces that value in its place.
  for (auto& field : fields) line[field.key] = std::move(field.value);
  if (withStack) line["stacktrace"] = currentStackTrace();
  std::string text = toJsonText(line);
  text += '\n';

  // The sink runs under this lock, so it must not log through the same logger. Fatal lines skip
  // sampling.
  std::lock_guard lock(mutex_);
  if (level != "fatal" && !sampled(level, msg, nanos / 1'000'000'000)) return;
  sink_(text);
}

}  // namespace store
