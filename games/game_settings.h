#pragma once

#include <functional>
#include <string>

// The launch lines the user keeps per game in section "Games" of Vexalon.ini.
namespace vx::games {

inline constexpr const char* kGamesSection = "Games";

// Shows the parameters dialog filled from a stored line (possibly empty) and returns the
// line the user confirmed, or empty text when the user cancelled.
using LaunchLineEditor = std::function<std::string(const std::string& stored)>;

// The stored line of a game; empty when none.
std::string StoredLaunchLine(const std::string& iniFile, const std::string& gameName);

// The line to start a game with. A stored line whose program exists is returned as it is
// unless `force` is set; otherwise the editor is asked, and what it confirms is stored (a
// cancel leaves the stored line alone and gives empty text).
std::string GetGameLaunchLine(const std::string& iniFile, const std::string& gameName, bool force,
                              const LaunchLineEditor& editor);

}  // namespace vx::games
