// The VPN to a node: a real OpenVPN server with a user name and password check on the node
// side of a namespace pair of the test's own, dialled from the client side. The test's
// main thread enters the client namespace (setns), so the client that the dial starts, the
// routes and the probes all live there; the server runs under "ip netns exec" on the node side.
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/user_texts.h"
#include "netctl/addresses.h"
#include "netctl/icmp_probe.h"
#include "netctl/route_table.h"
#include "netctl/vpn_dialer.h"
#include "platform/ras/ras.h"
#include "platform/ras/ras_records.h"
#include "platform/settings/profile.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/child_process.h"
#include "tests/support/netd_service.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The node's password check is built for this user and password only, so any other password is
// refused.
constexpr const char* kUser = "gamer";
// Holds a space, a double quote and a backslash, so the dial succeeds only if all of them reach
// the node's check intact; the leak checks search the client's command line and files for its
// plain "s3cret" part.
constexpr const char* kPassword = "s3cret \"quoted\\";
// StartNode puts it on the node side's loopback as a /32, so the client side reaches it only
// through a host route over the tunnel.
constexpr const char* kNodeInside = "10.99.0.1";  // an address only the node side has

// The notifications of one dial, as the notifier receives them.
class Progress {
public:
    // One notification: its state, its error and the thread that delivered it, so a test can check
    // that notifications do not arrive on the thread that dialled.
    struct Item {
        uint32_t state;
        ErrorCode error;
        std::thread::id thread;
    };
    // The callable captures this, so the Progress must outlive the dial; each call appends under
    // the lock and wakes every waiter.
    ras::DialNotifier Notifier() {
        return [this](ras::ConnHandle, uint32_t state, ErrorCode error) {
            std::lock_guard guard(lock_);
            items_.push_back({state, error, std::this_thread::get_id()});
            changed_.notify_all();
        };
    }
    // Waits for a notification that ends the dial or reports it connected.
    bool WaitFor(const std::function<bool(const Item&)>& wanted,
                 std::chrono::milliseconds timeout) {
        // The predicate scans the whole history on each wake, so a notification that arrived
        // before the wait began still counts; false means the timeout passed with no match.
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            for (const auto& item : items_)
                if (wanted(item))
                    return true;
            return false;
        });
    }
    // Returns a copy taken under the lock, so callers can iterate while the notifier keeps
    // appending.
    std::vector<Item> Items() {
        std::lock_guard guard(lock_);
        return items_;
    }
    // Kept in arrival order, so the result can be compared with an expected sequence of states.
    std::vector<uint32_t> States() {
        std::vector<uint32_t> states;
        for (const auto& item : Items()) states.push_back(item.state);
        return states;
    }
    // This is the newest item, which can be later than the one WaitFor matched; with no items it
    // gives state 0 and error 0.
    Item Last() {
        std::lock_guard guard(lock_);
        return items_.empty() ? Item{0, 0, {}} : items_.back();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

// Any non-zero error counts, whatever the state.
bool IsFailure(const Progress::Item& item) {
    return item.error != 0;
}
bool IsConnected(const Progress::Item& item) {
    return item.state == ras::kConnected;
}
// A dial ends either with an error or by reaching kDisconnected with error 0; the hang-up checks
// tell these apart through Last().error.
bool IsEnd(const Progress::Item& item) {
    return item.error != 0 || item.state == ras::kDisconnected;
}

// A missing file yields an empty string rather than an error, so the startup waits simply poll
// again.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shared by every test of the suite, from SetUpTestSuite to TearDownTestSuite; failure keeps the
// setup error so that each test reports it.
struct Node {
    test::IsolatedSystem system;
    test::TempDir dir;
    // Held by pointer so it is made during setup and released at teardown only after the servers
    // are stopped.
    std::unique_ptr<test::NetnsPair> pair;
    test::ChildProcess server;
    test::ChildProcess tcpServer;
    // Released first at teardown, so the thread leaves the client namespace before the namespaces
    // are removed.
    std::unique_ptr<test::NetnsScope> scope;
    std::string failure;
};

class VpnNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // When tools are missing, node_ stays null, so teardown does nothing and SetUp skips each
        // test with this reason.
        skip_ = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
        if (!skip_.empty())
            return;
        node_ = new Node;
        // The error is recorded, not asserted, because a suite setup cannot fail a single test.
        node_->failure = StartNode(*node_);
    }
    static void TearDownTestSuite() {
        if (node_ == nullptr)
            return;
        // Hangs up whatever is still listed, for example after a test that failed midway, then
        // lists again and waits until each connection is gone.
        for (const auto& connection : ras::EnumConnections()) ras::HangUp(connection.handle);
        for (const auto& connection : ras::EnumConnections())
            netctl::WaitForConnectionGone(connection.handle);
        node_->scope.reset();
        for (test::ChildProcess* server : {&node_->server, &node_->tcpServer}) {
            // A server that was never started, because setup stopped earlier, is not signalled.
            if (server->pid() > 0) {
                server->Kill(SIGTERM);
                server->Wait(5s);
            }
        }
        node_->pair.reset();
        // Cleared before node_ is deleted, so the dialler no longer points at the temporary folder
        // removed with it.
        netctl::SetProgramFolderForTesting("");
        delete node_;
        node_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        // Each test fails with the recorded setup error instead of dialling a node that is not
        // there.
        ASSERT_TRUE(node_->failure.empty()) << node_->failure;
    }

    // Certificates made for this run only, a password check, the server on the node side
    // and the phonebook beside the program.
    static std::string StartNode(Node& n) {
        // File names are appended to d with no separator in between.
        const std::string d = n.dir.path();
        // A non-empty result is an error text, returned as the suite's failure.
        if (std::string failure = test::MakeNodeCredentials(d, kUser, kPassword); !failure.empty())
            return failure;

        n.pair = std::make_unique<test::NetnsPair>();
        if (!n.pair->ok())
            return "could not make the namespaces";
        // The address every ping and route check aims at.
        if (n.pair->InNode(std::string("ip addr add ") + kNodeInside + "/32 dev lo") != 0)
            return "node address";
        // One server per transport, as a node offers both.
        auto serverArgs = [&](const char* proto, const char* device, const char* subnet,
                              const char* log) {
            // Both servers share the credentials in d and differ only in protocol, device, subnet
            // and log.
            return test::OpenVpnServerArgs(n.pair->node(), d, proto, device, subnet, log);
        };
        // UDP hands out 10.8.0.x and TCP hands out 10.9.0.x, so a test can tell the transport of a
        // dial from its projected address.
        n.server = test::ChildProcess(serverArgs("udp", "vxs0", "10.8.0.0", "server.log"));
        n.tcpServer =
            test::ChildProcess(serverArgs("tcp-server", "vxs1", "10.9.0.0", "server-tcp.log"));
        // Each log is polled until the server reports it has started; on a timeout the log's
        // contents become the failure text.
        for (const char* log : {"server.log", "server-tcp.log"}) {
            if (!test::WaitUntil([&] {
                    return ReadFile(d + log).find("Initialization Sequence Completed") !=
                           std::string::npos;
                }))
                return std::string("the OpenVPN server did not start: ") + ReadFile(d + log);
        }

        // An ordinary user reads the phonebook and reaches the service's socket.
        for (const std::string& folder :
             {d, n.system.root(), n.system.runtimeDir(), n.system.systemDir()})
            chmod(folder.c_str(), 0755);
        // TcpOnlyStrategyConnectsOverTcp changes VpnStrategy here and writes 1 back, so every
        // other test dials with the value written here.
        test::WriteTextFile(d + "VEXALON.CFG",
                            "[VPN]\nDeviceType=vpn\nVpnStrategy=1\nPort=1194\nCaFile=ca."
                            "crt\nServerName=vx-test-node\n"
                            "ServerPollTimeout=3\nDialTimeout=30\n");
        // Must be set before any test dials, so the phonebook is found in d.
        netctl::SetProgramFolderForTesting(d);
        // Entered only after both servers run on the node side, so only the tests' dials, routes
        // and probes live in the client namespace.
        n.scope = std::make_unique<test::NetnsScope>(n.pair->client());
        if (!n.scope->ok())
            return "could not enter the client namespace";
        return {};
    }

    // Static, so one node serves every test of the suite.
    static inline std::string skip_;
    static inline Node* node_ = nullptr;
};

TEST_F(VpnNetnsTest, DialConnectsRoutesThroughTheTunnelAndHangsUp) {
    Progress progress;
    uint32_t handle = 0;
    // A 0 result means only that the dial started; its outcome arrives later through the notifier.
    ASSERT_EQ(netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, kPassword, progress.Notifier(),
                              handle),
              0u);
    ASSERT_GE(handle, 2u);
    // Waits for either outcome, so a refused dial ends the wait early; on a timeout the server log
    // is printed.
    ASSERT_TRUE(progress.WaitFor([](const auto& i) { return IsConnected(i) || IsFailure(i); }, 20s))
        << ReadFile(node_->dir.path() + "server.log");
    ASSERT_EQ(progress.Last().state, static_cast<uint32_t>(ras::kConnected))
        << progress.Last().error;
    // The states must come exactly in this order, with none repeated or left out.
    const std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 14, 18, ras::kConnected};
    EXPECT_EQ(progress.States(), expected);
    for (const auto& item : progress.Items()) {
        EXPECT_EQ(item.error, 0u);
        EXPECT_NE(item.thread, std::this_thread::get_id());  // the dial's own thread
    }

    // The credentials went over the management channel only: not on the client's command
    // line, not in any file of the dial.
    const auto record = ras::ReadRecord(handle);
    // The record gives the client's pid; /proc cmdline separates arguments with NUL bytes, and
    // find still works across them.
    ASSERT_TRUE(record.has_value());
    const std::string commandLine = ReadFile("/proc/" + std::to_string(record->pid) + "/cmdline");
    EXPECT_NE(commandLine.find("--management-query-passwords"), std::string::npos);
    EXPECT_EQ(commandLine.find("s3cret"), std::string::npos);
    // Every regular file in the dial's record folder is searched for the password as well.
    for (const auto& file : std::filesystem::directory_iterator(ras::RecordFolder())) {
        SCOPED_TRACE(file.path().string());
        if (file.is_regular_file()) {
            EXPECT_EQ(ReadFile(file.path().string()).find("s3cret"), std::string::npos);
        }
    }

    // The new dial is both found as the VPN connection and reported as the active one.
    EXPECT_EQ(netctl::FindVpnConnection(), handle);
    EXPECT_EQ(netctl::GetActiveConnection(), handle);
    EXPECT_TRUE(netctl::IsVpnProjected());
    ras::IpProjection projection;
    ASSERT_EQ(ras::GetIpProjection(handle, projection), 0u);
    EXPECT_EQ(projection.ipAddress.rfind("10.8.0.", 0), 0u) << projection.ipAddress;
    EXPECT_EQ(projection.serverIpAddress, test::NetnsPair::kNodeAddress);
    ras::ConnStatus status;
    ASSERT_EQ(ras::GetConnectStatus(handle, status), 0u);
    EXPECT_EQ(status.state, static_cast<uint32_t>(ras::kConnected));
    // The tunnel found by its address must be the device the status names.
    const uint32_t tun = netctl::IfIndexByAddress(projection.ipAddress);
    ASSERT_NE(tun, 0u);
    EXPECT_EQ(tun, if_nametoindex(status.deviceName.c_str()));

    // A node-side address answers once a host route through the tunnel exists.
    const uint32_t inside = netctl::StrToIP(kNodeInside);
    netctl::EchoReplyRecord reply;
    // The 500 ms probe must fail before the route exists and again after it is deleted; only the
    // 2000 ms probe in between may succeed.
    EXPECT_FALSE(netctl::PingAddress(inside, reply, 500));
    // A /32 host route to the node address, through the tunnel's own address on the tunnel
    // interface.
    ASSERT_EQ(netctl::AddHostRoute(inside, 0xFFFFFFFF, netctl::StrToIP(projection.ipAddress), tun,
                                   1, false),
              0u);
    EXPECT_TRUE(netctl::PingAddress(inside, reply, 2000));
    EXPECT_EQ(netctl::DeleteRoutes(inside, tun), 0u);
    EXPECT_FALSE(netctl::PingAddress(inside, reply, 500));

    // Hang-up must finish, with the connection gone, within 6 seconds.
    const auto start = Clock::now();
    ASSERT_EQ(ras::HangUp(handle), 0u);
    EXPECT_TRUE(netctl::WaitForConnectionGone(handle));
    EXPECT_LE(Clock::now() - start, 6s);
    // Once the connection is gone, its handle is invalid for status queries and for a second
    // hang-up.
    EXPECT_EQ(ras::GetConnectStatus(handle, status), ras::kErrorInvalidHandle);
    // A hang-up after connecting must end with kDisconnected and error 0, not with a failure.
    ASSERT_TRUE(progress.WaitFor(IsEnd, 5s));
    EXPECT_EQ(progress.Last().state, static_cast<uint32_t>(ras::kDisconnected));
    EXPECT_EQ(progress.Last().error, 0u);
    EXPECT_EQ(netctl::FindVpnConnection(), 0u);
    // The tunnel's address no longer belongs to any interface.
    EXPECT_EQ(netctl::IfIndexByAddress(projection.ipAddress), 0u);
    EXPECT_EQ(ras::HangUp(handle), ras::kErrorInvalidHandle);
}

TEST_F(VpnNetnsTest, WrongPasswordGives691) {
    Progress progress;
    uint32_t handle = 0;
    ASSERT_EQ(
        netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, "wrong", progress.Notifier(), handle),
        0u);
    ASSERT_TRUE(progress.WaitFor(IsEnd, 20s));
    // The refusal must arrive as an error, and its user text must start with the number "691: ".
    EXPECT_EQ(progress.Last().error, ras::kErrorAuthenticationFailure);
    EXPECT_EQ(app::RasErrorText(progress.Last().error).rfind("691: ", 0), 0u);
    // A failed dial must leave no connection behind.
    EXPECT_TRUE(netctl::WaitForConnectionGone(handle));
    EXPECT_TRUE(ras::EnumConnections().empty());
}

TEST_F(VpnNetnsTest, NoServerGivesADialErrorNotAHang) {
    Progress progress;
    uint32_t handle = 0;
    const auto start = Clock::now();
    // No server answers at this address: the dial must end with kErrorNoResponse in under 15 s,
    // before the 20 s wait runs out.
    ASSERT_EQ(netctl::DialVpn("10.231.0.9", kUser, kPassword, progress.Notifier(), handle), 0u);
    ASSERT_TRUE(progress.WaitFor(IsEnd, 20s));
    EXPECT_EQ(progress.Last().error, ras::kErrorNoResponse);
    EXPECT_LT(Clock::now() - start, 15s);
    EXPECT_TRUE(ras::EnumConnections().empty());
}

TEST_F(VpnNetnsTest, HangUpWhileDiallingEndsTheDialAsCancelled) {
    Progress progress;
    uint32_t handle = 0;
    ASSERT_EQ(netctl::DialVpn("10.231.0.9", kUser, kPassword, progress.Notifier(), handle), 0u);
    // Hang-up is only sent once the dial has reached kConnectDevice, so it hits a dial still in
    // progress.
    ASSERT_TRUE(
        progress.WaitFor([](const auto& i) { return i.state == ras::kConnectDevice; }, 10s));
    ASSERT_EQ(ras::HangUp(handle), 0u);
    ASSERT_TRUE(progress.WaitFor(IsEnd, 10s));
    // A dial ended that way must report kErrorUserDisconnection rather than a timeout.
    EXPECT_EQ(progress.Last().error, ras::kErrorUserDisconnection);
    EXPECT_TRUE(netctl::WaitForConnectionGone(handle));
}

TEST_F(VpnNetnsTest, TcpOnlyStrategyConnectsOverTcp) {
    // The connection control writes the strategy into the phonebook before each dial.
    ASSERT_TRUE(profile::WriteString(netctl::PhonebookFilePath(), "VPN", "VpnStrategy", "3"));
    Progress progress;
    uint32_t handle = 0;
    // The strategy is read when the dial starts, so it is restored to 1 before any assertion can
    // end the test and leave 3 behind.
    const uint32_t dialled = netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, kPassword,
                                             progress.Notifier(), handle);
    EXPECT_TRUE(profile::WriteString(netctl::PhonebookFilePath(), "VPN", "VpnStrategy", "1"));
    ASSERT_EQ(dialled, 0u);
    ASSERT_TRUE(
        progress.WaitFor([](const auto& i) { return IsConnected(i) || IsFailure(i); }, 20s));
    ASSERT_EQ(progress.Last().state, static_cast<uint32_t>(ras::kConnected))
        << progress.Last().error;
    ras::IpProjection projection;
    ASSERT_EQ(ras::GetIpProjection(handle, projection), 0u);
    // Only the TCP server hands out this network.
    EXPECT_EQ(projection.ipAddress.rfind("10.9.0.", 0), 0u) << projection.ipAddress;
    // The TCP connection is hung up here, so later tests start with none.
    ASSERT_EQ(ras::HangUp(handle), 0u);
    EXPECT_TRUE(netctl::WaitForConnectionGone(handle));
}

TEST_F(VpnNetnsTest, ConnectionLeftByAnEarlierRunIsFoundAndHungUp) {
    // An earlier run dials, remembers the handle and ends without hanging up.
    const int dialled = test::RunInChild([] {
        // Runs in a child process, so the connection outlives the process that dialled it.
        Progress progress;
        uint32_t handle = 0;
        if (netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, kPassword, progress.Notifier(),
                            handle) != 0)
            return 1;
        if (!progress.WaitFor([](const auto& i) { return IsConnected(i) || IsFailure(i); }, 20s))
            return 2;
        if (progress.Last().state != ras::kConnected)
            return 3;
        // Stores the handle where the parent process can read it back.
        netctl::SetActiveConnection(handle);
        return 0;
    });
    ASSERT_EQ(dialled, 0);

    // The handle comes from the child, and the connection it names is still up after the child has
    // exited.
    const uint32_t remembered = netctl::GetActiveConnection();
    ASSERT_NE(remembered, 0u);
    EXPECT_EQ(netctl::FindVpnConnection(), remembered);
    EXPECT_TRUE(netctl::IsVpnProjected());
    ASSERT_EQ(ras::HangUp(remembered), 0u);
    EXPECT_TRUE(netctl::WaitForConnectionGone(remembered));
    EXPECT_EQ(netctl::FindVpnConnection(), 0u);
    // Cleared so no later test finds a handle that no longer exists.
    netctl::SetActiveConnection(0);
}

// The desktop user's side: an ordinary user in the service's group, without any
// privilege, dials through vexalon-netd (started here by hand inside the client side) and
// adds and deletes a host route on the tunnel; a user outside the group is refused.
TEST_F(VpnNetnsTest, OrdinaryMemberDialsAndRoutesThroughTheService) {
    test::TestGroup group;
    ASSERT_TRUE(group.ok()) << "groupadd failed";
    const std::string socket = node_->system.runtimeDir() + "netd.sock";
    // The service takes its socket, the phonebook and the group allowed to use it; the variable
    // set below sends the test's dials to that socket.
    test::NetdProcess netd(socket, netctl::PhonebookFilePath(), group.name());
    ASSERT_TRUE(netd.ready()) << netd.Output();
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    // Echo sockets for ordinary users, in the client side only.
    ASSERT_EQ(test::Shell("ip netns exec " + node_->pair->client() +
                          " sysctl -qw net.ipv4.ping_group_range='0 2147483647'"),
              0);

    // The member tells the connection and its tunnel once it is up and waits while another
    // member of the group tries to end it and to route through it.
    int told[2], resume[2];
    // told carries the handle and tunnel index from the member to the test; resume sends a single
    // byte back.
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(resume), 0);
    // Holds the member's exit code, 0 on success or 10 to 24 naming the step that failed; it stays
    // -1 if the thread never set it.
    int member = -1;
    std::thread memberThread([&] {
        member = test::RunAsUser(test::TestUserId(), group.gid(), [&] {
            Progress progress;
            uint32_t handle = 0;
            if (netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, kPassword,
                                progress.Notifier(), handle) != 0)
                return 10;
            if (!progress.WaitFor([](const auto& i) { return IsConnected(i) || IsFailure(i); },
                                  20s))
                return 11;
            // Dialling through the service must give the same state sequence as a direct dial.
            const std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 14, 18, ras::kConnected};
            if (progress.States() != expected)
                return 12;
            if (netctl::FindVpnConnection() != handle || !netctl::IsVpnProjected())
                return 13;
            ras::IpProjection projection;
            if (ras::GetIpProjection(handle, projection) != 0 ||
                projection.serverIpAddress != test::NetnsPair::kNodeAddress)
                return 14;
            const uint32_t tun = netctl::IfIndexByAddress(projection.ipAddress);
            if (tun == 0)
                return 15;
            // The member reports, then blocks on resume, so the connection stays up while the
            // other member tries it.
            const uint32_t shown[2] = {handle, tun};
            char go = 0;
            if (write(told[1], shown, sizeof shown) != sizeof shown || read(resume[0], &go, 1) != 1)
                return 24;
            const uint32_t inside = netctl::StrToIP(kNodeInside);
            netctl::EchoReplyRecord reply;
            // The same ping, route and delete cycle as the direct test, now run by a user without
            // privilege.
            if (netctl::PingAddress(inside, reply, 500))
                return 16;
            if (netctl::AddHostRoute(inside, 0xFFFFFFFF, netctl::StrToIP(projection.ipAddress), tun,
                                     1, false) != 0)
                return 17;
            if (!netctl::PingAddress(inside, reply, 2000))
                return 18;
            if (netctl::DeleteRoutes(inside, tun) != 0)
                return 19;
            if (netctl::PingAddress(inside, reply, 500))
                return 20;
            // The service changes routes on its own tunnels only.
            if (netctl::AddHostRoute(inside, 0xFFFFFFFF,
                                     netctl::StrToIP(test::NetnsPair::kClientAddress),
                                     if_nametoindex("vxc"), 1, false) != EPERM)
                return 21;
            // The member itself may hang up the connection it dialled.
            if (ras::HangUp(handle) != 0 || !netctl::WaitForConnectionGone(handle))
                return 22;
            if (!progress.WaitFor(IsEnd, 5s) || progress.Last().state != ras::kDisconnected ||
                progress.Last().error != 0)
                return 23;
            return 0;
        });
    });
    // Stays zero if the member never reports.
    uint32_t shown[2] = {0, 0};
    pollfd wait{told[0], POLLIN, 0};
    // Waits 30 s, longer than the member's 20 s wait for connecting.
    if (poll(&wait, 1, 30000) == 1 && read(told[0], shown, sizeof shown) == sizeof shown) {
        // Another uid in the same group may read the status but gets EPERM both when hanging up
        // and when routing over the tunnel.
        const int other = test::RunAsUser(test::TestUserId() + 1, group.gid(), [&] {
            ras::ConnStatus status;
            if (ras::GetConnectStatus(shown[0], status) != 0 || status.state != ras::kConnected)
                return 1;
            if (ras::HangUp(shown[0]) != EPERM)
                return 2;
            if (netctl::AddHostRoute(netctl::StrToIP(kNodeInside), 0xFFFFFFFF, 0, shown[1], 1,
                                     false) != EPERM)
                return 3;
            return 0;
        });
        EXPECT_EQ(other, 0) << "another member could touch the connection";
    } else {
        ADD_FAILURE() << "the member never reported its connection";
    }
    // Written on both paths, so a member blocked on resume can finish and join returns.
    EXPECT_EQ(write(resume[1], "g", 1), 1);
    memberThread.join();
    // Closed only after the join, so the member never reads or writes a closed descriptor.
    for (int fd : {told[0], told[1], resume[0], resume[1]}) close(fd);
    EXPECT_EQ(member, 0) << ReadFile(node_->dir.path() + "server.log") << netd.Output();

    // Group 65534 is not the service's group: the dial must be refused with EACCES and the handle
    // left at 0.
    const int outsider = test::RunAsUser(test::TestUserId(), 65534, [] {
        Progress progress;
        uint32_t handle = 0;
        const ErrorCode dialled = netctl::DialVpn(test::NetnsPair::kNodeAddress, kUser, kPassword,
                                                  progress.Notifier(), handle);
        return dialled == EACCES && handle == 0 ? 0 : 1;
    });
    EXPECT_EQ(outsider, 0);
    // Neither member's dial and no refused dial may leave a connection behind.
    EXPECT_TRUE(ras::EnumConnections().empty());
    // Unset before the next test, so later dials go straight to the dialler again.
    unsetenv("VEXALON_NETD_SOCKET");
    EXPECT_EQ(netd.Stop(), 0) << netd.Output();
}

// A stopping service ends its dials, and whoever follows one hears that it ended, instead
// of waiting for good.
TEST_F(VpnNetnsTest, StoppingTheServiceEndsItsDialsForTheirCallers) {
    test::TestGroup group;
    ASSERT_TRUE(group.ok()) << "groupadd failed";
    const std::string socket = node_->system.runtimeDir() + "netd.sock";
    auto netd =
        std::make_unique<test::NetdProcess>(socket, netctl::PhonebookFilePath(), group.name());
    ASSERT_TRUE(netd->ready()) << netd->Output();
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    // The follower writes one byte once its dial is in progress.
    int dialling[2];
    ASSERT_EQ(pipe(dialling), 0);
    int follower = -1;
    std::thread followerThread([&] {
        follower = test::RunAsUser(test::TestUserId(), group.gid(), [&] {
            Progress progress;
            uint32_t handle = 0;
            // Nobody answers there: the dial stays in progress until it is ended.
            if (netctl::DialVpn("10.231.0.9", kUser, kPassword, progress.Notifier(), handle) != 0)
                return 10;
            // Signals only after kConnectDevice, so the service is stopped while the dial is still
            // in progress.
            if (!progress.WaitFor([](const auto& i) { return i.state == ras::kConnectDevice; },
                                  10s))
                return 11;
            if (write(dialling[1], "d", 1) != 1)
                return 12;
            // Whatever error ends the dial is accepted, but it must arrive within 20 s; ending
            // with no error returns 14.
            if (!progress.WaitFor(IsEnd, 20s))
                return 13;
            return progress.Last().error != 0 ? 0 : 14;
        });
    });
    pollfd wait{dialling[0], POLLIN, 0};
    // The service is stopped even if this wait fails, so the follower is not left waiting.
    EXPECT_EQ(poll(&wait, 1, 20000), 1) << "the dial never started";
    EXPECT_EQ(netd->Stop(), 0) << netd->Output();
    // Joined only after the stop, which is what ends the follower's dial.
    followerThread.join();
    close(dialling[0]);
    close(dialling[1]);
    unsetenv("VEXALON_NETD_SOCKET");
    EXPECT_EQ(follower, 0) << netd->Output();
    // Stopping the service must leave no connection listed.
    EXPECT_TRUE(ras::EnumConnections().empty());
}

}  // namespace
}  // namespace vx
