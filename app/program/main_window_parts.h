#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "app/acceleration_controller.h"
#include "app/destinations/destination_service.h"
#include "app/nodes/node_list.h"
#include "client/client_handler.h"

class TVXLMainForm;

// The main window's node list and destination register, bound to the controller, the
// login-server client and the window: the ticked node is the one the controller connects
// to, measurements are reported to the login server, routed programs' destinations are
// registered and routed while connected, and both lists show in the window.
class MainWindowParts : public QObject {
    Q_OBJECT
public:
    // Where the parts keep their files.
    struct Places {
        std::string programFolder;  // holds routes.dat; ends in '/'
        std::string settingsFile;   // Vexalon.ini
        std::string registerFile;   // the route registration file
    };
    using NodeReportSink = std::function<void(const std::vector<vx::client::NodeReportEntry>&)>;
    // routes.dat lies in the program's folder, the register in the route registration file;
    // node reports go to `nodeReport` (the login-server client).
    MainWindowParts(vx::app::AccelerationController& controller, TVXLMainForm& form,
                    const Places& places, vx::app::RouteTableAccess& routes,
                    NodeReportSink nodeReport);
    ~MainWindowParts() override;

    vx::app::NodeList& Nodes() { return nodes_; }
    vx::app::DestinationService& Destinations() { return destinations_; }
    // The name destinations reported by routed programs are registered under: the game
    // started through the game page, empty while none runs.
    void setRunningGameName(std::function<std::string()> name) {
        runningGameName_ = std::move(name);
    }

    // Reads the node list afresh and measures it (after sign-in, after routes.dat changed).
    void ReloadRoutes() { nodes_.reloadRoutes(); }

private:
    void wire();

    vx::app::AccelerationController& controller_;
    TVXLMainForm& form_;
    vx::app::NodeList nodes_;
    vx::app::DestinationService destinations_;
    std::function<std::string()> runningGameName_;
};
