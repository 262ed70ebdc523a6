// vexalon-console end to end: it installs the provider, registers the node, starts the
// program under the socket layer and stands in for the main window while the program's
// whole tree of processes runs; pages must come through the real SOCKS5 node, its own lines
// must stand apart from the program's output, and every registration must be withdrawn
// afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <QCoreApplication>

#include "app/acceleration_controller.h"
#include "app/console/accelerator_window.h"
#include "app/system_connection_backend.h"
#include "app/system_folder_claim.h"
#include "platform/settings/profile.h"
#include "route/messages.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Loopback destinations are never reported: node and server live outside 127.0.0.0/8, in a
// network namespace of the test.
constexpr const char* kNodeIp = test::kPrivateNodeIp;
constexpr const char* kServerIp = test::kPrivateServerIp;

class ConsoleTest : public ::testing::Test {
protected:
    struct Outcome {
        int exitCode;
        std::string out;  // the program's standard output
        std::string err;  // standard error: the console's lines and the program's errors
    };
    // Starts the console with its standard error kept apart in a file.
    test::ChildProcess StartConsole(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$CONSOLE_ERR\"",
                                      test::BinDir() + "vexalon-console"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::ChildProcess(argv, {"CONSOLE_ERR=" + ErrFile()}, {}, true);
    }
    Outcome RunConsole(const std::vector<std::string>& args) {
        test::ChildProcess console = StartConsole(args);
        const int code = console.Wait(std::chrono::seconds(60));
        return {code, console.Output(), Err()};
    }
    Outcome RunCurl(const std::vector<std::string>& options, const std::vector<std::string>& urls) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--", "curl", "-s", "-S", "-m", "10"});
        args.insert(args.end(), urls.begin(), urls.end());
        return RunConsole(args);
    }
    std::string Err() { return test::ReadTextFile(ErrFile()); }
    std::string ErrFile() const { return files_.File("console.err"); }
    std::string Registration(const char* key) {
        return profile::ReadString(RouteFileName(), kRouteSection, key, "");
    }
    // A line of the console's own (with its prefix) that says `what`.
    static bool HasConsoleLine(const std::string& text, const std::string& what) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("vexalon: ", 0) == 0 && line.find(what) != std::string::npos)
                return true;
        }
        return false;
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    test::IsolatedSystem system_;
    test::TempDir files_;
};

TEST_F(ConsoleTest, ProgramReachesItsServerThroughTheNode) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::SocksNode node(kNodeIp, "gamer", "s3cret");
    ASSERT_TRUE(node.ready());
    test::PageServer server(kServerIp, "hello from the game server");
    const Outcome run = RunCurl({"--node", std::string(kNodeIp) + ":" + std::to_string(node.port()),
                                 "--user", "gamer", "--password", "s3cret"},
                                {server.url()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vexalon: destination " + std::string(kServerIp) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vexalon: proxy: connected\n"), std::string::npos) << run.err;
    // The program's output is the page and nothing of the console's.
    EXPECT_EQ(run.out, "hello from the game server");
    EXPECT_NE(node.Log().find("connected to " + std::string(kServerIp) + ":" +
                              std::to_string(server.port())),
              std::string::npos)
        << node.Log();
    EXPECT_EQ(server.clients(), 1);
    // The totals the routed program reported are what crossed the server's socket.
    const std::string totals = "vexalon: destinations 1, bytes sent " +
                               std::to_string(server.bytesIn()) + ", bytes received " +
                               std::to_string(server.bytesOut()) + "\n";
    EXPECT_NE(run.err.find(totals), std::string::npos) << run.err;
    EXPECT_EQ(Registration("GamePath"), "");
    EXPECT_EQ(Registration("LaunchMark"), "");
    EXPECT_EQ(Registration("Proxy"), "");
}

// The node given by name: the name is resolved before the proxy is registered, which holds
// an address ("localhost" comes from the hosts file, so nothing leaves the machine).
TEST_F(ConsoleTest, ANodeGivenByNameIsResolved) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::SocksNode node("127.0.0.1", "gamer", "s3cret");
    ASSERT_TRUE(node.ready());
    test::PageServer server(kServerIp, "named node");
    const Outcome run = RunCurl({"--node", "localhost:" + std::to_string(node.port()), "--user",
                                 "gamer", "--password", "s3cret"},
                                {server.url()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vexalon: node localhost is 127.0.0.1\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "named node");
    EXPECT_NE(node.Log().find("connected to " + std::string(kServerIp)), std::string::npos)
        << node.Log();
}

TEST_F(ConsoleTest, WrongPasswordFailsTheConnectAndSaysWhy) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::SocksNode node(kNodeIp, "gamer", "s3cret");
    ASSERT_TRUE(node.ready());
    test::PageServer server(kServerIp);
    const Outcome run = RunCurl({"--node", std::string(kNodeIp) + ":" + std::to_string(node.port()),
                                 "--user", "gamer", "--password", "wrong"},
                                {server.url()});
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vexalon: proxy: failed, error 691\n"), std::string::npos) << run.err;
    EXPECT_EQ(server.clients(), 0);
    EXPECT_EQ(Registration("Proxy"), "");
}

// Without a node connections go direct; every connect asks about its destination, and each
// destination is printed and counted once.
TEST_F(ConsoleTest, WithoutANodeEachDestinationIsReportedOnceAndConnectionsGoDirect) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::PageServer server(kServerIp, "direct page");
    const Outcome run = RunCurl({}, {server.url(), server.url(), server.url()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(server.clients(), 3);
    EXPECT_EQ(run.out, "direct pagedirect pagedirect page");
    EXPECT_EQ(Count(run.err, "vexalon: destination " + std::string(kServerIp) + "\n"), 1u)
        << run.err;
    EXPECT_NE(run.err.find("vexalon: destinations 1, "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("proxy:"), std::string::npos) << run.err;
}

// A launcher that starts the game in the background and quits at once: the session lasts
// until the game has ended, and the game, which connects after its launcher quit, is
// routed.
TEST_F(ConsoleTest, AGameThatOutlivesItsLauncherKeepsTheSession) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::PageServer server(kServerIp, "late page");
    const Outcome run = RunConsole(
        {"--", "/bin/sh", "-c", "(sleep 0.5; exec curl -s -S -m 10 " + server.url() + ") &"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vexalon: the program has ended; waiting for the 1 process(es) it "
                           "started\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vexalon: destination " + std::string(kServerIp) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(server.clients(), 1) << "the console ended before the game";
    EXPECT_EQ(run.out, "late page");
    EXPECT_EQ(Registration("GamePath"), "");
}

// A script in the game folder whose interpreter, and the program it runs, live elsewhere:
// neither executable nor any parent lies in the registered folder; the launch mark routes
// it.
TEST_F(ConsoleTest, AScriptRunByAnInterpreterFromElsewhereIsRouted) {
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    test::PageServer server(kServerIp, "scripted page");
    const std::string script = files_.File("Games/Foo/start.sh");
    test::WriteTextFile(script, "#!/bin/sh\nexec curl -s -S -m 10 \"$1\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const Outcome run = RunConsole({"--", script, server.url()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vexalon: destination " + std::string(kServerIp) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "scripted page");
}

TEST_F(ConsoleTest, TerminationEndsTheProgramAndWithdrawsTheRegistration) {
    test::ChildProcess console = StartConsole({"--", "sleep", "30"});
    ASSERT_TRUE(test::WaitUntil([&] { return !Registration("GamePath").empty(); }));
    console.Kill(SIGTERM);
    // The program dies of the signal; the console stays to clean up and reports it.
    EXPECT_EQ(console.Wait(std::chrono::seconds(20)), 128 + SIGTERM) << Err();
    EXPECT_EQ(Registration("GamePath"), "");
}

// Once the program has ended, a termination goes to the processes it left behind.
TEST_F(ConsoleTest, TerminationReachesWhatTheProgramLeftBehind) {
    test::ChildProcess console = StartConsole({"--", "/bin/sh", "-c", "sleep 30 & sleep 31 &"});
    ASSERT_TRUE(test::WaitUntil([&] {
        return Err().find("waiting for the 2 ") != std::string::npos;
    })) << Err();
    EXPECT_FALSE(Registration("GamePath").empty()) << "withdrawn while the game runs";
    console.Kill(SIGTERM);
    EXPECT_EQ(console.Wait(std::chrono::seconds(20)), 0) << Err();
    EXPECT_EQ(Registration("GamePath"), "");
}

// Ctrl-C at the terminal: the terminal hands it to its foreground group, the program
// included, so the program sees it once; once the program has ended, Ctrl-C ends what it
// left behind, also background jobs (which ignore it) and jobs in a session of their own.
TEST_F(ConsoleTest, CtrlCAtTheTerminalEndsTheSession) {
    struct Case {
        const char* script;
        const char* waitFor;  // on the terminal, before Ctrl-C
        int exitCode;
        const char* why;
    } cases[] = {
        {"trap 'echo got INT; exit 5' INT; echo ready; while :; do sleep 0.1; done", "ready", 5,
         "the program takes Ctrl-C itself"},
        {"sleep 30 & exit 0", "waiting for the 1 ", 0,
         "a background job left by the program, which ignores Ctrl-C"},
        {"setsid sleep 30 & exit 0", "waiting for the 1 ", 0,
         "a job in a session of its own, left by the program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        int terminal = -1;
        const std::string console = test::BinDir() + "vexalon-console";
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(console.c_str(), console.c_str(), "--", "/bin/sh", "-c", c.script, nullptr);
            _exit(127);
        }
        std::string screen;
        auto readUntil = [&](const std::string& text, std::chrono::seconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (screen.find(text) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd p{terminal, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                char buffer[512];
                const ssize_t n = read(terminal, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                screen.append(buffer, static_cast<size_t>(n));
            }
            return screen.find(text) != std::string::npos;
        };
        EXPECT_TRUE(readUntil(c.waitFor, std::chrono::seconds(10))) << screen;
        ASSERT_EQ(write(terminal, "\x03", 1), 1);
        EXPECT_TRUE(readUntil("vexalon: destinations", std::chrono::seconds(10))) << screen;
        int status = 0;
        const bool ended = test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << screen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << screen;
        EXPECT_LE(Count(screen, "got INT"), 1u) << screen;
        close(terminal);
        EXPECT_EQ(Registration("GamePath"), "");
    }
}

// One main program per system folder: a second console says so and leaves the first one's
// registration alone; a crashed first one holds nothing back; a link planted in place of
// the lock file is not followed.
TEST_F(ConsoleTest, OnlyOneConsoleRunsPerSystemFolder) {
    test::ChildProcess first = StartConsole({"--", "sleep", "30"});
    ASSERT_TRUE(test::WaitUntil([&] { return !Registration("GamePath").empty(); }));
    const std::string mark = Registration("LaunchMark");

    test::ChildProcess second({test::BinDir() + "vexalon-console", "--", "/bin/true"}, {}, {},
                              true);
    EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(second.Output().find("vexalon: another Vexalon program"), std::string::npos)
        << second.Output();
    EXPECT_EQ(Registration("LaunchMark"), mark) << "the first registration stays";
    EXPECT_EQ(first.Wait(std::chrono::milliseconds(0)), -1) << "the first console runs on";

    first.Kill(SIGKILL);
    first.Wait();
    test::ChildProcess third({test::BinDir() + "vexalon-console", "--", "/bin/true"}, {}, {}, true);
    EXPECT_EQ(third.Wait(std::chrono::seconds(20)), 0) << third.Output();

    const std::string lock = system_.systemDir() + app::kClaimFileName;
    const std::string target = files_.File("target");
    test::WriteTextFile(target, "untouched");
    ASSERT_TRUE(fs::remove(lock));
    fs::create_symlink(target, lock);
    test::ChildProcess planted({test::BinDir() + "vexalon-console", "--", "/bin/true"}, {}, {},
                               true);
    EXPECT_EQ(planted.Wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(planted.Output().find("vexalon: cannot open " + lock), std::string::npos)
        << planted.Output();
    EXPECT_EQ(Registration("GamePath"), "");
}

TEST_F(ConsoleTest, BadArgumentsAndUnknownProgramsAreRefused) {
    // A label longer than 63 characters: the resolver refuses the name without asking any
    // server.
    const std::string unresolvable = "node." + std::string(70, 'a') + ".example";
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--node"}, 2, "--node needs a value"},
        {{"--node", "10.0.0.2:99999", "--user", "u", "--password", "p", "--", "curl"},
         2,
         "the port must be a number from 1 to 65535"},
        {{"--node", ":1080", "--user", "u", "--password", "p", "--", "curl"}, 2, "no host"},
        {{"--color", "red", "--", "curl"}, 2, "unknown option --color"},
        {{"curl"}, 2, "unknown option curl"},
        {{"--"}, 2, "no program given"},
        {{"--node", "10.0.0.2", "--", "curl"}, 2, "--node needs --user and --password"},
        {{"--node", "10.0.0.2", "--user", "u", "--", "curl"},
         2,
         "--node needs --user and --password"},
        {{"--user", "u", "--password", "p", "--", "curl"}, 2, "belong to a --node"},
        {{"--node", unresolvable, "--user", "u", "--password", "p", "--", "curl"},
         2,
         "no IPv4 address for this name"},
        {{"--", "no-such-program-here"}, 127, "no-such-program-here: program not found"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test::BinDir() + "vexalon-console"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        test::ChildProcess console(argv, {}, {}, true);
        EXPECT_EQ(console.Wait(std::chrono::seconds(20)), c.exitCode) << c.says;
        EXPECT_TRUE(HasConsoleLine(console.Output(), c.says)) << console.Output();
    }
    EXPECT_EQ(Registration("Proxy"), "") << "nothing is registered for refused arguments";
    EXPECT_EQ(Registration("GamePath"), "");

    test::ChildProcess help({test::BinDir() + "vexalon-console", "--help"}, {}, {}, true);
    EXPECT_EQ(help.Wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(help.Output().rfind("usage: vexalon-console", 0), 0u) << help.Output();
}

// The console's message loop: messages that other processes posted before the quit, and
// that still wait unread when the quit comes, are handled before the loop ends, and reach
// the controller whose window they were posted to.
TEST(ConsoleMessageLoopTest, MessagesQueuedBeforeTheQuitAreHandled) {
    test::IsolatedSystem system;
    int argc = 1;
    char name[] = "console_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    app::SystemConnectionBackend backend;
    app::AccelerationController controller(backend, std::string());
    ASSERT_TRUE(controller.createStationWindow("Vexalon"));
    const win::Handle window = controller.stationWindow();
    // Separate processes, as routed programs are; each has ended before the quit is posted.
    for (uint32_t bytes : {100u, 20u, 3u}) {
        ASSERT_EQ(test::RunInChild([&] {
                      return win::PostMessage(window, WM_ROUTE_SENT, 0, bytes) &&
                                     win::PostMessage(window, WM_ROUTE_RECV, 0, bytes * 2)
                                 ? 0
                                 : 1;
                  }),
                  0);
    }
    ASSERT_TRUE(
        win::PostThreadMessage(win::GetWindowThreadProcessId(window, nullptr), win::kWmQuit, 0, 0));
    // Posted after the quit: still handled, since it was queued before the loop ended.
    ASSERT_EQ(
        test::RunInChild([&] { return win::PostMessage(window, WM_ROUTE_SENT, 0, 1000) ? 0 : 1; }),
        0);
    console::RunMessageLoop();
    const auto totals = controller.sessionTotals();
    EXPECT_EQ(totals.bytesSent, 1123u);
    EXPECT_EQ(totals.bytesReceived, 246u);
}

}  // namespace
}  // namespace vx
