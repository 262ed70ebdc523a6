#include "app/station_pump.h"

#include "platform/winstation/winstation.h"

namespace vx::app {

StationPump::StationPump(QObject* parent) : QObject(parent) {
    const int descriptor = win::MessageQueueDescriptor();
    if (descriptor < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StationPump::drain);
}

void StationPump::drain() {
    // Bounded, so that a sender flooding the queue cannot starve the window's painting: what
    // is left keeps the descriptor readable and comes with the next round of the loop.
    constexpr int kMessagesPerRound = 256;
    win::Message message;
    for (int handled = 0; handled < kMessagesPerRound && win::PeekMessage(message); ++handled) {
        if (message.window == 0 && message.message == win::kWmQuit) {
            emit quitRequested(static_cast<int>(message.wParam));
            continue;
        }
        win::DispatchMessage(message);
    }
}

}  // namespace vx::app
