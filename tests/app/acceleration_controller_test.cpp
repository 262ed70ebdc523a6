// The connection state machine, the connection log, the traffic display and report and the
// main window's messages, with the dialer, the proxy test and the clock in the test's hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <cstring>
#include <map>

#include "app/acceleration_controller.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "tests/app/scripted_backend.h"
#include "tests/app/settle_controller.h"
#include "tests/support/dialog_answerer.h"

namespace vx::app {
namespace {

// One captured traffic report: the increase since the previous report, plus the mode, node and
// program list the sink received. The sink's address list and its other string argument are not
// kept.
struct Report {
    TrafficCounters increase;
    int32_t mode;
    uint32_t node;
    std::string programs;
};

using test::ScriptedBackend;

class ControllerTest : public ::testing::Test {
protected:
    // Signals and posted events need one QCoreApplication per process. It is created once for the
    // suite and reused if one already exists. argc and argv are static because QCoreApplication
    // keeps referring to them. The C locale keeps number and time texts the same on every machine.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "acceleration_controller_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
        QLocale::setDefault(QLocale::c());
    }

    ControllerTest() {
        // The 60 is the poll limit that HangUpGivesUpAfterItsLimit expects a hang-up to stop at.
        controller.setHangUpPoll(1, 60);
        controller.setNodeAccount("vpnuser", "vpnpass");
        // Each signal is appended to a vector, so a test can read the whole sequence after Settle
        // has run the queued work.
        QObject::connect(&controller, &AccelerationController::logLine,
                         [this](int level, const QString& text) {
                             log.push_back({level, text.toStdString()});
                         });
        QObject::connect(&controller, &AccelerationController::lampChanged,
                         [this](int lamp) { lamps.push_back(lamp); });
        QObject::connect(&controller, &AccelerationController::stateChanged,
                         [this](SpeedStats state, uint32_t argument) {
                             states.push_back({state, argument});
                         });
        controller.setTrafficReportSink([this](const TrafficCounters& increase, int32_t mode,
                                               uint32_t node, const std::vector<uint32_t>&,
                                               const std::string&, const std::string& programs) {
            reports.push_back({increase, mode, node, programs});
        });
    }

    // Runs what the controller queued (log lines, a hang-up's status polls) to its end.
    void Settle() { vx::test::SettleController(controller); }
    // Sets the mode before the node. The node's address is what the proxy test expects as lastNode
    // and what the traffic test expects in network order as the report's node.
    void TickNode(int mode) {
        controller.setNetMode(mode);
        controller.setActiveNode(NodeChoice{"上海一号", "192.0.2.10", 0});
    }
    // Exact match against the text of any line, whatever its level.
    bool Logged(const std::string& text) const {
        return std::any_of(log.begin(), log.end(), [&](auto& line) { return line.second == text; });
    }
    // Connects in VPN mode through the scripted dial and a projected connection.
    void ConnectVpn() {
        TickNode(kModeAuto);
        controller.connectClicked();
        // Making the scripted VPN handle equal to the dial's and marking it projected lets the
        // connected dial state that follows find a usable connection.
        backend.vpnHandle = backend.dialHandle;
        backend.projected = true;
        controller.handleMessage(WM_DIAL_STATE, kStateConnected, 0);
        Settle();
        // An ASSERT in a helper returns only from the helper, so the calling test goes on and
        // shows the failure again in later checks.
        ASSERT_TRUE(controller.connected());
    }

    ScriptedBackend backend;
    // Declared after backend, because members are built in declaration order and the controller is
    // built from the backend.
    AccelerationController controller{backend, std::string()};
    // Gives the answers to dialogs the controller shows and records them for shown().
    vx::test::DialogAnswerer dialogs;
    std::vector<std::pair<int, std::string>> log;
    std::vector<int> lamps;
    std::vector<std::pair<SpeedStats, uint32_t>> states;
    std::vector<Report> reports;
};

// With the provider missing, connecting installs it first, then finds no ticked node and stops at
// the dialog. No dial, state or lamp change follows.
TEST_F(ControllerTest, ConnectWithoutATickedNodeShowsTheBoxAndChangesNothing) {
    backend.providerInstalled = false;
    controller.connectClicked();
    Settle();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, texts::kChooseNode);
    EXPECT_EQ(backend.installs, 1) << "a missing provider is installed first";
    EXPECT_EQ(backend.dials, 0);
    EXPECT_FALSE(controller.connecting());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(lamps.empty());
}

// A projected VPN handle is taken over without dialing. The first timer tick completes the
// connection with the scripted address and interface index, and lamp 2 marks it connected.
TEST_F(ControllerTest, AVpnAlreadyUpIsTakenOverWithoutADial) {
    TickNode(kModeAuto);
    backend.vpnHandle = 9;
    backend.projected = true;
    controller.connectClicked();
    Settle();
    EXPECT_EQ(backend.dials, 0);
    EXPECT_TRUE(Logged("已经加速"));
    EXPECT_TRUE(controller.connecting());
    controller.timerTick();
    Settle();
    EXPECT_TRUE(controller.connected());
    EXPECT_EQ(controller.vpnAddress(), "10.8.0.6");
    EXPECT_EQ(controller.vpnIfIndex(), 42u);
    EXPECT_EQ(lamps.back(), 2);
    EXPECT_TRUE(Logged("已连接上海一号"));
}

// Each case builds its own backend and controller, so dialog, dial and restart counts start from
// zero. Answering No still dials with the NAT mode as strategy; answering Yes restarts instead.
TEST_F(ControllerTest, NatModeAsksForARestartWhenTheSettingChanged) {
    struct Case {
        DialogAnswer answer;
        int dials;
        int restarts;
    };
    for (const Case c : {Case{DialogAnswer::kNo, 1, 0}, Case{DialogAnswer::kYes, 0, 1}}) {
        ScriptedBackend system;
        system.ipsecChanged = true;
        AccelerationController nat(system, std::string());
        vx::test::DialogAnswerer user;
        user.Answer(c.answer);
        nat.setNetMode(kModeNat);
        nat.setActiveNode(NodeChoice{"n", "192.0.2.1", 0});
        nat.connectClicked();
        ASSERT_EQ(user.shown().size(), 1u);
        EXPECT_EQ(user.shown()[0].text, texts::kRestartNow);
        EXPECT_EQ(user.shown()[0].buttons, DialogButtons::kYesNo);
        EXPECT_EQ(system.dials, c.dials);
        EXPECT_EQ(system.restarts, c.restarts);
        if (c.dials == 1) {
            EXPECT_EQ(system.lastStrategy, kModeNat) << "the mode is the VPN strategy";
        }
    }
}

// While connected, states 5, 6 and 14 keep the connection. State 6 must add no log line, and the
// other two add one line each at level -1.
TEST_F(ControllerTest, DialStatesAddTheirTextsToTheLog) {
    ConnectVpn();
    // Connected already: a state that is not the end changes nothing but the log.
    struct Case {
        uint32_t state;
        std::string added;  // empty: no line
    };
    for (const Case& c : {Case{5, "开始身份校验"}, Case{6, ""}, Case{14, "身份校验通过"}}) {
        log.clear();
        controller.handleMessage(WM_DIAL_STATE, c.state, 0);
        Settle();
        if (c.added.empty()) {
            EXPECT_TRUE(log.empty()) << "state " << c.state;
        } else {
            ASSERT_EQ(log.size(), 1u) << "state " << c.state;
            EXPECT_EQ(log[0], std::make_pair(-1, c.added));
        }
    }
    EXPECT_TRUE(controller.connected());
}

TEST_F(ControllerTest, AnErrorWhileConnectedLogsItAndDisconnects) {
    ConnectVpn();
    log.clear();
    // State 8 carries error 691. The first log line starts with "691: ", and the state becomes
    // disconnected with argument 0.
    controller.handleMessage(WM_DIAL_STATE, 8, 691);
    Settle();
    EXPECT_FALSE(controller.connected());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].first, -1);
    // rfind from position 0 only matches at the start, so this checks for a prefix.
    EXPECT_EQ(log[0].second.rfind("691: ", 0), 0u) << log[0].second;
    EXPECT_TRUE(Logged("与节点服务器断开"));
    EXPECT_EQ(lamps.back(), 0);
    EXPECT_EQ(states.back(), std::make_pair(SpeedStats::ssDisconnected, 0u));
}

// A dial failing with 623 ends the attempt: the lamps go 1 then 0, and 623 is both the state's
// argument and the prefix of the first log line.
TEST_F(ControllerTest, AFailedDialEndsTheAttemptWithItsError) {
    TickNode(kModeInternet);
    backend.dialError = 623;
    controller.connectClicked();
    Settle();
    EXPECT_FALSE(controller.connecting());
    EXPECT_EQ(controller.connectButtonTag(), 0);
    EXPECT_EQ(states.back(), std::make_pair(SpeedStats::ssDisconnected, 623u));
    EXPECT_EQ(lamps, (std::vector<int>{1, 0}));
    EXPECT_EQ(log.at(0).second.rfind("623: ", 0), 0u);
}

// A click while an attempt runs (button tag 1) hangs up the remembered dial handle. With
// pollsUntilGone at 3, the hang-up polls three times before activeConnection clears. The attempt
// ends only at the dial's disconnected report, never on a timer tick.
TEST_F(ControllerTest, CancelHangsUpTheDialAndTheAttemptEndsWithItsReport) {
    TickNode(kModeAuto);
    controller.connectClicked();
    Settle();
    ASSERT_EQ(controller.connectButtonTag(), 1);
    EXPECT_EQ(backend.activeConnection, backend.dialHandle) << "the dial is remembered";
    EXPECT_TRUE(Logged("正在连接上海一号"));
    backend.pollsUntilGone = 3;
    controller.connectClicked();
    Settle();
    EXPECT_EQ(backend.hungUp, std::vector<uint32_t>{backend.dialHandle});
    EXPECT_EQ(backend.polls, 3) << "the hang-up waits until the connection is gone";
    EXPECT_EQ(backend.activeConnection, 0u);
    EXPECT_TRUE(controller.connecting()) << "the attempt runs until the dial reports its end";
    controller.timerTick();
    EXPECT_TRUE(controller.connecting()) << "the timer leaves a running attempt alone";
    controller.handleMessage(WM_DIAL_STATE, kStateDisconnected, 0);
    Settle();
    EXPECT_FALSE(controller.connecting());
    EXPECT_EQ(controller.connectButtonTag(), 0);
    EXPECT_EQ(states.back().first, SpeedStats::ssDisconnected);
}

// The connection never goes away, so the hang-up polls exactly the 60 times set in the constructor
// and then stops.
TEST_F(ControllerTest, HangUpGivesUpAfterItsLimit) {
    ConnectVpn();
    backend.pollsUntilGone = 1000;
    controller.disconnectClicked();
    Settle();
    EXPECT_EQ(backend.polls, 60);
    EXPECT_FALSE(controller.hangingUp());
}

// Disconnecting logs two lines at once and shows disconnecting with lamp 1. The tick after the VPN
// handle drops to 0 completes it and restarts the seconds count, so that tick counts as 1.
TEST_F(ControllerTest, DisconnectHangsUpAndTheNextTickShowsIt) {
    ConnectVpn();
    log.clear();
    controller.disconnectClicked();
    Settle();
    EXPECT_EQ(backend.hungUp, std::vector<uint32_t>{backend.dialHandle});
    EXPECT_EQ(states.back().first, SpeedStats::ssDisconnecting);
    EXPECT_EQ(lamps.back(), 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].second, "正在断开节点服务器");
    EXPECT_EQ(log[1].second, "连接成功断开");
    backend.vpnHandle = 0;
    controller.timerTick();
    Settle();
    EXPECT_FALSE(controller.connected());
    EXPECT_EQ(lamps.back(), 0);
    EXPECT_EQ(controller.connectSeconds(), 1) << "the count restarts after a disconnection";
}

TEST_F(ControllerTest, AGameThatMayNotStopKeepsTheConnection) {
    ConnectVpn();
    GamePageHooks game;
    std::string asked;
    // confirmStopGame returning false cancels the disconnect before any hang-up is made.
    game.confirmStopGame = [&](const std::string& text) {
        asked = text;
        return false;
    };
    controller.setGamePage(game);
    controller.disconnectClicked();
    Settle();
    EXPECT_EQ(asked, texts::kConfirmDisconnect);
    EXPECT_TRUE(backend.hungUp.empty());
    EXPECT_TRUE(controller.connected());
}

// Proxy mode tests the node with the account from the constructor and then registers the proxy.
// Traffic messages add lParam as a signed value, so an lParam of (uint32_t)-100 subtracts 100:
// 5000 - 100 = 4900.
TEST_F(ControllerTest, ProxyModeTestsTheNodeRegistersItAndWithdrawsIt) {
    TickNode(kModeProxy);
    controller.connectClicked();
    Settle();
    EXPECT_EQ(backend.lastNode, "192.0.2.10");
    EXPECT_EQ(backend.lastUser, "vpnuser");
    EXPECT_TRUE(backend.proxyRegistered);
    controller.timerTick();
    Settle();
    EXPECT_TRUE(controller.connected());
    controller.handleMessage(WM_ROUTE_SENT, 0, 1000);
    controller.handleMessage(WM_ROUTE_RECV, 0, 5000);
    controller.handleMessage(WM_ROUTE_RECV, 0, static_cast<uint32_t>(-100));
    EXPECT_EQ(backend.proxyTraffic.bytesSent, 1000u);
    EXPECT_EQ(backend.proxyTraffic.bytesReceived, 4900u) << "counts are signed";
    // The provider's "carried" report names a destination, and is no error.
    log.clear();
    // A connected state whose lParam holds a destination is logged at level 1 with that
    // destination in dotted form, and it is not handled as an error.
    controller.handleMessage(WM_DIAL_STATE, kStateConnected, 0x0A02000Au);
    Settle();
    EXPECT_TRUE(controller.connected());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::make_pair(1, std::string("已经加速:10.0.2.10")));
    // Disconnecting withdraws the registration once, and the next tick shows the controller
    // disconnected.
    controller.disconnectClicked();
    Settle();
    EXPECT_EQ(backend.withdrawals, 1);
    controller.timerTick();
    EXPECT_FALSE(controller.connected());
}

// Every connection gets a route monitor on its own interface: one left from an earlier
// connection (the proxy's, on no interface, or a VPN that went away) would keep its index
// and route the next connection's destinations nowhere.
TEST_F(ControllerTest, EachConnectionRunsTheRouteMonitorOnItsOwnInterface) {
    std::vector<std::string> monitor;  // "start ADDRESS INDEX" / "stop", as called
    bool running = false;
    DestinationHooks hooks;
    hooks.startRouteMonitor = [&](const std::string& address, uint32_t ifIndex) {
        // As the real monitor: one that runs keeps its values.
        if (!running)
            monitor.push_back("start " + address + " " + std::to_string(ifIndex));
        running = true;
    };
    hooks.stopRouteMonitor = [&] {
        if (running)
            monitor.push_back("stop");
        running = false;
    };
    controller.setDestinationHooks(hooks);
    // Two ways a connection can end. Each runs after a proxy connection and again after a VPN
    // connection.
    const struct {
        const char* how;
        std::function<void()> end;
    } ends[] = {{"disconnect clicked",
                 [&] {
                     controller.disconnectClicked();
                     Settle();
                     backend.vpnHandle = 0;
                     controller.timerTick();
                 }},
                {"connection lost", [&] {
                     // Clearing both the VPN handle and the proxy registration makes the tick see
                     // a lost connection in either mode.
                     backend.vpnHandle = 0;
                     backend.proxyRegistered = false;
                     controller.timerTick();
                     Settle();
                 }}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.how);
        monitor.clear();
        TickNode(kModeProxy);
        controller.connectClicked();
        Settle();
        controller.timerTick();
        Settle();
        ASSERT_TRUE(controller.connected());
        end.end();
        ASSERT_FALSE(controller.connected());
        ConnectVpn();
        // The proxy's monitor starts with an empty address and index 0. It must stop before the
        // VPN's monitor starts with its own address and index, because a monitor that is still
        // running keeps its old values.
        EXPECT_EQ(monitor, (std::vector<std::string>{"start  0", "stop", "start 10.8.0.6 42"}));
        end.end();
        EXPECT_FALSE(controller.connected());
        EXPECT_FALSE(running) << "the VPN's monitor outlived its connection";
    }
}

// Disconnecting asked for again while the first is under way (a game's end drops its
// destinations more than once, each asking to disconnect when none is left) hangs up once,
// logs once and tells the listeners once; the next connection disconnects as before.
TEST_F(ControllerTest, ASecondDisconnectWhileOneIsUnderWayChangesNothing) {
    // For each mode: how to connect, how to count hang-ups (withdrawals for the proxy, hang-up
    // calls for the VPN) and how to make the connection vanish afterwards, which the proxy needs
    // nothing for.
    const struct {
        const char* mode;
        std::function<void()> connect;
        std::function<size_t()> hangUps;
        std::function<void()> gone;
    } modes[] = {
        {"proxy",
         [&] {
             TickNode(kModeProxy);
             controller.connectClicked();
             Settle();
             controller.timerTick();
             Settle();
         },
         [&] { return static_cast<size_t>(backend.withdrawals); }, [] {}},
        {"vpn", [&] { ConnectVpn(); }, [&] { return backend.hungUp.size(); },
         [&] { backend.vpnHandle = 0; }},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.mode);
        // Two connections per mode show that the guard against repeated disconnects is reset after
        // each one.
        for (int connection = 1; connection <= 2; ++connection) {
            mode.connect();
            ASSERT_TRUE(controller.connected());
            const size_t hangUpsBefore = mode.hangUps();
            log.clear();
            states.clear();
            // Three requests, each settled, must still give one hang-up, one disconnecting log
            // line and one disconnecting state.
            for (int ask = 0; ask < 3; ++ask) {
                controller.disconnectClicked();
                Settle();
            }
            mode.gone();
            controller.timerTick();
            Settle();
            EXPECT_FALSE(controller.connected());
            EXPECT_EQ(mode.hangUps(), hangUpsBefore + 1);
            EXPECT_EQ(std::count(log.begin(), log.end(),
                                 std::make_pair(0, std::string(texts::kDisconnecting))),
                      1);
            EXPECT_EQ(std::count_if(states.begin(), states.end(),
                                    [](auto& s) { return s.first == SpeedStats::ssDisconnecting; }),
                      1);
        }
    }
}

// A proxy that cannot be used ends the attempt at once, with its error, and leaves nothing
// registered.
TEST_F(ControllerTest, AProxyThatCannotBeUsedEndsTheAttempt) {
    struct Case {
        int testResult;
        int registerResult;
        uint32_t error;
        const char* logged;  // the error's line of the controller's own; nullptr: none
    };
    // An authentication failure gives 691 and an unreachable proxy gives 721, with no line of the
    // controller's own. A failed registration gives 800 and logs its own "800: " line.
    for (const Case& c : {Case{kProxyAuthFailed, 1, 691, nullptr},
                          Case{kProxyNotReached, 1, 721, nullptr}, Case{0, 0, 800, "800: "}}) {
        ScriptedBackend system;
        system.proxyTestResult = c.testResult;
        system.registerResult = c.registerResult;
        AccelerationController proxy(system, std::string());
        std::vector<std::string> lines;
        std::vector<std::pair<SpeedStats, uint32_t>> seen;
        QObject::connect(&proxy, &AccelerationController::logLine,
                         [&](int, const QString& text) { lines.push_back(text.toStdString()); });
        QObject::connect(&proxy, &AccelerationController::stateChanged,
                         [&](SpeedStats state, uint32_t error) {
                             seen.push_back({state, error});
                         });
        proxy.setNetMode(kModeProxy);
        proxy.setActiveNode(NodeChoice{"n", "192.0.2.1", 0});
        proxy.connectClicked();
        // This standalone controller has no Settle, so its queued events are delivered directly.
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(proxy.connecting());
        EXPECT_FALSE(system.proxyRegistered);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(SpeedStats::ssDisconnected, c.error));
        if (c.logged != nullptr) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
        }
        // The handshake's own report, arriving later, adds its text and changes nothing else.
        proxy.handleMessage(WM_DIAL_STATE, kStateDisconnected, c.error);
        QCoreApplication::sendPostedEvents();
        // The late report adds only its log line: the two states already seen stay the only ones.
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(lines.back().rfind(std::to_string(c.error) + ": ", 0), 0u);
    }
}

// Counters grow by 100 sent and 1000 received each second, and reports fall at 120 and 240
// seconds. The first increase is 100 * 120 = 12000 against the baseline at connect. The second is
// 24000 - 12000 = 12000.
TEST_F(ControllerTest, TrafficIsReportedEveryTwoMinutesWithTheIncrease) {
    ConnectVpn();
    std::vector<std::string> shown;
    QObject::connect(&controller, &AccelerationController::trafficChanged,
                     [&](const QString& sent, const QString&, const QString& time) {
                         shown.push_back(sent.toStdString() + " " + time.toStdString());
                     });
    for (int second = 1; second <= 240; ++second) {
        backend.interfaceTraffic.bytesSent = 100u * second;
        backend.interfaceTraffic.bytesReceived = 1000u * second;
        controller.timerTick();
        // One second before the two-minute mark, no report may exist yet.
        if (second == 119) {
            EXPECT_TRUE(reports.empty());
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].increase.bytesSent, 12000u) << "the baseline is the connection's start";
    EXPECT_EQ(reports[0].increase.bytesReceived, 120000u);
    EXPECT_EQ(reports[1].increase.bytesSent, 12000u) << "the second report counts from the first";
    EXPECT_EQ(reports[0].mode, kModeAuto);
    EXPECT_EQ(reports[0].node, 0x0A0200C0u) << "192.0.2.10 in network order";
    EXPECT_EQ(reports[0].programs, "bin\\game");
    // The display shows the running total and the connection time as hh:mm:ss, 240 seconds being
    // four minutes.
    EXPECT_EQ(shown.back(), "24000 00:04:00");
}

TEST_F(ControllerTest, WhileDisconnectedTheReportCarriesNoModeOrNode) {
    // With no connection, 120 ticks still produce one report, with no increase, mode or node.
    for (int second = 1; second <= 120; ++second) controller.timerTick();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mode, 0);
    EXPECT_EQ(reports[0].node, 0u);
    EXPECT_EQ(reports[0].increase.bytesSent, 0u);
}

TEST(ConnectTimeText, ShowsTheSecondsAsATimeOfDay) {
    QLocale::setDefault(QLocale::c());
    // 3725 = 1*3600 + 2*60 + 5. For the third value a whole day of 86400 seconds drops away,
    // leaving 61 seconds.
    EXPECT_EQ(ConnectTimeText(3725), "01:02:05");
    EXPECT_EQ(ConnectTimeText(0), "00:00:00");
    EXPECT_EQ(ConnectTimeText(86400 + 61), "00:01:01") << "wraps after a day";
}

// Every ADDDEST reaches addDestination, and handleMessage returns its answer. Only an address not
// seen before counts, so two distinct addresses give first flags true, false, true and a total of
// 2.
TEST_F(ControllerTest, DestinationsAreAnsweredByTheRegisterAndCountedOnce) {
    DestinationHooks hooks;
    std::vector<uint32_t> asked;
    hooks.addDestination = [&](uint32_t address) {
        asked.push_back(address);
        return 1u;
    };
    controller.setDestinationHooks(hooks);
    std::vector<bool> first;
    QObject::connect(&controller, &AccelerationController::destinationReported,
                     [&](uint32_t, bool isFirst) { first.push_back(isFirst); });
    EXPECT_EQ(controller.handleMessage(WM_ROUTE_ADDDEST, 0, 0x0100000Au), 1u);
    EXPECT_EQ(controller.handleMessage(WM_ROUTE_ADDDEST, 0, 0x0100000Au), 1u);
    EXPECT_EQ(controller.handleMessage(WM_ROUTE_ADDDEST, 0, 0x0200000Au), 1u);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(first, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(controller.sessionTotals().destinations, 2u);
}

TEST_F(ControllerTest, AnEmptyLogTextAddsNoLine) {
    // An empty text produces no log line; only "x" reaches the log.
    controller.postLog(0, QString());
    controller.postLog(0, "x");
    Settle();
    EXPECT_EQ(log, (std::vector<std::pair<int, std::string>>{{0, "x"}}));
}

// The window's start takes over what an earlier run (or a crash of it) left up, in the
// mode it was made in, so the exit path can end it.
TEST_F(ControllerTest, AConnectionLeftFromAnEarlierRunIsTakenOverAtStart) {
    // A projected VPN is taken over in a VPN mode, and a registration is taken over in proxy mode.
    // A registration alone in a VPN mode is withdrawn and nothing connects. With both present, a
    // VPN mode takes the VPN and withdraws the registration. A VPN is not taken over in proxy
    // mode.
    struct Case {
        int mode;
        bool vpnUp;
        bool proxyRegistered;
        bool connected;
        bool proxyLeft;  // the registration after the start
    };
    // A registration that a VPN mode cannot take over is withdrawn, not left for games.
    for (const Case c :
         {Case{kModeAuto, true, false, true, false}, Case{kModeProxy, false, true, true, true},
          Case{kModeAuto, false, true, false, false}, Case{kModeAuto, true, true, true, false},
          Case{kModeProxy, true, false, false, false}}) {
        ScriptedBackend system;
        system.vpnHandle = c.vpnUp ? 11 : 0;
        system.projected = c.vpnUp;
        system.proxyRegistered = c.proxyRegistered;
        AccelerationController restarted(system, std::string());
        restarted.setNetMode(c.mode);
        restarted.start();
        EXPECT_EQ(restarted.connected(), c.connected) << "mode " << c.mode;
        EXPECT_EQ(system.proxyRegistered, c.proxyLeft) << "mode " << c.mode;
    }
}

// The exit path: the last window's end hangs up and waits until the connection is gone.
TEST_F(ControllerTest, TheExitPathEndsTheConnectionBeforeItReturns) {
    ConnectVpn();
    backend.pollsUntilGone = 5;
    // disconnectAndWait returns only after the five polls, with the hang-up finished and no active
    // connection left.
    controller.disconnectAndWait();
    EXPECT_EQ(backend.hungUp, std::vector<uint32_t>{backend.dialHandle});
    EXPECT_EQ(backend.polls, 5);
    EXPECT_FALSE(controller.hangingUp());
    EXPECT_EQ(backend.activeConnection, 0u);

    // A second standalone controller covers the exit path in proxy mode.
    ScriptedBackend proxySystem;
    AccelerationController proxy(proxySystem, std::string());
    proxy.setNetMode(kModeProxy);
    proxy.setActiveNode(NodeChoice{"n", "192.0.2.1", 0});
    proxy.connectClicked();
    // No events are delivered between the click and the tick, yet the tick finds the proxy
    // connected.
    proxy.timerTick();
    ASSERT_TRUE(proxy.connected());
    // For the proxy, ending means withdrawing the registration before the call returns.
    proxy.disconnectAndWait();
    EXPECT_FALSE(proxySystem.proxyRegistered) << "the registration outlived the program";
}

TEST_F(ControllerTest, TrafficInfoIsFilledOnlyWhileConnected) {
    // Prefilled with 0xAB so that any byte left untouched stands out. While disconnected every
    // byte must become 0.
    uint8_t record[56];
    std::memset(record, 0xAB, sizeof record);
    controller.getTrafficInfo(record);
    EXPECT_TRUE(
        std::all_of(std::begin(record), std::end(record), [](uint8_t b) { return b == 0; }));
    ConnectVpn();
    backend.interfaceTraffic.bytesSent = 0x0102030405060708ull;
    backend.interfaceTraffic.bytesReceived = 0x1112131415161718ull;
    controller.getTrafficInfo(record);
    // Connected: byte 0 is 1, received sits at offset 8 and sent at offset 16, each eight bytes in
    // host order.
    EXPECT_EQ(record[0], 1);
    uint64_t received = 0, sent = 0;
    std::memcpy(&received, record + 8, 8);
    std::memcpy(&sent, record + 16, 8);
    EXPECT_EQ(received, backend.interfaceTraffic.bytesReceived);
    EXPECT_EQ(sent, backend.interfaceTraffic.bytesSent);
}

// Downloaded files: the lists reload only for their own files, named in any case.
TEST_F(ControllerTest, AppliedDownloadsReloadOnlyTheirOwnLists) {
    struct Case {
        std::vector<std::string> applied;
        int routes;
        int games;
    };
    // File names match in any case. A list with neither file, or an empty list, reloads nothing,
    // yet filesUpdated still carries every applied name.
    for (const Case& c :
         {Case{{"routes.dat"}, 1, 0}, Case{{"readme.txt", "GAMES.DAT"}, 0, 1},
          Case{{"Routes.Dat", "games.dat"}, 1, 1}, Case{{"Vexalon.ini"}, 0, 0}, Case{{}, 0, 0}}) {
        int routes = 0, games = 0;
        QStringList shown;
        // Each pass installs its own applier and connections and disconnects them at the end, so
        // earlier passes' counters stop receiving.
        controller.setUpdateApplier([&] { return UpdateOutcome{c.applied, {}, false}; });
        auto a = QObject::connect(&controller, &AccelerationController::routesFileUpdated,
                                  [&] { ++routes; });
        auto b = QObject::connect(&controller, &AccelerationController::gamesFileUpdated,
                                  [&] { ++games; });
        auto d = QObject::connect(&controller, &AccelerationController::filesUpdated,
                                  [&](const QStringList& names) { shown = names; });
        controller.clientReceiver()->Post(client::WM_FILES_UPDATED, 0, 0);
        // Post only queues the message, so nothing may have reloaded before Settle.
        EXPECT_EQ(routes + games, 0) << "applied on the event loop, not inside the post";
        Settle();
        EXPECT_EQ(routes, c.routes);
        EXPECT_EQ(games, c.games);
        EXPECT_EQ(shown.size(), static_cast<qsizetype>(c.applied.size()));
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(d);
    }
    // A payload the window does not use is freed, not leaked (the sanitizer build sees it).
    controller.clientReceiver()->Post(client::WM_LOGIN_REPLY, 0,
                                      reinterpret_cast<intptr_t>(new client::FileList{{"a", 1}}));
}

// Listeners hear every transition in the order they were added, with the error of a
// failed attempt, and every log line.
TEST_F(ControllerTest, ListenersHearStatesAndLogLinesInOrder) {
    // Each recorder writes into one shared vector, prefixed with its name, so the order across
    // both listeners is visible.
    struct Recorder : ControllerListener {
        std::vector<std::string>* heard;
        std::string name;
        void StateNotify(SpeedStats state, uint32_t argument) override {
            heard->push_back(name + " state " + std::to_string(static_cast<int>(state)) + " " +
                             std::to_string(argument));
        }
        void LogNotify(int level, const std::string& text) override {
            heard->push_back(name + " log " + std::to_string(level) + " " + text);
        }
        void ServerNotify(bool, const std::string&, const std::string&, int) override {}
    };
    std::vector<std::string> heard;
    Recorder game, impl;
    game.heard = impl.heard = &heard;
    game.name = "game";
    impl.name = "impl";
    controller.addListener(&game);
    controller.addListener(&impl);
    TickNode(kModeAuto);
    backend.dialError = 691;
    controller.connectClicked();
    // game is removed before Settle. The expected order shows that both state notifications
    // reached both listeners before the removal. The log line arrived later and reached only impl.
    controller.removeListener(&game);
    Settle();
    EXPECT_EQ(heard,
              (std::vector<std::string>{"game state 2 0", "impl state 2 0", "game state 0 691",
                                        "impl state 0 691", "impl log -1 " + log.at(0).second}));
}

// No dial is made: a tick that finds a projected VPN handle connects, and dropping the handle to 0
// disconnects on the next tick. A balloon shows only when stopRequested is false.
TEST_F(ControllerTest, ALostConnectionIsAnnouncedUnlessAGameStopAskedForIt) {
    for (const bool stopRequested : {false, true}) {
        ScriptedBackend system;
        AccelerationController lost(system, std::string());
        GamePageHooks game;
        game.stopRequested = [stopRequested] { return stopRequested; };
        lost.setGamePage(game);
        std::vector<std::string> balloons;
        QObject::connect(&lost, &AccelerationController::balloon,
                         [&](const QString& text, int) { balloons.push_back(text.toStdString()); });
        system.vpnHandle = 3;
        system.projected = true;
        lost.timerTick();
        ASSERT_TRUE(lost.connected());
        system.vpnHandle = 0;
        lost.timerTick();
        EXPECT_FALSE(lost.connected());
        EXPECT_EQ(balloons, stopRequested ? std::vector<std::string>{}
                                          : std::vector<std::string>{"与节点服务器断开"});
    }
}

}  // namespace
}  // namespace vx::app
