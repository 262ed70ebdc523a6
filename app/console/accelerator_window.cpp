#include "app/console/accelerator_window.h"

#include <QCoreApplication>
#include <cstdio>

#include "app/station_pump.h"
#include "netctl/addresses.h"
#include "platform/winstation/winstation.h"
#include "route/proxy.h"

namespace vx::console {

namespace {

// Messages still queued after the quit are handled up to this many: a sender that keeps
// posting cannot keep the session from ending.
constexpr int kDrainLimit = 100000;

}  // namespace

std::string DestinationLine(uint32_t address) {
    return "destination " + netctl::IPToStr(address);
}

std::string ProxyStateLine(uint32_t state, uint32_t code) {
    if (state == kStateConnected)
        return "proxy: connected";
    if (state == kStateDisconnected)
        return "proxy: failed, error " + std::to_string(code);
    return "proxy: state " + std::to_string(state) +
           (code != 0 ? ", error " + std::to_string(code) : std::string());
}

void ShowOnConsole(app::AccelerationController& controller) {
    // Every connect asks about its destination; a line for each would bury the new.
    QObject::connect(&controller, &app::AccelerationController::destinationReported,
                     [](uint32_t address, bool firstTime) {
                         if (firstTime)
                             PrintLine(DestinationLine(address));
                     });
    QObject::connect(&controller, &app::AccelerationController::dialStateReceived,
                     [](uint32_t state, uint32_t code) { PrintLine(ProxyStateLine(state, code)); });
}

void RunMessageLoop() {
    app::StationPump pump;
    if (pump.active()) {
        QObject::connect(&pump, &app::StationPump::quitRequested, QCoreApplication::instance(),
                         [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    win::Message message;
    for (int handled = 0; handled < kDrainLimit && win::PeekMessage(message); ++handled) {
        if (message.window != 0)
            win::DispatchMessage(message);
    }
    QCoreApplication::sendPostedEvents();
}

void PrintLine(const std::string& text) {
    const std::string line = kLinePrefix + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vx::console
