// The provider inside a real program at the edges of its life: forks while other threads
// log, sockets closed after the thread's or the process's clean-up, a program that ends
// right after its traffic, and locks held by another process. Servers live on 127.0.0.3.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "route/messages.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kServerIp = "127.0.0.3";
constexpr uint32_t kTakeOver = 1;

class ProviderLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(appDir_);
        fs::create_directories(gameDir_);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir_ + "vxlroute.so");
        test::MarkPortable(appDir_);
        ASSERT_TRUE(test::InstallRouteProvider(appDir_ + "vxlroute.so"));
        fs::copy_file(test::BinDir() + "lifecycle_client", Client());
        fs::copy_file(test::BinDir() + "route_client", gameDir_ + "route_client");
        ASSERT_TRUE(CreateRouteImpl(gameDir_.c_str()));
    }

    test::ChildProcess Start(std::vector<std::string> argv,
                             const std::vector<std::string>& before = {}) {
        argv.insert(argv.begin(), test::BinDir() + "vexalon-run");
        argv.insert(argv.begin(), before.begin(), before.end());
        return test::ChildProcess(argv, {}, {}, true);
    }
    std::string Client() const { return gameDir_ + "lifecycle_client"; }
    std::string Log(const std::string& program) const {
        return appDir_ + "Logs/" + program + "_vxlroute.log";
    }

    test::IsolatedSystem system_;
    std::string appDir_ = system_.root() + "app/";
    std::string gameDir_ = system_.root() + "game/";
};

TEST_F(ProviderLifecycleTest, ChildrenForkedWhileOtherThreadsLogNeverHang) {
    const std::string port = std::to_string(test::UnusedPort("127.0.0.1"));
    test::ChildProcess program = Start({Client(), "forks", "200", port});
    const int code = program.Wait(std::chrono::seconds(120));
    if (code == -1)
        program.Kill();
    EXPECT_EQ(code, 0) << program.Output();
    EXPECT_NE(program.Output().find("ok"), std::string::npos) << program.Output();
    // The threads did log while the children were forked.
    EXPECT_NE(test::ReadTextFile(Log("lifecycle_client")).find("Disconnect: "), std::string::npos);
}

TEST_F(ProviderLifecycleTest, SocketsClosedAfterTheThreadsCleanUpRunCleanAndAreCounted) {
    ASSERT_EQ(system("command -v valgrind >/dev/null"), 0) << "valgrind is needed";
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    // Valgrind follows vexalon-run into the program and fails it on any invalid access.
    test::ChildProcess program =
        Start({Client(), "late", kServerIp, std::to_string(server.port())},
              {"valgrind", "-q", "--trace-children=yes", "--error-exitcode=99"});
    const int code = program.Wait(std::chrono::seconds(120));
    EXPECT_EQ(code, 0) << program.Output();
    EXPECT_EQ(server.clients(), 2);
    // Both pages and both goodbyes, the last ones sent from the destructors.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return main.Total(WM_ROUTE_SENT) == server.bytesIn() &&
                   main.Total(WM_ROUTE_RECV) == server.bytesOut();
        },
        std::chrono::seconds(5)))
        << main.Total(WM_ROUTE_SENT) << "/" << server.bytesIn() << " sent, "
        << main.Total(WM_ROUTE_RECV) << "/" << server.bytesOut() << " received";
}

TEST_F(ProviderLifecycleTest, CountsArriveWhileTheProgramRunsAndWhenItEndsAtOnce) {
    test::MainWindowStandIn main(kTakeOver);
    test::PageServer server(kServerIp);
    struct Case {
        const char* how;
        bool whileRunning;  // the totals must be complete before the program ends
    } cases[] = {{"exit", false}, {"hold", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const uint64_t sentBefore = main.Total(WM_ROUTE_SENT);
        const uint64_t receivedBefore = main.Total(WM_ROUTE_RECV);
        const uint64_t inBefore = server.bytesIn();
        const uint64_t outBefore = server.bytesOut();
        test::ChildProcess program =
            Start({Client(), "linger", kServerIp, std::to_string(server.port()), c.how});
        ASSERT_TRUE(test::WaitUntil([&] {
            return program.Output().find("fetched") != std::string::npos;
        })) << program.Output();
        // The page has crossed: the program still has its socket open.
        const uint64_t received = server.bytesOut() - outBefore;
        const uint64_t sent = server.bytesIn() - inBefore;
        ASSERT_GT(received, server.body().size());
        const auto complete = [&] {
            return main.Total(WM_ROUTE_SENT) - sentBefore == sent &&
                   main.Total(WM_ROUTE_RECV) - receivedBefore == received;
        };
        if (c.whileRunning) {
            EXPECT_TRUE(test::WaitUntil(complete, std::chrono::milliseconds(1500)))
                << main.Total(WM_ROUTE_RECV) - receivedBefore << "/" << received
                << " received while the program runs";
            EXPECT_EQ(program.Wait(std::chrono::milliseconds(0)), -1) << "ended too early";
        }
        EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0) << program.Output();
        EXPECT_TRUE(test::WaitUntil(complete, std::chrono::seconds(3)))
            << main.Total(WM_ROUTE_SENT) - sentBefore << "/" << sent << " sent, "
            << main.Total(WM_ROUTE_RECV) - receivedBefore << "/" << received << " received";
    }
}

// Any user may hold the registration's lock or the window station's: a routed program
// waits about a second, once, for each, and its connect and its exit go on.
TEST_F(ProviderLifecycleTest, LocksHeldByAnotherProcessDelayConnectAndExitOnlyBriefly) {
    test::MainWindowStandIn main(kTakeOver);
    test::GreetingEchoServer server(kServerIp, "HELLO");
    std::vector<test::ChildProcess> holders;
    for (const std::string& folder : {system_.runtimeDir() + "windows/", system_.systemDir()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".lock")
                holders.emplace_back(
                    std::vector<std::string>{"flock", "-x", entry.path(), "sleep", "60"});
        }
    }
    // The registration's, the handle counter's and the catalogue's.
    ASSERT_EQ(holders.size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all are held now

    const auto Ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const auto start = Clock::now();
    test::ChildProcess program = Start(
        {gameDir_ + "route_client", "connect", kServerIp, std::to_string(server.port()), "echo"});
    // "ok" comes once the connect and the exchange are done; the exit follows.
    EXPECT_TRUE(test::WaitUntil([&] { return program.Output().find("ok") != std::string::npos; },
                                std::chrono::seconds(20)));
    const auto connected = Clock::now();
    const int code = program.Wait(std::chrono::seconds(20));
    const auto ended = Clock::now();
    EXPECT_EQ(code, 0) << program.Output();
    EXPECT_LT(connected - start, std::chrono::seconds(3)) << Ms(connected - start) << " ms";
    EXPECT_LT(ended - connected, std::chrono::seconds(3)) << Ms(ended - connected) << " ms";
    EXPECT_EQ(server.clients(), 1);
}

}  // namespace
}  // namespace vx
