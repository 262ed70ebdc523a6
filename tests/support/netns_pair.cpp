/*
 * Builds and tears down pairs of network namespaces by running ip through the shell, and moves a
 * thread into a namespace for a scope. NetnsPair first clears namespaces left behind by dead test
 * processes. It then names its own after this process id and its address, creates both, joins them
 * with a veth pair and brings up their addresses. Its destructor kills whatever still runs inside
 * and deletes both. NetnsScope remembers the thread's namespace and switches back to it on
 * destruction.
 */
#include "tests/support/netns_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

namespace vx::test {

namespace {

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // The sbin folders are appended because ip may live there even when PATH leaves them out.
    std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    size_t start = 0;
    // The <= test lets the folder after the last colon be tried; empty entries such as those from
    // "::" are skipped.
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Namespaces of a test run that was killed before it could remove them: their name carries
// the id of the process that made them, and that process is gone.
void RemoveStaleNamespaces() {
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Names look like "vxtest-c-PID-N": after the 7-byte prefix come one letter, a dash at
        // index 8, and the pid from index 9.
        if (std::strncmp(name, "vxtest-", 7) != 0 || std::strlen(name) < 10 || name[8] != '-')
            continue;
        const long pid = std::strtol(name + 9, nullptr, 10);
        // Only ESRCH counts as gone; with EPERM the process still exists under another user, so
        // its namespaces are kept.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.emplace_back(name);
    }
    closedir(dir);
    for (const auto& ns : stale) {
        // Processes inside are killed first, since they keep the namespace alive.
        Shell("ip netns pids " + ns + " | xargs -r kill -9");
        Shell("ip netns del " + ns);
    }
}

}  // namespace

std::string MissingForNamespaces(const std::vector<std::string>& programs) {
    // An empty result means nothing is missing; otherwise the text names the first thing that is.
    if (geteuid() != 0)
        return "needs root for network namespaces";
    for (const auto& program : programs)
        if (!OnPath(program))
            return "needs " + program;
    return {};
}

int Shell(const std::string& command) {
    // Output is discarded, and a shell that did not exit normally gives -1.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetnsPair::NetnsPair() {
    RemoveStaleNamespaces();
    const std::string tag =
        std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
    client_ = "vxtest-c-" + tag;
    node_ = "vxtest-n-" + tag;
    // The && chain stops at the first failing step and leaves ok_ false; the destructor still
    // deletes whatever was made.
    ok_ = Shell("ip netns add " + client_) == 0 && Shell("ip netns add " + node_) == 0 &&
          // Both ends are born inside the namespaces: the host's own network is never touched.
          Shell("ip -n " + client_ + " link add vxc type veth peer name vxn netns " + node_) == 0 &&
          InClient("ip link set lo up") == 0 && InNode("ip link set lo up") == 0 &&
          InClient(std::string("ip addr add ") + kClientAddress + "/24 dev vxc") == 0 &&
          InNode(std::string("ip addr add ") + kNodeAddress + "/24 dev vxn") == 0 &&
          InClient("ip link set vxc up") == 0 && InNode("ip link set vxn up") == 0;
}

NetnsPair::~NetnsPair() {
    for (const std::string* ns : {&client_, &node_}) {
        // Whatever still runs inside keeps the namespace alive: end it first.
        Shell("ip netns pids " + *ns + " | grep -vx " + std::to_string(getpid()) +
              " | xargs -r kill -9");
        Shell("ip netns del " + *ns);
    }
}

int NetnsPair::InClient(const std::string& command) const {
    return Shell("ip netns exec " + client_ + " " + command);
}
int NetnsPair::InNode(const std::string& command) const {
    return Shell("ip netns exec " + node_ + " " + command);
}
std::string NetnsPair::ClientRoutes(const std::string& destination) const {
    return ShellOutput("ip -n " + client_ + " route show " + destination);
}

NetnsScope::NetnsScope(const std::string& name) {
    // thread-self is used rather than self because setns moves only the calling thread.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // If either open or setns fails, ok_ is false and the thread stays where it was; the
    // destructor still switches back to home_ whenever it was opened.
    ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

NetnsScope::~NetnsScope() {
    if (home_ >= 0) {
        setns(home_, CLONE_NEWNET);
        close(home_);
    }
}

}  // namespace vx::test
