#include "app/program/vexalon_impl.h"

#include <unistd.h>

#include <QApplication>

#include "app/user_texts.h"
#include "gui/main/main_form.h"
#include "netctl/vpn_dialer.h"
#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/shell/instance_guard.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/messages.h"

TVexalonImpl::TVexalonImpl(vx::client::TClientHandler& client)
    : client_(client), controller_(backend_, vx::netctl::SettingsFilePath()) {
    form_ = std::make_unique<TVXLMainForm>(controller_);
    parts_ = std::make_unique<MainWindowParts>(controller_, client_, *form_);
    games_ = std::make_unique<vx::app::ProgramGames>(
        controller_, *form_, vx::app::ProgramGamePlaces(), &parts_->Destinations());
    SetRunningGameName(games_->RunningGameName());
    if (!controller_.createStationWindow(TVXLMainForm::Caption().toStdString()))
        vx::WriteLog(vx::LogLevel::Error, "CreateWindow: " + vx::LastErrorText());
    controller_.setTrafficReportSink([this](const vx::TrafficCounters& increase, int32_t mode,
                                            uint32_t node,
                                            const std::vector<uint32_t>& destinations,
                                            const std::string& game, const std::string& programs) {
        client_.SendTrafficReport(increase, mode, node, destinations, game, programs);
    });
    connect(&pump_, &vx::app::StationPump::quitRequested, qApp,
            [](int code) { QApplication::exit(code); });
    if (const int descriptor = vx::instance::ActivationDescriptor(); descriptor >= 0) {
        activation_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(activation_.get(), &QSocketNotifier::activated, this, [this] {
            if (vx::instance::TakeActivationRequests())
                bringToFront();
        });
    }
    controller_.start();
}

TVexalonImpl::~TVexalonImpl() {
    client_.SetWindow(nullptr);
    disconnectIfLastWindow();
    form_.reset();
}

void TVexalonImpl::disconnectIfLastWindow() {
    int mainWindows = 0;
    for (const vx::win::WindowInfo& window : vx::win::EnumWindows()) {
        // Another user's instance neither uses nor keeps this user's connection.
        if (vx::ascii::EqualIgnoringCase(window.className, vx::kMainWindowClass) &&
            !window.title.empty() && window.ownerUid == static_cast<uint32_t>(getuid()))
            ++mainWindows;
    }
    if (mainWindows <= 1)
        controller_.disconnectAndWait();
}

void TVexalonImpl::bringToFront() {
    vx::WriteLog(vx::LogLevel::Receive, "a later start asks for the window");
    if (signedIn_) {
        form_->miShowMainFormClick();
        return;
    }
    // Still signing in: the sign-in window is the one to see.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }
}

void TVexalonImpl::ShowMainPage(bool show, bool toggle, bool reload) {
    if (reload) {
        form_->ShowAccount(QString::fromStdString(client_.LastAccount()),
                           QString::fromStdString(client_.WanAddress()) + " " +
                               QString::fromUtf8(vx::app::IspTypeName(client_.IspType())));
        controller_.setNodeAccount(client_.VpnUser(), client_.VpnPassword());
        client_.SetWindow(controller_.clientReceiver());
        parts_->ReloadRoutes();
    }
    if (toggle)
        show = !form_->isVisible();
    if (show)
        form_->miShowMainFormClick();
}

int TVexalonImpl::Run(const SignIn& signIn) {
    QApplication::setWindowIcon(form_->windowIcon());
    if (signIn && !signIn(client_))
        return 0;
    signedIn_ = true;
    form_->CreateTrayIcon();
    // Without a notification area the window is the program: closing it ends the loop.
    QApplication::setQuitOnLastWindowClosed(!form_->HasTrayIcon());
    ShowMainPage(true, false, true);
    connect(form_->miExit, &QAction::triggered, qApp, [] { QApplication::quit(); });
    return QApplication::exec();
}
