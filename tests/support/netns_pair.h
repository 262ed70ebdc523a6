#pragma once

#include <string>
#include <vector>

// Two network namespaces of a test's own, a client side and a node side joined by a veth
// pair, made with ip(8) and removed again with everything started inside them.
namespace vx::test {

// Whether the process may make namespaces and the named programs are installed.
std::string MissingForNamespaces(const std::vector<std::string>& programs);

// Runs a command line through the shell; its exit code.
int Shell(const std::string& command);

class NetnsPair {
public:
    // Client side 10.231.0.1/24 on "vxc", node side 10.231.0.2/24 on "vxn", both with lo up.
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    const std::string& client() const { return client_; }
    const std::string& node() const { return node_; }
    // Runs an ip(8) or sysctl command inside one side: "ip -n NS ..." / "ip netns exec NS ...".
    int InClient(const std::string& command) const;
    int InNode(const std::string& command) const;
    // What ip(8) shows, errors included, for the routes to `destination` in the client
    // side: empty when there are none.
    std::string ClientRoutes(const std::string& destination) const;

    static constexpr const char* kClientAddress = "10.231.0.1";
    static constexpr const char* kNodeAddress = "10.231.0.2";

private:
    std::string client_, node_;
    bool ok_ = false;
};

// Moves the calling thread into a namespace for the life of the object. Threads and
// processes started meanwhile by this thread are born inside it.
class NetnsScope {
public:
    explicit NetnsScope(const std::string& name);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    bool ok() const { return ok_; }

private:
    int home_ = -1;
    bool ok_ = false;
};

}  // namespace vx::test
