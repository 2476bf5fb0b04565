#pragma once
// bcrypt password hashes (cost 10, version 2a).
#include <string>
#include <string_view>

#include "core/result.h"

namespace store {

// bcrypt reads at most 72 bytes; a longer password is refused rather than truncated.
inline constexpr std::size_t kMaxPasswordBytes = 72;

Result<std::string> HashPassword(std::string_view password);

// False for a wrong password, a malformed hash or a password over 72 bytes.
bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace store
