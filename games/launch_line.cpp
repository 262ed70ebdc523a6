/*
 * Converts a game's launch line between its stored text and its parts, and cuts a program path
 * down to its folder.
 */
#include "games/launch_line.h"

#include "route/text_split.h"

namespace vx::games {

namespace {
constexpr const char* kCompatibleMode = "1";
}

LaunchLine ParseLaunchLine(std::string_view text) {
    LaunchLine line;
    std::string mode;
    SplitCommandLine(text, line.path, line.parameters, mode);
    // Only a mode of exactly "1" gives the compatible start.
    line.compatible = mode == kCompatibleMode;
    return line;
}

std::string FormatLaunchLine(const LaunchLine& line) {
    std::string text = "\"" + line.path + "\" " + line.parameters;
    if (line.compatible)
        text += std::string("|") + kCompatibleMode;
    return text;
}

std::string ProgramFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // Example: "/g/bin/run" gives "/g/bin/", and "run" gives an empty folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace vx::games
