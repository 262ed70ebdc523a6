#pragma once

#include <string>
#include <vector>

// Which files are programs on Linux: what the file chooser offers and what names the game
// monitor knows a game's processes by.
namespace vx::games {

// A regular file (links followed) exists at `path`.
bool IsExistingFile(const std::string& path);

// A regular file the user may execute: what the program chooser offers.
bool IsProgramFile(const std::string& path);

// The names (without folder) of the executable files that are ELF images or scripts with
// a "#!" line, in `folder` and all its subfolders,
// each once, files of a folder before its subfolders. Links are not followed, so a link
// out of the folder never widens what counts as the game.
std::vector<std::string> GameProgramNames(const std::string& folder);

}  // namespace vx::games
