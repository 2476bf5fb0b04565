// The settings loader: the input as a .env file, and its first line also as the environment's
// value of every key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/settings.h"

using namespace store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/settings-fuzz-" + std::to_string(::getpid()) + ".env";
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  (void)loadConfig(path, [](const std::string&) { return std::nullopt; });
  const std::string firstLine = text.substr(0, text.find('\n'));
  auto loaded = loadConfig(path, [&](const std::string& key) -> std::optional<std::string> {
    if (key == "SERVER_PORT" || key == "JWT_SECRET") return std::nullopt;
    return firstLine;
  });
  if (loaded) (void)loaded->DSN();
  return 0;
}
