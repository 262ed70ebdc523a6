// The user's journey end to end: the development service, and the real program driven
// through its own windows on the offscreen platform as a host of libVexalon.so. What the
// user sees is asserted from the journey's account of the windows; what reached the game
// server, from its log; what is left on the machine, from the program's side of the
// namespaces and the service's folders, after a clean exit and after a SIGKILL and a
// new start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/netns_pair.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The text of one step of the journey ("== connect: ..." up to the next) at or after
// `from`, so that a line is looked for in its own step.
std::string Section(const std::string& out, const std::string& heading, size_t from = 0) {
    const size_t start = out.find("== " + heading, from);
    if (start == std::string::npos)
        return {};
    const size_t end = out.find("\n== ", start + 1);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForNamespaces({"microsocks", "openvpn"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
        service_ = test::ChildProcess(
            {test::BinDir() + "vexalon-devservice", "--folder", dir_.File("service")}, {}, {},
            true);
        ASSERT_TRUE(
            test::WaitUntil([&] { return Contains(service_.Output(), "Ctrl-C stops"); }, 90s))
            << service_.Output();
        client_ = Fact("ClientNamespace");
        ASSERT_FALSE(client_.empty());
        ASSERT_EQ(Fact("Vpn"), "1") << "the VPN node did not start: " << service_.Output();
    }
    void TearDown() override {
        if (service_.pid() > 0) {
            service_.Kill(SIGTERM);
            EXPECT_EQ(service_.Wait(60s), 0) << service_.Output();
        }
    }

    std::string Fact(const std::string& key, const char* section = "Service") {
        return profile::ReadString(dir_.File("service/service.ini"), section, key, "", 4096);
    }
    std::string Folder(const std::string& name) { return dir_.File("service/" + name); }

    // The journey on the program's side, with the service's environment.
    test::ChildProcess StartJourney(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         client_,
                                         Folder("app/vexalon-journey"),
                                         "--screenshots",
                                         dir_.File("pictures"),
                                         "--patience",
                                         "60"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        for (const char* name :
             {"VEXALON_SYSTEM_DIR", "VEXALON_RUNTIME_DIR", "VEXALON_DEV_SERVICE", "HOME"})
            env.push_back(std::string(name) + "=" + Fact(name, "Environment"));
        return test::ChildProcess(argv, env, Folder("app"), true);
    }
    std::string RunJourney(const std::vector<std::string>& args) {
        test::ChildProcess journey = StartJourney(args);
        EXPECT_EQ(journey.Wait(300s), 0) << journey.Output();
        return journey.Output();
    }

    // Processes on the program's side whose program's file name begins with `program`
    // (the sample game's helper runs as "exe", its program is the game's).
    std::vector<std::string> ProgramSidePids(const std::string& program) {
        std::vector<std::string> found;
        std::istringstream pids(test::ShellOutput("ip netns pids " + client_));
        for (std::string pid; std::getline(pids, pid);) {
            std::error_code error;
            const std::string exe =
                std::filesystem::read_symlink("/proc/" + pid + "/exe", error).filename().string();
            if (exe.rfind(program, 0) == 0)
                found.push_back(pid);
        }
        return found;
    }

    // What this service's program leaves on the machine, one line each; empty when nothing.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> left;
        std::istringstream routes(test::ShellOutput("ip netns exec " + client_ + " ip -o route"));
        for (std::string line; std::getline(routes, line);)
            if (Contains(line, "dev vxl") || Contains(line, "10.94.0.3 "))
                left.push_back("route: " + line);
        std::istringstream links(test::ShellOutput("ip netns exec " + client_ + " ip -o link"));
        for (std::string line; std::getline(links, line);)
            if (Contains(line, ": vxl"))
                left.push_back("tunnel: " + line.substr(0, 40));
        for (const char* program : {"openvpn", "samplegame", "vexalon-journey"})
            for (const std::string& pid : ProgramSidePids(program))
                left.push_back(std::string("process ") + program + " " + pid);
        // Registration file: the game folder, the proxy, destinations.
        const std::string registration = Folder("system/Vexalon.dat");
        for (const std::string& section : profile::SectionNames(registration))
            for (const std::string& line : profile::SectionLines(registration, section))
                left.push_back("Vexalon.dat [" + section + "] " + line);
        // Window and dial records; their lock files and the handle counter belong to the
        // folder.
        for (const char* records : {"run/windows", "run/ras"}) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(Folder(records), error)) {
                const std::string name = entry.path().filename().string();
                if (!name.ends_with(".lock") && !name.starts_with("next-handle"))
                    left.push_back(std::string(records) + ": " + name + " " +
                                   test::ReadTextFile(entry.path().string()).substr(0, 80));
            }
        }
        return left;
    }

    test::TempDir dir_;
    test::ChildProcess service_;
    std::string client_;
};

TEST_F(JourneyTest, BothModesShowTheGameAcceleratedAndLeaveNothing) {
    const std::string out = RunJourney({"--modes", "proxy,vpn"});
    // Signed in with the remembered account; the node list came from the login server.
    EXPECT_TRUE(Contains(Section(out, "sign in"), "account \"demo\"")) << out;
    EXPECT_TRUE(Contains(Section(out, "sign in"), "lamp: disconnected (red)")) << out;
    EXPECT_TRUE(Contains(Section(out, "nodes"), "Local node")) << out;
    const struct {
        const char* connect;
        bool listed;
    } modes[] = {{"connect: SOCKS5", false}, {"connect: VPN", true}};
    size_t from = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.connect);
        from = out.find("== " + std::string(mode.connect), from);
        ASSERT_NE(from, std::string::npos) << out;
        const std::string connect = Section(out, mode.connect, from);
        EXPECT_TRUE(Contains(connect, "lamp: connected (green)")) << connect;
        EXPECT_TRUE(Contains(connect, "log: 已连接Local node")) << connect;
        EXPECT_TRUE(Contains(connect, "host heard: state connected \"Local node\"")) << connect;
        const std::string play = Section(out, "play", from);
        EXPECT_TRUE(Contains(play, "log: 已经加速Sample Game:10.94.0.3")) << play;
        // The VPN modes register the game's server and list it; the forwarding mode does not.
        EXPECT_EQ(Contains(play, "Sample Game | 10.94.0.3"), mode.listed) << play;
        std::smatch bytes;
        ASSERT_TRUE(
            std::regex_search(play, bytes, std::regex("bytes sent: ([0-9]+), received: ([0-9]+)")))
            << play;
        EXPECT_GT(std::stol(bytes[1]), 0);
        EXPECT_GT(std::stol(bytes[2]), 0);
        const std::string stop = Section(out, "stop the game", from);
        EXPECT_TRUE(Contains(stop, "log: 已经停止加速Sample Game")) << stop;
        EXPECT_TRUE(Contains(stop, "log: 与节点服务器断开")) << stop;
        // The game's end asks to disconnect more than once; the user sees it happen once.
        EXPECT_EQ(Occurrences(stop, "log: 正在断开节点服务器"), 1) << stop;
        EXPECT_EQ(Occurrences(stop, "host heard: state disconnecting"), 1) << stop;
        EXPECT_TRUE(Contains(stop, "lstConn: empty")) << stop;
        EXPECT_TRUE(Contains(Section(out, "disconnect", from), "lamp: disconnected (red)")) << out;
    }
    EXPECT_TRUE(Contains(out, "== done")) << out;
    // The game's TCP came through the node each time: from the node's side itself through
    // SOCKS5, from the tunnel's address through the VPN, never from the program's side.
    const std::string clients = test::ReadTextFile(Folder("logs/gameserver.log"));
    EXPECT_TRUE(Contains(clients, "client 10.94.0.3:")) << clients;
    EXPECT_TRUE(Contains(clients, "client 10.8.0.")) << clients;
    EXPECT_FALSE(Contains(clients, "client 10.231.0.1:")) << clients;
    EXPECT_TRUE(Contains(test::ReadTextFile(Folder("logs/microsocks.log")),
                         "connected to 10.94.0.3:27015"));
    for (const char* picture : {"signin.png", "main-rbProxy.png", "main-rbAuto.png"}) {
        const std::string png = test::ReadTextFile(dir_.File("pictures/") + picture);
        EXPECT_EQ(png.substr(0, 4), "\x89PNG") << picture;
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(JourneyTest, AKilledProgramLeavesNothingOnceStartedAgainAndEnded) {
    for (const char* mode : {"proxy", "vpn"}) {
        SCOPED_TRACE(mode);
        test::ChildProcess journey = StartJourney({"--modes", mode, "--hold"});
        ASSERT_TRUE(test::WaitUntil([&] { return Contains(journey.Output(), "holding:"); }, 180s))
            << journey.Output();
        journey.Kill(SIGKILL);
        journey.Wait(10s);
        // The user ends the game the dead program had started.
        const std::vector<std::string> game = ProgramSidePids("samplegame");
        EXPECT_EQ(game.size(), 2u) << "the game and its helper";
        for (const std::string& pid : game) kill(std::stoi(pid), SIGKILL);
        EXPECT_TRUE(test::WaitUntil([&] {
            return std::none_of(game.begin(), game.end(), [](const std::string& pid) {
                return access(("/proc/" + pid).c_str(), F_OK) == 0;
            });
        }));
        EXPECT_NE(Leftovers(), std::vector<std::string>{}) << "a killed program left nothing";
        const std::string again = RunJourney({"--modes", "none"});
        EXPECT_TRUE(Contains(again, "== leaving")) << again;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << again;
    }
}

// Without root the service and the program share a user namespace of the service's own,
// and the journey takes the SOCKS5 mode alone. Run as root, the test drops to nobody.
TEST(JourneyWithoutRootTest, SocksModeInTheServicesUserNamespace) {
    test::TempDir dir;
    chmod(dir.path().c_str(), 0777);
    std::vector<std::string> argv = {test::BinDir() + "vexalon-devservice",
                                     "--folder",
                                     dir.File("service"),
                                     "--",
                                     "vexalon-journey",
                                     "--screenshots",
                                     dir.File("pictures")};
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    test::ChildProcess run(argv, {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.path()}, dir.path(),
                           true);
    const int code = run.Wait(300s);
    const std::string out = run.Output();
    if (Contains(out, "unshare"))
        GTEST_SKIP() << "no user namespaces here: " << out;
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(Contains(out, "VPN         none")) << out;
    EXPECT_TRUE(Contains(out, "== connect: SOCKS5")) << out;
    EXPECT_FALSE(Contains(out, "== connect: VPN")) << out;
    EXPECT_TRUE(Contains(out, "lamp: connected (green)")) << out;
    EXPECT_TRUE(Contains(out, "log: 已经加速Sample Game:10.94.0.3")) << out;
    EXPECT_TRUE(Contains(out, "== done")) << out;
    // The game's TCP came through the node: from the node's address, which the game server
    // shares here, never from 127.0.0.1.
    const std::string clients = test::ReadTextFile(dir.File("service/logs/gameserver.log"));
    EXPECT_TRUE(Contains(clients, "client 10.94.0.3:")) << clients;
    EXPECT_TRUE(Contains(test::ReadTextFile(dir.File("service/logs/microsocks.log")),
                         "connected to 10.94.0.3:27015"));
}

}  // namespace
}  // namespace vx
