#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "games/game_processes.h"

// The watcher of one started game: every half second it looks which of the game's
// processes live, says when the game is seen running, and ends once none has lived for ten
// looks in a row (about five seconds), which also covers a game that never showed up.
namespace vx::games {

class TMonitGameThread {
public:
    struct Settings {
        uint32_t seedPid = 0;  // the process the launch started
        GameIdentity game;
        std::chrono::milliseconds interval{500};
        int idleChecks = 10;
        GameProcessView view = MachineGameProcessView();
    };
    // Called on the thread itself; they must only hand the news on (post it), not wait.
    struct Events {
        std::function<void()> started;  // not running -> running
        std::function<void()> ended;    // the last call; the thread ends after it
    };

    // `stopRequested` makes every look count as one without a living process; `gameRunning`
    // is written by the thread. Both outlive the thread. It starts at once.
    TMonitGameThread(Settings settings, const std::atomic<bool>& stopRequested,
                     std::atomic<bool>& gameRunning, Events events);
    // Asks the thread to end and waits for it (without a final "ended").
    ~TMonitGameThread();
    TMonitGameThread(const TMonitGameThread&) = delete;
    TMonitGameThread& operator=(const TMonitGameThread&) = delete;

    void Terminate();
    bool finished() const { return finished_.load(); }

private:
    void Execute();

    Settings settings_;
    const std::atomic<bool>& stopRequested_;
    std::atomic<bool>& gameRunning_;
    Events events_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool terminate_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace vx::games
