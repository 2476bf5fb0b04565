// The router: "METHOD path" against routes of the shapes the server has, with parameters,
// literal segments beside parameters, and nested groups.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/router.h"

using namespace store;

namespace {

// The router is built on the first call and reused for later inputs, so an input costs one match
// and not a rebuild of the table.
http::Router& router() {
  static http::Router* built = [] {
    auto* r = new http::Router();
    // The routes share one handler because the fuzz target only matches and never runs what it
    // finds.
    http::HandlerFn answer = [](http::Context&) { return http::emptyReply(204); };
    http::Router::Group root = r->root();
    root.get("/health", answer);
    http::Router::Group api = root.group("/api/v1");
    http::Router::Group pos = api.group("/pos");
    pos.post("/transaction", answer);
    pos.post("/transaction/:id/void", answer);
    pos.post("/session/open", answer);
    http::Router::Group returns = api.group("/returns");
    returns.post("", answer);
    returns.get("/search", answer);
    api.get("/items", answer);
    api.put("/items/:id", answer);
    api.get("/stock-counts/:id", answer);
    api.post("/stock-counts/:id/entries", answer);
    api.patch("/stock-counts/:id/close", answer);
    // This route and the next overlap on purpose of the test: "/api/v1/locations/main/x" fits
    // both, so the literal "main" competes with the parameter ":id".
    api.get("/locations/:id/:child", answer);
    api.get("/locations/main/:child", answer);
    return r;
  }();
  return *built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto space = text.find(' ');
  // Only the first space splits: "PUT /api/v1/items/7" gives "PUT" and the path, and further
  // spaces stay in the path. Input without a space is a GET.
  std::string method = space == std::string::npos ? "GET" : text.substr(0, space);
  std::string path = space == std::string::npos ? text : text.substr(space + 1);
  auto match = router().match(method, path);
  if (match) {
    // Every parameter is one whole segment of the path.
    for (const auto& [name, value] : match->params) {
      // The trap kills the process, which is how the fuzzer learns that this input broke the rule.
      if (value.find('/') != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
