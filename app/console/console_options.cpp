/*
 * Turns the console's argument list into ConsoleOptions and answers each problem as one sentence
 * for the user, with an empty text meaning the arguments are usable. ParseConsoleOptions walks the
 * options up to "--", hands each --node value to ParseNode, and checks how the options combine
 * only after the walk, so they may come in any order.
 */
#include "app/console/console_options.h"

#include "route/text_utils.h"

namespace vx::console {

namespace {

// Splits at the last colon, so "host:8080" gives host "host" and port 8080. Without a colon the
// whole text is the host and nodePort keeps its value. ":80" and an empty text fail because the
// host is missing.
std::string ParseNode(const std::string& text, ConsoleOptions& options) {
    const auto colon = text.rfind(':');
    options.nodeHost = text.substr(0, colon);
    if (options.nodeHost.empty())
        return "--node " + text + ": no host";
    if (colon == std::string::npos)
        return {};
    const auto port = StrToIntOpt(text.substr(colon + 1));
    if (!port || *port <= 0 || *port > 65535)
        return "--node " + text + ": the port must be a number from 1 to 65535";
    options.nodePort = static_cast<uint16_t>(*port);
    return {};
}

}  // namespace

std::string ParseConsoleOptions(const std::vector<std::string>& args, ConsoleOptions& options) {
    bool userGiven = false, passwordGiven = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // Help wins over every other problem: it returns before the combinations are checked.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return {};
        }
        // Anything else, the program name included, is refused: the program is taken only after
        // "--".
        if (arg != "--node" && arg != "--user" && arg != "--password")
            return "unknown option " + arg;
        if (i + 1 >= args.size())
            return arg + " needs a value";
        // The next argument is taken as the value even when it starts with "--".
        const std::string& value = args[++i];
        if (arg == "--node") {
            if (std::string problem = ParseNode(value, options); !problem.empty())
                return problem;
        } else if (arg == "--user") {
            options.user = value;
            userGiven = true;
        } else {
            options.password = value;
            passwordGiven = true;
        }
    }
    options.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A node always asks for an account: without one every connect would fail later, one
    // by one, inside the program.
    if (!options.nodeHost.empty() && (!userGiven || !passwordGiven))
        return "--node needs --user and --password";
    if (options.nodeHost.empty() && (userGiven || passwordGiven))
        return "--user and --password belong to a --node";
    if (options.program.empty())
        return "no program given after --";
    return {};
}

std::string UsageText() {
    return "usage: vexalon-console [--node HOST[:PORT] --user NAME --password PASS] -- PROGRAM "
           "[ARGS]...\n"
           "       vexalon-console -deinstroute\n"
           "Runs PROGRAM accelerated: through the node's SOCKS5 proxy with --node, otherwise\n"
           "directly with every new destination reported. Its own lines start with "
           "\"vexalon: \"\n"
           "and go to standard error.\n";
}

}  // namespace vx::console
