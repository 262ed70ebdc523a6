#pragma once

#include <QApplication>
#include <chrono>
#include <string>

#include "app/acceleration_controller.h"
#include "app/station_pump.h"
#include "app/system_connection_backend.h"
#include "gui/main/main_form.h"
#include "tests/support/netns_pair.h"
#include "tests/support/pump_until.h"

namespace vx::test {

// The main window over the system's real parts, as the program puts it together: the form,
// its controller over the real connection backend, and the window station's pump. It brings
// its own application, so a process forked to run as another user makes it afresh.
class SystemWindow {
    // First, so the application exists before any of the window's parts.
    int argc_ = 1;
    char name_[16] = "vexalon_window";
    char* argv_[2] = {name_, nullptr};
    QApplication application_{argc_, argv_};

public:
    SystemWindow(const std::string& programFolder, const std::string& settingsFile)
        : backend(programFolder), controller(backend, settingsFile), form(controller) {}

    // The station window through which routed programs find the main window; whether made.
    bool OpenStation() {
        return controller.createStationWindow(TVXLMainForm::Caption().toStdString());
    }

    // Starts the controller and connects through the form in the automatic (VPN) mode to the
    // node of the namespace pair; whether connected in time.
    bool ConnectToPairNode(const std::string& nodeName, const std::string& user,
                           const std::string& password) {
        controller.start();
        controller.setNetMode(app::kModeAuto);
        controller.setNodeAccount(user, password);
        controller.setActiveNode(app::NodeChoice{nodeName, NetnsPair::kNodeAddress, 0});
        form.btnConnect->click();
        return PumpUntil([&] { return controller.connected(); }, std::chrono::seconds(40));
    }

    app::SystemConnectionBackend backend;
    app::AccelerationController controller;
    TVXLMainForm form;
    app::StationPump pump;
};

}  // namespace vx::test
