/*
 * Brings up the development service in a fixed order from Start: read the demo account and publish
 * the login server's files, then startNetwork sets up loopback addresses or a namespace pair,
 * startServers launches three servers and waits for each, PrepareProgramFolder fills the program
 * folder and writeFacts writes service.ini. startNetwork stores the namespace names that
 * onNodeSide and OnProgramSide put in front of commands, so the servers must start after the
 * network. Each server is a ChildProcess in servers_ whose output goes to a file under logs/, and
 * the first non-empty error string ends Start.
 */
#include "tools/devservice/dev_service.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/file_lock.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/temp_env.h"
#include "tools/devservice/program_folder.h"
#include "tools/loginserver/login_server.h"

namespace vx::devservice {

namespace {

std::string Address(const char* ip, int port) {
    return std::string(ip) + ":" + std::to_string(port);
}

// `argv` run in the named network namespace; in this one when there is no name.
std::vector<std::string> InNamespace(const std::string& name,
                                     const std::vector<std::string>& argv) {
    // An empty name, as without root, leaves the command unchanged; otherwise {"microsocks", ...}
    // in namespace "n" becomes {"ip", "netns", "exec", "n", "microsocks", ...}.
    if (name.empty())
        return argv;
    std::vector<std::string> full = {"ip", "netns", "exec", name};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

}  // namespace

DevService::DevService(std::string folder, std::string binFolder)
    : folder_(std::move(folder)), bin_(std::move(binFolder)) {}

DevService::~DevService() {
    // Servers first: the namespaces they live in go with the node and the pair.
    servers_.clear();
    // At most one of vpn_ and pair_ is set: with a VPN node the pair belongs to it, and pair_ is
    // made only without one.
    vpn_.reset();
    pair_.reset();
}

// For process id 4321 this is folder_ + "game/samplegame-4321", so two running services never
// share the name.
std::string DevService::GameProgram() const {
    return folder_ + "game/samplegame-" + std::to_string(getpid());
}

std::string DevService::Start(bool withVpn) {
    std::string error;
    // ReadAccounts reports failure through `error`, so that string, not the result, decides
    // whether to go on.
    const auto accounts = devserver::ReadAccounts(bin_ + "demo-accounts.txt", error);
    if (!error.empty())
        return error;
    const auto demo = accounts.find("demo");
    if (demo == accounts.end())
        return "demo-accounts.txt has no account \"demo\"";
    // Copied out because the accounts map ends with Start, while startServers, writeFacts and
    // Summary still need these values.
    demo_ = {demo->first, demo->second.password, demo->second.vpnUser, demo->second.vpnPassword};
    for (const char* sub : {"logs", "login/files", "system", "run", "home", "xdg-runtime"})
        std::filesystem::create_directories(folder_ + sub);
    // owner_all sets the mode to exactly 0700, removing any group or other access
    // create_directories gave it.
    std::filesystem::permissions(folder_ + "xdg-runtime", std::filesystem::perms::owner_all);
    WriteFileAtomically(folder_ + "login/accounts", test::ReadTextFile(bin_ + "demo-accounts.txt"));
    // The node list: the login server first, then the node, which serves both modes (its
    // SOCKS5 port here; a VPN dial takes the port from the phonebook).
    WriteFileAtomically(folder_ + "login/files/routes.dat",
                        std::string("[Routes]\nLogin=") + kLoginAddress + "\n" + kNodeName + "=" +
                            Address(kNodeAddress, kSocksPort) + "\n");
    WriteFileAtomically(folder_ + "login/files/games.dat",
                        std::string("[") + kGameName + ".Local]\nGame server=" +
                            Address(kGameServerAddress, kGameServerPort) + "\n");
    // The network comes first: startServers wraps its commands with the namespace names this sets,
    // and the game server binds an address this adds.
    if (error = startNetwork(withVpn); !error.empty())
        return error;
    if (error = startServers(); !error.empty())
        return error;
    ProgramFolderPlan plan;
    plan.binFolder = bin_;
    plan.folder = ProgramFolder();
    plan.gameProgram = GameProgram();
    plan.loginServer = kLoginAddress;
    plan.account = demo_.account;
    plan.password = demo_.password;
    plan.gameName = kGameName;
    plan.gameServer = Address(kGameServerAddress, kGameServerPort);
    // Only with a running VPN node: PrepareProgramFolder then places the node's VEXALON.CFG and
    // ca.crt from this folder.
    if (vpn_)
        plan.nodeCredentials = folder_ + "node/";
    if (error = PrepareProgramFolder(plan); !error.empty())
        return error;
    // Last, so service.ini states the final Vpn flag and namespace names, and the program folder
    // already exists.
    return writeFacts();
}

std::string DevService::startNetwork(bool withVpn) {
    if (!withVpn) {
        noVpnReason_ = "needs root and network namespaces";
        // One namespace for all: the node's and the game server's addresses on loopback.
        for (const char* ip : {kNodeAddress, kGameServerAddress})
            if (test::Shell(std::string("ip addr add ") + ip + "/32 dev lo") != 0)
                return std::string("cannot add ") + ip + " to the loopback interface";
        return {};
    }
    // An empty answer means the tools were found; anything else becomes the reason and skips the
    // node.
    noVpnReason_ = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
    if (noVpnReason_.empty()) {
        std::filesystem::create_directories(folder_ + "node");
        vpn_ = std::make_unique<test::OpenVpnNode>(folder_ + "node/", demo_.vpnUser,
                                                   demo_.vpnPassword);
        // A node that failed is dropped with its reason, and the code below still builds a plain
        // namespace pair, so the run continues without a VPN.
        if (!vpn_->failure().empty()) {
            noVpnReason_ = vpn_->failure();
            vpn_.reset();
        }
    }
    const test::NetnsPair* pair = nullptr;
    if (vpn_) {
        pair = &vpn_->pair();
    } else {
        pair_ = std::make_unique<test::NetnsPair>();
        // Unlike a failed VPN node, a failed pair ends Start, since the servers below need the
        // namespaces.
        if (!pair_->ok())
            return "could not make the network namespaces";
        pair = pair_.get();
    }
    clientNamespace_ = pair->client();
    nodeNamespace_ = pair->node();
    // The game server runs in the node namespace with --listen on this address, so the address
    // must exist on that side before it starts.
    if (pair->InNode(std::string("ip addr add ") + kGameServerAddress + "/32 dev lo") != 0)
        return "cannot give the node side the game server's address";
    // The ordinary path to the game server runs past the node's side too, as the internet
    // would: the forwarding mode carries only TCP through the node, the game's UDP goes
    // this way. A VPN's host route is narrower and wins.
    if (pair->InClient(std::string("ip route add ") + kGameServerNetwork + " via " +
                       kNodeAddress) != 0)
        return "cannot route the program's side to the game server";
    return {};
}

test::ChildProcess DevService::logged(const std::vector<std::string>& argv,
                                      const std::string& log) const {
    // Output goes to a file, never to a pipe nobody empties.
    std::vector<std::string> shell = {"sh", "-c", "exec \"$0\" \"$@\" >>'" + log + "' 2>&1"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return test::ChildProcess(shell);
}

std::string DevService::startServers() {
    const std::string logs = folder_ + "logs/";
    servers_.push_back(
        logged(OnProgramSide({bin_ + "vexalon-loginserver", "--listen", kLoginAddress, "--port",
                              std::to_string(kLoginPort), "--accounts", folder_ + "login/accounts",
                              "--files", folder_ + "login/files/"}),
               logs + "loginserver.log"));
    // The SOCKS5 server takes the demo account's VPN user and password, the same pair the OpenVPN
    // node is made with.
    servers_.push_back(
        logged(onNodeSide({"microsocks", "-i", kNodeAddress, "-p", std::to_string(kSocksPort), "-u",
                           demo_.vpnUser, "-P", demo_.vpnPassword}),
               logs + "microsocks.log"));
    servers_.push_back(
        logged(onNodeSide({bin_ + "vexalon-gameserver", "--listen", kGameServerAddress, "--port",
                           std::to_string(kGameServerPort)}),
               logs + "gameserver.log"));
    const struct {
        const char* log;
        const char* ready;
        const char* what;
    } checks[] = {{"loginserver.log", "listening", "the login server"},
                  {"gameserver.log", "listening", "the game server"}};
    // Each log is polled for up to 10 seconds; on timeout the log's whole text goes into the
    // error.
    for (const auto& check : checks) {
        if (!test::WaitUntil(
                [&] {
                    return test::ReadTextFile(logs + check.log).find(check.ready) !=
                           std::string::npos;
                },
                std::chrono::seconds(10)))
            return std::string(check.what) +
                   " did not start: " + test::ReadTextFile(logs + check.log);
    }
    // microsocks says nothing when it listens: its port answering is the sign.
    const std::string probe =
        (clientNamespace_.empty() ? "" : "ip netns exec " + clientNamespace_ + " ") +
        "bash -c 'exec 3<>/dev/tcp/" + kNodeAddress + "/" + std::to_string(kSocksPort) + "'";
    // bash's /dev/tcp path makes exec open a TCP connection and fail when nothing accepts; from
    // the client namespace it also tests the route.
    const auto socksAnswers = [&] { return test::Shell(probe) == 0; };
    if (!test::WaitUntil(socksAnswers, std::chrono::seconds(10)))
        return "the SOCKS5 server (microsocks) did not start: " +
               test::ReadTextFile(logs + "microsocks.log");
    return {};
}

std::vector<std::string> DevService::onNodeSide(const std::vector<std::string>& argv) const {
    return InNamespace(nodeNamespace_, argv);
}

std::vector<std::string> DevService::OnProgramSide(const std::vector<std::string>& argv) const {
    return InNamespace(clientNamespace_, argv);
}

std::vector<std::string> DevService::ProgramEnvironment() const {
    std::vector<std::string> env = {"VEXALON_SYSTEM_DIR=" + folder_ + "system",
                                    "VEXALON_RUNTIME_DIR=" + folder_ + "run",
                                    "VEXALON_DEV_SERVICE=" + folder_ + "service.ini"};
    // A home of its own keeps the user's settings untouched; the display's key stays
    // where it was.
    const char* home = getenv("HOME");
    // HOME is replaced below, and X clients look in $HOME/.Xauthority when XAUTHORITY is unset, so
    // the real file is named explicitly.
    if (getenv("XAUTHORITY") == nullptr && home != nullptr &&
        access((std::string(home) + "/.Xauthority").c_str(), R_OK) == 0)
        env.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
    env.push_back("HOME=" + folder_ + "home");
    // Qt wants a runtime folder of the user's; a desktop's own (its display sockets) stays.
    if (getenv("XDG_RUNTIME_DIR") == nullptr)
        env.push_back("XDG_RUNTIME_DIR=" + folder_ + "xdg-runtime");
    return env;
}

// Facts go under [Service], then [Environment] lists ProgramEnvironment's entries one per line.
std::string DevService::writeFacts() const {
    std::ostringstream ini;
    ini << "[Service]\n"
        << "Folder=" << folder_ << "\n"
        << "ProgramFolder=" << ProgramFolder() << "\n"
        << "LoginServer=" << Address(kLoginAddress, kLoginPort) << "\n"
        << "Account=" << demo_.account << "\nPassword=" << demo_.password << "\n"
        << "NodeName=" << kNodeName << "\nNode=" << kNodeAddress << "\n"
        << "SocksPort=" << kSocksPort << "\nSocksUser=" << demo_.vpnUser << "\n"
        << "Vpn=" << (vpn_ ? 1 : 0) << "\n"
        << "GameName=" << kGameName << "\n"
        << "GameProgram=" << GameProgram() << "\n"
        << "GameServer=" << Address(kGameServerAddress, kGameServerPort) << "\n"
        << "GameServerLog=" << folder_ << "logs/gameserver.log\n"
        << "SocksLog=" << folder_ << "logs/microsocks.log\n"
        << "ClientNamespace=" << clientNamespace_ << "\n"
        << "NodeNamespace=" << nodeNamespace_ << "\n"
        << "[Environment]\n";
    // What a program of the service runs with, for those who start it themselves.
    for (const std::string& entry : ProgramEnvironment()) ini << entry << "\n";
    return WriteFileAtomically(folder_ + "service.ini", ini.str())
               ? std::string()
               : "cannot write " + folder_ + "service.ini";
}

std::string DevService::Summary() const {
    std::ostringstream out;
    out << "Vexalon development service in " << folder_ << "\n"
        << "  login server  " << Address(kLoginAddress, kLoginPort) << "  account \""
        << demo_.account << "\", password \"" << demo_.password << "\"\n"
        << "  node          \"" << kNodeName << "\" " << kNodeAddress << "\n"
        << "    SOCKS5      " << Address(kNodeAddress, kSocksPort) << "  (microsocks, user \""
        << demo_.vpnUser << "\")\n";
    // The VPN line either names the node's namespace or gives noVpnReason_, which startNetwork
    // always fills when vpn_ is empty.
    if (vpn_)
        out << "    VPN         " << kNodeAddress << ":1194/udp  (OpenVPN in namespace "
            << nodeNamespace_ << ")\n";
    else
        out << "    VPN         none: " << noVpnReason_ << "\n";
    out << "  game server   " << Address(kGameServerAddress, kGameServerPort)
        << "  (vexalon-gameserver, on the node's side)\n"
        << "  sample game   " << GameProgram() << "  (\"" << kGameName << "\" in games.dat)\n"
        << "  program       " << ProgramFolder() << "\n";
    // Only as root, where the program's side is a namespace of its own and a program must be
    // started in it.
    if (!clientNamespace_.empty())
        out << "  program side  namespace " << clientNamespace_ << "  (ip netns exec "
            << clientNamespace_ << " PROGRAM)\n";
    out << "  logs          " << folder_ << "logs/\n";
    return out.str();
}

}  // namespace vx::devservice
