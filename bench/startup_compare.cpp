// bench_startup_compare: what the socket layer, the provider and vexalon-console add to the
// start of a whole process, paired against the bare program in interleaved rounds:
//  - start_probe (one socket, then exit) bare, under the layer outside the registered folder
//    (not routed) and inside it (routed, with a main window that answers);
//  - vexalon-console around /usr/bin/true, and proxychains4 around it for reference.
// Each round runs every variant once, back to back, so a load that comes and goes on a
// shared machine falls on all of them alike; the figures are medians over the rounds of
// each variant's time and of its difference to the bare run of the same round.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/temp_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vx;

struct Variant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> extraEnv;
    int pairedWith;  // index of the bare variant it is compared with; -1 for a bare one
};

// Wall time of one whole run, in milliseconds; negative when it failed.
double TimeRun(const Variant& variant) {
    // A variable given for the variant replaces the inherited one: the first of two wins.
    std::vector<std::string> environment = variant.extraEnv;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const auto& e : variant.extraEnv) replaced = replaced || e.rfind(name, 0) == 0;
        if (!replaced)
            environment.push_back(inherited);
    }
    std::vector<char*> args, env;
    for (const auto& a : variant.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The console's lines and the program's output would only slow the run down.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Points VEXALON_RUNTIME_DIR into a new folder under /dev/shm for the object's life.
class MemoryRuntimeFolder {
public:
    MemoryRuntimeFolder() {
        char pattern[] = "/dev/shm/vexalon-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder_ = std::string(pattern) + "/";
        setenv("VEXALON_RUNTIME_DIR", folder_.c_str(), 1);
    }
    ~MemoryRuntimeFolder() {
        if (!folder_.empty())
            fs::remove_all(folder_);
    }
    // Where the runtime folder is (ending in '/'); the default one when none could be made.
    std::string folder() const {
        const char* current = std::getenv("VEXALON_RUNTIME_DIR");
        return folder_.empty() && current != nullptr ? current : folder_;
    }

private:
    std::string folder_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    if (std::getenv("VEXALON_BIN_DIR") == nullptr)
        setenv("VEXALON_BIN_DIR", (paths::ProgramFolder() + "../bin/").c_str(), 1);
    test::IsolatedSystem system;
    // The runtime folder is a memory file system on a desktop (/run); where this machine's is
    // not, one is taken from /dev/shm, or window records would be timed as disk writes.
    MemoryRuntimeFolder runtime;
    const std::string appDir = system.root() + "app/";
    const std::string gameDir = system.root() + "game/";
    const std::string otherDir = system.root() + "other/";
    for (const auto& dir : {appDir, gameDir, otherDir}) fs::create_directories(dir);
    fs::copy_file(test::BinDir() + "vxlroute.so", appDir + "vxlroute.so");
    if (!test::InstallRouteProvider(appDir + "vxlroute.so")) {
        std::fprintf(stderr, "cannot install the provider\n");
        return 1;
    }
    const std::string probe = paths::ProgramFolder() + "start_probe";
    fs::copy_file(probe, gameDir + "start_probe");
    fs::copy_file(probe, otherDir + "start_probe");
    test::MainWindowStandIn main(1);
    CreateRouteImpl(gameDir.c_str());

    // The console installs its own provider and registers and withdraws its own program: it
    // runs on a system folder of its own, so the probes' registration stays as it is.
    const std::string consoleRoot = system.root() + "console/";
    const std::string consoleRuntime = runtime.folder() + "console/";
    fs::create_directories(consoleRoot + "system/");
    fs::create_directories(consoleRuntime);
    const std::string layer = "LD_PRELOAD=" + test::BinDir() + "libvxsocket.so";
    const std::string conf = system.root() + "proxychains.conf";
    test::WriteTextFile(conf, "strict_chain\nquiet_mode\n[ProxyList]\nsocks5 10.93.0.2 1080\n");
    const std::vector<Variant> variants = {
        {"start_probe bare", {otherDir + "start_probe"}, {}, -1},
        {"  under the layer, not routed", {otherDir + "start_probe"}, {layer}, 0},
        {"  under the layer, routed", {gameDir + "start_probe"}, {layer}, 0},
        {"/usr/bin/true bare", {"/usr/bin/true"}, {}, -1},
        {"  vexalon-console -- true",
         {test::BinDir() + "vexalon-console", "--", "/usr/bin/true"},
         {"VEXALON_SYSTEM_DIR=" + consoleRoot + "system/", "VEXALON_RUNTIME_DIR=" + consoleRuntime},
         3},
        {"  proxychains4 -q true",
         {"/usr/bin/proxychains4", "-q", "-f", conf, "/usr/bin/true"},
         {},
         3},
    };

    std::vector<std::vector<double>> times(variants.size()), differences(variants.size());
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> t(variants.size());
        for (size_t i = 0; i < variants.size(); ++i) {
            t[i] = TimeRun(variants[i]);
        }
        for (size_t i = 0; i < variants.size(); ++i) {
            if (t[i] < 0) {
                if (failures++ == 0)
                    std::printf("  failed: %s\n", variants[i].name);
                continue;
            }
            times[i].push_back(t[i]);
            const int bare = variants[i].pairedWith;
            if (bare >= 0 && t[static_cast<size_t>(bare)] >= 0)
                differences[i].push_back(t[i] - t[static_cast<size_t>(bare)]);
        }
    }
    std::printf("whole-process start, ms: medians of %d interleaved rounds\n", rounds);
    std::printf("  %-32s %10s %18s\n", "", "run", "more than bare");
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].pairedWith < 0) {
            std::printf("  %-32s %10.2f\n", variants[i].name, Median(times[i]));
        } else {
            std::printf("  %-32s %10.2f %18.2f\n", variants[i].name, Median(times[i]),
                        Median(differences[i]));
        }
    }
    if (failures != 0)
        std::printf("  %d runs failed and are left out\n", failures);
    return failures == 0 ? 0 : 1;
}
