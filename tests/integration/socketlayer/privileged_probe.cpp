// A small program for the tests of the socket layer in privileged programs. Installed
// set-user-ID or set-group-ID by the test, it loads the layer from the path it is given
// (as a machine-wide preload would), opens one IPv4 socket through it and prints:
//   secure=0|1            whether the kernel marked the process as privileged
//   socket=ok|errno=N     what the layer's socket() answered
//   provider=yes|no       whether a library whose path contains the given text is mapped
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: privileged_probe LAYER PROVIDER-TEXT\n");
        return 2;
    }
    std::printf("secure=%d\n", getauxval(AT_SECURE) != 0 ? 1 : 0);
    void* layer = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (layer == nullptr) {
        std::printf("layer=%s\n", dlerror());
        return 1;
    }
    using SocketFn = int (*)(int, int, int);
    using CloseFn = int (*)(int);
    auto layerSocket = reinterpret_cast<SocketFn>(dlsym(layer, "socket"));
    auto layerClose = reinterpret_cast<CloseFn>(dlsym(layer, "close"));
    if (layerSocket == nullptr || layerClose == nullptr)
        return 1;
    const int s = layerSocket(AF_INET, SOCK_STREAM, 0);
    if (s >= 0) {
        std::printf("socket=ok\n");
        layerClose(s);
    } else {
        std::printf("socket=errno=%d\n", errno);
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool mapped = false;
    while (std::getline(maps, line)) mapped |= line.find(argv[2]) != std::string::npos;
    std::printf("provider=%s\n", mapped ? "yes" : "no");
    return 0;
}
