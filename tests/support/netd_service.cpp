/*
 * Supports tests of the network service. TestGroup creates a system group with groupadd and
 * deletes it with groupdel. NetdProcess starts the service binary and waits until its socket
 * exists and it has printed "listening on". RunAsUser and ShareWithGroup let code run under an
 * ordinary user id against folders opened to that group.
 */
#include "tests/support/netd_service.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_env.h"

namespace vx::test {

namespace {
std::atomic<int> groupCount{0};
}

TestGroup::TestGroup() {
    // The process id plus a counter keeps names distinct across test processes and within one,
    // e.g. "vxt4242x0" and then "vxt4242x1".
    name_ = "vxt" + std::to_string(getpid()) + "x" + std::to_string(groupCount++);
    const std::string command = "groupadd -r " + name_ + " >/dev/null 2>&1";
    // On failure gid_ stays -1, so ok() is false and Remove does nothing.
    if (std::system(command.c_str()) != 0)
        return;
    if (const group* g = getgrnam(name_.c_str()); g != nullptr)
        gid_ = g->gr_gid;
}

TestGroup::~TestGroup() {
    Remove();
}

void TestGroup::Remove() {
    if (!ok())
        return;
    const std::string command = "groupdel " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0)
        gid_ = static_cast<gid_t>(-1);
}

NetdProcess::NetdProcess(const std::string& socketPath, const std::string& phonebook,
                         const std::string& group, const std::vector<std::string>& prefix)
    : socketPath_(socketPath) {
    const char* program = std::getenv("VEXALON_NETD_PROGRAM");
    std::vector<std::string> argv = prefix;
    // An empty VEXALON_NETD_PROGRAM counts as unset and falls back to the binary in BinDir().
    argv.push_back(program != nullptr && *program != '\0' ? program : BinDir() + "vexalon-netd");
    argv.insert(argv.end(), {"--socket", socketPath, "--phonebook", phonebook, "--group", group});
    process_ = ChildProcess(argv, {}, {}, true);
    // The socket file appears at bind, before the service listens; its first line comes
    // after.
    ready_ = WaitUntil([&] {
        struct stat st {};
        return lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
               process_.Output().find("listening on") != std::string::npos;
    });
}

NetdProcess::~NetdProcess() {
    Stop();
}

int NetdProcess::Stop() {
    // Only the first call sends SIGTERM; later calls, the destructor's included, return -1.
    if (stopped_ || process_.pid() <= 0)
        return -1;
    stopped_ = true;
    process_.Kill(SIGTERM);
    return process_.Wait(std::chrono::seconds(15));
}

uid_t TestUserId() {
    // Far above the ids useradd hands out, different per test process.
    return static_cast<uid_t>(61000 + getpid() % 3000);
}

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    return RunInChild([&] {
        // Groups are dropped and set before the user id, because after setresuid to an ordinary
        // user the child can no longer change them; 120 marks a failed switch.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            return 120;
        return body();
    });
}

bool ShareWithGroup(const IsolatedSystem& system, const std::string& programFolder, gid_t group) {
    for (const std::string& path : {programFolder, system.root(), system.runtimeDir()})
        chmod(path.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(system.systemDir())) {
        if (chown(entry.path().c_str(), 0, group) != 0)
            return false;
        // 02770 sets the setgid bit, so entries created later in these folders inherit the group.
        // A failed chown returns false at once, while chmod results go unchecked.
        chmod(entry.path().c_str(), entry.is_directory() ? 02770 : 0660);
    }
    if (chown(system.systemDir().c_str(), 0, group) != 0)
        return false;
    chmod(system.systemDir().c_str(), 02770);
    return true;
}

}  // namespace vx::test
