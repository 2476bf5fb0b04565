#pragma once
// A new, empty folder of the system's temporary folder, for a test's files.
#include <filesystem>
#include <string_view>

namespace store::testing {

// Creates <temporary folder>/<prefix>-<random letters>; throws when it cannot.
std::filesystem::path makeTemporaryDirectory(std::string_view prefix);

}  // namespace store::testing
