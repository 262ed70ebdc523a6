// Which processes count as the game, over scripted process lists, and the watcher's
// started/ended news over them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "games/game_processes.h"
#include "games/monit_game_thread.h"
#include "tests/support/child_process.h"

namespace vx::games {
namespace {

// One process as the scripted machine reports it. start is the start time that tells a reused id
// from the earlier process, mark is its launch mark (empty for none), comm is the kernel's short
// name, and uid defaults to the user of kGame.
struct Proc {
    uint32_t pid, parent;
    const char* exe;
    const char* path;
    const char* mark = "";
    uint64_t start = 1;
    const char* comm = nullptr;  // defaults to exe
    uint32_t uid = 1000;
};

// A machine whose process list the test sets between looks.
class ScriptedMachine {
public:
    // Replaces the whole list under the lock, because a watcher thread may be reading it through a
    // view at the same moment.
    void Set(std::vector<Proc> processes) {
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }
    // The view's functions capture this machine and read its list at each call, so a view sees
    // later Set calls and must not outlive the machine.
    GameProcessView View() {
        GameProcessView view;
        view.processes = [this] {
            std::lock_guard lock(mutex_);
            std::vector<ProcessSample> samples;
            for (const Proc& p : processes_)
                samples.push_back(
                    {p.pid, p.parent, p.start, p.exe, p.comm ? p.comm : p.exe, p.uid});
            return samples;
        };
        view.executablePath = [this](uint32_t pid) { return Field(pid, &Proc::path); };
        view.launchMark = [this](uint32_t pid) { return Field(pid, &Proc::mark); };
        return view;
    }

private:
    // Reads one text field, chosen by member pointer, of the process with the given id; an id not
    // in the list gives an empty string, as for a process that has gone.
    std::string Field(uint32_t pid, const char* Proc::*field) {
        std::lock_guard lock(mutex_);
        for (const Proc& p : processes_) {
            if (p.pid == pid)
                return p.*field;
        }
        return {};
    }
    std::mutex mutex_;
    std::vector<Proc> processes_;
};

// The game's folder, its program and script names, its launch mark and its user; the folder's
// trailing slash is what the path cases below rely on.
const GameIdentity kGame = {"/games/g/", {"g-client", "start-the-game.sh"}, "mark-1", 1000};
constexpr uint32_t kMain = 100;  // the main program
constexpr uint32_t kSeed = 200;  // what the launch started

// One table serves all steps, so what it learnt carries over. The helper 201 still counts after
// the seed is gone only because it was seen as the seed's child before. kMain's child 101 never
// counts, and kSeed with start time 99 is not the seed first seen with start time 1.
TEST(GameProcessTableTest, LooksFollowTheGameAcrossItsProcesses) {
    const Proc mainProgram{kMain, 1, "Vexalon", "/opt/vx/Vexalon"};
    const Proc vpn{101, kMain, "openvpn", "/usr/sbin/openvpn"};
    const Proc seed{kSeed, 1, "run", "/games/g/run"};
    struct Step {
        const char* what;
        std::vector<Proc> machine;
        bool running;
    } steps[] = {
        {"before the launched process shows, nothing runs", {mainProgram, vpn}, false},
        {"the launched process runs", {mainProgram, vpn, seed}, true},
        {"its child is the game's even from elsewhere",
         {mainProgram, vpn, seed, {201, kSeed, "helper", "/usr/bin/helper"}},
         true},
        {"the child keeps the game running after the launcher ended",
         {mainProgram, vpn, {201, 1, "helper", "/usr/bin/helper"}},
         true},
        {"the main program's own children (the VPN) never hold the game",
         {mainProgram, vpn},
         false},
        {"a new process with the launched id but a new start time is another program",
         {mainProgram, vpn, {kSeed, 1, "other", "/usr/bin/other", "", 99}},
         false},
        {"a descendant with a smaller id than its parent is followed",
         {mainProgram,
          vpn,
          {300, 1, "g-client", "/opt/elsewhere/g-client"},
          {150, 300, "worker", "/usr/bin/worker"}},
         true},
    };
    ScriptedMachine machine;
    GameProcessTable table(kSeed, kGame);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        machine.Set(step.machine);
        // Check gets a fresh view at each step and answers whether any process still counts as the
        // game.
        EXPECT_EQ(table.Check(machine.View()), step.running);
    }
}

// Each case puts one process, not descended from kSeed, on a fresh machine and table, so only its
// name, path, mark or user decide. The script case relies on the kernel keeping 15 characters of a
// name: start-the-game.sh shows as start-the-game. A path under /games/g2/ fails because /games/g/
// with its slash is not a prefix of it.
TEST(GameProcessTableTest, ProcessesNotStartedFromTheGameCountByNamePathOrMark) {
    struct Case {
        const char* what;
        Proc process;
        bool counts;
    } cases[] = {
        {"a program name of the game folder", {300, 1, "g-client", "/opt/x/g-client"}, true},
        {"a script of the game folder, named by the kernel",
         {300, 1, "bash", "/usr/bin/bash", "", 1, "start-the-game."},
         true},
        {"an executable inside the game folder", {300, 1, "other", "/games/g/sub/other"}, true},
        {"an executable in a folder that only starts like it",
         {300, 1, "other", "/games/g2/other"},
         false},
        {"the launch mark of the registration", {300, 1, "java", "/usr/bin/java", "mark-1"}, true},
        {"a mark of an earlier registration", {300, 1, "java", "/usr/bin/java", "mark-0"}, false},
        {"an unrelated program", {300, 1, "bash", "/usr/bin/bash"}, false},
        {"another user's program of the game's name",
         {300, 1, "g-client", "/games/g/g-client", "mark-1", 1, nullptr, 1001},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMachine machine;
        machine.Set({c.process});
        GameProcessTable table(kSeed, kGame);
        EXPECT_EQ(table.Check(machine.View()), c.counts);
    }
    // Without a mark of its own the game does not claim processes that carry none.
    ScriptedMachine machine;
    machine.Set({{300, 1, "bash", "/usr/bin/bash", ""}});
    // An identity with no program names and an empty mark, so only the folder could still match,
    // and /usr/bin/bash lies outside it.
    GameProcessTable unmarked(kSeed, {"/games/g/", {}, "", 1000});
    EXPECT_FALSE(unmarked.Check(machine.View()));
}

// Watchers here read the fixture's machine and share its stop and running flags. The started and
// ended news is counted in atomics because it arrives from the watcher's thread.
class MonitGameThreadTest : public ::testing::Test {
protected:
    // Looks every 10 ms and gives up after 10 looks that find no game, so a vanished game is
    // reported ended after about 100 ms.
    TMonitGameThread::Settings Settings() {
        TMonitGameThread::Settings settings;
        settings.seedPid = kSeed;
        settings.game = kGame;
        settings.interval = std::chrono::milliseconds(10);
        settings.idleChecks = 10;
        settings.view = machine_.View();
        return settings;
    }
    TMonitGameThread::Events Events() {
        return {[this] { ++started_; }, [this] { ++ended_; }};
    }
    ScriptedMachine machine_;
    std::atomic<bool> stop_{false}, running_{false};
    std::atomic<int> started_{0}, ended_{0};
};

// The 100 ms wait spans several looks while the seed lives, yet the started news must come only
// once; emptying the machine then lets the idle looks run out and end the watch.
TEST_F(MonitGameThreadTest, StartedOnceWhileRunningAndEndedAfterTenIdleLooks) {
    machine_.Set({{kSeed, 1, "run", "/games/g/run"}});
    TMonitGameThread monitor(Settings(), stop_, running_, Events());
    ASSERT_TRUE(test::WaitUntil([&] { return running_.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several looks
    EXPECT_EQ(started_, 1);
    EXPECT_EQ(ended_, 0);
    machine_.Set({});
    ASSERT_TRUE(test::WaitUntil([&] { return monitor.finished(); }));
    EXPECT_FALSE(running_);
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(started_, 1);
}

// The counters and flags carry over between the two watchers, so the second end brings ended_ to
// 2. Setting stop_ while the process still lives ends the watch and still sends the ended news.
TEST_F(MonitGameThreadTest, AGameThatNeverShowsEndsAndAStopCountsAsNotRunning) {
    {
        TMonitGameThread never(Settings(), stop_, running_, Events());
        ASSERT_TRUE(test::WaitUntil([&] { return never.finished(); }));
        EXPECT_EQ(started_, 0);
        EXPECT_EQ(ended_, 1);
    }
    machine_.Set({{kSeed, 1, "run", "/games/g/run"}});
    TMonitGameThread stopped(Settings(), stop_, running_, Events());
    ASSERT_TRUE(test::WaitUntil([&] { return running_.load(); }));
    stop_ = true;  // the process still lives
    ASSERT_TRUE(test::WaitUntil([&] { return stopped.finished(); }));
    EXPECT_FALSE(running_);
    EXPECT_EQ(ended_, 2);
}

// Leaving the scope destroys the watcher during a 30 s interval; the test passes only if that wait
// is cut short well under 10 s and no ended news is sent.
TEST_F(MonitGameThreadTest, TerminatingEndsTheThreadWithoutTheEndsNews) {
    machine_.Set({{kSeed, 1, "run", "/games/g/run"}});
    auto settings = Settings();
    settings.interval = std::chrono::seconds(30);  // the wait must be cut short
    const auto before = std::chrono::steady_clock::now();
    {
        TMonitGameThread monitor(std::move(settings), stop_, running_, Events());
        ASSERT_TRUE(test::WaitUntil([&] { return running_.load(); }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(ended_, 0);
}

}  // namespace
}  // namespace vx::games
