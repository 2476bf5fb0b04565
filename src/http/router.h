#pragma once
// Routes with path parameters (":id", one segment each) grouped under prefixes that carry their
// own middleware. A literal segment wins over a parameter at the same place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/context.h"
#include "http/reply.h"

namespace store::http {

using HandlerFn = std::function<Reply(Context&)>;
using Next = std::function<Reply()>;
// Answers by itself (stopping the chain) or returns next().
using Middleware = std::function<Reply(Context&, const Next&)>;

// Runs the middleware in order, then the handler.
Reply runChain(Context& context, const std::vector<Middleware>& chain, const HandlerFn& handler);

class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<Middleware> chain;
    HandlerFn handler;
  };

  class Group {
   public:
    // A sub-group: its middleware runs after this group's.
    Group group(const std::string& prefix, std::vector<Middleware> middleware = {});
    void get(const std::string& path, HandlerFn handler, std::vector<Middleware> guards = {});
    void post(const std::string& path, HandlerFn handler, std::vector<Middleware> guards = {});
    void put(const std::string& path, HandlerFn handler, std::vector<Middleware> guards = {});
    void patch(const std::string& path, HandlerFn handler, std::vector<Middleware> guards = {});
    void add(const std::string& method, const std::string& path, HandlerFn handler,
             std::vector<Middleware> guards = {});

   private:
    friend class Router;
    Group(Router& router, std::string prefix, std::vector<Middleware> middleware)
        : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}
    Router& router_;
    std::string prefix_;
    std::vector<Middleware> middleware_;
  };

  Group root() { return Group(*this, "", {}); }

  struct Match {
    const Route* route;
    std::map<std::string, std::string> params;
  };
  std::optional<Match> match(const std::string& method, const std::string& path) const;

  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace store::http
