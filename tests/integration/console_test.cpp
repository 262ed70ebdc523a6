// vexalon-console end to end: it installs the provider, registers the node, starts curl
// under the socket layer and stands in for the main window; the page must come through the
// real SOCKS5 node and every registration must be withdrawn afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/profile.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// Loopback destinations are never reported: node and server live outside 127.0.0.0/8, in a
// network namespace of the test.
constexpr const char* kNodeIp = test::kPrivateNodeIp;
constexpr const char* kServerIp = test::kPrivateServerIp;

class ConsoleTest : public ::testing::Test {
protected:
    struct Outcome {
        int exitCode;
        std::string output;
    };
    Outcome RunConsole(const std::vector<std::string>& options, const std::string& url) {
        std::vector<std::string> argv{test::BinDir() + "vexalon-console"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--", "curl", "-s", "-S", "-m", "10", url});
        test::ChildProcess console(argv, {}, {}, true);
        const int code = console.Wait(std::chrono::seconds(60));
        return {code, console.Output()};
    }
    std::string Registration(const char* key) {
        return profile::ReadString(RouteFileName(), kRouteSection, key, "");
    }

    test::IsolatedSystem system_;
};

TEST_F(ConsoleTest, ProgramReachesItsServerThroughTheNode) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::SocksNode node(kNodeIp, "gamer", "s3cret");
    ASSERT_TRUE(node.ready());
    test::PageServer server(kServerIp, "hello from the game server");
    const Outcome run =
        RunConsole({"--node", std::string(kNodeIp) + ":" + std::to_string(node.port()), "--user",
                    "gamer", "--password", "s3cret"},
                   server.url());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("destination " + std::string(kServerIp) + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("proxy: connected\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("hello from the game server"), std::string::npos) << run.output;
    EXPECT_NE(node.Log().find("connected to " + std::string(kServerIp) + ":" +
                              std::to_string(server.port())),
              std::string::npos)
        << node.Log();
    EXPECT_EQ(server.clients(), 1);
    // The totals the routed program reported are what crossed the server's socket.
    const std::string totals = "destinations 1, bytes sent " + std::to_string(server.bytesIn()) +
                               ", bytes received " + std::to_string(server.bytesOut());
    EXPECT_NE(run.output.find(totals), std::string::npos) << run.output;
    EXPECT_EQ(Registration("GamePath"), "");
    EXPECT_EQ(Registration("Proxy"), "");
}

TEST_F(ConsoleTest, WrongPasswordFailsTheConnectAndSaysWhy) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::SocksNode node(kNodeIp, "gamer", "s3cret");
    ASSERT_TRUE(node.ready());
    test::PageServer server(kServerIp);
    const Outcome run =
        RunConsole({"--node", std::string(kNodeIp) + ":" + std::to_string(node.port()), "--user",
                    "gamer", "--password", "wrong"},
                   server.url());
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("proxy: failed, error 691"), std::string::npos) << run.output;
    EXPECT_EQ(server.clients(), 0);
    EXPECT_EQ(Registration("Proxy"), "");
}

TEST_F(ConsoleTest, WithoutANodeDestinationsAreReportedAndConnectionsGoDirect) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::PageServer server(kServerIp, "direct page");
    const Outcome run = RunConsole({}, server.url());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("destination " + std::string(kServerIp) + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("direct page"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("proxy:"), std::string::npos) << run.output;
}

TEST_F(ConsoleTest, TerminationEndsTheProgramAndWithdrawsTheRegistration) {
    test::ChildProcess console({test::BinDir() + "vexalon-console", "--", "sleep", "30"}, {}, {},
                               true);
    ASSERT_TRUE(test::WaitUntil([&] { return !Registration("GamePath").empty(); }));
    console.Kill(SIGTERM);
    // The program dies of the signal; the console stays to clean up and reports it.
    EXPECT_EQ(console.Wait(std::chrono::seconds(20)), 128 + SIGTERM) << console.Output();
    EXPECT_EQ(Registration("GamePath"), "");
}

TEST_F(ConsoleTest, BadArgumentsAndUnknownProgramsAreRefused) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
    } cases[] = {
        {{"--node"}, 2},
        {{"--node", "127.0.0.2:99999", "--", "curl"}, 2},
        {{"--color", "red", "--", "curl"}, 2},
        {{"--"}, 2},
        {{"--", "no-such-program-here"}, 127},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test::BinDir() + "vexalon-console"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        test::ChildProcess console(argv, {}, {}, true);
        EXPECT_EQ(console.Wait(std::chrono::seconds(20)), c.exitCode) << c.argv[0];
    }
}

}  // namespace
}  // namespace vx
