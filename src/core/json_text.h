#pragma once
// Pieces of the server's JSON text (see core/json.h), for replies written straight from rows
// instead of through a json value: a list of thousands of rows is then written without a map
// per row.
#include <string>
#include <string_view>

#include "core/json.h"

namespace store {

void appendJsonString(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);
void appendJsonText(std::string& out, const json& value);

}  // namespace store
