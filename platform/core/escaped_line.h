#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text kept on one line of a file of ours (window records, the registry store): backslash,
// line feed, carriage return and tab are written as \\ \n \r \t, and with `escapeBlanks`
// blanks as \s, so that trimming of the line cannot eat them.
namespace vx {

std::string EscapeLine(std::string_view text, bool escapeBlanks = false);
// Undoes EscapeLine; nullopt for an unknown escape or a lone backslash at the end.
std::optional<std::string> UnescapeLine(std::string_view text);

}  // namespace vx
