// A real game started under the provider: the sample game (a TCP and a UDP client and a
// helper process it forks) against the sample game server, started from its own folder
// with the socket layer preloaded and the registration's launch mark. The test process
// adopts what the launch leaves behind, so it can read the exit codes of the game and its
// helper. As root the server lies in a network namespace of the test's own, where the
// game's connections are reported to a stand-in of the main window; otherwise on loopback.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "games/game_launcher.h"
#include "games/game_stop.h"
#include "games/game_texts.h"
#include "games/provider_binding.h"
#include "platform/core/process.h"
#include "route/messages.h"
#include "route/route_registration.h"
#include "route/route_window.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for an adopted or own child; its exit code, 128 + signal, or -1 on time-out.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);  // not ours yet (ECHILD) or still running
    }
    return -1;
}

class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whatever the launch leaves running becomes the test's, with its exit code.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        fs::create_directories(appDir_);
        fs::create_directories(gameDir_);
        fs::create_directories(userDir_);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir_ + "vxlroute.so");
        test::MarkPortable(appDir_);
        ASSERT_TRUE(test::InstallRouteProvider(appDir_ + "vxlroute.so"));
        fs::copy_file(test::BinDir() + "samplegame", Game());
        server_ = test::ChildProcess({test::BinDir() + "vexalon-gameserver", "--listen", serverIp_},
                                     {}, {}, true);
        ASSERT_TRUE(test::WaitUntil([&] {
            return server_.Output().find("listening ") != std::string::npos;
        })) << server_.Output();
        port_ = std::stoi(server_.Output().substr(server_.Output().find("listening ") + 10));
    }

    void Configure(long rounds, long intervalMs = 100) {
        test::WriteTextFile(gameDir_ + "samplegame.cfg",
                            "server=" + std::string(serverIp_) + ":" + std::to_string(port_) +
                                "\nrounds=" + std::to_string(rounds) +
                                "\ninterval_ms=" + std::to_string(intervalMs) + "\n");
    }

    std::unique_ptr<GameLauncher> MakeLauncher(const std::string& providerFolder) {
        LauncherSetup setup;
        setup.programFolder = test::BinDir();
        setup.shortcutFolder = userDir_;
        setup.provider = ProviderBinding::Bind(providerFolder);
        LauncherHooks hooks;
        hooks.eraseGameDestinations = [this] { ++erased_; };
        hooks.dropGameDestinations = [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            dropped_.push_back(name);
        };
        hooks.gameStarted = [this] { ++started_; };
        hooks.gameEnded = [this] {
            endedAt_ = Clock::now();
            ++ended_;
        };
        return std::make_unique<GameLauncher>(std::move(setup), std::move(hooks));
    }

    // Processes count as the game by their program's name as well: a name of this test
    // run's own (within the kernel's 15 bytes) keeps sample games of other runs on the
    // machine out of it.
    std::string GameName() const { return "sg-" + std::to_string(getpid()); }
    std::string Game() const { return gameDir_ + GameName(); }
    std::string GameLog() const { return test::ReadTextFile(gameDir_ + "samplegame.log"); }
    std::vector<std::string> Dropped() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    bool Registered() const { return !RegisteredLaunchMark().empty(); }
    // A routed process can be ended once its route window exists; one that is still
    // starting up misses the request.
    static bool HasRouteWindow(pid_t pid) {
        const std::string name = RouteWindowClassName(static_cast<uint32_t>(pid));
        for (const win::WindowInfo& window : win::EnumWindows()) {
            if (window.className == name)
                return true;
        }
        return false;
    }
    bool Reported(test::MainWindowStandIn& main) {
        for (const auto& e : main.Events(WM_ROUTE_ADDDEST)) {
            if (e.lParam == inet_addr(serverIp_))
                return true;
        }
        return false;
    }

    test::PrivateNetwork network_;
    const char* serverIp_ = network_.ready() ? test::kPrivateServerIp : "127.0.0.3";
    test::IsolatedSystem system_;
    std::string appDir_ = system_.root() + "app/";
    std::string gameDir_ = system_.root() + "game dir/";
    std::string userDir_ = system_.root() + "user/";
    test::ChildProcess server_;
    int port_ = 0;
    std::atomic<int> erased_{0}, started_{0}, ended_{0};
    std::atomic<Clock::time_point> endedAt_{};
    std::mutex mutex_;
    std::vector<std::string> dropped_;
};

TEST_F(GameLaunchTest, AGameRunsFromItsFolderRoutedAndItsEndWithdrawsTheRegistration) {
    test::MainWindowStandIn main(1);
    // Stands for a VPN the main program runs: its own child, which must not hold the game.
    test::ChildProcess vpn({"sleep", "120"});
    Configure(5);
    auto launcher = MakeLauncher(appDir_);
    ASSERT_TRUE(launcher->ProviderBound());
    const StartOutcome outcome =
        launcher->StartGame("Sample Game", "\"" + Game() + "\" --rounds 1");
    ASSERT_EQ(outcome.result, StartResult::kStarted) << outcome.message;
    EXPECT_EQ(erased_, 1);
    EXPECT_TRUE(Registered());
    EXPECT_EQ(launcher->RunningGameName(), "Sample Game");
    EXPECT_EQ(launcher->RunningGameFolder(), gameDir_);
    ASSERT_TRUE(test::WaitUntil([&] { return started_ == 1; }));
    EXPECT_TRUE(launcher->GameRunning());

    // The default start passes no parameters: all five rounds of its file are played, from
    // its own folder (it finds its file there), and the helper ran alongside.
    EXPECT_EQ(WaitExit(static_cast<pid_t>(outcome.pid), 30s), 0) << GameLog();
    const auto gameEnd = Clock::now();
    EXPECT_EQ(test::LogValues(GameLog(), "round").size(), 5u) << GameLog();
    EXPECT_EQ(test::LogValues(GameLog(), "helper").size(), 1u) << GameLog();
    EXPECT_EQ(test::LogValues(GameLog(), "helper round").size(), 5u) << GameLog();
    if (network_.ready()) {
        EXPECT_TRUE(Reported(main)) << "the game's server was not reported";
    }

    // Ten looks without a process of the game; the VPN stand-in still runs.
    ASSERT_TRUE(test::WaitUntil([&] { return ended_ == 1; }, 20s));
    const auto noticedAfter = endedAt_.load() - gameEnd;
    EXPECT_GE(noticedAfter, 4s);
    EXPECT_LE(noticedAfter, 10s);
    EXPECT_EQ(Dropped(), std::vector<std::string>{"Sample Game"});
    EXPECT_FALSE(Registered());
    EXPECT_EQ(launcher->RunningGameName(), "");
    EXPECT_FALSE(launcher->GameRunning());
    EXPECT_EQ(started_, 1);
}

TEST_F(GameLaunchTest, StoppingAsksFirstThenEndsTheGameAndItsHelperWithTheRouteExitCode) {
    Configure(0);  // plays until ended
    auto launcher = MakeLauncher(appDir_);
    // Nothing runs yet: nothing is asked.
    std::vector<std::string> asked;
    auto answer = [&](bool yes) {
        return [&asked, yes](const std::string& text) {
            asked.push_back(text);
            return yes;
        };
    };
    EXPECT_TRUE(ConfirmStopGame(*launcher, kTextConfirmStopGame, {}, answer(true)));
    EXPECT_TRUE(asked.empty());

    const StartOutcome outcome = launcher->StartGame("Sample Game", "\"" + Game() + "\" ");
    ASSERT_EQ(outcome.result, StartResult::kStarted) << outcome.message;
    ASSERT_TRUE(test::WaitUntil([&] {
        return !test::LogValues(GameLog(), "helper round").empty() &&
               !test::LogValues(GameLog(), "round").empty();
    })) << GameLog();
    ASSERT_EQ(test::LogValues(GameLog(), "helper").size(), 1u);
    const pid_t helper = std::stoi(test::LogValues(GameLog(), "helper")[0]);
    ASSERT_TRUE(test::WaitUntil([&] { return started_ == 1; }));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return HasRouteWindow(static_cast<pid_t>(outcome.pid)) && HasRouteWindow(helper); }));

    // No: everything stays as it was.
    EXPECT_FALSE(ConfirmStopGame(*launcher, kTextConfirmStopGame, {}, answer(false)));
    EXPECT_EQ(asked, std::vector<std::string>{kTextConfirmStopGame});
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(process::IsAlive(outcome.pid));
    EXPECT_TRUE(process::IsAlive(static_cast<uint32_t>(helper)));
    EXPECT_TRUE(launcher->GameRunning());
    EXPECT_FALSE(launcher->StopRequested());
    EXPECT_TRUE(Registered());

    // Yes: every routed process ends itself.
    EXPECT_TRUE(ConfirmStopGame(*launcher, kTextConfirmStopGame, {}, answer(true)));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(WaitExit(static_cast<pid_t>(outcome.pid), 10s), kRouteExitStatus);
    EXPECT_EQ(WaitExit(helper, 10s), kRouteExitStatus);
    ASSERT_TRUE(test::WaitUntil([&] { return ended_ == 1; }, 15s));
    EXPECT_FALSE(Registered());
    EXPECT_EQ(launcher->RunningGameName(), "");
    EXPECT_FALSE(launcher->StopRequested());
    EXPECT_FALSE(Dropped().empty());
}

TEST_F(GameLaunchTest, AGameWhoseLauncherQuitsAtOnceRunsWhileTheRealProgramLives) {
    Configure(45, 200);  // about nine seconds
    const std::string script = gameDir_ + "start game.sh";
    test::WriteTextFile(script, "#!/bin/sh\n./" + GameName() + " &\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    auto launcher = MakeLauncher(appDir_);
    const StartOutcome outcome = launcher->StartGame("Scripted", "\"" + script + "\" ");
    ASSERT_EQ(outcome.result, StartResult::kStarted) << outcome.message;
    EXPECT_EQ(WaitExit(static_cast<pid_t>(outcome.pid), 10s), 0);
    const auto launcherGone = Clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return !test::LogValues(GameLog(), "game").empty(); }));
    const pid_t game = std::stoi(test::LogValues(GameLog(), "game")[0]);
    // Well past ten looks after the launcher ended, the game still counts as running.
    std::this_thread::sleep_until(launcherGone + 6500ms);
    ASSERT_TRUE(process::IsAlive(static_cast<uint32_t>(game))) << GameLog();
    EXPECT_EQ(ended_, 0);
    EXPECT_TRUE(launcher->GameRunning());
    EXPECT_EQ(launcher->RunningGameName(), "Scripted");
    EXPECT_EQ(WaitExit(game, 30s), 0) << GameLog();
    ASSERT_TRUE(test::WaitUntil([&] { return ended_ == 1; }, 20s));
    EXPECT_FALSE(Registered());
}

TEST_F(GameLaunchTest, TheCompatibleStartPassesItsParametersInTheGamesFolder) {
    Configure(1000);
    auto launcher = MakeLauncher(appDir_);
    const StartOutcome outcome =
        launcher->StartGame("Sample Game", "\"" + Game() + "\" --rounds 2|1");
    ASSERT_EQ(outcome.result, StartResult::kStarted) << outcome.message;
    EXPECT_EQ(WaitExit(static_cast<pid_t>(outcome.pid), 30s), 0) << GameLog();
    EXPECT_EQ(test::LogValues(GameLog(), "round").size(), 2u) << GameLog();
    ASSERT_TRUE(test::WaitUntil([&] { return ended_ == 1; }, 20s));
}

TEST_F(GameLaunchTest, StartsThatCannotGoAheadRegisterNothing) {
    Configure(0);
    // The same program already runs, started by other means.
    test::ChildProcess running({Game()}, {}, gameDir_);
    ASSERT_TRUE(test::WaitUntil([&] { return !test::LogValues(GameLog(), "round").empty(); }))
        << GameLog();
    auto launcher = MakeLauncher(appDir_);
    struct Case {
        const char* what;
        std::string line;
        StartResult result;
        std::string message;
    } cases[] = {
        {"already running", "\"" + Game() + "\" ", StartResult::kAlreadyRunning,
         kTextGameAlreadyRunning},
        {"no program (a cancelled dialog)", "", StartResult::kNoProgram, ""},
        {"an empty quoted path", "\"\" ", StartResult::kNoProgram, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StartOutcome outcome = launcher->StartGame("Sample Game", c.line);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_FALSE(Registered());
        EXPECT_EQ(launcher->RunningGameName(), "");
        EXPECT_EQ(erased_, 0);
    }
    // Without the provider library nothing can be registered; the start is refused.
    auto unbound = MakeLauncher(userDir_);
    EXPECT_FALSE(unbound->ProviderBound());
    // The program and its helper (the same executable) end, and are reaped.
    ASSERT_EQ(test::LogValues(GameLog(), "helper").size(), 1u) << GameLog();
    const pid_t runningHelper = std::stoi(test::LogValues(GameLog(), "helper")[0]);
    kill(-running.pid(), SIGKILL);
    running.Wait();
    EXPECT_EQ(WaitExit(runningHelper, 10s), 128 + SIGKILL);
    const StartOutcome outcome = unbound->StartGame("Sample Game", "\"" + Game() + "\" ");
    EXPECT_EQ(outcome.result, StartResult::kNoProvider);
    EXPECT_NE(outcome.message.find(kProviderLibrary), std::string::npos) << outcome.message;
    EXPECT_FALSE(Registered());
    EXPECT_EQ(unbound->RunningGameName(), "");
}

TEST_F(GameLaunchTest, ASecondStartWhileAGameRunsIsIgnoredAndAMissingProgramIsReported) {
    Configure(0);
    auto launcher = MakeLauncher(appDir_);
    const StartOutcome first = launcher->StartGame("Sample Game", "\"" + Game() + "\" ");
    ASSERT_EQ(first.result, StartResult::kStarted) << first.message;
    const std::string mark = RegisteredLaunchMark();
    EXPECT_EQ(launcher->StartGame("Other", "\"/bin/true\" ").result, StartResult::kBusy);
    EXPECT_EQ(RegisteredLaunchMark(), mark);  // the running game's registration stays
    EXPECT_EQ(launcher->RunningGameName(), "Sample Game");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return started_ == 1 && HasRouteWindow(static_cast<pid_t>(first.pid)); }));
    // The window closes: stopped without asking.
    EXPECT_TRUE(ConfirmStopGame(*launcher, kTextConfirmStopGame, {false, true}, {}));
    EXPECT_EQ(WaitExit(static_cast<pid_t>(first.pid), 10s), kRouteExitStatus);
    ASSERT_TRUE(test::WaitUntil([&] { return ended_ == 1; }, 15s));

    // A program that cannot be started is reported at once and its registration withdrawn.
    const StartOutcome missing =
        launcher->StartGame("Gone", "\"" + gameDir_ + "no such program\" |1");
    EXPECT_EQ(missing.result, StartResult::kStartFailed);
    EXPECT_NE(missing.message.find("no such program"), std::string::npos) << missing.message;
    EXPECT_FALSE(Registered());
    EXPECT_EQ(launcher->RunningGameName(), "");
}

}  // namespace
}  // namespace vx::games
