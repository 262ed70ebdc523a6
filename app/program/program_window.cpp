/*
 * Assembles the signed-in main window around one controller. It takes the connection backend and
 * the file places from the setup, or falls back to system defaults where the setup leaves them
 * empty. It builds the form, the node and destination parts, the games and the voice page, sends
 * node and traffic reports to the login-server client, and answers activation requests from later
 * starts. RunSignedIn shows the window and runs the event loop, and the destructor tears the
 * pieces down with the pages first. One current window is tracked for code that needs to know
 * whether a main window exists.
 */
#include "app/program/program_window.h"

#include <unistd.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "app/system_connection_backend.h"
#include "app/user_texts.h"
#include "games/voice_channel.h"
#include "gui/main/main_form.h"
#include "gui/voice/voice_frame.h"
#include "netctl/vpn_dialer.h"
#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "platform/shell/instance_guard.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/messages.h"
#include "route/route_registration.h"

namespace {

ProgramWindow* g_current = nullptr;

// Uses the setup's backend when one is given. Otherwise it creates a system backend owned through
// `own` and returns a reference to it, so `own` must live as long as that reference.
vx::app::ConnectionBackend& BackendOf(const ProgramWindowSetup& setup,
                                      std::unique_ptr<vx::app::ConnectionBackend>& own) {
    if (setup.backend != nullptr)
        return *setup.backend;
    own = std::make_unique<vx::app::SystemConnectionBackend>();
    return *own;
}

std::string OrDefault(const std::string& value, std::string fallback) {
    // An empty setup string means the default is used, so an empty path cannot be chosen on
    // purpose.
    return value.empty() ? std::move(fallback) : value;
}

}  // namespace

ProgramWindow* ProgramWindow::Current() {
    return g_current;
}

ProgramWindow::ProgramWindow(vx::client::TClientHandler& client, const ProgramWindowSetup& setup)
    : client_(client),
      backend_(BackendOf(setup, ownBackend_)),
      controller_(backend_, OrDefault(setup.settingsFile, vx::netctl::SettingsFilePath())) {
    // Set before the pages are built, so the voice page's mainWindowExists check sees this window.
    g_current = this;
    form_ = std::make_unique<TVXLMainForm>(controller_);
    parts_ = std::make_unique<MainWindowParts>(
        controller_, *form_,
        MainWindowParts::Places{OrDefault(setup.programFolder, vx::paths::ProgramFolder()),
                                OrDefault(setup.settingsFile, vx::netctl::SettingsFilePath()),
                                OrDefault(setup.registerFile, vx::RouteFileName())},
        setup.routes != nullptr ? *setup.routes : vx::app::SystemRouteTable(),
        [&client](const std::vector<vx::client::NodeReportEntry>& entries) {
            client.SendNodeReport(entries);
        });
    games_ = std::make_unique<vx::app::ProgramGames>(
        controller_, *form_, setup.gamePlaces ? *setup.gamePlaces : vx::app::ProgramGamePlaces(),
        &parts_->Destinations());
    // Destinations reported by routed programs are registered under the name of the game the
    // launcher is running.
    SetRunningGameName(games_->RunningGameName());
    addVoicePage();
    if (setup.stationWindow &&
        !controller_.createStationWindow(TVXLMainForm::Caption().toStdString()))
        vx::WriteLog(vx::LogLevel::Error, "CreateWindow: " + vx::LastErrorText());
    controller_.setTrafficReportSink([this](const vx::TrafficCounters& increase, int32_t mode,
                                            uint32_t node,
                                            const std::vector<uint32_t>& destinations,
                                            const std::string& game, const std::string& programs) {
        client_.SendTrafficReport(increase, mode, node, destinations, game, programs);
    });
    connect(&pump_, &vx::app::StationPump::quitRequested, qApp,
            [](int code) { QApplication::exit(code); });
    // With a negative descriptor no notifier is made, and activation requests from later starts
    // are not watched.
    if (const int descriptor = vx::instance::ActivationDescriptor(); descriptor >= 0) {
        activation_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(activation_.get(), &QSocketNotifier::activated, this, [this] {
            // The window is raised only when TakeActivationRequests returns true.
            if (vx::instance::TakeActivationRequests())
                bringToFront();
        });
    }
    // Started last, once every hook, sink and page the controller calls into is in place.
    controller_.start();
}

ProgramWindow::~ProgramWindow() {
    // Detaches the controller's receiver from the client before anything it uses is destroyed.
    client_.SetWindow(nullptr);
    // The pages leave the controller's listeners before the parts they use go.
    form_.reset();
    games_.reset();
    parts_.reset();
    // Cleared only if it still points to this window, so destroying an older window does not erase
    // a newer current one.
    if (g_current == this)
        g_current = nullptr;
}

void ProgramWindow::addVoicePage() {
    vx::games::VoicePorts ports;
    vx::app::DestinationService& destinations = parts_->Destinations();
    ports.mainWindowExists = [] { return g_current != nullptr; };
    ports.voiceRequest = [this] {
        if (voiceRequest_)
            voiceRequest_();
    };
    ports.isDestRegistered = [&destinations](int kind, const std::string& name) {
        return destinations.IsDestRegistered(kind, name);
    };
    ports.eraseDestKind = [&destinations](int kind) { destinations.EraseDestKind(kind); };
    ports.addDest = [&destinations](int kind, const std::string& name,
                                    const std::string& addresses) {
        return destinations.AddDest(kind, name, addresses);
    };
    ports.delDest = [&destinations](const std::string& name, bool disconnectWhenEmpty) {
        return destinations.DelDest(name, disconnectWhenEmpty);
    };
    QWidget* page = form_->OpBook->findChild<QWidget*>("Voice");
    voiceFrame_ = new TVXLVoiceFrame(controller_, form_->btnConnect, std::move(ports), page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(voiceFrame_);
}

void ProgramWindow::DisconnectIfLastWindow() {
    int mainWindows = 0;
    // Counts this user's titled main windows, this one included. With one or none, the connection
    // is torn down and waited for; otherwise it is left for the other windows.
    for (const vx::win::WindowInfo& window : vx::win::EnumWindows()) {
        // Another user's instance neither uses nor keeps this user's connection.
        if (vx::ascii::EqualIgnoringCase(window.className, vx::kMainWindowClass) &&
            !window.title.empty() && window.ownerUid == static_cast<uint32_t>(getuid()))
            ++mainWindows;
    }
    if (mainWindows <= 1)
        controller_.disconnectAndWait();
}

void ProgramWindow::bringToFront() {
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

std::string ProgramWindow::ActiveRouteName() const {
    const auto& node = controller_.activeNode();
    // Without an active node, falls back to the route name the controller has saved.
    return node ? node->name : controller_.savedRouteName();
}

void ProgramWindow::SetOwnerWindow(uint32_t handle) {
    // Only X11 names windows of other programs by number.
    if (handle == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // QWindow::fromWinId wraps the foreign window, and ownerWindow_ owns that wrapper.
    ownerWindow_.reset(QWindow::fromWinId(handle));
    if (!ownerWindow_)
        return;
    // Calling winId() creates the native window, so windowHandle() is non-null before the
    // transient parent is set.
    form_->winId();
    if (QWindow* window = form_->windowHandle())
        window->setTransientParent(ownerWindow_.get());
}

void ProgramWindow::ShowMainPage(bool show, bool toggle, const QString& page, bool reload,
                                 const std::string& voiceName, const std::string& voiceAddresses) {
    // After a sign-in, the account line, the node credentials and the client's receiver are
    // refreshed before the node list reloads and starts its quick measurement.
    if (reload) {
        form_->ShowAccount(QString::fromStdString(client_.LastAccount()),
                           QString::fromStdString(client_.WanAddress()) + " " +
                               QString::fromUtf8(vx::app::IspTypeName(client_.IspType())));
        controller_.setNodeAccount(client_.VpnUser(), client_.VpnPassword());
        client_.SetWindow(controller_.clientReceiver());
        parts_->ReloadRoutes();
    }
    // Page names match case-insensitively; an unknown or empty name leaves the current page shown.
    for (int index = 0; index < form_->OpBook->count(); ++index) {
        if (form_->OpBook->widget(index)->objectName().compare(page, Qt::CaseInsensitive) == 0)
            form_->OpBook->setCurrentIndex(index);
    }
    if (page.compare(QLatin1String("Voice"), Qt::CaseInsensitive) == 0)
        voiceFrame_->SetVoiceChannel(QString::fromStdString(voiceName),
                                     QString::fromStdString(voiceAddresses));
    if (toggle)
        show = !form_->isVisible();
    if (show)
        form_->miShowMainFormClick();
}

int ProgramWindow::RunSignedIn(bool reload) {
    signedIn_ = true;
    form_->CreateTrayIcon();
    // Without a notification area the window is the program: closing it ends the loop.
    QApplication::setQuitOnLastWindowClosed(!form_->HasTrayIcon());
    ShowMainPage(true, false, QString(), reload);
    // Exit in the tray menu ends the loop whatever the quit-on-last-window setting is.
    connect(form_->miExit, &QAction::triggered, qApp, [] { QApplication::quit(); });
    // Returns the loop's exit code, for example the code a station pump quit request passes to
    // QApplication::exit.
    return QApplication::exec();
}
