#pragma once
// What the benchmarks share: percentiles and timing, a direct SQLite connection to the store's
// file (the floor each server figure is compared with), a minimal loopback HTTP client whose
// source address is chosen (each simulated client then has a rate-limit bucket of its own), and
// the line that tells the machine's load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The nearest-rank percentile (q from 0 to 1); 0 for no values.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  std::size_t samples = 0;
};

inline Percentiles percentiles(const std::vector<double>& values) {
  return {percentile(values, 0.50), percentile(values, 0.99), values.size()};
}

// Runs `body` once unmeasured, then `count` times; the latencies in ms.
inline Percentiles measure(int count, const std::function<void()>& body) {
  body();
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    body();
    ms.push_back(millisSince(start));
  }
  return percentiles(ms);
}

// One operation through the server beside its statements on SQLite alone.
struct Comparison {
  std::string name;
  Percentiles server;
  Percentiles direct;
};

inline void printComparisons(const std::vector<Comparison>& rows) {
  std::printf("\n%-40s %9s %9s %9s %9s %7s %8s\n", "operation (ms)", "srv p50", "srv p99",
              "sql p50", "sql p99", "p50 x", "samples");
  for (const Comparison& row : rows) {
    std::printf("%-40s %9.3f %9.3f %9.3f %9.3f %7.2f %8zu\n", row.name.c_str(), row.server.p50,
                row.server.p99, row.direct.p50, row.direct.p99,
                row.direct.p50 > 0 ? row.server.p50 / row.direct.p50 : 0.0, row.server.samples);
  }
}

// "machine: N hardware threads, load average at start: ..."
inline void printMachine() {
  std::printf("machine: %u hardware threads, load average at start: ",
              std::thread::hardware_concurrency());
  if (FILE* load = std::fopen("/proc/loadavg", "r")) {
    char text[64] = {0};
    if (std::fgets(text, sizeof text, load)) std::printf("%s", text);
    std::fclose(load);
  } else {
    std::printf("unknown\n");
  }
}

// A direct connection to the store's file: statements prepared once, every column of every row
// read as the server would.
class Direct {
 public:
  using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

  explicit Direct(const std::string& path, int cacheKiB = 65536) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("open " + path);
    }
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA busy_timeout = 5000");
    exec("PRAGMA foreign_keys = ON");
    exec(("PRAGMA cache_size = -" + std::to_string(cacheKiB)).c_str());
  }
  ~Direct() {
    for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      die(std::string(sql) + ": " + message);
    }
  }

  // Runs a statement to the end; `onRow` sees each row. Returns the number of rows.
  std::size_t run(const std::string& sql, const std::vector<Param>& params,
                  const std::function<void(sqlite3_stmt*)>& onRow = nullptr) {
    sqlite3_stmt* statement = this->statement(sql);
    for (std::size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      if (auto* integer = std::get_if<std::int64_t>(&params[i])) {
        sqlite3_bind_int64(statement, index, *integer);
      } else if (auto* real = std::get_if<double>(&params[i])) {
        sqlite3_bind_double(statement, index, *real);
      } else if (auto* text = std::get_if<std::string>(&params[i])) {
        sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, index);
      }
    }
    std::size_t rows = 0;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      ++rows;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER: (void)sqlite3_column_int64(statement, c); break;
          case SQLITE_FLOAT: (void)sqlite3_column_double(statement, c); break;
          case SQLITE_NULL: break;
          default: (void)sqlite3_column_text(statement, c); break;
        }
      }
      if (onRow) onRow(statement);
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (step != SQLITE_DONE) die(sql + ": " + sqlite3_errmsg(db_));
    return rows;
  }

  // The first column of the first row as text; empty when there is none.
  std::string firstText(const std::string& sql, const std::vector<Param>& params) {
    std::string first;
    bool seen = false;
    run(sql, params, [&](sqlite3_stmt* row) {
      if (seen) return;
      seen = true;
      first = text(row, 0);
    });
    return first;
  }

  static std::string text(sqlite3_stmt* row, int column) {
    const unsigned char* value = sqlite3_column_text(row, column);
    return value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  }

  void explain(const char* label, const std::string& sql) {
    std::string query = "EXPLAIN QUERY PLAN " + sql;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      die(query + ": " + sqlite3_errmsg(db_));
    }
    std::printf("  %s\n", label);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
    }
    sqlite3_finalize(statement);
  }

  // The statement prepared once for this text.
  sqlite3_stmt* statement(const std::string& sql) {
    auto& prepared = cache_[sql];
    if (prepared != nullptr) return prepared;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr) != SQLITE_OK) {
      die(sql + ": " + sqlite3_errmsg(db_));
    }
    return prepared;
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A minimal HTTP/1.1 keep-alive client whose socket is bound to a chosen loopback source
// address.
class LoopbackClient {
 public:
  LoopbackClient(in_addr_t source, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = source;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      throw std::runtime_error(std::string("bind source: ") + std::strerror(errno));
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd_);
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() { ::close(fd_); }

  // Sends one request and reads its reply; returns the status (0 on a transport failure).
  int call(const std::string& request, std::string* body = nullptr) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return 0;
      sent += static_cast<std::size_t>(n);
    }
    std::size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    int status = std::atoi(buffer_.c_str() + 9);
    std::size_t length = 0;
    std::string headers = buffer_.substr(0, headerEnd);
    for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = headers.find("content-length:"); at != std::string::npos) {
      length = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
    }
    // The body is read straight into its place: a report may be megabytes, and the client's
    // own copying is not the server's time. A body kept by the caller keeps its memory too.
    std::string& out = body != nullptr ? *body : scratch_;
    const std::size_t start = headerEnd + 4;
    std::size_t have = std::min(buffer_.size() - start, length);
    out.resize(length);
    std::memcpy(out.data(), buffer_.data() + start, have);
    buffer_.erase(0, start + have);
    while (have < length) {
      ssize_t n = ::recv(fd_, out.data() + have, length - have, 0);
      if (n <= 0) return 0;
      have += static_cast<std::size_t>(n);
    }
    return status;
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  std::string scratch_;
};

inline std::string httpRequest(const std::string& method, const std::string& path,
                               const std::string& token, const std::string& body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += "Authorization: Bearer " + token + "\r\n";
  if (method != "GET") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// Source addresses 127.<net>.0.1 upwards: every call gets one that no call used before.
inline in_addr_t nextSourceAddress(std::uint32_t net = 2) {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t n = counter++;
  std::uint32_t host = (127u << 24) | (net << 16) | ((n / 254) << 8) | (n % 254 + 1);
  return htonl(host);
}

}  // namespace bench
