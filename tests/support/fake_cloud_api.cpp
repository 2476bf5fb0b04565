#include "support/fake_cloud_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace store::testing {

std::string CloudApiRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeCloudApi::FakeCloudApi() {
  // Many exchanges at once (campaigns), each possibly held by a delay.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_tcp_nodelay(true);
  server_.set_socket_options([this](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenSocket_ = socket;
  });
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    CloudApiRequest received{request.method, request.path, request.body, request.headers};
    CloudApiAnswer answer;
    {
      std::lock_guard lock(mutex_);
      ++requestCount_;
      answer = decide_ ? decide_(received) : answer_;
      if (keepRequests_) requests_.push_back(std::move(received));
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake cloud api: cannot bind");
  if (listenSocket_ >= 0) ::listen(listenSocket_, 1024);
  serving_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloudApi::~FakeCloudApi() {
  server_.stop();
  if (serving_.joinable()) serving_.join();
}

void FakeCloudApi::answer(CloudApiAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
  decide_ = nullptr;
}

void FakeCloudApi::answerBy(std::function<CloudApiAnswer(const CloudApiRequest&)> decide) {
  std::lock_guard lock(mutex_);
  decide_ = std::move(decide);
}

std::vector<CloudApiRequest> FakeCloudApi::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeCloudApi::requestCount() {
  std::lock_guard lock(mutex_);
  return requestCount_;
}

void FakeCloudApi::keepRequests(bool keep) {
  std::lock_guard lock(mutex_);
  keepRequests_ = keep;
}

RawCloudApi::RawCloudApi(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw cloud api: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawCloudApi::~RawCloudApi() {
  closing_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

void RawCloudApi::serve() {
  while (!closing_) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    // Wait for the end of the request head before answering.
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;
      ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    (void)::write(fd, reply_.data(), reply_.size());
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace store::testing
