// vexalon-console: accelerates one program from a terminal, without the main window.
//
//   vexalon-console [--node HOST[:PORT] --user NAME --password PASS] -- PROGRAM [ARGS]...
//   vexalon-console -deinstroute
//
// It installs the provider into the protocol catalogue, registers the node's SOCKS5 proxy
// (with --node), registers PROGRAM's folder as the accelerated one, starts PROGRAM with the
// socket layer preloaded and the registration's launch mark, and stands in for the main
// window while PROGRAM and everything it starts run: every new destination is printed,
// connections go through the node, and the byte totals are printed at the end. The
// registration and the proxy are withdrawn when the last process of PROGRAM's tree ends;
// the exit code is PROGRAM's.
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/acceleration_controller.h"
#include "app/console/accelerator_window.h"
#include "app/console/console_options.h"
#include "app/console/program_tree.h"
#include "app/provider_installer_ui.h"
#include "app/system_connection_backend.h"
#include "app/system_folder_claim.h"
#include "netctl/addresses.h"
#include "netctl/provider_installer.h"
#include "netctl/resolve_host.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "route/text_utils.h"

extern char** environ;

namespace {

using vx::console::PrintLine;

constexpr int kBadArguments = 2;

// The full path PROGRAM names, searched in PATH as the shell would; empty when not found.
std::string FindProgram(const std::string& name) {
    char resolved[PATH_MAX];
    if (name.find('/') != std::string::npos)
        return realpath(name.c_str(), resolved) != nullptr ? resolved : "";
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 &&
            realpath(candidate.c_str(), resolved) != nullptr)
            return resolved;
        start = end + 1;
    }
    return {};
}

// This process's environment with the launch mark set to `mark` (left out when empty).
std::vector<std::string> ProgramEnvironment(const std::string& mark) {
    const std::string prefix = std::string(vx::kLaunchMarkVariable) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            environment.emplace_back(*entry);
    }
    if (!mark.empty())
        environment.push_back(prefix + mark);
    return environment;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    vx::InitLog();
    if (argc == 2 && std::strcmp(argv[1], "-deinstroute") == 0)
        return vx::app::UninstallProviderUI(false) == 0 ? 0 : 1;

    vx::console::ConsoleOptions options;
    const std::string problem =
        vx::console::ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (options.help) {
        std::fputs(vx::console::UsageText().c_str(), stdout);
        return 0;
    }
    if (!problem.empty()) {
        PrintLine(problem);
        std::fputs(vx::console::UsageText().c_str(), stderr);
        return kBadArguments;
    }
    const std::string programPath = FindProgram(options.program[0]);
    if (programPath.empty()) {
        PrintLine(options.program[0] + ": program not found");
        return 127;
    }
    const bool viaNode = !options.nodeHost.empty();
    std::string nodeAddress;
    if (viaNode) {
        // The proxy registration holds an address: a name would be stored as no address.
        const uint32_t address = vx::netctl::ResolveHost(options.nodeHost);
        if (address == 0 || address == 0xFFFFFFFFu) {
            PrintLine("node " + options.nodeHost + ": no IPv4 address for this name");
            return kBadArguments;
        }
        nodeAddress = vx::netctl::IPToStr(address);
    }

    // Before any thread starts, so that every thread holds the signals back.
    if (!vx::console::BecomeTreeRoot())
        PrintLine(std::string("processes that PROGRAM leaves behind are not waited for: ") +
                  std::strerror(errno));

    if (const std::string claim = vx::app::ClaimSystemFolder(); !claim.empty()) {
        PrintLine(claim);
        return 1;
    }
    // A catalogue that leads with this provider already is left as it is: the records taken
    // around an installation are for changes, and writing them costs every start.
    const int installed = vx::netctl::ProviderLeadsCatalogue(
                              vx::netctl::LayeredProviderId,
                              vx::paths::ProgramFolder() + vx::netctl::kProviderFileName)
                              ? vx::netctl::kProviderAlreadyInstalled
                              : vx::app::InstallProviderUI(false);
    if (installed != 0 && installed != vx::netctl::kProviderAlreadyInstalled) {
        PrintLine("the provider could not be installed (" + std::to_string(installed) + ")");
        return 1;
    }
    if (viaNode) {
        if (nodeAddress != options.nodeHost)
            PrintLine("node " + options.nodeHost + " is " + nodeAddress);
        if (vx::ProxyConnect(nodeAddress, options.nodePort, options.user, options.password) != 1) {
            PrintLine("the proxy could not be registered");
            return 1;
        }
    }
    // The controller's message handling is the main window's; the console only shows it.
    QCoreApplication application(argc, argv);
    vx::app::SystemConnectionBackend backend;
    vx::app::AccelerationController controller(backend, std::string());
    if (viaNode)
        controller.setNetMode(vx::app::kModeProxy);
    vx::console::ShowOnConsole(controller);
    if (!controller.createStationWindow("Vexalon")) {
        PrintLine("no window: " + vx::LastErrorText());
        if (viaNode)
            vx::ProxyHangup();
        return 1;
    }

    vx::CreateRouteImpl(vx::ExtractFilePath(programPath).c_str());
    std::vector<std::string> runArgs{vx::paths::ProgramFolder() + "vexalon-run"};
    runArgs.insert(runArgs.end(), options.program.begin(), options.program.end());
    const pid_t child =
        vx::console::StartProgram(runArgs, ProgramEnvironment(vx::RegisteredLaunchMark()));
    if (child < 0) {
        PrintLine(std::string("fork: ") + std::strerror(errno));
        vx::ReleaseRouteImpl();
        if (viaNode)
            vx::ProxyHangup();
        return 1;
    }

    int status = 0;
    const uint32_t loopThread = vx::process::CurrentThreadId();
    // The message loop runs until the last process of the program's tree ends; a thread of
    // its own waits for that.
    std::thread watcher([&] {
        status = vx::console::WaitForProgramTree(child, [](size_t running) {
            PrintLine("the program has ended; waiting for the " + std::to_string(running) +
                      " process(es) it started");
        });
        vx::win::PostThreadMessage(loopThread, vx::win::kWmQuit, 0, 0);
    });
    vx::console::RunMessageLoop();
    watcher.join();

    vx::ReleaseRouteImpl();
    if (viaNode)
        vx::ProxyHangup();
    const auto totals = controller.sessionTotals();
    PrintLine("destinations " + std::to_string(totals.destinations) + ", bytes sent " +
              std::to_string(totals.bytesSent) + ", bytes received " +
              std::to_string(totals.bytesReceived));
    return ExitCodeOf(status);
}
