#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/connection_backend.h"
#include "app/update_files.h"
#include "client/client_messages.h"
#include "route/traffic_counters.h"

// The acceleration controller: the main window's state without the window. It owns the
// connection state machine (connect, cancel, disconnect, the once-a-second check), the
// connection log, the traffic display and report, and the handling of the messages that
// routed programs and the dial send to the main window. Front ends (the Qt window, the
// console) show its signals and call its slots; none of them handles a message itself.
namespace vx::app {

// Connection state as the exported interface reports it.
enum class SpeedStats : int {
    ssDisconnected = 0,
    ssConnected = 1,
    ssConnecting = 2,
    ssDisconnecting = 3
};

// Network modes: three VPN strategies and the node's SOCKS5 proxy.
inline constexpr int kModeInternet = 1;
inline constexpr int kModeAuto = 2;
inline constexpr int kModeNat = 3;
inline constexpr int kModeProxy = 101;
inline constexpr bool IsProxyMode(int mode) {
    return mode > 100;
}

// Seconds between two traffic reports to the login server.
inline constexpr int kTrafficReportPeriod = 120;

// The node the user ticked.
struct NodeChoice {
    std::string name;
    std::string address;  // dotted IPv4
    uint16_t port = 0;    // SOCKS5 port; 0 is the default port
};

// Objects told about state changes, log lines and servers, in the order they were added
// (the game page, the voice page, the exported object).
class ControllerListener {
public:
    virtual ~ControllerListener() = default;
    virtual void StateNotify(SpeedStats state, uint32_t argument) = 0;
    virtual void LogNotify(int level, const std::string& text) = 0;
    // A voice page registered (started) or removed the servers of `name`; `addresses` is
    // their list as handed over.
    virtual void ServerNotify(bool started, const std::string& name, const std::string& addresses,
                              int kind) = 0;
};

// What the game page contributes to connecting and disconnecting; until games exist the
// defaults of a program that has started none.
struct GamePageHooks {
    std::function<std::string()> runningGameName = [] { return std::string(); };
    std::function<bool()> stopRequested = [] { return false; };
    // Asks to stop the accelerated game with the text; false keeps the connection.
    std::function<bool(const std::string&)> confirmStopGame = [](const std::string&) {
        return true;
    };
};

// What the destination register contributes (filled in with the route monitor).
struct DestinationHooks {
    // The answer to a routed program's new destination: 1 when the program routes it.
    std::function<uint32_t(uint32_t address)> addDestination = [](uint32_t) { return 0u; };
    std::function<std::vector<uint32_t>()> registeredDestinations = [] {
        return std::vector<uint32_t>();
    };
    std::function<void(const std::string& address, uint32_t ifIndex)> startRouteMonitor =
        [](const std::string&, uint32_t) {};
    std::function<void()> stopRouteMonitor = [] {};
    std::function<void()> addTestDestinations = [] {};
};

// The traffic report's receiver (the login-server client).
using TrafficReportSink =
    std::function<void(const TrafficCounters& increase, int32_t mode, uint32_t nodeAddress,
                       const std::vector<uint32_t>& destinations, const std::string& gameName,
                       const std::string& programList)>;

// Texts of the connection log and the boxes, as the user sees them.
namespace texts {
inline constexpr const char* kChooseNode = "请选择适合您的节点服务器，再启动加速";
inline constexpr const char* kRestartNow = "设置改变需要系统重新启动，现在就启动吗？";
inline constexpr const char* kAlreadyAccelerated = "已经加速";
inline constexpr const char* kConnectingTo = "正在连接";
inline constexpr const char* kNoNodeInfo = "不能获得节点服务器信息";
inline constexpr const char* kConnectedTo = "已连接";
inline constexpr const char* kDisconnectedFromNode = "与节点服务器断开";
inline constexpr const char* kConfirmDisconnect =
    "断开节点后会停止加速并关闭已加速的游戏，是否断开？";
inline constexpr const char* kDisconnecting = "正在断开节点服务器";
inline constexpr const char* kDisconnected = "连接成功断开";
inline constexpr const char* kConnectCaption = "连接节点";
inline constexpr const char* kCancelCaption = "取消";
}  // namespace texts

// The connection time as the clock shows a time of day: wraps after 24 hours.
QString ConnectTimeText(int seconds);

class AccelerationController : public QObject {
    Q_OBJECT
public:
    // `settingsFile` keeps the network mode; empty keeps nothing.
    AccelerationController(ConnectionBackend& backend, std::string settingsFile,
                           QObject* parent = nullptr);
    ~AccelerationController() override;

    // --- set-up by the front end ---
    void setGamePage(GamePageHooks hooks) { game_ = std::move(hooks); }
    void setDestinationHooks(DestinationHooks hooks) { dests_ = std::move(hooks); }
    void setTrafficReportSink(TrafficReportSink sink) { reportSink_ = std::move(sink); }
    // The account the VPN and the proxy sign in with (from sign-in).
    void setNodeAccount(std::string user, std::string password);
    void setActiveNode(std::optional<NodeChoice> node) { activeNode_ = std::move(node); }
    // The user ticked or unticked a node: the node remembered in the settings no longer
    // names the connection's node.
    void forgetSavedRoute() {
        savedRoute_.clear();
        savedRouteName_.clear();
    }
    // Intervals of the once-a-second timer and of the hang-up's status polls; tests
    // shorten them or drive timerTick themselves.
    void setHangUpPoll(int intervalMs, int attempts);

    // The window other processes find (class TVXLMainForm, `title` as its title), owned
    // by the calling thread, which must pump the station (StationPump). False on failure.
    bool createStationWindow(const std::string& title);
    uint32_t stationWindow() const { return window_; }
    // The window's start: takes over a connection left from an earlier run, posts the
    // destinations' change to itself and starts the timer.
    void start();
    // Keeps the station window's visible flag with the front end's window.
    void setWindowVisible(bool visible);

    // --- state ---
    bool connected() const { return connected_; }
    bool connecting() const { return connecting_; }
    SpeedStats connectStats() const;
    int netMode() const { return netMode_; }
    int connectSeconds() const { return connectSeconds_; }
    const std::optional<NodeChoice>& activeNode() const { return activeNode_; }
    const std::string& savedRoute() const { return savedRoute_; }
    const std::string& savedRouteName() const { return savedRouteName_; }
    // 1 while the connect button cancels a running attempt.
    int connectButtonTag() const { return connectTag_; }
    const std::string& vpnAddress() const { return vpnAddress_; }
    uint32_t vpnIfIndex() const { return vpnIfIndex_; }
    bool hangingUp() const { return hangUpHandle_.has_value(); }
    // The 56-byte record of the exported interface, without the node name: the traffic the
    // window shows (the VPN interface's, or the proxy's in the proxy mode).
    void getTrafficInfo(uint8_t (&record)[56]);

    // Routed programs' totals of this process's life, for a front end's summary.
    struct SessionTotals {
        uint32_t destinations = 0;
        uint64_t bytesSent = 0;
        uint64_t bytesReceived = 0;
    };
    SessionTotals sessionTotals() const { return totals_; }

    void addListener(ControllerListener* listener);
    void removeListener(ControllerListener* listener);

    // Where the login-server client posts once the main window is up: downloaded files
    // are applied on the event loop, payloads of other messages are freed.
    client::MessageReceiver* clientReceiver() { return &clientReceiver_; }
    // How downloaded files are applied (tests replace it); by default in the program's
    // folder, restarting when the program itself was replaced.
    void setUpdateApplier(std::function<UpdateOutcome()> applier) {
        applyUpdates_ = std::move(applier);
    }

    // Handles one message addressed to the main window; the answer for sent ones.
    uint32_t handleMessage(uint32_t message, uint32_t wParam, uint32_t lParam);

public slots:
    void connectClicked();
    void disconnectClicked();
    // The exit path: disconnects and waits for the hang-up to end.
    void disconnectAndWait();
    void setNetMode(int mode);
    // Deletes the program's log files (the window empties its list itself).
    void clearLogFiles();
    void installRouteClicked();
    void deinstallRouteClicked();
    void timerTick();
    bool checkConnection();
    // Queues one line for the connection log; an empty text adds none.
    void postLog(int level, const QString& text);
    void notifyServer(bool started, const std::string& name, const std::string& addresses,
                      int kind);

signals:
    void logLine(int level, const QString& text);
    void lampChanged(int lamp);  // 0 disconnected, 1 connecting or disconnecting, 2 connected
    void connectButtonChanged(const QString& caption, bool enabled);
    void disconnectEnabledChanged(bool enabled);
    void nodeControlsEnabledChanged(bool enabled);  // node list, mode buttons, speed test
    void stateChanged(vx::app::SpeedStats state, uint32_t argument);
    void speedInfoChanged(const QString& nodeName);
    void trafficChanged(const QString& sent, const QString& received, const QString& time);
    void trafficCleared();
    void trayHintChanged(const QString& hint);  // empty: the window's caption
    void balloon(const QString& text, int seconds);
    void destinationsChanged();
    void destinationReported(uint32_t address, bool firstTime);
    void dialStateReceived(uint32_t state, uint32_t code);
    void hangUpFinished();
    // Downloaded files were applied; the node list and the game catalogue reload on these.
    void filesUpdated(const QStringList& applied);
    void routesFileUpdated();
    void gamesFileUpdated();

private:
    class ClientReceiver : public client::MessageReceiver {
    public:
        explicit ClientReceiver(AccelerationController& owner) : owner_(owner) {}
        void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    private:
        AccelerationController& owner_;
    };

    void applyDownloadedFiles();
    void setConnecting();
    void setConnected();
    void setDisconnected(uint32_t error);
    void setDisconnecting();
    void dial();
    void vpnDial();
    bool proxyDial();
    void hangUp(uint32_t handle, std::function<void()> done);
    void pollHangUp();
    void finishHangUp();
    void onDialState(uint32_t state, uint32_t parameter);
    void appendLog(int level, const QString& text);
    void notifyState(SpeedStats state, uint32_t argument);
    TrafficCounters currentTraffic();
    void sendTrafficReport(const TrafficCounters& current);
    QString nodeName() const;

    ConnectionBackend& backend_;
    std::string settingsFile_;
    GamePageHooks game_;
    DestinationHooks dests_;
    TrafficReportSink reportSink_;
    std::string vpnUser_, vpnPassword_;

    ClientReceiver clientReceiver_{*this};
    std::function<UpdateOutcome()> applyUpdates_ = [] { return ApplyUpdatesAndRestart({}); };
    uint32_t window_ = 0;
    QTimer connectionTimer_;
    QTimer hangUpTimer_;
    int hangUpAttemptsLeft_ = 0;
    int hangUpAttempts_ = 60;
    std::optional<uint32_t> hangUpHandle_;
    std::vector<std::function<void()>> hangUpDone_;

    bool connecting_ = false;
    bool connected_ = false;
    // A disconnect is under way for this connection: asking again changes nothing.
    bool disconnecting_ = false;
    int connectSeconds_ = 0;
    int connectTag_ = 0;
    TrafficCounters lastTraffic_;
    std::optional<NodeChoice> activeNode_;
    // The node remembered in the settings, for the node list and the log.
    std::string savedRoute_, savedRouteName_;
    uint32_t vpnIfIndex_ = 0;
    std::string vpnAddress_;
    int netMode_ = kModeAuto;
    std::vector<uint32_t> acceptedDests_;
    std::vector<ControllerListener*> listeners_;
    std::set<uint32_t> reported_;
    SessionTotals totals_;
};

}  // namespace vx::app
