#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The command line of vexalon-console:
//
//   vexalon-console [--node HOST[:PORT] --user NAME --password PASS] -- PROGRAM [ARGS]...
//   vexalon-console --help
namespace vx::console {

struct ConsoleOptions {
    bool help = false;
    std::string nodeHost;   // empty: no node, connections go their own way
    uint16_t nodePort = 0;  // 0: the proxy's default port
    std::string user;
    std::string password;
    std::vector<std::string> program;
};

// Fills `options` from the arguments after the program name. Answers what is wrong with
// them, in a sentence for the user, or an empty text when they are usable.
std::string ParseConsoleOptions(const std::vector<std::string>& args, ConsoleOptions& options);

// The usage text, ending in a line end.
std::string UsageText();

}  // namespace vx::console
