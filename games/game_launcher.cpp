/*
 * Runs one game at a time. StartGame reserves the game's name and folder under the mutex, has the
 * provider create a route for the folder, starts the program with the socket layer preloaded and
 * the launch mark in its environment, and hands the started pid to a TMonitGameThread. The
 * monitor's started and ended events come back through Post, which runs them on the owner's thread
 * when a post hook is set, and self_ keeps that queued work from touching a destroyed launcher.
 * OnGameEnded releases the route and clears the reservation, while StopGame asks the game to end
 * and waits briefly. A non-empty runningGameName_ is what makes the launcher busy.
 */
#include "games/game_launcher.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include "games/game_texts.h"
#include "games/launch_line.h"
#include "games/monit_game_thread.h"
#include "games/program_files.h"
#include "platform/core/error_text.h"
#include "platform/shell/instance_processes.h"
#include "platform/shell/shell_launch.h"
#include "platform/shell/shell_shortcut.h"
#include "route/route_registration.h"
#include "route/route_window.h"

namespace vx::games {
namespace {

// StopGame's wait starts at 1000 ms and drops by 200 ms per pass while it stays above 200 ms. The
// countdowns 1000, 800, 600 and 400 give four passes, so it sleeps at most about 800 ms.
constexpr int kStopWaitStartMs = 1000;
constexpr int kStopWaitFloorMs = 200;
constexpr int kStopWaitStepMs = 200;

// What makes a started program (and all it starts) routed under this registration.
std::vector<std::string> GameEnvironment(const std::string& layer, const std::string& mark) {
    // The program's own preload list is carried into the new one after the layer; an unset
    // variable counts as an empty list.
    const char* existing = std::getenv("LD_PRELOAD");
    std::vector<std::string> env = {"LD_PRELOAD=" +
                                    PreloadListWith(layer, existing != nullptr ? existing : "")};
    // The same mark goes into the monitor's GameIdentity, where a process whose launch mark equals
    // it counts as the game's.
    env.push_back(std::string(kLaunchMarkVariable) + "=" + mark);
    return env;
}

// Drops one trailing slash but leaves a lone "/" alone: "/opt/game/" becomes "/opt/game", while
// "/" stays "/".
std::string FolderWithoutSlash(const std::string& folder) {
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

}  // namespace

std::string PreloadListWith(const std::string& layer, const std::string& existing) {
    std::string list = layer;
    std::string entry;
    auto flush = [&] {
        if (!entry.empty() && entry != layer)
            list += ":" + entry;
        entry.clear();
    };
    for (char c : existing) {
        if (c == ':' || c == ' ' || c == '\t')
            flush();
        else
            entry += c;
    }
    // The last entry has no separator after it, so it is flushed here.
    flush();
    return list;
}

// Every posted closure holds self_ only weakly, so the pointer inside can be cleared on
// destruction and checked by work that is still queued.
GameLauncher::GameLauncher(LauncherSetup setup, LauncherHooks hooks)
    : setup_(std::move(setup)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<GameLauncher*>>(this)) {}

GameLauncher::~GameLauncher() {
    std::unique_ptr<TMonitGameThread> monitor;
    {
        std::lock_guard lock(mutex_);
        monitor = std::move(monitor_);
    }
    // self_ is cleared before the monitor is destroyed, and mutex_ is not held then. Any event the
    // monitor still posts finds a null pointer and does nothing.
    self_->store(nullptr);
    monitor.reset();
}

// Without a post hook, the guarded work runs at once on the caller's thread.
void GameLauncher::Post(std::function<void()> work) {
    std::weak_ptr<std::atomic<GameLauncher*>> weak = self_;
    auto guarded = [weak, work = std::move(work)] {
        auto alive = weak.lock();
        if (alive && alive->load() != nullptr)
            work();
    };
    if (hooks_.post)
        hooks_.post(std::move(guarded));
    else
        guarded();
}

StartOutcome GameLauncher::StartGame(const std::string& gameName, const std::string& launchLine) {
    const LaunchLine line = ParseLaunchLine(launchLine);
    std::unique_ptr<TMonitGameThread> previous;
    std::string folder;
    {
        // The checks and the reservation share one lock, so two starts cannot both pass the busy
        // check. The order of the checks matters: a start while busy answers kBusy even for an
        // empty line.
        std::lock_guard lock(mutex_);
        if (!runningGameName_.empty())
            return {StartResult::kBusy, {}, 0};
        if (line.path.empty())
            return {StartResult::kNoProgram, {}, 0};
        if (instance::IsProgramRunning(line.path))
            return {StartResult::kAlreadyRunning, kTextGameAlreadyRunning, 0};
        if (!setup_.provider.bound())
            return {StartResult::kNoProvider, setup_.provider.error(), 0};
        folder = ProgramFolderOf(line.path);
        // From here until OnGameEnded or giveUp clears it, any other start answers kBusy.
        runningGameName_ = gameName;
        runningGameFolder_ = folder;
        previous = std::move(monitor_);
    }
    // The earlier monitor is destroyed only after the lock is released.
    previous.reset();  // an earlier game's monitor, ended or not, is done with

    if (hooks_.eraseGameDestinations)
        hooks_.eraseGameDestinations();
    // Every failure after the reservation must go through giveUp, or the launcher would stay busy
    // with no game.
    auto giveUp = [&](StartResult result, std::string why) {
        std::lock_guard lock(mutex_);
        runningGameName_.clear();
        runningGameFolder_.clear();
        return StartOutcome{result, std::move(why), 0};
    };
    if (!setup_.provider.CreateRoute(folder))
        return giveUp(StartResult::kRegistrationFailed, "CreateRoute failed for " + folder);
    const std::string mark = RegisteredLaunchMark();
    // Both flags are reset before the process exists, so the monitor starts from "not running, no
    // stop".
    gameRunning_.store(false);
    stopRequested_.store(false);

    const std::vector<std::string> env =
        GameEnvironment(setup_.programFolder + kSocketLayerLibrary, mark);
    // Fail(0) is only a starting value; both branches below assign started.
    Result<uint32_t> started = Result<uint32_t>::Fail(0);
    if (line.compatible) {
        std::vector<std::string> argv = {line.path};
        for (std::string& arg : shell::SplitArguments(line.parameters))
            argv.push_back(std::move(arg));
        started = shell::StartDetached(argv, FolderWithoutSlash(folder), env);
    } else {
        // The default start goes through a desktop shortcut to the program, as a desktop
        // would start it; its parameters are not passed in this mode.
        const std::string link = setup_.shortcutFolder + kLaunchShortcut;
        auto saved = shell::CreateShortcut(line.path, {}, link, {});
        // A failure to save or read the shortcut carries its error into started, so it is reported
        // like a failed start.
        auto shortcut = saved ? shell::ReadShortcut(shell::ShortcutFile(link))
                              : Result<shell::Shortcut>::Fail(saved.error());
        started = shortcut ? shell::StartDetached(shortcut->command, shortcut->workDir, env)
                           : Result<uint32_t>::Fail(shortcut.error());
    }
    if (!started) {
        // The route just created is withdrawn before the reservation is cleared; no monitor is
        // made.
        setup_.provider.ReleaseRoute();
        return giveUp(StartResult::kStartFailed,
                      line.path + ": " + SystemErrorText(started.error()));
    }

    TMonitGameThread::Settings settings;
    settings.seedPid = *started;
    settings.game = {folder, GameProgramNames(folder), mark};
    settings.interval = setup_.monitorInterval;
    settings.idleChecks = setup_.idleChecks;
    TMonitGameThread::Events events;
    events.started = [this] { Post([this] { OnGameStarted(); }); };
    events.ended = [this] { Post([this] { OnGameEnded(); }); };
    // Atomics cannot be copied, so the monitor works on the launcher's own flags. That is why the
    // destructor ends the monitor before the launcher goes away.
    auto monitor = std::make_unique<TMonitGameThread>(std::move(settings), stopRequested_,
                                                      gameRunning_, std::move(events));
    {
        std::lock_guard lock(mutex_);
        monitor_ = std::move(monitor);
    }
    return {StartResult::kStarted, {}, *started};
}

void GameLauncher::OnGameStarted() {
    // A stop request left over from before no longer holds once the game is seen starting.
    stopRequested_.store(false);
    if (hooks_.gameStarted)
        hooks_.gameStarted();
}

void GameLauncher::ReleaseGameRoute() {
    // The route is released before the name is read, so dropGameDestinations gets the name while
    // it is still recorded.
    setup_.provider.ReleaseRoute();
    const std::string name = RunningGameName();
    if (hooks_.dropGameDestinations)
        hooks_.dropGameDestinations(name);
}

void GameLauncher::OnGameEnded() {
    // This runs before the name is cleared, because ReleaseGameRoute reads that name.
    ReleaseGameRoute();
    stopRequested_.store(false);
    {
        std::lock_guard lock(mutex_);
        runningGameName_.clear();
        runningGameFolder_.clear();
    }
    if (hooks_.gameEnded)
        hooks_.gameEnded();
}

bool GameLauncher::StopGame(const std::function<void()>& pump) {
    if (RunningGameName().empty())
        return false;
    // The flag is set before the routed processes are told to end.
    stopRequested_.store(true);
    TerminateRouteProcesses();
    for (int countdown = kStopWaitStartMs; countdown > kStopWaitFloorMs;
         countdown -= kStopWaitStepMs) {
        // Once the monitor reports the game gone, the route is released here. pump lets the
        // owner's pending work, including a posted end, run meanwhile.
        if (!gameRunning_.load()) {
            ReleaseGameRoute();
            return true;
        }
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopWaitStepMs));
    }
    // After four passes, the release is left to OnGameEnded.
    return false;
}

std::string GameLauncher::RunningGameName() const {
    std::lock_guard lock(mutex_);
    return runningGameName_;
}

std::string GameLauncher::RunningGameFolder() const {
    std::lock_guard lock(mutex_);
    return runningGameFolder_;
}

}  // namespace vx::games
