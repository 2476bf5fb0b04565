#pragma once
// Amounts, percentages and dates that clients send as text.
#include <optional>
#include <string>
#include <string_view>

namespace store {

// A plain decimal: an optional minus sign, digits, and optionally a point and more digits
// ("12.500", "-3", "0.25"; not "", "1e3", ".5", " 1").
bool isDecimalText(std::string_view text);

// The text read as a 64-bit float: the whole text must be a number ("12.5", "-3", "1e3",
// "+2"); empty text, blanks or other characters are not.
std::optional<double> parseFloatText(std::string_view text);

// Exactly a calendar day in the form YYYY-MM-DD.
bool isDayText(std::string_view text);

// The day after a YYYY-MM-DD day, in the same form.
std::string nextDayText(std::string_view day);

}  // namespace store
