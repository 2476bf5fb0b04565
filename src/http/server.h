#pragma once
// The HTTP engine: every request passes fault catching, CORS and the request log, then its
// route's chain, or the fallback when no route matches. A path that differs from a route only
// by a trailing slash is redirected to it.
#include <httplib.h>

#include <memory>
#include <string>

#include "core/result.h"
#include "http/router.h"

namespace store {
class Clock;
class Logger;
}  // namespace store

namespace store::http {

struct ServerLimits {
  int workerThreads = 256;
  std::size_t maxBodyBytes = 32 * 1024 * 1024;
  int readTimeoutSeconds = 30;
  int writeTimeoutSeconds = 30;
  int keepAliveSeconds = 5;  // an idle keep-alive connection holds a worker
  int keepAliveMaxRequests = 100000;
  int listenBacklog = 1024;
};

class Server {
 public:
  Server(Router& router, HandlerFn fallback, Logger& logger, const Clock& clock,
         ServerLimits limits = {});

  // Binds every interface on `port` ("0" picks a free port, see port()).
  Status bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until stop(); returns the failure when serving ends for another reason.
  Status serve();
  void stop();
  bool running() const { return server_.is_running(); }

  // One request through the global middleware (also used by tests that need no socket).
  Reply handle(Context& context);

 private:
  void onRequest(const httplib::Request& request, httplib::Response& response);
  Reply dispatch(Context& context);

  Router& router_;
  HandlerFn fallback_;
  Logger& logger_;
  const Clock& clock_;
  ServerLimits limits_;
  httplib::Server server_;
  socket_t listenSocket_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace store::http
