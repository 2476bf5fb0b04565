#pragma once
// The log written to a file instead of standard error (a service has no console): lines are
// appended; once the file would pass its size limit it is started anew, the previous ones
// kept as FILE.1 (the newest) to FILE.<keep>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace store {

class LogFile {
 public:
  // Opens (creating its folder) `file` for appending.
  static Result<std::shared_ptr<LogFile>> open(const std::filesystem::path& file,
                                               std::uint64_t maxBytes, int keep);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one line (with its line end) and flushes it to the system.
  void write(std::string_view line);

 private:
  LogFile(std::filesystem::path file, std::uint64_t maxBytes, int keep)
      : file_(std::move(file)), maxBytes_(maxBytes), keep_(keep) {}
  bool reopen();
  void startAnew();

  std::filesystem::path file_;
  std::uint64_t maxBytes_;
  int keep_;
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace store
