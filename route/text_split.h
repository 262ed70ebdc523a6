#pragma once

#include <string>
#include <string_view>

namespace vx {

// Removes control characters and blanks (every byte up to ' ') from both ends.
std::string TrimText(std::string_view text);

// Splits "name=value" at the first '='; both sides trimmed. A line without '=' is all name.
void SplitNameValue(std::string_view line, std::string& name, std::string& value);

// Reads the field that starts at the 1-based `position`: the trimmed text up to the next
// delimiter; then skips every delimiter that follows and stores the new position. Returns
// false (token empty) once the position is past the end of the text. A field of blanks, or
// a text that starts with the delimiter, gives an empty token: callers skip those.
bool NextToken(std::string_view text, size_t& position, char delimiter, std::string& token);

// Splits a launch line into the program path, its parameters, and the extra part after the
// last '|'. A quoted path may contain blanks; an unquoted line is taken whole as the path.
void SplitCommandLine(std::string_view line, std::string& path, std::string& parameters,
                      std::string& extra);

// Appends '/' unless the path is empty or already ends in one.
std::string IncludeSlash(std::string_view path);

}  // namespace vx
