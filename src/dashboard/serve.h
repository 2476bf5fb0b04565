#pragma once
// The dashboard under /dashboard: its files, the entry page for the application's own routes,
// and 404 {"error": "Not found"} for every other path that no route has.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/router.h"

namespace store::dashboard {

class Dashboard {
 public:
  Dashboard();
  // The answer for requests that match no route.
  http::Reply fallback(const http::Context& context) const;

 private:
  // A file and its gzip form, made on the first request that accepts it. Serving the stored
  // form keeps the HTTP library from compressing the file anew on every request.
  struct File {
    std::string_view content;
    std::once_flag compressOnce;
    std::string gzipped;  // empty when compressing fails or does not pay
  };
  const std::string* gzippedForm(File& file) const;

  std::map<std::string, std::unique_ptr<File>, std::less<>> files_;
  std::string entryPage_;
};

// Registers GET / (302 to /dashboard/).
void ServeDashboard(http::Router::Group root);

}  // namespace store::dashboard
