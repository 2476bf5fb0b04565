// GET /health on the real program: requests per second and p50/p99 latency under wrk with 8,
// 64 and 200 keep-alive connections (with its timeouts and errors), the longest wait of many
// simultaneous keep-alive connections for their first answer (a starved connection shows
// there), the time from process start to the first 200 on a fresh database, and the resident
// memory when idle. Run it from a Release build without sanitizers:
//
//   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DSTORE_SANITIZE=OFF
//         -DSTORE_BUILD_BENCH=ON   (one command)
//   cmake --build build-release -j2 --target store-server health_bench
//   build-release/bench/health_bench
//
// Options: --duration SECONDS (default 10), --connections 8,64,200, --held 64,200,256,300,
// --starts N (default 5), --binary PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Leaving sin_port at 0 asks the kernel to pick an unused port, and getsockname() reads back which
// one. The socket is closed before returning, since the server has to bind the port itself.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One GET /health on a new connection; true on a 200.
bool healthAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Connection: close asks the server to end the connection after its answer, so that a poll
    // does not keep a worker busy.
    const char request[] = "GET /health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    // The - 1 leaves out the string's terminating zero byte. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the bench.
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1) {
      char buffer[512];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // The status line up to its code is 12 characters long. The length is tested first, so bytes
      // that were not received are never compared.
      ok = n >= 12 && std::string(buffer, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

// A plain value without a destructor: stopServer() has to be called to end the process and delete
// the directory.
struct Server {
  fs::path directory;
  pid_t pid = -1;
  int port = 0;
};

// Each call makes a new directory and runs the program inside it, which is what gives each start a
// fresh database. It returns right after the fork, before the server is ready;
// timeToFirstHealthy() does the waiting.
Server startServer(const std::string& binary) {
  Server server;
  // An array rather than a pointer to a literal, because mkdtemp() writes the chosen name over the
  // X characters.
  char pattern[] = "/tmp/store-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  server.directory = pattern;
  fs::create_directory_symlink(fs::path(STORE_SOURCE_DIR) / "migrations",
                               server.directory / "migrations");
  server.port = freePort();
  std::string portSetting = "SERVER_PORT=" + std::to_string(server.port);
  std::string logPath = (server.directory / "server.log").string();
  std::string workText = server.directory.string();
  // This is the child's whole environment. Nothing is inherited from the shell, so a setting there
  // cannot change the result.
  std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "JWT_SECRET=bench-secret", portSetting,
                                      "SUPERMARKET_ID=bench-store", "CENTRAL_URL="};
  // Holds pointers into the strings of envText, which must stay unchanged until execve(). The null
  // pointer marks the end of the list.
  std::vector<char*> env;
  for (auto& text : envText) env.push_back(text.data());
  env.push_back(nullptr);
  std::string binaryText = binary;
  std::array<char*, 2> argv = {binaryText.data(), nullptr};
  server.pid = ::fork();
  // The child either becomes the server or leaves through _exit(), which does not flush output
  // buffers copied from the parent. The directory changes before execve(), so a relative --binary
  // path would be looked up inside the temporary directory.
  if (server.pid == 0) {
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    if (log == nullptr || ::chdir(workText.c_str()) != 0) ::_exit(127);
    ::dup2(::fileno(log), 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  return server;
}

void stopServer(Server& server) {
  // The test matters because kill() with a pid of -1 signals each process the user may signal.
  // waitpid() then makes sure that the server is gone before its directory is deleted.
  if (server.pid > 0) {
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, nullptr, 0);
  }
  std::error_code ignored;
  // Removes the migrations link without following it, so the source directory is untouched.
  fs::remove_all(server.directory, ignored);
}

// Milliseconds from fork to the first 200, polling every 200 microseconds.
double timeToFirstHealthy(Server& server) {
  auto started = Clock::now();
  while (!healthAnswers(server.port)) {
    // With WNOHANG the call returns 0 while the child runs and its pid once it has exited. A
    // server that fails at startup is thus reported at once, not after 60 seconds, and its
    // directory stays behind with the log.
    if (::waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
      throw std::runtime_error("the server exited; see " +
                               (server.directory / "server.log").string());
    }
    if (Clock::now() - started > std::chrono::seconds(60))
      throw std::runtime_error("no 200 in 60 s");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

struct HeldFigures {
  int answered = 0;
  double slowestMs = 0;
};

// Opens `count` keep-alive connections, sends one GET /health on each at once and keeps them
// all open: how long the last of them waits for its answer. Each open connection holds a
// worker, so past the pool size a connection waits until another goes idle and is closed.
HeldFigures holdConnections(int port, int count) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection is skipped, so fewer than count requests may be sent, and the answered
    // column shows it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      continue;
    }
    sockets.push_back(fd);
  }
  const char request[] = "GET /health HTTP/1.1\r\nHost: bench\r\n\r\n";
  // The clock starts once the connections are open, so connecting is not part of the wait.
  auto started = Clock::now();
  for (int fd : sockets) ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  std::vector<pollfd> waiting;
  // A second list that shrinks as answers arrive. sockets keeps each descriptor, so the answered
  // connections stay open until the end.
  for (int fd : sockets) waiting.push_back({fd, POLLIN, 0});
  HeldFigures figures;
  while (!waiting.empty() && Clock::now() - started < std::chrono::seconds(60)) {
    // Wakes at least each 100 ms, so that the 60 second limit is checked even when no answer
    // comes.
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->revents != 0) {
        char buffer[512];
        (void)::recv(it->fd, buffer, sizeof buffer, 0);
        ++figures.answered;
        // Overwritten by each answer; as time only moves forward, the last value is the longest
        // wait.
        figures.slowestMs =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (int fd : sockets) ::close(fd);
  return figures;
}

std::string procStatus(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon makes the key match a whole field name. From a line holding VmRSS:, a tab and 5120
    // kB, the result is 5120 kB.
    if (line.rfind(key + ":", 0) == 0) {
      std::string value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  // Reached when the process is gone or has no such field.
  return "?";
}

// Collects standard output alone, so a command whose error text matters has to redirect it. The
// result is empty if the pipe cannot be opened.
std::string run(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// The word that follows `label` in wrk's report (without a trailing comma); empty if absent.
std::string wordAfter(const std::string& text, const std::string& label) {
  // For the text read 3, write 1 and the label "read " the word is first 3 with its comma, then 3.
  auto at = text.find(label);
  if (at == std::string::npos) return "";
  std::istringstream rest(text.substr(at + label.size()));
  std::string word;
  rest >> word;
  if (!word.empty() && word.back() == ',') word.pop_back();
  return word;
}

// The rate and latencies stay as text, with the unit wrk chose, such as us or ms, and are only
// printed. The counts are numbers because the errors are added up.
struct WrkFigures {
  std::string requestsPerSecond, p50, p99, total;
  long timeouts = 0, errors = 0, non2xx = 0;
};

// wrk runs two threads here and refuses fewer connections than threads, so connections must be at
// least 2.
WrkFigures wrk(int port, int connections, int seconds) {
  std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d" +
                        std::to_string(seconds) +
                        "s --latency http://127.0.0.1:" + std::to_string(port) + "/health 2>&1";
  std::string output = run(command);
  WrkFigures figures;
  figures.requestsPerSecond = wordAfter(output, "Requests/sec:");
  // The leading space keeps the label from matching the tail of a number such as 93.50% in the
  // thread statistics.
  figures.p50 = wordAfter(output, " 50% ");
  figures.p99 = wordAfter(output, " 99% ");
  auto requestsIn = output.find(" requests in ");
  if (requestsIn != std::string::npos) {
    // Walks back from the label to the start of the number: in a line with two spaces, 8000 and
    // then requests in, the text between the two positions is 8000.
    auto begin = output.find_last_of(" \n", requestsIn - 1);
    figures.total = output.substr(begin + 1, requestsIn - begin - 1);
  }
  // "Socket errors: connect 0, read 0, write 0, timeout 0", printed only when one is not 0.
  if (auto at = output.find("Socket errors:"); at != std::string::npos) {
    // The search is limited to this one line because the words occur elsewhere: Thread Stats,
    // higher up in the report, contains "read " and would give a word that is no number.
    std::string line = output.substr(at, output.find('\n', at) - at);
    // Connect 0, read 3 and write 1 give 4 errors; timeouts are kept apart.
    for (const char* kind : {"connect ", "read ", "write "}) {
      figures.errors += std::stol(wordAfter(line, kind));
    }
    figures.timeouts = std::stol(wordAfter(line, "timeout "));
  }
  if (std::string non2xx = wordAfter(output, "Non-2xx or 3xx responses:"); !non2xx.empty()) {
    figures.non2xx = std::stol(non2xx);
  }
  // Without a rate the report is not usable, so wrk's own text is shown to explain the empty
  // columns.
  if (figures.requestsPerSecond.empty()) std::cerr << output;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = STORE_SERVER_BINARY;
  int duration = 10;
  int starts = 5;
  std::vector<int> connectionCounts = {8, 64, 200};
  std::vector<int> heldCounts = {64, 200, 256, 300};
  // Takes the arguments in pairs. A last option without a value and unknown names are passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--duration") duration = std::stoi(value);
    if (option == "--starts") starts = std::stoi(value);
    if (option == "--binary") binary = value;
    if (option == "--connections" || option == "--held") {
      std::vector<int>& counts = option == "--held" ? heldCounts : connectionCounts;
      // The given list replaces the default one instead of adding to it.
      counts.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
    }
  }
  if (std::system("wrk --version > /dev/null 2>&1") == -1) {
    std::cerr << "wrk is needed\n";
    return 1;
  }
  std::printf("binary: %s\n", binary.c_str());
  // Printed here and at the end, so that figures taken on a busy machine can be recognised.
  std::printf("load average at start: %s", run("cut -d' ' -f1-3 /proc/loadavg").c_str());

  std::vector<double> startTimes;
  Server server;
  for (int i = 0; i < starts; ++i) {
    server = startServer(binary);
    startTimes.push_back(timeToFirstHealthy(server));
    // The last server is left running, and the measurements below use it. This is why starts must
    // be at least 1.
    if (i + 1 < starts) stopServer(server);
  }
  // Sorted so that the first, middle and last entries are the minimum, median and maximum. For an
  // even count the upper of the two middle values is taken.
  std::sort(startTimes.begin(), startTimes.end());
  std::printf(
      "\nstart to first 200 on a fresh database (%d starts): min %.1f ms, median %.1f ms, "
      "max %.1f ms\n",
      starts, startTimes.front(), startTimes[startTimes.size() / 2], startTimes.back());

  // Gives work left over from startup time to settle before the memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("idle after start: VmRSS %s, threads %s\n", procStatus(server.pid, "VmRSS").c_str(),
              procStatus(server.pid, "Threads").c_str());

  std::printf("\nGET /health, wrk -t2 -d%ds --latency, keep-alive connections:\n", duration);
  std::printf("%12s %12s %10s %10s %12s %9s %7s %8s\n", "connections", "requests/s", "p50", "p99",
              "requests", "timeouts", "errors", "non-2xx");
  for (int connections : connectionCounts) {
    WrkFigures figures = wrk(server.port, connections, duration);
    std::printf("%12d %12s %10s %10s %12s %9ld %7ld %8ld\n", connections,
                figures.requestsPerSecond.c_str(), figures.p50.c_str(), figures.p99.c_str(),
                figures.total.c_str(), figures.timeouts, figures.errors, figures.non2xx);
    // Shows each row as soon as it is measured, even when the output goes to a file or a pipe.
    std::fflush(stdout);
  }
  std::printf("\nsimultaneous keep-alive connections held open, one request each:\n");
  std::printf("%12s %10s %16s\n", "connections", "answered", "slowest answer");
  for (int connections : heldCounts) {
    // Let the connections of the previous round close first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    HeldFigures figures = holdConnections(server.port, connections);
    std::printf("%12d %10d %13.1f ms\n", connections, figures.answered, figures.slowestMs);
    std::fflush(stdout);
  }

  std::this_thread::sleep_for(std::chrono::seconds(2));
  // VmRSS is the memory resident now, VmHWM the peak over the life of the process, so their
  // difference shows how much the load took and gave back.
  std::printf("\nidle after the load: VmRSS %s, VmHWM %s\n",
              procStatus(server.pid, "VmRSS").c_str(), procStatus(server.pid, "VmHWM").c_str());
  std::printf("load average at end: %s", run("cut -d' ' -f1-3 /proc/loadavg").c_str());
  stopServer(server);
  return 0;
}
