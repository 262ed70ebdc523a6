/*
 * Runs the calling thread's pending Qt events once, without blocking.
 */
#include "app/pump_messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace vx::app {

bool PumpMessages() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // With no event dispatcher on this thread nothing can be handled: false.
    if (dispatcher == nullptr)
        return false;
    return dispatcher->processEvents(QEventLoop::AllEvents);
}

}  // namespace vx::app
