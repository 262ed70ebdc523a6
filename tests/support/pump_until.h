#pragma once

// Runs the Qt event loop of the calling thread until a condition holds, for tests and
// benchmarks that drive windows and controllers whose work arrives as events.

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vx::test {

// Runs the loop until `done` holds or the time is up; whether it held. `done` is asked
// every 10 ms and once more at the end.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

}  // namespace vx::test
