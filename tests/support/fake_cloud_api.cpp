#include "support/fake_cloud_api.h"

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
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
    listenSocket_ = static_cast<Socket::Native>(socket);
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
  if (listenSocket_ != -1) listenWithBacklog(listenSocket_, 1024);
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

RawCloudApi::RawCloudApi(std::string reply)
    : reply_(std::move(reply)),
      listening_(Socket::listenOnLoopback(16)),
      port_(listening_.localPort()) {
  thread_ = std::thread([this] { serve(); });
}

RawCloudApi::~RawCloudApi() {
  closing_ = true;
  if (thread_.joinable()) thread_.join();
}

void RawCloudApi::serve() {
  while (!closing_) {
    if (!listening_.waitReadable(20)) continue;
    Socket connection = listening_.accept();
    if (!connection.valid()) continue;
    ++connections_;
    // Wait for the end of the request head before answering.
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      if (!connection.waitReadable(2000)) break;
      long count = connection.receive(buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    (void)connection.send(reply_.data(), reply_.size());
    connection.shutdownSending();
  }
}

}  // namespace store::testing
