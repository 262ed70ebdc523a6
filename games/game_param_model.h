#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "games/launch_line.h"

// What the game parameters dialog does, without its window: it turns a stored launch line
// into its fields and its fields back into a line. The parameters are not editable there;
// they ride along unchanged, so a parameter text put into the settings by hand survives.
namespace vx::games {

class GameParamModel {
public:
    explicit GameParamModel(std::string_view storedLine);

    std::string fileName;  // the program path field
    std::string parameters;
    bool compatible = false;  // the compatible mode's radio button checked

    // The error the dialog shows instead of closing on "确认": a path that names no
    // existing file. An empty path is accepted.
    std::optional<std::string> ConfirmError() const;
    // The line the dialog returns when it closes with "确认".
    std::string ResultLine() const;

    // Where the program chooser opens: the folder of the current path and its file name.
    std::string BrowseFolder() const;
    std::string BrowseFileName() const;
    // A chosen program replaces the path; a cancel (empty text), or a file that is no
    // program the user may run, leaves it and answers false. The form's chooser offers
    // only files IsProgramFile accepts.
    bool TakeChosenFile(const std::string& chosen);
};

// Runs the dialog's logic around `confirm`, which shows the form for the model and answers
// true for "确认" and false for a cancel: the result line, or empty text on a cancel.
// `showError` is called with the text when a confirm is refused; the form stays open.
template <typename Confirm, typename ShowError>
std::string EditLaunchLine(std::string_view storedLine, Confirm&& confirm, ShowError&& showError) {
    GameParamModel model(storedLine);
    for (;;) {
        if (!confirm(model))
            return {};
        if (auto error = model.ConfirmError()) {
            showError(*error);
            continue;
        }
        return model.ResultLine();
    }
}

}  // namespace vx::games
