// vexalon-netd: the privileged half of the VPN mode, serving the desktop user's processes
// on a Unix socket (socket-activated by systemd, or --socket PATH when started by hand).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "netd/listen_socket.h"
#include "netd/service.h"
#include "platform/core/paths.h"
#include "platform/netd/netd_channel.h"
#include "platform/ras/ras.h"

namespace {

// Printed on stdout for --help and on stderr before an argument error.
constexpr const char* kUsage =
    "usage: vexalon-netd [--socket PATH] [--phonebook FILE] [--group NAME]\n"
    "  --socket PATH     listen on PATH (default: netd.sock in the runtime folder; a socket\n"
    "                    passed by systemd is used instead)\n"
    "  --phonebook FILE  the phonebook with the VPN settings (default: VEXALON.CFG beside\n"
    "                    the program; owned by root, writable by nobody else)\n"
    "  --group NAME      the group whose members may call (default: vexalon)\n";

int Fail(const std::string& why) {
    std::fprintf(stderr, "vexalon-netd: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    vx::netd::ServiceConfig config;
    // The default phonebook sits in the program folder; --phonebook replaces it.
    config.phonebook = vx::paths::ProgramFolder() + "VEXALON.CFG";
    std::string socketPath;
    // Each option takes the next argument as its value; an option given as the last argument falls
    // to the error branch and exits with status 1.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--socket" || arg == "--phonebook" || arg == "--group") && i + 1 < argc) {
            // The conditional selects which string receives the value: the socket path, the
            // phonebook or the group.
            const std::string value = argv[++i];
            (arg == "--socket"      ? socketPath
             : arg == "--phonebook" ? config.phonebook
                                    : config.group) = value;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return Fail("unknown or incomplete argument: " + arg);
        }
    }
    // Without it every dial and route would come back here through the socket.
    if (!vx::netd::HasNetAdmin())
        return Fail("needs CAP_NET_ADMIN (run it as root)");
    // Refuses to start unless the phonebook is a regular file owned by root and not writable by
    // group or others.
    if (auto why = vx::netd::CheckPhonebookFile(config.phonebook); !why.empty())
        return Fail("phonebook: " + why);
    // Creates the record folder when missing, then requires it to be a root-owned folder not
    // writable by group or others.
    vx::paths::EnsureFolder(vx::ras::RecordFolder(), 0755);
    if (auto why = vx::netd::CheckPrivateFolder(vx::ras::RecordFolder()); !why.empty())
        return Fail("record folder: " + why);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, sig);
    // Blocked stop signals are delivered only through stopFd, which Serve polls; threads created
    // later inherit the block.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a caller that hung up returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0)
        return Fail(std::string("signalfd: ") + std::strerror(errno));

    // A socket passed by systemd takes precedence over --socket.
    int listenFd = vx::netd::ActivatedSocket();
    const bool activated = listenFd >= 0;
    if (!activated) {
        if (socketPath.empty())
            socketPath = vx::netd::SocketPath();
        std::string why;
        listenFd = vx::netd::ListenOn(socketPath, config.group, why);
        if (listenFd < 0)
            return Fail(why);
    }
    std::fprintf(stderr, "vexalon-netd: listening on %s\n",
                 activated ? "the socket systemd passed" : socketPath.c_str());

    vx::netd::Service service(config);
    service.Serve(listenFd, stopFd);
    std::fprintf(stderr, "vexalon-netd: stopping; hanging up its connections\n");
    ::close(listenFd);
    // Only a socket made here is unlinked; the file of a passed socket is left in place.
    if (!activated)
        ::unlink(socketPath.c_str());
    // Runs after Serve returns and hangs up every connection ras lists, not only those dialled
    // through this service.
    vx::netd::Service::HangUpAll();
    return 0;
}
