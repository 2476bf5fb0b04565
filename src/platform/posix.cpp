/*
 * Implements the platform calls on POSIX system calls and /proc. Most functions stand alone and
 * keep no state. Stopping is the exception: a signal handler, a semaphore and a detached thread
 * pass the first SIGINT or SIGTERM on to ordinary code, and requestStop enters by the same path by
 * raising SIGTERM. Failures come back as an Error, false, an empty value or silence, depending on
 * the return type. The service calls always return an Error.
 */
#include "platform/platform.h"

#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace store::platform {
namespace fs = std::filesystem;

void prepareConsole() {}

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the text, since there is no further channel to report it
    // on.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

EchoOff::EchoOff() {
  auto* saved = new termios{};
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, saved) == 0) {
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read. active_ stays false unless the change
    // succeeded, so the destructor restores only settings that were really replaced.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  terminal_ = saved;
}

EchoOff::~EchoOff() {
  auto* saved = static_cast<termios*>(terminal_);
  if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, saved);
  delete saved;
}

void prepareListeningSocket(std::intptr_t socket) {
  // Lets a restarted server bind while connections of the previous one linger in TIME_WAIT;
  // on Linux this never lets two listeners share the port.
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void lowerThreadPriority(int steps) {
  // On Linux the niceness of a thread is its own, and a new thread starts with its creator's.
  const auto self = static_cast<id_t>(::gettid());
  // getpriority may return -1 as a valid niceness, so only errno tells a failure, and it has to be
  // cleared first. The sum is capped at 19, the weakest priority: 5 plus 10 steps gives 15, while
  // 15 plus 10 gives 19.
  errno = 0;
  const int inherited = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(inherited + steps, 19));
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void limitAllocatorPools() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 2);
#endif
}

namespace {

sem_t stopRequested;
std::atomic<int> stopRequests{0};

// The first signal finds the counter at 0 and posts the semaphore; a later one finds at least 1
// and exits. A stop asked for through requestStop counts too, so one Ctrl-C after it ends the
// process at once.
void onSignal(int) {
  // Only async-signal-safe calls here.
  if (stopRequests.fetch_add(1) > 0) ::_exit(130);
  ::sem_post(&stopRequested);
}

}  // namespace

// The semaphore is set up before the handlers that post to it. It keeps its count, so a signal
// that arrives before the thread waits is not lost. onStop runs on that thread, free of the limits
// on signal handlers.
void watchStopRequests(std::function<void()> onStop) {
  ::sem_init(&stopRequested, 0, 0);
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::thread([onStop = std::move(onStop)] {
    while (::sem_wait(&stopRequested) != 0 && errno == EINTR) {
    }
    onStop();
  }).detach();
}

void stopFinished() {}

void requestStop() { ::raise(SIGTERM); }

std::string stackTrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string trace;
  // The first two frames are this function and its caller's wrapper.
  for (int i = 2; i < count; ++i) {
    if (i > 2) trace += '\n';
    trace += symbols != nullptr ? symbols[i] : "?";
  }
  // backtrace_symbols returns one allocated block holding both the array and its strings, so a
  // single free releases everything; freeing null does nothing.
  std::free(symbols);
  return trace;
}

namespace {

Status syncPath(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Error{"cannot open " + path.string() + " to sync it"};
  // The result is kept until the descriptor is closed, so a failed sync does not leak it.
  int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return Error{"cannot sync " + path.string()};
  return {};
}

}  // namespace

Status flushFile(const fs::path& file) { return syncPath(file, O_RDONLY); }

void flushFolder(const fs::path& folder) { (void)syncPath(folder, O_RDONLY | O_DIRECTORY); }

// rename swaps the name atomically, so a reader opening the target sees either the old file or the
// new one. Both paths must lie on the same file system, or it fails.
Status replaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error{std::error_code(errno, std::generic_category()).message()};
  }
  return {};
}

std::FILE* openFile(const fs::path& file, const char* mode) {
  return std::fopen(file.c_str(), mode);
}

void restrictToOwner(const fs::path& file) { ::chmod(file.c_str(), 0600); }

std::string utf8(const fs::path& path) { return path.string(); }

fs::path pathFromUtf8(std::string_view text) { return fs::path(text); }

// Yields an empty path when the link cannot be read, and programFolder is then empty as well.
fs::path programPath() {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/exe", ignored);
}

fs::path programFolder() { return programPath().parent_path(); }

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool randomBytes(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by what it got and asks
    // for the rest.
    ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::tm utcTime(std::time_t seconds) {
  std::tm out{};
  ::gmtime_r(&seconds, &out);
  return out;
}

std::tm localTime(std::time_t seconds) {
  std::tm out{};
  ::localtime_r(&seconds, &out);
  return out;
}

#ifdef __linux__
std::optional<ProcessStats> processStats() {
  ProcessStats stats;
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The second number in statm is the resident size in pages: 2000 pages of 4096 bytes make
  // 8192000 bytes.
  if (!(statm >> pages >> resident)) return std::nullopt;
  stats.residentBytes = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));

  // Fields 14 and 15 of /proc/self/stat, counted after the command name's closing parenthesis
  // (the name itself may hold spaces).
  std::ifstream statFile("/proc/self/stat");
  std::string line;
  std::getline(statFile, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop starts counting. For "42 (a b) S 1" that word is S.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // Both times are in clock ticks: 150 user and 100 system ticks at 100 per second give 2.5
  // seconds.
  stats.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));

  std::error_code code;
  for (std::filesystem::directory_iterator it("/proc/self/fd", code), end; !code && it != end;
       it.increment(code)) {
    stats.openFiles += 1;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) stats.maxOpenFiles = static_cast<double>(limit.rlim_cur);
  return stats;
}
#else
std::optional<ProcessStats> processStats() { return std::nullopt; }
#endif

Status installService(const std::string&, const std::string&, const std::string&,
                      const fs::path&) {
  return Error{"services are a Windows feature; on Linux use a systemd unit"};
}

Status uninstallService(const std::string&) {
  return Error{"services are a Windows feature; on Linux use a systemd unit"};
}

Result<int> runService(const std::string&, const std::function<int()>&) {
  return Error{"services are a Windows feature; on Linux use a systemd unit"};
}

}  // namespace store::platform
