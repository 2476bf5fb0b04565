#include "support/fake_central.h"

#include <stdexcept>

namespace store::testing {

std::string CentralRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeCentral::FakeCentral() {
  responder_ = [](const CentralRequest&, std::size_t) { return CentralAnswer{}; };
  server_.set_tcp_nodelay(true);
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    int now = ++inFlight_;
    int seen = maxConcurrent_.load();
    while (now > seen && !maxConcurrent_.compare_exchange_weak(seen, now)) {
    }
    CentralRequest recorded{request.method, request.path, request.body, request.headers};
    CentralAnswer answer;
    {
      std::unique_lock lock(mutex_);
      std::size_t index = requestCount_++;
      if (keepRequests_) requests_.push_back(recorded);
      Responder responder = responder_;
      changed_.notify_all();
      lock.unlock();
      answer = responder(recorded, index);
      lock.lock();
      changed_.wait_for(lock, answer.delay, [this] { return closing_; });
    }
    response.status = answer.status;
    if (!answer.location.empty()) response.set_header("Location", answer.location);
    --inFlight_;
  };
  server_.Post(".*", handle);
  server_.Get(".*", handle);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake central: cannot bind");
  serving_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCentral::~FakeCentral() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  server_.stop();
  if (serving_.joinable()) serving_.join();
}

void FakeCentral::respond(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void FakeCentral::answerAll(int status) {
  respond([status](const CentralRequest&, std::size_t) { return CentralAnswer{status}; });
}

std::vector<CentralRequest> FakeCentral::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeCentral::requestCount() {
  std::lock_guard lock(mutex_);
  return requestCount_;
}

void FakeCentral::keepRequests(bool keep) {
  std::lock_guard lock(mutex_);
  keepRequests_ = keep;
}

bool FakeCentral::waitForRequests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requestCount_ >= count; });
}

SilentCentral::SilentCentral(Mode mode)
    : mode_(mode), listening_(Socket::listenOnLoopback(64)), port_(listening_.localPort()) {
  thread_ = std::thread([this] { serve(); });
}

SilentCentral::~SilentCentral() {
  closing_ = true;
  if (thread_.joinable()) thread_.join();
}

void SilentCentral::serve() {
  while (!closing_) {
    if (!listening_.waitReadable(20)) continue;
    Socket connection = listening_.accept();
    if (!connection.valid()) continue;
    ++connections_;
    if (mode_ == Mode::NeverAnswer) {
      held_.push_back(std::move(connection));
      continue;
    }
    // Read the whole request (so that closing sends an orderly end, not a reset), then close.
    std::string received;
    std::size_t expected = std::string::npos;
    char buffer[4096];
    while (!closing_ && (expected == std::string::npos || received.size() < expected)) {
      if (!connection.waitReadable(2000)) break;
      long count = connection.receive(buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
      auto headerEnd = received.find("\r\n\r\n");
      if (expected == std::string::npos && headerEnd != std::string::npos) {
        std::size_t bodyLength = 0;
        auto at = received.find("Content-Length:");
        if (at != std::string::npos && at < headerEnd)
          bodyLength = std::stoul(received.substr(at + 15));
        expected = headerEnd + 4 + bodyLength;
      }
    }
    connection.close();
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
  }
}

std::vector<std::string> SilentCentral::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace store::testing
