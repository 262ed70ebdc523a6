#include "app/program/program_games.h"

#include <QApplication>
#include <QMetaObject>
#include <QVBoxLayout>

#include "app/destinations/destination_service.h"
#include "app/program/stale_game_registration.h"
#include "app/provider_installer_ui.h"
#include "app/signin/service_settings.h"
#include "games/game_catalogue.h"
#include "games/game_stop.h"
#include "gui/main/main_form.h"
#include "netctl/vpn_dialer.h"
#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "platform/shell/shell_launch.h"
#include "route/log.h"

namespace vx::app {
namespace {

// The destinations a game reports are of this kind.
constexpr int kGameDestinationKind = 0;

games::ProviderBinding BindProvider(const std::string& programFolder) {
    games::ProviderBinding binding = games::ProviderBinding::Bind(programFolder);
    if (!binding.bound()) {
        WriteLog(LogLevel::Error, "BindProvider: " + binding.error());
        // A provider the program cannot reach would route games it cannot release.
        UninstallProviderUI(true, programFolder);
    }
    return binding;
}

}  // namespace

GamePlaces ProgramGamePlaces() {
    GamePlaces places;
    places.programFolder = paths::ProgramFolder();
    places.dataFolder = paths::PlacesFor(places.programFolder).data;
    places.settingsFile = netctl::SettingsFilePath();
    return places;
}

ProgramGames::ProgramGames(AccelerationController& controller, TVXLMainForm& form,
                           GamePlaces places, DestinationService* destinations)
    : controller_(controller), destinations_(destinations) {
    ReleaseStaleGameRegistration(MachineProcessView(), [this] {
        if (destinations_ != nullptr)
            destinations_->EraseDestKind(kGameDestinationKind);
    });
    games::LauncherSetup setup;
    setup.programFolder = places.programFolder;
    setup.shortcutFolder = places.dataFolder;
    setup.provider = BindProvider(places.programFolder);
    setup.monitorInterval = places.monitorInterval;

    games::LauncherHooks hooks;
    // The watch runs on a thread of its own; its news is taken in on the window's thread.
    hooks.post = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    if (destinations_ != nullptr) {
        hooks.eraseGameDestinations = [this] {
            destinations_->EraseDestKind(kGameDestinationKind);
        };
        hooks.dropGameDestinations = [this](const std::string& name) {
            destinations_->DelDest(name, true);
        };
    }
    hooks.gameStarted = [this] {
        if (frame_)
            frame_->OnGameStarted();
    };
    hooks.gameEnded = [this] {
        if (frame_)
            frame_->OnGameEnded();
    };
    launcher_ = std::make_unique<games::GameLauncher>(std::move(setup), std::move(hooks));

    TVXLGameFrame::Setup frameSetup;
    frameSetup.gamesFile = places.dataFolder + games::kGamesFile;
    frameSetup.settingsFile = places.settingsFile;
    frameSetup.forumPage = LoadServiceSettings(places.settingsFile).forumPage;
    TVXLGameFrame::Hooks frameHooks;
    if (destinations_ != nullptr) {
        frameHooks.dropGameDestinations = [this](const std::string& name) {
            destinations_->DelDest(name, true);
        };
    }
    frameHooks.windowClosing = [this] { return windowClosing_; };
    // The desktop's handler of the address, started detached as any document is.
    frameHooks.openPage = [](const std::string& address) {
        if (const Status opened = shell::OpenDocument(address); !opened)
            WriteLog(LogLevel::Error, "open " + address + ": " + SystemErrorText(opened.error()));
    };
    QWidget* page = form.OpBook->findChild<QWidget*>("Game");
    frame_ = new TVXLGameFrame(*launcher_, &controller_, std::move(frameSetup),
                               std::move(frameHooks), page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    GamePageHooks gamePage;
    gamePage.runningGameName = [this] { return launcher_->RunningGameName(); };
    gamePage.stopRequested = [this] { return launcher_->StopRequested(); };
    gamePage.confirmStopGame = [this](const std::string& text) {
        if (frame_)
            return frame_->ConfirmStopGame(text);
        // The page went with the window: the game is stopped without asking.
        return games::ConfirmStopGame(*launcher_, text, {false, true}, {});
    };
    controller_.setGamePage(std::move(gamePage));
    QObject::connect(&controller_, &AccelerationController::gamesFileUpdated, frame_,
                     &TVXLGameFrame::ReloadGames);
    QObject::connect(&form, &TVXLMainForm::replyRequested, frame_, &TVXLGameFrame::lblReplyClick);
    // Once the program's loop has ended, the window is going: a disconnect on the way out
    // stops the game without asking.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, frame_,
                     [this] { windowClosing_ = true; });
}

ProgramGames::~ProgramGames() {
    // The page and the controller's hooks use the launcher; neither may outlive it.
    controller_.setGamePage({});
    delete frame_.data();
}

std::function<std::string()> ProgramGames::RunningGameName() {
    return [this] { return launcher_->RunningGameName(); };
}

}  // namespace vx::app
