#include "support/temporary_directory.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace store::testing {

std::filesystem::path makeTemporaryDirectory(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code error;
    // create_directory answers false without an error when the folder exists: try another name.
    if (std::filesystem::create_directory(parent / name, error)) return parent / name;
    if (error) throw std::runtime_error("cannot create a temporary folder: " + error.message());
  }
  throw std::runtime_error("cannot find a free name for a temporary folder");
}

}  // namespace store::testing
