/*
 * Asks the operating system for the process's memory, processor time and open files, with the
 * implementation chosen at compile time. Where the memory figures cannot be read the caller gets
 * nothing, while a failed count of open files keeps the other figures.
 */
#include "core/process_stats.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#elif defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace store {

#ifdef __linux__
std::optional<ProcessStats> readProcessStats() {
  ProcessStats stats;
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return std::nullopt;
  // The kernel reports memory in pages: 2000 resident pages of 4096 bytes are 8192000 bytes.
  stats.residentBytes = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));

  // Fields 14 and 15 of /proc/self/stat, counted after the command name's closing parenthesis
  // (the name itself may hold spaces).
  std::ifstream statFile("/proc/self/stat");
  std::string line;
  std::getline(statFile, line);
  // Searching from the end matters because the command name may itself contain a closing
  // parenthesis.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop starts counting.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // Both times are in clock ticks: 250 ticks at 100 a second are 2.5 seconds.
  stats.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));

  // With an error code the iteration does not throw; an error ends the loop and keeps the count
  // reached.
  std::error_code code;
  for (std::filesystem::directory_iterator it("/proc/self/fd", code), end; !code && it != end;
       it.increment(code)) {
    stats.openFiles += 1;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) stats.maxOpenFiles = static_cast<double>(limit.rlim_cur);
  return stats;
}
#elif defined(_WIN32)
std::optional<ProcessStats> readProcessStats() {
  HANDLE self = ::GetCurrentProcess();
  ProcessStats stats;
  PROCESS_MEMORY_COUNTERS memory{};
  if (!::GetProcessMemoryInfo(self, &memory, sizeof memory)) return std::nullopt;
  stats.residentBytes = static_cast<double>(memory.WorkingSetSize);

  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(self, &created, &exited, &kernel, &user)) return std::nullopt;
  auto seconds = [](const FILETIME& time) {  // counted in 100 ns
    // Joins the two 32-bit halves into one count; 10000000 units make one second.
    return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime) /
           1e7;
  };
  stats.cpuSeconds = seconds(kernel) + seconds(user);

  // Windows counts handles of every kind, files among them, up to 2^24 a process.
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles)) stats.openFiles = static_cast<double>(handles);
  stats.maxOpenFiles = 16777216.0;
  return stats;
}
#else
std::optional<ProcessStats> readProcessStats() { return std::nullopt; }
#endif

}  // namespace store
