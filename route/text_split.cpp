/*
 * Splits configuration and launch lines into trimmed parts. TrimText is the common trim that every
 * other function applies to what it hands back. CutExtra, used only by SplitCommandLine, peels off
 * the part after the last '|'. NextToken keeps a 1-based cursor that the caller passes back on
 * each call, so a loop of calls walks the fields of one text.
 */
#include "route/text_split.h"

namespace vx {
namespace {

// Every byte up to ' ' counts as blank, NUL and control characters included; the unsigned cast
// keeps bytes above 0x7F from ever counting as blank.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Cuts `text` at its last '|': returns what follows (trimmed), leaves what precedes.
std::string CutExtra(std::string& text) {
    // Only the last '|' separates: "a|b|c" gives "c" as the extra part and leaves "a|b" as the
    // text.
    auto bar = text.rfind('|');
    if (bar == std::string::npos)
        return {};
    std::string extra = TrimText(std::string_view(text).substr(bar + 1));
    text = TrimText(std::string_view(text).substr(0, bar));
    return extra;
}

}  // namespace

std::string TrimText(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

void SplitNameValue(std::string_view line, std::string& name, std::string& value) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        name = TrimText(line);
        value.clear();
        return;
    }
    name = TrimText(line.substr(0, eq));
    value = TrimText(line.substr(eq + 1));
}

bool NextToken(std::string_view text, size_t& position, char delimiter, std::string& token) {
    token.clear();
    // A position of 0 is treated as 1, so a fresh cursor may start at either value.
    if (position < 1)
        position = 1;
    size_t index = position - 1;
    if (index >= text.size())
        return false;
    size_t start = index;
    while (index < text.size() && text[index] != delimiter) ++index;
    token = TrimText(text.substr(start, index - start));
    while (index < text.size() && text[index] == delimiter) ++index;
    position = index + 1;
    return true;
}

void SplitCommandLine(std::string_view line, std::string& path, std::string& parameters,
                      std::string& extra) {
    path.clear();
    parameters.clear();
    extra.clear();
    std::string trimmed = TrimText(line);
    if (trimmed.empty())
        return;
    if (trimmed.front() == '"') {
        // Without a closing quote, the code falls through and the whole line, opening quote
        // included, becomes the path.
        auto close = trimmed.find('"', 1);
        if (close != std::string::npos) {
            path = trimmed.substr(1, close - 1);
            parameters = TrimText(std::string_view(trimmed).substr(close + 1));
            // The extra part is cut from the parameters only, so a '|' inside the quoted path
            // stays in the path.
            extra = CutExtra(parameters);
            return;
        }
    }
    path = trimmed;
    // An unquoted line has no parameters: "game -x|y" gives the path "game -x" and the extra part
    // "y".
    extra = CutExtra(path);
}

std::string IncludeSlash(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

}  // namespace vx
