#pragma once
// Stand-ins for the WhatsApp Cloud API on loopback ports: one that records every message and
// answers with the status and body the test decides, and a raw listener that answers bytes
// that are not HTTP. (A listener that drops or holds connections: SilentCentral.)
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/sockets.h"

namespace store::testing {

// The access token the tests give a store's WhatsApp account, sent to the fake as a bearer token.
inline const std::string kAccessToken = "EAAG-secret-access-token";

struct CloudApiRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
  json bodyJson() const { return json::parse(body, nullptr, false); }
};

struct CloudApiAnswer {
  int status = 200;
  std::string body = R"({"messaging_product":"whatsapp","messages":[{"id":"wamid.test"}]})";
  std::chrono::milliseconds delay{};
};

class FakeCloudApi {
 public:
  FakeCloudApi();
  ~FakeCloudApi();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(CloudApiAnswer answer);
  // Answers each request by what it carries (replaces the fixed answer).
  void answerBy(std::function<CloudApiAnswer(const CloudApiRequest&)> decide);
  std::vector<CloudApiRequest> requests();
  std::size_t requestCount();
  // Stops keeping requests (long benchmark runs); they are still counted.
  void keepRequests(bool keep);

 private:
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mutex_;
  CloudApiAnswer answer_;
  std::function<CloudApiAnswer(const CloudApiRequest&)> decide_;
  std::vector<CloudApiRequest> requests_;
  std::size_t requestCount_ = 0;
  bool keepRequests_ = true;
  Socket::Native listenSocket_ = -1;
};

// Reads each request, writes `reply` as it is, and closes the connection.
class RawCloudApi {
 public:
  explicit RawCloudApi(std::string reply);
  ~RawCloudApi();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  void serve();

  std::string reply_;
  Socket listening_;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace store::testing
