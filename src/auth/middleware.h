#pragma once
// Authentication of the staff and member route groups, and role guards.
#include <initializer_list>
#include <string>
#include <vector>

#include "http/router.h"

namespace store {
class Clock;
}

namespace store::auth {

enum class Audience { Staff, Member };

// Checks the bearer token and puts "user_id", "supermarket_id" and "role" into the request.
// The staff group refuses member tokens (role "customer").
http::Middleware AuthMiddleware(const std::string& secret, const Clock& clock, Audience audience);

// Admits the listed roles only (exact, case-sensitive).
http::Middleware RequireRole(std::initializer_list<const char*> roles);

}  // namespace store::auth
