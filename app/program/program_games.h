#pragma once

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/acceleration_controller.h"
#include "games/game_launcher.h"
#include "gui/games/game_frame.h"

class TVXLMainForm;

namespace vx::app {

class DestinationService;

// Where the program's games live.
struct GamePlaces {
    std::string programFolder;  // the provider and the socket layer; ends in '/'
    std::string dataFolder;     // games.dat and the launch shortcut; ends in '/'
    std::string settingsFile;   // Vexalon.ini: launch lines, the service's addresses
    std::chrono::milliseconds monitorInterval{500};
};

// The places of the running program.
GamePlaces ProgramGamePlaces();

// The program's games: binds the provider (removing it from the catalogue with its
// messages when it cannot be bound), owns the launcher, puts the game page on the main
// window's page "Game", and ties both to the controller (connection state, the running
// game for connecting and disconnecting, catalogue reloads) and to the destinations.
class ProgramGames {
public:
    // `destinations` may be null: the game's destinations are then left alone.
    ProgramGames(AccelerationController& controller, TVXLMainForm& form, GamePlaces places,
                 DestinationService* destinations);
    ~ProgramGames();
    ProgramGames(const ProgramGames&) = delete;
    ProgramGames& operator=(const ProgramGames&) = delete;

    games::GameLauncher& Launcher() { return *launcher_; }
    // Null once the main window has gone.
    TVXLGameFrame* Frame() { return frame_; }
    // The running game's name, read by the destination hooks and the controller.
    std::function<std::string()> RunningGameName();

private:
    AccelerationController& controller_;
    DestinationService* destinations_;
    std::unique_ptr<games::GameLauncher> launcher_;
    QPointer<TVXLGameFrame> frame_;
    bool windowClosing_ = false;
};

}  // namespace vx::app
