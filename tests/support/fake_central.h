#pragma once
// Stand-ins for the society's central server on loopback ports: one that records every
// request and answers as the test decides, and raw listeners that drop or hold connections.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/sockets.h"

namespace store::testing {

struct CentralRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const;
  json bodyJson() const { return json::parse(body, nullptr, false); }
};

struct CentralAnswer {
  CentralAnswer(int status = 200, std::chrono::milliseconds delay = {}, std::string location = {})
      : status(status), delay(delay), location(std::move(location)) {}
  int status;
  std::chrono::milliseconds delay;  // before the reply is sent
  std::string location;             // a Location header, for redirects
};

class FakeCentral {
 public:
  // `index` counts the requests received so far, from 0.
  using Responder = std::function<CentralAnswer(const CentralRequest& request, std::size_t index)>;

  // Answers 200 to every request until told otherwise.
  FakeCentral();
  ~FakeCentral();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void respond(Responder responder);
  void answerAll(int status);

  std::vector<CentralRequest> requests();
  std::size_t requestCount();
  // Stops keeping requests (long benchmark runs); the responder still sees each, and they are
  // still counted.
  void keepRequests(bool keep);
  // The most requests that were being answered at the same time.
  int maxConcurrent() const { return maxConcurrent_.load(); }
  // Waits until `count` requests have arrived; false when `limit` passes first.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  Responder responder_;
  std::vector<CentralRequest> requests_;
  std::size_t requestCount_ = 0;
  bool keepRequests_ = true;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxConcurrent_{0};
};

// A plain TCP listener: it reads each request and then closes the connection without a reply,
// or keeps it open and never answers.
class SilentCentral {
 public:
  enum class Mode { DropAfterRequest, NeverAnswer };
  explicit SilentCentral(Mode mode);
  ~SilentCentral();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }
  // The raw requests read (DropAfterRequest), for what a parsing server would hide.
  std::vector<std::string> received();

 private:
  void serve();

  Mode mode_;
  Socket listening_;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<int> connections_{0};
  std::vector<Socket> held_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace store::testing
