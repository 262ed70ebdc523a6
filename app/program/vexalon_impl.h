#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "app/acceleration_controller.h"
#include "app/program/main_window_parts.h"
#include "app/program/program_games.h"
#include "app/station_pump.h"
#include "app/system_connection_backend.h"
#include "client/client_handler.h"

class TVXLMainForm;

// The program's object: creates the main window (invisible, its connection check already
// running), runs sign-in and the main window's life, and on release disconnects when no
// other main window exists, so no VPN, host route or proxy registration outlives it.
class TVexalonImpl : public QObject {
    Q_OBJECT
public:
    // Signs in; false when the user cancelled. Fills the client's account on success.
    using SignIn = std::function<bool(vx::client::TClientHandler& client)>;

    explicit TVexalonImpl(vx::client::TClientHandler& client);
    ~TVexalonImpl() override;

    // Sign-in, the icon, the window, then the event loop until "退出加速器" (or, without a
    // notification area, until the window closes). 0, or the loop's exit code.
    int Run(const SignIn& signIn);

    // Presents the main window: the account's texts when `reload`, shown when `show`.
    void ShowMainPage(bool show, bool toggle, bool reload);

    vx::app::AccelerationController& Controller() { return controller_; }
    TVXLMainForm& MainForm() { return *form_; }
    // The register of accelerated destinations (game and voice pages register and remove
    // theirs here) and the node list.
    vx::app::DestinationService& Destinations() { return parts_->Destinations(); }
    vx::app::NodeList& Nodes() { return parts_->Nodes(); }
    // The name of the game started through the game page; destinations that routed programs
    // report are registered under it.
    void SetRunningGameName(std::function<std::string()> name) {
        parts_->setRunningGameName(std::move(name));
    }

private:
    void bringToFront();
    void disconnectIfLastWindow();

    vx::client::TClientHandler& client_;
    vx::app::SystemConnectionBackend backend_;
    vx::app::AccelerationController controller_;
    vx::app::StationPump pump_;
    std::unique_ptr<TVXLMainForm> form_;
    std::unique_ptr<QSocketNotifier> activation_;
    std::unique_ptr<MainWindowParts> parts_;
    std::unique_ptr<vx::app::ProgramGames> games_;
    bool signedIn_ = false;
};
