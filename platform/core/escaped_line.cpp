/*
 * Turns text into a one-line form with two-character backslash escapes, and back again.
 * UnescapeLine accepts exactly the escapes that EscapeLine can write and rejects anything else.
 */
#include "platform/core/escaped_line.h"

namespace vx {

std::string EscapeLine(std::string_view text, bool escapeBlanks) {
    std::string out;
    // The input size is only a lower bound, since each escaped byte adds one more.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                // UnescapeLine reads \s as a blank whichever flag wrote the line, so readers need
                // not know it.
                out += escapeBlanks ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> UnescapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash with nothing after it makes the whole line invalid rather than being kept.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 's':
                out += ' ';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace vx
