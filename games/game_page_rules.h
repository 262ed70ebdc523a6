#pragma once

#include <cstdint>

// The game page's rules, without its widgets: which buttons show and work, and what a
// change of the connection state does to a start the user asked for while disconnected.
namespace vx::games {

struct GamePageFacts {
    bool gameSelected = false;
    bool running = false;        // the watch sees the game
    bool pendingStart = false;   // started while disconnected: waits for the connection
    bool stopRequested = false;  // the user is stopping the game
};

struct GameButtons {
    bool stopVisible = false;  // "退出游戏", in the place of "启动游戏"
    bool startVisible = false;
    bool startEnabled = false;
    bool stopEnabled = false;
    bool parametersEnabled = false;  // "游戏参数"
    bool gameListEnabled = false;
};

GameButtons UpdateGameButtons(const GamePageFacts& facts);

// The connection states the main window reports (its TSpeedStats).
enum class ConnectionState : int {
    kDisconnected = 0,
    kConnected = 1,
    kConnecting = 2,
    kDisconnecting = 3,
};

struct ConnectionReaction {
    bool updateButtons = false;
    bool disableStart = false;  // a connection is being made
    bool startGame = false;     // the start asked for earlier goes ahead now
};

// What the page does on a state change; `argument` is non-zero when a connection attempt
// failed. A failed attempt cancels a pending start, a connection carries it out.
ConnectionReaction OnConnectionState(ConnectionState state, uint32_t argument, bool& pendingStart);

}  // namespace vx::games
