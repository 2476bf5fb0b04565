#include "dashboard/serve.h"

#include "dashboard/embedded_files.h"

namespace store::dashboard {
namespace {

std::string contentTypeOf(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot);
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".ico") return "image/x-icon";
  if (extension == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// A plain relative path of the tree: no empty, "." or ".." segment and no trailing "/".
bool isPlainRelativePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

Dashboard::Dashboard() {
  for (const EmbeddedFile& file : embeddedFiles()) files_.emplace(std::string(file.path), file.content);
  if (auto it = files_.find("index.html"); it != files_.end()) entryPage_ = it->second;
}

http::Reply Dashboard::fallback(const http::Context& context) const {
  const std::string& path = context.path();
  if (!path.starts_with("/dashboard")) {
    http::Reply reply = http::jsonReply(404, json{{"error", "Not found"}});
    return reply;
  }
  std::string_view rest = std::string_view(path).substr(10);
  http::Reply entry{200, entryPage_, "text/html; charset=utf-8", {}, false};
  if (rest.empty() || rest == "/" || rest == "/index.html") return entry;

  if (rest.front() == '/') rest.remove_prefix(1);
  if (!isPlainRelativePath(rest)) return entry;
  if (auto it = files_.find(rest); it != files_.end()) {
    return http::Reply{200, std::string(it->second), contentTypeOf(rest), {}, true};
  }
  // A folder of the tree is redirected to its "/" form, which then answers the entry page.
  std::string folder = std::string(rest) + "/";
  auto next = files_.lower_bound(folder);
  if (next != files_.end() && next->first.starts_with(folder)) {
    return http::redirectReply(301, path + "/");
  }
  return entry;
}

void ServeDashboard(http::Router::Group root) {
  root.get("/", [](http::Context&) { return http::redirectReply(302, "/dashboard/"); });
}

}  // namespace store::dashboard
