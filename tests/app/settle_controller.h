#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/acceleration_controller.h"

namespace vx::test {

// Runs what the controller queued (log lines, a hang-up's status polls), and a running
// hang-up to its end (10 s at most).
inline void SettleController(app::AccelerationController& controller) {
    QCoreApplication::sendPostedEvents();
    if (controller.hangingUp()) {
        QEventLoop loop;
        QObject::connect(&controller, &app::AccelerationController::hangUpFinished, &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::sendPostedEvents();
}

}  // namespace vx::test
