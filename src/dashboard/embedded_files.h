#pragma once
// The dashboard's files, compiled into the program from the folder dashboard/.
#include <string_view>
#include <vector>

namespace store::dashboard {

struct EmbeddedFile {
  std::string_view path;  // relative to the dashboard folder, "/"-separated
  std::string_view content;
};

const std::vector<EmbeddedFile>& embeddedFiles();

}  // namespace store::dashboard
