/*
 * Builds the node list and the destination service from the given places and binds them to the
 * controller and the window. The destination service reaches the controller through hooks, the
 * ticked node becomes the controller's active node, and two list views are created over the
 * window's widgets. The destructor clears the controller's bindings, so the controller no longer
 * calls into these parts once they are gone.
 */
#include "app/program/main_window_parts.h"

#include <QListWidget>

#include "app/destinations/controller_hooks.h"
#include "gui/main/connection_list_view.h"
#include "gui/main/main_form.h"
#include "gui/main/route_list_view.h"

using vx::app::AccelerationController;
using vx::app::NodeList;

MainWindowParts::MainWindowParts(AccelerationController& controller, TVXLMainForm& form,
                                 const Places& places, vx::app::RouteTableAccess& routes,
                                 NodeReportSink nodeReport)
    : controller_(controller),
      form_(form),
      nodes_(places.programFolder, places.settingsFile),
      destinations_(places.registerFile, places.settingsFile, routes) {
    nodes_.setReportSink(std::move(nodeReport));
    wire();
}

MainWindowParts::~MainWindowParts() {
    // The controller outlives these parts: it must not reach the register or the node any
    // more.
    controller_.setDestinationHooks({});
    controller_.setActiveNode(std::nullopt);
    destinations_.StopRouteMonitor();
}

void MainWindowParts::wire() {
    AccelerationController& controller = controller_;

    vx::app::DestinationService::Hooks hooks;
    hooks.postLog = [&controller](int level, const std::string& text) {
        controller.postLog(level, QString::fromStdString(text));
    };
    hooks.balloon = [&controller](const std::string& text, int seconds) {
        emit controller.balloon(QString::fromStdString(text), seconds);
    };
    hooks.vpnMode = [&controller] { return !vx::app::IsProxyMode(controller.netMode()); };
    hooks.disconnect = [&controller] { controller.disconnectClicked(); };
    destinations_.setHooks(std::move(hooks));
    controller.setDestinationHooks(vx::app::DestinationHooksFor(
        destinations_, [this] { return runningGameName_ ? runningGameName_() : std::string(); }));
    connect(&controller, &AccelerationController::stateChanged, this,
            [this](vx::app::SpeedStats state, uint32_t) {
                // Only a full disconnect clears the service's connected flag; every other state
                // change leaves it as it is.
                if (state == vx::app::SpeedStats::ssDisconnected)
                    destinations_.setConnected(false);
            });

    connect(&nodes_, &NodeList::activeRouteChanged, this,
            [&controller](const vx::app::RouteObj* node, bool byUser) {
                // A tick by the user replaces the remembered node, so the saved route is forgotten
                // before the new node is set. A reload that drops the node keeps the saved one.
                if (byUser)
                    controller.forgetSavedRoute();
                if (node)
                    controller.setActiveNode(
                        vx::app::NodeChoice{node->name(), node->address(), node->port()});
                else
                    controller.setActiveNode(std::nullopt);
            });
    nodes_.setLastLogLine([this] {
        // An empty log yields an empty string instead of reading item(-1).
        const int lines = form_.lstLog->count();
        return lines > 0 ? form_.lstLog->item(lines - 1)->text() : QString();
    });
    connect(&controller, &AccelerationController::routesFileUpdated, this,
            &MainWindowParts::ReloadRoutes);

    new RouteListView(nodes_, form_.lstRoutes, form_.btnTestSpeed, form_.lblLog);
    auto* connections = new ConnectionListView(destinations_, form_.lstConn, form_.btnDelteRoute,
                                               form_.btnDeleteAllRoute);
    connect(&controller, &AccelerationController::destinationsChanged, connections,
            &ConnectionListView::refresh);
    connect(&controller, &AccelerationController::stateChanged, connections,
            &ConnectionListView::refresh);
}
