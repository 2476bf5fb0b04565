#include "core/log_file.h"

#include <string>
#include <system_error>

#include "platform/platform.h"

namespace store {
namespace fs = std::filesystem;
namespace {

fs::path numbered(const fs::path& file, int number) {
  fs::path out = file;
  out += "." + std::to_string(number);
  return out;
}

// Binary: the lines keep their "\n" on Windows too.
std::FILE* openForAppending(const fs::path& file) { return platform::openFile(file, "ab"); }

}  // namespace

Result<std::shared_ptr<LogFile>> LogFile::open(const fs::path& file, std::uint64_t maxBytes,
                                               int keep) {
  std::error_code code;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), code);
  std::shared_ptr<LogFile> log(new LogFile(file, maxBytes, keep));
  if (!log->reopen()) return Error{"cannot open the log file " + platform::utf8(file)};
  return log;
}

LogFile::~LogFile() {
  if (out_ != nullptr) std::fclose(out_);
}

bool LogFile::reopen() {
  out_ = openForAppending(file_);
  if (out_ == nullptr) return false;
  std::error_code code;
  size_ = fs::file_size(file_, code);
  if (code) size_ = 0;
  return true;
}

void LogFile::startAnew() {
  std::fclose(out_);
  out_ = nullptr;
  // The full file is first moved out of the way; only then do the kept ones shift. When it
  // cannot be moved (another program holds it open), the lines go on into it and the next try
  // waits for another full file, so the kept ones are neither lost nor shifted line by line.
  fs::path aside = file_;
  aside += ".rotating";
  std::error_code ignored;
  bool moved = keep_ <= 0 ? fs::remove(file_, ignored) : platform::replaceFile(file_, aside).ok();
  if (moved && keep_ > 0) {
    fs::remove(numbered(file_, keep_), ignored);
    for (int number = keep_ - 1; number >= 1; --number) {
      if (fs::exists(numbered(file_, number), ignored)) {
        (void)platform::replaceFile(numbered(file_, number), numbered(file_, number + 1));
      }
    }
    (void)platform::replaceFile(aside, numbered(file_, 1));
  }
  if (reopen() && !moved) size_ = 0;
}

void LogFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (out_ != nullptr && size_ > 0 && size_ + line.size() > maxBytes_) startAnew();
  if (out_ == nullptr && !reopen()) {
    platform::writeStandardError(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  size_ += line.size();
}

}  // namespace store
