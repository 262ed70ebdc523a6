/*
 * Parses log text for tests. LogMessages keeps whatever follows the first ": " on each line, and
 * LogValues picks the values of lines that start with a key, a space and a digit.
 */
#include "tests/support/log_lines.h"

#include <cctype>
#include <sstream>

namespace vx::test {

std::vector<std::string> LogMessages(const std::string& text) {
    std::vector<std::string> messages;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A trailing carriage return is stripped so CRLF logs give the same messages; lines
        // without ": " are dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            messages.push_back(line.substr(colon + 2));
    }
    return messages;
}

std::vector<std::string> LogValues(const std::string& log, const std::string& key) {
    std::vector<std::string> values;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        // rfind at position 0 tests for the prefix. Requiring a digit right after "KEY " keeps
        // "helper round 5" out of the results for "helper".
        if (line.rfind(key + " ", 0) == 0 && line.size() > key.size() + 1 &&
            std::isdigit(static_cast<unsigned char>(line[key.size() + 1])))
            values.push_back(line.substr(key.size() + 1));
        start = end + 1;
    }
    return values;
}

}  // namespace vx::test
