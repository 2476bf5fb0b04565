/*
 * Answers dashboard requests from files compiled into the program. The constructor indexes them by
 * path and copies the entry page; fallback then tries, in order, the entry page's own addresses, a
 * file, a folder to redirect, and the entry page again for whatever is left. The index does not
 * change after construction. The gzip forms are the shared state filled in later, each behind its
 * file's once flag, so that concurrent requests can use them.
 */
#include "dashboard/serve.h"

#include <zlib.h>

#include <cstdlib>

#include "dashboard/embedded_files.h"

namespace store::dashboard {
namespace {

std::string contentTypeOf(std::string_view path) {
  // The last dot decides and the comparison is case-sensitive: app.js.map has the extension .map
  // and is sent as plain bytes.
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
    // Without a further slash the length is npos, which takes the rest of the path. A leading or
    // trailing slash yields an empty segment and is refused.
    std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool isTextual(std::string_view contentType) {
  return contentType.starts_with("text/") || contentType == "image/svg+xml" ||
         contentType == "application/json";
}

// The gzip form of `content` at the best compression; empty on failure.
std::string gzip(std::string_view content) {
  z_stream stream{};
  // 15 is the largest window; adding 16 tells zlib to write a gzip header and trailer instead of
  // its own.
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound gives the largest size the output can reach, so one deflate call with Z_FINISH
  // has room to complete. The string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

// Whether the client names gzip in Accept-Encoding without refusing it with q=0.
bool acceptsGzip(std::string_view acceptEncoding) {
  auto trim = [](std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  };
  // The first item named gzip decides. For "br, gzip;q=0.5" the item br is passed over, then 0.5
  // is above zero and the answer is true.
  while (!acceptEncoding.empty()) {
    std::size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    if (trim(item.substr(0, semicolon)) != "gzip") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view params = item.substr(semicolon + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    return std::strtod(std::string(params.substr(q + 2)).c_str(), nullptr) > 0;
  }
  return false;
}

}  // namespace

Dashboard::Dashboard() {
  for (const EmbeddedFile& file : embeddedFiles()) {
    auto entry = std::make_unique<File>();
    // Copies only the view, so the embedded bytes must live as long as the dashboard.
    entry->content = file.content;
    files_.emplace(std::string(file.path), std::move(entry));
  }
  if (auto it = files_.find("index.html"); it != files_.end()) entryPage_ = it->second->content;
}

const std::string* Dashboard::gzippedForm(File& file) const {
  // Requests that arrive together wait for a single compression. A result that is not smaller is
  // dropped, and the flag keeps it from being tried again.
  std::call_once(file.compressOnce, [&file] {
    std::string packed = gzip(file.content);
    if (packed.size() < file.content.size()) file.gzipped = std::move(packed);
  });
  return file.gzipped.empty() ? nullptr : &file.gzipped;
}

http::Reply Dashboard::fallback(const http::Context& context) const {
  const std::string& path = context.path();
  if (!path.starts_with("/dashboard")) {
    http::Reply reply = http::jsonReply(404, json{{"error", "Not found"}});
    return reply;
  }
  // 10 is the length of "/dashboard", so "/dashboard/app.js" leaves "/app.js".
  std::string_view rest = std::string_view(path).substr(10);
  http::Reply entry{200, entryPage_, "text/html; charset=utf-8", {}, false};
  if (rest.empty() || rest == "/" || rest == "/index.html") return entry;

  if (rest.front() == '/') rest.remove_prefix(1);
  if (!isPlainRelativePath(rest)) return entry;
  if (auto it = files_.find(rest); it != files_.end()) {
    // The map holds pointers, so this const method can still fill in the file's gzip form.
    File& file = *it->second;
    std::string contentType = contentTypeOf(rest);
    // A byte range is of the file itself, so ranged requests get it unencoded.
    if (isTextual(contentType) && !context.hasHeader("Range") &&
        acceptsGzip(context.header("Accept-Encoding"))) {
      if (const std::string* packed = gzippedForm(file)) {
        return http::Reply{200, *packed, contentType,
                           {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}}, false};
      }
    }
    // The unencoded answer carries Vary as well, so that a cache does not hand one client's form
    // to another that accepts different encodings.
    return http::Reply{200, std::string(file.content), contentType,
                       {{"Vary", "Accept-Encoding"}}, true};
  }
  // A folder of the tree is redirected to its "/" form, which then answers the entry page.
  std::string folder = std::string(rest) + "/";
  // Keys are sorted, so if any begins with the folder's name and slash, the first key not below
  // that text does. Looking at this one entry is enough: "assets/" finds "assets/app.js".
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
