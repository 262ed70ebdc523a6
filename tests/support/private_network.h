#pragma once

// A network of the test's own for tests of routed traffic. Every 127.x.y.z address is local
// to the routed program and never leaves it, so servers and nodes that a routed program
// must report or tunnel to need addresses outside 127.0.0.0/8. They live on the loopback
// interface of a network namespace the test makes: the calling thread moves into it, so
// every thread and process it starts afterwards shares it, and nothing reaches the host's
// network. Needs root; `ready()` is false (with the reason in `problem()`) otherwise.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace vx::test {

// Addresses the routing tests give their node and servers.
inline constexpr const char* kPrivateNodeIp = "10.93.0.2";
inline constexpr const char* kPrivateServerIp = "10.93.0.3";
inline constexpr const char* kPrivateOtherIp = "10.93.0.4";
inline constexpr const char* kPrivateIpv6 = "fd00:93::3";

class PrivateNetwork {
public:
    explicit PrivateNetwork(std::initializer_list<const char*> addresses = {
                                kPrivateNodeIp, kPrivateServerIp, kPrivateOtherIp, kPrivateIpv6}) {
        if (geteuid() != 0) {
            problem_ = "needs root for a network namespace";
            return;
        }
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
            problem_ = "no network namespace: errno " + std::to_string(errno);
            return;
        }
        std::string script = "ip link set lo up";
        for (const char* a : addresses)
            script += " && ip addr add " + std::string(a) + "/32 dev lo";
        if (std::system((script + " 2>&1").c_str()) != 0) {
            problem_ = "cannot set up the namespace: " + script;
            return;
        }
        ready_ = true;
    }
    ~PrivateNetwork() {
        // The namespace goes away with its last member.
        if (home_ >= 0) {
            setns(home_, CLONE_NEWNET);
            close(home_);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

private:
    int home_ = -1;
    bool ready_ = false;
    std::string problem_;
};

}  // namespace vx::test
