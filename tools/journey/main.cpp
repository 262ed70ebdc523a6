// vexalon-journey: a user's journey through the real program, on Qt's offscreen platform
// unless another is chosen, told on standard output.
//
//   vexalon-journey [--screenshots FOLDER] [--modes proxy,vpn] [--hold] [--patience SECONDS]
//
// It loads libVexalon.so from its own folder as a host program does and drives the
// program's own windows: signs in with the remembered account, runs the speed test,
// connects in each mode (proxy: 转发 over the node's SOCKS5 server; vpn: 自动 over the VPN;
// none: signs in, looks and leaves),
// plays the sample game through the connection, shows the destinations, byte counts and
// connection log, stops the game and disconnects. Pictures of the sign-in and main windows
// go to FOLDER (default: a new folder under /tmp, named at the end). The service comes from
// the file VEXALON_DEV_SERVICE names (vexalon-devservice sets it): the game, its server,
// and whether the node has a VPN; without --modes every mode the service offers is taken.
// --hold stops in the first mode with the game running and waits to be killed. Exit 0 when
// every step was done.
#include <QApplication>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/journey/journey.h"
#include "tools/journey/program_host.h"

namespace {

int Usage() {
    std::fputs(
        "usage: vexalon-journey [--screenshots FOLDER] [--modes proxy,vpn] [--hold] "
        "[--patience SECONDS]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const QSettings service(qEnvironmentVariable("VEXALON_DEV_SERVICE"), QSettings::IniFormat);
    vx::journey::JourneyPlan plan;
    plan.gameName = service.value("Service/GameName", "Sample Game").toString().toStdString();
    plan.gameServer = service.value("Service/GameServer").toString().toStdString();
    std::string modes = service.value("Service/Vpn").toInt() == 1 ? "proxy,vpn" : "proxy";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshots" && i + 1 < argc)
            plan.screenshots = argv[++i];
        else if (arg == "--modes" && i + 1 < argc)
            modes = argv[++i];
        else if (arg == "--hold")
            plan.holdWhilePlaying = true;
        else if (arg == "--patience" && i + 1 < argc)
            plan.patience = std::chrono::seconds(std::atoi(argv[++i]));
        else
            return Usage();
    }
    for (const QString& mode : QString::fromStdString(modes).split(',')) {
        if (mode == "none")
            continue;
        if (mode == "proxy")
            plan.modes.push_back({"rbProxy", "SOCKS5 through the node (转发)", false});
        else if (mode == "vpn")
            plan.modes.push_back({"rbAuto", "VPN to the node (自动, mode 2)", true});
        else
            return Usage();
    }
    if (plan.gameServer.empty()) {
        std::fputs(
            "vexalon-journey: no service (VEXALON_DEV_SERVICE names none); run it "
            "through vexalon-devservice\n",
            stderr);
        return 2;
    }
    if (plan.screenshots.empty()) {
        char pattern[] = "/tmp/vexalon-screenshots-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("vexalon-journey: mkdtemp");
            return 1;
        }
        plan.screenshots = pattern;
    }

    std::string error;
    const std::string library = QApplication::applicationDirPath().toStdString() + "/libVexalon.so";
    auto program = vx::journey::LoadProgram(library, error);
    if (!program) {
        std::fprintf(stderr, "vexalon-journey: %s\n", error.c_str());
        return 1;
    }
    vx::journey::Journey journey(*program, plan);
    const int code = journey.Run();
    program->Release();
    return code;
}
