// vexalon-run PROGRAM [ARGS]: runs a program with the socket layer preloaded, so its IPv4
// sockets (and those of every program it starts) go through the protocol catalogue and the
// providers installed there. The layer is taken from this command's own folder.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "tools/vexalon_run/preload_list.h"

namespace {

constexpr const char* kLayerFile = "libvxsocket.so";

int Usage() {
    std::fprintf(stderr,
                 "usage: vexalon-run PROGRAM [ARGS]...\n"
                 "Runs PROGRAM with the socket layer (%s) preloaded.\n",
                 kLayerFile);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return Usage();
    }
    const std::string layer = vx::paths::ProgramFolder() + kLayerFile;
    if (access(layer.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "vexalon-run: %s: %s\n", layer.c_str(), std::strerror(errno));
        return 127;
    }
    const char* existing = std::getenv("LD_PRELOAD");
    const std::string preload = vx::run::PreloadWith(layer, existing != nullptr ? existing : "");
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0) {
        std::fprintf(stderr, "vexalon-run: LD_PRELOAD: %s\n", std::strerror(errno));
        return 127;
    }
    execvp(argv[1], argv + 1);
    const int err = errno;
    std::fprintf(stderr, "vexalon-run: %s: %s\n", argv[1], std::strerror(err));
    return err == ENOENT ? 127 : 126;
}
