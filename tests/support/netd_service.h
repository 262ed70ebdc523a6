#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// For tests of the network service: a group of the test's own, the service started by
// hand, and code run as an ordinary user without privileges.
namespace vx::test {

// A system group made with groupadd for this test run (name tagged with the process id)
// and removed with groupdel.
class TestGroup {
public:
    TestGroup();
    ~TestGroup();
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;
    bool ok() const { return gid_ != static_cast<gid_t>(-1); }
    const std::string& name() const { return name_; }
    gid_t gid() const { return gid_; }
    void Remove();

private:
    std::string name_;
    gid_t gid_ = static_cast<gid_t>(-1);
};

// vexalon-netd from the build (or VEXALON_NETD_PROGRAM) listening on `socketPath`,
// optionally started through `prefix` (e.g. "ip netns exec NS"). Stopped with SIGTERM.
class NetdProcess {
public:
    NetdProcess(const std::string& socketPath, const std::string& phonebook,
                const std::string& group, const std::vector<std::string>& prefix = {});
    ~NetdProcess();
    bool ready() const { return ready_; }
    // Stops it with SIGTERM; its exit code (-1 when it did not end in time).
    int Stop();
    std::string Output() { return process_.Output(); }

private:
    ChildProcess process_;
    std::string socketPath_;
    bool ready_ = false;
    bool stopped_ = false;
};

// An unused user id for an ordinary user with no entry in the user database.
uid_t TestUserId();

class IsolatedSystem;

// Lays an isolated system out as the package leaves it for the service's group: the
// program folder, the root and the runtime folder open to every user; the system folder and
// everything in it owned by root and the group (folders 02770, files 0660). Whether every
// change of owner took.
bool ShareWithGroup(const IsolatedSystem& system, const std::string& programFolder, gid_t group);

// Runs `body` in a forked child as `uid` with primary group `gid` and no supplementary
// groups (so without any capability); the child's exit code.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body);

}  // namespace vx::test
