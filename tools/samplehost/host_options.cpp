/*
 * Turns the sample host's command line into HostOptions. The user and password start from
 * VEXALON_USER and VEXALON_PASSWORD, so --user and --password override them. Parsing stops at the
 * first problem and returns nullopt, with the reason in error.
 */
#include "tools/samplehost/host_options.h"

#include <cstdlib>
#include <cstring>

std::optional<HostOptions> ParseHostOptions(int argc, char** argv, std::string& error) {
    HostOptions options;
    if (const char* user = std::getenv("VEXALON_USER"))
        options.user = user;
    if (const char* password = std::getenv("VEXALON_PASSWORD"))
        options.password = password;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // --start and --stop are the only options that take no value; every other option consumes
        // the next argument.
        if (option == "--start") {
            options.start = true;
            continue;
        }
        if (option == "--stop") {
            options.stop = true;
            continue;
        }
        if (i + 1 >= argc) {
            // If the last argument is missing its value, "--x" gives "--x needs a value" even when
            // --x is unknown, while "x" gives "unknown x".
            error = option.rfind("--", 0) == 0 ? option + " needs a value" : "unknown " + option;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (option == "--library") {
            options.library = value;
        } else if (option == "--user") {
            options.user = value;
        } else if (option == "--password") {
            options.password = value;
        } else if (option == "--voice") {
            options.voiceName = value;
        } else if (option == "--addresses") {
            options.voiceAddresses = value;
        } else if (option == "--picture") {
            options.picture = value;
        } else if (option == "--timeout") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            // end must reach the terminator, so "30s" fails, and "0" and "3601" fall outside 1 to
            // 3600.
            if (value.empty() || *end != '\0' || seconds <= 0 || seconds > 3600) {
                error = "--timeout takes 1 to 3600 seconds";
                return std::nullopt;
            }
            options.timeoutSeconds = static_cast<int>(seconds);
        } else {
            error = "unknown " + option;
            return std::nullopt;
        }
    }
    // --stop acts only on a channel started by --start, so it needs --start; the order of the two
    // on the command line does not matter.
    if (options.stop && !options.start) {
        error = "--stop needs --start";
        return std::nullopt;
    }
    return options;
}
