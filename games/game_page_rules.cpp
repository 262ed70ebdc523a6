/*
 * Computes button states from the page's facts and reactions from connection state changes,
 * without touching any widget.
 */
#include "games/game_page_rules.h"

namespace vx::games {

GameButtons UpdateGameButtons(const GamePageFacts& facts) {
    GameButtons buttons;
    // Stop takes the place of start whenever a start is pending, a stop is under way or the game
    // runs. For example, a pending start with nothing running yet shows a stop button that stays
    // disabled until the game runs.
    buttons.stopVisible = facts.pendingStart || facts.stopRequested || facts.running;
    buttons.startVisible = !buttons.stopVisible;
    buttons.startEnabled = facts.gameSelected && !facts.running && !facts.pendingStart;
    buttons.stopEnabled = facts.gameSelected && facts.running && !facts.stopRequested;
    buttons.parametersEnabled = facts.gameSelected && !facts.running;
    buttons.gameListEnabled = !facts.running;
    return buttons;
}

ConnectionReaction OnConnectionState(ConnectionState state, uint32_t argument, bool& pendingStart) {
    ConnectionReaction reaction;
    switch (state) {
        case ConnectionState::kDisconnected:
        case ConnectionState::kConnected:
            reaction.updateButtons = true;
            break;
        case ConnectionState::kConnecting:
            reaction.disableStart = true;
            break;
        case ConnectionState::kDisconnecting:
            break;
    }
    // A connection sets startGame but leaves pendingStart for the caller to clear. Only a failed
    // attempt (argument non-zero) clears it here; a plain disconnect keeps it.
    if (pendingStart) {
        if (state == ConnectionState::kConnected)
            reaction.startGame = true;
        else if (state == ConnectionState::kDisconnected && argument != 0)
            pendingStart = false;
    }
    return reaction;
}

}  // namespace vx::games
