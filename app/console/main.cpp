// vexalon-console: accelerates one program from a terminal, without the main window.
//
//   vexalon-console [--node HOST[:PORT] --user NAME --password PASS] -- PROGRAM [ARGS]...
//   vexalon-console -deinstroute
//
// It installs the provider into the protocol catalogue, registers the node's SOCKS5 proxy
// (with --node), registers PROGRAM's folder as the accelerated one, starts PROGRAM with the
// socket layer preloaded and stands in for the main window while it runs: every new
// destination is printed, connections go through the node, and the byte totals are printed
// at the end. The registration and the proxy are withdrawn when PROGRAM ends; the exit code
// is PROGRAM's.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/console/accelerator_window.h"
#include "netctl/provider_installer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "route/log.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "route/text_utils.h"

namespace {

struct Options {
    std::string nodeHost;
    uint16_t nodePort = 0;
    std::string user;
    std::string password;
    std::vector<std::string> program;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: vexalon-console [--node HOST[:PORT] --user NAME --password PASS] -- "
                 "PROGRAM [ARGS]...\n"
                 "       vexalon-console -deinstroute\n");
    return 2;
}

bool ParseNode(const std::string& text, Options& options) {
    const auto colon = text.rfind(':');
    options.nodeHost = text.substr(0, colon);
    if (colon == std::string::npos)
        return !options.nodeHost.empty();
    const auto port = vx::StrToIntOpt(text.substr(colon + 1));
    if (!port || *port <= 0 || *port > 65535)
        return false;
    options.nodePort = static_cast<uint16_t>(*port);
    return !options.nodeHost.empty();
}

bool ParseOptions(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--node") {
            if (!ParseNode(value, options))
                return false;
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else {
            return false;
        }
    }
    for (; i < argc; ++i) options.program.emplace_back(argv[i]);
    return !options.program.empty();
}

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

volatile sig_atomic_t g_child = 0;

// Ctrl-C, a hang-up or a termination ends the program first; this process stays to withdraw
// the registrations, so it passes the signal on instead of dying of it.
void ForwardSignal(int signal) {
    if (g_child > 0)
        kill(static_cast<pid_t>(g_child), signal);
}

void ForwardEndingSignals() {
    struct sigaction action {};
    action.sa_handler = &ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

pid_t StartRouted(const std::vector<std::string>& program) {
    std::vector<std::string> argv{vx::paths::ProgramFolder() + "vexalon-run"};
    argv.insert(argv.end(), program.begin(), program.end());
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror("vexalon-console: vexalon-run");
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    vx::InitLog();
    if (argc == 2 && std::strcmp(argv[1], "-deinstroute") == 0)
        return vx::UninstallProviderUI(false) == 0 ? 0 : 1;

    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    const std::string programPath = FindProgram(options.program[0]);
    if (programPath.empty()) {
        std::fprintf(stderr, "vexalon-console: %s: program not found\n",
                     options.program[0].c_str());
        return 127;
    }

    const int installed = vx::InstallProviderUI(false);
    if (installed != 0 && installed != vx::kProviderAlreadyInstalled) {
        std::fprintf(stderr, "vexalon-console: the provider could not be installed (%d)\n",
                     installed);
        return 1;
    }
    const bool viaNode = !options.nodeHost.empty();
    if (viaNode &&
        vx::ProxyConnect(options.nodeHost, options.nodePort, options.user, options.password) != 1) {
        std::fprintf(stderr, "vexalon-console: the proxy could not be registered\n");
        return 1;
    }
    const vx::win::Handle window = vx::console::CreateAcceleratorWindow("Vexalon");
    if (window == 0) {
        std::fprintf(stderr, "vexalon-console: no window: %s\n", vx::LastErrorText().c_str());
        if (viaNode)
            vx::ProxyHangup();
        return 1;
    }

    vx::CreateRouteImpl(vx::ExtractFilePath(programPath).c_str());
    ForwardEndingSignals();
    const pid_t child = StartRouted(options.program);
    if (child < 0) {
        std::perror("vexalon-console: fork");
        vx::ReleaseRouteImpl();
        if (viaNode)
            vx::ProxyHangup();
        return 1;
    }
    g_child = child;
    int status = 0;
    const uint32_t loopThread = vx::process::CurrentThreadId();
    // The message loop runs until the program ends; a thread of its own waits for that.
    std::thread watcher([&] {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        vx::win::PostThreadMessage(loopThread, vx::win::kWmQuit, 0, 0);
    });
    vx::win::Message message;
    while (vx::win::GetMessage(message)) vx::win::DispatchMessage(message);
    watcher.join();

    vx::ReleaseRouteImpl();
    if (viaNode)
        vx::ProxyHangup();
    vx::win::DestroyWindow(window);
    const vx::console::SessionTotals totals = vx::console::Totals();
    std::printf("destinations %u, bytes sent %llu, bytes received %llu\n", totals.destinations,
                static_cast<unsigned long long>(totals.bytesSent),
                static_cast<unsigned long long>(totals.bytesReceived));
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
