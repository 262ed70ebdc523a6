#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace vx::app {

// Carries the window station's messages into the Qt event loop of the thread that made it:
// whenever the station has something for this thread, posted messages are dispatched to
// their window procedures and sent ones answered, without a busy loop or a second thread.
// Windows that other processes look for (the main window) must be created on this thread.
class StationPump : public QObject {
    Q_OBJECT
public:
    explicit StationPump(QObject* parent = nullptr);

    // False when the calling thread has no station queue (the runtime folder is unusable).
    bool active() const { return notifier_ != nullptr; }

    // Handles everything queued now; the notifier calls it, tests may too.
    void drain();

signals:
    // A quit was posted to this thread's queue (the station's quit message).
    void quitRequested(int exitCode);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vx::app
