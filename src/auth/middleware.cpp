/*
 * Guards routes in two stages: AuthMiddleware turns a bearer token into the user, supermarket and
 * role of the request context, and RequireRole compares that role with a fixed list. RequireRole
 * therefore has to run after AuthMiddleware. Either one stops the chain by returning an error
 * reply instead of calling next().
 */
#include "auth/middleware.h"

#include "auth/jwt.h"
#include "core/clock.h"

namespace store::auth {

http::Middleware AuthMiddleware(const std::string& secret, const Clock& clock, Audience audience) {
  // Secret and clock are captured by reference, so both must outlive the returned middleware.
  return [&secret, &clock, audience](http::Context& context, const http::Next& next) {
    std::string header = context.header("Authorization");
    if (header.empty()) {
      return http::errorReply(401, "Authorization header required", "AUTH_REQUIRED");
    }
    // The scheme is case-sensitive and ends at the first space; a second space would become part
    // of the token and fail its decoding.
    auto space = header.find(' ');
    if (space == std::string::npos || header.substr(0, space) != "Bearer") {
      return http::errorReply(401, "Invalid authorization format", "AUTH_INVALID_FORMAT");
    }
    auto claims = verifyToken(std::string_view(header).substr(space + 1), secret, clock.now());
    if (!claims) return http::errorReply(401, "Invalid or expired token", "AUTH_TOKEN_INVALID");
    if (audience == Audience::Staff && claims->Role == "customer") {
      return http::errorReply(403, "Insufficient permissions", "AUTH_FORBIDDEN");
    }
    context.userId = claims->UserID;
    context.supermarketId = claims->SupermarketID;
    context.role = claims->Role;
    return next();
  };
}

http::Middleware RequireRole(std::initializer_list<const char*> roles) {
  // Copied into strings because the initializer list's array does not outlive the call that
  // created it. An empty list admits nobody.
  std::vector<std::string> allowed(roles.begin(), roles.end());
  return [allowed = std::move(allowed)](http::Context& context, const http::Next& next) {
    for (const auto& role : allowed) {
      if (context.role == role) return next();
    }
    return http::errorReply(403, "Insufficient permissions", "AUTH_FORBIDDEN");
  };
}

}  // namespace store::auth
