#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

// A node of the test's own for the VPN modes: a namespace pair, an OpenVPN server over UDP
// on the node side with certificates made for this run and a user name and password check,
// and the phonebook that dials it in `folder`. The calling thread stays where it is; enter
// the client side with NetnsScope.
namespace vx::test {

// Certificates made for this run only in `folder` (ca.crt, server.crt, server.key) and a
// password check (verify.sh) that accepts exactly `user` and `password`. Empty on success,
// otherwise what went wrong.
std::string MakeNodeCredentials(const std::string& folder, const std::string& user,
                                const std::string& password);
// The command line of an OpenVPN server in namespace `nodeNamespace` using what
// MakeNodeCredentials made in `folder`, with its log in `folder` + `log`.
std::vector<std::string> OpenVpnServerArgs(const std::string& nodeNamespace,
                                           const std::string& folder, const std::string& proto,
                                           const std::string& device, const std::string& subnet,
                                           const std::string& log);

class OpenVpnNode {
public:
    OpenVpnNode(std::string folder, const std::string& user, const std::string& password);
    ~OpenVpnNode();
    OpenVpnNode(const OpenVpnNode&) = delete;
    OpenVpnNode& operator=(const OpenVpnNode&) = delete;

    // Empty when the node runs; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    const NetnsPair& pair() const { return *pair_; }
    std::string ServerLog() const;

private:
    std::string folder_;
    std::unique_ptr<NetnsPair> pair_;
    ChildProcess server_;
    std::string failure_;
};

}  // namespace vx::test
