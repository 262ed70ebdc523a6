/*
 * Runs the watch of one started game on its own thread. Execute asks the game's process table at
 * each interval and publishes the result in the shared running flag. Terminate and the destructor
 * end the loop through the mutex-guarded flag and the condition variable.
 */
#include "games/monit_game_thread.h"

namespace vx::games {

TMonitGameThread::TMonitGameThread(Settings settings, const std::atomic<bool>& stopRequested,
                                   std::atomic<bool>& gameRunning, Events events)
    : settings_(std::move(settings)),
      stopRequested_(stopRequested),
      gameRunning_(gameRunning),
      events_(std::move(events)) {
    // The thread starts in the body, after every member it reads has been initialized.
    thread_ = std::thread([this] { Execute(); });
}

TMonitGameThread::~TMonitGameThread() {
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

void TMonitGameThread::Terminate() {
    {
        std::lock_guard lock(mutex_);
        terminate_ = true;
    }
    wake_.notify_all();
}

void TMonitGameThread::Execute() {
    GameProcessTable table(settings_.seedPid, std::move(settings_.game));
    int idle = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (terminate_)
                break;
        }
        // A stop request counts as no living process, and the table is then not asked at all.
        const bool running = !stopRequested_.load() && table.Check(settings_.view);
        if (running != gameRunning_.load()) {
            gameRunning_.store(running);
            if (running && events_.started)
                events_.started();
        }
        // idle counts looks in a row without the game; one running look resets it to zero.
        idle = running ? 0 : idle + 1;
        if (idle >= settings_.idleChecks) {
            if (events_.ended)
                events_.ended();
            break;
        }
        std::unique_lock lock(mutex_);
        // The predicate is true only once Terminate has set the flag, so the destructor's join
        // never waits out a full interval.
        if (wake_.wait_for(lock, settings_.interval, [this] { return terminate_; }))
            break;
    }
    finished_.store(true);
}

}  // namespace vx::games
