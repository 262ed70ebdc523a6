#pragma once

// Stands in for the user in front of modal windows: acts on the next one of a type once it
// is up; the loop is pumped with PumpUntil.

#include <QApplication>
#include <QTimer>
#include <functional>

#include "tests/gui/support/form_application.h"
#include "tests/support/pump_until.h"

namespace vx::test {

// Acts on the next modal window of type T once it is up (polled from the event loop).
template <typename T>
void WhenModalOpens(std::function<void(T&)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*window);
        }
    });
    timer->start(10);
}

}  // namespace vx::test
