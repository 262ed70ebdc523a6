#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "games/provider_binding.h"

// Starts one game at a time so that the provider routes it, watches it until its last
// process has ended, and withdraws the registration then; or stops it on request. The
// page's buttons and the connection handling sit above this.
namespace vx::games {

class TMonitGameThread;

// The socket layer preloaded into every started game.
inline constexpr const char* kSocketLayerLibrary = "libvxsocket.so";
// The shortcut through which a game is started in the default mode.
inline constexpr const char* kLaunchShortcut = "temp.desktop";

struct LauncherSetup {
    std::string programFolder;   // holds the socket layer; ends in '/'
    std::string shortcutFolder;  // a folder of the user's own for the shortcut; ends in '/'
    ProviderBinding provider;
    std::chrono::milliseconds monitorInterval{500};
    int idleChecks = 10;
};

// How the launcher reaches the rest of the program. Every member may be left empty.
struct LauncherHooks {
    // Runs a piece of the launcher's work on the owner's thread (the window thread posts it
    // to itself); empty: run at once on the monitor's thread.
    std::function<void(std::function<void()>)> post;
    // Forget the game destinations registered so far (before a registration).
    std::function<void()> eraseGameDestinations;
    // Drop the destinations of the game that ended, disconnecting when none is left.
    std::function<void(const std::string& gameName)> dropGameDestinations;
    // After the launcher took the news in (on the owner's thread).
    std::function<void()> gameStarted;
    std::function<void()> gameEnded;
};

enum class StartResult {
    kStarted,
    kBusy,                // a game started earlier has not ended yet: nothing done
    kNoProgram,           // the line names no program (cancelled or empty path)
    kAlreadyRunning,      // the program already runs; message holds the text to show
    kNoProvider,          // the provider library could not be bound
    kRegistrationFailed,  // CreateRoute failed
    kStartFailed,         // the program could not be started; registration withdrawn
};

struct StartOutcome {
    StartResult result = StartResult::kNoProgram;
    std::string message;  // for the user (kAlreadyRunning) or the log
    uint32_t pid = 0;     // the process started (kStarted)
};

class GameLauncher {
public:
    GameLauncher(LauncherSetup setup, LauncherHooks hooks);
    // Ends the monitor (without the end's clean-up): the owner stops a running game first.
    ~GameLauncher();
    GameLauncher(const GameLauncher&) = delete;
    GameLauncher& operator=(const GameLauncher&) = delete;

    // The launch sequence for a game and its stored launch line.
    StartOutcome StartGame(const std::string& gameName, const std::string& launchLine);

    // Asks every routed process to end itself (exit code 1971) and counts the game as not
    // running from the monitor's next look on. `pump` handles the owner's pending work
    // while the end is awaited (up to about 800 ms); true when the registration was
    // withdrawn within that time, false when that is left to the monitor's end.
    bool StopGame(const std::function<void()>& pump = {});

    std::string RunningGameName() const;
    std::string RunningGameFolder() const;
    bool GameRunning() const { return gameRunning_.load(); }
    bool StopRequested() const { return stopRequested_.load(); }
    bool ProviderBound() const { return setup_.provider.bound(); }

private:
    void OnGameStarted();
    void OnGameEnded();
    void ReleaseGameRoute();
    void Post(std::function<void()> work);

    LauncherSetup setup_;
    LauncherHooks hooks_;
    mutable std::mutex mutex_;
    std::string runningGameName_;
    std::string runningGameFolder_;
    std::atomic<bool> gameRunning_{false};
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<TMonitGameThread> monitor_;
    // Work posted by the monitor checks this before touching the launcher, which may be
    // gone by the time the owner runs it.
    std::shared_ptr<std::atomic<GameLauncher*>> self_;
};

// The preload list a started game gets: the socket layer first, then every other entry of
// `existing` in its order (entries separated by ':' or blanks).
std::string PreloadListWith(const std::string& layer, const std::string& existing);

}  // namespace vx::games
