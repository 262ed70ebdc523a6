#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

#include "app/acceleration_controller.h"
#include "games/game_catalogue.h"
#include "games/game_launcher.h"
#include "games/game_settings.h"

// The game page: the catalogue's games in a list, their start through the launcher (after
// connecting first when no connection is up) and their stop. It follows the connection
// state as one of the controller's listeners.
class TVXLGameFrame : public QFrame, public vx::app::ControllerListener {
    Q_OBJECT
public:
    struct Setup {
        std::string gamesFile;     // the catalogue (games.dat)
        std::string settingsFile;  // Vexalon.ini: the launch lines, section "Games"
        std::string forumPage;     // where "论坛反馈" leads
    };
    struct Hooks {
        // Drops the destinations registered under the game's name, disconnecting when
        // none is left.
        std::function<void(const std::string& gameName)> dropGameDestinations;
        // The parameters dialog; empty: the real one over this page's window.
        vx::games::LaunchLineEditor editLaunchLine;
        // Opens a web page with the desktop; empty: the desktop's handler of the address.
        std::function<void(const std::string& address)> openPage;
        // The main window goes away: a running game is stopped without asking.
        std::function<bool()> windowClosing = [] { return false; };
    };

    // `mainWindow` is the controller of the main window, or null where there is none (a
    // host program's page): then a start never connects first.
    TVXLGameFrame(vx::games::GameLauncher& launcher, vx::app::AccelerationController* mainWindow,
                  Setup setup, Hooks hooks, QWidget* parent = nullptr);
    ~TVXLGameFrame() override;

    static QString Caption();

    // The catalogue.
    void LoadGames();
    void FillGameList();
    void ReloadGames();
    const vx::games::GameCatalogue& Games() const { return games_; }
    // The selected game, or null for none (or the placeholder).
    const vx::games::TGameObj* SelectedGame() const;
    // The line a game starts with; may show the parameters dialog and store what it gives.
    std::string GetGameLaunchLine(const std::string& gameName, bool force);

    // Buttons and what the launcher and the controller tell.
    void btnStartGameClick();
    void StartSelectedGame();
    void btnStopGameClick();
    void btnGamePathClick();
    void lblReplyClick();
    // Asks the text before stopping a running game; false when the user said No.
    bool ConfirmStopGame(const std::string& text);
    void OnGameStarted();
    void OnGameEnded();
    void OnConnectionState(vx::app::SpeedStats state, uint32_t argument);
    void UpdateGameButtons();
    bool PendingStart() const { return pendingStart_; }

    // ControllerListener: the page follows only the connection state.
    void StateNotify(vx::app::SpeedStats state, uint32_t argument) override;
    void LogNotify(int, const std::string&) override {}
    void ServerNotify(bool, const std::string&, const std::string&, int) override {}

    QLabel* Label1 = nullptr;
    QComboBox* cmbGames = nullptr;
    QPushButton* btnStartGame = nullptr;
    QPushButton* btnGamePath = nullptr;
    QPushButton* btnStartGame2 = nullptr;  // hidden: the start itself, clicked by the code
    QPushButton* btnStopGame = nullptr;
    QLabel* lblReply = nullptr;

private:
    void setupUi();
    void pumpWindowMessages();

    vx::games::GameLauncher& launcher_;
    vx::app::AccelerationController* mainWindow_;
    Setup setup_;
    Hooks hooks_;
    vx::games::GameCatalogue games_;
    bool pendingStart_ = false;
};
