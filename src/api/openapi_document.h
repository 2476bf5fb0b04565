#pragma once
// The API's OpenAPI 3.1 description, assembled from api/ at build time and compiled in.
#include <string_view>

namespace store::api {

std::string_view openapiDocument();

}  // namespace store::api
