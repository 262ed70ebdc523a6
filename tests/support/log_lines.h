#pragma once

#include <string>
#include <vector>

namespace vx::test {

// The messages of a log file's lines ("date time level: message"), without date, time and
// level, in file order.
std::vector<std::string> LogMessages(const std::string& text);

// The values of the lines "KEY VALUE" of a log whose value starts with a digit, in file
// order ("helper 123" is a line of "helper", not of "helper round").
std::vector<std::string> LogValues(const std::string& log, const std::string& key);

}  // namespace vx::test
