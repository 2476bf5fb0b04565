#pragma once
// What differs between Linux and Windows, in one place: each call has a POSIX form
// (posix.cpp) and a Windows form (windows.cpp); the build takes one of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "core/result.h"

namespace store::platform {

// Console and terminal.

// Makes the console show UTF-8 output as such (Windows); nothing to do on Linux.
void prepareConsole();
bool standardInputIsTerminal();
// Writes all of `text` to standard error, unbuffered.
void writeStandardError(std::string_view text);

// Turns the echo of typed characters off while it lives, when standard input is a terminal.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  unsigned long saved_ = 0;  // the console mode (Windows)
  void* terminal_ = nullptr;  // the saved terminal settings (POSIX)
  bool active_ = false;
};

// Sockets.

// Options of the server's listening socket before it binds: a second program may not take the
// same port (Windows would let it unless told so).
void prepareListeningSocket(std::intptr_t socket);

// Threads and stopping.

// Lowers the calling thread's CPU priority by `steps` of niceness (Windows: below normal or
// lowest). Failing is harmless and silent.
void lowerThreadPriority(int steps);

// Gives the memory that the allocator holds free back to the system. A long read leaves
// megabytes freed in whichever of the allocator's per-thread pools served it; kept there, they
// add up over months to several times what the server uses.
void releaseFreeMemory();
// Keeps the allocator to two pools for all threads (glibc; nothing elsewhere). glibc gives a
// thread that finds the pools busy a pool of its own, up to eight per core: with a few hundred
// threads serving requests, memory freed in one pool is never reused by threads of another, and
// each pool keeps its free pages until they are handed back.
void limitAllocatorPools();

// Calls `onStop` once, on a thread of its own, at the first stop request: SIGINT or SIGTERM on
// Linux; Ctrl-C, Ctrl-Break, closing the console window, logging off or shutting down on
// Windows. A second signal (Linux) or a second Ctrl-C or Ctrl-Break (Windows, where the system's
// own requests may come twice for one stop) ends the process at once with status 130. When the
// console window is being closed, Windows ends the process as soon as the handler returns: the
// handler then waits for stopFinished() (Windows grants it a few seconds).
void watchStopRequests(std::function<void()> onStop);
// Tells a waiting console handler that the orderly stop is complete.
void stopFinished();
// Asks for the stop as a signal would (the service's stop request uses it).
void requestStop();

// A text of the calling thread's stack, one frame a line (may be empty).
std::string stackTrace();

// Files.

// Flushes a file's data to the disk.
Status flushFile(const std::filesystem::path& file);
// Flushes a folder's entries to the disk where the system allows it (not on Windows).
void flushFolder(const std::filesystem::path& folder);
// Replaces `to` by `from` in one step, also when `to` exists.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// std::fopen of a path with any characters in its name.
std::FILE* openFile(const std::filesystem::path& file, const char* mode);
// Makes a file readable and writable by its owner only, where the system has such modes.
void restrictToOwner(const std::filesystem::path& file);

// Paths as UTF-8 text (the settings, the log and SQLite speak UTF-8) and back.
std::string utf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);
// The folder that holds the running program.
std::filesystem::path programFolder();
// The full path of the running program.
std::filesystem::path programPath();

// The program's arguments as UTF-8 text (Windows hands `main` the ANSI code page's).
std::vector<std::string> arguments(int argc, char** argv);
// An environment variable as UTF-8 text; nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// Random bytes from the system's generator; false when it fails.
bool randomBytes(void* out, std::size_t size);

// The process's own use of the machine.
struct ProcessStats {
  double residentBytes = 0;
  double cpuSeconds = 0;  // user and system
  double openFiles = 0;   // file descriptors (Linux), handles of any kind (Windows)
  double maxOpenFiles = 0;
};
// Nothing where the system does not tell.
std::optional<ProcessStats> processStats();

// Time.
std::tm utcTime(std::time_t seconds);
std::tm localTime(std::time_t seconds);

// Windows service.

// Registers this program as a service that starts automatically and works in `folder`
// (its command line: `service run <folder>`); fails with the system's reason.
Status installService(const std::string& name, const std::string& displayName,
                      const std::string& description, const std::filesystem::path& folder);
Status uninstallService(const std::string& name);
// Runs `serve` as the service `name` under the service control manager: reports it running,
// turns a stop or shut-down request into requestStop(), and reports it stopped with `serve`'s
// exit status. Fails when the process was not started by the service control manager.
Result<int> runService(const std::string& name, const std::function<int()>& serve);

}  // namespace store::platform
