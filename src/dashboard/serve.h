#pragma once
// The dashboard under /dashboard: its files, the entry page for the application's own routes,
// and 404 {"error": "Not found"} for every other path that no route has.
#include <map>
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
  std::map<std::string, std::string_view, std::less<>> files_;
  std::string entryPage_;
};

// Registers GET / (302 to /dashboard/).
void ServeDashboard(http::Router::Group root);

}  // namespace store::dashboard
