/*
 * Parses a stored launch line into the dialog's fields and formats the fields back into a line;
 * confirming only checks that a non-empty path names an existing file.
 */
#include "games/game_param_model.h"

#include "games/game_texts.h"
#include "games/program_files.h"

namespace vx::games {

GameParamModel::GameParamModel(std::string_view storedLine) {
    LaunchLine line = ParseLaunchLine(storedLine);
    fileName = std::move(line.path);
    parameters = std::move(line.parameters);
    compatible = line.compatible;
}

std::optional<std::string> GameParamModel::ConfirmError() const {
    if (!fileName.empty() && !IsExistingFile(fileName))
        return std::string(kTextFileMissing);
    return std::nullopt;
}

std::string GameParamModel::ResultLine() const {
    return FormatLaunchLine({fileName, parameters, compatible});
}

std::string GameParamModel::BrowseFolder() const {
    return ProgramFolderOf(fileName);
}

std::string GameParamModel::BrowseFileName() const {
    // The folder's length is cut off the front, which relies on ProgramFolderOf answering a
    // leading part of the path.
    return fileName.substr(ProgramFolderOf(fileName).size());
}

bool GameParamModel::TakeChosenFile(const std::string& chosen) {
    // A rejected choice leaves fileName unchanged.
    if (!IsProgramFile(chosen))
        return false;
    fileName = chosen;
    return true;
}

}  // namespace vx::games
