#include "platform/platform.h"

// winsock2.h before windows.h, as the socket library wants.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#include <malloc.h>
#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace store::platform {
namespace fs = std::filesystem;

namespace {

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

void prepareConsole() {
  // Log lines and printed texts are UTF-8: Arabic names stay readable in the console.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool standardInputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void writeStandardError(std::string_view text) {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // a service has none
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

EchoOff::EchoOff() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) {
    saved_ = mode;
    active_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
}

EchoOff::~EchoOff() {
  if (active_) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
}

void prepareListeningSocket(std::intptr_t socket) {
  // Without it Windows lets a second program bind the same port and share the connections.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void lowerThreadPriority(int steps) {
  (void)::SetThreadPriority(::GetCurrentThread(),
                            steps >= 10 ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_BELOW_NORMAL);
}

void releaseFreeMemory() { (void)::_heapmin(); }

// The Windows heap is one pool shared by every thread.
void limitAllocatorPools() {}

namespace {

// Made before anything can ask for a stop (the service manager may ask while the server is
// still starting), so that an early request is kept until the watcher waits for it.
const HANDLE stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
const HANDLE stopDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
std::atomic<int> interruptions{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Only a person pressing Ctrl-C a second time ends the process at once; the system's own
      // requests (closing, shutting down, the service's stop) may come twice for one stop.
      if (interruptions.fetch_add(1) > 0) {
        std::fflush(nullptr);
        ::TerminateProcess(::GetCurrentProcess(), 130);
      }
      requestStop();
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // A service (no console of its own) lives on when a user logs off.
      if (::GetConsoleWindow() == nullptr) return TRUE;
      [[fallthrough]];
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: wait for the orderly stop (Windows grants
      // some seconds before it ends the process anyway).
      requestStop();
      ::WaitForSingleObject(stopDone, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void watchStopRequests(std::function<void()> onStop) {
  std::thread([onStop = std::move(onStop)] {
    ::WaitForSingleObject(stopRequested, INFINITE);
    onStop();
  }).detach();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void stopFinished() { ::SetEvent(stopDone); }

void requestStop() { ::SetEvent(stopRequested); }

std::string stackTrace() {
  void* frames[62];
  USHORT count = ::RtlCaptureStackBackTrace(2, 62, frames, nullptr);
  std::string trace;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(frames[i]), &module)) {
      ::GetModuleFileNameA(module, name, sizeof name);
      offset -= reinterpret_cast<std::uintptr_t>(module);
    }
    const char* base = std::strrchr(name, '\\');
    char line[MAX_PATH + 32];
    std::snprintf(line, sizeof line, "%s+0x%llx", base != nullptr ? base + 1 : name,
                  static_cast<unsigned long long>(offset));
    if (i > 0) trace += '\n';
    trace += line;
  }
  return trace;
}

Status flushFile(const fs::path& file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Error{"cannot open " + utf8(file) + " to sync it"};
  BOOL flushed = ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
  if (!flushed) return Error{"cannot sync " + utf8(file) + ": " + lastErrorText()};
  return {};
}

// Windows offers no flush of a folder's entries; MOVEFILE_WRITE_THROUGH covers the rename.
void flushFolder(const fs::path&) {}

Status replaceFile(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{lastErrorText()};
  }
  return {};
}

std::FILE* openFile(const fs::path& file, const char* mode) {
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return ::_wfopen(file.c_str(), wideMode.c_str());
}

// Its owner, the system (a service runs as LocalSystem) and the administrators, and nobody else:
// the folder's inherited rights often let every user of the machine read.
void restrictToOwner(const fs::path& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  (void)::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  ::LocalFree(descriptor);
}

std::string utf8(const fs::path& path) { return narrow(path.native()); }

fs::path pathFromUtf8(std::string_view text) { return fs::path(widen(text)); }

fs::path programPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

fs::path programFolder() { return programPath().parent_path(); }

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  std::wstring wideName = widen(name);
  // A variable set to nothing also gives 0, and leaves the last error as it was.
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(length);
  return narrow(value);
}

bool randomBytes(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

std::optional<ProcessStats> processStats() {
  HANDLE self = ::GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS memory{};
  if (!::GetProcessMemoryInfo(self, &memory, sizeof memory)) return std::nullopt;
  ProcessStats stats;
  stats.residentBytes = static_cast<double>(memory.WorkingSetSize);
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    auto ticks = [](const FILETIME& time) {
      return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                 time.dwLowDateTime);
    };
    stats.cpuSeconds = (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
  }
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles)) stats.openFiles = handles;
  // Windows has no per-process limit to read, only the system's fixed one of 2^24 handles.
  stats.maxOpenFiles = 16.0 * 1024 * 1024;
  return stats;
}

std::tm utcTime(std::time_t seconds) {
  std::tm out{};
  ::gmtime_s(&out, &seconds);
  return out;
}

std::tm localTime(std::time_t seconds) {
  std::tm out{};
  ::localtime_s(&out, &seconds);
  return out;
}

}  // namespace store::platform
