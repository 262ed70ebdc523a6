// vexalon-run [--route] PROGRAM [ARGS]: runs a program with the socket layer preloaded, so
// its IPv4 sockets (and those of every program it starts) go through the protocol catalogue
// and the providers installed there. The layer is taken from this command's own folder.
// With --route the program also carries the launch mark of the current registration, so it
// is accelerated wherever it lies, along with everything it starts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/paths.h"
#include "route/route_registration.h"
#include "tools/vexalon_run/preload_list.h"

namespace {

constexpr const char* kLayerFile = "libvxsocket.so";

int Usage(FILE* to, int code) {
    std::fprintf(to,
                 "usage: vexalon-run [--route] PROGRAM [ARGS]...\n"
                 "Runs PROGRAM with the socket layer (%s) preloaded. With --route, PROGRAM\n"
                 "and what it starts are accelerated under the current registration (made by\n"
                 "vexalon-console or Vexalon) wherever they lie.\n",
                 kLayerFile);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool route = argc > 1 && std::strcmp(argv[1], "--route") == 0;
    if (route)
        ++first;
    if (argc > first &&
        (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0)) {
        return Usage(stdout, 0);
    }
    if (argc <= first)
        return Usage(stderr, 2);
    const std::string layer = vx::paths::ProgramFolder() + kLayerFile;
    if (access(layer.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "vexalon-run: %s: %s\n", layer.c_str(), std::strerror(errno));
        return 127;
    }
    if (route) {
        // Running the program unaccelerated instead would look like success.
        const std::string mark = vx::RegisteredLaunchMark();
        if (mark.empty()) {
            std::fprintf(stderr,
                         "vexalon-run: nothing is registered for acceleration; start a program "
                         "through vexalon-console or Vexalon first\n");
            return 1;
        }
        if (setenv(vx::kLaunchMarkVariable, mark.c_str(), 1) != 0) {
            std::fprintf(stderr, "vexalon-run: %s: %s\n", vx::kLaunchMarkVariable,
                         std::strerror(errno));
            return 127;
        }
    }
    const char* existing = std::getenv("LD_PRELOAD");
    const std::string preload = vx::run::PreloadWith(layer, existing != nullptr ? existing : "");
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0) {
        std::fprintf(stderr, "vexalon-run: LD_PRELOAD: %s\n", std::strerror(errno));
        return 127;
    }
    execvp(argv[first], argv + first);
    const int err = errno;
    std::fprintf(stderr, "vexalon-run: %s: %s\n", argv[first], std::strerror(err));
    return err == ENOENT ? 127 : 126;
}
