#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// The service a development run of Vexalon signs in to and accelerates through, all of it
// on this machine: the login server with the demo account, publishing a routes.dat that
// lists the local node and a games.dat that lists the sample game; the node's SOCKS5 server
// (microsocks with a user name and password); as root, the node's OpenVPN server; and the
// game server the sample game plays against, on the node's side. The program's side also
// reaches the game server on its ordinary path, for the game's UDP in the forwarding mode
// (which carries TCP only); the game server's log tells the ways apart by the address a
// client comes from: the program side's own (10.231.0.1) directly, the game server's own
// through the SOCKS5 node, the tunnel's (10.8.0.x) through the VPN.
//
// As root the program's side and the node's side are network namespaces of their own,
// joined by a veth pair. Otherwise everything shares one network namespace made in a user
// namespace (see main), and there is no VPN node.
namespace vx::test {
class NetnsPair;
class OpenVpnNode;
}  // namespace vx::test

namespace vx::devservice {

inline constexpr const char* kLoginAddress = "127.0.0.1";
inline constexpr int kLoginPort = 2501;
inline constexpr const char* kNodeAddress = "10.231.0.2";
inline constexpr int kSocksPort = 6808;
inline constexpr const char* kGameServerAddress = "10.94.0.3";
inline constexpr int kGameServerPort = 27015;
inline constexpr const char* kGameServerNetwork = "10.94.0.0/24";
inline constexpr const char* kGameName = "Sample Game";
inline constexpr const char* kNodeName = "Local node";

struct DemoAccount {
    std::string account, password, vpnUser, vpnPassword;
};

class DevService {
public:
    // `folder` (ending in '/') receives the published files, logs, the node's credentials,
    // the game folder and the program folder; `binFolder` holds the built programs.
    DevService(std::string folder, std::string binFolder);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Starts everything; empty on success, otherwise what failed. `withVpn`: try the
    // OpenVPN node (needs root and network namespaces).
    std::string Start(bool withVpn);

    // What a user reads: one line per server.
    std::string Summary() const;
    // The command line that runs `argv` on the program's side.
    std::vector<std::string> OnProgramSide(const std::vector<std::string>& argv) const;
    // The environment a program of this service runs with: its own system and runtime
    // folder and home, and where the service's facts are (service.ini).
    std::vector<std::string> ProgramEnvironment() const;

    const std::string& folder() const { return folder_; }
    std::string ProgramFolder() const { return folder_ + "app/"; }
    // The sample game's copy, named for this service alone: the program also recognises a
    // game's processes by their name, and other runs on the machine play sample games too.
    std::string GameProgram() const;
    bool HasVpn() const { return vpn_ != nullptr; }
    // Why there is no VPN node; empty when there is one.
    const std::string& NoVpnReason() const { return noVpnReason_; }

private:
    std::string startNetwork(bool withVpn);
    std::string startServers();
    std::string writeFacts() const;
    std::vector<std::string> onNodeSide(const std::vector<std::string>& argv) const;
    test::ChildProcess logged(const std::vector<std::string>& argv, const std::string& log) const;

    std::string folder_, bin_;
    DemoAccount demo_;
    std::unique_ptr<test::OpenVpnNode> vpn_;
    std::unique_ptr<test::NetnsPair> pair_;  // without a VPN node, as root
    std::string clientNamespace_, nodeNamespace_;
    std::string noVpnReason_;
    std::vector<test::ChildProcess> servers_;
};

}  // namespace vx::devservice
