/*
 * Decides whether the caller may go on, stopping a running game first when that is allowed.
 */
#include "games/game_stop.h"

namespace vx::games {

bool ConfirmStopGame(GameLauncher& launcher, const std::string& text, StopSituation situation,
                     const std::function<bool(const std::string&)>& askYesNo,
                     const std::function<void()>& pump) {
    if (situation.appTerminating || !launcher.GameRunning())
        return true;
    // A closing window stops the game without asking; otherwise a missing askYesNo counts as No.
    if (!situation.windowClosing && !(askYesNo && askYesNo(text)))
        return false;
    // StopGame's answer is ignored: the caller goes on even when the release is left to the
    // monitor.
    launcher.StopGame(pump);
    return true;
}

}  // namespace vx::games
