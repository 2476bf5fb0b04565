#include "http/server.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "http/reply_buffers.h"
#include "http/worker_pool.h"
#include "platform/platform.h"

namespace store::http {
namespace {

void addCorsHeaders(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization, Idempotency-Key");
  response.set_header("Access-Control-Max-Age", "86400");
}

std::string queryOf(const httplib::Request& request) {
  auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark);
}

// A plain-text report of a fault; the Authorization header's value is never written.
void reportFault(const httplib::Request& request, const char* what) {
  std::string report = "[Recovery] panic recovered:\n" + request.method + " " + request.path +
                       " HTTP/1.1\n";
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Authorization") == 0) {
      report += name + ": *\n";
    } else if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
               name != "LOCAL_PORT") {
      report += name + ": " + value + "\n";
    }
  }
  report += std::string("\n") + what + "\n" + currentStackTrace() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

// A single byte range of a file answers 206 with that part, or 416 when it starts past the
// end. Several ranges in one request get the whole file, which a server may always answer.
void applyRange(const httplib::Ranges& ranges, Reply& reply) {
  if (ranges.size() != 1 || reply.status != 200) return;
  auto size = static_cast<ssize_t>(reply.body.size());
  auto [first, last] = ranges.front();
  if (first < 0) {  // the final `last` bytes
    first = std::max<ssize_t>(0, size - last);
    if (last == 0) first = size;
    last = size - 1;
  } else if (last < 0 || last >= size) {
    last = size - 1;
  }
  if (first >= size || first > last) {
    reply = emptyReply(416);
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  reply.status = 206;
  reply.headers.emplace_back(
      "Content-Range",
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  reply.body = reply.body.substr(static_cast<std::size_t>(first),
                                 static_cast<std::size_t>(last - first + 1));
}

}  // namespace

Server::Server(Router& router, HandlerFn fallback, Logger& logger, const Clock& clock,
               ServerLimits limits)
    : router_(router),
      fallback_(std::move(fallback)),
      logger_(logger),
      clock_(clock),
      limits_(limits) {
  int threads = limits_.workerThreads;
  server_.new_task_queue = [threads] {
    return new WorkerPool(static_cast<std::size_t>(threads));
  };
  server_.set_tcp_nodelay(true);
  server_.set_payload_max_length(limits_.maxBodyBytes);
  server_.set_read_timeout(limits_.readTimeoutSeconds, 0);
  server_.set_write_timeout(limits_.writeTimeoutSeconds, 0);
  server_.set_keep_alive_timeout(limits_.keepAliveSeconds);
  server_.set_keep_alive_max_count(static_cast<std::size_t>(limits_.keepAliveMaxRequests));
  // Remember the listening socket so that its backlog can be raised after binding.
  server_.set_socket_options([this](socket_t socket) {
    platform::prepareListeningSocket(static_cast<std::intptr_t>(socket));
    listenSocket_ = socket;
  });
  server_.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        const char* what = "unknown fault";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        reportFault(request, what);
        response.status = 500;
        response.body.clear();
        addCorsHeaders(response);
      });

  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    onRequest(request, response);
  };
  // Bodies are read here rather than by the library, which does not limit chunked bodies. Past
  // the limit the rest is read and dropped, so that the connection stays in step, and the
  // answer is 413.
  auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) {
    // A request declares its body by Content-Length or chunked encoding; without either it has
    // none (reading until the client closes would hold the worker up to the read time-out).
    std::string declared = request.get_header_value("Content-Length");
    bool chunked =
        strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    if (!chunked && declared.find_first_not_of("0123456789") != std::string::npos) {
      response.status = 400;
      addCorsHeaders(response);
      return;
    }
    if (!chunked && declared.empty()) {
      onRequest(request, response);
      return;
    }
    std::string body;
    bool tooLarge = false;
    auto collect = [&](const char* data, std::size_t length) {
      if (!tooLarge && body.size() + length <= limits_.maxBodyBytes) {
        body.append(data, length);
      } else {
        tooLarge = true;
        body.clear();
      }
      return true;
    };
    bool multipart = request.is_multipart_form_data();
    bool read = multipart ? reader([](const httplib::MultipartFormData&) { return true; }, collect)
                          : reader(collect);
    if (tooLarge || !read) {
      response.status = tooLarge ? 413 : (response.status >= 400 ? response.status : 400);
      response.body.clear();
      addCorsHeaders(response);
      return;
    }
    if (!multipart) const_cast<httplib::Request&>(request).body = std::move(body);
    onRequest(request, response);
  };
  server_.Get(".*", handler);
  server_.Options(".*", handler);
  server_.Post(".*", withBody);
  server_.Put(".*", withBody);
  server_.Patch(".*", withBody);
  server_.Delete(".*", withBody);
}

Status Server::bind(const std::string& host, int port) {
  int bound = port;
  if (port == 0) {
    bound = server_.bind_to_any_port(host.c_str());
    if (bound <= 0) return Error{"listen tcp " + host + ":0: cannot bind"};
  } else if (!server_.bind_to_port(host.c_str(), port)) {
    return Error{"listen tcp :" + std::to_string(port) + ": bind: address already in use"};
  }
  port_ = bound;
  if (listenSocket_ != INVALID_SOCKET) ::listen(listenSocket_, limits_.listenBacklog);
  return Status::success();
}

Status Server::serve() {
  if (!server_.listen_after_bind()) return Error{"http server stopped"};
  return Status::success();
}

void Server::stop() { server_.stop(); }

void Server::onRequest(const httplib::Request& request, httplib::Response& response) {
  Context context(request);
  Reply reply;
  try {
    reply = handle(context);
  } catch (const std::exception& e) {
    reportFault(request, e.what());
    reply = emptyReply(500);
  } catch (...) {
    reportFault(request, "unknown fault");
    reply = emptyReply(500);
  }
  // The library would cut any reply to the requested ranges: only dashboard files honour them.
  auto& ranges = const_cast<httplib::Request&>(request).ranges;
  if (reply.allowRanges) applyRange(ranges, reply);
  ranges.clear();
  // A body that is already encoded must not be compressed again by the library.
  if (std::any_of(reply.headers.begin(), reply.headers.end(),
                  [](const auto& header) { return header.first == "Content-Encoding"; })) {
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
  }
  response.status = reply.status;
  addCorsHeaders(response);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.body.size() >= ReplyBuffers::kLargeReply) {
    // A report of megabytes is sent from its own text, whose memory serves a later reply once
    // it is sent. Sent as it is: compressing megabytes costs more time than a branch's network
    // saves.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    response.headers.erase("Content-Type");
    response.set_content_provider(
        body->size(), reply.contentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        },
        [body](bool) { ReplyBuffers::giveBack(std::move(*body)); });
  } else if (!reply.body.empty() || !reply.contentType.empty()) {
    // Moved, as set_content would copy it.
    response.body = std::move(reply.body);
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", reply.contentType);
  }
}

Reply Server::handle(Context& context) {
  if (context.method() == "OPTIONS") return emptyReply(204);

  auto started = clock_.now();
  Reply reply = dispatch(context);
  auto duration = clock_.now() - started;
  logger_.info("request",
               {{"method", context.method()},
                {"path", context.path()},
                {"status", reply.status},
                {"duration", seconds(duration)},
                {"user_id", context.userId ? ordered_json(*context.userId) : ordered_json(nullptr)},
                {"ip", context.clientAddress()}});
  return reply;
}

Reply Server::dispatch(Context& context) {
  const std::string& path = context.path();
  if (auto match = router_.match(context.method(), path)) {
    context.pathParams = std::move(match->params);
    return runChain(context, match->route->chain, match->route->handler);
  }
  if (path.size() > 1 && path.back() == '/') {
    std::string trimmed = path.substr(0, path.size() - 1);
    if (router_.match(context.method(), trimmed)) {
      return redirectReply(context.method() == "GET" ? 301 : 307,
                           trimmed + queryOf(context.raw()));
    }
  }
  return fallback_(context);
}

}  // namespace store::http
