/*
 * Stores routes as lists of path segments and finds the one that fits a request. A group carries a
 * prefix and middleware; add() copies them into the route, followed by the route's own guards, so
 * each route holds its complete chain. match() compares segments and returns the route with its
 * parameters, and runChain() then runs that chain and the handler.
 */
#include "http/router.h"

#include <cassert>

namespace store::http {
namespace {

// "/a/b" gives "a" and "b", while "/a/" gives "a" and an empty segment, so a trailing slash makes
// a different path. "/" gives one empty segment.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;  // paths begin with "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

Reply runFrom(Context& context, const std::vector<Middleware>& chain, std::size_t index,
              const HandlerFn& handler) {
  if (index == chain.size()) return handler(context);
  // The next step refers to this call's arguments, so a middleware may call it only before
  // returning; one that does not call it ends the chain with its own reply.
  return chain[index](context, [&]() { return runFrom(context, chain, index + 1, handler); });
}

}  // namespace

Reply runChain(Context& context, const std::vector<Middleware>& chain, const HandlerFn& handler) {
  return runFrom(context, chain, 0, handler);
}

Router::Group Router::Group::group(const std::string& prefix, std::vector<Middleware> middleware) {
  std::vector<Middleware> combined = middleware_;
  combined.insert(combined.end(), middleware.begin(), middleware.end());
  return Group(router_, prefix_ + prefix, std::move(combined));
}

void Router::Group::add(const std::string& method, const std::string& path, HandlerFn handler,
                        std::vector<Middleware> guards) {
  auto route = std::make_unique<Route>();
  route->method = method;
  route->pattern = prefix_ + path;
  // splitPath() skips the first character without looking at it.
  assert(!route->pattern.empty() && route->pattern.front() == '/');
  route->segments = splitPath(route->pattern);
  route->chain = middleware_;
  route->chain.insert(route->chain.end(), guards.begin(), guards.end());
  route->handler = std::move(handler);
  // Routes are held by pointer, so the one in a Match stays in place when more are added.
  router_.routes_.push_back(std::move(route));
}

void Router::Group::get(const std::string& path, HandlerFn handler, std::vector<Middleware> guards) {
  add("GET", path, std::move(handler), std::move(guards));
}
void Router::Group::post(const std::string& path, HandlerFn handler, std::vector<Middleware> guards) {
  add("POST", path, std::move(handler), std::move(guards));
}
void Router::Group::put(const std::string& path, HandlerFn handler, std::vector<Middleware> guards) {
  add("PUT", path, std::move(handler), std::move(guards));
}
void Router::Group::patch(const std::string& path, HandlerFn handler,
                          std::vector<Middleware> guards) {
  add("PATCH", path, std::move(handler), std::move(guards));
}

std::optional<Router::Match> Router::match(const std::string& method,
                                           const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments = splitPath(path);
  const Route* best = nullptr;
  std::vector<bool> bestLiterals;
  for (const auto& route : routes_) {
    if (route->method != method || route->segments.size() != segments.size()) continue;
    // Compared from the left with true above false: for "/a/b", "/a/:x" gives {true, false} and
    // beats "/:x/b" with {false, true}. Equal lists keep the route added first.
    std::vector<bool> literals;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const std::string& pattern = route->segments[i];
      bool parameter = !pattern.empty() && pattern.front() == ':';
      if (parameter) {
        // A parameter needs text, so "/items/" does not match "/items/:id".
        matches = !segments[i].empty();
      } else {
        matches = pattern == segments[i];
      }
      literals.push_back(!parameter);
    }
    // The earliest literal segment decides between two matching routes.
    if (matches && (best == nullptr || literals > bestLiterals)) {
      best = route.get();
      bestLiterals = std::move(literals);
    }
  }
  if (best == nullptr) return std::nullopt;
  Match match{best, {}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!best->segments[i].empty() && best->segments[i].front() == ':') {
      // The name is stored without its colon; if a pattern repeats a name, the last segment wins.
      match.params[best->segments[i].substr(1)] = segments[i];
    }
  }
  return match;
}

}  // namespace store::http
