#pragma once

#include <string>
#include <vector>

namespace vx::test {

// The messages of a log file's lines ("date time level: message"), without date, time and
// level, in file order.
std::vector<std::string> LogMessages(const std::string& text);

}  // namespace vx::test
