#pragma once
// A minimal HTTP/1.1 keep-alive client for the benchmarks, whose socket is bound to a chosen
// loopback source address, so that each simulated client has an address (and rate-limit
// bucket) of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {

class LoopbackClient {
 public:
  LoopbackClient(in_addr_t source, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Binding before connecting fixes the source address, given in network byte order; the port
    // stays 0, so the system picks one. A throwing constructor runs no destructor, hence the
    // explicit closes.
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
  // A copy would close the same descriptor a second time.
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() { ::close(fd_); }

  // Sends one request and reads its reply; returns the status (0 on a transport failure).
  int call(const std::string& request, std::string* body = nullptr) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of the text. MSG_NOSIGNAL turns a closed peer into an error return
      // instead of a SIGPIPE that ends the process.
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return 0;
      sent += static_cast<std::size_t>(n);
    }
    std::size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    // The status follows the nine characters of "HTTP/1.1 ".
    int status = std::atoi(buffer_.c_str() + 9);
    std::size_t length = 0;
    std::string headers = buffer_.substr(0, headerEnd);
    for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 15 is the length of the name with its colon. Without this header the body counts as empty.
    if (auto at = headers.find("content-length:"); at != std::string::npos) {
      length = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
    }
    std::size_t total = headerEnd + 4 + length;
    while (buffer_.size() < total) {
      if (!fill()) return 0;
    }
    if (body != nullptr) body->assign(buffer_, headerEnd + 4, length);
    buffer_.erase(0, total);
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
};

inline std::string httpRequest(const std::string& method, const std::string& path,
                               const std::string& token, const std::string& body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += "Authorization: Bearer " + token + "\r\n";
  // Even an empty body gets a Content-Length here; a GET gets none, so its body must stay empty.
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
