#pragma once

#include <string>
#include <vector>

#include "platform/core/result.h"

// Shortcuts are freedesktop desktop entries ("*.desktop"): a program, its arguments, its
// working folder and a description, in a file a desktop or Vexalon itself can launch.
namespace vx::shell {

struct Shortcut {
    std::vector<std::string> command;  // program first, then its arguments
    std::string workDir;
    std::string description;
};

// The path under which CreateShortcut saves `linkPath`: its extension replaced by
// ".desktop" (added when it has none).
std::string ShortcutFile(const std::string& linkPath);

// Saves a shortcut to `target` with `arguments` (one text, split at blanks outside double
// quotes, as a command line is) and the target's folder as the working folder; the
// description is left out when empty. Written atomically.
Status CreateShortcut(const std::string& target, const std::string& arguments,
                      const std::string& linkPath, const std::string& description);

// Reads back the program, arguments, folder and description of a shortcut file.
Result<Shortcut> ReadShortcut(const std::string& file);

// Starts what a shortcut file names, detached, in its working folder; returns the id of
// the started process.
Result<uint32_t> LaunchShortcut(const std::string& file);

// Starts `target` through a fresh shortcut "temp.desktop" in `folder` (an old one is
// replaced), so the started program is no child of the caller.
Result<uint32_t> LaunchViaShortcut(const std::string& target, const std::string& folder);

// Splits a command-line text at blanks outside double quotes (quotes removed).
std::vector<std::string> SplitArguments(const std::string& text);

}  // namespace vx::shell
