#pragma once

#include <string>
#include <string_view>

// A game's launch line, as kept in section "Games" of Vexalon.ini under the game's name:
// the quoted program path, a blank, the parameters, and "|1" for the compatible start.
namespace vx::games {

struct LaunchLine {
    std::string path;
    std::string parameters;
    bool compatible = false;  // started directly with its parameters, not via a shortcut
};

// Reads a stored line; an empty or blank line gives an empty path.
LaunchLine ParseLaunchLine(std::string_view line);

// The stored form. The blank after the closing quote is written even without parameters.
std::string FormatLaunchLine(const LaunchLine& line);

// The folder of the program path, with its trailing '/'; empty when the path has none.
std::string ProgramFolderOf(const std::string& path);

}  // namespace vx::games
