/*
 * Runs the acceleration connection for any front end. Connect and cancel go through dial, which
 * takes the VPN or the proxy path by network mode. The dial's states come back as window messages
 * to handleMessage and onDialState, and these move the state through setConnected and
 * setDisconnected. A one-second timer re-checks the connection, updates the traffic display and
 * sends a traffic report once per report period. A separate poll timer waits for a VPN hang-up to
 * end before it runs the queued completion callbacks. Log lines are queued to the event loop and
 * then go out as a signal and to every registered listener.
 */
#include "app/acceleration_controller.h"

#include <QDir>
#include <QEventLoop>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTime>
#include <algorithm>
#include <cstring>

#include "app/user_texts.h"
#include "netctl/addresses.h"
#include "platform/core/ascii.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/dialog_service.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "route/route_window.h"

namespace vx::app {

namespace {

// The settings section that holds NetMode, ActiveRoute and ActiveRouteName.
constexpr const char* kSystemSection = "System";
// The connection log's level for failures and dial progress, ordinary lines, destinations.
constexpr int kLevelProgress = -1;
constexpr int kLevelNormal = 0;
constexpr int kLevelDestination = 1;
// How long the disconnection balloon stays up.
constexpr int kBalloonSeconds = 10;
// The dial-up number of a dial ended on this side.
constexpr uint32_t kUserDisconnection = 631;

// Window procedure of the station window class. It finds the controller through the window's user
// data, so messages that arrive before createStationWindow sets it, or after the destructor clears
// it, go to the default procedure.
uint32_t MainWindowProc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    auto* controller = static_cast<AccelerationController*>(win::WindowUserData(window));
    if (controller == nullptr)
        return win::DefWindowProc(window, message, wParam, lParam);
    return controller->handleMessage(message, wParam, lParam);
}

// Passes the explicit length, so the whole byte range is converted rather than stopping at the
// first NUL.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString ConnectTimeText(int seconds) {
    // Folds any count into 0..86399, negative ones too: -1 gives (-1 + 86400) % 86400 = 86399
    // (23:59:59), and 90000 gives 3600 (01:00:00).
    const int ofDay = ((seconds % 86400) + 86400) % 86400;
    // A duration has no time zone: the long format's zone designator is left out.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    // The trim drops the space that the removed designator leaves at an end of the format.
    return QTime(0, 0).addSecs(ofDay).toString(format.trimmed());
}

AccelerationController::AccelerationController(ConnectionBackend& backend, std::string settingsFile,
                                               QObject* parent)
    : QObject(parent), backend_(backend), settingsFile_(std::move(settingsFile)) {
    // The once-a-second check; only start() starts it.
    connectionTimer_.setInterval(1000);
    connect(&connectionTimer_, &QTimer::timeout, this, &AccelerationController::timerTick);
    // With the default 60 attempts, a 100 ms poll bounds a hang-up's wait at about 6 seconds.
    hangUpTimer_.setInterval(100);
    connect(&hangUpTimer_, &QTimer::timeout, this, &AccelerationController::pollHangUp);
    // Without a settings file, netMode_ keeps kModeAuto and the saved route stays empty.
    if (!settingsFile_.empty()) {
        netMode_ = profile::ReadInt(settingsFile_, kSystemSection, "NetMode", kModeAuto);
        savedRoute_ = profile::ReadString(settingsFile_, kSystemSection, "ActiveRoute", "");
        savedRouteName_ = profile::ReadString(settingsFile_, kSystemSection, "ActiveRouteName", "");
    }
}

AccelerationController::~AccelerationController() {
    connectionTimer_.stop();
    if (window_ != 0) {
        // The user data is cleared before the window goes, so messages sent during destruction
        // reach the default procedure and not this controller.
        win::SetWindowUserData(window_, nullptr);
        win::DestroyWindow(window_);
        SetMainWindowHandle(0);
    }
}

void AccelerationController::setNodeAccount(std::string user, std::string password) {
    vpnUser_ = std::move(user);
    vpnPassword_ = std::move(password);
}

// Takes effect with the next hang-up, because hangUp copies the attempts into hangUpAttemptsLeft_.
// The wait is bounded by intervalMs times attempts.
void AccelerationController::setHangUpPoll(int intervalMs, int attempts) {
    hangUpTimer_.setInterval(intervalMs);
    hangUpAttempts_ = attempts;
}

bool AccelerationController::createStationWindow(const std::string& title) {
    // The class is registered once per process; a later window reuses it.
    if (!win::FindWindowClass(kMainWindowClass) &&
        !win::RegisterWindowClass(kMainWindowClass, &MainWindowProc))
        return false;
    window_ = win::CreateWindow(kMainWindowClass, title);
    if (window_ == 0)
        return false;
    // Until this line runs, MainWindowProc has no controller and hands messages to the default
    // procedure.
    win::SetWindowUserData(window_, this);
    // The proxy client's progress in this process comes to this window too.
    SetMainWindowHandle(window_);
    return true;
}

void AccelerationController::start() {
    backend_.EnsureProhibitIPSec();
    emit lampChanged(0);
    // A proxy registration found outside the proxy mode was left by a run in that mode that
    // crashed: one main program holds the system folder, so no one else owns it, and left in
    // place it would tunnel games through a node this run never connected to.
    if (!IsProxyMode(netMode_) && backend_.HasProxy())
        backend_.WithdrawProxy();
    // Takes over a connection left by an earlier run: a registered proxy or a projected VPN makes
    // the state connected.
    checkConnection();
    // Queued, so objects that connect to destinationsChanged after start() returns still receive
    // the first one.
    QMetaObject::invokeMethod(
        this, [this] { handleMessage(WM_DESTS_CHANGED, 0, 0); }, Qt::QueuedConnection);
    connectionTimer_.start();
}

// Only the files-updated message is forwarded, queued onto the controller's thread. The login
// reply and file-begin payloads are taken here so they are freed, and any other message is
// dropped.
void AccelerationController::ClientReceiver::Post(uint32_t message, uintptr_t, intptr_t lParam) {
    switch (message) {
        case client::WM_FILES_UPDATED:
            QMetaObject::invokeMethod(
                &owner_, [owner = &owner_] { owner->applyDownloadedFiles(); },
                Qt::QueuedConnection);
            break;
        case client::WM_LOGIN_REPLY:
            client::TakeFileList(lParam);
            break;
        case client::WM_FILE_BEGIN:
            client::TakeFileBegin(lParam);
            break;
        default:
            break;
    }
}

// Names match case-insensitively, so "Routes.DAT" also triggers routesFileUpdated. filesUpdated
// always comes first, even when the list is empty.
void AccelerationController::applyDownloadedFiles() {
    const UpdateOutcome outcome = applyUpdates_();
    QStringList applied;
    bool routes = false, games = false;
    for (const std::string& name : outcome.applied) {
        applied << QString::fromStdString(name);
        routes |= ascii::EqualIgnoringCase(name, "routes.dat");
        games |= ascii::EqualIgnoringCase(name, "games.dat");
    }
    emit filesUpdated(applied);
    if (routes)
        emit routesFileUpdated();
    if (games)
        emit gamesFileUpdated();
}

void AccelerationController::setWindowVisible(bool visible) {
    if (window_ != 0)
        win::ShowWindow(window_, visible);
}

void AccelerationController::clearLogFiles() {
    // Failures are ignored: a log still open elsewhere is emptied with its next start.
    const std::string folder = paths::PlacesFor(paths::ProgramFolder()).logs;
    QDir logs(QString::fromStdString(folder));
    // QDir::System also lists system files; only plain files matching *.log are removed, and
    // subfolders are left alone.
    for (const QString& name : logs.entryList({"*.log"}, QDir::Files | QDir::System))
        logs.remove(name);
}

void AccelerationController::installRouteClicked() {
    backend_.InstallProviderInteractive();
}

void AccelerationController::deinstallRouteClicked() {
    backend_.UninstallProviderInteractive();
}

// A connected state wins over a connecting flag that is still set.
SpeedStats AccelerationController::connectStats() const {
    if (connected_)
        return SpeedStats::ssConnected;
    return connecting_ ? SpeedStats::ssConnecting : SpeedStats::ssDisconnected;
}

void AccelerationController::addListener(ControllerListener* listener) {
    // Duplicates are not checked: a listener added twice is told twice, and removeListener takes
    // out every copy.
    listeners_.push_back(listener);
}

void AccelerationController::removeListener(ControllerListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// For a sent message the return value is the answer. A new destination gets the destination
// register's answer, the other known messages get 0, and unknown ones go to the default procedure,
// or get 0 when there is no window.
uint32_t AccelerationController::handleMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
    switch (message) {
        case WM_ROUTE_ADDDEST: {
            // reported_ spans the process's life. A repeated address is still handed to the
            // register and signalled with firstTime false, but it does not raise the total.
            const bool first = reported_.insert(lParam).second;
            if (first)
                ++totals_.destinations;
            emit destinationReported(lParam, first);
            return dests_.addDestination(lParam);
        }
        case WM_ROUTE_SENT:
        case WM_ROUTE_RECV: {
            // A count is a signed 32-bit number widened: a negative one takes bytes away.
            const auto count =
                static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(lParam)));
            if (message == WM_ROUTE_SENT) {
                backend_.AddProxyTraffic(count, 0);
                totals_.bytesSent += count;
            } else {
                backend_.AddProxyTraffic(0, count);
                totals_.bytesReceived += count;
            }
            return 0;
        }
        case WM_DIAL_STATE:
            // The signal comes before the controller reacts, so observers see the raw state first.
            emit dialStateReceived(wParam, lParam);
            onDialState(wParam, lParam);
            return 0;
        case WM_DESTS_CHANGED:
            emit destinationsChanged();
            return 0;
        default:
            return window_ != 0 ? win::DefWindowProc(window_, message, wParam, lParam) : 0;
    }
}

// Queued, so the line reaches the signal and the listeners after the current call returns, in
// posting order, even when it is posted in the middle of a state change.
void AccelerationController::postLog(int level, const QString& text) {
    if (text.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, level, text] { appendLog(level, text); }, Qt::QueuedConnection);
}

void AccelerationController::appendLog(int level, const QString& text) {
    emit logLine(level, text);
    // toStdString yields UTF-8, the form listeners receive.
    const std::string utf8 = text.toStdString();
    // Iterates over a copy, so a listener that adds or removes listeners inside its callback
    // cannot invalidate the loop.
    for (ControllerListener* listener : std::vector<ControllerListener*>(listeners_))
        listener->LogNotify(level, utf8);
}

void AccelerationController::notifyState(SpeedStats state, uint32_t argument) {
    emit stateChanged(state, argument);
    for (ControllerListener* listener : std::vector<ControllerListener*>(listeners_))
        listener->StateNotify(state, argument);
}

void AccelerationController::notifyServer(bool started, const std::string& name,
                                          const std::string& addresses, int kind) {
    for (ControllerListener* listener : std::vector<ControllerListener*>(listeners_))
        listener->ServerNotify(started, name, addresses, kind);
}

QString AccelerationController::nodeName() const {
    return activeNode_ ? Utf8(activeNode_->name) : QString();
}

// A running connection keeps its mode; the new one applies from the next dial or check. It is
// stored as decimal text, which ReadInt reads back.
void AccelerationController::setNetMode(int mode) {
    netMode_ = mode;
    if (!settingsFile_.empty())
        profile::WriteString(settingsFile_, kSystemSection, "NetMode", std::to_string(mode));
}

void AccelerationController::connectClicked() {
    // The tag is 1 only from setConnecting until the attempt ends, so this click cancels instead
    // of dialling.
    if (connectTag_ == 1) {
        // Cancel: the attempt ends when the dial reports its end.
        hangUp(backend_.GetActiveConnection(), nullptr);
        return;
    }
    // Installing is offered before the node check, so it happens even when no node is chosen.
    if (!backend_.IsProviderInstalled())
        backend_.InstallProviderInteractive();
    if (!activeNode_) {
        Dialogs().Show(DialogIcon::kInformation, texts::kChooseNode, DialogButtons::kOk);
        return;
    }
    // Only in NAT mode with a changed IPSec setting and a yes answer; a no answer dials anyway.
    if (netMode_ == kModeNat && backend_.IPSecChanged() &&
        Dialogs().Show(DialogIcon::kInformation, texts::kRestartNow, DialogButtons::kYesNo) ==
            DialogAnswer::kYes) {
        backend_.Restart();
        return;
    }
    // The connecting state is set before dialling, so a failure inside dial reaches
    // setDisconnected with connecting_ true and restores the button.
    setConnecting();
    dial();
}

void AccelerationController::setConnecting() {
    connecting_ = true;
    disconnecting_ = false;
    connectTag_ = 1;
    emit connectButtonChanged(texts::kCancelCaption, true);
    emit lampChanged(1);
    notifyState(SpeedStats::ssConnecting, 0);
}

void AccelerationController::dial() {
    if (IsProxyMode(netMode_))
        proxyDial();
    else
        vpnDial();
}

void AccelerationController::vpnDial() {
    // An existing VPN connection ends the dial here. The attempt stays in the connecting state
    // until a later connection check finds the connection up.
    if (backend_.FindVpnConnection() != 0) {
        postLog(kLevelProgress, texts::kAlreadyAccelerated);
        return;
    }
    // Any earlier active connection is hung up first, with no completion callback.
    hangUp(backend_.GetActiveConnection(), nullptr);
    uint32_t handle = 0;
    // Guards the queued call against the controller being destroyed before it runs.
    QPointer<AccelerationController> self(this);
    const uint32_t error = backend_.DialVpn(
        activeNode_ ? activeNode_->address : std::string(), netMode_, vpnUser_, vpnPassword_,
        // The dial reports on a thread of its own; its states reach the window as messages.
        [self, window = window_](uint32_t state, uint32_t code) {
            // The window is captured at dial time. Without a station window, as in a console or a
            // test, the state is queued straight onto the controller's thread instead.
            if (window != 0) {
                win::PostMessage(window, WM_DIAL_STATE, state, code);
            } else if (self) {
                QMetaObject::invokeMethod(
                    self,
                    [self, state, code] {
                        if (self)
                            self->handleMessage(WM_DIAL_STATE, state, code);
                    },
                    Qt::QueuedConnection);
            }
        },
        handle);
    // The handle is recorded whatever the error, so a later cancel finds it through
    // GetActiveConnection.
    backend_.SetActiveConnection(handle);
    if (error != 0) {
        postLog(kLevelProgress, Utf8(RasErrorText(error)));
        setDisconnected(error);
        return;
    }
    postLog(kLevelNormal, activeNode_ ? texts::kConnectingTo + nodeName() : texts::kNoNodeInfo);
}

bool AccelerationController::proxyDial() {
    const std::string address = activeNode_ ? activeNode_->address : std::string();
    // A node port of 0, or no node at all, uses kDefaultProxyPort.
    const uint16_t port =
        activeNode_ && activeNode_->port != 0 ? activeNode_->port : kDefaultProxyPort;
    // A failed attempt ends here: neither the timer (which leaves a running attempt alone)
    // nor a report that may never come would end it. The handshake's own report, when it
    // comes, only adds its text to the log.
    if (const int result = backend_.TestProxy(address, port, vpnUser_, vpnPassword_); result != 0) {
        backend_.WithdrawProxy();
        setDisconnected(static_cast<uint32_t>(result));
        return false;
    }
    // Only a result of exactly 1 counts as a registration.
    if (backend_.RegisterProxy(address, port, vpnUser_, vpnPassword_) != 1) {
        postLog(kLevelProgress, Utf8(RasErrorText(kProxyUnavailable)));
        setDisconnected(kProxyUnavailable);
        return false;
    }
    return true;
}

void AccelerationController::onDialState(uint32_t state, uint32_t parameter) {
    // In proxy mode, a connected state with a nonzero parameter carries an IPv4 address. It is
    // logged as a destination and then cleared, so it is not taken for an error code.
    if (IsProxyMode(netMode_) && state == kStateConnected && parameter != 0) {
        postLog(kLevelDestination, Utf8(texts::kAlreadyAccelerated + game_.runningGameName() + ":" +
                                        netctl::IPToStr(parameter)));
        parameter = 0;
    }
    // Any other nonzero parameter is an error code, and it ends the attempt or the connection.
    if (parameter != 0) {
        postLog(kLevelProgress, Utf8(RasErrorText(parameter)));
        setDisconnected(parameter);
        return;
    }
    if (state == kStateConnected)
        setConnected();
    else if (state == kStateDisconnected)
        // An attempt that ends without an error (a cancelled dial) must still end: with 0 a
        // running attempt is left alone, and it would wait for an end that never comes.
        setDisconnected(connecting_ && !connected_ ? kUserDisconnection : 0);
    else
        postLog(kLevelProgress, Utf8(RasStateText(state)));
}

bool AccelerationController::checkConnection() {
    // Proxy mode asks for the proxy registration, VPN mode for the VPN's projection.
    const bool up = IsProxyMode(netMode_) ? backend_.HasProxy() : backend_.IsVpnProjected();
    if (up)
        setConnected();
    else
        setDisconnected(0);
    return up;
}

void AccelerationController::setConnected() {
    // connecting_ is cleared even when already connected, so a redundant attempt still ends.
    connecting_ = false;
    if (connected_)
        return;
    connected_ = true;
    connectTag_ = 0;
    emit connectButtonChanged(texts::kConnectCaption, false);
    emit disconnectEnabledChanged(true);
    emit nodeControlsEnabledChanged(false);
    // This connection's interface, never an earlier one's: the traffic baseline and the
    // route monitor both take it.
    vpnAddress_.clear();
    vpnIfIndex_ = 0;
    const uint32_t vpnHandle = backend_.FindVpnConnection();
    if (vpnHandle != 0) {
        vpnAddress_ = backend_.VpnOwnAddress(vpnHandle);
        vpnIfIndex_ = backend_.IfIndexByAddress(vpnAddress_);
    }
    lastTraffic_ =
        IsProxyMode(netMode_) ? backend_.ProxyTraffic() : backend_.InterfaceTraffic(vpnIfIndex_);
    if (vpnHandle != 0) {
        emit speedInfoChanged(nodeName());
    } else if (IsProxyMode(netMode_)) {
        emit speedInfoChanged(nodeName());
    }
    // In proxy mode there is no VPN connection, so the monitor gets an empty address and index 0.
    dests_.startRouteMonitor(vpnAddress_, vpnIfIndex_);
    emit lampChanged(2);
    postLog(kLevelNormal, texts::kConnectedTo + (activeNode_ ? nodeName() : Utf8(savedRouteName_)));
    notifyState(SpeedStats::ssConnected, 0);
    dests_.addTestDestinations();
}

void AccelerationController::setDisconnected(uint32_t error) {
    // A failed attempt: the button and the node controls come back, but it shows no balloon and
    // leaves the route monitor alone, because nothing was connected.
    if (connecting_ && error != 0) {
        emit trayHintChanged(QString());
        acceptedDests_.clear();
        connectTag_ = 0;
        emit connectButtonChanged(texts::kConnectCaption, true);
        emit nodeControlsEnabledChanged(true);
        connecting_ = false;
        notifyState(SpeedStats::ssDisconnected, error);
        emit lampChanged(0);
    } else if (connected_) {
        emit trayHintChanged(QString());
        // No balloon when the game page already asked to stop the game.
        if (!game_.stopRequested())
            emit balloon(texts::kDisconnectedFromNode, kBalloonSeconds);
        acceptedDests_.clear();
        // A connection that went away by itself leaves no monitor on its interface either.
        dests_.stopRouteMonitor();
        connected_ = false;
        connectSeconds_ = 0;
        connectTag_ = 0;
        emit connectButtonChanged(texts::kConnectCaption, true);
        connecting_ = false;
        emit nodeControlsEnabledChanged(true);
        emit disconnectEnabledChanged(false);
        emit trafficCleared();
        emit lampChanged(0);
        postLog(kLevelNormal, texts::kDisconnectedFromNode);
        notifyState(SpeedStats::ssDisconnected, 0);
    }
    // disconnecting_ is cleared only once neither connecting nor connected, so a repeat click
    // during the teardown stays ignored.
    if (!connecting_ && !connected_)
        disconnecting_ = false;
}

void AccelerationController::setDisconnecting() {
    emit lampChanged(1);
    notifyState(SpeedStats::ssDisconnecting, 0);
}

void AccelerationController::disconnectClicked() {
    // Ignored when there is nothing to end or a disconnect is already running.
    if ((!connecting_ && !connected_) || disconnecting_)
        return;
    // When the game page already asked to stop, no confirmation is shown; a refused confirmation
    // keeps the connection.
    if (!game_.stopRequested() && !game_.confirmStopGame(texts::kConfirmDisconnect))
        return;
    disconnecting_ = true;
    setDisconnecting();
    postLog(kLevelNormal, texts::kDisconnecting);
    const uint32_t handle =
        IsProxyMode(netMode_) ? (backend_.HasProxy() ? 1u : 0u) : backend_.FindVpnConnection();
    QPointer<AccelerationController> self(this);
    hangUp(handle, [self] {
        if (self)
            self->postLog(kLevelNormal, texts::kDisconnected);
    });
}

void AccelerationController::disconnectAndWait() {
    // Stopped, so ticks inside the nested loop below do not re-check the connection and change the
    // state while it waits.
    connectionTimer_.stop();
    disconnectClicked();
    // A proxy hang-up, or one with nothing to end, has already finished synchronously by this
    // point.
    if (!hangUpHandle_)
        return;
    // The nested loop keeps the poll timer running until hangUpFinished quits it.
    QEventLoop loop;
    connect(this, &AccelerationController::hangUpFinished, &loop, &QEventLoop::quit);
    if (hangUpHandle_)
        loop.exec();
}

void AccelerationController::hangUp(uint32_t handle, std::function<void()> done) {
    // The callback is queued even while another hang-up runs, so it fires when that one ends.
    if (done)
        hangUpDone_.push_back(std::move(done));
    if (hangUpHandle_)
        return;  // the running hang-up finishes first, and runs `done` with its end
    backend_.SetHangingUp(true);
    // Handles 0 and 1 are not VPN handles; only larger ones are hung up and polled.
    if (handle >= 2) {
        dests_.stopRouteMonitor();
        backend_.HangUpVpn(handle);
        // The window keeps painting while the connection goes: the status is asked every
        // poll interval from the event loop, up to the limit.
        hangUpHandle_ = handle;
        hangUpAttemptsLeft_ = hangUpAttempts_;
        hangUpTimer_.start();
        return;
    }
    // The proxy connection started the monitor too (on no interface): left running, it
    // would keep that index through a later VPN connection and route nothing there.
    dests_.stopRouteMonitor();
    // Handle 0 only stops the monitor and finishes at once.
    if (handle == 1)
        backend_.WithdrawProxy();
    hangUpHandle_ = handle;
    finishHangUp();
}

void AccelerationController::pollHangUp() {
    // Counts down before the check, so with 60 attempts the 60th poll ends the wait even if the
    // connection is still there.
    --hangUpAttemptsLeft_;
    // No recorded handle counts as gone.
    const bool gone = !hangUpHandle_ || backend_.ConnectionGone(*hangUpHandle_);
    if (!gone && hangUpAttemptsLeft_ > 0)
        return;
    hangUpTimer_.stop();
    // A connection that outlived its hang-up may be disconnected again.
    if (!gone)
        disconnecting_ = false;
    finishHangUp();
}

void AccelerationController::finishHangUp() {
    // Only a real handle clears the active connection; handle 0 leaves it as it is.
    if (hangUpHandle_ && *hangUpHandle_ != 0)
        backend_.SetActiveConnection(0);
    hangUpHandle_.reset();
    backend_.SetHangingUp(false);
    std::vector<std::function<void()>> done;
    // Swapped out first, so a callback that starts another hang-up queues into a fresh list rather
    // than the one being run.
    done.swap(hangUpDone_);
    for (auto& procedure : done) procedure();
    // Emitted after the callbacks; disconnectAndWait's loop quits on it.
    emit hangUpFinished();
}

TrafficCounters AccelerationController::currentTraffic() {
    return IsProxyMode(netMode_) ? backend_.ProxyTraffic() : backend_.InterfaceTraffic(vpnIfIndex_);
}

void AccelerationController::timerTick() {
    TrafficCounters current;
    // Each tick also notices a dropped connection, because checkConnection calls setDisconnected.
    if (checkConnection()) {
        current = currentTraffic();
        const QString sent = QString::number(current.bytesSent);
        const QString received = QString::number(current.bytesReceived);
        emit trayHintChanged(QStringLiteral("发送：%1，接收：%2").arg(sent, received));
        ++connectSeconds_;
        emit trafficChanged(sent, received, ConnectTimeText(connectSeconds_));
    } else {
        // The counter runs while disconnected too; only setDisconnected from a connected state
        // resets it.
        ++connectSeconds_;
    }
    // Reports at 120, 240 and so on. While disconnected, current stays default-constructed.
    if (connectSeconds_ >= kTrafficReportPeriod && connectSeconds_ % kTrafficReportPeriod == 0)
        sendTrafficReport(current);
}

void AccelerationController::sendTrafficReport(const TrafficCounters& current) {
    TrafficCounters increase;
    // The increase since the baseline, as unsigned differences of the counters.
    increase.bytesSent = current.bytesSent - lastTraffic_.bytesSent;
    increase.bytesReceived = current.bytesReceived - lastTraffic_.bytesReceived;
    int32_t mode = 0;
    uint32_t nodeAddress = 0;
    std::vector<uint32_t> destinations;
    // Without a connection or a node, the report carries mode 0, address 0 and no destinations.
    if (connected_ && activeNode_) {
        mode = netMode_;
        nodeAddress = netctl::StrToIP(activeNode_->address);
        destinations = dests_.registeredDestinations();
    }
    if (reportSink_)
        reportSink_(increase, mode, nodeAddress, destinations, game_.runningGameName(),
                    backend_.RoutedProgramList());
    lastTraffic_ = current;
}

void AccelerationController::getTrafficInfo(uint8_t (&record)[56]) {
    // Zeroed first, so a disconnected state returns an all-zero record.
    std::memset(record, 0, sizeof(record));
    if (!checkConnection())
        return;
    // In the proxy mode there is no VPN interface: its index 0 would report nothing.
    const TrafficCounters traffic = currentTraffic();
    // Byte 0 is 1 while connected. The received count sits at offset 8 and the sent count at
    // offset 16, 8 bytes each in host byte order, and the rest stays zero.
    record[0] = 1;
    std::memcpy(record + 8, &traffic.bytesReceived, 8);
    std::memcpy(record + 16, &traffic.bytesSent, 8);
}

}  // namespace vx::app
