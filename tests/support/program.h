#pragma once
// The real program run in a temporary working directory, for the tests that start, stop and
// kill it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace store::testing {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// Generous: the program is built with sanitizers and the machine is shared.
constexpr auto kTimeLimit = std::chrono::seconds(60);

inline std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

inline std::string unixLines(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A path as the program wrote it, with "/" between its parts whatever the system.
inline std::string slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A port that was free a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A temporary directory holding the working directory "work" (with a link to the project's
// migrations unless asked otherwise) and the captured output of the program.
class Sandbox {
 public:
  explicit Sandbox(bool withMigrations = true) {
    char pattern[] = "/tmp/store-startup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directory(work());
    if (withMigrations) {
      fs::create_directory_symlink(fs::path(STORE_SOURCE_DIR) / "migrations",
                                   work() / "migrations");
    }
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path work() const { return root_ / "work"; }
  fs::path root() const { return root_; }
  void writeDotenv(const std::string& content) const { writeFile(work() / ".env", content); }

 private:
  fs::path root_;
};

// The program the tests start: this build's, or the one named by STORE_TEST_PROGRAM (the
// Windows program, with STORE_TEST_EMULATOR naming the Wine wrapper that runs it).
inline std::vector<std::string> programCommand() {
  std::vector<std::string> command;
  const char* emulator = std::getenv("STORE_TEST_EMULATOR");
  const char* program = std::getenv("STORE_TEST_PROGRAM");
  if (emulator != nullptr && *emulator != '\0') command.push_back(emulator);
  command.push_back(program != nullptr && *program != '\0' ? program : STORE_SERVER_BINARY);
  return command;
}

// Whether the tests run the Windows program under Wine.
inline bool underWine() {
  const char* emulator = std::getenv("STORE_TEST_EMULATOR");
  return emulator != nullptr && *emulator != '\0';
}

// One run of the program; killed when it outlives its time limit or the test. Its standard
// input is `input` (a file, as from a pipe), or empty. `binary` names another program than the
// one under test (a test build of the server), run without an emulator.
class Process {
 public:
  Process(const Sandbox& sandbox, const std::vector<std::string>& args, const Env& extra,
          const std::string& input = "", const std::string& binary = "")
      : out_(sandbox.root() / ("stdout." + std::to_string(++runs_))),
        err_(sandbox.root() / ("stderr." + std::to_string(runs_))) {
    const fs::path inPath = sandbox.root() / ("stdin." + std::to_string(runs_));
    writeFile(inPath, input);
    std::vector<std::string> argv =
        binary.empty() ? programCommand() : std::vector<std::string>{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // A clean environment: nothing of the caller's settings leaks in.
    Env environment = {{"PATH", "/usr/bin:/bin"}};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME",
                             "XDG_CACHE_HOME", "STORE_WINEPREFIX"}) {
      if (const char* value = std::getenv(pass)) environment[pass] = value;
    }
    for (const auto& [key, value] : extra) environment[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
    std::vector<char*> argvPointers, envPointers;
    for (auto& text : argv) argvPointers.push_back(text.data());
    argvPointers.push_back(nullptr);
    for (auto& text : envText) envPointers.push_back(text.data());
    envPointers.push_back(nullptr);
    std::string workText = sandbox.work().string(), outText = out_.string(),
                errText = err_.string(), inText = inPath.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int out = ::open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open(inText.c_str(), O_RDONLY);
      if (out < 0 || err < 0 || in < 0 || ::chdir(workText.c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
      ::_exit(127);
    }
  }
  ~Process() { kill(); }

  // The exit status, or nothing when the program was still running at the limit (it is then
  // killed).
  std::optional<int> wait(std::chrono::seconds limit = kTimeLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Waits until GET /health on `port` answers 200; false when the program exits first or the
  // limit passes.
  bool serving(int port, json* health = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (std::chrono::steady_clock::now() < deadline && !exited()) {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(1, 0);
      if (auto result = client.Get("/health"); result && result->status == 200) {
        if (health != nullptr) *health = json::parse(result->body);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until a log line with message `msg` is written, and returns it.
  std::optional<json> waitForLine(const std::string& msg) {
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      bool done = exited();
      for (const json& line : logLines()) {
        if (line.value("msg", "") == msg) return line;
      }
      if (done) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Sends `number` (SIGTERM, SIGINT) to the program.
  void signal(int number) {
    if (pid_ > 0 && !exited()) ::kill(pid_, number);
  }

  pid_t pid() const { return pid_; }

  void kill() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  // With Unix line ends: a Windows program writes "\r\n" to its console and its files.
  std::string out() const { return unixLines(readFile(out_)); }
  std::string err() const { return unixLines(readFile(err_)); }
  // Standard error's lines that are JSON objects.
  std::vector<json> logLines() const {
    std::vector<json> lines;
    std::istringstream text(err());
    for (std::string line; std::getline(text, line);) {
      json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object()) lines.push_back(parsed);
    }
    return lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const json& line : logLines()) result.push_back(line.value("msg", ""));
    return result;
  }

 private:
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return true;
    }
    return false;
  }

  static inline int runs_ = 0;
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

struct PlainReply {
  int status = 0;  // 0: no reply (refused, reset or timed out)
  std::string body;
};

// One HTTP POST on a connection of its own from the loopback address `source` (127.x.y.z), so
// that a test can act as several tills, each with its own per-address rate limit.
inline PlainReply postFrom(const std::string& source, int port, const std::string& path,
                           const std::string& token, const std::string& body,
                           int timeoutSeconds = 10, const std::string& headerLines = "") {
  PlainReply reply;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return reply;
  timeval limit{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return reply;
  }
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Authorization: Bearer " + token + "\r\n" + headerLines +
                        "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return reply;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char chunk[16384];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, n);
  ::close(fd);
  auto headerEnd = received.find("\r\n\r\n");
  if (received.size() < 12 || headerEnd == std::string::npos) return reply;
  std::string headers = received.substr(0, headerEnd);
  std::size_t length = std::string::npos;
  for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = headers.find("content-length:"); at != std::string::npos) {
    length = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
  }
  reply.body = received.substr(headerEnd + 4);
  // A reply cut short by a kill is no reply.
  if (length != std::string::npos && reply.body.size() < length) return PlainReply{};
  reply.status = std::atoi(received.c_str() + 9);
  return reply;
}

}  // namespace store::testing
