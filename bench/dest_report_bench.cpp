// bench_dest_report [COUNT]: the round trip of a routed program's report of a new
// destination, from the routed program's side: the question to the main window and its
// answer, with the register write and the host route on the tunnel in between. The window
// is the program's own (controller, window parts and route monitor) connected to a real
// OpenVPN node in a namespace pair of its own; dest_report_loop asks it about COUNT fresh
// addresses (200 by default, a game's worth). Measured as root (routes added directly) and
// as an ordinary user in the service's group (routes added by vexalon-netd). Needs root.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/acceleration_controller.h"
#include "app/program/main_window_parts.h"
#include "gui/main/main_form.h"
#include "netctl/vpn_dialer.h"
#include "platform/core/paths.h"
#include "platform/winstation/winstation.h"
#include "route/route_registration.h"
#include "tests/gui/support/system_window.h"
#include "tests/support/child_process.h"
#include "tests/support/netd_service.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using namespace vx;

using test::PumpUntil;

struct Setup {
    std::string programFolder;  // the phonebook's folder
    std::string settingsFile;
    std::string loopProgram;
    int count = 0;
    const char* label = "";
};

// Connects the window and has the loop ask it; 0 when every report was routed.
int MeasureThroughTheWindow(const Setup& setup) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::SystemWindow window(setup.programFolder, setup.settingsFile);
    if (!window.OpenStation()) {
        std::fprintf(stderr, "%s: no station window\n", setup.label);
        return 1;
    }
    MainWindowParts parts(
        window.controller, window.form,
        MainWindowParts::Places{setup.programFolder, setup.settingsFile, RouteFileName()},
        app::SystemRouteTable(), [](const std::vector<client::NodeReportEntry>&) {});
    parts.setRunningGameName([] { return std::string("BenchGame"); });
    if (!window.ConnectToPairNode("bench", "gamer", "s3cret")) {
        std::fprintf(stderr, "%s: not connected\n", setup.label);
        return 1;
    }
    auto loop = std::async(std::launch::async, [&] {
        test::ChildProcess child({setup.loopProgram, std::to_string(setup.count), "10.78.0.1"}, {},
                                 {}, true);
        const int code = child.Wait(120s);
        return std::make_pair(code, child.Output());
    });
    PumpUntil([&] { return loop.wait_for(0s) == std::future_status::ready; }, 150s);
    if (loop.wait_for(0s) != std::future_status::ready) {
        std::fprintf(stderr, "%s: the loop did not end\n", setup.label);
        return 1;
    }
    const auto [code, output] = loop.get();
    std::printf("%s: %s", setup.label, output.c_str());
    std::fflush(stdout);
    window.controller.disconnectAndWait();
    return code;
}

int Measure(bool throughService, int count) {
    test::IsolatedSystem system;
    test::TempDir folder;
    test::OpenVpnNode node(folder.path(), "gamer", "s3cret");
    if (!node.failure().empty()) {
        std::fprintf(stderr, "node: %s\n", node.failure().c_str());
        return 1;
    }
    netctl::SetProgramFolderForTesting(folder.path());
    test::NetnsScope inClient(node.pair().client());
    test::TempDir settings;
    Setup setup{folder.path(), settings.File("Vexalon.ini"),
                paths::ProgramFolder() + "dest_report_loop", count, "as root"};
    if (!throughService)
        return test::RunInChild([&] { return MeasureThroughTheWindow(setup); });

    test::TestGroup group;
    const std::string socket = system.runtimeDir() + "netd.sock";
    test::NetdProcess netd(socket, netctl::PhonebookFilePath(), group.name());
    if (!group.ok() || !netd.ready()) {
        std::fprintf(stderr, "no network service: %s\n", netd.Output().c_str());
        return 1;
    }
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    // As the package leaves them: the station reachable by every user, the system folder
    // shared by the group, the settings the user's own.
    win::EnumWindows();
    RouteFileName();
    const uid_t user = test::TestUserId();
    if (!test::ShareWithGroup(system, folder.path(), group.gid()) ||
        chown(settings.path().c_str(), user, group.gid()) != 0)
        return 1;
    setup.label = "through the service";
    const int result =
        test::RunAsUser(user, group.gid(), [&] { return MeasureThroughTheWindow(setup); });
    unsetenv("VEXALON_NETD_SOCKET");
    netd.Stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "bench_dest_report needs root (namespaces, a VPN node)\n");
        return 2;
    }
    if (const std::string missing = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
        !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 2;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    int failures = Measure(false, count);
    failures += Measure(true, count);
    return failures == 0 ? 0 : 1;
}
