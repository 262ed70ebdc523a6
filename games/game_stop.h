#pragma once

#include <functional>
#include <string>

#include "games/game_launcher.h"

// Whether a running game may be stopped, asked of the user where there is time to ask:
// before the user's own stop and before a disconnect.
namespace vx::games {

struct StopSituation {
    bool appTerminating = false;  // the program is ending: nothing is asked or stopped
    bool windowClosing = false;   // the main window goes away: stopped without asking
};

// Answers true when the caller may go on: no game runs, or it was stopped (after a Yes, or
// without asking while the window closes); false when the user answered No, which leaves
// everything as it was. `askYesNo` shows the text and answers true for Yes.
bool ConfirmStopGame(GameLauncher& launcher, const std::string& text, StopSituation situation,
                     const std::function<bool(const std::string&)>& askYesNo,
                     const std::function<void()>& pump = {});

}  // namespace vx::games
