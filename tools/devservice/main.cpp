// vexalon-devservice: the service of a development run, on this machine.
//
//   vexalon-devservice [--folder DIR] [--no-vpn] [-- PROGRAM [ARGS]...]
//
// Starts the login server with the demo account, the node (SOCKS5; as root also OpenVPN, in
// network namespaces it makes) and the game server, prepares a program folder that signs
// in there, prints what it started and runs until Ctrl-C or SIGTERM; with PROGRAM, runs it
// on the program's side with the service's environment and ends with it (a bare name of a
// program it placed in the program folder, such as Vexalon, runs that copy). Everything it
// started goes when it ends, namespaces included. DIR (default: a temporary folder,
// removed at the end) keeps the files; its service.ini lists the facts for programs.
//
// Without root it runs in a user namespace of its own, with a network namespace in which
// the node's and the game server's addresses lie on the loopback interface: no VPN node.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/paths.h"
#include "tests/support/child_process.h"
#include "tools/devservice/dev_service.h"

namespace {

constexpr const char* kInUserNamespace = "VEXALON_DEV_USER_NAMESPACE";

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
    stopSignal = signal;
}

int Usage() {
    std::fputs("usage: vexalon-devservice [--folder DIR] [--no-vpn] [-- PROGRAM [ARGS]...]\n",
               stderr);
    return 2;
}

struct Options {
    std::string folder;
    bool vpn = true;
    std::vector<std::string> program;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--folder" && i + 1 < argc) {
            options.folder = argv[++i];
        } else if (arg == "--no-vpn") {
            options.vpn = false;
        } else if (arg == "--") {
            options.program.assign(argv + i + 1, argv + argc);
            return !options.program.empty();
        } else {
            return false;
        }
    }
    return true;
}

// Without root: the same command again as root of a user namespace with a network
// namespace of its own, where the addresses can be made without touching the machine's.
int RerunInUserNamespace(char** argv) {
    setenv(kInUserNamespace, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--user"),
                               const_cast<char*>("--map-root-user"), const_cast<char*>("--net")};
    const std::string self = vx::paths::ProgramFile();
    args.push_back(const_cast<char*>(self.c_str()));
    for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("vexalon-devservice: unshare");
    return 1;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Runs the program until it ends or a stop signal comes; its exit code.
int RunProgram(const vx::devservice::DevService& service, const std::vector<std::string>& program) {
    // A bare name of a program the service placed runs that copy.
    std::vector<std::string> argv = program;
    if (argv[0].find('/') == std::string::npos &&
        access((service.ProgramFolder() + argv[0]).c_str(), X_OK) == 0)
        argv[0] = service.ProgramFolder() + argv[0];
    vx::test::ChildProcess child(service.OnProgramSide(argv), service.ProgramEnvironment(),
                                 service.ProgramFolder());
    for (;;) {
        const int code = child.Wait(std::chrono::milliseconds(200));
        if (code >= 0)
            return code;
        if (stopSignal != 0)
            break;
    }
    child.Kill(SIGTERM);
    const int code = child.Wait(std::chrono::seconds(10));
    return code >= 0 ? code : 128 + SIGKILL;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options))
        return Usage();
    const bool inUserNamespace = getenv(kInUserNamespace) != nullptr;
    if (geteuid() != 0 && !inUserNamespace)
        return RerunInUserNamespace(argv);
    if (inUserNamespace) {
        options.vpn = false;
        if (std::system("ip link set lo up") != 0) {
            std::fputs("vexalon-devservice: cannot bring up the loopback interface\n", stderr);
            return 1;
        }
    }
    CatchStopSignals();

    const bool temporary = options.folder.empty();
    std::error_code error;
    if (temporary) {
        char pattern[] = "/tmp/vexalon-dev-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("vexalon-devservice: mkdtemp");
            return 1;
        }
        options.folder = pattern;
    }
    options.folder = std::filesystem::absolute(options.folder, error).string();
    if (options.folder.back() != '/')
        options.folder += '/';
    std::filesystem::create_directories(options.folder, error);

    int code = 0;
    {
        vx::devservice::DevService service(options.folder, vx::paths::ProgramFolder());
        const std::string failure = service.Start(options.vpn);
        if (!failure.empty()) {
            std::fprintf(stderr, "vexalon-devservice: %s\n", failure.c_str());
            code = 1;
        } else {
            std::fputs(service.Summary().c_str(), stdout);
            if (options.program.empty()) {
                std::puts("Ctrl-C stops everything.");
                std::fflush(stdout);
                while (stopSignal == 0) pause();
            } else {
                std::fflush(stdout);
                code = RunProgram(service, options.program);
            }
        }
        std::puts("stopping the development service");
        std::fflush(stdout);
    }
    if (temporary)
        std::filesystem::remove_all(options.folder, error);
    return code;
}
