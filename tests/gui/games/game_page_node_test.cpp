// The game page of the program with real processes: the sample game started from the page
// in the SOCKS5 mode, through a real node (microsocks) to the sample game server, both in a
// network namespace of the test. The program's main window is the program's own, with its
// controller, destinations, launcher and pages, over the test's folders. The test process
// adopts what the launch leaves behind, so it reads the exit codes of the game and its
// helper.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/acceleration_controller.h"
#include "app/program/program_window.h"
#include "app/system_connection_backend.h"
#include "client/client_handler.h"
#include "games/game_settings.h"
#include "games/game_texts.h"
#include "gui/main/main_form.h"
#include "netctl/addresses.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "route/route_window.h"
#include "tests/gui/support/modal_helpers.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game's name, used both as the catalogue section and as the key of its launch line.
constexpr const char* kGame = "Sample Game";

// An adopted process's end, seen from the loop: its exit code (128 + signal), -1 while it
// runs, kReapedByParent when its own parent (still alive) took its end.
constexpr int kReapedByParent = -2;
// Polls one process without blocking. This works for descendants the launch leaves behind because
// the fixture makes this process a subreaper, so orphans are re-parented to it. A process killed
// by signal 15 reports 143. The code is kept once known, because a second waitpid on a reaped id
// would fail and be read as reaped by its parent.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : pid_(pid) {}
    bool Ended() {
        if (code_ != -1)
            return true;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (done < 0 && errno == ECHILD)
            code_ = kReapedByParent;
        return code_ != -1;
    }
    int code() const { return code_; }

private:
    pid_t pid_;
    int code_ = -1;
};

// Whether any window has the class name the route code gives to this process id; tests wait for
// both processes' windows before they stop the game.
bool HasRouteWindow(pid_t pid) {
    const std::string name = RouteWindowClassName(static_cast<uint32_t>(pid));
    for (const win::WindowInfo& window : win::EnumWindows()) {
        if (window.className == name)
            return true;
    }
    return false;
}

class GamePageNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!network_.ready())
            GTEST_SKIP() << network_.problem();
        // Must be set before any launch, so processes orphaned by the game and its launcher become
        // children of this test and can be waited for.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        ASSERT_TRUE(node_.ready());
        // The program's folder: the provider (connecting installs it), the socket layer, the
        // catalogue, the settings.
        fs::create_directories(appDir_);
        fs::create_directories(gameDir_);
        for (const char* module : {"vxlroute.so", "libvxsocket.so"})
            fs::copy_file(test::BinDir() + module, appDir_ + module);
        test::MarkPortable(appDir_);
        test::WriteTextFile(appDir_ + "games.dat", std::string("[") + kGame +
                                                       ".Area 1]\nserver 1=10.93.0.3\n"
                                                       "[Other Game.Area 1]\n");
        // The sample game is copied under a name with this process id into a folder whose name has
        // a space, which the quoted launch line carries.
        fs::copy_file(test::BinDir() + "samplegame", Game());

        server_ = test::ChildProcess(
            {test::BinDir() + "vexalon-gameserver", "--listen", test::kPrivateServerIp}, {}, {},
            true);
        ASSERT_TRUE(test::WaitUntil(
            [&] { return server_.Output().find("listening ") != std::string::npos; }));
        // The number follows the 10 characters of "listening ", and stoi stops at the first
        // character that is not a digit.
        port_ = std::stoi(server_.Output().substr(server_.Output().find("listening ") + 10));

        test::FormApplication();
        backend_ = std::make_unique<app::SystemConnectionBackend>(appDir_);
        client_ = std::make_unique<client::TClientHandler>(appDir_);
        ProgramWindowSetup setup;
        setup.backend = backend_.get();
        setup.programFolder = appDir_;
        setup.settingsFile = Settings();
        setup.registerFile = RouteFileName();
        setup.gamePlaces = app::GamePlaces{appDir_, appDir_, Settings()};
        window_ = std::make_unique<ProgramWindow>(*client_, setup);
        controller_ = &window_->Controller();
        form_ = &window_->MainForm();
        // Each reported destination is recorded; the flag turns true if the destinations held one
        // registered under the game's name at any report.
        QObject::connect(controller_, &app::AccelerationController::destinationReported,
                         controller_, [this](uint32_t address, bool) {
                             reported_.push_back(address);
                             registeredUnderGame_ |=
                                 window_->Destinations().IsDestRegistered(0, kGame);
                         });
        form_->show();
        // Proxy mode through the microsocks node, with the node's account.
        controller_->setNodeAccount(node_.user(), node_.password());
        controller_->setNetMode(app::kModeProxy);
        controller_->setActiveNode(app::NodeChoice{"上海电信一区", node_.ip(), node_.port()});
    }

    // The window goes first, so none of its parts uses the route or the proxy while they are
    // released.
    void TearDown() override {
        window_.reset();
        ReleaseRouteImpl();
        ProxyHangup();
    }

    std::string Settings() const { return appDir_ + "Vexalon.ini"; }
    // The process id keeps the program's name apart from copies of other test runs.
    std::string GameName() const { return "sg-" + std::to_string(getpid()); }
    std::string Game() const { return gameDir_ + GameName(); }
    std::string GameLog() const { return test::ReadTextFile(gameDir_ + "samplegame.log"); }
    TVXLGameFrame& Page() { return *window_->Games().Frame(); }
    // rounds 0 plays until ended; the server address and port are those found in SetUp.
    void Configure(long rounds, long intervalMs) {
        test::WriteTextFile(gameDir_ + "samplegame.cfg",
                            "server=" + std::string(test::kPrivateServerIp) + ":" +
                                std::to_string(port_) + "\nrounds=" + std::to_string(rounds) +
                                "\ninterval_ms=" + std::to_string(intervalMs) + "\n");
    }
    // A quoted program with no arguments and no suffix.
    void StoreLaunchLine(const std::string& program) {
        ASSERT_TRUE(
            profile::WriteString(Settings(), games::kGamesSection, kGame, "\"" + program + "\" "));
    }
    void SelectGame() {
        Page().cmbGames->setCurrentIndex(Page().cmbGames->findText(kGame));
        ASSERT_NE(Page().SelectedGame(), nullptr);
    }
    void ConnectFromTheWindow() {
        form_->btnConnect->click();
        ASSERT_TRUE(test::PumpUntil([&] { return controller_->connected(); }));
    }
    bool Running() { return window_->Games().Launcher().GameRunning(); }
    bool Ended() { return window_->Games().Launcher().RunningGameName().empty(); }
    bool Registered() const { return !RegisteredLaunchMark().empty(); }
    // The first value logged under the key, or 0 while the game has not logged it yet.
    pid_t LoggedPid(const char* key) {
        const auto values = test::LogValues(GameLog(), key);
        return values.empty() ? 0 : std::stoi(values[0]);
    }
    bool LogHas(const QString& line) {
        for (int i = 0; i < form_->lstLog->count(); ++i) {
            if (form_->lstLog->item(i)->text() == line)
                return true;
        }
        return false;
    }
    // Stops the running game with "退出游戏" and a Yes; the exit codes of the game and its
    // helper.
    std::pair<int, int> StopFromThePage(pid_t game, pid_t helper) {
        // The watches are made before the click, and the pump gives both processes up to 20 s to
        // end.
        ExitWatch gameEnd(game), helperEnd(helper);
        user_.Answer(DialogAnswer::kYes);
        EXPECT_TRUE(Page().btnStopGame->isEnabled());
        Page().btnStopGame->click();
        EXPECT_TRUE(test::PumpUntil([&] { return gameEnd.Ended() && helperEnd.Ended(); }, 20s));
        return {gameEnd.code(), helperEnd.code()};
    }

    test::PrivateNetwork network_;
    test::IsolatedSystem system_;
    test::DialogAnswerer user_;
    test::SocksNode node_{test::kPrivateNodeIp, "gamer", "s3cret"};
    std::string appDir_ = system_.root() + "app/";
    std::string gameDir_ = system_.root() + "game dir/";
    test::ChildProcess server_;
    int port_ = 0;
    std::unique_ptr<app::SystemConnectionBackend> backend_;
    std::unique_ptr<client::TClientHandler> client_;
    std::unique_ptr<ProgramWindow> window_;
    app::AccelerationController* controller_ = nullptr;
    TVXLMainForm* form_ = nullptr;
    std::vector<uint32_t> reported_;
    bool registeredUnderGame_ = false;
};

// Covers the whole path. The pending start connects through the node, and the game plays 8 rounds
// of 150 ms and ends by itself. Its server address must reach the window under the game's name,
// and the watch must see the end while another child of this process lives.
TEST_F(GamePageNodeTest, AGameStartedWhileDisconnectedIsTunnelledCountedAndItsEndNoticed) {
    // Stands for a VPN the program runs: its own child, which must not hold the game.
    test::ChildProcess vpn({"sleep", "300"});
    Configure(8, 150);
    StoreLaunchLine(Game());
    SelectGame();
    Page().btnStartGame->click();
    EXPECT_TRUE(Page().PendingStart()) << "connects first";
    EXPECT_FALSE(Page().btnStopGame->isHidden());
    // The pending start brings the connection up without the window's connect button.
    ASSERT_TRUE(test::PumpUntil([&] { return controller_->connected(); })) << node_.Log();
    ASSERT_TRUE(test::PumpUntil([&] { return LoggedPid("game") != 0 && LoggedPid("helper") != 0; }))
        << GameLog();
    ExitWatch game(LoggedPid("game")), helper(LoggedPid("helper"));
    // Up to 60 s for 8 rounds of 150 ms and the helper's end.
    ASSERT_TRUE(test::PumpUntil([&] { return game.Ended() && helper.Ended(); }, 60s)) << GameLog();
    EXPECT_EQ(game.code(), 0) << GameLog();
    // The game waits for its helper at its end.
    EXPECT_TRUE(helper.code() == 0 || helper.code() == kReapedByParent) << helper.code();
    EXPECT_EQ(test::LogValues(GameLog(), "round").size(), 8u) << GameLog();

    // Reported to the window under the game's name, carried by the node, counted.
    const uint32_t server = netctl::StrToIP(test::kPrivateServerIp);
    EXPECT_NE(std::find(reported_.begin(), reported_.end(), server), reported_.end());
    EXPECT_TRUE(registeredUnderGame_) << "not registered under the game's name";
    EXPECT_TRUE(LogHas(QString("已经加速%1:%2").arg(kGame, test::kPrivateServerIp)))
        << "the node's report names the game";
    EXPECT_NE(node_.Log().find(test::kPrivateServerIp), std::string::npos) << node_.Log();
    EXPECT_TRUE(test::PumpUntil([&] { return controller_->sessionTotals().bytesReceived > 0; }))
        << "no traffic counted";

    // The end is noticed although the program's other child lives on: registration and
    // destinations go, and with no destination left the connection closes.
    ASSERT_TRUE(test::PumpUntil([&] { return Ended(); }, 30s)) << "the end was not noticed";
    EXPECT_EQ(vpn.Wait(0ms), -1) << "the other child still runs";
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(window_->Destinations().IsDestRegistered(0, kGame));
    EXPECT_TRUE(test::PumpUntil([&] { return !controller_->connected(); }));
    EXPECT_FALSE(Page().btnStartGame->isHidden());
    EXPECT_TRUE(Page().btnStartGame->isEnabled());
    EXPECT_TRUE(Page().btnStopGame->isHidden());
}

// The game connects first from the main window and then runs until stopped. Both the game and its
// helper must end with kRouteExitStatus once the page's stop is confirmed.
TEST_F(GamePageNodeTest, StopGameEndsTheGameAndItsHelperWithTheRouteExitCode) {
    Configure(0, 100);  // plays until ended
    StoreLaunchLine(Game());
    ConnectFromTheWindow();
    SelectGame();
    Page().btnStartGame->click();
    ASSERT_TRUE(test::PumpUntil([&] {
        return LoggedPid("game") != 0 && LoggedPid("helper") != 0 &&
               HasRouteWindow(LoggedPid("game")) && HasRouteWindow(LoggedPid("helper"));
    })) << GameLog();
    // Stop enables only once the launcher's started news has reached the page.
    ASSERT_TRUE(test::PumpUntil([&] { return Page().btnStopGame->isEnabled(); }));

    // Disconnecting asks first while the game runs; No keeps both.
    user_.Answer(DialogAnswer::kNo);
    form_->btnDisconnect->click();
    ASSERT_FALSE(user_.shown().empty());
    EXPECT_EQ(user_.shown().back().text, app::texts::kConfirmDisconnect);
    EXPECT_TRUE(controller_->connected());
    EXPECT_TRUE(Running());

    // StopFromThePage answers Yes to the stop question before it clicks.
    const auto [gameCode, helperCode] = StopFromThePage(LoggedPid("game"), LoggedPid("helper"));
    EXPECT_EQ(user_.shown().back().text, games::kTextConfirmStopGame);
    EXPECT_EQ(gameCode, kRouteExitStatus);
    EXPECT_EQ(helperCode, kRouteExitStatus);
    ASSERT_TRUE(test::PumpUntil([&] { return Ended(); }, 30s));
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(Page().btnStartGame->isHidden());
}

// The launch line names a script that starts the game in the background and exits 0, so the watch
// must keep following the game after the launched process is gone.
TEST_F(GamePageNodeTest, AGameWhoseLauncherQuitsAtOnceRunsWhileTheRealProgramLives) {
    Configure(0, 100);
    const std::string script = gameDir_ + "start game.sh";
    // The script writes its own id to launcher.pid in its working folder; the test reads it from
    // the game folder and starts the game with ./.
    test::WriteTextFile(script,
                        "#!/bin/sh\necho $$ > launcher.pid\n./" + GameName() + " &\nexit 0\n");
    chmod(script.c_str(), 0755);
    StoreLaunchLine(script);
    ConnectFromTheWindow();
    SelectGame();
    Page().btnStartGame->click();
    ASSERT_TRUE(test::PumpUntil([&] {
        return fs::exists(gameDir_ + "launcher.pid") && LoggedPid("game") != 0 &&
               LoggedPid("helper") != 0;
    })) << GameLog();
    // Read once the script has written it; the subreaper lets this process collect the script's
    // end.
    ExitWatch launcher(std::stoi(test::ReadTextFile(gameDir_ + "launcher.pid")));
    ASSERT_TRUE(test::PumpUntil([&] { return launcher.Ended(); }));
    EXPECT_EQ(launcher.code(), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return Running(); })) << "the game was never seen";

    // Wait for the game to play well past ten looks of the watch (100 rounds of 100 ms is
    // about twice that): the game still counts as running all along.
    const size_t roundsAtLauncherEnd = test::LogValues(GameLog(), "round").size();
    bool alwaysRunning = true;
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            // Sampled at each pump, so a single moment of not running turns the flag false for
            // good.
            alwaysRunning = alwaysRunning && Running() && !Ended();
            return test::LogValues(GameLog(), "round").size() >= roundsAtLauncherEnd + 100;
        },
        60s))
        << GameLog();
    EXPECT_TRUE(alwaysRunning);
    EXPECT_TRUE(Page().btnStopGame->isEnabled());
    EXPECT_EQ(window_->Games().Launcher().RunningGameName(), kGame);
    // A picture of the window with the game running, when VEXALON_SCREENSHOT names a file.
    if (const char* picture = std::getenv("VEXALON_SCREENSHOT"); picture != nullptr && *picture) {
        EXPECT_TRUE(form_->grab().save(QString::fromLocal8Bit(picture)));
    }

    // As in the stop test, both route windows must exist before the page stops the game.
    ASSERT_TRUE(test::PumpUntil(
        [&] { return HasRouteWindow(LoggedPid("game")) && HasRouteWindow(LoggedPid("helper")); }));
    const auto [gameCode, helperCode] = StopFromThePage(LoggedPid("game"), LoggedPid("helper"));
    EXPECT_EQ(gameCode, kRouteExitStatus);
    EXPECT_EQ(helperCode, kRouteExitStatus);
    ASSERT_TRUE(test::PumpUntil([&] { return Ended(); }, 30s));
}

// The test itself starts the game in the game folder before the page tries. The launcher must
// refuse, register nothing and leave the page ready.
TEST_F(GamePageNodeTest, AGameAlreadyRunningIsNotStartedAndNothingIsRegistered) {
    Configure(0, 100);
    test::ChildProcess running({Game()}, {}, gameDir_);
    ASSERT_TRUE(test::WaitUntil([&] { return LoggedPid("helper") != 0; })) << GameLog();
    const pid_t runningHelper = LoggedPid("helper");
    StoreLaunchLine(Game());
    ConnectFromTheWindow();
    SelectGame();
    Page().btnStartGame->click();
    // (The first box, if any, says that connecting installed the provider.)
    ASSERT_FALSE(user_.shown().empty());
    EXPECT_EQ(user_.shown().back().text, games::kTextGameAlreadyRunning);
    EXPECT_FALSE(Registered());
    EXPECT_TRUE(Ended());
    EXPECT_FALSE(Page().btnStartGame->isHidden());
    EXPECT_TRUE(Page().btnStartGame->isEnabled());
    // A negative id signals the whole process group with that id, ending the game started by the
    // test.
    kill(-running.pid(), SIGKILL);
    running.Wait();
    // Waiting for the helper's end through the subreaper keeps it from outliving the test.
    ExitWatch helper(runningHelper);
    EXPECT_TRUE(test::PumpUntil([&] { return helper.Ended(); }));
}

}  // namespace
}  // namespace vx
