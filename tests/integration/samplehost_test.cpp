// The sample host against the real libVexalon.so: it loads the library, signs in silently at
// the development login server, opens the voice page with a channel and presses "语音加速"
// while disconnected. Through a real SOCKS5 node the connection is made first, but no route
// can carry voice servers there, so nothing is registered; through a real OpenVPN node (as
// root, in namespaces of the test) the channel is registered once connected and removed by
// "停止加速", which disconnects with the last destination.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/provider_installer_ui.h"
#include "platform/settings/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChannel = "频道一";
constexpr const char* kServers = "10.231.7.1;10.231.7.2";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of `wanted` in this order among the output's lines (others may come between).
std::string MissingInOrder(const std::string& output, const std::vector<std::string>& wanted) {
    const std::vector<std::string> lines = Lines(output);
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < wanted.size() && line == wanted[next])
            ++next;
    return next == wanted.size() ? std::string() : wanted[next];
}

bool Contains(const std::string& output, const std::string& line) {
    for (const std::string& each : Lines(output))
        if (each == line)
            return true;
    return false;
}

// A program folder with the host, the library and the provider, a login server with one
// account on port 2501 of `loginAddress`, and settings that remember `node`.
class HostFolder {
public:
    HostFolder(const std::string& folder, const std::string& loginAddress)
        : folder_(folder), loginAddress_(loginAddress) {
        for (const char* file : {"samplehost", "libVexalon.so", "vxlroute.so", "libvxsocket.so"})
            Copy(test::BinDir() + file, folder_ + file);
        test::MarkPortable(folder_);
        test::WriteTextFile(serverDir_.File("accounts"), "alice secret vpn-alice vpn-pass\n");
        test::WriteTextFile(serverDir_.File("files/.keep"), "");
        unlink(serverDir_.File("files/.keep").c_str());
    }
    bool StartLoginServer() {
        server_ = test::ChildProcess(
            {test::BinDir() + "vexalon-loginserver", "--listen", loginAddress_, "--port", "2501",
             "--accounts", serverDir_.File("accounts"), "--files", serverDir_.File("files")},
            {}, {}, true);
        return test::WaitUntil(
            [&] { return server_.Output().find("listening") != std::string::npos; });
    }
    void RememberNode(const std::string& name, const std::string& address, uint16_t port,
                      int mode) {
        test::WriteTextFile(folder_ + "routes.dat", "[Routes]\nLogin=" + loginAddress_ + "\n" +
                                                        name + "=" + address + ":" +
                                                        std::to_string(port) + "\n");
        const std::string ini = folder_ + "Vexalon.ini";
        profile::WriteString(ini, "System", "LoginServer", loginAddress_);
        profile::WriteString(ini, "System", "NetMode", std::to_string(mode));
        profile::WriteString(ini, "System", "ActiveRoute", address);
        profile::WriteString(ini, "System", "ActiveRouteName", name);
        profile::WriteString(ini, "Service", "DefaultLoginServer", loginAddress_);
        for (const char* page : {"ReadmePage", "RegisterPage", "FindPassPage", "ForumPage"})
            profile::WriteString(ini, "Service", page, "http://127.0.0.1:1/");
        profile::WriteString(ini, "Service", "TestHost", "127.0.0.1");
    }
    // Runs the host to its end; its exit code, with its output in `output`.
    int RunHost(const std::vector<std::string>& options, std::string& output) {
        std::vector<std::string> argv{folder_ + "samplehost",
                                      "--voice",
                                      kChannel,
                                      "--addresses",
                                      kServers,
                                      "--start",
                                      "--timeout",
                                      "90"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The account comes from the environment, as a host's user would set it.
        test::ChildProcess host(
            argv, {"QT_QPA_PLATFORM=offscreen", "VEXALON_USER=alice", "VEXALON_PASSWORD=secret"},
            folder_, true);
        const int code = host.Wait(120s);
        if (code < 0)
            host.Kill();
        output = host.Output();
        return code;
    }
    std::string ServerLog() { return server_.Output(); }

private:
    static void Copy(const std::string& from, const std::string& to) {
        test::WriteTextFile(to, test::ReadTextFile(from));
        chmod(to.c_str(), 0755);
    }

    std::string folder_, loginAddress_;
    test::TempDir serverDir_;
    test::ChildProcess server_;
};

std::string OwnLoopbackAddress() {
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127.92." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string((pid & 0xfe) + 1);
}

// A host sees the three C exports and none of the layers inside the library, whose names
// would otherwise collide with the host's own.
TEST(SampleHost, TheLibraryExportsItsThreeFunctionsAndNothingOfItsInsides) {
    void* library = dlopen((test::BinDir() + "libVexalon.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"CreateVexalonObject", "CreateRoute", "ReleaseRoute"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // vx::InitLog() and TVexalonImpl::Run(), as the compiler names them.
    for (const char* name : {"_ZN2vx7InitLogEv", "_ZN12TVexalonImpl3RunEv"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

TEST(SampleHost, ThroughASocksNodeItConnectsFirstButNoRouteCarriesTheVoiceServers) {
    test::IsolatedSystem system;
    test::TempDir folder;
    HostFolder host(folder.path(), OwnLoopbackAddress());
    test::SocksNode node("127.0.0.1", "vpn-alice", "vpn-pass");
    ASSERT_TRUE(node.ready()) << "microsocks did not start";
    ASSERT_TRUE(host.StartLoginServer()) << host.ServerLog();
    host.RememberNode("节点甲", "127.0.0.1", node.port(), 101);
    ASSERT_EQ(app::InstallProviderUI(false, folder.path()), 0);

    std::string output;
    EXPECT_EQ(host.RunHost({}, output), 5) << output;
    EXPECT_EQ(
        MissingInOrder(output, {"SignIn 1", "ShowVoice 1", "NodeTicked 节点甲", "VoiceStart",
                                "StateChanged 2 节点甲", "VoiceRequest", "StateChanged 1 节点甲",
                                "VoiceNotRegistered", "TrafficInfo 1 0 0 节点甲", "Released"}),
        "")
        << output << host.ServerLog();
    EXPECT_EQ(output.find("ServerChanged"), std::string::npos) << output;
    // What the failed registration wrote is gone again.
    EXPECT_TRUE(profile::SectionLines(system.systemDir() + "Vexalon.dat", "servers.1").empty());
}

TEST(SampleHost, ThroughAVpnNodeTheChannelIsRegisteredOnceConnectedAndStopDisconnects) {
    const std::string missing = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    test::IsolatedSystem system;
    test::TempDir folder;
    test::OpenVpnNode node(folder.path(), "vpn-alice", "vpn-pass");
    ASSERT_TRUE(node.failure().empty()) << node.failure();
    // Everything from here runs on the client's side, whose loopback is the test's alone.
    test::NetnsScope inClient(node.pair().client());
    ASSERT_TRUE(inClient.ok());
    HostFolder host(folder.path(), "127.0.0.1");
    ASSERT_TRUE(host.StartLoginServer()) << host.ServerLog();
    host.RememberNode("节点乙", test::NetnsPair::kNodeAddress, 0, 2);
    ASSERT_EQ(app::InstallProviderUI(false, folder.path()), 0);

    std::string output;
    EXPECT_EQ(host.RunHost({"--stop"}, output), 0) << output << node.ServerLog();
    const std::string started = std::string("ServerChanged 1 1 ") + kChannel + " " + kServers;
    const std::string stopped = std::string("ServerChanged 0 1 ") + kChannel + " " + kServers;
    EXPECT_EQ(MissingInOrder(
                  output, {"SignIn 1", "ShowVoice 1", "NodeTicked 节点乙", "VoiceStart",
                           "StateChanged 2 节点乙", "VoiceRequest", started,
                           "StateChanged 1 节点乙", "StateChanged 3 节点乙", stopped, "Released"}),
              "")
        << output << node.ServerLog();
    EXPECT_FALSE(Contains(output, "VoiceNotRegistered")) << output;
    EXPECT_TRUE(profile::SectionLines(system.systemDir() + "Vexalon.dat", "servers.1").empty());
}

}  // namespace
}  // namespace vx
