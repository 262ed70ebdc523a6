#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/acceleration_controller.h"
#include "app/connection_backend.h"
#include "app/program/main_window_parts.h"
#include "app/program/program_games.h"
#include "app/station_pump.h"
#include "client/client_handler.h"

class TVXLMainForm;
class TVXLVoiceFrame;
class QWindow;

// What a main window is made of where tests replace the system's parts.
struct ProgramWindowSetup {
    vx::app::ConnectionBackend* backend = nullptr;  // the system's when none
    // The program's own files when empty.
    std::string programFolder, settingsFile, registerFile;
    vx::app::RouteTableAccess* routes = nullptr;    // the system's routing table when none
    std::optional<vx::app::GamePlaces> gamePlaces;  // the program's when none
    bool stationWindow = true;                      // the window other processes find
};

// The program's main window with everything it owns: the connection controller, the node
// list and the destination register, the game and voice pages, the window other processes
// find. Created invisible, its connection check already running; on release it disconnects
// when no other main window exists, so no VPN, host route or proxy registration outlives it.
class ProgramWindow : public QObject {
    Q_OBJECT
public:
    ProgramWindow(vx::client::TClientHandler& client, const ProgramWindowSetup& setup = {});
    ~ProgramWindow() override;

    // The process's main window, or nullptr.
    static ProgramWindow* Current();

    // Presents the main window: the account's texts and the node list when `reload`, the
    // page of that name (a name of no page leaves the page), the voice channel when the page
    // is "Voice", shown when `show` (with `toggle`: when it is hidden).
    void ShowMainPage(bool show, bool toggle, const QString& page, bool reload,
                      const std::string& voiceName = {}, const std::string& voiceAddresses = {});
    // After sign-in: the notification-area icon (where the desktop has one), the window (with
    // the account's texts and the node list loaded afresh when `reload`), then the event loop until
    // "退出加速器" (or, without a notification area, until the window closes). 0, or the loop's
    // exit code.
    int RunSignedIn(bool reload);
    // The window the host names owns this one (on X11); 0 for none.
    void SetOwnerWindow(uint32_t handle);
    // The host's VoiceRequest, called before the voice page registers its servers.
    void SetVoiceRequest(std::function<void()> request) { voiceRequest_ = std::move(request); }
    // The ticked node's name, or the one remembered in the settings.
    std::string ActiveRouteName() const;
    // Disconnects when no other main window of this user runs.
    void DisconnectIfLastWindow();

    vx::app::AccelerationController& Controller() { return controller_; }
    TVXLMainForm& MainForm() { return *form_; }
    TVXLVoiceFrame& VoiceFrame() { return *voiceFrame_; }
    // The register of accelerated destinations (game and voice pages register and remove
    // theirs here) and the node list.
    vx::app::DestinationService& Destinations() { return parts_->Destinations(); }
    vx::app::NodeList& Nodes() { return parts_->Nodes(); }
    // The game launcher and the game page.
    vx::app::ProgramGames& Games() { return *games_; }
    // The name of the game started through the game page; destinations that routed programs
    // report are registered under it.
    void SetRunningGameName(std::function<std::string()> name) {
        parts_->setRunningGameName(std::move(name));
    }

private:
    void bringToFront();
    void addVoicePage();

    vx::client::TClientHandler& client_;
    std::unique_ptr<vx::app::ConnectionBackend> ownBackend_;
    vx::app::ConnectionBackend& backend_;
    vx::app::AccelerationController controller_;
    vx::app::StationPump pump_;
    std::unique_ptr<TVXLMainForm> form_;
    std::unique_ptr<QSocketNotifier> activation_;
    std::unique_ptr<MainWindowParts> parts_;
    std::unique_ptr<vx::app::ProgramGames> games_;
    TVXLVoiceFrame* voiceFrame_ = nullptr;
    std::unique_ptr<QWindow> ownerWindow_;
    std::function<void()> voiceRequest_;
    bool signedIn_ = false;
};
