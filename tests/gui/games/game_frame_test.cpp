// The game page over a scripted connection and a real launcher: the catalogue in its list,
// which buttons show and work, the start asked for while disconnected (carried out once
// connected, dropped when the attempt fails), a program that already runs, the
// parameters dialog behind "游戏参数", and "退出游戏" with its question. The games are
// small scripts that live until the test removes their flag file.
#include "gui/games/game_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTest>
#include <filesystem>

#include "games/game_texts.h"
#include "gui/games/game_param_form.h"
#include "platform/settings/profile.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "tests/app/scripted_backend.h"
#include "tests/gui/support/modal_helpers.h"
#include "tests/support/child_process.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a real GameLauncher and the game frame over a scripted backend and controller, all rooted
// in a temporary folder. The launcher's news travels through Qt's event queue, so tests pump
// events before they can see it.
class GameFrameTest : public ::testing::Test {
protected:
    GameFrameTest() {
        test::FormApplication();
        // Two sections of Sample Game that differ only in case are expected to merge into one
        // entry with two areas; Other has no servers.
        test::WriteTextFile(dir_.File("games.dat"),
                            "[Sample Game.North]\nserver 1=10.0.0.1\n[Other.X]\n"
                            "[sample game.South]\nserver 2=\n");
        // Lives while its flag file exists.
        test::WriteTextFile(game_, "#!/bin/sh\nwhile [ -e \"$1\" ]; do sleep 0.05; done\n");
        // Executable, so the launcher can start the script directly by its path.
        chmod(game_.c_str(), 0755);
        test::WriteTextFile(flag_, "");

        games::LauncherSetup setup;
        setup.programFolder = test::BinDir();
        setup.shortcutFolder = dir_.path();
        setup.provider = games::ProviderBinding::Bind(test::BinDir());
        setup.monitorInterval = 50ms;
        games::LauncherHooks hooks;
        // Queues each piece of work on the application's event loop, so launcher news reaches the
        // frame on the GUI thread, and only when events are processed.
        hooks.post = [](std::function<void()> work) {
            QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
        };
        hooks.dropGameDestinations = [this](const std::string& name) { dropped_.push_back(name); };
        // These use frame_, which is created further down; they run only once a game has started,
        // and by then frame_ is set.
        hooks.gameStarted = [this] { frame_->OnGameStarted(); };
        hooks.gameEnded = [this] { frame_->OnGameEnded(); };
        launcher_ = std::make_unique<games::GameLauncher>(std::move(setup), std::move(hooks));

        // The catalogue, the settings file and the forum address the label opens.
        TVXLGameFrame::Setup frameSetup{dir_.File("games.dat"), Settings(), "http://forum.test/"};
        TVXLGameFrame::Hooks frameHooks;
        frameHooks.dropGameDestinations = [this](const std::string& name) {
            dropped_.push_back(name);
        };
        frameHooks.openPage = [this](const std::string& page) { opened_.push_back(page); };
        // Reads the member at each call, so a test can mark the window as closing later on.
        frameHooks.windowClosing = [this] { return windowClosing_; };
        frame_ = std::make_unique<TVXLGameFrame>(*launcher_, &controller_, frameSetup, frameHooks);
        frame_->show();

        controller_.setNodeAccount("gamer", "secret");
        controller_.setActiveNode(app::NodeChoice{"node", "10.93.0.2", 1080});
    }
    // Removing the flag ends any running script. Waiting until the launcher notices keeps its
    // queued news from reaching a destroyed frame, which is why the frame is reset only
    // afterwards.
    ~GameFrameTest() override {
        std::error_code ignored;
        fs::remove(flag_, ignored);
        // A game still watched ends with its script.
        if (!launcher_->RunningGameName().empty())
            test::PumpUntil([&] { return launcher_->RunningGameName().empty(); });
        frame_.reset();
    }

    std::string Settings() const { return dir_.File("Vexalon.ini"); }
    void StoreLine(const std::string& line) {
        // Writes the launch line for Sample Game to the games section of the test's settings file.
        ASSERT_TRUE(profile::WriteString(Settings(), games::kGamesSection, "Sample Game", line));
    }
    // The quoted program, then the flag path as its argument, then the |1 suffix; a line confirmed
    // with radCmd is stored without that suffix, as the parameters test shows.
    std::string GameLine() const { return "\"" + game_ + "\" " + flag_ + "|1"; }
    // Index 0 holds the placeholder, so 1 is Sample Game.
    void SelectGame() { frame_->cmbGames->setCurrentIndex(1); }
    // With the proxy registered and proxy mode chosen, a connection check alone reaches the
    // connected state.
    void ConnectNow() {
        backend_.proxyRegistered = true;
        controller_.setNetMode(app::kModeProxy);
        controller_.checkConnection();
        ASSERT_TRUE(controller_.connected());
    }
    bool Registered() const { return !RegisteredLaunchMark().empty(); }
    // Whether the start button holds the place (else the stop button does).
    bool StartShown() const { return !frame_->btnStartGame->isHidden(); }
    bool StopShown() const { return !frame_->btnStopGame->isHidden(); }
    // A stored line and a live connection let the click start the game at once; the stop button
    // enables only after the started news has been pumped through.
    void StartAndSeeRunning() {
        StoreLine(GameLine());
        ConnectNow();
        SelectGame();
        frame_->btnStartGame->click();
        ASSERT_EQ(launcher_->RunningGameName(), "Sample Game");
        ASSERT_TRUE(test::PumpUntil([&] { return frame_->btnStopGame->isEnabled(); }));
    }

    // Declared first, so it is set up before anything registers and torn down last.
    test::IsolatedSystem system_;  // the registration goes to a system folder of the test's
    test::TempDir dir_;
    // Members are built in declaration order, so dir_ must precede these paths; the process id
    // keeps the script's name unique to this test run.
    const std::string game_ = dir_.File("games/game-" + std::to_string(getpid()));
    const std::string flag_ = dir_.File("flag");
    app::test::ScriptedBackend backend_;
    // Built from backend_ and the settings path, hence declared after both.
    app::AccelerationController controller_{backend_, Settings()};
    // The frame holds a reference to the launcher, so frame_ is declared after it and destroyed
    // first.
    std::unique_ptr<games::GameLauncher> launcher_;
    std::unique_ptr<TVXLGameFrame> frame_;
    std::vector<std::string> dropped_, opened_;
    bool windowClosing_ = false;
};

// One entry per game name follows the placeholder. A reload goes back to the placeholder, and a
// missing catalogue leaves only the placeholder.
TEST_F(GameFrameTest, TheCatalogueFillsTheListAndAReloadSelectsThePlaceholderAgain) {
    EXPECT_EQ(frame_->windowTitle(), "游戏加速");
    auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < frame_->cmbGames->count(); ++i) texts << frame_->cmbGames->itemText(i);
        return texts;
    };
    EXPECT_EQ(entries(), QStringList({"<请选择游戏...>", "Sample Game", "Other"}));
    ASSERT_EQ(frame_->Games().size(), 2u);
    EXPECT_EQ(frame_->Games()[0].Areas.size(), 2u) << "areas of one game in one entry";

    // Nothing is selected: nothing to start or to set.
    EXPECT_EQ(frame_->SelectedGame(), nullptr);
    EXPECT_TRUE(StartShown());
    EXPECT_FALSE(StopShown());
    EXPECT_FALSE(frame_->btnStartGame->isEnabled());
    EXPECT_FALSE(frame_->btnGamePath->isEnabled());
    EXPECT_TRUE(frame_->btnStartGame2->isHidden());
    frame_->cmbGames->setCurrentIndex(2);
    ASSERT_NE(frame_->SelectedGame(), nullptr);
    EXPECT_EQ(frame_->SelectedGame()->Name, "Other");
    EXPECT_TRUE(frame_->btnStartGame->isEnabled());
    EXPECT_TRUE(frame_->btnGamePath->isEnabled());

    test::WriteTextFile(dir_.File("games.dat"), "[New Game.East]\na=b\n");
    frame_->ReloadGames();
    EXPECT_EQ(entries(), QStringList({"<请选择游戏...>", "New Game"}));
    EXPECT_EQ(frame_->cmbGames->currentIndex(), 0);
    EXPECT_FALSE(frame_->btnStartGame->isEnabled());

    fs::remove(dir_.File("games.dat"));
    frame_->ReloadGames();
    EXPECT_EQ(entries(), QStringList({"<请选择游戏...>"}));
}

// Proxy mode without a registered proxy leaves the click connecting, so the start stays pending
// until ConnectNow completes the connection and the game starts by itself.
TEST_F(GameFrameTest, AStartWhileDisconnectedConnectsFirstAndStartsOnceConnected) {
    StoreLine(GameLine());
    controller_.setNetMode(app::kModeProxy);
    SelectGame();
    frame_->btnStartGame->click();
    EXPECT_TRUE(controller_.connecting());
    EXPECT_TRUE(frame_->PendingStart());
    EXPECT_TRUE(StopShown()) << "the stop button shows at once";
    EXPECT_FALSE(StartShown());
    EXPECT_FALSE(frame_->btnStopGame->isEnabled());
    EXPECT_EQ(launcher_->RunningGameName(), "") << "nothing starts before the connection";
    EXPECT_FALSE(Registered());

    // The connection comes up: the game starts by itself.
    ConnectNow();
    EXPECT_EQ(launcher_->RunningGameName(), "Sample Game");
    EXPECT_TRUE(Registered());
    ASSERT_TRUE(test::PumpUntil([&] { return frame_->btnStopGame->isEnabled(); }));
    EXPECT_FALSE(frame_->PendingStart());
    EXPECT_TRUE(StopShown());
    EXPECT_FALSE(frame_->cmbGames->isEnabled());
    EXPECT_FALSE(frame_->btnGamePath->isEnabled());

    // The game ends: everything is released and the page is as before.
    fs::remove(flag_);
    ASSERT_TRUE(test::PumpUntil([&] { return launcher_->RunningGameName().empty(); }));
    EXPECT_FALSE(Registered());
    // Exactly one drop is seen across both hooks when the game ends.
    EXPECT_EQ(dropped_, std::vector<std::string>{"Sample Game"});
    EXPECT_TRUE(StartShown());
    EXPECT_FALSE(StopShown());
    EXPECT_TRUE(frame_->btnStartGame->isEnabled());
    EXPECT_TRUE(frame_->cmbGames->isEnabled());
}

// An attempt started from the main window must be joined, not cancelled. The start waits for it,
// and the game starts when the dial reports the connected state.
TEST_F(GameFrameTest, AStartDuringARunningAttemptWaitsForItInsteadOfCancellingIt) {
    StoreLine(GameLine());
    controller_.setNetMode(app::kModeAuto);
    controller_.connectClicked();  // the connect button of the main window
    ASSERT_EQ(controller_.connectButtonTag(), 1);
    // Picking a game meanwhile makes the start button usable.
    SelectGame();
    ASSERT_TRUE(frame_->btnStartGame->isEnabled());
    frame_->btnStartGame->click();
    EXPECT_TRUE(controller_.connecting()) << "the attempt was cancelled";
    EXPECT_TRUE(backend_.hungUp.empty());
    EXPECT_TRUE(frame_->PendingStart());
    EXPECT_TRUE(StopShown());

    // Makes the dialled handle the VPN's and marks the connection projected, then delivers the
    // connected state as the dial would.
    backend_.vpnHandle = backend_.dialHandle;
    backend_.projected = true;
    controller_.handleMessage(WM_DIAL_STATE, kStateConnected, 0);
    ASSERT_TRUE(controller_.connected());
    EXPECT_EQ(launcher_->RunningGameName(), "Sample Game");
    ASSERT_TRUE(test::PumpUntil([&] { return frame_->btnStopGame->isEnabled(); }));
}

// Two ways to fail in one fixture, each case storing its line again. A proxy test that answers
// with an error ends the attempt at once. A dial in auto mode keeps the start pending, with start
// disabled, until its end message carries an error.
TEST_F(GameFrameTest, AFailedConnectionDropsThePendingStart) {
    struct Case {
        const char* what;
        int mode;
        int proxyTest;     // the node's answer to the proxy test
        uint32_t dialEnd;  // the error a running VPN dial ends with later; 0: none
    };
    for (const Case& c : {Case{"node refuses at once", app::kModeProxy, 691, 0},
                          Case{"dial fails later", app::kModeAuto, 0, 691}}) {
        SCOPED_TRACE(c.what);
        StoreLine(GameLine());
        controller_.setNetMode(c.mode);
        backend_.proxyTestResult = c.proxyTest;
        SelectGame();
        frame_->btnStartGame->click();
        if (c.dialEnd != 0) {
            EXPECT_TRUE(frame_->PendingStart());
            EXPECT_FALSE(frame_->btnStartGame->isEnabled());
            // Ends the running dial with the case's error.
            controller_.handleMessage(WM_DIAL_STATE, 0, c.dialEnd);
        }
        EXPECT_FALSE(controller_.connecting());
        EXPECT_FALSE(frame_->PendingStart());
        EXPECT_TRUE(StartShown());
        EXPECT_TRUE(frame_->btnStartGame->isEnabled());
        EXPECT_EQ(launcher_->RunningGameName(), "");
        EXPECT_FALSE(Registered());
    }
}

// A copy of sleep under a name of its own runs before the start. The launcher finds the configured
// program already running and only informs the user, nothing is registered, and the page stays
// ready.
TEST_F(GameFrameTest, AProgramThatAlreadyRunsIsNotStartedAgain) {
    const std::string copy = dir_.File("games/sl-" + std::to_string(getpid()));
    fs::copy_file("/bin/sleep", copy);
    test::ChildProcess running({copy, "60"});
    // Waits until the process shows under /proc, so the launcher's check cannot run before the
    // process exists.
    ASSERT_TRUE(
        test::WaitUntil([&] { return fs::exists("/proc/" + std::to_string(running.pid())); }));
    StoreLine("\"" + copy + "\" 60|1");
    ConnectNow();
    SelectGame();
    test::DialogAnswerer user;
    frame_->btnStartGame->click();
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text, games::kTextGameAlreadyRunning);
    EXPECT_EQ(user.shown()[0].icon, DialogIcon::kInformation);
    EXPECT_FALSE(Registered());
    EXPECT_EQ(launcher_->RunningGameName(), "");
    EXPECT_TRUE(StartShown());
    EXPECT_TRUE(frame_->btnStartGame->isEnabled());
}

// With no stored line the start opens the parameters form with an empty program; cancelling it
// stores no line and starts nothing.
TEST_F(GameFrameTest, AGameWithoutAProgramAsksForOneAndACancelStartsNothing) {
    ConnectNow();
    SelectGame();
    std::string offered = "not asked";
    test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
        offered = form.edtFileName->text().toStdString();
        form.btnCancel->click();
    });
    frame_->btnStartGame->click();
    EXPECT_EQ(offered, "");
    EXPECT_EQ(launcher_->RunningGameName(), "");
    EXPECT_FALSE(Registered());
    EXPECT_EQ(games::StoredLaunchLine(Settings(), "Sample Game"), "");
    EXPECT_TRUE(StartShown());
}

// A cancel keeps the stored line even though the field was edited. The second time the stored
// program is offered, and OK with radCmd stores the line without its suffix.
TEST_F(GameFrameTest, TheParametersButtonAlwaysAsksAndStoresOnlyAConfirmedLine) {
    StoreLine(GameLine());
    SelectGame();
    test::WhenModalOpens<TGameParamForm>([](TGameParamForm& form) {
        form.edtFileName->setText("/somewhere/else");
        form.btnCancel->click();
    });
    frame_->btnGamePath->click();
    EXPECT_EQ(games::StoredLaunchLine(Settings(), "Sample Game"), GameLine());

    std::string offered;
    test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
        offered = form.edtFileName->text().toStdString();
        form.radCmd->click();
        form.btnOK->click();
    });
    frame_->btnGamePath->click();
    EXPECT_EQ(offered, game_) << "a valid stored line is shown, not skipped";
    EXPECT_EQ(games::StoredLaunchLine(Settings(), "Sample Game"), "\"" + game_ + "\" " + flag_);
}

// No leaves everything as it was. Yes drops the destinations at once and disables stop, and the
// page returns to start only after the launcher's end news has been pumped through.
TEST_F(GameFrameTest, StoppingAsksFirstAndNoLeavesTheGameRunning) {
    StartAndSeeRunning();
    test::DialogAnswerer user;
    user.Answer(DialogAnswer::kNo);
    frame_->btnStopGame->click();
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text, games::kTextConfirmStopGame);
    EXPECT_EQ(user.shown()[0].buttons, DialogButtons::kYesNo);
    EXPECT_TRUE(launcher_->GameRunning());
    EXPECT_FALSE(launcher_->StopRequested());
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(dropped_.empty());
    EXPECT_TRUE(frame_->btnStopGame->isEnabled());

    // Yes: the game counts as gone (this script has no route window to end it), its
    // registration and destinations go, and the page returns to its start.
    user.Answer(DialogAnswer::kYes);
    frame_->btnStopGame->click();
    EXPECT_EQ(user.shown().size(), 2u);
    EXPECT_TRUE(StopShown());
    EXPECT_FALSE(frame_->btnStopGame->isEnabled());
    ASSERT_FALSE(dropped_.empty());
    for (const std::string& name : dropped_) EXPECT_EQ(name, "Sample Game");
    ASSERT_TRUE(test::PumpUntil([&] { return launcher_->RunningGameName().empty(); }));
    EXPECT_FALSE(Registered());
    EXPECT_TRUE(StartShown());
    EXPECT_TRUE(frame_->btnStartGame->isEnabled());
}

// While the window is closing, ConfirmStopGame agrees without showing a box and asks the launcher
// to stop.
TEST_F(GameFrameTest, AClosingWindowStopsTheGameWithoutAsking) {
    StartAndSeeRunning();
    test::DialogAnswerer user;
    windowClosing_ = true;
    EXPECT_TRUE(frame_->ConfirmStopGame(app::texts::kConfirmDisconnect));
    EXPECT_TRUE(user.shown().empty()) << "nobody is asked while the window goes";
    EXPECT_TRUE(launcher_->StopRequested());
    ASSERT_TRUE(test::PumpUntil([&] { return launcher_->RunningGameName().empty(); }));
    EXPECT_FALSE(Registered());
}

// A click on the label passes the forum address to openPage, and the label keeps its text.
TEST_F(GameFrameTest, TheForumLabelOpensTheForumPage) {
    QTest::mouseClick(frame_->lblReply, Qt::LeftButton);
    EXPECT_EQ(opened_, std::vector<std::string>{"http://forum.test/"});
    EXPECT_EQ(frame_->lblReply->text(), "论坛反馈");
}

}  // namespace
}  // namespace vx
