#include "tests/support/log_lines.h"

#include <sstream>

namespace vx::test {

std::vector<std::string> LogMessages(const std::string& text) {
    std::vector<std::string> messages;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            messages.push_back(line.substr(colon + 2));
    }
    return messages;
}

}  // namespace vx::test
