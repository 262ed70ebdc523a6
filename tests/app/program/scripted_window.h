#pragma once

// The program's main window over a scripted system: connections, the routing table and the
// files are the test's, so the pages, the destination register and the program's object
// can be driven to every state without a display, a node or a login server.

#include <QApplication>
#include <string>
#include <vector>

#include "app/acceleration_controller.h"
#include "app/program/program_window.h"
#include "netctl/addresses.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "tests/app/destinations/fake_route_table.h"
#include "tests/app/scripted_backend.h"
#include "tests/app/settle_controller.h"
#include "tests/support/temp_env.h"

namespace vx::test {

inline void ScriptedApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "vexalon-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// What a recorded listener of the controller heard of the voice servers.
struct ServerEvent {
    bool started;
    std::string name, addresses;
    int kind;
    bool operator==(const ServerEvent&) const = default;
};

class ServerRecorder : public app::ControllerListener {
public:
    void StateNotify(app::SpeedStats, uint32_t) override {}
    void LogNotify(int, const std::string&) override {}
    void ServerNotify(bool started, const std::string& name, const std::string& addresses,
                      int kind) override {
        events.push_back({started, name, addresses, kind});
    }
    std::vector<ServerEvent> events;
};

// Files, system and routing table of one test.
struct ScriptedSystem {
    ScriptedSystem() {
        ScriptedApplication();
        backend.programList.clear();
    }
    ProgramWindowSetup Setup() {
        ProgramWindowSetup setup;
        setup.backend = &backend;
        setup.programFolder = folder.path();
        setup.settingsFile = folder.File("Vexalon.ini");
        setup.registerFile = folder.File("Vexalon.dat");
        setup.routes = &routes;
        setup.stationWindow = false;
        app::GamePlaces places;
        places.programFolder = folder.path();
        places.dataFolder = folder.path();
        places.settingsFile = folder.File("Vexalon.ini");
        setup.gamePlaces = places;
        return setup;
    }

    // Runs what the controller queued, and a running hang-up to its end.
    static void Settle(app::AccelerationController& controller) { SettleController(controller); }
    // The dial of a connect already clicked ends connected over the VPN (interface 42).
    void DialConnects(app::AccelerationController& controller) {
        backend.vpnHandle = backend.dialHandle;
        backend.projected = true;
        controller.handleMessage(WM_DIAL_STATE, kStateConnected, 0);
        Settle(controller);
    }
    // The dial of a connect already clicked fails with `error`.
    void DialFails(app::AccelerationController& controller, uint32_t error) {
        controller.handleMessage(WM_DIAL_STATE, kStateDisconnected, error);
        Settle(controller);
    }
    // Ticks a node and connects in the automatic VPN mode.
    void ConnectVpn(app::AccelerationController& controller, const std::string& nodeName) {
        controller.setNetMode(app::kModeAuto);
        controller.setActiveNode(app::NodeChoice{nodeName, "192.0.2.10", 0});
        controller.connectClicked();
        DialConnects(controller);
    }
    // Ticks a node and connects through its proxy.
    void ConnectProxy(app::AccelerationController& controller, const std::string& nodeName) {
        controller.setNetMode(app::kModeProxy);
        controller.setActiveNode(app::NodeChoice{nodeName, "192.0.2.10", 0});
        controller.connectClicked();
        controller.timerTick();
        Settle(controller);
    }
    size_t RoutesOnTunnel(const char* address) {
        return routes.Routes(netctl::StrToIP(address), 42);
    }

    // The catalogue and the windows of the test's own.
    IsolatedSystem isolated;
    TempDir folder;
    app::test::ScriptedBackend backend;
    FakeRouteTable routes;
};

}  // namespace vx::test
