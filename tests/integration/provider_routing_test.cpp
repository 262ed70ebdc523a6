// The provider inside real programs started under the socket layer with vexalon-run: curl
// and a small client of ours, a real SOCKS5 node (microsocks), servers on loopback, and a
// stand-in for the main window. The node and the servers a routed program reports live on
// addresses outside 127.0.0.0/8 in a network namespace of the test: loopback destinations
// are never reported.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/core/file_lock.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNodeIp = test::kPrivateNodeIp;
constexpr const char* kServerIp = test::kPrivateServerIp;
// The answer the main window object gives to each reported destination. The tests expect a connect
// to go direct under kTakeOver, and through the registered node under kLeave when a node is
// registered.
constexpr uint32_t kTakeOver = 1;
constexpr uint32_t kLeave = 0;

// rfind with position 0 can only match at the very start, so this is a prefix test that never
// scans the rest of the line. For example, "Connect: 10035 ..." matches the prefix "Connect: ",
// but "XConnect: " does not.
bool HasLine(const std::vector<std::string>& messages, const std::string& prefix) {
    for (const auto& m : messages) {
        if (m.rfind(prefix, 0) == 0)
            return true;
    }
    // An empty log gives false, so a missing log file fails every HasLine expectation rather than
    // passing.
    return false;
}

// Sends every datagram that arrives on `ip` back to where it came from.
class DatagramEcho {
public:
    // The socket and the address are ready before the thread starts, so the thread never sees an
    // unbound descriptor.
    explicit DatagramEcho(const char* ip) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port on `ip`; getsockname below reads the chosen port
        // back into address_ for port().
        address_ = test::LoopbackAddress(ip, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
        // The echo thread starts in the constructor body, after every member, stop_ included, has
        // been initialised.
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 20 ms timeout makes the loop look at stop_ at least that often, so the
                // destructor's join waits at most about one timeout. A timeout or poll error just
                // goes round again.
                if (poll(&p, 1, 20) <= 0)
                    continue;
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                // recvfrom records the sender so that sendto can answer that exact address and
                // port. A datagram longer than 2048 bytes arrives cut to the buffer's size.
                const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                // Empty datagrams (n == 0) and errors are not echoed.
                if (n > 0) {
                    sendto(fd_, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<sockaddr*>(&from), fromLength);
                }
            }
        });
    }
    // The order matters: stop the loop, wait for the thread, and only then close the descriptor,
    // so the thread never polls or reads a closed or reused fd.
    ~DatagramEcho() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // sin_port is kept in network byte order, hence ntohs.
    uint16_t port() const { return ntohs(address_.sin_port); }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    // Atomic because the echo thread reads it while the destructor writes it.
    std::atomic<bool> stop_{false};
};

// Members initialise in declaration order: network_ first, then system_, and only then the two
// folder strings, which need system_.root().
class RoutedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the test's network namespace, the private addresses do not exist, so every test
        // here is skipped instead of failed.
        if (!network_.ready())
            GTEST_SKIP() << network_.problem();
        fs::create_directories(appDir_);
        fs::create_directories(gameDir_);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir_ + "vxlroute.so");
        // The provider is copied into the app folder and installed from there; its logs later
        // appear under that folder's Logs/.
        test::MarkPortable(appDir_);
        ASSERT_TRUE(test::InstallRouteProvider(appDir_ + "vxlroute.so"));
        // The game folder holds its own copies of the programs, so that the same programs
        // elsewhere are not routed.
        fs::copy_file("/usr/bin/curl", gameDir_ + "curl");
        fs::copy_file(test::BinDir() + "route_client", gameDir_ + "route_client");
        // Registers the game folder. Programs started from it are routed, while the same binaries
        // run from elsewhere (see the "outside the game folder" test) are not.
        ASSERT_TRUE(CreateRouteImpl(gameDir_.c_str()));
    }

    test::ChildProcess Start(std::vector<std::string> argv) {
        // Every program runs under vexalon-run, which puts it under the socket layer. Extra
        // leading arguments such as --route pass through to vexalon-run.
        argv.insert(argv.begin(), test::BinDir() + "vexalon-run");
        return test::ChildProcess(argv, {}, {}, true);
    }
    // Runs a program to its end; its exit code and output.
    std::pair<int, std::string> Run(std::vector<std::string> argv) {
        test::ChildProcess child = Start(std::move(argv));
        // A program still running after 30 seconds gives -1, the value Wait returns for a live
        // child in these tests.
        const int code = child.Wait(std::chrono::seconds(30));
        return {code, child.Output()};
    }
    std::vector<std::string> Log(const std::string& program) {
        // One log file per program name, so each test reads the lines of just the program it ran.
        // A missing file reads as no messages.
        return test::LogMessages(test::ReadTextFile(appDir_ + "Logs/" + program + "_vxlroute.log"));
    }
    std::string Curl() const { return gameDir_ + "curl"; }
    std::string Client() const { return gameDir_ + "route_client"; }

    test::PrivateNetwork network_;
    test::IsolatedSystem system_;
    std::string appDir_ = system_.root() + "app/";
    std::string gameDir_ = system_.root() + "game/";
};

TEST_F(RoutedProgramTest, RoutedCurlReportsTheServerBeforeConnectingAndCountsItsBytes) {
    // The 'before' flag of each report records whether the server had already seen a client when
    // the report arrived.
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    main.WatchConnects([&] { return server.clients() > 0; });

    const auto [code, output] = Run({Curl(), "-s", "-S", server.url()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(server.body()), std::string::npos);

    const auto reports = main.Events(WM_ROUTE_ADDDEST);
    // Exactly one report: curl's single connect is reported once, and nothing else it does reaches
    // a reported destination.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].lParam, server.address());
    EXPECT_FALSE(reports[0].connectSeenBefore) << "the connect must wait for the answer";
    // Posts are asynchronous: wait until the totals settle on the bytes that crossed.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            // Equality both ways means each byte that crossed was counted exactly once, in the
            // right direction.
            return main.Total(WM_ROUTE_SENT) == server.bytesIn() &&
                   main.Total(WM_ROUTE_RECV) == server.bytesOut();
        },
        std::chrono::seconds(5)))
        << main.Total(WM_ROUTE_SENT) << "/" << server.bytesIn() << " sent, "
        << main.Total(WM_ROUTE_RECV) << "/" << server.bytesOut() << " received";
    // The server sends more than the body, so the totals cover the whole exchange and not just the
    // page.
    EXPECT_GT(server.bytesOut(), server.body().size());

    const auto log = Log("curl");
    // The start-up sequence of a routed program: initialisation, the next layer, route set-up,
    // preparation and start.
    for (const char* line :
         {"Init=2", "Next=", "NextLib=", "Init Route: ", "PrepareRoute: (", "StartRoute"}) {
        EXPECT_TRUE(HasLine(log, line)) << line;
    }
    // curl connects without blocking: the lower connect reports would-block.
    EXPECT_TRUE(HasLine(
        log, "Connect: 10035 " + std::string(kServerIp) + ":" + std::to_string(server.port())));
    EXPECT_TRUE(HasLine(log, "Disconnect: "));
}

TEST_F(RoutedProgramTest, ADestinationLeftToTheProgramGoesThroughTheRegisteredNode) {
    test::MainWindowStandIn main(kLeave);
    test::PageServer server(kServerIp);
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    // The node is registered with the credentials microsocks expects; ProxyConnect answers 1.
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);

    const auto [code, output] = Run({Curl(), "-s", "-S", server.url()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(server.body()), std::string::npos);
    EXPECT_NE(node.Log().find("connected to " + std::string(kServerIp) + ":" +
                              std::to_string(server.port())),
              std::string::npos)
        << node.Log();
    const auto log = Log("curl");
    // A tunnelled connect logs a ProxyStat line naming the server, instead of a Connect line.
    EXPECT_FALSE(HasLine(log, "Connect: "));
    EXPECT_TRUE(HasLine(log, "ProxyStat: 8192:" + std::string(kServerIp)));
    // One dial state, connected, naming the server: the tunnel reports its success once per
    // connect.
    const auto states = main.Events(WM_DIAL_STATE);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].wParam, kStateConnected);
    EXPECT_EQ(states[0].lParam, server.address());
}

// The registration lives in a file that other processes change while a game runs; the
// game's next connect follows it at once, however soon after the last one it comes.
TEST_F(RoutedProgramTest, EachConnectFollowsTheRegistrationAsOtherProcessesChangeIt) {
    test::MainWindowStandIn main(kLeave);
    test::GreetingEchoServer server(kServerIp, "HELLO");
    test::SocksNode first(kNodeIp, "gamer", "letmein");
    test::SocksNode second(kNodeIp, "other", "secret");
    ASSERT_TRUE(first.ready() && second.ready());
    const std::string relayed =
        "connected to " + std::string(kServerIp) + ":" + std::to_string(server.port());
    // Counts the node's relays to this server. The search goes on from at + 1, so each occurrence
    // is counted once and the loop always moves forward.
    auto relays = [&](test::SocksNode& node) {
        size_t n = 0;
        const std::string log = node.Log();
        for (size_t at = log.find(relayed); at != std::string::npos; at = log.find(relayed, at + 1))
            ++n;
        return n;
    };
    // A null node withdraws the registration with ProxyHangup; any other node is registered with
    // its own credentials.
    auto registerNode = [](test::SocksNode* node) {
        if (node == nullptr) {
            ProxyHangup();
            return;
        }
        ASSERT_EQ(ProxyConnect(node->ip(), node->port(), node->user(), node->password()), 1);
    };
    // `before` is the registration in force at the first connect; `between` is the one written
    // while the client pauses between its two connects.
    struct Case {
        const char* name;
        test::SocksNode* before;
        test::SocksNode* between;
    } cases[] = {
        {"a node registered between: the second connect is tunnelled", nullptr, &first},
        {"the node withdrawn between: the second connect goes direct", &first, nullptr},
        {"another node registered between: the second goes through it", &first, &second},
    };
    // Relays a node made since `from`, once the expected number has shown up in its log (it
    // may print a moment after the client has its answer).
    auto relaysSince = [&](test::SocksNode& node, size_t from, size_t expected) {
        // Waits up to 5 s only when a relay is expected. With expected 0 the wait is 0 s, and the
        // count since `from` is returned straight away. For example, from = 3 and expected = 1
        // waits until the log shows 4 relays and returns 1.
        test::WaitUntil([&] { return relays(node) - from >= expected; },
                        std::chrono::seconds(expected != 0 ? 5 : 0));
        return relays(node) - from;
    };
    // Each case gets a fresh flag file (go1, go2, go3), since earlier flags stay written, and no
    // client may find its flag there before the registration has changed.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registerNode(c.before);
        const size_t firstAtStart = relays(first), secondAtStart = relays(second);
        const std::string flag = system_.root() + "go" + std::to_string(++round);
        test::ChildProcess child =
            Start({Client(), "connect", kServerIp, std::to_string(server.port()), "echo", "twice",
                   "pause=" + flag});
        // "between" shows that the first connect and exchange are done and the client now waits
        // for its flag.
        ASSERT_TRUE(test::WaitUntil([&] {
            return child.Output().find("between") != std::string::npos;
        })) << child.Output();
        EXPECT_EQ(relaysSince(first, firstAtStart, c.before == &first ? 1 : 0),
                  c.before == &first ? 1u : 0u)
            << "the first connect";
        // Snapshots taken at the pause, so the second connect's relays are counted from here.
        const size_t firstAtPause = relays(first), secondAtPause = relays(second);
        // In no case does the second node carry the first connect.
        EXPECT_EQ(secondAtPause, secondAtStart);
        // The registration changes before the flag is written, so the second connect can only meet
        // the new registration. Third case: first carries the first connect, second carries the
        // second, and first gains nothing after the pause.
        registerNode(c.between);
        test::WriteTextFile(flag, "");
        ASSERT_EQ(child.Wait(std::chrono::seconds(30)), 0) << child.Output();
        EXPECT_EQ(relaysSince(first, firstAtPause, c.between == &first ? 1 : 0),
                  c.between == &first ? 1u : 0u)
            << "the second connect";
        EXPECT_EQ(relaysSince(second, secondAtPause, c.between == &second ? 1 : 0),
                  c.between == &second ? 1u : 0u)
            << "the second connect";
    }
}

TEST_F(RoutedProgramTest, TunnelFailuresFailTheConnectAndReportTheirCause) {
    test::MainWindowStandIn main(kLeave);
    test::GreetingEchoServer server(kServerIp, "HELLO");
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    const std::string port = std::to_string(server.port());

    struct Case {
        const char* name;
        uint16_t nodePort;
        const char* password;
        std::vector<std::string> argv;
        const char* failure;  // how the program saw its connect fail
        uint32_t cause;
    } cases[] = {
        {"curl, wrong password",
         node.port(),
         "wrong",
         {Curl(), "-s", "-S", "http://" + std::string(kServerIp) + ":" + port + "/"},
         "Failed to connect",
         kProxyAuthFailed},
        {"blocking connect, node refuses",
         test::UnusedPort(kNodeIp),
         "letmein",
         {Client(), "connect", kServerIp, port},
         "errno=111",
         kProxyNotReached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registration succeeds even with a wrong password or a port where nobody listens, so the
        // failure can only surface at the program's connect.
        ASSERT_EQ(ProxyConnect(node.ip(), c.nodePort, node.user(), c.password), 1);
        // Only dial states posted after this count are this case's.
        const size_t before = main.Events(WM_DIAL_STATE).size();
        const auto [code, output] = Run(c.argv);
        // The layer hands the tunnel's 11003 to the program as "connection refused".
        EXPECT_NE(code, 0) << output;
        EXPECT_NE(output.find(c.failure), std::string::npos) << output;
        const auto states = main.Events(WM_DIAL_STATE);
        // The newest dial state is the one this run caused: disconnected, with the case's cause.
        ASSERT_GT(states.size(), before);
        EXPECT_EQ(states.back().wParam, kStateDisconnected);
        EXPECT_EQ(states.back().lParam, c.cause);
    }
    // Neither failed tunnel ever reached the server.
    EXPECT_EQ(server.clients(), 0);
}

TEST_F(RoutedProgramTest, NonBlockingConnectsThroughTheNodeSucceed) {
    test::MainWindowStandIn main(kLeave);
    test::GreetingEchoServer server(kServerIp, "HELLO");
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);
    // The same client connects once per mode through the node; each run is one client at the
    // server and one report.
    for (const char* mode : {"nonblocking", "blocking"}) {
        SCOPED_TRACE(mode);
        const auto [code, output] =
            Run({Client(), "connect", kServerIp, std::to_string(server.port()), mode, "echo"});
        EXPECT_EQ(code, 0) << output;
    }
    EXPECT_EQ(server.clients(), 2);
    EXPECT_EQ(main.Events(WM_ROUTE_ADDDEST).size(), 2u);
}

TEST_F(RoutedProgramTest, AFastOpenSendIsAConnectThatIsReportedAndTunnelled) {
    // An empty greeting for the fast-open case.
    test::GreetingEchoServer server(kServerIp, "");
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        uint32_t answer;
        bool throughNode;
    } cases[] = {
        {"left to the program: through the node", kLeave, true},
        {"taken over: direct", kTakeOver, false},
    };
    int clients = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own main window object, so its events hold only this run's report.
        test::MainWindowStandIn main(c.answer);
        // The node log's current length marks where this run's relays begin; the later find starts
        // there.
        const size_t relayed = node.Log().size();
        const auto [code, output] = Run({Client(), "fastopen", kServerIp, port});
        EXPECT_EQ(code, 0) << output;
        // The server count accumulates over the cases (1, then 2), whether the connect went direct
        // or through the node.
        EXPECT_EQ(server.clients(), ++clients);
        const auto reports = main.Events(WM_ROUTE_ADDDEST);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].lParam, server.address().sin_addr.s_addr);
        EXPECT_EQ(node.Log().find("connected to " + std::string(kServerIp) + ":" + port, relayed) !=
                      std::string::npos,
                  c.throughNode)
            << node.Log();
        // The sent total is checked per case, which works because each case's main window object
        // starts from zero.
        EXPECT_TRUE(test::WaitUntil([&] { return main.Total(WM_ROUTE_SENT) == 4; },
                                    std::chrono::seconds(5)));
    }
}

// Asked to route, vexalon-run marks the program for the current registration: the same curl
// from its own folder, outside the game folder and below no routed parent, is routed.
TEST_F(RoutedProgramTest, AProgramRunWithRouteIsRoutedFromAnyFolder) {
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    // --route marks /usr/bin/curl for the current registration, though it lies outside the game
    // folder.
    const auto [code, output] = Run({"--route", "/usr/bin/curl", "-s", "-S", server.url()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(server.body()), std::string::npos);
    const auto reports = main.Events(WM_ROUTE_ADDDEST);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].lParam, server.address());
}

TEST_F(RoutedProgramTest, IpSixSocketsToMappedAddressesAreReportedAndTunnelled) {
    test::MainWindowStandIn main(kLeave);
    test::GreetingEchoServer server(kServerIp, "HELLO");
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);
    const std::string port = std::to_string(server.port());
    const std::string relayed = "connected to " + std::string(kServerIp) + ":" + port;
    // Counts this server's relays in the whole node log; the three runs below raise it to 1, 2 and
    // then 3.
    const auto timesRelayed = [&] {
        size_t n = 0;
        const std::string log = node.Log();
        for (size_t at = log.find(relayed); at != std::string::npos; at = log.find(relayed, at + 1))
            ++n;
        return n;
    };

    const auto [code, output] =
        Run({Client(), "connect", "::ffff:" + std::string(kServerIp), port, "echo"});
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(timesRelayed(), 1u) << node.Log();
    // A catalogue written before there were IPv6 entries (IPv4 base entries and chains
    // only) carries IPv6 sockets through its IPv4 chains.
    {
        // The catalogue's text is kept so it can be written back unchanged after the run with the
        // reduced catalogue.
        const std::string current = test::ReadTextFile(catalogue::CatalogueFile());
        catalogue::Catalogue old = catalogue::Load().value();
        // Dropping every AF_INET6 entry leaves only the IPv4 base entries and chains.
        std::erase_if(old.entries,
                      [](const ProtocolEntry& e) { return e.iAddressFamily == AF_INET6; });
        ASSERT_TRUE(WriteFileAtomically(catalogue::CatalogueFile(), catalogue::Serialize(old)));
        const auto [oldCode, oldOutput] =
            Run({Client(), "connect", "::ffff:" + std::string(kServerIp), port, "echo"});
        EXPECT_EQ(oldCode, 0) << oldOutput;
        EXPECT_EQ(timesRelayed(), 2u) << node.Log();
        ASSERT_TRUE(WriteFileAtomically(catalogue::CatalogueFile(), current));
    }
    // A Java program, started from outside the game folder and routed by its launch mark.
    if (access("/usr/bin/java", X_OK) == 0) {
        const auto [javaCode, javaOutput] =
            Run({"--route", "/usr/bin/java",
                 test::SourceDir() + "tests/integration/GreetingClient.java", kServerIp, port});
        EXPECT_EQ(javaCode, 0) << javaOutput;
        EXPECT_EQ(javaOutput, "ok\n");
        EXPECT_EQ(timesRelayed(), 3u) << node.Log();
    }
    const auto reports = main.Events(WM_ROUTE_ADDDEST);
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports) EXPECT_EQ(r.lParam, server.address().sin_addr.s_addr);
    // The server's clients equal the relays, so every connect here was tunnelled and none went
    // direct.
    EXPECT_EQ(server.clients(), static_cast<int>(timesRelayed()));
}

TEST_F(RoutedProgramTest, NativeIpSixDestinationsGoDirectAndAreLoggedOnce) {
    test::MainWindowStandIn main(kLeave);
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);
    // Nobody listens there: a direct connect is refused, a tunnelled one would fail with
    // the tunnel's error and show at the node.
    const auto [code, output] = Run({Client(), "connect", test::kPrivateIpv6, "9", "twice"});
    // One refusal, errno 111, even though the client connects twice.
    EXPECT_EQ(output, "errno=111\n");
    Run({Client(), "sendto", test::kPrivateIpv6, "9"});
    EXPECT_TRUE(main.Events(WM_ROUTE_ADDDEST).empty());
    EXPECT_TRUE(main.Events(WM_DIAL_STATE).empty());
    EXPECT_EQ(node.Log().find("connected to"), std::string::npos) << node.Log();
    size_t said = 0;
    // The "twice" connect logs this line once, so the expected 2 come from the two separate runs:
    // connect and sendto.
    for (const auto& line : Log("route_client"))
        said += line.rfind("IPv6 destinations go direct, first: [fd00:93::3]:9", 0) == 0;
    EXPECT_EQ(said, 2u) << "once in each of the two programs";
}

TEST_F(RoutedProgramTest, AProgramOutsideTheGameFolderIsLeftAlone) {
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    // The same curl, from its own folder: its parents lead nowhere near the game folder.
    const auto [code, output] = Run({"/usr/bin/curl", "-s", "-S", server.url()});
    ASSERT_EQ(code, 0) << output;
    // Not even one event: an unrouted program posts nothing to the main window.
    EXPECT_TRUE(main.Events().empty());
    const auto log = Log("curl");
    ASSERT_FALSE(log.empty());
    // The provider still loads and logs its start-up lines; only start-up lines may follow its
    // first line.
    EXPECT_EQ(log[0].rfind("vxlroute.so ", 0), 0u) << log[0];
    for (size_t i = 1; i < log.size(); ++i) {
        const bool startUp = log[i].rfind("Init=", 0) == 0 || log[i].rfind("Next=", 0) == 0 ||
                             log[i].rfind("NextLib=", 0) == 0 ||
                             log[i].rfind("Init Route: ", 0) == 0;
        EXPECT_TRUE(startUp) << log[i];
    }
    EXPECT_TRUE(HasLine(log, "Init Route: "));
}

// A launcher in the game folder that starts the game in the background and quits at once:
// the game (curl from its own folder, outside the game folder) is adopted by init or a
// subreaper before it connects, and is routed within the time window of the registration.
TEST_F(RoutedProgramTest, TheGameOfALauncherThatQuitsAtOnceIsRouted) {
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    // The launcher is a shell copied into the game folder, so the launcher itself is routed.
    fs::copy_file("/bin/sh", gameDir_ + "launcher");
    // The launcher's process group, which holds the game, lives until the end of the test.
    test::ChildProcess launcher = Start({gameDir_ + "launcher", "-c",
                                         "(sleep 0.3; exec /usr/bin/curl -s -o /dev/null -m 10 " +
                                             server.url() + ") </dev/null >/dev/null 2>&1 &"});
    // The shell returns at once; curl starts 0.3 s later, after its parent has gone.
    ASSERT_EQ(launcher.Wait(), 0) << launcher.Output();
    ASSERT_TRUE(test::WaitUntil([&] { return server.clients() == 1; })) << "the game never came";
    const auto reports = main.Events(WM_ROUTE_ADDDEST);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].lParam, server.address());
}

TEST_F(RoutedProgramTest, NameServiceBroadcastAndLocalDestinationsAreNeitherReportedNorTunnelled) {
    test::MainWindowStandIn main(kLeave);
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), node.password()), 1);
    // Local services of the machine: the host name's address on Debian, the stub resolver's.
    for (const char* local : {"127.0.0.1", "127.0.1.1", "127.0.0.53", "127.255.255.254"}) {
        SCOPED_TRACE(local);
        test::GreetingEchoServer service(local, "HELLO");
        const auto [code, output] =
            Run({Client(), "connect", local, std::to_string(service.port()), "echo"});
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(service.clients(), 1);
        Run({Client(), "sendto", local, std::to_string(service.port())});
    }
    test::GreetingEchoServer server(kServerIp, "HELLO");
    // Nobody listens on this port, so the wildcard, broadcast and burst calls cannot reach a
    // server; only reporting and tunnelling are at stake.
    const std::string port = std::to_string(test::UnusedPort(kServerIp));
    const std::vector<std::vector<std::string>> calls = {
        {"connect", kServerIp, "53"},         {"sendto", kServerIp, "53"},
        {"connect", "0.0.0.0", port},         {"sendto", "0.0.0.0", port},
        {"connect", "255.255.255.255", port}, {"sendto", "255.255.255.255", port},
    };
    for (const auto& call : calls) {
        std::vector<std::string> argv = {Client()};
        argv.insert(argv.end(), call.begin(), call.end());
        Run(argv);
    }
    // None of the local, name-service, wildcard or broadcast calls produced a report, a dial state
    // or a relay.
    EXPECT_TRUE(main.Events(WM_ROUTE_ADDDEST).empty());
    EXPECT_TRUE(main.Events(WM_DIAL_STATE).empty());
    EXPECT_EQ(node.Log().find("connected to"), std::string::npos) << node.Log();
    // The same client to an ordinary destination is reported: at each connect, and for
    // datagrams once for a burst to one destination (their answer is never used).
    Run({Client(), "connect", kServerIp, std::to_string(server.port()), "echo"});
    Run({Client(), "sendto", kServerIp, port, "burst"});
    const auto reports = main.Events(WM_ROUTE_ADDDEST);
    // Two reports: one for the connect, and one for the whole datagram burst to a single
    // destination.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].lParam, server.address().sin_addr.s_addr);
    EXPECT_EQ(reports[1].lParam, server.address().sin_addr.s_addr);
    EXPECT_NE(node.Log().find("connected to " + std::string(kServerIp)), std::string::npos);
}

TEST_F(RoutedProgramTest, BatchedDatagramsAndKernelTransfersAreReportedAndCounted) {
    test::MainWindowStandIn main(kTakeOver);
    DatagramEcho echo(kServerIp);
    const auto [code, output] =
        Run({Client(), "sendmmsg", kServerIp, std::to_string(echo.port()), test::kPrivateOtherIp});
    ASSERT_EQ(code, 0) << output;
    std::set<uint32_t> reported;
    // A set, so the check is that both destinations were reported, not how often each was.
    for (const auto& e : main.Events(WM_ROUTE_ADDDEST)) reported.insert(e.lParam);
    EXPECT_EQ(reported, (std::set<uint32_t>{
                            test::LoopbackAddress(kServerIp, 0).sin_addr.s_addr,
                            test::LoopbackAddress(test::kPrivateOtherIp, 0).sin_addr.s_addr}));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return main.Total(WM_ROUTE_SENT) == 300 && main.Total(WM_ROUTE_RECV) == 200; },
        std::chrono::seconds(5)))
        << main.Total(WM_ROUTE_SENT) << " sent, " << main.Total(WM_ROUTE_RECV) << " received";

    // sendfile and splice to and from a stream: 73000 bytes each way, then without
    // blocking 1003000 (where the socket takes part of what was read from the source).
    test::GreetingEchoServer server(kServerIp, "");
    // The totals carry over from the datagram run on the same main window object and grow with
    // each transfer. After blocking, 300 + 73000 = 73300 sent and 200 + 73000 = 73200 received;
    // after nonblocking, 1076300 and 1076200.
    uint64_t expectedSent = 300, expectedReceived = 200;
    for (const char* mode : {"blocking", "nonblocking"}) {
        SCOPED_TRACE(mode);
        const auto [transferCode, transferOutput] =
            Run({Client(), "transfer", kServerIp, std::to_string(server.port()), mode});
        ASSERT_EQ(transferCode, 0) << transferOutput;
        const uint64_t bytes = std::string(mode) == "blocking" ? 73000 : 1003000;
        expectedSent += bytes;
        expectedReceived += bytes;
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                return main.Total(WM_ROUTE_SENT) == expectedSent &&
                       main.Total(WM_ROUTE_RECV) == expectedReceived;
            },
            std::chrono::seconds(5)))
            << main.Total(WM_ROUTE_SENT) << " sent, " << main.Total(WM_ROUTE_RECV) << " received";
    }
}

}  // namespace
}  // namespace vx
