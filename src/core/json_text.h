#pragma once
// Pieces of the server's JSON text (see core/json.h), for replies written straight from rows
// instead of through a json value: a list of thousands of rows is then written without a map
// per row.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace store {

void appendJsonString(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);
void appendJsonText(std::string& out, const json& value);

// For writers that make room first and then write in place. The text between quotes at `at`,
// which has room for text.size() + 2 bytes, and the end of what was written; nullptr when the
// text must be escaped (appendJsonString does that), the room's bytes then meaning nothing.
char* writePlainJsonString(char* at, std::string_view text);
// A number as appendJsonNumber writes it, at `at`, which has room for kJsonNumberRoom bytes;
// returns the end of what was written.
inline constexpr std::size_t kJsonNumberRoom = 64;
char* writeJsonNumber(char* at, double value);

}  // namespace store
