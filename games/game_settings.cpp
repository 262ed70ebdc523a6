/*
 * Reads and writes a game's launch line under the Games section of the given ini file, asking the
 * editor only when the stored line cannot be used as it is.
 */
#include "games/game_settings.h"

#include "games/launch_line.h"
#include "games/program_files.h"
#include "platform/settings/profile.h"

namespace vx::games {
namespace {
// Paths of programs are longer than the reader's usual 256 bytes.
constexpr size_t kLineBuffer = 8192;
}  // namespace

std::string StoredLaunchLine(const std::string& iniFile, const std::string& gameName) {
    return profile::ReadString(iniFile, kGamesSection, gameName, "", kLineBuffer);
}

std::string GetGameLaunchLine(const std::string& iniFile, const std::string& gameName, bool force,
                              const LaunchLineEditor& editor) {
    const std::string stored = StoredLaunchLine(iniFile, gameName);
    // The stored line is used only when force is off and its program exists; otherwise the editor
    // opens filled with the old line.
    if (!stored.empty() && !force && IsExistingFile(ParseLaunchLine(stored).path))
        return stored;
    std::string line = editor ? editor(stored) : std::string();
    // An empty answer, from a cancel or from having no editor, writes nothing.
    if (!line.empty())
        profile::WriteString(iniFile, kGamesSection, gameName, line);
    return line;
}

}  // namespace vx::games
